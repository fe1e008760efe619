/*
 * Decodes blocks one pixel at a time with plain arithmetic, as a yardstick for faster decoders.
 * decode_block wraps each payload in a Bits reader and hands it to the loop for its picture kind.
 * That loop reads the codes of a macroblock, forms a prediction, adds the residual and at once
 * runs the loop filter where it applies, so later macroblocks predict from filtered neighbours.
 * Reference frames, motion vectors and quantisers persist between calls, so blocks must arrive in
 * stream order. Bidirectional pictures use the vectors and both frames left by the predicted
 * picture of their own block, which is therefore decoded first.
 */
#include "ravplaym4/decoder/tools/reference_decoder.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <cstdlib>

namespace refdec {

// Cr goes before Cb, as the YV12 layout wants; swapping them would exchange the colours.
std::vector<uint8_t> Frame::yv12() const {
  std::vector<uint8_t> out(y.px);
  out.insert(out.end(), cr.px.begin(), cr.px.end());
  out.insert(out.end(), cb.px.begin(), cb.px.end());
  return out;
}

// The index is not checked. Callers pass a quantiser already limited to 0 to 31, or one mapped by
// chroma_qp, which gives at most 25.
int dequant(int q) {
  static const int t[32] = {3881,  4351,  4890,  5481,  6154,   6914,   7761,   8718,
                            9781,  10987, 12339, 13828, 15523,  17435,  19561,  21873,
                            24552, 27656, 30847, 34870, 38807,  43747,  49103,  54683,
                            61694, 68745, 77615, 89113, 100253, 109366, 126635, 141533};
  return t[q];
}

// Equal to the luma quantiser up to 17, then rising more slowly: 24 gives 22 and 31 gives 25.
int chroma_qp(int q) {
  static const int t[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                            16, 17, 17, 18, 19, 20, 20, 21, 22, 22, 23, 23, 24, 24, 25, 25};
  return t[q];
}

// Entries turn a position in coding order into row * 4 + column, so the third coefficient of the
// single scan (entry 4) lands in row 1, column 0.
const int kScanSingle[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Two separate runs of eight positions, each ended by its own zero code; see block.
const int kScanDouble[16] = {0, 1, 2, 6, 10, 3, 7, 11, 4, 8, 5, 9, 12, 13, 14, 15};

// Splits code number n into a signed level and the count of zeros before it. The lowest info bit
// is the sign and the rest selects the pair: n = 5 gives e = 2 and info = 2, so the single scan
// reads entry {1, 2}, level 1 after two zeros, and n = 6 gives level -1. Callers handle n = 0, the
// end of a run, themselves.
void level_run(unsigned n, bool dbl, int* level, int* run) {
  static const int ntab1[4][8][2] = {
      {{1, 0}},
      {{1, 1}, {1, 2}},
      {{2, 0}, {1, 3}, {1, 4}, {1, 5}},
      {{3, 0}, {2, 1}, {2, 2}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {4, 0}}};
  static const int ntab2[4][8][2] = {
      {{1, 0}},
      {{1, 1}, {2, 0}},
      {{1, 2}, {3, 0}, {4, 0}, {5, 0}},
      {{1, 3}, {1, 4}, {2, 1}, {3, 1}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}};
  // The largest level the short tables hold for each run, 0 if they lack that run. Longer codes
  // carry on from there: n = 31 has run 0 and gives level 1 + 4 = 5 in the single scan, and 2 + 9
  // - 1 = 10 in the double scan.
  static const int levrun1[16] = {4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
  static const int levrun2[8] = {9, 3, 1, 1, 1, 0, 0, 0};
  int e = 0;
  while ((1u << (e + 1)) <= n + 1) ++e;
  const int len = 2 * e + 1;
  const int info = int(n + 1) - (1 << e);
  int lv, rn;
  // Up to 9 bits, e is at most 4 and info / 2 at most 7, which keeps both table indexes in range.
  if (len <= 9) {
    const int* entry = dbl ? ntab2[std::max(0, e - 1)][info / 2] : ntab1[std::max(0, e - 1)][info / 2];
    lv = entry[0], rn = entry[1];
  } else if (!dbl) {
    rn = (info / 2) % 16;
    lv = (1 << (e - 5)) + levrun1[rn] + info / 32;
  } else {
    rn = (info / 2) % 8;
    lv = (1 << (e - 4)) + levrun2[rn] + info / 16 - 1;
  }
  *level = (info % 2) ? -lv : lv;
  *run = rn;
}

uint8_t clip8(int v) { return uint8_t(std::min(255, std::max(0, v))); }

// Mean of the four pixels above and the four to the left, rounded. With 100 above and 50 at the
// left it is (400 + 200 + 4) >> 3 = 75. At a picture edge the side that exists is used alone, and
// 128 stands in for both.
int luma_dc(const Plane& y, int px, int py) {
  int above = 0, left = 0;
  for (int i = 0; i < 4; ++i) {
    if (py > 0) above += y.at(px + i, py - 1);
    if (px > 0) left += y.at(px - 1, py + i);
  }
  if (px > 0 && py > 0) return (above + left + 4) >> 3;
  if (px > 0) return (left + 2) >> 2;
  if (py > 0) return (above + 2) >> 2;
  return 128;
}

// Fills dc for the 4x4 blocks at top left, top right, bottom left and bottom right. Inside the
// picture the top right one uses only the row above it and the bottom left one only the column
// beside it, because their other neighbours lie within this same 8x8 block and are not decoded
// yet.
void chroma_dc(const Plane& p, int cx, int cy, int dc[4]) {
  int a0 = 0, a1 = 0, l0 = 0, l1 = 0;
  for (int i = 0; i < 4; ++i) {
    if (cy > 0) a0 += p.at(cx + i, cy - 1), a1 += p.at(cx + 4 + i, cy - 1);
    if (cx > 0) l0 += p.at(cx - 1, cy + i), l1 += p.at(cx - 1, cy + 4 + i);
  }
  if (cx > 0 && cy > 0) {
    dc[0] = (a0 + l0 + 4) >> 3, dc[1] = (a1 + 2) >> 2, dc[2] = (l1 + 2) >> 2, dc[3] = (a1 + l1 + 4) >> 3;
  } else if (cx > 0) {
    dc[0] = dc[1] = (l0 + 2) >> 2, dc[2] = dc[3] = (l1 + 2) >> 2;
  } else if (cy > 0) {
    dc[0] = dc[2] = (a0 + 2) >> 2, dc[1] = dc[3] = (a1 + 2) >> 2;
  } else {
    dc[0] = dc[1] = dc[2] = dc[3] = 128;
  }
}

namespace {
// One 4-point inverse transform. The odd and even parts scale alike, since 13 * 13 + 13 * 13 = 17
// * 17 + 7 * 7 = 338; the dequantiser table takes that scale out again.
void transform4(const long long x[4], long long y[4]) {
  const long long z0 = 13 * (x[0] + x[2]), z1 = 13 * (x[0] - x[2]);
  const long long z2 = 7 * x[1] - 17 * x[3], z3 = 17 * x[1] + 7 * x[3];
  y[0] = z0 + z3, y[1] = z1 + z2, y[2] = z1 - z2, y[3] = z0 - z3;
}
}  // namespace

// Transforms columns, then rows, and scales only at the end, so no precision is lost between the
// passes. A lone first coefficient of 1 at q = 0 gives 169 * 3881 = 655889 everywhere, which
// rounds to 1.
void residual(const int coef[16], int q, int out[16]) {
  long long t[4][4];
  for (int col = 0; col < 4; ++col) {
    long long x[4] = {coef[col], coef[4 + col], coef[8 + col], coef[12 + col]}, y[4];
    transform4(x, y);
    for (int row = 0; row < 4; ++row) t[row][col] = y[row];
  }
  for (int row = 0; row < 4; ++row) {
    long long v[4];
    transform4(t[row], v);
    for (int col = 0; col < 4; ++col) {
      // 64 bits are needed: a first coefficient of 100 at q = 31 already gives 16900 * 141533,
      // beyond a signed 32-bit value.
      const long long m = dequant(q);
      // Negative values are rounded as their mirror image, so v and -v give results that differ
      // only in sign.
      long long r = v[col] >= 0 ? (v[col] * m + 524288) / 1048576 : -((524288 - v[col] * m) / 1048576);
      // Keeps the low 16 bits, so an extreme value wraps instead of saturating.
      out[row * 4 + col] = int16_t(uint16_t(r & 0xFFFF));
    }
  }
}

namespace {
// Half-way value between c and d. The weights add up to 32, so a flat area of 100 stays (3200 +
// 16) >> 5 = 100; the clip catches overshoot at sharp edges.
int filter6(int a, int b, int c, int d, int e, int f) {
  return clip8((a - 5 * b + 20 * c + 20 * d - 5 * e + f + 16) >> 5);
}
// Value half a pixel right of column c. Within four columns of either side it falls back to the
// whole pixel, a wider margin than the filter's reach needs; a faster decoder must use the same
// margin to match.
int hsample(const Plane& p, int c, int r) {
  if (c < 4 || c >= p.w - 4) return p.at(c, r);
  return filter6(p.at(c - 2, r), p.at(c - 1, r), p.at(c, r), p.at(c + 1, r), p.at(c + 2, r), p.at(c + 3, r));
}
// Value half a pixel below row r. The filter reads rows r - 2 to r + 3, so the first two and last
// three rows return the whole pixel.
int vsample(const Plane& p, int c, int r) {
  if (r < 2 || r >= p.h - 3) return p.at(c, r);
  return filter6(p.at(c, r - 2), p.at(c, r - 1), p.at(c, r), p.at(c, r + 1), p.at(c, r + 2), p.at(c, r + 3));
}
// Filters across, then down. Each horizontal result is already rounded and clipped to 8 bits, so
// swapping the two directions could change the output.
int dsample(const Plane& p, int c, int r) {
  if (r < 2 || r >= p.h - 3) return hsample(p, c, r);
  return filter6(hsample(p, c, r - 2), hsample(p, c, r - 1), hsample(p, c, r), hsample(p, c, r + 1),
                 hsample(p, c, r + 2), hsample(p, c, r + 3));
}
// Steps for direction codes 0 to 8: none, left, right, up, down, then the four diagonals. Half-pel
// and quarter-pel codes share them.
const int kDirX[9] = {0, -1, 1, 0, 0, -1, 1, -1, 1};
const int kDirY[9] = {0, 0, 0, -1, 1, -1, -1, 1, 1};
// Turns a half-pel direction into the kind that sample takes: 0 whole, 1 across, 2 down, 3 both.
int kind_of(int h) { return h == 0 ? 0 : h <= 2 ? 1 : h <= 4 ? 2 : 3; }
}  // namespace

int sample(const Plane& p, int kind, int c, int r) {
  switch (kind) {
    case 0: return p.at(c, r);
    case 1: return hsample(p, c, r);
    case 2: return vsample(p, c, r);
    default: return dsample(p, c, r);
  }
}

void predict_luma(const Plane& ref, int x, int y, int h, int s, bool qpel, uint8_t out[256]) {
  // Codes come straight from the stream and can be as high as 65535; those above 8 count as no
  // offset, which keeps the direction tables in range.
  if (h > 8) h = 0;
  if (s > 8) s = 0;
  if (!qpel || s == 0) {
    // The samplers look right and down only, so half a pixel left of x is taken as half a pixel
    // right of x - 1. At x = 0 the start stays at 0.
    const int a = std::max(0, x + (kDirX[h] < 0 ? -1 : 0)), b = std::max(0, y + (kDirY[h] < 0 ? -1 : 0));
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i) out[j * 16 + i] = uint8_t(sample(ref, kind_of(h), a + i, b + j));
    return;
  }
  // The position in quarter pixels. With x = 16, h = 1 and s = 2 it is 64 - 2 + 1 = 63, which
  // splits into whole pixel 15 and fraction 3.
  const int qx = 4 * x + 2 * kDirX[h] + kDirX[s], qy = 4 * y + 2 * kDirY[h] + kDirY[s];
  // The remainder is made non-negative first, so the division rounds down: -3 becomes pixel -1
  // with fraction 1. The pixel is then raised to 0, but the fraction is kept.
  const int bx = std::max(0, (qx - (((qx % 4) + 4) % 4)) / 4), by = std::max(0, (qy - (((qy % 4) + 4) % 4)) / 4);
  const int fx = ((qx % 4) + 4) % 4, fy = ((qy % 4) + 4) % 4;
  auto get = [&](int kind, int dx, int dy, int i, int j) {
    // The 16x16 block is moved back into the plane as a whole, so at the right or bottom edge a
    // neighbour one pixel on can be the same block again.
    const int px = std::min(std::max(bx + dx, 0), ref.w - 16), py = std::min(std::max(by + dy, 0), ref.h - 16);
    return sample(ref, kind, px + i, py + j);
  };
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) {
      // s is not 0 here, so at least one fraction is odd, and the twelve cases below cover each
      // such pair.
      int v = 0;
      // Quarter positions average the two nearest samples, or all four on a diagonal, rounding
      // halves up. Fraction 3 takes its whole or half sample from the next column or row.
      auto a2 = [](int p, int q) { return (p + q + 1) >> 1; };
      auto a4 = [](int p, int q, int r, int t) { return (p + q + r + t + 2) >> 2; };
      if (fx == 1 && fy == 0) v = a2(get(1, 0, 0, i, j), get(0, 0, 0, i, j));
      else if (fx == 3 && fy == 0) v = a2(get(1, 0, 0, i, j), get(0, 1, 0, i, j));
      else if (fx == 0 && fy == 1) v = a2(get(0, 0, 0, i, j), get(2, 0, 0, i, j));
      else if (fx == 0 && fy == 3) v = a2(get(0, 0, 1, i, j), get(2, 0, 0, i, j));
      else if (fx == 2 && fy == 1) v = a2(get(1, 0, 0, i, j), get(3, 0, 0, i, j));
      else if (fx == 2 && fy == 3) v = a2(get(1, 0, 1, i, j), get(3, 0, 0, i, j));
      else if (fx == 1 && fy == 2) v = a2(get(2, 0, 0, i, j), get(3, 0, 0, i, j));
      else if (fx == 3 && fy == 2) v = a2(get(2, 1, 0, i, j), get(3, 0, 0, i, j));
      else if (fx == 1 && fy == 1) v = a4(get(0, 0, 0, i, j), get(1, 0, 0, i, j), get(2, 0, 0, i, j), get(3, 0, 0, i, j));
      else if (fx == 3 && fy == 1) v = a4(get(0, 1, 0, i, j), get(1, 0, 0, i, j), get(2, 1, 0, i, j), get(3, 0, 0, i, j));
      else if (fx == 1 && fy == 3) v = a4(get(0, 0, 1, i, j), get(1, 0, 1, i, j), get(2, 0, 0, i, j), get(3, 0, 0, i, j));
      else if (fx == 3 && fy == 3) v = a4(get(0, 1, 1, i, j), get(1, 0, 1, i, j), get(2, 1, 0, i, j), get(3, 0, 0, i, j));
      out[j * 16 + i] = uint8_t(v);
    }
}

void predict_chroma(const Plane& ref, int x, int y, int h, uint8_t out[64]) {
  if (h > 8) h = 0;
  // The start is worked out in luma pixels and then halved, dropping an odd pixel: x = 16 with a
  // left step gives 15 and so chroma column 7. The half-pel kind is applied in the chroma plane as
  // it is, and quarter-pel steps are ignored.
  const int a = std::max(0, x + (kDirX[h] < 0 ? -1 : 0)), b = std::max(0, y + (kDirY[h] < 0 ? -1 : 0));
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) out[j * 8 + i] = uint8_t(sample(ref, kind_of(h), a / 2 + i, b / 2 + j));
}

