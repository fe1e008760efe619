// The motion detector through its two exports: first request, thresholds,
// sampling of the listed sizes, the cell rule, and the guards on channel,
// frame and size. The library keeps one detector for the process, so each
// test uses channels of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "movesense/movesense.h"

namespace {

using Map = std::array<uint8_t, kMotionCellMapBytes>;

struct Frame {
  int w, h;
  std::vector<uint16_t> px;
  Frame(int w_, int h_, uint16_t fill = 0) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
  uint16_t& at(int row, int col) { return px[size_t(row) * w + col]; }
  void randomize(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& p : px) p = static_cast<uint16_t>(rng() & 0x7FFF);
  }
};

Map matrix(int channel) {
  Map m;
  m.fill(0xEE);
  GetMatrix(channel, m.data());
  return m;
}

int marked(const Map& m) {
  int n = 0;
  for (uint8_t b : m) n += b;
  return n;
}

constexpr uint16_t kWhite = 0x7FFF;

// RGB555 pixel of a given blue level: grey 2 x blue.
constexpr uint16_t blue(int b) { return static_cast<uint16_t>(b & 31); }

TEST(Movesense, FirstRequestTakesReferenceThenCompares) {
  Frame f(192, 144);
  f.randomize(1);
  SetAddr(f.px.data(), 0, 50, f.w, f.h);
  EXPECT_EQ(marked(matrix(0)), 0) << "first request only takes the reference";
  for (auto& p : f.px) p ^= kWhite;
  Map m = matrix(0);
  EXPECT_EQ(marked(m), kMotionCellMapBytes);
  for (uint8_t b : m) EXPECT_LE(b, 1);
  // Unchanged since the last request: nothing.
  EXPECT_EQ(marked(matrix(0)), 0);
  // A new SetAddr makes the next request a reference again.
  SetAddr(f.px.data(), 0, 50, f.w, f.h);
  for (auto& p : f.px) p ^= kWhite;
  EXPECT_EQ(marked(matrix(0)), 0);
  for (auto& p : f.px) p ^= kWhite;
  EXPECT_EQ(marked(matrix(0)), kMotionCellMapBytes);
}

TEST(Movesense, IdenticalFramesAndFullSensitivity) {
  struct Case {
    int sensitivity;
    int expected;
  };
  const Case cases[] = {{-20, 0}, {0, 0},     {1, 0},     {50, 0},
                        {99, 0},  {100, 768}, {101, 768}, {250, 768}};
  Frame f(384, 288);
  f.randomize(2);
  for (const Case& c : cases) {
    SetAddr(f.px.data(), 1, c.sensitivity, f.w, f.h);
    matrix(1);
    EXPECT_EQ(marked(matrix(1)), c.expected) << "sensitivity " << c.sensitivity;
    EXPECT_EQ(marked(matrix(1)), c.expected) << "sensitivity " << c.sensitivity;
  }
}

TEST(Movesense, SensitivityZeroNeedsEverySampleToMoveByFour) {
  struct Case {
    int from, to;      // blue levels (grey = 2 x level)
    bool one_kept;     // one sample of cell (0, 0) left unchanged
    int expected;
  };
  const Case cases[] = {
      {0, 1, false, 0},     // grey change 2: not above the threshold
      {0, 2, false, 768},   // grey change 4
      {5, 3, false, 768},   // downwards too
      {0, 31, false, 768},  // black to full blue
      {0, 2, true, 767},    // one unchanged sample spoils its cell
  };
  for (const Case& c : cases) {
    Frame f(192, 144, blue(c.from));
    SetAddr(f.px.data(), 2, 0, f.w, f.h);
    matrix(2);
    for (auto& p : f.px) p = blue(c.to);
    if (c.one_kept) f.at(143, 0) = blue(c.from);  // line 0, column 0: cell (0, 0)
    Map m = matrix(2);
    EXPECT_EQ(marked(m), c.expected) << c.from << "->" << c.to;
    if (c.one_kept) {
      EXPECT_EQ(m[0], 0);
    }
  }
  // Black to white is a difference of 248 like any other.
  Frame f(192, 144, 0);
  SetAddr(f.px.data(), 2, 0, f.w, f.h);
  matrix(2);
  for (auto& p : f.px) p = kWhite;
  EXPECT_EQ(marked(matrix(2)), 768);
}

