// Motion-compensated prediction: 6-tap half-sample interpolation with its
// picture-edge rules, quarter-sample averaging, whole-pixel copies and the
// bidirectional modes.
#include <cstring>

#include "ravplaym4/decoder/dsp_dispatch.h"
#include "ravplaym4/decoder/motion_internal.h"
#include "ravplaym4/decoder/tables.h"

namespace ravdec {

namespace {

// The weights 1, -5, 20, 20, -5, 1 sum to 32, so adding 16 and shifting by 5 divides with rounding
// and leaves a flat area unchanged. The sum can leave the byte range, from -80 to 335 after the
// shift, hence the clip.
inline uint8_t tap6(int a, int b, int c, int d, int e, int f) {
  return clip_pixel((a - 5 * b + 20 * c + 20 * d - 5 * e + f + 16) >> 5);
}

// Horizontal half samples of one row for columns a .. a + n - 1.
void half_row(const uint8_t* row, int w, int a, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) {
    const int c = a + i;
    // The copied band is wider than the taps need: column 2 would already have its two left
    // neighbours. The vertical rule copies just the rows whose taps would leave the plane, so the
    // two margins are not interchangeable.
    out[i] = (c < 4 || c >= w - 4)
                 ? row[c]
                 : tap6(row[c - 2], row[c - 1], row[c], row[c + 1], row[c + 2], row[c + 3]);
  }
}

}  // namespace

// Nothing is clamped here: the caller must keep columns a .. a + n - 1 and rows b .. b + n - 1
// inside the plane, whose stride is w.
void sample_block(const uint8_t* plane, int w, int h, SampleKind kind, int a, int b, int n,
                  uint8_t* out, int out_stride) {
  switch (kind) {
    case SampleKind::kPixel:
      for (int j = 0; j < n; ++j) std::memcpy(out + j * out_stride, plane + (b + j) * w + a, n);
      return;
    case SampleKind::kHorizontal:
      for (int j = 0; j < n; ++j) half_row(plane + (b + j) * w, w, a, n, out + j * out_stride);
      return;
    case SampleKind::kVertical:
      for (int j = 0; j < n; ++j) {
        const int r = b + j;
        const uint8_t* src = plane + r * w + a;
        uint8_t* dst = out + j * out_stride;
        // The taps reach from r - 2 to r + 3. With h = 48, row 44 reads rows 42 .. 47 and is
        // filtered, while row 45 is copied.
        if (r < 2 || r >= h - 3) {
          std::memcpy(dst, src, n);
          continue;
        }
        for (int i = 0; i < n; ++i)
          dst[i] = tap6(src[i - 2 * w], src[i - w], src[i], src[i + w], src[i + 2 * w],
                        src[i + 3 * w]);
      }
      return;
    case SampleKind::kDiagonal: {
      // For n = 16 the vertical taps need 16 + 5 = 21 rows. The rows are 16 bytes apart, so n must
      // not exceed 16.
      alignas(16) uint8_t tmp[21 * 16];
      sample_diagonal(plane, w, h, a, b, n, out, out_stride, tmp);
      return;
    }
  }
}

// One horizontal pass over rows b - 2 .. b + n + 2 (inside the plane), then
// one vertical pass over the clipped half samples.
int sample_diagonal(const uint8_t* plane, int w, int h, int a, int b, int n, uint8_t* out,
                    int out_stride, uint8_t* tmp) {
  // At a picture edge fewer rows are made: with h = 48 and n = 16, b = 0 gives rows 0 .. 18 and b
  // = 32 gives rows 30 .. 47. Rows in tmp therefore count from lo, not from b - 2.
  const int lo = b - 2 < 0 ? 0 : b - 2;
  const int hi = b + n + 2 > h - 1 ? h - 1 : b + n + 2;
  for (int r = lo; r <= hi; ++r) half_row(plane + r * w, w, a, n, tmp + (r - lo) * 16);
  for (int j = 0; j < n; ++j) {
    const int r = b + j;
    const uint8_t* t = tmp + (r - lo) * 16;
    uint8_t* dst = out + j * out_stride;
    // These rows keep the horizontal half sample alone. For the others, r - 2 and r + 3 both lie
    // within lo .. hi, so the taps stay inside the rows filled above.
    if (r < 2 || r >= h - 3) {
      std::memcpy(dst, t, n);
      continue;
    }
    for (int i = 0; i < n; ++i)
      dst[i] = tap6(t[i - 32], t[i - 16], t[i], t[i + 16], t[i + 32], t[i + 48]);
  }
  // The caller needs this to find picture row r in tmp, at (r - lo) * 16.
  return lo;
}

