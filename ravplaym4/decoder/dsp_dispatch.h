// The block-level steps of the routine table, written once. The plain and the
// SIMD sets differ only in their kernels (one 4 x 4 residual block, one block
// of samples, one bidirectional average); each set instantiates DspSet with
// its own kernels, so the choice of B type, the block order of the transforms
// and the prediction positions cannot drift apart between the two.
#pragma once

#include <cstdint>
#include <cstring>

#include "ravplaym4/decoder/dsp.h"
#include "ravplaym4/decoder/motion_internal.h"
#include "ravplaym4/decoder/tables.h"

namespace ravdec {

// dst (4 x 4) = clip(dc + residual of coef at quantiser q).
using AddDcKernel = void (*)(const int16_t* coef, uint8_t* dst, int dc, int q, int stride);
// dst (4 x 4) = clip(pred + residual of coef at quantiser q).
using AddPredKernel = void (*)(const int16_t* coef, uint8_t* dst, const uint8_t* pred,
                               int pred_stride, int q, int stride);
// An n x n block of samples of one kind from (a, b) of a plane w x h.
using SampleKernel = void (*)(const uint8_t* plane, int w, int h, SampleKind kind, int a, int b,
                              int n, uint8_t* out, int out_stride);
// The rounded average of the past macroblock at (fx, fy) and the future one at
// (bx, by), written to a luma block and two chroma blocks.
using AverageKernel = void (*)(const DecodedPicture& past, const DecodedPicture& future,
                               uint8_t* dst_y, int dst_stride, uint8_t* dst_cb, uint8_t* dst_cr,
                               int dst_cstride, int fx, int fy, int bx, int by, int w);

template <AddDcKernel AddDc, AddPredKernel AddPred, SampleKernel Sample, AverageKernel Average>
struct DspSet {
  static void ReconstructIntraLuma4x4(int16_t* coef, uint8_t* dst, int dc, int q, int stride) {
    AddDc(coef, dst, dc, q, stride);
    std::memset(coef, 0, 16 * sizeof(int16_t));
  }

  static void ReconstructInterLuma4x4(int16_t* coef, uint8_t* dst, const uint8_t* pred,
                                      int pred_stride, int q, int stride) {
    AddPred(coef, dst, pred, pred_stride, q, stride);
    std::memset(coef, 0, 16 * sizeof(int16_t));
  }

  // The four 4 x 4 blocks of an 8 x 8 chroma block, in raster order.
  static void ReconstructIntraChroma8x8(int16_t* coef, uint8_t* dst, const int* dc, int q,
                                        int stride) {
    for (int b = 0; b < 4; ++b)
      AddDc(coef + 16 * b, dst + (b >> 1) * 4 * stride + (b & 1) * 4, dc[b], q, stride);
  }

  static void ReconstructInterChroma8x8(int16_t* coef, uint8_t* dst, const uint8_t* pred,
                                        int pred_stride, int q, int stride) {
    for (int b = 0; b < 4; ++b) {
      const int ox = (b & 1) * 4, oy = (b >> 1) * 4;
      AddPred(coef + 16 * b, dst + oy * stride + ox, pred + oy * pred_stride + ox, pred_stride, q,
              stride);
    }
  }

  static void ReconstructIntraChroma8x8FirstOnly(const int16_t* coef, uint8_t* dst,
                                                 const int* dc, int q, int stride) {
    for (int b = 0; b < 4; ++b) {
      const uint8_t v = clip_pixel(dc[b] + first_only_residual(coef[16 * b], kDequant[q]));
      uint8_t* out = dst + (b >> 1) * 4 * stride + (b & 1) * 4;
      for (int r = 0; r < 4; ++r) std::memset(out + r * stride, v, 4);
    }
  }

  static void ReconstructInterChroma8x8FirstOnly(const int16_t* coef, uint8_t* dst,
                                                 const uint8_t* pred, int pred_stride, int q,
                                                 int stride) {
    for (int b = 0; b < 4; ++b) {
      const int res = first_only_residual(coef[16 * b], kDequant[q]);
      const int ox = (b & 1) * 4, oy = (b >> 1) * 4;
      for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
          dst[(oy + r) * stride + ox + k] = clip_pixel(pred[(oy + r) * pred_stride + ox + k] + res);
    }
  }