namespace {
int alpha_of(int q) {
  static const int t[32] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 5, 6, 8, 10, 13, 17, 21, 26, 30, 35, 43, 48, 55, 64, 77, 96, 128, 128, 192, 192};
  return t[q];
}
int beta_of(int q) {
  // The first eight entries are 0, and the comparisons in filter_pass are strict, so quantisers
  // below 8 leave the picture unfiltered.
  static const int t[32] = {0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 5, 5, 5, 7, 7, 7, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15};
  return t[q];
}
int clip_of(int q) {
  static const int t[32] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6};
  return t[q];
}
int lim(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Filters edges of one plane. vertical: edges are columns. Reads from a
// snapshot of the plane taken before the pass.
void filter_pass(Plane& p, int x0, int y0, int size, int spacing, bool vertical, bool luma, int q) {
  // Snapshot of the region the pass reads (from 4 pixels before the block).
  const int sx = x0 - 4, sy = y0 - 4;
  // Neighbouring edges read pixels that the others write, so all reads come from this copy. No two
  // edges of a pass write the same pixel, which makes their order irrelevant.
  Plane region(size + 4, size + 4, 0);
  for (int r = 0; r < size + 4; ++r)
    for (int c = 0; c < size + 4; ++c)
      if (sy + r >= 0 && sx + c >= 0) region.at(c, r) = p.at(sx + c, sy + r);
  struct Snapshot {
    const Plane& region;
    int sx, sy;
    uint8_t at(int c, int r) const { return region.at(c - sx, r - sy); }
  } const snap{region, sx, sy};
  const int alpha = alpha_of(q), beta = beta_of(q), c0 = clip_of(q);
  for (int e = 0; e < size; e += spacing)
    for (int k = 0; k < size; ++k) {
      // Offsets count across the edge: -1 is the last pixel before it, 0 the first one after.
      auto at = [&](int off) -> std::pair<int, int> {
        return vertical ? std::pair<int, int>{x0 + e + off, y0 + k} : std::pair<int, int>{x0 + k, y0 + e + off};
      };
      auto get = [&](int off) { auto [c, r] = at(off); return int(snap.at(c, r)); };
      auto put = [&](int off, int v) { auto [c, r] = at(off); p.at(c, r) = clip8(v); };
      const int p0 = get(-1), q0 = get(0), p1 = get(-2), q1 = get(1);
      // Only small steps between flat sides are smoothed; a step of alpha or more is taken for
      // real picture detail and kept.
      if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) continue;
      if (luma) {
        const int p2 = get(-3), q2 = get(2);
        const int ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
        const int c = c0 + ap + aq;
        // At q = 20 with 100 on one side and 108 on the other, c is 3 + 1 + 1 = 5 and d is (32 - 8
        // + 4) >> 3 = 3, giving 103 and 105. The lower limit reaches one further than the upper.
        const int d = lim(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -(c + 1), c);
        put(-1, p0 + d), put(0, q0 - d);
        if (ap) put(-2, p1 + lim((p2 + p0 - 2 * p1) >> 1, -(c0 + 1), c0));
        if (aq) put(1, q1 + lim((q2 + q0 - 2 * q1) >> 1, -(c0 + 1), c0));
      } else {
        const int d = lim(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -(c0 + 1), c0);
        put(-1, p0 + d), put(0, q0 - d);
      }
    }
}
}  // namespace

