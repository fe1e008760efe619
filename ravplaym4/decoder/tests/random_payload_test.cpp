// Random payloads of every block type decode identically in the decoder (with
// each routine set) and in the reference decoder, and never leave the buffers.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ravplaym4/decoder/decoder_internal.h"
#include "ravplaym4/decoder/picture_decoder.h"
#include "ravplaym4/decoder/tools/reference_decoder.h"
#include "ravplaym4/decoder/tools/test_encoder.h"

namespace {

// Random bytes whose bits are 1 with a chosen density: dense ones give short
// codes (many macroblocks, small values), sparse ones long codes.
std::vector<uint8_t> random_payload(std::mt19937& rng) {
  // Lengths run from 0 to 599 bytes, so empty payloads and ones that end in the middle of a
  // picture both occur.
  const int length = int(rng() % 600);
  const int density = int(rng() % 4);
  std::vector<uint8_t> p(static_cast<size_t>(length));
  for (auto& b : p) {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
      const uint32_t r = rng() % 100;
      // The four densities set a bit with a chance of 50, 80, 95 or 20 percent; one is drawn per
      // payload, not per byte.
      const bool one = density == 0 ? r < 50 : density == 1 ? r < 80 : density == 2 ? r < 95 : r < 20;
      v = uint8_t(v << 1 | one);
    }
    b = v;
  }
  return p;
}

TEST(RandomPayloads, DecodersAgree) {
  const int w = 64, h = 48;
  const size_t n = size_t(w) * h * 3 / 2;
  struct Type { int type, subs; };
  // The second number is how many payloads the type takes: one for each picture in the block.
  const Type types[] = {{kBlockIntra, 1}, {kBlockThreeIntra, 3}, {kBlockPredicted, 1}, {kBlockPredictedB, 3}};
  // A fixed seed makes a failure repeatable. The generator is shared by all the loops, so one more
  // or one fewer draw changes every later payload.
  std::mt19937 rng(2024);
  for (const Type& t : types) {
    for (int settings = 0; settings < 4; ++settings) {
      // Bit 0 selects quarter-pel and bit 1 quality, so the four rounds cover each combination.
      const bool qpel = settings & 1, quality = settings & 2;
      const DecoderParams p{15, 15, 20, 25, qpel, quality, w, h, 0};
      PictureDecoder* plain = CreatePictureDecoder(&p);
      PictureDecoder* simd = CreatePictureDecoder(&p);
      ASSERT_TRUE(plain && simd);
      ravdec::use_routines(plain, &ravdec::plain_routines());
      // Without a SIMD set for this machine, the second decoder keeps the routines it was created
      // with.
      if (ravdec::simd_routines()) ravdec::use_routines(simd, ravdec::simd_routines());
      refdec::ReferenceDecoder ref(w, h, qpel, quality);
      // Start from a real picture so that prediction has something to move.
      testenc::TestEncoder enc(testenc::Settings{w, h});
      const auto first = enc.intra(testenc::synthetic_frame(w, h, 1));
      std::vector<uint8_t> out(3 * n), out2(3 * n);
      const auto sub0 = testenc::pack_sub_blocks(first.payloads);
      ASSERT_EQ(DecodeBlock(plain, sub0.data(), kBlockIntra, out.data()), 1);
      ASSERT_EQ(DecodeBlock(simd, sub0.data(), kBlockIntra, out.data()), 1);
      // All three decoders must take the same first picture, because state carries over from one
      // payload to the next for the rest of the round.
      ref.decode_block(first.payloads, kBlockIntra);
      for (int i = 0; i < 250; ++i) {
        // The ranges are -2 to 33, 0 to 31 and 0 to 33. Values outside 0 to 31 check that the
        // decoders limit them as the reference does.
        const int q[3] = {int(rng() % 36) - 2, int(rng() % 32), int(rng() % 34)};
        SetQuantisers(plain, q[0], q[1], q[2]);
        SetQuantisers(simd, q[0], q[1], q[2]);
        ref.set_quantisers(q[0], q[1], q[2]);
        std::vector<std::vector<uint8_t>> payloads;
        for (int k = 0; k < t.subs; ++k) payloads.push_back(random_payload(rng));
        const auto sub = testenc::pack_sub_blocks(payloads);
        const int got = DecodeBlock(plain, sub.data(), t.type, out.data());
        ASSERT_EQ(DecodeBlock(simd, sub.data(), t.type, out2.data()), got);
        const auto want = ref.decode_block(payloads, t.type);
        // Both decoders already gave the same count, so matching it here lets the loop index all
        // three outputs.
        ASSERT_EQ(size_t(got), want.size());
        for (int k = 0; k < got; ++k) {
          ASSERT_TRUE(std::equal(want[k].begin(), want[k].end(), out.begin() + k * n))
              << std::hex << t.type << std::dec << " payload " << i << " picture " << k;
          ASSERT_TRUE(std::equal(want[k].begin(), want[k].end(), out2.begin() + k * n))
              << "SIMD differs: " << std::hex << t.type << std::dec << " payload " << i;
        }
      }
      DestroyPictureDecoder(plain);
      DestroyPictureDecoder(simd);
    }
  }
}

}  // namespace
