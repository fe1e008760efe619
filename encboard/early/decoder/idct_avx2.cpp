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

constexpr int kRowShift = 11;

// Transposes the 8 x 8 values in r.
inline void transpose(__m256i* r) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// True when every value lies in -limit .. limit - 1.
inline bool within(const __m256i* r, int limit) {
  const __m256i low = _mm256_set1_epi32(-limit), high = _mm256_set1_epi32(limit - 1);
  __m256i out = _mm256_setzero_si256();
  for (int i = 0; i < 8; ++i)
    out = _mm256_or_si256(out, _mm256_or_si256(_mm256_cmpgt_epi32(low, r[i]), _mm256_cmpgt_epi32(r[i], high)));
  return _mm256_testz_si256(out, out);
}

// The row pass of the plain routine on all eight rows at once (lane = row),
// for rows within -2048..2047: a row with only its first value gives eight
// times it, as in the plain routine. Leaves the row results in r (row i in
// r[i]) and sets the bit of every row that is not zero in rows.
inline void row_pass(__m256i* r, unsigned* rows) {
  transpose(r);  // r[k] = value k of every row
  __m256i ac = r[1];
  for (int k = 2; k < 8; ++k) ac = _mm256_or_si256(ac, r[k]);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i dc_only = _mm256_cmpeq_epi32(ac, zero);
  const __m256i any = _mm256_or_si256(ac, r[0]);
  *rows = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(any, zero)))) & 0xffu;
  __m256i a0 = _mm256_add_epi32(mul(r[0], W4), _mm256_set1_epi32(1 << (kRowShift - 1)));
  __m256i a1 = a0, a2 = a0, a3 = a0;
  a0 = _mm256_add_epi32(a0, mul(r[2], W2));
  a1 = _mm256_add_epi32(a1, mul(r[2], W6));
  a2 = _mm256_sub_epi32(a2, mul(r[2], W6));
  a3 = _mm256_sub_epi32(a3, mul(r[2], W2));
  __m256i b0 = _mm256_add_epi32(mul(r[1], W1), mul(r[3], W3));
  __m256i b1 = _mm256_sub_epi32(mul(r[1], W3), mul(r[3], W7));
  __m256i b2 = _mm256_sub_epi32(mul(r[1], W5), mul(r[3], W1));
  __m256i b3 = _mm256_sub_epi32(mul(r[1], W7), mul(r[3], W5));
  const __m256i e4 = mul(r[4], W4);
  a0 = _mm256_add_epi32(a0, _mm256_add_epi32(e4, mul(r[6], W6)));
  a1 = _mm256_sub_epi32(a1, _mm256_add_epi32(e4, mul(r[6], W2)));
  a2 = _mm256_add_epi32(a2, _mm256_sub_epi32(mul(r[6], W2), e4));
  a3 = _mm256_add_epi32(a3, _mm256_sub_epi32(e4, mul(r[6], W6)));
  b0 = _mm256_add_epi32(b0, _mm256_add_epi32(mul(r[5], W5), mul(r[7], W7)));
  b1 = _mm256_sub_epi32(b1, _mm256_add_epi32(mul(r[5], W1), mul(r[7], W5)));
  b2 = _mm256_add_epi32(b2, _mm256_add_epi32(mul(r[5], W7), mul(r[7], W3)));
  b3 = _mm256_add_epi32(b3, _mm256_sub_epi32(mul(r[5], W3), mul(r[7], W1)));
  const __m256i dc = _mm256_slli_epi32(r[0], 3);
  auto out = [&](__m256i v) { return _mm256_blendv_epi8(_mm256_srai_epi32(v, kRowShift), dc, dc_only); };
  r[0] = out(_mm256_add_epi32(a0, b0));
  r[7] = out(_mm256_sub_epi32(a0, b0));
  r[1] = out(_mm256_add_epi32(a1, b1));
  r[6] = out(_mm256_sub_epi32(a1, b1));
  r[2] = out(_mm256_add_epi32(a2, b2));
  r[5] = out(_mm256_sub_epi32(a2, b2));
  r[3] = out(_mm256_add_epi32(a3, b3));
  r[4] = out(_mm256_sub_epi32(a3, b3));
  transpose(r);  // back to r[i] = row i
}

template <bool Add>
void idct(int32_t* block, uint8_t* dst, int stride) {
  unsigned rows;
  __m256i c[8];
  for (int i = 0; i < 8; ++i) c[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * i));
  bool fast = within(c, 2048);
  if (fast) {
    row_pass(c, &rows);
    fast = within(c, 16384);
    if (!fast)
      for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * i), c[i]);
  } else {
    fast = plain::idct_rows(block, &rows);
    if (fast)
      for (int i = 0; i < 8; ++i) c[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * i));
  }
  if (!fast) {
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

// Only the first coefficient (see the plain routine): one value for every
// pixel, added with unsigned saturation as its magnitude up or down.
inline int dc_value(int32_t dc) { return (W4 * (dc * 8 + ((1 << (kColShift - 1)) / W4))) >> kColShift; }

void idct_put_dc(int32_t* block, uint8_t* dst, int stride) {
  const int v = dc_value(block[0]);
  block[0] = 0;
  const __m128i p = _mm_set1_epi8(static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : v));
  for (int y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * stride), p);
}

void idct_add_dc(int32_t* block, uint8_t* dst, int stride) {
  const int v = dc_value(block[0]);
  block[0] = 0;
  const int m = v < 0 ? -v : v;
  const __m128i d = _mm_set1_epi8(static_cast<char>(m > 255 ? 255 : m));
  for (int y = 0; y < 8; ++y) {
    __m128i* at = reinterpret_cast<__m128i*>(dst + y * stride);
    const __m128i r = _mm_loadl_epi64(at);
    _mm_storel_epi64(at, v < 0 ? _mm_subs_epu8(r, d) : _mm_adds_epu8(r, d));
  }
}

void idct_put(int32_t* block, uint8_t* dst, int stride) { idct<false>(block, dst, stride); }
void idct_add(int32_t* block, uint8_t* dst, int stride) { idct<true>(block, dst, stride); }

}  // namespace avx2

}  // namespace earlydec
