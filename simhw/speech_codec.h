// Speech of the simulated cameras: a synthetic voice-like signal at 8,000
// samples per second, coded as G.729 Annex A frames (10 bytes per 10 ms) with
// bcg729, and the same frames decoded again to 16-bit PCM.
#pragma once
#include <cstdint>
#include <memory>

namespace simhw {

inline constexpr int kSpeechFrameSamples = 80;  // 10 ms at 8 kHz
inline constexpr int kSpeechFrameBytes = 10;

// The synthetic microphone of a channel: deterministic for (channel, sample).
void speech_source(int channel, uint64_t first_sample, int16_t* out, int count);

class SpeechCodec {
 public:
  SpeechCodec();
  ~SpeechCodec();
  SpeechCodec(const SpeechCodec&) = delete;
  SpeechCodec& operator=(const SpeechCodec&) = delete;
  // Codes 80 samples into 10 bytes and decodes them back into 80 samples.
  void code(const int16_t* pcm, uint8_t* frame, int16_t* decoded);
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace simhw
