// Zoom: enlarges a 16-bit 5-5-5 picture into a larger 24-bit one with
// bilinear interpolation through the imaging kit. Rows are padded to 4 bytes
// and stored bottom row first, as in a device-independent bitmap. Failures
// are told in message boxes; nothing is kept between calls.
#pragma once
#include <cstdint>

#define ZOOM_API extern "C" __attribute__((visibility("default")))

// src: sw x sh pixels of 16 bits; work: (24 x sw + 31) / 32 x 4 x sh bytes;
// dst: (24 x dw + 31) / 32 x 4 x dh bytes. A destination smaller than the
// source in either direction is refused with a message and left untouched.
ZOOM_API void Zoom(const void* src, void* work, int32_t sw, int32_t sh, void* dst, int32_t dw, int32_t dh);
// Reads a plain 16-bit BMP (54 header bytes, then the pixels bottom row
// first), enlarges it to dw x dh and writes it as a 24-bit BMP. TRUE (1) or
// FALSE (0); on FALSE no destination file is written.
ZOOM_API uint8_t SaveZoom(const char* src_file, const char* dst_file, int32_t dw, int32_t dh);

namespace zoomlib {

// Bytes per row of a picture of `width` pixels of `bits` bits, padded to 4.
constexpr int64_t row_bytes(int64_t width, int bits) { return (int64_t(bits) * width + 31) / 32 * 4; }

// One 5-5-5 pixel to blue, green, red.
constexpr void widen_pixel(uint16_t p, uint8_t* bgr) {
  bgr[0] = uint8_t((p & 0x001F) << 3);
  bgr[1] = uint8_t((p & 0x03E0) >> 2);
  bgr[2] = uint8_t((p & 0x7C00) >> 7);
}

}  // namespace zoomlib