void PredictLumaQuarterPel(const DecodedPicture& ref, uint8_t* pred, int w, int h, int x, int y,
                           int pos, int refine) {
  // The unsigned cast sends negative values above 8 too, so one comparison covers both ends before
  // the table lookups.
  if (static_cast<unsigned>(pos) > 8) pos = 0;
  if (static_cast<unsigned>(refine) > 8) refine = 0;
  // Positions count quarter samples: x = 16 with a half-sample offset of 1 and a refinement of -1
  // gives 64 + 2 - 1 = 65, which is column 16, phase 1.
  const int qx = 4 * x + 2 * kOffsetX[pos] + kOffsetX[refine];
  const int qy = 4 * y + 2 * kOffsetY[pos] + kOffsetY[refine];
  int bx = qx >> 2, by = qy >> 2;
  const int fx = qx & 3, fy = qy & 3;
  // The phase keeps its value when the position is clamped: qx = -1 splits into column -1 and
  // phase 3, then becomes column 0 with phase 3.
  if (bx < 0) bx = 0;
  if (by < 0) by = 0;
  auto block = [&](SampleKind kind, int dx, int dy, uint8_t* out) {
    // The clamp follows the shift by dx and dy, so at the right or bottom edge a shifted block can
    // coincide with the unshifted one. The picture must be at least 16 x 16.
    sample_block_fast(ref.y, w, h, kind, clamp_int(bx + dx, 0, w - 16),
                      clamp_int(by + dy, 0, h - 16), 16, out, 16);
  };
  alignas(16) uint8_t f[256], hb_own[256], vb[256], db[256], half_rows[21 * 16];
  const uint8_t* hb = hb_own;
  // The diagonal samples, and the horizontal ones at row offset dy taken from
  // the half samples the diagonal pass made (same columns, rows inside them).
  auto diagonal_and_horizontal = [&](int dy) {
    const int a = clamp_int(bx, 0, w - 16), b = clamp_int(by, 0, h - 16);
    const int lo = sample_diagonal_fast(ref.y, w, h, a, b, 16, db, 16, half_rows);
    // With by = 10 and dy = 1 away from the edges, lo is 8 and hb starts at row 3 of half_rows,
    // using rows 3 .. 18 of the 21.
    hb = half_rows + (clamp_int(by + dy, 0, h - 16) - lo) * 16;
  };
  auto avg2 = [&](const uint8_t* p, const uint8_t* q) {
    for (int i = 0; i < 256; ++i) pred[i] = static_cast<uint8_t>((p[i] + q[i] + 1) >> 1);
  };
  auto avg4 = [&]() {
    for (int i = 0; i < 256; ++i)
      pred[i] = static_cast<uint8_t>((f[i] + hb[i] + vb[i] + db[i] + 2) >> 2);
  };
  using K = SampleKind;
  // A phase of 3 in x takes the whole-pixel and vertical samples one column further right; a phase
  // of 3 in y takes the whole-pixel and horizontal ones one row further down. The diagonal block
  // never shifts. Phases with both parts odd average all four buffers, so each must be filled
  // first.
  switch (fy * 4 + fx) {
    case 1:  // (1, 0)
      block(K::kHorizontal, 0, 0, hb_own), block(K::kPixel, 0, 0, f), avg2(hb, f);
      break;
    case 3:  // (3, 0)
      block(K::kHorizontal, 0, 0, hb_own), block(K::kPixel, 1, 0, f), avg2(hb, f);
      break;
    case 4:  // (0, 1)
      block(K::kPixel, 0, 0, f), block(K::kVertical, 0, 0, vb), avg2(f, vb);
      break;
    case 12:  // (0, 3)
      block(K::kPixel, 0, 1, f), block(K::kVertical, 0, 0, vb), avg2(f, vb);
      break;
    case 6:  // (2, 1)
      diagonal_and_horizontal(0), avg2(hb, db);
      break;
    case 14:  // (2, 3)
      diagonal_and_horizontal(1), avg2(hb, db);
      break;
    case 9:  // (1, 2)
      block(K::kVertical, 0, 0, vb), block(K::kDiagonal, 0, 0, db), avg2(vb, db);
      break;
    case 11:  // (3, 2)
      block(K::kVertical, 1, 0, vb), block(K::kDiagonal, 0, 0, db), avg2(vb, db);
      break;
    case 5:  // (1, 1)
      block(K::kPixel, 0, 0, f), diagonal_and_horizontal(0);
      block(K::kVertical, 0, 0, vb), avg4();
      break;
    case 7:  // (3, 1)
      block(K::kPixel, 1, 0, f), diagonal_and_horizontal(0);
      block(K::kVertical, 1, 0, vb), avg4();
      break;
    case 13:  // (1, 3)
      block(K::kPixel, 0, 1, f), diagonal_and_horizontal(1);
      block(K::kVertical, 0, 0, vb), avg4();
      break;
    case 15:  // (3, 3)
      block(K::kPixel, 1, 1, f), diagonal_and_horizontal(1);
      block(K::kVertical, 1, 0, vb), avg4();
      break;
    default:  // phases with both parts even arise only without a refinement
      block(kind_of_position(pos), 0, 0, pred);
      break;
  }
}

