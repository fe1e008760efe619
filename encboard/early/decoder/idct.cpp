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

// The same transform in 32-bit arithmetic, used when the block's values keep
// every sum inside 32 bits: each output is a sum of the eight inputs with
// weights whose magnitudes add up to 2 W4 + W2 + W6 + W1 + W3 + W5 + W7 =
// 122,424, so rows of inputs within +-2048 and columns of row results within
// +-16384 cannot overflow, and the results equal those of the 64-bit form.
constexpr int32_t kRowInLimit = 2048, kColInLimit = 16384;

template <typename T>
bool within(const T* v, int32_t limit) {
  int32_t m = 0;
  // limit is a power of two: v + limit lies in 0 .. 2 limit - 1 exactly when
  // v lies in -limit .. limit - 1.
  for (int i = 0; i < 64; ++i) m |= (v[i] + limit) & ~(2 * limit - 1);
  return m == 0;
}

void idct_row32(int32_t* r) {
  if (!(r[1] | r[2] | r[3] | r[4] | r[5] | r[6] | r[7])) {
    const int32_t dc = r[0] * 8;
    for (int i = 0; i < 8; ++i) r[i] = dc;
    return;
  }
  int32_t a0 = W4 * r[0] + (1 << (kRowShift - 1));
  int32_t a1 = a0, a2 = a0, a3 = a0;
  a0 += W2 * r[2];
  a1 += W6 * r[2];
  a2 -= W6 * r[2];
  a3 -= W2 * r[2];
  int32_t b0 = W1 * r[1] + W3 * r[3];
  int32_t b1 = W3 * r[1] - W7 * r[3];
  int32_t b2 = W5 * r[1] - W1 * r[3];
  int32_t b3 = W7 * r[1] - W5 * r[3];
  a0 += W4 * r[4] + W6 * r[6];
  a1 += -W4 * r[4] - W2 * r[6];
  a2 += -W4 * r[4] + W2 * r[6];
  a3 += W4 * r[4] - W6 * r[6];
  b0 += W5 * r[5] + W7 * r[7];
  b1 += -W1 * r[5] - W5 * r[7];
  b2 += W7 * r[5] + W3 * r[7];
  b3 += W3 * r[5] - W1 * r[7];
  r[0] = (a0 + b0) >> kRowShift;
  r[7] = (a0 - b0) >> kRowShift;
  r[1] = (a1 + b1) >> kRowShift;
  r[6] = (a1 - b1) >> kRowShift;
  r[2] = (a2 + b2) >> kRowShift;
  r[5] = (a2 - b2) >> kRowShift;
  r[3] = (a3 + b3) >> kRowShift;
  r[4] = (a3 - b3) >> kRowShift;
}

// All eight columns at once (out[y * 8 + x]), written so that the compiler
// runs the columns side by side in vector registers. With Upper, rows 4 to 7
// of c are known to be zero and their terms (all zero) are left out.
template <bool Upper>
void idct_cols32(const int32_t* c, int32_t* out) {
  for (int x = 0; x < 8; ++x) {
    int32_t a0 = W4 * (c[x] + ((1 << (kColShift - 1)) / W4));
    int32_t a1 = a0, a2 = a0, a3 = a0;
    a0 += W2 * c[16 + x];
    a1 += W6 * c[16 + x];
    a2 -= W6 * c[16 + x];
    a3 -= W2 * c[16 + x];
    int32_t b0 = W1 * c[8 + x] + W3 * c[24 + x];
    int32_t b1 = W3 * c[8 + x] - W7 * c[24 + x];
    int32_t b2 = W5 * c[8 + x] - W1 * c[24 + x];
    int32_t b3 = W7 * c[8 + x] - W5 * c[24 + x];
    if constexpr (!Upper) {
      a0 += W4 * c[32 + x];
      a1 -= W4 * c[32 + x];
      a2 -= W4 * c[32 + x];
      a3 += W4 * c[32 + x];
      b0 += W5 * c[40 + x];
      b1 -= W1 * c[40 + x];
      b2 += W7 * c[40 + x];
      b3 += W3 * c[40 + x];
      a0 += W6 * c[48 + x];
      a1 -= W2 * c[48 + x];
      a2 += W2 * c[48 + x];
      a3 -= W6 * c[48 + x];
      b0 += W7 * c[56 + x];
      b1 -= W5 * c[56 + x];
      b2 += W3 * c[56 + x];
      b3 -= W1 * c[56 + x];
    }
    // |sum| < 2^31 gives |sum >> 20| < 2048: the clamp of the 64-bit form
    // to -4096..4096 never acts here.
    out[0 * 8 + x] = (a0 + b0) >> kColShift;
    out[1 * 8 + x] = (a1 + b1) >> kColShift;
    out[2 * 8 + x] = (a2 + b2) >> kColShift;
    out[3 * 8 + x] = (a3 + b3) >> kColShift;
    out[4 * 8 + x] = (a3 - b3) >> kColShift;
    out[5 * 8 + x] = (a2 - b2) >> kColShift;
    out[6 * 8 + x] = (a1 - b1) >> kColShift;
    out[7 * 8 + x] = (a0 - b0) >> kColShift;
  }
}

}  // namespace