// Macroblocks in the first row or first column are skipped entirely, inner edges included. For the
// others, the horizontal edges are filtered from the result of the vertical ones, so the order of
// the passes matters. Pixels of the left and upper neighbours change too. Chroma uses the luma
// quantiser here, not chroma_qp.
void loop_filter(Frame& f, int x, int y, int q) {
  if (x == 0 || y == 0) return;
  filter_pass(f.y, x, y, 16, 4, true, true, q);
  filter_pass(f.y, x, y, 16, 4, false, true, q);
  for (Plane* p : {&f.cb, &f.cr}) {
    filter_pass(*p, x / 2, y / 2, 8, 2, true, false, q);
    filter_pass(*p, x / 2, y / 2, 8, 2, false, false, q);
  }
}

// --- Bitstream ------------------------------------------------------------------

struct ReferenceDecoder::Bits {
  // Only a reference, so the payload must outlive the reader.
  const std::vector<uint8_t>& data;
  size_t pos = 0;  // in bits
  int bit() {
    const size_t byte = pos / 8;
    // Past the end the stream reads as endless zero bits, so a short payload still decodes to a
    // full picture.
    const int v = byte < data.size() ? (data[byte] >> (7 - pos % 8)) & 1 : 0;
    ++pos;
    return v;
  }
  // Reads an Exp-Golomb code: zeros, a marker, then as many info bits. 00101 has two zeros and
  // info 1, giving 3 + 1 = 4. After the end of the data the result is 65535 each time.
  unsigned code() {
    int zeros = 0;
    while (zeros < 16 && peek() == 0) bit(), ++zeros;
    // After 16 zeros the next bit is the marker, whatever it is.
    bit();
    unsigned info = 0;
    for (int i = 0; i < zeros; ++i) info = info * 2 + unsigned(bit());
    return ((1u << zeros) - 1 + info) % 65536;
  }
  int peek() {
    const size_t byte = pos / 8;
    return byte < data.size() ? (data[byte] >> (7 - pos % 8)) & 1 : 0;
  }
  // Odd numbers are positive and even ones negative: 1, 2, 3, 4 give 1, -1, 2, -2.
  int signed_value() {
    const unsigned n = code();
    const int mag = int((n + 1) / 2);
    return n % 2 ? mag : -mag;
  }
  void block(bool dbl, int coef[16]) {
    for (int i = 0; i < 16; ++i) coef[i] = 0;
    const int* scan = dbl ? kScanDouble : kScanSingle;
    auto half = [&](int start, int stop) {
      // Each code advances p by at least one, so the loop ends even without a zero code. A long
      // run can carry p beyond the half or beyond 15, where the index wraps round.
      int p = start;
      while (p < stop) {
        const unsigned n = code();
        if (n == 0) return;
        int level, run;
        level_run(n, dbl, &level, &run);
        p += run;
        coef[scan[p % 16]] = int16_t(level);
        ++p;
      }
    };
    if (dbl) {
      half(0, 8);
      half(8, 16);
    } else {
      half(0, 16);
    }
  }
};

