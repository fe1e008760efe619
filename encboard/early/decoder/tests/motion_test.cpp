// The chosen table's prediction routines (vector routines where the processor
// has them) write the same pixels as the plain routines for every block size,
// half-pel position and rounding type, and nothing outside the block.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "encboard/early/decoder/dsp.h"

namespace {

TEST(EarlyDecoderMotion, ChosenPredictionsMatchThePlainOnes) {
  std::mt19937 rng(60);
  constexpr int kSrcStride = 40, kDstStride = 24;
  std::vector<uint8_t> src(kSrcStride * 20);
  for (int round = 0; round < 50; ++round) {
    // Random pixels, and blocks of extremes where a sum overflows a byte.
    for (auto& v : src) v = static_cast<uint8_t>(round % 2 ? rng() : (rng() & 1) * 255);
    for (int size = 0; size < 2; ++size)
      for (int pos = 0; pos < 4; ++pos)
        for (int rounding = 0; rounding < 2; ++rounding) {
          const int n = size == 0 ? 16 : 8;
          const int at = static_cast<int>(rng() % 3);  // source not aligned
          auto predict = [&](const earlydec::DspRoutines& dsp) {
            std::vector<uint8_t> out(kDstStride * 18, 0xA5);
            dsp.predict[size][pos][rounding](out.data() + kDstStride + 1, kDstStride,
                                             src.data() + kSrcStride + at, kSrcStride);
            return out;
          };
          ASSERT_EQ(predict(earlydec::routines()), predict(earlydec::plain_routines()))
              << n << " x " << n << ", position " << pos << ", rounding " << rounding;
        }
  }
}

}  // namespace
