// Snapshots: a channel's current raw picture saved as a 16-bit (5-5-5)
// bottom-up BMP file, and the conversion from planar YUV 4:2:0 to those
// pixels.
#pragma once
#include <cstddef>
#include <cstdint>

namespace encboard {

inline constexpr int kBmpHeaderSize = 54;
inline constexpr uint32_t kSnapshotImageBytesPal = 202752;   // 352 x 288 x 2
inline constexpr uint32_t kSnapshotImageBytesNtsc = 168960;  // 352 x 240 x 2

// One pixel from luma y and the blue-difference (u) and red-difference (v)
// chroma values: red in bits 10-14, green in bits 5-9, blue in bits 0-4,
// bit 15 clear.
uint16_t yuv_to_rgb555(int y, int u, int v);

// Converts a planar YUV 4:2:0 picture of w x h (Y with pitch w, then U, then
// V, each w/2 x h/2) into w x h 16-bit pixels, bottom row first (the row
// order of a BMP). out holds w * h * 2 bytes.
void convert_picture_to_bmp_rows(const uint8_t* yuv, int w, int h, uint8_t* out);

// The 54-byte file header of a 16-bit BMP of w x h.
void make_bmp_header(int w, int h, uint8_t out[kBmpHeaderSize]);

}  // namespace encboard
