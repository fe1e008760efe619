// Sample-block helpers shared by the plain and the SIMD prediction routines.
#pragma once

#include <cstdint>

namespace ravdec {

enum class SampleKind { kPixel, kHorizontal, kVertical, kDiagonal };

// Fills an n x n block (n = 16 or 8) of samples of one kind whose top-left
// sample lies at (a, b) of a plane w x h (row stride w).
void sample_block(const uint8_t* plane, int w, int h, SampleKind kind, int a, int b, int n,
                  uint8_t* out, int out_stride);
// The same samples computed with SIMD where the processor has it.
void sample_block_fast(const uint8_t* plane, int w, int h, SampleKind kind, int a, int b, int n,
                       uint8_t* out, int out_stride);
SampleKind kind_of_position(int pos);
// Top-left position of the samples used for half-pel position pos at (x, y).
void half_pel_base(int x, int y, int pos, int* a, int* b);

}  // namespace ravdec