// Changes one source pixel and reports the single cell that saw it, or -1.
// Sensitivity 99: any one changed sample marks its cell.
int cell_seeing(int channel, Frame& f, int row, int col) {
  std::fill(f.px.begin(), f.px.end(), 0);
  SetAddr(f.px.data(), channel, 99, f.w, f.h);
  matrix(channel);
  f.at(row, col) = kWhite;
  Map m = matrix(channel);
  int found = -1;
  for (int i = 0; i < kMotionCellMapBytes; ++i) {
    if (!m[i]) continue;
    EXPECT_EQ(found, -1) << "more than one cell for row " << row << " col " << col;
    found = i;
  }
  return found;
}

TEST(Movesense, SamplesOf288x216) {
  Frame f(288, 216);
  // Line i is row 215 - floor(1.5 i): line 0 row 215, line 1 row 214, line 2
  // row 212, line 143 row 1; rows 213, 210, ... and row 0 are never seen.
  std::vector<int> line_of_row(216, -1);
  for (int i = 0; i < 144; ++i) line_of_row[215 - (3 * i) / 2] = i;
  EXPECT_EQ(line_of_row[215], 0);
  EXPECT_EQ(line_of_row[214], 1);
  EXPECT_EQ(line_of_row[212], 2);
  EXPECT_EQ(line_of_row[1], 143);
  EXPECT_EQ(line_of_row[213], -1);
  EXPECT_EQ(line_of_row[0], -1);
  for (int row = 0; row < 216; ++row) {
    int expect = line_of_row[row] < 0 ? -1 : (line_of_row[row] / 6) * 32;
    EXPECT_EQ(cell_seeing(3, f, row, 0), expect) << "row " << row;
  }
  // Columns 0, 1, 3, 4, 6, ...: floor(1.5 j).
  for (int col = 0; col < 288; ++col) {
    int expect = col % 3 == 2 ? -1 : ((col / 3) * 2 + col % 3) / 6;
    EXPECT_EQ(cell_seeing(3, f, 215, col), expect) << "col " << col;
  }
  EXPECT_EQ(cell_seeing(3, f, 215, 1), 0);
  EXPECT_EQ(cell_seeing(3, f, 215, 9), 1);   // column 9 is sample 6
  EXPECT_EQ(cell_seeing(3, f, 215, 286), 31);
}

TEST(Movesense, SamplesOf384x288) {
  Frame f(384, 288);
  // Odd rows 287, 285, ..., 1 (line 0 is row 287); even columns.
  for (int row = 0; row < 288; ++row) {
    int expect = row % 2 == 0 ? -1 : ((287 - row) / 2 / 6) * 32;
    EXPECT_EQ(cell_seeing(4, f, row, 0), expect) << "row " << row;
  }
  for (int col = 0; col < 384; ++col) {
    int expect = col % 2 ? -1 : (col / 2) / 6;
    EXPECT_EQ(cell_seeing(4, f, 287, col), expect) << "col " << col;
  }
}

TEST(Movesense, FiveByFiveCellsMarkedAtThirteenOfTwentyFive) {
  struct Size {
    int w, h, step;
  };
  for (Size s : {Size{160, 120, 1}, Size{320, 240, 2}, Size{640, 480, 4}}) {
    for (int changed : {12, 13, 25}) {
      Frame f(s.w, s.h, 0);
      SetAddr(f.px.data(), 5, 50, f.w, f.h);
      matrix(5);
      // Cell (row 3, column 7): lines 15..19, sampled columns 35..39.
      int n = 0;
      for (int i = 15; i < 20 && n < changed; ++i)
        for (int j = 35; j < 40 && n < changed; ++j, ++n)
          f.at(s.h - 1 - i * s.step, j * s.step) = blue(5);  // grey change 10 > 50 / 8 + 2
      Map m = matrix(5);
      EXPECT_EQ(marked(m), changed >= 13 ? 1 : 0) << s.w << "x" << s.h << " " << changed;
      EXPECT_EQ(m[3 * 32 + 7], changed >= 13 ? 1 : 0);
    }
  }
}

