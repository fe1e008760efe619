// The in-loop filter that smooths the 4 x 4 block edges of one macroblock,
// its left and top edges included, right after the macroblock is rebuilt.
#include <cstdlib>
#include <cstring>

#include "ravplaym4/decoder/dsp.h"
#include "ravplaym4/decoder/tables.h"

namespace ravdec::plain {
namespace {

struct Limits {
  int alpha, beta, c0;
};

// Filters one luma edge position. in points at q0 of the unfiltered copy,
// out at q0 in the picture; step is the distance across the edge.
inline void luma_edge(const uint8_t* in, int in_step, uint8_t* out, int out_step,
                      const Limits& l) {
  const int p2 = in[-3 * in_step], p1 = in[-2 * in_step], p0 = in[-in_step];
  const int q0 = in[0], q1 = in[in_step], q2 = in[2 * in_step];
  if (std::abs(p0 - q0) >= l.alpha || std::abs(p1 - p0) >= l.beta ||
      std::abs(q1 - q0) >= l.beta)
    return;
  const int ap = std::abs(p2 - p0) < l.beta, aq = std::abs(q2 - q0) < l.beta;
  const int c = l.c0 + ap + aq;
  const int d = clamp_int(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -(c + 1), c);
  out[-out_step] = clip_pixel(p0 + d);
  out[0] = clip_pixel(q0 - d);
  if (ap) out[-2 * out_step] = clip_pixel(p1 + clamp_int((p2 + p0 - 2 * p1) >> 1, -(l.c0 + 1), l.c0));
  if (aq) out[out_step] = clip_pixel(q1 + clamp_int((q2 + q0 - 2 * q1) >> 1, -(l.c0 + 1), l.c0));
}

inline void chroma_edge(const uint8_t* in, int in_step, uint8_t* out, int out_step,
                        const Limits& l) {
  const int p1 = in[-2 * in_step], p0 = in[-in_step];
  const int q0 = in[0], q1 = in[in_step];
  if (std::abs(p0 - q0) >= l.alpha || std::abs(p1 - p0) >= l.beta ||
      std::abs(q1 - q0) >= l.beta)
    return;
  const int d = clamp_int(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -(l.c0 + 1), l.c0);
  out[-out_step] = clip_pixel(p0 + d);
  out[0] = clip_pixel(q0 - d);
}

void filter_luma(uint8_t* plane, int stride, int x, int y, const Limits& l) {
  // Vertical edges: the copy holds columns -4..15 of rows 0..15.
  uint8_t copy[20 * 20];
  uint8_t* origin = plane + y * stride + x;
  for (int r = 0; r < 16; ++r) std::memcpy(copy + r * 20, origin + r * stride - 4, 20);
  for (int e = 0; e < 16; e += 4)
    for (int r = 0; r < 16; ++r) luma_edge(copy + r * 20 + 4 + e, 1, origin + r * stride + e, 1, l);
  // Horizontal edges: the copy holds rows -4..15 of columns 0..15.
  for (int r = 0; r < 20; ++r) std::memcpy(copy + r * 16, origin + (r - 4) * stride, 16);
  for (int e = 0; e < 16; e += 4)
    for (int c = 0; c < 16; ++c)
      luma_edge(copy + (e + 4) * 16 + c, 16, origin + e * stride + c, stride, l);
}

void filter_chroma(uint8_t* plane, int stride, int cx, int cy, const Limits& l) {
  // Vertical edges: columns -2..7 of rows 0..7; then rows -2..7.
  uint8_t copy[12 * 12];
  uint8_t* origin = plane + cy * stride + cx;
  for (int r = 0; r < 8; ++r) std::memcpy(copy + r * 12, origin + r * stride - 2, 10);
  for (int e = 0; e < 8; e += 2)
    for (int r = 0; r < 8; ++r)
      chroma_edge(copy + r * 12 + 2 + e, 1, origin + r * stride + e, 1, l);
  for (int r = 0; r < 10; ++r) std::memcpy(copy + r * 8, origin + (r - 2) * stride, 8);
  for (int e = 0; e < 8; e += 2)
    for (int c = 0; c < 8; ++c)
      chroma_edge(copy + (e + 2) * 8 + c, 8, origin + e * stride + c, stride, l);
}

}  // namespace

void LoopFilterMacroblock(const DecodedPicture& pic, int x, int y, int width, int q) {
  if (x == 0 || y == 0) return;
  const Limits l{kFilterAlpha[q], kFilterBeta[q], kFilterClip[q]};
  if (l.beta == 0) return;  // no neighbour difference is below 0
  filter_luma(pic.y, width, x, y, l);
  filter_chroma(pic.cb, width / 2, x / 2, y / 2, l);
  filter_chroma(pic.cr, width / 2, x / 2, y / 2, l);
}

}  // namespace ravdec::plain
