// Replay mode: a few seconds of pictures and speech encoded once per process
// and size, then replayed by every processor, so that the host's costs can be
// measured without the encoder's.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "simhw/speech_codec.h"

namespace simhw {

struct ReplayPicture {
  std::vector<uint8_t> data;
  bool key = false;
};

struct ReplayClip {
  std::vector<ReplayPicture> pictures;  // the first is a key picture
  std::vector<std::array<uint8_t, kSpeechFrameBytes>> speech;
  std::vector<std::array<int16_t, kSpeechFrameSamples>> pcm;
};

// The clip for pictures of w x h at fps with a key picture every
// key_interval pictures (built on first use; shared, never changed after).
std::shared_ptr<const ReplayClip> replay_clip(int w, int h, int fps, int key_interval,
                                              int bitrate, const std::string& source);

}  // namespace simhw
