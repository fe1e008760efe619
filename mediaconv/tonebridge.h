// Tonebridge: speech between 8-bit PCM (unsigned, 128 silence, one channel,
// 8,000 samples per second) and DSP Group TrueSpeech, through the audio
// compression manager's TrueSpeech driver. Every call finds the driver anew,
// converts one buffer and closes everything again; nothing is kept between
// calls, and calls may run on several threads at once.
#pragma once
#include <cstdint>

#define TONEBRIDGE_API extern "C" __attribute__((visibility("default")))

// TrueSpeech bytes in, 8-bit PCM out: `out` must hold 10 x n bytes; *count
// receives the samples written (240 per whole 32-byte block; a partial block
// at the end is dropped). 1 on success, 0 on failure; without a TrueSpeech
// driver a message box says so first. *count is written on success only.
TONEBRIDGE_API int32_t DecodeWavBuf(const uint8_t* in, int32_t n, uint8_t* out, int32_t* count);
// 8-bit PCM in, TrueSpeech out: `out` must hold (bytes per second of the
// TrueSpeech format x n / 8,000) x 3 / 2 bytes, and no more is ever written;
// *count receives the bytes written. `in` may be `out`. 1 on success, 0 on
// failure (also, silently, when no driver can encode TrueSpeech).
TONEBRIDGE_API int32_t EncodeWavBuf(const uint8_t* in, int32_t n, uint8_t* out, int32_t* count);

namespace tonebridge {

// 8-bit sample to 16-bit: (x XOR 0x80) x 256.
constexpr int16_t widen(uint8_t x) { return int16_t(uint16_t(uint8_t(x ^ 0x80)) << 8); }
// 16-bit sample to 8-bit: its high byte XOR 0x80.
constexpr uint8_t narrow(int16_t s) { return uint8_t((uint16_t(s) >> 8) ^ 0x80); }

// The bytes EncodeWavBuf may write for n samples when the TrueSpeech format
// has `bytes_per_second` (0 for n < 0 or a result beyond 32 bits).
constexpr uint32_t encode_capacity(uint32_t bytes_per_second, int32_t n) {
  if (n < 0) return 0;
  const uint64_t c = uint64_t(bytes_per_second) * uint64_t(n) / 8000u * 3u / 2u;
  return c > 0xFFFFFFFFull ? 0 : uint32_t(c);
}

}  // namespace tonebridge
