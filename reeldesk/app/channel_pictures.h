// The newest picture each channel showed, kept for the window to draw and
// for snapshots; filled from the player library's display callback and the
// media engine's picture sink (any thread).
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "outside/mediaengine/media_engine.h"

namespace reeldesk {

// The newest picture a channel showed, as 32-bit B G R A rows from the top.
struct ChannelPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
  uint64_t count = 0;     // pictures shown so far
  double frame = -1;      // position of the picture (media engine); -1 unknown
};

// Writes a 24-bit BMP file (bottom-up rows) from B G R A rows.
bool WriteBmp(const std::string& win_path, int width, int height, const uint8_t* bgra);

class ChannelPictures {
 public:
  ChannelPicture get(int channel) const;
  void clear(int channel);
  // A picture of the player library's display formats (kind 1 U Y V Y, kind
  // 7 B G R 0 bottom row first); false when it is not one.
  bool store_display(int channel, const uint8_t* data, int32_t size, int32_t width, int32_t height, int32_t kind);
  bool store_engine(int channel, const mediaengine::Picture& p);

 private:
  mutable std::mutex m_;
  std::array<ChannelPicture, 5> pictures_;
};

}  // namespace reeldesk