ReferenceDecoder::ReferenceDecoder(int width, int height, bool quarter_pel, bool quality)
    : w_(width), h_(height), qpel_(quarter_pel), quality_(quality), newer_(width, height),
      older_(width, height), dx_((width / 16) * (height / 16)), dy_((width / 16) * (height / 16)) {}

void ReferenceDecoder::set_quantisers(int intra, int inter, int bidirectional) {
  // Limiting to 0 to 31 here is what keeps the later table lookups by quantiser in range.
  qi_ = lim(intra, 0, 31), qp_ = lim(inter, 0, 31), qb_ = lim(bidirectional, 0, 31);
}

int ReferenceDecoder::intra_mb(Bits& b, Frame& f, int x, int y, int q) {
  // Bits 0 to 3 mark 8x8 luma quarters with coefficients, and a value of 16 or more marks chroma.
  // A code above 31 turns it negative: 35 gives -4, which has bits 2 and 3 set, while -4 / 16 is 0
  // and leaves chroma uncoded.
  const int cbp = 31 - int(b.code());
  for (int blk = 0; blk < 16; ++blk) {
    const int quad = blk / 4, sub = blk % 4;
    const int px = x + (quad % 2) * 8 + (sub % 2) * 4, py = y + (quad / 2) * 8 + (sub / 2) * 4;
    // Must follow the reconstruction of the previous blocks, since their pixels are its
    // neighbours.
    const int dc = luma_dc(f.y, px, py);
    int res[16] = {0};
    if (cbp & (1 << quad)) {
      int coef[16];
      b.block(true, coef);
      residual(coef, q, res);
    }
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) f.y.at(px + i, py + j) = clip8(dc + res[j * 4 + i]);
  }
  for (Plane* p : {&f.cb, &f.cr}) {
    int dc[4];
    // Computed once for all four blocks, as they use only pixels outside this 8x8 block.
    chroma_dc(*p, x / 2, y / 2, dc);
    int res[4][16] = {};
    if (cbp / 16 != 0)
      for (int k = 0; k < 4; ++k) {
        int coef[16];
        b.block(false, coef);
        residual(coef, chroma_qp(q), res[k]);
      }
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
          p->at(x / 2 + (k % 2) * 4 + i, y / 2 + (k / 2) * 4 + j) = clip8(dc[k] + res[k][j * 4 + i]);
  }
  return cbp;
}