// Over every sensitivity, a cell with k changed samples is marked exactly
// when k / area in single precision is at least 1 - sensitivity / 100. Cell
// c of the map gets c changed samples (up to a full cell).
TEST(Movesense, CellRuleSweepsTheFloatBoundary) {
  struct Size {
    int w, h, cell;
  };
  for (Size s : {Size{192, 144, 6}, Size{160, 120, 5}}) {
    const int area = s.cell * s.cell;
    for (int sens = 0; sens <= 100; ++sens) {
      Frame f(s.w, s.h, 0);
      SetAddr(f.px.data(), 6, sens, f.w, f.h);
      matrix(6);
      for (int c = 0; c <= area; ++c) {
        int cr = c / 32, cc = c % 32;
        for (int k = 0; k < c; ++k) {
          int line = cr * s.cell + k / s.cell, col = cc * s.cell + k % s.cell;
          f.at(s.h - 1 - line, col) = kWhite;
        }
      }
      Map m = matrix(6);
      for (int c = 0; c <= area; ++c) {
        bool expect = static_cast<float>(c) / static_cast<float>(area) >= 1.0 - sens / 100.0;
        EXPECT_EQ(m[c], expect ? 1 : 0) << "cell " << s.cell << " sens " << sens << " count " << c;
      }
    }
  }
  // Where single precision decides: 24 of 25 is just below 0.96.
  Frame f(160, 120, 0);
  SetAddr(f.px.data(), 6, 4, f.w, f.h);
  matrix(6);
  for (int k = 0; k < 24; ++k) f.at(119 - k / 5, k % 5) = kWhite;
  EXPECT_EQ(matrix(6)[0], 0);
}

TEST(Movesense, ChannelsKeepTheirOwnSizes) {
  // Buffers exactly as large as their frames: a channel sampled with another
  // channel's geometry would read past its buffer (AddressSanitizer).
  Frame big(768, 576), small(160, 120), mid(288, 216);
  big.randomize(7);
  small.randomize(8);
  mid.randomize(9);
  SetAddr(big.px.data(), 10, 60, big.w, big.h);
  SetAddr(small.px.data(), 11, 60, small.w, small.h);
  EXPECT_EQ(marked(matrix(10)), 0);
  SetAddr(mid.px.data(), 12, 60, mid.w, mid.h);
  EXPECT_EQ(marked(matrix(11)), 0);
  EXPECT_EQ(marked(matrix(12)), 0);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(marked(matrix(10)), 0);
    EXPECT_EQ(marked(matrix(11)), 0);
    EXPECT_EQ(marked(matrix(12)), 0);
  }
  for (auto& p : small.px) p ^= kWhite;
  EXPECT_EQ(marked(matrix(10)), 0);
  EXPECT_EQ(marked(matrix(11)), 768);
  EXPECT_EQ(marked(matrix(12)), 0);
  // The big channel changes in its bottom-right corner only: the top-left
  // cell of the map (cell row 0 is the last rows in memory), seen on the
  // 768-wide grid of step 4.
  for (int r = 576 - 24; r < 576; ++r)
    for (int c = 0; c < 24; ++c) big.at(r, c) ^= kWhite;
  Map m = matrix(10);
  EXPECT_EQ(marked(m), 1);
  EXPECT_EQ(m[0], 1);
}

TEST(Movesense, BadCallsChangeNothing) {
  Frame f(192, 144, 0);
  Frame other(320, 240, 0);
  // Never registered: an all-zero map, whatever the result held.
  EXPECT_EQ(matrix(60), Map{});
  // Channels outside 0..63 are ignored by both calls.
  for (int ch : {-1, 64, 1000, INT32_MIN, INT32_MAX}) {
    SetAddr(f.px.data(), ch, 100, f.w, f.h);
    EXPECT_EQ(matrix(ch), Map{}) << ch;
  }
  GetMatrix(61, nullptr);  // no map to fill: nothing happens

  SetAddr(f.px.data(), 61, 100, f.w, f.h);
  matrix(61);  // reference taken; the channel now compares
  // A null frame or an unlisted size leaves the channel, its size and the
  // shared sensitivity as they were.
  SetAddr(nullptr, 61, 0, 320, 240);
  SetAddr(other.px.data(), 61, 0, 321, 240);
  SetAddr(other.px.data(), 61, 0, 0, 0);
  SetAddr(other.px.data(), 61, 0, -192, -144);
  EXPECT_EQ(marked(matrix(61)), 768) << "still comparing with sensitivity 100";
}

}  // namespace