  static void PredictLumaHalfPel(const DecodedPicture& ref, uint8_t* pred, int w, int h, int x,
                                 int y, int pos) {
    if (static_cast<unsigned>(pos) > 8) pos = 0;
    if (pos == 0) {  // the whole-pixel position, the most common: a copy
      const uint8_t* src = ref.y + y * w + x;
      for (int j = 0; j < 16; ++j) std::memcpy(pred + 16 * j, src + j * w, 16);
      return;
    }
    int a, b;
    half_pel_base(x, y, pos, &a, &b);
    Sample(ref.y, w, h, kind_of_position(pos), a, b, 16, pred, 16);
  }

  static void PredictChromaHalfPel(const DecodedPicture& ref, uint8_t* pred_cb,
                                   uint8_t* pred_cr, int w, int h, int x, int y, int pos) {
    if (static_cast<unsigned>(pos) > 8) pos = 0;
    if (pos == 0) {
      const int cw = w / 2, offset = (y / 2) * cw + x / 2;
      for (int j = 0; j < 8; ++j) {
        std::memcpy(pred_cb + 8 * j, ref.cb + offset + j * cw, 8);
        std::memcpy(pred_cr + 8 * j, ref.cr + offset + j * cw, 8);
      }
      return;
    }
    int a, b;
    half_pel_base(x, y, pos, &a, &b);
    const SampleKind kind = kind_of_position(pos);
    Sample(ref.cb, w / 2, h / 2, kind, a / 2, b / 2, 8, pred_cb, 8);
    Sample(ref.cr, w / 2, h / 2, kind, a / 2, b / 2, 8, pred_cr, 8);
  }

  static void PredictBidirectional(const DecodedPicture& past, const DecodedPicture& future,
                                   uint8_t* pred_y, uint8_t* pred_cb, uint8_t* pred_cr, int fx,
                                   int fy, int bx, int by, int w, int /*h*/) {
    Average(past, future, pred_y, 16, pred_cb, pred_cr, 8, fx, fy, bx, by, w);
  }

  // Type 0 is direct (positions from the co-located displacement), 1 the
  // average at the same place, 3 the future reference; 2 and the undefined
  // types of damaged data take the past reference.
  static void FillUncodedBMacroblock(const DecodedPicture& cur, const DecodedPicture& past,
                                     const DecodedPicture& future, int x, int y, int w, int h,
                                     int type, int b_index, int b_distance, const int8_t* disp_x,
                                     const int8_t* disp_y) {
    int fx = x, fy = y, bx = x, by = y;
    switch (type) {
      case 0: {
        const int mb = (y / 16) * (w / 16) + x / 16;
        direct_positions(x, y, disp_x[mb], disp_y[mb], b_index, b_distance, w, h, &fx, &fy, &bx,
                         &by);
        break;
      }
      case 1:
        break;
      case 3:
        CopyMacroblock(cur, future, x, y, w);
        return;
      default:
        CopyMacroblock(cur, past, x, y, w);
        return;
    }
    const int cw = w / 2;
    Average(past, future, cur.y + y * w + x, w, cur.cb + (y / 2) * cw + x / 2,
            cur.cr + (y / 2) * cw + x / 2, cw, fx, fy, bx, by, w);
  }

  // The table with these routines and the given loop filter.
  static DspRoutines table(void (*loop_filter)(const DecodedPicture&, int, int, int, int)) {
    return {loop_filter,          ReconstructIntraLuma4x4,   ReconstructInterLuma4x4,
            ReconstructIntraChroma8x8, ReconstructInterChroma8x8,
            ReconstructIntraChroma8x8FirstOnly, ReconstructInterChroma8x8FirstOnly,
            PredictLumaHalfPel, PredictChromaHalfPel, FillUncodedBMacroblock,
            PredictBidirectional};
  }
};

// The plain kernels.
namespace plain {
void LoopFilterMacroblock(const DecodedPicture& pic, int x, int y, int width, int q);
void add_block_dc(const int16_t* coef, uint8_t* dst, int dc, int q, int stride);
void add_block_pred(const int16_t* coef, uint8_t* dst, const uint8_t* pred, int pred_stride,
                    int q, int stride);
void average_blocks(const DecodedPicture& past, const DecodedPicture& future, uint8_t* dst_y,
                    int dst_stride, uint8_t* dst_cb, uint8_t* dst_cr, int dst_cstride, int fx,
                    int fy, int bx, int by, int w);
}  // namespace plain

// The AVX2 kernels (x86-64 only; called only where the processor has AVX2).
namespace avx2 {
void LoopFilterMacroblock(const DecodedPicture& pic, int x, int y, int width, int q);
}  // namespace avx2

}  // namespace ravdec