bool idct_rows(int32_t* block, unsigned* rows_out) {
  // Rows of zeros stay zeros; the columns may leave out their terms.
  unsigned rows = 0;
  for (int i = 0; i < 8; ++i) {
    int32_t any = 0;
    for (int k = 0; k < 8; ++k) any |= block[8 * i + k];
    if (any) rows |= 1u << i;
  }
  *rows_out = rows;
  if (within(block, kRowInLimit)) {
    for (int i = 0; i < 8; ++i)
      if (rows & (1u << i)) idct_row32(block + 8 * i);
  } else {
    for (int i = 0; i < 8; ++i) idct_row(block + 8 * i);
  }
  return within(block, kColInLimit);
}

void idct_cols_wide(const int32_t* block, int32_t* out) {
  for (int x = 0; x < 8; ++x) {
    int col[8];
    idct_col(block + x, col);
    for (int y = 0; y < 8; ++y) out[y * 8 + x] = col[y];
  }
}

namespace {

// The inverse transform of block into out (out[y * 8 + x]); the block holds
// the row results after.
void transform(int32_t* block, int32_t* out) {
  unsigned rows;
  if (!idct_rows(block, &rows)) {
    idct_cols_wide(block, out);
    return;
  }
  if (rows <= 1) {
    // Only the first row: every output of a column is the same,
    // W4 (c + 32) >> 20, 32 being the rounding term folded in.
    for (int x = 0; x < 8; ++x) {
      const int32_t v = (W4 * (block[x] + ((1 << (kColShift - 1)) / W4))) >> kColShift;
      for (int y = 0; y < 8; ++y) out[y * 8 + x] = v;
    }
  } else if (rows < 16) {
    idct_cols32<true>(block, out);
  } else {
    idct_cols32<false>(block, out);
  }
}

inline uint8_t clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void idct_put(int32_t* block, uint8_t* dst, int stride) {
  int32_t out[64];
  transform(block, out);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = clip(out[y * 8 + x]);
  std::fill(block, block + 64, 0);
}

void idct_add(int32_t* block, uint8_t* dst, int stride) {
  int32_t out[64];
  transform(block, out);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = clip(dst[y * stride + x] + out[y * 8 + x]);
  std::fill(block, block + 64, 0);
}

// Only the first coefficient: the row pass gives eight times it in the first
// row, and every column then W4 (8 dc + 32) >> 20 (see transform above).
inline int dc_value(int32_t dc) { return (W4 * (dc * 8 + ((1 << (kColShift - 1)) / W4))) >> kColShift; }

void idct_put_dc(int32_t* block, uint8_t* dst, int stride) {
  const uint8_t v = clip(dc_value(block[0]));
  block[0] = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = v;
}

void idct_add_dc(int32_t* block, uint8_t* dst, int stride) {
  const int v = dc_value(block[0]);
  block[0] = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = clip(dst[y * stride + x] + v);
}

void idct_put_wide(int32_t* block, uint8_t* dst, int stride) {
  for (int i = 0; i < 8; ++i) idct_row(block + 8 * i);
  for (int x = 0; x < 8; ++x) {
    int out[8];
    idct_col(block + x, out);
    for (int y = 0; y < 8; ++y) dst[y * stride + x] = clip(out[y]);
  }
  std::fill(block, block + 64, 0);
}

}  // namespace earlydec::plain