void ReferenceDecoder::inter_residual(Bits& b, Frame& f, int x, int y, int cbp, int q, const uint8_t* py,
                                      const uint8_t* pcb, const uint8_t* pcr) {
  // Coefficients are read in stream order: sixteen luma blocks quarter by quarter, then four of Cb
  // and four of Cr. Unlike intra luma, inter luma uses the single scan.
  for (int quad = 0; quad < 4; ++quad)
    for (int sub = 0; sub < 4; ++sub) {
      const int ox = (quad % 2) * 8 + (sub % 2) * 4, oy = (quad / 2) * 8 + (sub / 2) * 4;
      int res[16] = {0};
      if (cbp & (1 << quad)) {
        int coef[16];
        b.block(false, coef);
        residual(coef, q, res);
      }
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
          f.y.at(x + ox + i, y + oy + j) = clip8(py[(oy + j) * 16 + ox + i] + res[j * 4 + i]);
    }
  const uint8_t* preds[2] = {pcb, pcr};
  Plane* planes[2] = {&f.cb, &f.cr};
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) {
      int res[16] = {0};
      if (cbp / 16 != 0) {
        int coef[16];
        b.block(false, coef);
        residual(coef, chroma_qp(q), res);
      }
      const int ox = (k % 2) * 4, oy = (k / 2) * 4;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
          planes[c]->at(x / 2 + ox + i, y / 2 + oy + j) = clip8(preds[c][(oy + j) * 8 + ox + i] + res[j * 4 + i]);
    }
}

