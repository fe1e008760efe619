// Intra DC prediction, the 4 x 4 inverse integer transform with
// dequantisation, and the addition of the residual to a prediction.
#include <cstring>

#include "ravplaym4/decoder/dsp_dispatch.h"
#include "ravplaym4/decoder/tables.h"

namespace ravdec {

// Predicts from the four samples above and the four to the left in the plane being decoded, so
// neighbouring blocks must be written before this call; outside the picture there is nothing to
// read, hence the px and py tests.
int luma_dc_prediction(const uint8_t* plane, int stride, int px, int py) {
  int above = 0, left = 0;
  if (py > 0) {
    const uint8_t* row = plane + (py - 1) * stride + px;
    above = row[0] + row[1] + row[2] + row[3];
  }
  if (px > 0) {
    const uint8_t* col = plane + py * stride + px - 1;
    left = col[0] + col[stride] + col[2 * stride] + col[3 * stride];
  }
  // Eight samples are averaged here, four below, each with half the divisor added: sums of 400 and
  // 484 give 888 >> 3 = 111.
  if (py > 0 && px > 0) return (above + left + 4) >> 3;
  if (px > 0) return (left + 2) >> 2;
  if (py > 0) return (above + 2) >> 2;
  return 128;
}

void chroma_dc_prediction(const uint8_t* plane, int stride, int cx, int cy, int dc[4]) {
  const bool has_above = cy > 0, has_left = cx > 0;
  int a0 = 0, a1 = 0, l0 = 0, l1 = 0;
  if (has_above) {
    const uint8_t* row = plane + (cy - 1) * stride + cx;
    for (int i = 0; i < 4; ++i) {
      a0 += row[i];
      a1 += row[4 + i];
    }
  }
  if (has_left) {
    const uint8_t* col = plane + cy * stride + cx - 1;
    for (int i = 0; i < 4; ++i) {
      l0 += col[i * stride];
      l1 += col[(4 + i) * stride];
    }
  }
  // dc runs top left, top right, bottom left, bottom right. The top right block touches only the
  // row above and the bottom left one only the left column, so each uses that side alone.
  if (has_above && has_left) {
    dc[0] = (a0 + l0 + 4) >> 3;
    dc[1] = (a1 + 2) >> 2;
    dc[2] = (l1 + 2) >> 2;
    dc[3] = (a1 + l1 + 4) >> 3;
  } else if (has_left) {
    dc[0] = dc[1] = (l0 + 2) >> 2;
    dc[2] = dc[3] = (l1 + 2) >> 2;
  } else if (has_above) {
    dc[0] = dc[2] = (a0 + 2) >> 2;
    dc[1] = dc[3] = (a1 + 2) >> 2;
  } else {
    dc[0] = dc[1] = dc[2] = dc[3] = 128;
  }
}

namespace plain {
namespace {

// Inverse transform and dequantisation of one block into 16 residuals
// (row-major, 4 per row). Sums stay in 32 bits; the product with the
// dequantisation factor is taken in 64 bits because damaged data can carry
// levels whose product no longer fits.
void inverse_block(const int16_t* c, int q, int16_t* res) {
  // The first pass combines coefficients four apart, the vertical frequencies, and the second
  // works along each row. Nothing is scaled in between: a lone c[0] of 1 gives 13 down column 0,
  // then 169 in all 16 places.
  int32_t t[4][4];
  for (int i = 0; i < 4; ++i) {
    const int32_t x0 = c[i], x1 = c[4 + i], x2 = c[8 + i], x3 = c[12 + i];
    const int32_t z0 = 13 * (x0 + x2), z1 = 13 * (x0 - x2);
    const int32_t z2 = 7 * x1 - 17 * x3, z3 = 17 * x1 + 7 * x3;
    t[0][i] = z0 + z3;
    t[1][i] = z1 + z2;
    t[2][i] = z1 - z2;
    t[3][i] = z0 - z3;
  }
  const int64_t m = kDequant[q];
  for (int r = 0; r < 4; ++r) {
    const int32_t x0 = t[r][0], x1 = t[r][1], x2 = t[r][2], x3 = t[r][3];
    const int32_t z0 = 13 * (x0 + x2), z1 = 13 * (x0 - x2);
    const int32_t z2 = 7 * x1 - 17 * x3, z3 = 17 * x1 + 7 * x3;
    const int32_t v[4] = {z0 + z3, z1 + z2, z1 - z2, z0 - z3};
    for (int k = 0; k < 4; ++k) {
      const int64_t p = v[k] * m;
      // Rounds halves away from zero. Negative values are negated before the shift, which would
      // otherwise round them towards minus infinity: -1.5 becomes -2, mirroring 1.5 to 2.
      const int64_t r64 = v[k] >= 0 ? (p + (1 << 19)) >> 20 : -(((1 << 19) - p) >> 20);
      // Keeps the low 16 bits, so an oversized result wraps instead of saturating.
      res[r * 4 + k] = static_cast<int16_t>(static_cast<uint16_t>(r64 & 0xFFFF));
    }
  }
}

bool all_zero(const int16_t* c) {
  for (int i = 0; i < 16; ++i)
    if (c[i]) return false;
  return true;
}

}  // namespace

// dc must lie in 0..255, since the empty-block path stores it without clipping. The coefficients
// are only read; clearing them is left to the caller.
void add_block_dc(const int16_t* coef, uint8_t* dst, int dc, int q, int stride) {
  if (all_zero(coef)) {
    for (int r = 0; r < 4; ++r) std::memset(dst + r * stride, dc, 4);
    return;
  }
  int16_t res[16];
  inverse_block(coef, q, res);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) dst[r * stride + k] = clip_pixel(dc + res[r * 4 + k]);
}

// The prediction has its own stride because it may be a packed block or a reference picture read
// in place; it must not overlap dst, as memcpy requires.
void add_block_pred(const int16_t* coef, uint8_t* dst, const uint8_t* pred, int pred_stride,
                    int q, int stride) {
  if (all_zero(coef)) {
    for (int r = 0; r < 4; ++r) std::memcpy(dst + r * stride, pred + r * pred_stride, 4);
    return;
  }
  int16_t res[16];
  inverse_block(coef, q, res);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k)
      dst[r * stride + k] = clip_pixel(pred[r * pred_stride + k] + res[r * 4 + k]);
}

}  // namespace plain
}  // namespace ravdec
