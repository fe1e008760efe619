// The inverse DCT's 32-bit paths give the same pixels as the transform
// computed in 64 bits, on random blocks of several magnitudes and on blocks
// at and past the limits of the 32-bit paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

#include "encboard/early/decoder/dsp.h"

namespace {

using Block = std::array<int32_t, 64>;

// put and add of the plain routines and of the chosen table (AVX2 where the
// processor has it) against the wide transform: add over a prediction equals
// the clipped sum of the prediction and the residue, which put over a
// prediction of zero cannot show, so add is checked against add of the plain
// routine and that against put where nothing clips.
void expect_same_as_wide(const Block& coefficients, const char* what) {
  uint8_t want[64];
  Block w = coefficients;
  earlydec::plain::idct_put_wide(w.data(), want, 8);
  uint8_t pred[64];
  for (int i = 0; i < 64; ++i) pred[i] = static_cast<uint8_t>((i * 37) & 255);
  uint8_t plain_added[64];
  std::copy(pred, pred + 64, plain_added);
  Block p = coefficients;
  earlydec::plain_routines().idct_add(p.data(), plain_added, 8);
  for (const auto* dsp : {&earlydec::plain_routines(), &earlydec::routines()}) {
    const char* table = dsp == &earlydec::plain_routines() ? "plain" : "chosen";
    Block a = coefficients, b = coefficients;
    uint8_t got[64], added[64];
    dsp->idct_put(a.data(), got, 8);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], want[i]) << table << " put, " << what << ", pixel " << i;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], 0) << table << " put, " << what << ": block not cleared";
    std::copy(pred, pred + 64, added);
    dsp->idct_add(b.data(), added, 8);
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(added[i], plain_added[i]) << table << " add, " << what << ", pixel " << i;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], 0) << table << " add, " << what << ": block not cleared";
  }
  // add of a block over a prediction of zero is put.
  Block z = coefficients;
  uint8_t over_zero[64] = {};
  earlydec::plain_routines().idct_add(z.data(), over_zero, 8);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(over_zero[i], want[i]) << "add over zero, " << what << ", pixel " << i;
}

TEST(EarlyDecoderIdct, ThirtyTwoBitPathsMatchTheWideTransform) {
  std::mt19937 rng(60);
  struct Case {
    const char* what;
    int magnitude;  // coefficients drawn from -magnitude..magnitude
    int nonzero;    // coefficients set per block (the rest stay 0)
    int rows = 8;   // in the first rows only
  };
  const Case cases[] = {
      {"sparse small", 64, 3},   {"dense small", 64, 64},     {"sparse large", 2048, 4},
      {"dense at the row limit", 2048, 64}, {"past the row limit", 32768, 8},
      {"dense huge", 1 << 20, 64},  {"first row only", 2048, 6, 1},
      {"upper half only", 2048, 12, 4}, {"upper half, small", 40, 20, 4},
  };
  for (const auto& c : cases) {
    std::uniform_int_distribution<int> value(-c.magnitude, c.magnitude),
        at(0, 8 * c.rows - 1);
    for (int n = 0; n < 2000; ++n) {
      Block b{};
      b[0] = 1024;  // mid-grey, so that small residues are not clipped away
      for (int k = 0; k < c.nonzero; ++k) b[at(rng)] = value(rng);
      expect_same_as_wide(b, c.what);
      if (HasFatalFailure()) return;
    }
  }
  // Edge blocks: DC alone at the extremes, every coefficient at +-2048 and
  // +-2047 with alternating signs (the largest row results).
  const int32_t edges[] = {-2049, -2048, -2047, 2047, 2048, 2049};
  for (int32_t e : edges) {
    Block dc{};
    dc[0] = e;
    expect_same_as_wide(dc, "dc edge");
    Block all{}, alt{};
    for (int i = 0; i < 64; ++i) {
      all[i] = e;
      alt[i] = ((i ^ (i >> 3)) & 1) ? e : -e;
    }
    expect_same_as_wide(all, "all edge");
    expect_same_as_wide(alt, "alternating edge");
  }
}

// The DC-alone routines of both tables give the pixels of the full transform,
// put and added over a prediction that clips at both ends, and clear the block.
TEST(EarlyDecoderIdct, DcAloneRoutinesMatchTheFullTransform) {
  const int32_t dcs[] = {-2048, -2047, -1200, -255, -33, -8, -5, -4, -3, -1, 0,
                         1,     3,     4,     5,    8,   33, 255, 1023, 1024, 2047};
  uint8_t pred[64];
  for (int i = 0; i < 64; ++i) pred[i] = static_cast<uint8_t>((i * 37) & 255);
  for (int32_t dc : dcs) {
    Block full{};
    full[0] = dc;
    uint8_t want_put[64], want_add[64];
    std::copy(pred, pred + 64, want_add);
    Block a = full, b = full;
    earlydec::plain_routines().idct_put(a.data(), want_put, 8);
    earlydec::plain_routines().idct_add(b.data(), want_add, 8);
    for (const auto* dsp : {&earlydec::plain_routines(), &earlydec::routines()}) {
      const char* table = dsp == &earlydec::plain_routines() ? "plain" : "chosen";
      // Rows 12 bytes apart, so that a routine writing past its 8 columns shows.
      uint8_t put[96], added[96];
      std::fill(put, put + 96, uint8_t{77});
      std::fill(added, added + 96, uint8_t{77});
      for (int y = 0; y < 8; ++y) std::copy(pred + 8 * y, pred + 8 * y + 8, added + 12 * y);
      Block p = full, q = full;
      dsp->idct_put_dc(p.data(), put, 12);
      dsp->idct_add_dc(q.data(), added, 12);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
          const int i = 12 * y + x;
          ASSERT_EQ(put[i], x < 8 ? want_put[8 * y + x] : 77) << table << " put, dc " << dc << ", pixel " << i;
          ASSERT_EQ(added[i], x < 8 ? want_add[8 * y + x] : 77) << table << " add, dc " << dc << ", pixel " << i;
        }
      EXPECT_EQ(p, Block{}) << table << " put, dc " << dc << ": block not cleared";
      EXPECT_EQ(q, Block{}) << table << " add, dc " << dc << ": block not cleared";
    }
  }
}

}  // namespace