void ReferenceDecoder::intra_picture(Bits& b, Frame& f) {
  for (int y = 0; y < h_; y += 16)
    for (int x = 0; x < w_; x += 16)
      if (intra_mb(b, f, x, y, qi_) != 0) loop_filter(f, x, y, qi_);
}

namespace {
void copy_mb(Frame& dst, const Frame& src, int x, int y) {
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) dst.y.at(x + i, y + j) = src.y.at(x + i, y + j);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      dst.cb.at(x / 2 + i, y / 2 + j) = src.cb.at(x / 2 + i, y / 2 + j);
      dst.cr.at(x / 2 + i, y / 2 + j) = src.cr.at(x / 2 + i, y / 2 + j);
    }
}
void fetch(const Frame& src, int x, int y, uint8_t* py, uint8_t* pcb, uint8_t* pcr) {
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) py[j * 16 + i] = src.y.at(x + i, y + j);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      pcb[j * 8 + i] = src.cb.at(x / 2 + i, y / 2 + j);
      pcr[j * 8 + i] = src.cr.at(x / 2 + i, y / 2 + j);
    }
}
void average(const Frame& past, const Frame& future, int fx, int fy, int bx, int by, uint8_t* py, uint8_t* pcb,
             uint8_t* pcr) {
  uint8_t y2[256], cb2[64], cr2[64];
  fetch(past, fx, fy, py, pcb, pcr);
  fetch(future, bx, by, y2, cb2, cr2);
  for (int i = 0; i < 256; ++i) py[i] = uint8_t((py[i] + y2[i] + 1) >> 1);
  for (int i = 0; i < 64; ++i) pcb[i] = uint8_t((pcb[i] + cb2[i] + 1) >> 1), pcr[i] = uint8_t((pcr[i] + cr2[i] + 1) >> 1);
}
int trunc_div(int a, int b) {
  const int q = std::abs(a) / std::abs(b);
  return (a < 0) != (b < 0) ? -q : q;
}
}  // namespace

