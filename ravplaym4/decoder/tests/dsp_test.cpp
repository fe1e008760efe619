// Every SIMD routine against its plain version on random inputs, extreme
// coefficients and every position near the picture edges.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <random>
#include <vector>

#include "ravplaym4/decoder/dsp.h"
#include "ravplaym4/decoder/motion_internal.h"

namespace {

using ravdec::DspRoutines;

struct Pictures {
  int w, h;
  std::vector<uint8_t> mem[3];
  DecodedPicture pic[3];
  Pictures(int width, int height, std::mt19937& rng) : w(width), h(height) {
    for (int i = 0; i < 3; ++i) {
      // Exactly the planes, no slack: a read past a plane shows under asan.
      mem[i].resize(size_t(w) * h * 3 / 2);
      // Noise, a ramp, black and white, and small noise near the clip limits
      // (the last passes the filter thresholds at most quantisers).
      const int kind = int(rng() % 4);
      const int level = rng() % 2 ? 3 : 250;
      for (size_t k = 0; k < mem[i].size(); ++k)
        mem[i][k] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t((k * 7 / 5) & 255)
                  : kind == 2 ? uint8_t(rng() % 2 ? 255 : 0) : uint8_t(level + int(rng() % 9) - 4);
      pic[i] = {mem[i].data(), mem[i].data(), mem[i].data() + w * h * 5 / 4, mem[i].data() + w * h};
    }
  }
};

// Each SIMD set this processor has, by name.
struct SimdSet {
  const char* name;
  const DspRoutines* (*get)();
};
const SimdSet kSets[] = {{"sse2", ravdec::sse2_routines}, {"avx2", ravdec::avx2_routines}};

class SimdRoutines : public ::testing::TestWithParam<SimdSet> {
 protected:
  void SetUp() override {
    simd_ = GetParam().get();
    if (!simd_) GTEST_SKIP() << "no " << GetParam().name << " routines on this processor";
  }
  const DspRoutines& plain_ = ravdec::plain_routines();
  const DspRoutines* simd_ = nullptr;
  std::mt19937 rng_{77};
};

TEST_P(SimdRoutines, Reconstruction) {
  for (int iter = 0; iter < 20000; ++iter) {
    alignas(16) int16_t c1[64], c2[64];
    // Extreme, small and large levels, and levels around the largest whose
    // dequantisation fits in 32 bits (12 at quantiser 31, 442 at 0).
    const int ranges[] = {65536, 64, 4200, 8, 26, 900, 160};
    const int range = ranges[(iter / 4) % 7];
    // Every fourth round of four: only the first coefficient of each block.
    // The round of four before it: each block empty, with the first
    // coefficient only, or with one more at any position.
    const bool dc_only = iter % 16 >= 12, mixed = iter % 16 >= 8 && iter % 16 < 12;
    for (int k = 0; k < 64; ++k) {
      const int v = (dc_only ? k % 16 != 0 : rng_() % 3 != 0) ? 0 : int(rng_() % range) - range / 2;
      c1[k] = c2[k] = int16_t(v);
    }
    if (mixed)
      for (int b = 0; b < 4; ++b) {
        const int kind = int(rng_() % 3), extra = 1 + int(rng_() % 15);
        for (int k = 0; k < 16; ++k) {
          const bool set = (k == 0 && kind > 0) || (k == extra && kind == 2);
          c1[16 * b + k] = c2[16 * b + k] = set ? int16_t(int(rng_() % range) - range / 2) : int16_t(0);
        }
      }
    const int q = int(rng_() % 32);
    alignas(16) uint8_t pred[256], d1[8 * 12], d2[8 * 12];
    // The prediction blocks' strides, and strides of a picture the
    // prediction is read from in place (half of them for chroma).
    const int pred_stride = 16 + 8 * int(rng_() % 4);
    for (auto& p : pred) p = uint8_t(rng_());
    std::memset(d1, 0, sizeof d1), std::memset(d2, 0, sizeof d2);
    int dc[4] = {int(rng_() % 256), int(rng_() % 256), int(rng_() % 256), int(rng_() % 256)};
    switch (iter % 4) {
      case 0:
        plain_.ReconstructIntraLuma4x4(c1, d1, dc[0], q, 12);
        simd_->ReconstructIntraLuma4x4(c2, d2, dc[0], q, 12);
        break;
      case 1:
        plain_.ReconstructInterLuma4x4(c1, d1, pred, pred_stride, q, 12);
        simd_->ReconstructInterLuma4x4(c2, d2, pred, pred_stride, q, 12);
        break;
      case 2:
        plain_.ReconstructIntraChroma8x8(c1, d1, dc, q, 12);
        simd_->ReconstructIntraChroma8x8(c2, d2, dc, q, 12);
        break;
      case 3:
        plain_.ReconstructInterChroma8x8(c1, d1, pred, pred_stride / 2, q, 12);
        simd_->ReconstructInterChroma8x8(c2, d2, pred, pred_stride / 2, q, 12);
        break;
    }
    ASSERT_EQ(0, std::memcmp(d1, d2, sizeof d1)) << "routine " << iter % 4 << " q " << q;
    ASSERT_EQ(0, std::memcmp(c1, c2, sizeof c1));
  }
}

// Chroma blocks that each are empty or hold only their first coefficient: the
// first-only routines (plain and SIMD) against the plain general routines, on
// every quantiser, with the extreme levels and the levels whose residual
// reaches the clip limits.
TEST_P(SimdRoutines, FirstOnlyChromaMatchesTheGeneralRoutines) {
  alignas(16) uint8_t pred[8 * 24];
  const int levels[] = {0, 1, -1, 2, -2, 3, -3, 7, -7, 12, -12, 40, -40, 255, -255,
                        442, -442, 4095, -4096, 32767, -32768};
  for (int q = 0; q < 32; ++q)
    for (int iter = 0; iter < 200; ++iter) {
      for (auto& p : pred) p = uint8_t(iter % 3 == 0 ? rng_() : iter % 3 == 1 ? 0 : 255);
      alignas(16) int16_t c[64] = {};
      for (int b = 0; b < 4; ++b) {
        const size_t pick = rng_() % (std::size(levels) + 1);
        c[16 * b] = pick < std::size(levels) ? int16_t(levels[pick]) : int16_t(int(rng_() % 2001) - 1000);
      }
      const int dc[4] = {int(rng_() % 256), iter % 2 ? 0 : 255, int(rng_() % 256), 128};
      const int16_t first[4] = {c[0], c[16], c[32], c[48]};
      for (bool inter : {false, true}) {
        alignas(16) int16_t general[64];
        std::memcpy(general, c, sizeof c);
        alignas(16) uint8_t want[8 * 12] = {}, got_plain[8 * 12] = {}, got_simd[8 * 12] = {};
        if (inter) {
          plain_.ReconstructInterChroma8x8(general, want, pred, 24, q, 12);
          plain_.ReconstructInterChroma8x8FirstOnly(c, got_plain, pred, 24, q, 12);
          simd_->ReconstructInterChroma8x8FirstOnly(c, got_simd, pred, 24, q, 12);
        } else {
          plain_.ReconstructIntraChroma8x8(general, want, dc, q, 12);
          plain_.ReconstructIntraChroma8x8FirstOnly(c, got_plain, dc, q, 12);
          simd_->ReconstructIntraChroma8x8FirstOnly(c, got_simd, dc, q, 12);
        }
        ASSERT_EQ(0, std::memcmp(want, got_plain, sizeof want)) << "inter " << inter << " q " << q;
        ASSERT_EQ(0, std::memcmp(want, got_simd, sizeof want)) << "inter " << inter << " q " << q;
        ASSERT_EQ(first[0], c[0]);
        ASSERT_EQ(first[3], c[48]);
      }
    }
}

// Blocks whose coefficients are all +c or all -c reach the largest transform
// sums (2500 c at the first position), across every level where the
// dequantisation product outgrows 32 bits at some quantiser.
TEST_P(SimdRoutines, ReconstructionAtTheLargestSums) {
  alignas(16) uint8_t pred[256];
  for (auto& p : pred) p = uint8_t(rng_());
  const int pred_stride = 16;
  for (int q = 0; q < 32; ++q)
    for (int level = 1; level <= 600; ++level)
      for (int sign : {1, -1}) {
        alignas(16) int16_t c1[16], c2[16];
        for (int k = 0; k < 16; ++k) c1[k] = c2[k] = int16_t(sign * level);
        alignas(16) uint8_t d1[4 * 12] = {}, d2[4 * 12] = {};
        plain_.ReconstructInterLuma4x4(c1, d1, pred, pred_stride, q, 12);
        simd_->ReconstructInterLuma4x4(c2, d2, pred, pred_stride, q, 12);
        ASSERT_EQ(0, std::memcmp(d1, d2, sizeof d1)) << "q " << q << " level " << sign * level;
      }
}

TEST_P(SimdRoutines, Interpolation) {
  for (auto [w, h] : {std::pair{16, 16}, std::pair{32, 32}, std::pair{64, 48}, std::pair{176, 144}}) {
    Pictures p(w, h, rng_);
    for (int y = 0; y <= h - 16; ++y)
      for (int x = 0; x <= w - 16; ++x) {
        if (w > 64 && (x % 7 != 0 || y % 5 != 0)) continue;
        for (int pos = 0; pos <= 8; ++pos) {
          alignas(16) uint8_t a[256], b[256], ca[64], cb[64], cc[64], cd[64];
          plain_.PredictLumaHalfPel(p.pic[0], a, w, h, x, y, pos);
          simd_->PredictLumaHalfPel(p.pic[0], b, w, h, x, y, pos);
          ASSERT_EQ(0, std::memcmp(a, b, 256)) << w << "x" << h << " at " << x << "," << y << " pos " << pos;
          plain_.PredictChromaHalfPel(p.pic[0], ca, cb, w, h, x, y, pos);
          simd_->PredictChromaHalfPel(p.pic[0], cc, cd, w, h, x, y, pos);
          ASSERT_EQ(0, std::memcmp(ca, cc, 64)) << "Cb at " << x << "," << y << " pos " << pos;
          ASSERT_EQ(0, std::memcmp(cb, cd, 64)) << "Cr at " << x << "," << y << " pos " << pos;
        }
      }
  }
}

// The diagonal samples that keep their horizontal half samples (which the
// quarter-sample positions reuse): the same diagonal block as the plain
// sample routine, and at rows b and b + 1 (inside the plane) the same
// horizontal blocks, at every position of small pictures, edges included.
TEST_P(SimdRoutines, DiagonalSamplesKeepTheHorizontalOnes) {
  for (auto [w, h] : {std::pair{16, 16}, std::pair{32, 32}, std::pair{64, 48}}) {
    Pictures p(w, h, rng_);
    for (int n : {16, 8})
      for (int b = 0; b <= h - n; ++b)
        for (int a = 0; a <= w - n; ++a) {
          alignas(16) uint8_t want[256], got[256], got_plain[256], horizontal[256];
          alignas(16) uint8_t rows[21 * 16], rows_plain[21 * 16];
          ravdec::sample_block(p.pic[0].y, w, h, ravdec::SampleKind::kDiagonal, a, b, n, want, 16);
          const int lo = ravdec::sample_diagonal_fast(p.pic[0].y, w, h, a, b, n, got, 16, rows);
          const int lo_plain = ravdec::sample_diagonal(p.pic[0].y, w, h, a, b, n, got_plain, 16, rows_plain);
          ASSERT_EQ(lo, lo_plain);
          for (int j = 0; j < n; ++j) {
            ASSERT_EQ(0, std::memcmp(want + 16 * j, got + 16 * j, size_t(n))) << a << "," << b << " n " << n;
            ASSERT_EQ(0, std::memcmp(want + 16 * j, got_plain + 16 * j, size_t(n))) << a << "," << b;
          }
          for (int row = b; row <= b + 1 && row + n <= h; ++row) {
            ravdec::sample_block(p.pic[0].y, w, h, ravdec::SampleKind::kHorizontal, a, row, n, horizontal, 16);
            for (int j = 0; j < n; ++j) {
              ASSERT_EQ(0, std::memcmp(horizontal + 16 * j, rows + 16 * (row - lo + j), size_t(n)))
                  << a << "," << b << " row " << row << " n " << n;
              ASSERT_EQ(0, std::memcmp(horizontal + 16 * j, rows_plain + 16 * (row - lo + j), size_t(n)));
            }
          }
        }
  }
}

TEST_P(SimdRoutines, AveragesAndUncodedMacroblocks) {
  const int w = 96, h = 64;
  Pictures p(w, h, rng_);
  std::vector<int8_t> dx(24), dy(24);
  for (int i = 0; i < 24; ++i) dx[i] = int8_t(rng_()), dy[i] = int8_t(rng_());
  for (int iter = 0; iter < 3000; ++iter) {
    const int fx = int(rng_() % (w - 15)), fy = int(rng_() % (h - 15));
    const int bx = int(rng_() % (w - 15)), by = int(rng_() % (h - 15));
    alignas(16) uint8_t y1[256], y2[256], cb1[64], cb2[64], cr1[64], cr2[64];
    plain_.PredictBidirectional(p.pic[1], p.pic[2], y1, cb1, cr1, fx, fy, bx, by, w, h);
    simd_->PredictBidirectional(p.pic[1], p.pic[2], y2, cb2, cr2, fx, fy, bx, by, w, h);
    ASSERT_EQ(0, std::memcmp(y1, y2, 256));
    ASSERT_EQ(0, std::memcmp(cb1, cb2, 64));
    ASSERT_EQ(0, std::memcmp(cr1, cr2, 64));
    const int x = int(rng_() % (w / 16)) * 16, y = int(rng_() % (h / 16)) * 16;
    const int type = int(rng_() % 7);
    const int index = 1 + int(rng_() % 2);
    std::vector<uint8_t> before = p.mem[0];
    plain_.FillUncodedBMacroblock(p.pic[0], p.pic[1], p.pic[2], x, y, w, h, type, index, 3, dx.data(), dy.data());
    std::vector<uint8_t> plain_out = p.mem[0];
    p.mem[0] = before;
    simd_->FillUncodedBMacroblock(p.pic[0], p.pic[1], p.pic[2], x, y, w, h, type, index, 3, dx.data(), dy.data());
    ASSERT_EQ(plain_out, p.mem[0]) << "type " << type << " at " << x << "," << y;
  }
}

TEST_P(SimdRoutines, LoopFilter) {
  const int w = 64, h = 64;
  for (int iter = 0; iter < 400; ++iter) {
    Pictures p(w, h, rng_);
    std::vector<uint8_t> copy = p.mem[0];
    DecodedPicture other = {copy.data(), copy.data(), copy.data() + w * h * 5 / 4, copy.data() + w * h};
    const int x = 16 * int(rng_() % 4), y = 16 * int(rng_() % 4), q = int(rng_() % 32);
    plain_.LoopFilterMacroblock(p.pic[0], x, y, w, q);
    simd_->LoopFilterMacroblock(other, x, y, w, q);
    ASSERT_EQ(p.mem[0], copy);
  }
}

// Blocky pictures whose 4 x 4 blocks step by up to the edge threshold, near
// black, mid-grey and white, at every quantiser and every macroblock of a
// picture: most edges pass the tests, and every clamp of the correction, of
// the outer samples and of the byte range is reached.
TEST_P(SimdRoutines, LoopFilterOnEveryQuantiserAndClamp) {
  const int w = 64, h = 48;
  for (int q = 0; q < 32; ++q) {
    for (int level : {2, 128, 253}) {
      for (int iter = 0; iter < 6; ++iter) {
        std::vector<uint8_t> mem(size_t(w) * h * 3 / 2);
        const int step = 1 + int(rng_() % 200), noise = 1 + int(rng_() % 6);
        auto block_value = [&](int bx, int by) {
          return level + int((unsigned(bx * 7919 + by * 104729 + iter * 31) * 2654435761u) >> 24) % step - step / 2;
        };
        for (int yy = 0; yy < h; ++yy)
          for (int xx = 0; xx < w; ++xx)
            mem[size_t(yy) * w + xx] = ravdec::clip_pixel(block_value(xx / 4, yy / 4) + int(rng_() % noise));
        for (size_t k = size_t(w) * h; k < mem.size(); ++k) {
          const int c = int(k - size_t(w) * h) % (w / 2 * h / 2), cx = c % (w / 2), cy = c / (w / 2);
          mem[k] = ravdec::clip_pixel(block_value(cx / 2 + 100, cy / 2 + int(k / (size_t(w) * h))) +
                                      int(rng_() % noise));
        }
        std::vector<uint8_t> copy = mem;
        DecodedPicture a = {mem.data(), mem.data(), mem.data() + w * h * 5 / 4, mem.data() + w * h};
        DecodedPicture b = {copy.data(), copy.data(), copy.data() + w * h * 5 / 4, copy.data() + w * h};
        for (int y = 0; y < h; y += 16)
          for (int x = 0; x < w; x += 16) {
            plain_.LoopFilterMacroblock(a, x, y, w, q);
            simd_->LoopFilterMacroblock(b, x, y, w, q);
            ASSERT_EQ(mem, copy) << "q " << q << " level " << level << " step " << step << " at " << x << ","
                                 << y;
          }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, SimdRoutines, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<SimdSet>& info) { return std::string(info.param.name); });

}  // namespace
