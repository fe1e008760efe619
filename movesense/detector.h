// The frame-difference motion detector behind the two exports. One object
// holds everything in fixed storage sized for the largest frame and grid;
// nothing is allocated per call. Calls must not overlap (the caller
// serialises them, as the exports promise nothing else).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace movesense {

inline constexpr int kChannels = 64;
inline constexpr int kMaxWidth = 768;
inline constexpr int kMaxHeight = 576;
inline constexpr int kMaxGridWidth = 192;
inline constexpr int kMaxGridHeight = 144;
inline constexpr int kMaxGridArea = kMaxGridWidth * kMaxGridHeight;  // 27,648
inline constexpr int kCellColumns = 32;
inline constexpr int kCellRows = 24;
inline constexpr int kMotionCells = kCellColumns * kCellRows;  // 768

// How a frame size is sampled: a grid of samples taken every `step` source
// pixels (or every 1.5 with `half_step`), counted from the last row.
struct Geometry {
  int width = 0;
  int height = 0;
  int frame_bytes = 0;
  int grid_width = 0;
  int grid_height = 0;
  int step = 0;
  bool half_step = false;
  bool valid() const { return width > 0; }
};

// The geometry of an accepted frame size; an invalid one for any other size.
Geometry geometry_for(int width, int height);

// Grey value of an RGB555 pixel: 2 red + 4 green + 2 blue (0..248).
inline int grey_of(uint16_t px) {
  return 2 * ((px >> 10) & 31) + 4 * ((px >> 5) & 31) + 2 * (px & 31);
}

class Detector {
 public:
  virtual ~Detector() = default;

  void set_addr(const void* frame, int channel, int sensitivity, int width, int height);
  void get_matrix(int channel, uint8_t* result);

 private:
  struct Channel {
    const uint8_t* frame = nullptr;
    Geometry geometry;
    bool first_request = false;
    std::array<uint8_t, kMaxGridArea> reference{};
  };

  int sensitivity_ = 0;
  std::array<Channel, kChannels> channels_{};
  std::array<uint8_t, kMaxGridArea> current_{};
};

}  // namespace movesense