void ReferenceDecoder::predicted_picture(Bits& b, Frame& f, const Frame& ref) {
  const int mbw = w_ / 16, total = mbw * (h_ / 16);
  // Skipped and intra macroblocks store no vector, so they must read as zero motion when
  // bidirectional pictures use these arrays.
  std::fill(dx_.begin(), dx_.end(), 0);
  std::fill(dy_.begin(), dy_.end(), 0);
  int mb = 0;
  while (mb < total) {
    // A count of unchanged macroblocks precedes each coded one. If the run reaches the end of the
    // picture, no further macroblock is read.
    unsigned skip = b.code();
    while (skip > 0 && mb < total) {
      copy_mb(f, ref, (mb % mbw) * 16, (mb / mbw) * 16);
      --skip, ++mb;
    }
    if (mb == total) break;
    const int x = (mb % mbw) * 16, y = (mb / mbw) * 16;
    int cbp;
    if (b.code() == 1) {
      cbp = intra_mb(b, f, x, y, qi_);
    } else {
      cbp = 31 - int(b.code());
      const int h = int(b.code());
      const int s = qpel_ ? int(b.code()) : 0;
      // The vertical part comes first in the stream, here and in bidirectional pictures.
      const int vy = b.signed_value(), vx = b.signed_value();
      const int X = lim(x + vx, 0, w_ - 16), Y = lim(y + vy, 0, h_ - 16);
      // Stores the motion after limiting, as a signed byte: a move of 200 is kept as -56, and
      // direct mode later uses that value.
      dx_[mb] = int8_t(uint8_t(unsigned(X - x) & 255));
      dy_[mb] = int8_t(uint8_t(unsigned(Y - y) & 255));
      uint8_t py[256], pcb[64], pcr[64];
      predict_luma(ref.y, X, Y, h, s, qpel_, py);
      predict_chroma(ref.cb, X, Y, h, pcb);
      predict_chroma(ref.cr, X, Y, h, pcr);
      inter_residual(b, f, x, y, cbp, qp_, py, pcb, pcr);
    }
    // Uses the inter quantiser even for an intra macroblock, whose residual used qi_.
    if (cbp != 0) loop_filter(f, x, y, qp_);
    ++mb;
  }
}

