// The per-pixel routines of the picture decoder, reached through one table
// per process that is filled once with the plain or the SIMD versions.
#pragma once

#include <cstdint>

// One picture of the decoder: one allocation holding the Y plane followed by
// the Cr and the Cb plane (the YV12 layout); rows have no borders.
struct DecodedPicture {
  uint8_t* base;
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
};

namespace ravdec {

struct DspRoutines {
  // Smooths the 4 x 4 block edges of the macroblock at pixel (x, y) in place.
  void (*LoopFilterMacroblock)(const DecodedPicture& pic, int x, int y, int width, int q);
  // 4 x 4 luma: dst = clip(dc + residual); clears coef.
  void (*ReconstructIntraLuma4x4)(int16_t* coef, uint8_t* dst, int dc, int q, int stride);
  // 4 x 4 luma: dst = clip(pred + residual), pred with its own stride; clears coef.
  void (*ReconstructInterLuma4x4)(int16_t* coef, uint8_t* dst, const uint8_t* pred,
                                  int pred_stride, int q, int stride);
  // 8 x 8 chroma from four coefficient blocks (64 values) and four DC values.
  void (*ReconstructIntraChroma8x8)(int16_t* coef, uint8_t* dst, const int* dc, int q,
                                    int stride);
  // 8 x 8 chroma from four coefficient blocks against pred (with its own stride).
  void (*ReconstructInterChroma8x8)(int16_t* coef, uint8_t* dst, const uint8_t* pred,
                                    int pred_stride, int q, int stride);
  // The same for four blocks that each hold at most their first coefficient
  // (coef[0], [16], [32], [48]); coef is left as it is.
  void (*ReconstructIntraChroma8x8FirstOnly)(const int16_t* coef, uint8_t* dst, const int* dc,
                                             int q, int stride);
  void (*ReconstructInterChroma8x8FirstOnly)(const int16_t* coef, uint8_t* dst,
                                             const uint8_t* pred, int pred_stride, int q,
                                             int stride);
  // 16 x 16 luma prediction at half-pel position h (0..8) from (x, y).
  void (*PredictLumaHalfPel)(const DecodedPicture& ref, uint8_t* pred, int w, int h, int x,
                             int y, int pos);
  // Two 8 x 8 chroma predictions at the luma half-pel position.
  void (*PredictChromaHalfPel)(const DecodedPicture& ref, uint8_t* pred_cb, uint8_t* pred_cr,
                               int w, int h, int x, int y, int pos);
  // A bidirectional macroblock without coded data, written into cur.
  void (*FillUncodedBMacroblock)(const DecodedPicture& cur, const DecodedPicture& past,
                                 const DecodedPicture& future, int x, int y, int w, int h,
                                 int type, int b_index, int b_distance, const int8_t* disp_x,
                                 const int8_t* disp_y);
  // Average of the past blocks at (fx, fy) and the future blocks at (bx, by).
  void (*PredictBidirectional)(const DecodedPicture& past, const DecodedPicture& future,
                               uint8_t* pred_y, uint8_t* pred_cb, uint8_t* pred_cr, int fx,
                               int fy, int bx, int by, int w, int h);
};

// The plain routines; always present.
const DspRoutines& plain_routines();
// The SIMD routine sets, each null when this processor lacks it: SSE2, and
// AVX2 (the SSE2 set with the AVX2 loop filter).
const DspRoutines* sse2_routines();
const DspRoutines* avx2_routines();
// The best SIMD set of this processor, or null when it has none.
const DspRoutines* simd_routines();
// The process-wide table: SIMD when available, else plain. Chosen on first use.
const DspRoutines& routines();

// Routines that exist once and serve both sets.
void PredictLumaQuarterPel(const DecodedPicture& ref, uint8_t* pred, int w, int h, int x, int y,
                           int pos, int refine);
void PredictSingleDirection(const DecodedPicture& ref, uint8_t* pred_y, uint8_t* pred_cb,
                            uint8_t* pred_cr, int x, int y, int w, int h);
void CopyMacroblock(const DecodedPicture& dst, const DecodedPicture& src, int x, int y, int w);

// Flat DC predictions of intra blocks, from the picture as it stands.
int luma_dc_prediction(const uint8_t* plane, int stride, int px, int py);
void chroma_dc_prediction(const uint8_t* plane, int stride, int cx, int cy, int dc[4]);

// Positions of direct-mode macroblocks (shared by both sets).
void direct_positions(int x, int y, int vx, int vy, int b_index, int b_distance, int w, int h,
                      int* fx, int* fy, int* bx, int* by);

// The residual of a block whose only coefficient is the first: both passes of
// the transform give 13 * 13 * c at every position, dequantised with the
// rounding and the 16-bit result of the full transform.
inline int16_t first_only_residual(int c, int64_t dequant) {
  const int64_t v = 169 * int64_t{c};
  const int64_t p = v * dequant;
  const int64_t r = v >= 0 ? (p + (1 << 19)) >> 20 : -(((1 << 19) - p) >> 20);
  return static_cast<int16_t>(static_cast<uint16_t>(r & 0xFFFF));
}

inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline uint8_t clip_pixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace ravdec
