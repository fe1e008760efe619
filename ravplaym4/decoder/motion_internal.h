// Sample-block helpers shared by the plain and the SIMD prediction routines.
#pragma once

#include <cstdint>

#include "ravplaym4/decoder/tables.h"

namespace ravdec {

enum class SampleKind { kPixel, kHorizontal, kVertical, kDiagonal };

// Fills an n x n block (n = 16 or 8) of samples of one kind whose top-left
// sample lies at (a, b) of a plane w x h (row stride w).
void sample_block(const uint8_t* plane, int w, int h, SampleKind kind, int a, int b, int n,
                  uint8_t* out, int out_stride);
// The same samples computed with SIMD where the processor has it.
void sample_block_fast(const uint8_t* plane, int w, int h, SampleKind kind, int a, int b, int n,
                       uint8_t* out, int out_stride);
// The diagonal samples of sample_block, keeping the horizontal half samples
// they are made from: rows lo .. of the plane at 16 per row in half_rows (21
// rows, 16-byte aligned), lo being returned. Rows b .. b + n - 1 of them are
// the horizontal samples at (a, b).
int sample_diagonal(const uint8_t* plane, int w, int h, int a, int b, int n, uint8_t* out,
                    int out_stride, uint8_t* half_rows);
int sample_diagonal_fast(const uint8_t* plane, int w, int h, int a, int b, int n, uint8_t* out,
                         int out_stride, uint8_t* half_rows);
inline SampleKind kind_of_position(int pos) {
  if (pos == 0) return SampleKind::kPixel;
  if (pos <= 2) return SampleKind::kHorizontal;
  if (pos <= 4) return SampleKind::kVertical;
  return SampleKind::kDiagonal;
}
// Top-left position of the samples used for half-pel position pos (0 .. 8)
// at (x, y).
inline void half_pel_base(int x, int y, int pos, int* a, int* b) {
  *a = x - (kOffsetX[pos] < 0 ? 1 : 0);
  *b = y - (kOffsetY[pos] < 0 ? 1 : 0);
  if (*a < 0) *a = 0;
  if (*b < 0) *b = 0;
}

}  // namespace ravdec
