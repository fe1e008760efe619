// The deblocking post-filter over the display copy: every vertical block edge
// (left to right) in groups of four rows, then every horizontal block edge
// (top to bottom) in groups of eight columns, each edge in the smoothing or
// the default mode as the pixels around it ask. The reference frames are
// never filtered.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace earlydec::plain {

namespace {

// s points at s0 of one line across an edge, step apart.
inline int at(const uint8_t* s, int step, int i) { return s[i * step]; }

void smooth_line(uint8_t* s, int step, int qp, bool horizontal) {
  int v[10];
  for (int i = 0; i < 10; ++i) v[i] = s[i * step];
  const int d0 = std::abs(v[0] - v[1]), d9 = std::abs(v[9] - v[8]);
  const bool keep0 = horizontal ? d0 <= qp : d0 < qp;
  const bool keep9 = horizontal ? d9 <= qp : d9 < qp;
  const int p0 = keep0 ? v[0] : v[1];
  const int p9 = keep9 ? v[9] : v[8];
  // e[m + 4] = p_m for m = -4 .. 13: p0 to the left of s1, p9 to the right of s8.
  int e[18];
  for (int i = 0; i < 5; ++i) e[i] = p0;
  for (int i = 1; i <= 8; ++i) e[i + 4] = v[i];
  for (int i = 13; i < 18; ++i) e[i] = p9;
  for (int n = 1; n <= 8; ++n) {
    const int* t = e + n;  // p_(n-4) .. p_(n+4)
    const int sum = t[0] + t[1] + 2 * (t[2] + t[3]) + 4 * t[4] + 2 * (t[5] + t[6]) + t[7] + t[8];
    s[n * step] = static_cast<uint8_t>((sum + 8) >> 4);
  }
}

void default_line(uint8_t* s, int step, int qp) {
  const int s1 = at(s, step, 1), s2 = at(s, step, 2), s3 = at(s, step, 3), s4 = at(s, step, 4);
  const int s5 = at(s, step, 5), s6 = at(s, step, 6), s7 = at(s, step, 7), s8 = at(s, step, 8);
  const int half = (s4 - s5) / 2;
  const int a30 = 2 * (s3 - s6) - 5 * (s4 - s5);
  if (half == 0 || std::abs(a30) >= 8 * qp) return;
  const int a31 = 2 * s1 - 5 * s2 + 5 * s3 - 2 * s4;
  const int a32 = 2 * s5 - 5 * s6 + 5 * s7 - 2 * s8;
  int d = (5 * (std::abs(a30) - std::min(std::abs(a31), std::abs(a32))) + 32) >> 6;
  if (d <= 0) return;
  if (s4 > s5 && a30 < 0) {
    d = std::min(d, half);
  } else if (s4 < s5 && a30 > 0) {
    d = std::max(-d, half);
  } else {
    return;
  }
  s[4 * step] = static_cast<uint8_t>(s4 - d);
  s[5 * step] = static_cast<uint8_t>(s5 + d);
}

inline int near_pairs(const uint8_t* s, int step) {
  int n = 0;
  for (int i = 1; i <= 7; ++i) n += std::abs(at(s, step, i) - at(s, step, i + 1)) <= 1;
  return n;
}

}  // namespace

void post_filter(uint8_t* plane, int stride, int width, int height, const uint8_t* qp,
                 int qp_stride, int mb_shift) {
  // Vertical edges, four rows at a time (any rows left below the last group
  // of four are filtered as a shorter group).
  for (int y0 = 0; y0 < height; y0 += 4) {
    const int rows = std::min(4, height - y0);
    for (int x = 8; x < width; x += 8) {
      const int q = qp[(y0 >> mb_shift) * qp_stride + (x >> mb_shift)];
      uint8_t* s = plane + y0 * stride + x - 5;
      int count = 0;
      for (int r = 0; r < rows; ++r) count += near_pairs(s + r * stride, 1);
      if (count >= 16) {
        if (std::abs(s[1] - s[8]) < 2 * q)
          for (int r = 0; r < rows; ++r) smooth_line(s + r * stride, 1, q, false);
      } else {
        for (int r = 0; r < rows; ++r) default_line(s + r * stride, 1, q);
      }
    }
  }
  // Horizontal edges, top to bottom, eight columns at a time.
  for (int y = 8; y < height; y += 8) {
    for (int x0 = 0; x0 < width; x0 += 8) {
      const int cols = std::min(8, width - x0);
      const int q = qp[(y >> mb_shift) * qp_stride + (x0 >> mb_shift)];
      uint8_t* s = plane + (y - 5) * stride + x0;
      int count = 0;
      bool flat = true;
      for (int c = 0; c < cols; ++c) {
        count += near_pairs(s + c, stride);
        flat = flat && std::abs(s[c + stride] - s[c + 8 * stride]) <= 2 * q;
      }
      if (count > 32) {
        if (flat)
          for (int c = 0; c < cols; ++c) smooth_line(s + c, stride, q, true);
      } else {
        for (int c = 0; c < cols; ++c) default_line(s + c, stride, q);
      }
    }
  }
}

}  // namespace earlydec::plain
