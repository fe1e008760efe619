// The speech codec: G.729 Annex A frames of 10 bytes for 80 samples, in the
// packing order that the encoder board and the remote client share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vidhost/g729.h"

using namespace vidhost::g729;

namespace {

// One second of a voice-like signal: two harmonics under a slow swell.
std::vector<int16_t> speech_like(int frames) {
  std::vector<int16_t> s(size_t(frames) * kFrameSamples);
  for (size_t n = 0; n < s.size(); ++n) {
    const double t = double(n) / 8000.0;
    const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 3 * t);
    s[n] = int16_t(env * (7000 * std::sin(2 * M_PI * 180 * t) + 2500 * std::sin(2 * M_PI * 540 * t) +
                          800 * std::sin(2 * M_PI * 1250 * t)));
  }
  return s;
}

std::vector<std::array<uint8_t, kFrameBytes>> encode_all(const std::vector<int16_t>& pcm) {
  Encoder enc;
  std::vector<std::array<uint8_t, kFrameBytes>> frames(pcm.size() / kFrameSamples);
  for (size_t i = 0; i < frames.size(); ++i) enc.encode(&pcm[i * kFrameSamples], frames[i].data());
  return frames;
}

TEST(G729, FieldWidthsFillTheTenBytes) {
  int bits = 0;
  for (int w : kFieldWidths) bits += w;
  EXPECT_EQ(bits, 8 * kFrameBytes);
}

TEST(G729, EveryEncodedFrameCarriesAValidPitchParity) {
  const auto frames = encode_all(speech_like(100));
  ASSERT_EQ(frames.size(), 100u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto f = unpack_frame(frames[i].data());
    EXPECT_TRUE(pitch_parity_ok(f)) << "frame " << i;
    for (int k = 0; k < kFieldCount; ++k) EXPECT_LT(f[size_t(k)], 1u << kFieldWidths[size_t(k)]);
    uint8_t again[kFrameBytes];
    pack_frame(f, again);
    EXPECT_EQ(0, std::memcmp(again, frames[i].data(), kFrameBytes)) << "frame " << i;
  }
}

TEST(G729, AFlippedPitchBitBreaksTheParity) {
  const auto frames = encode_all(speech_like(10));
  for (const auto& frame : frames) {
    auto f = unpack_frame(frame.data());
    for (int b = 2; b <= 7; ++b) {  // the six bits the parity protects
      auto g = f;
      g[2] ^= uint16_t(1u << b);
      EXPECT_FALSE(pitch_parity_ok(g));
    }
    auto g = f;
    g[2] ^= 1;  // the two low bits are not protected
    EXPECT_TRUE(pitch_parity_ok(g));
  }
}

TEST(G729, PackingPutsFieldsMostSignificantBitFirstInOrder) {
  std::array<uint16_t, kFieldCount> f{};
  f[0] = 0x80;   // first bit of the frame
  f[3] = 1;      // P0: bit 26
  f[10] = 0x01;  // last bit of the frame
  uint8_t b[kFrameBytes];
  pack_frame(f, b);
  const uint8_t want[kFrameBytes] = {0x80, 0, 0, 0x20, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(0, std::memcmp(b, want, kFrameBytes));
  EXPECT_EQ(unpack_frame(b), f);
}

TEST(G729, DecodedSpeechFollowsTheInput) {
  const auto pcm = speech_like(100);
  const auto frames = encode_all(pcm);
  Decoder dec;
  std::vector<int16_t> out(pcm.size());
  for (size_t i = 0; i < frames.size(); ++i) dec.decode(frames[i].data(), &out[i * kFrameSamples]);
  // Past the first frames, the decoded loudness is that of the input.
  double ein = 0, eout = 0;
  for (size_t n = 20 * kFrameSamples; n < pcm.size(); ++n) {
    ein += double(pcm[n]) * pcm[n];
    eout += double(out[n]) * out[n];
  }
  const double ratio = std::sqrt(eout / ein);
  EXPECT_GT(ratio, 0.5);
  EXPECT_LT(ratio, 2.0);
}

TEST(G729, SilenceEncodesAndDecodesToNearSilence) {
  const std::vector<int16_t> zero(20 * kFrameSamples, 0);
  const auto frames = encode_all(zero);
  Decoder dec;
  int16_t out[kFrameSamples];
  int peak = 0;
  for (const auto& f : frames) {
    EXPECT_TRUE(pitch_parity_ok(unpack_frame(f.data())));
    dec.decode(f.data(), out);
    for (int16_t v : out) peak = std::max(peak, std::abs(int(v)));
  }
  EXPECT_LT(peak, 200);
}

TEST(G729, TheLibraryHasOneSharedState) {
  init_codec();
  EXPECT_EQ(&codec(), &codec());
}

}  // namespace
