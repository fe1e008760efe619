// The inverse DCT's column pass with AVX2: the eight columns of a block side
// by side in one register per row, the same 32-bit sums as the plain
// routine's (so the same pixels), then clipped with saturating packs. The row
// pass and the 64-bit form for blocks whose values need it are the plain
// routine's. Built with -mavx2; dsp.cpp chooses it only when the processor
// has AVX2. It calls no inline function of a library header: such a
// function built here could be the copy that the whole program keeps.
#include <immintrin.h>

#include <cstdint>

namespace earlydec {

namespace plain {
bool idct_rows(int32_t* block, unsigned* rows);
void idct_cols_wide(const int32_t* block, int32_t* out);
}  // namespace plain

namespace avx2 {

namespace {

constexpr int W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;
constexpr int kColShift = 20;

inline __m256i mul(__m256i v, int w) { return _mm256_mullo_epi32(v, _mm256_set1_epi32(w)); }

// Row y of the result as eight 16-bit values (every one within -2048..2047).
inline __m128i narrow(__m256i v) {
  return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

template <bool Add>
inline void store_row(__m256i v, uint8_t* dst) {
  __m128i r = narrow(_mm256_srai_epi32(v, kColShift));
  if constexpr (Add)
    r = _mm_add_epi16(r, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)),
                                           _mm_setzero_si128()));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(r, r));
}

template <bool Add>
void idct(int32_t* block, uint8_t* dst, int stride) {
  unsigned rows;
  if (!plain::idct_rows(block, &rows)) {
    int32_t out[64];
    plain::idct_cols_wide(block, out);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int v = (Add ? dst[y * stride + x] : 0) + out[y * 8 + x];
        dst[y * stride + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    for (int i = 0; i < 64; ++i) block[i] = 0;
    return;
  }
  __m256i c[8];
  for (int i = 0; i < 8; ++i) c[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * i));
  __m256i a0 = mul(_mm256_add_epi32(c[0], _mm256_set1_epi32((1 << (kColShift - 1)) / W4)), W4);
  __m256i a1 = a0, a2 = a0, a3 = a0;
  a0 = _mm256_add_epi32(a0, mul(c[2], W2));
  a1 = _mm256_add_epi32(a1, mul(c[2], W6));
  a2 = _mm256_sub_epi32(a2, mul(c[2], W6));
  a3 = _mm256_sub_epi32(a3, mul(c[2], W2));
  __m256i b0 = _mm256_add_epi32(mul(c[1], W1), mul(c[3], W3));
  __m256i b1 = _mm256_sub_epi32(mul(c[1], W3), mul(c[3], W7));
  __m256i b2 = _mm256_sub_epi32(mul(c[1], W5), mul(c[3], W1));
  __m256i b3 = _mm256_sub_epi32(mul(c[1], W7), mul(c[3], W5));
  if (rows >= 16) {
    const __m256i e4 = mul(c[4], W4);
    a0 = _mm256_add_epi32(a0, e4);
    a1 = _mm256_sub_epi32(a1, e4);
    a2 = _mm256_sub_epi32(a2, e4);
    a3 = _mm256_add_epi32(a3, e4);
    b0 = _mm256_add_epi32(b0, mul(c[5], W5));
    b1 = _mm256_sub_epi32(b1, mul(c[5], W1));
    b2 = _mm256_add_epi32(b2, mul(c[5], W7));
    b3 = _mm256_add_epi32(b3, mul(c[5], W3));
    a0 = _mm256_add_epi32(a0, mul(c[6], W6));
    a1 = _mm256_sub_epi32(a1, mul(c[6], W2));
    a2 = _mm256_add_epi32(a2, mul(c[6], W2));
    a3 = _mm256_sub_epi32(a3, mul(c[6], W6));
    b0 = _mm256_add_epi32(b0, mul(c[7], W7));
    b1 = _mm256_sub_epi32(b1, mul(c[7], W5));
    b2 = _mm256_add_epi32(b2, mul(c[7], W3));
    b3 = _mm256_sub_epi32(b3, mul(c[7], W1));
  }
  store_row<Add>(_mm256_add_epi32(a0, b0), dst);
  store_row<Add>(_mm256_add_epi32(a1, b1), dst + stride);
  store_row<Add>(_mm256_add_epi32(a2, b2), dst + 2 * stride);
  store_row<Add>(_mm256_add_epi32(a3, b3), dst + 3 * stride);
  store_row<Add>(_mm256_sub_epi32(a3, b3), dst + 4 * stride);
  store_row<Add>(_mm256_sub_epi32(a2, b2), dst + 5 * stride);
  store_row<Add>(_mm256_sub_epi32(a1, b1), dst + 6 * stride);
  store_row<Add>(_mm256_sub_epi32(a0, b0), dst + 7 * stride);
  const __m256i zero = _mm256_setzero_si256();
  for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * i), zero);
}

}  // namespace

void idct_put(int32_t* block, uint8_t* dst, int stride) { idct<false>(block, dst, stride); }
void idct_add(int32_t* block, uint8_t* dst, int stride) { idct<true>(block, dst, stride); }

}  // namespace avx2

}  // namespace earlydec