// The position is used unclamped and without interpolation. Chroma halves it, dropping an odd bit:
// x = 5 reads from chroma column 2. The outputs are packed, with strides 16 and 8.
void PredictSingleDirection(const DecodedPicture& ref, uint8_t* pred_y, uint8_t* pred_cb,
                            uint8_t* pred_cr, int x, int y, int w, int h) {
  for (int j = 0; j < 16; ++j) std::memcpy(pred_y + 16 * j, ref.y + (y + j) * w + x, 16);
  const int cw = w / 2, cx = x / 2, cy = y / 2;
  for (int j = 0; j < 8; ++j) {
    std::memcpy(pred_cb + 8 * j, ref.cb + (cy + j) * cw + cx, 8);
    std::memcpy(pred_cr + 8 * j, ref.cr + (cy + j) * cw + cx, 8);
  }
}

// Both pictures use the same position and stride, and their planes must not overlap, as memcpy
// requires.
void CopyMacroblock(const DecodedPicture& dst, const DecodedPicture& src, int x, int y, int w) {
  for (int j = 0; j < 16; ++j)
    std::memcpy(dst.y + (y + j) * w + x, src.y + (y + j) * w + x, 16);
  const int cw = w / 2, cx = x / 2, cy = y / 2;
  for (int j = 0; j < 8; ++j) {
    std::memcpy(dst.cb + (cy + j) * cw + cx, src.cb + (cy + j) * cw + cx, 8);
    std::memcpy(dst.cr + (cy + j) * cw + cx, src.cr + (cy + j) * cw + cx, 8);
  }
}

// Multiplying before dividing keeps precision, and the division truncates toward zero: vx = 7,
// b_index = 1, b_distance = 3 gives 2 forward and -14 / 3 = -4 backward. b_distance must not be
// zero. The clamps keep both 16 x 16 blocks inside the picture.
void direct_positions(int x, int y, int vx, int vy, int b_index, int b_distance, int w, int h,
                      int* fx, int* fy, int* bx, int* by) {
  *fx = clamp_int(x + vx * b_index / b_distance, 0, w - 16);
  *fy = clamp_int(y + vy * b_index / b_distance, 0, h - 16);
  *bx = clamp_int(x + vx * (b_index - b_distance) / b_distance, 0, w - 16);
  *by = clamp_int(y + vy * (b_index - b_distance) / b_distance, 0, h - 16);
}

namespace plain {

// Each reference has its own position, which must already lie inside the picture. Ties round up:
// 10 and 11 average to 11.
void average_blocks(const DecodedPicture& past, const DecodedPicture& future, uint8_t* dst_y,
                    int dst_stride, uint8_t* dst_cb, uint8_t* dst_cr, int dst_cstride, int fx,
                    int fy, int bx, int by, int w) {
  for (int j = 0; j < 16; ++j) {
    const uint8_t* p = past.y + (fy + j) * w + fx;
    const uint8_t* f = future.y + (by + j) * w + bx;
    for (int i = 0; i < 16; ++i)
      dst_y[j * dst_stride + i] = static_cast<uint8_t>((p[i] + f[i] + 1) >> 1);
  }
  const int cw = w / 2;
  for (int j = 0; j < 8; ++j) {
    const int po = (fy / 2 + j) * cw + fx / 2, fo = (by / 2 + j) * cw + bx / 2;
    for (int i = 0; i < 8; ++i) {
      dst_cb[j * dst_cstride + i] =
          static_cast<uint8_t>((past.cb[po + i] + future.cb[fo + i] + 1) >> 1);
      dst_cr[j * dst_cstride + i] =
          static_cast<uint8_t>((past.cr[po + i] + future.cr[fo + i] + 1) >> 1);
    }
  }
}

}  // namespace plain
}  // namespace ravdec
