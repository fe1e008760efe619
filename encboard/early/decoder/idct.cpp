// The 8 x 8 inverse DCT: a separable fixed-point transform (even/odd split of
// each row and column, cosines at 14 fractional bits), well inside the
// accuracy the standard asks of a decoder. Rows keep 3 extra bits; columns
// are computed in 64 bits so that no coefficient the stream can give
// overflows.
#include <algorithm>
#include <cstdint>

namespace earlydec::plain {

namespace {

// cos(k pi / 16) x sqrt(2) x 2^14, rounded; W4 one less, which keeps the
// DC path exact.
constexpr int W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;
constexpr int kRowShift = 11;
constexpr int kColShift = 20;

void idct_row(int32_t* r) {
  if (!(r[1] | r[2] | r[3] | r[4] | r[5] | r[6] | r[7])) {
    const int32_t dc = r[0] * 8;
    for (int i = 0; i < 8; ++i) r[i] = dc;
    return;
  }
  int64_t a0 = int64_t{W4} * r[0] + (1 << (kRowShift - 1));
  int64_t a1 = a0, a2 = a0, a3 = a0;
  a0 += int64_t{W2} * r[2];
  a1 += int64_t{W6} * r[2];
  a2 -= int64_t{W6} * r[2];
  a3 -= int64_t{W2} * r[2];
  int64_t b0 = int64_t{W1} * r[1] + int64_t{W3} * r[3];
  int64_t b1 = int64_t{W3} * r[1] - int64_t{W7} * r[3];
  int64_t b2 = int64_t{W5} * r[1] - int64_t{W1} * r[3];
  int64_t b3 = int64_t{W7} * r[1] - int64_t{W5} * r[3];
  a0 += int64_t{W4} * r[4] + int64_t{W6} * r[6];
  a1 += -int64_t{W4} * r[4] - int64_t{W2} * r[6];
  a2 += -int64_t{W4} * r[4] + int64_t{W2} * r[6];
  a3 += int64_t{W4} * r[4] - int64_t{W6} * r[6];
  b0 += int64_t{W5} * r[5] + int64_t{W7} * r[7];
  b1 += -int64_t{W1} * r[5] - int64_t{W5} * r[7];
  b2 += int64_t{W7} * r[5] + int64_t{W3} * r[7];
  b3 += int64_t{W3} * r[5] - int64_t{W1} * r[7];
  r[0] = static_cast<int32_t>((a0 + b0) >> kRowShift);
  r[7] = static_cast<int32_t>((a0 - b0) >> kRowShift);
  r[1] = static_cast<int32_t>((a1 + b1) >> kRowShift);
  r[6] = static_cast<int32_t>((a1 - b1) >> kRowShift);
  r[2] = static_cast<int32_t>((a2 + b2) >> kRowShift);
  r[5] = static_cast<int32_t>((a2 - b2) >> kRowShift);
  r[3] = static_cast<int32_t>((a3 + b3) >> kRowShift);
  r[4] = static_cast<int32_t>((a3 - b3) >> kRowShift);
}

void idct_col(const int32_t* c, int out[8]) {
  int64_t a0 = int64_t{W4} * (c[0] + ((1 << (kColShift - 1)) / W4));
  int64_t a1 = a0, a2 = a0, a3 = a0;
  a0 += int64_t{W2} * c[16];
  a1 += int64_t{W6} * c[16];
  a2 -= int64_t{W6} * c[16];
  a3 -= int64_t{W2} * c[16];
  int64_t b0 = int64_t{W1} * c[8] + int64_t{W3} * c[24];
  int64_t b1 = int64_t{W3} * c[8] - int64_t{W7} * c[24];
  int64_t b2 = int64_t{W5} * c[8] - int64_t{W1} * c[24];
  int64_t b3 = int64_t{W7} * c[8] - int64_t{W5} * c[24];
  a0 += int64_t{W4} * c[32];
  a1 -= int64_t{W4} * c[32];
  a2 -= int64_t{W4} * c[32];
  a3 += int64_t{W4} * c[32];
  b0 += int64_t{W5} * c[40];
  b1 -= int64_t{W1} * c[40];
  b2 += int64_t{W7} * c[40];
  b3 += int64_t{W3} * c[40];
  a0 += int64_t{W6} * c[48];
  a1 -= int64_t{W2} * c[48];
  a2 += int64_t{W2} * c[48];
  a3 -= int64_t{W6} * c[48];
  b0 += int64_t{W7} * c[56];
  b1 -= int64_t{W5} * c[56];
  b2 += int64_t{W3} * c[56];
  b3 -= int64_t{W1} * c[56];
  auto clamp = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v >> kColShift, -4096, 4096)); };
  out[0] = clamp(a0 + b0);
  out[1] = clamp(a1 + b1);
  out[2] = clamp(a2 + b2);
  out[3] = clamp(a3 + b3);
  out[4] = clamp(a3 - b3);
  out[5] = clamp(a2 - b2);
  out[6] = clamp(a1 - b1);
  out[7] = clamp(a0 - b0);
}

inline uint8_t clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void idct_put(int32_t* block, uint8_t* dst, int stride) {
  for (int i = 0; i < 8; ++i) idct_row(block + 8 * i);
  for (int x = 0; x < 8; ++x) {
    int out[8];
    idct_col(block + x, out);
    for (int y = 0; y < 8; ++y) dst[y * stride + x] = clip(out[y]);
  }
  std::fill(block, block + 64, 0);
}

void idct_add(int32_t* block, uint8_t* dst, int stride) {
  for (int i = 0; i < 8; ++i) idct_row(block + 8 * i);
  for (int x = 0; x < 8; ++x) {
    int out[8];
    idct_col(block + x, out);
    for (int y = 0; y < 8; ++y) dst[y * stride + x] = clip(dst[y * stride + x] + out[y]);
  }
  std::fill(block, block + 64, 0);
}

}  // namespace earlydec::plain