namespace {

// The motion map computed the plain way, sample by sample, from the rules the
// library follows: grid samples counted from the last row, grey value
// 2 red + 4 green + 2 blue, a sample moves by more than sensitivity / 8 + 2,
// a cell is marked at a changed share (in single precision) of at least
// 1 - sensitivity / 100.
struct PlainSize {
  int w, h, gw, gh;
  int step;  // 0: every 1.5 pixels
};

std::vector<uint8_t> plain_grid(const std::vector<uint16_t>& px, const PlainSize& s) {
  std::vector<uint8_t> g(size_t(s.gw) * s.gh);
  for (int i = 0; i < s.gh; ++i) {
    const int row = s.h - 1 - (s.step ? i * s.step : (3 * i) / 2);
    for (int j = 0; j < s.gw; ++j) {
      const int col = s.step ? j * s.step : (3 * j) / 2;
      const uint16_t p = px[size_t(row) * s.w + col];
      g[size_t(i) * s.gw + j] = uint8_t(2 * ((p >> 10) & 31) + 4 * ((p >> 5) & 31) + 2 * (p & 31));
    }
  }
  return g;
}

Map plain_map(const std::vector<uint8_t>& ref, const std::vector<uint8_t>& cur, const PlainSize& s,
              int sensitivity) {
  const int threshold = sensitivity / 8 + 2;
  const int cw = s.gw / 32, chh = s.gh / 24;
  std::array<int, 768> counts{};
  for (int i = 0; i < s.gh; ++i)
    for (int j = 0; j < s.gw; ++j) {
      const int d = std::abs(int(ref[size_t(i) * s.gw + j]) - int(cur[size_t(i) * s.gw + j]));
      if (d > threshold) ++counts[size_t((i / chh) * 32 + j / cw)];
    }
  Map m{};
  const double need = 1.0 - sensitivity / 100.0;
  for (int c = 0; c < 768; ++c) m[size_t(c)] = float(counts[size_t(c)]) / float(cw * chh) >= need ? 1 : 0;
  return m;
}

}  // namespace

// Every accepted size, random frames with changes of every size (and bit 15
// set at random, which no grey value uses), at sensitivities across the whole
// range: the map is exactly the plain computation's.
TEST(Movesense, MapsEqualThePlainComputationAtEverySize) {
  const PlainSize sizes[] = {{192, 144, 192, 144, 1}, {288, 216, 192, 144, 0},
                             {384, 288, 192, 144, 2}, {576, 432, 192, 144, 3},
                             {768, 576, 192, 144, 4}, {160, 120, 160, 120, 1},
                             {320, 240, 160, 120, 2}, {640, 480, 160, 120, 4}};
  const int sensitivities[] = {-100, -9, 0, 7, 50, 83, 99, 100, 2100};
  std::mt19937 rng(11);
  for (const PlainSize& s : sizes) {
    for (int sensitivity : sensitivities) {
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " at " + std::to_string(sensitivity));
      std::vector<uint16_t> px(size_t(s.w) * s.h);
      for (auto& p : px) p = uint16_t(rng());
      SetAddr(px.data(), 40, sensitivity, s.w, s.h);
      matrix(40);
      const auto ref = plain_grid(px, s);
      // Changes of every size, in patches, so that cells reach every share.
      for (int k = 0; k < 60; ++k) {
        const int x0 = int(rng() % uint32_t(s.w)), y0 = int(rng() % uint32_t(s.h));
        const int x1 = std::min(s.w, x0 + 1 + int(rng() % uint32_t(s.w / 6)));
        const int y1 = std::min(s.h, y0 + 1 + int(rng() % uint32_t(s.h / 6)));
        const int dg = int(rng() % 32) - 16, db = int(rng() % 9) - 4;
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) {
            if (rng() % 4 == 0) continue;  // patches changed in part
            uint16_t& p = px[size_t(y) * s.w + x];
            const int b = std::clamp(int(p & 31) + db, 0, 31);
            const int g = std::clamp(int((p >> 5) & 31) + dg, 0, 31);
            p = uint16_t((p & 0xFC00) | (g << 5) | b);
          }
      }
      const auto cur = plain_grid(px, s);
      EXPECT_EQ(matrix(40), plain_map(ref, cur, s, sensitivity));
    }
  }
}
