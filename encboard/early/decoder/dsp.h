// The pixel routines of the early build's decoder, reached through one table
// per process that is filled once (dsp.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace earlydec {

// One block of n x n predicted pixels from src (half-pel position and
// rounding type chosen by the table slot).
using PredictFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride);

// One picture to show: three planes, rows y_stride (luma) and c_stride
// (chroma) bytes apart.
struct DisplayPicture {
  const uint8_t* y;
  const uint8_t* cb;
  const uint8_t* cr;
  int width, height;  // luma; chroma planes are half of each
  int y_stride, c_stride;
};

// Writes the picture into dst: row r at dst + r * stride (stride negative for
// bottom-up output).
using ConvertFn = void (*)(const DisplayPicture& pic, uint8_t* dst, ptrdiff_t stride);

struct DspRoutines {
  // Inverse DCT of an 8 x 8 block of coefficients (raster order), written
  // (clipped to 0..255) or added to the prediction at dst; the block is
  // cleared after.
  void (*idct_put)(int32_t* block, uint8_t* dst, int stride);
  void (*idct_add)(int32_t* block, uint8_t* dst, int stride);
  // The same for a block whose only coefficient that is not zero is the
  // first (within -2048..2047): every pixel gets one value, with the same
  // result as the full transform.
  void (*idct_put_dc)(int32_t* block, uint8_t* dst, int stride);
  void (*idct_add_dc)(int32_t* block, uint8_t* dst, int stride);
  // The 14 prediction routines: [0] for 16 x 16, [1] for 8 x 8 blocks; half-pel
  // position 0 (full), 1 (horizontal), 2 (vertical), 3 (both); rounding type
  // 0 or 1 (the full-pel copy is the same for both).
  PredictFn predict[2][4][2];
  // The deblocking post-filter over one plane in place; qp holds the
  // quantiser of each macroblock (qp_stride per row), a macroblock covering
  // 1 << mb_shift pixels each way.
  void (*post_filter)(uint8_t* plane, int stride, int width, int height, const uint8_t* qp,
                      int qp_stride, int mb_shift);
  // The conversions of the five output formats, in the order 258, 516, 771,
  // 1026, 1282.
  ConvertFn convert[5];
};

// The table, filled on first use.
const DspRoutines& routines();
// The plain routines alone (tests compare the table against them).
const DspRoutines& plain_routines();

namespace plain {
// The inverse DCT computed in 64 bits throughout, whatever the block holds:
// the routines above take 32-bit paths where the values allow and must give
// the same pixels (tests compare them).
void idct_put_wide(int32_t* block, uint8_t* dst, int stride);
}  // namespace plain

}  // namespace earlydec