void ReferenceDecoder::bidirectional_picture(Bits& b, Frame& f, const Frame& past, const Frame& future, int index) {
  const int mbw = w_ / 16, d = 3;
  for (int mb = 0; mb < mbw * (h_ / 16); ++mb) {
    const int x = (mb % mbw) * 16, y = (mb / mbw) * 16;
    // Type 0 derives its vectors, 1 averages past and future, 2 uses the past, 3 the future and 4
    // is intra. Higher values act as the past without reading a vector.
    const unsigned t = b.code();
    bool coded;
    uint8_t py[256], pcb[64], pcr[64];
    auto direct = [&](int* fx, int* fy, int* bx, int* by) {
      // Scales the predicted picture's vector by this picture's place between its references. With
      // vx = 6 and index = 1 the past block lies at x + 2 and the future one at x - 4. Division
      // truncates toward zero.
      const int vx = dx_[mb], vy = dy_[mb];
      *fx = lim(x + trunc_div(vx * index, d), 0, w_ - 16), *fy = lim(y + trunc_div(vy * index, d), 0, h_ - 16);
      *bx = lim(x + trunc_div(vx * (index - d), d), 0, w_ - 16), *by = lim(y + trunc_div(vy * (index - d), d), 0, h_ - 16);
    };
    if (t == 4) {
      intra_mb(b, f, x, y, qi_);
      coded = true;
    } else if (b.code() == 0) {
      coded = false;
      // Without coded data only the direct type moves; the others take the block at the same
      // place.
      int fx = x, fy = y, bx = x, by = y;
      if (t == 0) direct(&fx, &fy, &bx, &by);
      if (t == 0 || t == 1) {
        average(past, future, fx, fy, bx, by, py, pcb, pcr);
        Frame tmp;
        for (int j = 0; j < 16; ++j)
          for (int i = 0; i < 16; ++i) f.y.at(x + i, y + j) = py[j * 16 + i];
        for (int j = 0; j < 8; ++j)
          for (int i = 0; i < 8; ++i) f.cb.at(x / 2 + i, y / 2 + j) = pcb[j * 8 + i], f.cr.at(x / 2 + i, y / 2 + j) = pcr[j * 8 + i];
      } else {
        copy_mb(f, t == 3 ? future : past, x, y);
      }
    } else {
      const int cbp = 31 - int(b.code());
      int fx = x, fy = y, bx = x, by = y;
      if (t == 1 || t == 2) {
        const int vy = b.signed_value(), vx = b.signed_value();
        fx = lim(x + vx, 0, w_ - 16), fy = lim(y + vy, 0, h_ - 16);
      }
      if (t == 1 || t == 3) {
        const int vy = b.signed_value(), vx = b.signed_value();
        bx = lim(x + vx, 0, w_ - 16), by = lim(y + vy, 0, h_ - 16);
      }
      if (t == 0) direct(&fx, &fy, &bx, &by);
      if (t == 0 || t == 1) average(past, future, fx, fy, bx, by, py, pcb, pcr);
      else if (t == 3) fetch(future, bx, by, py, pcb, pcr);
      else fetch(past, fx, fy, py, pcb, pcr);
      inter_residual(b, f, x, y, cbp, qb_, py, pcb, pcr);
      coded = cbp != 0;
    }
    // Filtering happens only in quality mode, and an intra macroblock counts as coded even if it
    // had no coefficients.
    if (quality_ && coded) loop_filter(f, x, y, qb_);
  }
}

// Returns the pictures in display order, so bidirectional ones come before the predicted picture
// they depend on. Too few payloads make at() throw.
std::vector<std::vector<uint8_t>> ReferenceDecoder::decode_block(const std::vector<std::vector<uint8_t>>& payloads,
                                                                 int type) {
  std::vector<std::vector<uint8_t>> out;
  auto bits = [&](size_t i) { return Bits{payloads.at(i)}; };
  switch (type) {
    case 0x1001: {
      Frame f(w_, h_);
      Bits b = bits(0);
      intra_picture(b, f);
      newer_ = f;
      out.push_back(f.yv12());
      break;
    }
    case 0x1002: {
      for (size_t i = 0; i < 3; ++i) {
        Frame f(w_, h_);
        Bits b = bits(i);
        intra_picture(b, f);
        // The first payload becomes the reference but is shown last: the output order is second,
        // third, first.
        if (i == 0) newer_ = f;
        else out.push_back(f.yv12());
      }
      out.push_back(newer_.yv12());
      break;
    }
    case 0x1003:
    case 0x1005: {
      Frame f(w_, h_);
      Bits b = bits(0);
      predicted_picture(b, f, newer_);
      // The old reference must move to older_ before newer_ is replaced, since the pictures below
      // need both.
      older_ = newer_;
      newer_ = f;
      if (type == 0x1005)
        for (int i = 1; i <= b_mode_; ++i) {
          Frame bf(w_, h_);
          Bits bb = bits(size_t(i));
          bidirectional_picture(bb, bf, older_, newer_, i);
          out.push_back(bf.yv12());
        }
      out.push_back(newer_.yv12());
      break;
    }
    default:
      // An unknown type yields no pictures and leaves the references as they were.
      break;
  }
  return out;
}

}  // namespace refdec
