// SIMD versions of the per-pixel routines: the SSE2 set, and the AVX2 set
// (the SSE2 set with a 32-bit dequantisation where the coefficients allow it,
// a 16-lane interpolation filter, and the AVX2 loop filter of
// loop_filter_avx2.cpp). Each computes exactly what
// the plain routine computes: the transform keeps 32-bit lanes and takes the
// dequantisation product in 64 bits, the filters keep their sums in 16-bit
// lanes (which hold every sum of 8-bit samples), averages use byte averages.
#include "ravplaym4/decoder/dsp_dispatch.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "ravplaym4/decoder/tables.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#define RAVDEC_HAVE_SSE2 1
#endif

namespace ravdec {

#ifdef RAVDEC_HAVE_SSE2
namespace {

inline __m128i mul13(__m128i x) {
  return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(x, 3), _mm_slli_epi32(x, 2)), x);
}
inline __m128i mul7(__m128i x) { return _mm_sub_epi32(_mm_slli_epi32(x, 3), x); }
inline __m128i mul17(__m128i x) { return _mm_add_epi32(_mm_slli_epi32(x, 4), x); }

// One-dimensional transform across four vectors (lane by lane).
inline void transform4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i z0 = mul13(_mm_add_epi32(x0, x2)), z1 = mul13(_mm_sub_epi32(x0, x2));
  const __m128i z2 = _mm_sub_epi32(mul7(x1), mul17(x3)), z3 = _mm_add_epi32(mul17(x1), mul7(x3));
  x0 = _mm_add_epi32(z0, z3);
  x1 = _mm_add_epi32(z1, z2);
  x2 = _mm_sub_epi32(z1, z2);
  x3 = _mm_sub_epi32(z0, z3);
}

inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

inline __m128i load4x16(const int16_t* p) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

// sign(v) * ((|v| * m + 2^19) >> 20), then the low 16 bits as a signed value.
inline __m128i dequant(__m128i v, __m128i m) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  const __m128i mag = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
  const __m128i round = _mm_set_epi32(0, 1 << 19, 0, 1 << 19);
  const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(mag, m), round), 20);
  const __m128i odd = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(mag, 32), m), round), 20);
  const __m128i r = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
  const __m128i signed_r = _mm_sub_epi32(_mm_xor_si128(r, sign), sign);
  return _mm_srai_epi32(_mm_slli_epi32(signed_r, 16), 16);
}

// Residual of one block: two vectors of eight 16-bit values (rows 0-1, 2-3).
inline void residual(const int16_t* c, int q, __m128i& rows01, __m128i& rows23) {
  __m128i r0 = load4x16(c), r1 = load4x16(c + 4), r2 = load4x16(c + 8), r3 = load4x16(c + 12);
  transform4(r0, r1, r2, r3);  // columns: lanes are horizontal frequencies
  transpose4(r0, r1, r2, r3);  // now lanes are rows of t
  transform4(r0, r1, r2, r3);  // vector k holds column k of v, lanes are rows
  transpose4(r0, r1, r2, r3);  // vector r holds row r of v
  const __m128i m = _mm_set1_epi32(kDequant[q]);
  rows01 = _mm_packs_epi32(dequant(r0, m), dequant(r1, m));
  rows23 = _mm_packs_epi32(dequant(r2, m), dequant(r3, m));
}

inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

inline uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void store_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The flat residual of a block whose only coefficient is the first.
inline int16_t dc_residual(int c, int q) { return first_only_residual(c, kDequant[q]); }

// Two bits per coefficient of a block, set where it is zero: -1 for a block
// without coefficients, -1 but for the low two bits for a DC-only block.
inline int zero_bits(const int16_t* coef) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ca = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef));
  const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(ca, zero)) | _mm_movemask_epi8(_mm_cmpeq_epi16(cb, zero)) << 16;
}

inline void copy_block4(uint8_t* dst, const uint8_t* pred, int pred_stride, int stride) {
  for (int r = 0; r < 4; ++r) std::memcpy(dst + r * stride, pred + r * pred_stride, 4);
}

// dst rows = clip(pred rows + residual rows).
inline void add_residual(uint8_t* dst, const uint8_t* pred, int pred_stride, int stride, __m128i r01,
                         __m128i r23) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i p01 = _mm_unpacklo_epi8(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(load_u32(pred))),
                         _mm_cvtsi32_si128(int(load_u32(pred + pred_stride)))),
      zero);
  const __m128i p23 = _mm_unpacklo_epi8(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(load_u32(pred + 2 * pred_stride))),
                         _mm_cvtsi32_si128(int(load_u32(pred + 3 * pred_stride)))),
      zero);
  const __m128i out = _mm_packus_epi16(_mm_adds_epi16(p01, r01), _mm_adds_epi16(p23, r23));
  store_u32(dst, uint32_t(_mm_cvtsi128_si32(out)));
  store_u32(dst + stride, uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(out, 4))));
  store_u32(dst + 2 * stride, uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(out, 8))));
  store_u32(dst + 3 * stride, uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(out, 12))));
}

// dst rows = clip(pred rows + residual) for one 4 x 4 block.
void add_block(const int16_t* coef, uint8_t* dst, const uint8_t* pred, int pred_stride, int q,
               int stride) {
  const int zeros = zero_bits(coef);
  if (zeros == -1) return copy_block4(dst, pred, pred_stride, stride);
  __m128i r01, r23;
  if ((zeros | 3) == -1)
    r01 = r23 = _mm_set1_epi16(dc_residual(coef[0], q));
  else
    residual(coef, q, r01, r23);
  add_residual(dst, pred, pred_stride, stride, r01, r23);
}

void add_block_dc(const int16_t* coef, uint8_t* dst, int dc, int q, int stride) {
  uint8_t flat[16];
  std::memset(flat, dc, 16);
  add_block(coef, dst, flat, 4, q, stride);
}

// An 8 x 8 chroma block against pred whose four blocks hold at most their
// first coefficient: a constant residual per 4 x 4 block.
void inter_chroma_8x8_first_only(const int16_t* coef, uint8_t* dst, const uint8_t* pred,
                                 int pred_stride, int q, int stride) {
  const int16_t d0 = dc_residual(coef[0], q), d1 = dc_residual(coef[16], q);
  const int16_t d2 = dc_residual(coef[32], q), d3 = dc_residual(coef[48], q);
  const __m128i top = _mm_setr_epi16(d0, d0, d0, d0, d1, d1, d1, d1);
  const __m128i bottom = _mm_setr_epi16(d2, d2, d2, d2, d3, d3, d3, d3);
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    const __m128i res = r < 4 ? top : bottom;
    const __m128i two = _mm_unpacklo_epi64(load8(pred + r * pred_stride), load8(pred + (r + 1) * pred_stride));
    const __m128i out = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(two, zero), res),
                                         _mm_adds_epi16(_mm_unpackhi_epi8(two, zero), res));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * stride), out);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * stride), _mm_unpackhi_epi64(out, out));
  }
}

// An 8 x 8 chroma block against pred from its four coefficient
// blocks. Chroma blocks mostly carry no coefficient or only the first: when
// no block has a coefficient past the first, the four flat residuals are
// added to all eight rows at once; otherwise each block goes through
// AddPred.
template <void (*AddPred)(const int16_t*, uint8_t*, const uint8_t*, int, int, int)>
void inter_chroma_8x8(int16_t* coef, uint8_t* dst, const uint8_t* pred, int pred_stride, int q,
                      int stride) {
  const __m128i first_lane = _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1);
  __m128i rest = _mm_setzero_si128();
  for (int b = 0; b < 4; ++b) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 16 * b));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 16 * b + 8));
    rest = _mm_or_si128(rest, _mm_or_si128(_mm_and_si128(lo, first_lane), hi));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(rest, _mm_setzero_si128())) != 0xFFFF) {
    for (int b = 0; b < 4; ++b) {
      const int ox = (b & 1) * 4, oy = (b >> 1) * 4;
      AddPred(coef + 16 * b, dst + oy * stride + ox, pred + oy * pred_stride + ox, pred_stride, q, stride);
    }
    return;
  }
  inter_chroma_8x8_first_only(coef, dst, pred, pred_stride, q, stride);
}

#if defined(__x86_64__)
#define RAVDEC_AVX2 __attribute__((target("avx2")))

// Both passes of the transform at most multiply the largest coefficient
// magnitude by 50 each; up to this magnitude the dequantisation product with
// its rounding stays below 2^32 and can be taken in 32-bit lanes.
const std::array<uint16_t, 32> kSmallCoefficient = [] {
  std::array<uint16_t, 32> limit{};
  for (int q = 0; q < 32; ++q)
    limit[size_t(q)] = uint16_t(((uint64_t{1} << 32) - (1 << 19) - 1) / (2500 * uint64_t(kDequant[q])));
  return limit;
}();

// sign(v) * ((|v| * m + 2^19) >> 20) where the product fits in 32 bits.
RAVDEC_AVX2 inline __m128i dequant_small(__m128i v, __m128i m, __m128i round) {
  const __m128i mag = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(_mm_abs_epi32(v), m), round), 20);
  return _mm_sign_epi32(mag, v);
}

// The residual of a block whose coefficients are all within the limit of q:
// the same transform, the dequantisation in 32-bit lanes. False otherwise.
RAVDEC_AVX2 inline bool residual_small(const int16_t* c, int q, __m128i& rows01, __m128i& rows23) {
  const __m128i limit = _mm_set1_epi16(int16_t(kSmallCoefficient[size_t(q)]));
  const __m128i ca = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
  // Magnitudes as unsigned 16-bit values (-32768 gives 32768).
  const __m128i over = _mm_or_si128(_mm_subs_epu16(_mm_abs_epi16(ca), limit),
                                    _mm_subs_epu16(_mm_abs_epi16(cb), limit));
  if (!_mm_testz_si128(over, over)) return false;
  __m128i r0 = load4x16(c), r1 = load4x16(c + 4), r2 = load4x16(c + 8), r3 = load4x16(c + 12);
  transform4(r0, r1, r2, r3);
  transpose4(r0, r1, r2, r3);
  transform4(r0, r1, r2, r3);
  transpose4(r0, r1, r2, r3);
  const __m128i m = _mm_set1_epi32(kDequant[q]), round = _mm_set1_epi32(1 << 19);
  rows01 = _mm_packs_epi32(dequant_small(r0, m, round), dequant_small(r1, m, round));
  rows23 = _mm_packs_epi32(dequant_small(r2, m, round), dequant_small(r3, m, round));
  return true;
}

RAVDEC_AVX2 void add_block_avx2(const int16_t* coef, uint8_t* dst, const uint8_t* pred, int pred_stride,
                                int q, int stride) {
  // Whether a block is empty, flat or full is a coin toss from block to
  // block; the full transform costs less than a mispredicted branch, and
  // gives zero and flat residuals exactly.
  __m128i r01, r23;
  if (!residual_small(coef, q, r01, r23)) residual(coef, q, r01, r23);
  add_residual(dst, pred, pred_stride, stride, r01, r23);
}

RAVDEC_AVX2 void add_block_dc_avx2(const int16_t* coef, uint8_t* dst, int dc, int q, int stride) {
  uint8_t flat[16];
  std::memset(flat, dc, 16);
  add_block_avx2(coef, dst, flat, 4, q, stride);
}
#endif

// --- Interpolation -------------------------------------------------------------

// The 6-tap filter on eight 16-bit lanes: (a - 5b + 20c + 20d - 5e + f + 16) >> 5.
inline __m128i tap6(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  const __m128i cd = _mm_add_epi16(c, d), be = _mm_add_epi16(b, e);
  __m128i s = _mm_add_epi16(a, f);
  s = _mm_add_epi16(s, _mm_add_epi16(_mm_slli_epi16(cd, 4), _mm_slli_epi16(cd, 2)));
  s = _mm_sub_epi16(s, _mm_add_epi16(_mm_slli_epi16(be, 2), be));
  return _mm_srai_epi16(_mm_add_epi16(s, _mm_set1_epi16(16)), 5);
}

inline __m128i widen_lo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i widen_hi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
inline __m128i loadu(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Six-tap filter over six 16-byte rows (or the 16 bytes at six offsets).
inline __m128i filter16(const __m128i v[6]) {
  const __m128i lo = tap6(widen_lo(v[0]), widen_lo(v[1]), widen_lo(v[2]), widen_lo(v[3]),
                          widen_lo(v[4]), widen_lo(v[5]));
  const __m128i hi = tap6(widen_hi(v[0]), widen_hi(v[1]), widen_hi(v[2]), widen_hi(v[3]),
                          widen_hi(v[4]), widen_hi(v[5]));
  return _mm_packus_epi16(lo, hi);
}

inline __m128i filter8(const __m128i v[6]) {
  const __m128i lo = tap6(widen_lo(v[0]), widen_lo(v[1]), widen_lo(v[2]), widen_lo(v[3]),
                          widen_lo(v[4]), widen_lo(v[5]));
  return _mm_packus_epi16(lo, lo);
}

// The 16-wide six-tap filter of the SSE2 set. The interpolation below is
// written once over such a filter and inlined into each set's entry point, so
// that the AVX2 entry point compiles it with the AVX2 filter.
struct Sse2Taps {
  static inline __m128i taps16(const __m128i v[6]) { return filter16(v); }
};

#define RAVDEC_ALWAYS_INLINE inline __attribute__((always_inline))

// Horizontal half samples of n (16 or 8) columns from a; every column must
// lie at 4 .. w - 5 so that all taps are inside the row.
template <class Taps>
RAVDEC_ALWAYS_INLINE void half_row_simd(const uint8_t* row, int a, int n, uint8_t* out) {
  __m128i v[6];
  if (n == 16) {
    for (int k = 0; k < 6; ++k) v[k] = loadu(row + a - 2 + k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Taps::taps16(v));
  } else {
    for (int k = 0; k < 6; ++k) v[k] = load8(row + a - 2 + k);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), filter8(v));
  }
}

// Horizontal half samples of n (16 or 8) columns from a anywhere in a row of
// w: the taps read a padded copy of the row, and the columns within four of
// either end, which keep their whole samples, are put back afterwards. The
// padding reaches only those columns' taps.
template <class Taps>
RAVDEC_ALWAYS_INLINE void half_row_any(const uint8_t* row, int w, int a, int n, uint8_t* out) {
  if (a >= 4 && a + n <= w - 4) {
    half_row_simd<Taps>(row, a, n, out);
    return;
  }
  alignas(16) uint8_t padded[32] = {};  // columns a - 2 .. a + n + 3 from padded[0]
  const int lo = a - 2 < 0 ? 0 : a - 2, hi = a + n + 4 > w ? w : a + n + 4;
  std::memcpy(padded + (lo - (a - 2)), row + lo, size_t(hi - lo));
  half_row_simd<Taps>(padded, 2, n, out);
  for (int c = a; c < a + n && c < 4; ++c) out[c - a] = row[c];
  for (int c = w - 4 > a ? w - 4 : a; c < a + n; ++c) out[c - a] = row[c];
}

// One row of n (16 or 8) samples.
inline void copy_row(uint8_t* dst, const uint8_t* src, int n) {
  if (n == 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), loadu(src));
  else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), load8(src));
}

template <class Taps>
RAVDEC_ALWAYS_INLINE int sample_diagonal_with(const uint8_t* plane, int w, int h, int a, int b, int n,
                                              uint8_t* out, int out_stride, uint8_t* tmp) {
  const int lo = b - 2 < 0 ? 0 : b - 2;
  const int hi = b + n + 2 > h - 1 ? h - 1 : b + n + 2;
  for (int r = lo; r <= hi; ++r) half_row_any<Taps>(plane + r * w, w, a, n, tmp + (r - lo) * 16);
  for (int j = 0; j < n; ++j) {
    const int r = b + j;
    const uint8_t* t = tmp + (r - lo) * 16;
    uint8_t* dst = out + j * out_stride;
    if (r < 2 || r >= h - 3) {
      copy_row(dst, t, n);
      continue;
    }
    __m128i v[6];
    for (int k = 0; k < 6; ++k) v[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(t + (k - 2) * 16));
    const __m128i f = Taps::taps16(v);
    if (n == 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), f);
    else
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), f);
  }
  return lo;
}

template <class Taps>
RAVDEC_ALWAYS_INLINE void sample_block_with(const uint8_t* plane, int w, int h, SampleKind kind, int a,
                                            int b, int n, uint8_t* out, int out_stride) {
  switch (kind) {
    case SampleKind::kPixel:
      for (int j = 0; j < n; ++j) copy_row(out + j * out_stride, plane + (b + j) * w + a, n);
      return;
    case SampleKind::kHorizontal:
      for (int j = 0; j < n; ++j) half_row_any<Taps>(plane + (b + j) * w, w, a, n, out + j * out_stride);
      return;
    case SampleKind::kVertical:
      for (int j = 0; j < n; ++j) {
        const int r = b + j;
        const uint8_t* src = plane + r * w + a;
        uint8_t* dst = out + j * out_stride;
        if (r < 2 || r >= h - 3) {
          copy_row(dst, src, n);
          continue;
        }
        __m128i v[6];
        if (n == 16) {
          for (int k = 0; k < 6; ++k) v[k] = loadu(src + (k - 2) * w);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), Taps::taps16(v));
        } else {
          for (int k = 0; k < 6; ++k) v[k] = load8(src + (k - 2) * w);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), filter8(v));
        }
      }
      return;
    case SampleKind::kDiagonal: {
      alignas(16) uint8_t tmp[21 * 16];
      sample_diagonal_with<Taps>(plane, w, h, a, b, n, out, out_stride, tmp);
      return;
    }
  }
}

void sample_block_simd(const uint8_t* plane, int w, int h, SampleKind kind, int a, int b, int n,
                       uint8_t* out, int out_stride) {
  sample_block_with<Sse2Taps>(plane, w, h, kind, a, b, n, out, out_stride);
}

int sample_diagonal_simd(const uint8_t* plane, int w, int h, int a, int b, int n, uint8_t* out,
                         int out_stride, uint8_t* half_rows) {
  return sample_diagonal_with<Sse2Taps>(plane, w, h, a, b, n, out, out_stride, half_rows);
}

#if defined(__x86_64__)
// The six-tap filter on sixteen 16-bit lanes at once.
struct Avx2Taps {
  RAVDEC_AVX2 static inline __m128i taps16(const __m128i v[6]) {
    const __m256i a = _mm256_cvtepu8_epi16(v[0]), f = _mm256_cvtepu8_epi16(v[5]);
    const __m256i cd = _mm256_add_epi16(_mm256_cvtepu8_epi16(v[2]), _mm256_cvtepu8_epi16(v[3]));
    const __m256i be = _mm256_add_epi16(_mm256_cvtepu8_epi16(v[1]), _mm256_cvtepu8_epi16(v[4]));
    __m256i s = _mm256_add_epi16(a, f);
    s = _mm256_add_epi16(s, _mm256_add_epi16(_mm256_slli_epi16(cd, 4), _mm256_slli_epi16(cd, 2)));
    s = _mm256_sub_epi16(s, _mm256_add_epi16(_mm256_slli_epi16(be, 2), be));
    s = _mm256_srai_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(16)), 5);
    return _mm_packus_epi16(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  }
};

RAVDEC_AVX2 void sample_block_avx2(const uint8_t* plane, int w, int h, SampleKind kind, int a, int b,
                                   int n, uint8_t* out, int out_stride) {
  sample_block_with<Avx2Taps>(plane, w, h, kind, a, b, n, out, out_stride);
}

RAVDEC_AVX2 int sample_diagonal_avx2(const uint8_t* plane, int w, int h, int a, int b, int n,
                                     uint8_t* out, int out_stride, uint8_t* half_rows) {
  return sample_diagonal_with<Avx2Taps>(plane, w, h, a, b, n, out, out_stride, half_rows);
}
#endif

// --- Averages ---------------------------------------------------------------------

void average_blocks(const DecodedPicture& past, const DecodedPicture& future, uint8_t* dst_y,
                    int dst_stride, uint8_t* dst_cb, uint8_t* dst_cr, int dst_cstride, int fx,
                    int fy, int bx, int by, int w) {
  for (int j = 0; j < 16; ++j) {
    const __m128i p = loadu(past.y + (fy + j) * w + fx);
    const __m128i f = loadu(future.y + (by + j) * w + bx);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst_y + j * dst_stride), _mm_avg_epu8(p, f));
  }
  const int cw = w / 2;
  for (int j = 0; j < 8; ++j) {
    const int po = (fy / 2 + j) * cw + fx / 2, fo = (by / 2 + j) * cw + bx / 2;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_cb + j * dst_cstride),
                     _mm_avg_epu8(load8(past.cb + po), load8(future.cb + fo)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_cr + j * dst_cstride),
                     _mm_avg_epu8(load8(past.cr + po), load8(future.cr + fo)));
  }
}

// --- Loop filter -------------------------------------------------------------------

// Transposes a 16 x 16 byte matrix held in 16 rows: four perfect shuffles.
inline void transpose16(__m128i r[16]) {
  for (int stage = 0; stage < 4; ++stage) {
    __m128i t[16];
    for (int i = 0; i < 8; ++i) {
      t[2 * i] = _mm_unpacklo_epi8(r[i], r[i + 8]);
      t[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + 8]);
    }
    for (int i = 0; i < 16; ++i) r[i] = t[i];
  }
}

inline __m128i absdiff16(__m128i a, __m128i b) {
  return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a));
}
inline __m128i clamp16(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
inline __m128i select16(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i load8w(const uint8_t* p) { return widen_lo(load8(p)); }
inline void store8w(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

// The limits of one macroblock's edges, as vectors.
struct EdgeLimits {
  __m128i alpha_less;  // bytes: alpha - 1
  __m128i beta_less;   // bytes: beta - 1
  __m128i c0;          // 16-bit lanes: c0
  __m128i c0_low;      // 16-bit lanes: -(c0 + 1)
};

// Byte mask of the lanes where |a - b| < limit + 1.
inline __m128i below(__m128i a, __m128i b, __m128i limit_less) {
  const __m128i diff = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  return _mm_cmpeq_epi8(_mm_subs_epu8(diff, limit_less), _mm_setzero_si128());
}

// One half (eight positions, 16-bit lanes) of an edge whose lanes pass the
// edge test (mask). Writes the new p0 and q0, and for luma p1 and q1.
template <bool kLuma>
inline void edge_lanes(__m128i mask, __m128i ap, __m128i aq, __m128i p2, __m128i p1, __m128i p0,
                       __m128i q0, __m128i q1, __m128i q2, const EdgeLimits& l, __m128i* np1,
                       __m128i* np0, __m128i* nq0, __m128i* nq1) {
  const __m128i delta = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)),
                    _mm_set1_epi16(4)),
      3);
  __m128i c = l.c0;
  if (kLuma) c = _mm_sub_epi16(_mm_sub_epi16(c, ap), aq);  // masks are -1 where set
  const __m128i d =
      clamp16(delta, _mm_sub_epi16(_mm_setzero_si128(), _mm_add_epi16(c, _mm_set1_epi16(1))), c);
  *np0 = select16(mask, _mm_add_epi16(p0, d), p0);
  *nq0 = select16(mask, _mm_sub_epi16(q0, d), q0);
  if (kLuma) {
    const __m128i ep = clamp16(
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, p0), _mm_slli_epi16(p1, 1)), 1), l.c0_low, l.c0);
    const __m128i eq = clamp16(
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, q0), _mm_slli_epi16(q1, 1)), 1), l.c0_low, l.c0);
    *np1 = select16(_mm_and_si128(mask, ap), _mm_add_epi16(p1, ep), p1);
    *nq1 = select16(_mm_and_si128(mask, aq), _mm_add_epi16(q1, eq), q1);
  }
}

// Sixteen positions of one edge on byte vectors. q points at the q0 vector of
// the unfiltered samples (p2 .. q2 at q[-3] .. q[2]; chroma reads q[-2] .. q[1]),
// o at the q0 vector of the output, where the filtered p0 and q0 (and for luma
// p1 and q1) are written.
template <bool kLuma>
inline void edge16(const __m128i* q, __m128i* o, const EdgeLimits& l) {
  const __m128i p1 = q[-2], p0 = q[-1], q0 = q[0], q1 = q[1];
  const __m128i mask = _mm_and_si128(below(p0, q0, l.alpha_less),
                                     _mm_and_si128(below(p1, p0, l.beta_less), below(q1, q0, l.beta_less)));
  if (_mm_movemask_epi8(mask) == 0) return;
  __m128i p2 = _mm_setzero_si128(), q2 = p2, ap = p2, aq = p2;
  if (kLuma) {
    p2 = q[-3], q2 = q[2];
    ap = below(p2, p0, l.beta_less);
    aq = below(q2, q0, l.beta_less);
  }
  const __m128i m_lo = _mm_unpacklo_epi8(mask, mask), m_hi = _mm_unpackhi_epi8(mask, mask);
  const __m128i ap_lo = _mm_unpacklo_epi8(ap, ap), ap_hi = _mm_unpackhi_epi8(ap, ap);
  const __m128i aq_lo = _mm_unpacklo_epi8(aq, aq), aq_hi = _mm_unpackhi_epi8(aq, aq);
  __m128i np1[2], np0[2], nq0[2], nq1[2];
  edge_lanes<kLuma>(m_lo, ap_lo, aq_lo, widen_lo(p2), widen_lo(p1), widen_lo(p0), widen_lo(q0),
                    widen_lo(q1), widen_lo(q2), l, &np1[0], &np0[0], &nq0[0], &nq1[0]);
  edge_lanes<kLuma>(m_hi, ap_hi, aq_hi, widen_hi(p2), widen_hi(p1), widen_hi(p0), widen_hi(q0),
                    widen_hi(q1), widen_hi(q2), l, &np1[1], &np0[1], &nq0[1], &nq1[1]);
  // packus clips to 0..255.
  o[-1] = _mm_packus_epi16(np0[0], np0[1]);
  o[0] = _mm_packus_epi16(nq0[0], nq0[1]);
  if (kLuma) {
    o[-2] = _mm_packus_epi16(np1[0], np1[1]);
    o[1] = _mm_packus_epi16(nq1[0], nq1[1]);
  }
}

// Luma: vertical edges at columns 0, 4, 8, 12 on the transposed block (the
// unfiltered columns -4 .. 15 of rows 0 .. 15), then horizontal edges at rows
// 0, 4, 8, 12 on rows -4 .. 15 as they stand after the vertical pass.
// Columns 12 .. 15 of rows 0 .. 15 from origin, one vector per column with
// the rows as lanes: four rows of four bytes per vector, a 4 x 4 byte
// transpose inside each, then a 4 x 4 transpose of 32-bit words across them.
inline void right_columns(const uint8_t* origin, int stride, __m128i* c) {
  __m128i q[4];
  for (int k = 0; k < 4; ++k) {
    const uint8_t* p = origin + 4 * k * stride + 12;
    const __m128i r0 = _mm_cvtsi32_si128(int(load_u32(p)));
    const __m128i r1 = _mm_cvtsi32_si128(int(load_u32(p + stride)));
    const __m128i r2 = _mm_cvtsi32_si128(int(load_u32(p + 2 * stride)));
    const __m128i r3 = _mm_cvtsi32_si128(int(load_u32(p + 3 * stride)));
    const __m128i v = _mm_unpacklo_epi64(_mm_unpacklo_epi32(r0, r1), _mm_unpacklo_epi32(r2, r3));
    const __m128i t = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
    q[k] = _mm_unpacklo_epi8(t, _mm_srli_si128(t, 8));  // word j: column j of the four rows
  }
  const __m128i t0 = _mm_unpacklo_epi32(q[0], q[1]), t1 = _mm_unpacklo_epi32(q[2], q[3]);
  const __m128i t2 = _mm_unpackhi_epi32(q[0], q[1]), t3 = _mm_unpackhi_epi32(q[2], q[3]);
  c[0] = _mm_unpacklo_epi64(t0, t1);
  c[1] = _mm_unpackhi_epi64(t0, t1);
  c[2] = _mm_unpacklo_epi64(t2, t3);
  c[3] = _mm_unpackhi_epi64(t2, t3);
}

void filter_luma(uint8_t* origin, int stride, const EdgeLimits& l) {
  __m128i col[20];
  for (int r = 0; r < 16; ++r) col[r] = loadu(origin + r * stride - 4);  // columns -4 .. 11
  transpose16(col);
  right_columns(origin, stride, col + 16);  // columns 12 .. 15
  // The columns written, -2 .. 13.
  __m128i out[16];
  for (int k = 0; k < 16; ++k) out[k] = col[k + 2];
  for (int e = 0; e < 16; e += 4) edge16<true>(col + e + 4, out + e + 2, l);
  transpose16(out);
  for (int r = 0; r < 16; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(origin + r * stride - 2), out[r]);

  __m128i row[20], done[20];
  for (int r = 0; r < 20; ++r) done[r] = row[r] = loadu(origin + (r - 4) * stride);
  for (int e = 0; e < 16; e += 4) edge16<true>(row + e + 4, done + e + 4, l);
  for (int r = 2; r < 18; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(origin + (r - 4) * stride), done[r]);
}

// Ten bytes from p (columns -2 .. 7 when p is at column -2), zero above.
inline __m128i load10(const uint8_t* p) {
  uint16_t tail;
  std::memcpy(&tail, p + 8, 2);
  return _mm_insert_epi16(load8(p), tail, 4);
}

// Both chroma planes at once: the lanes hold the eight rows (or columns) of
// Cb, then the eight of Cr. Vertical edges at columns 0, 2, 4, 6 on the
// transposed unfiltered columns -2 .. 7; then horizontal edges at rows 0, 2,
// 4, 6 on rows -2 .. 7 as they stand after the vertical pass.
void filter_chroma(uint8_t* cb, uint8_t* cr, int stride, const EdgeLimits& l) {
  __m128i col[16];
  for (int r = 0; r < 8; ++r) {
    col[r] = load10(cb + r * stride - 2);
    col[8 + r] = load10(cr + r * stride - 2);
  }
  transpose16(col);  // col[k] is column k - 2
  __m128i out[16];
  for (int k = 0; k < 16; ++k) out[k] = col[k];
  for (int e = 0; e < 8; e += 2) edge16<false>(col + e + 2, out + e + 2, l);
  transpose16(out);  // out[r] is row r of Cb (r < 8) or of Cr, from column -2
  for (int r = 0; r < 8; ++r) {
    // Columns -1 .. 6 are the ones written.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + r * stride - 1), _mm_srli_si128(out[r], 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + r * stride - 1), _mm_srli_si128(out[8 + r], 1));
  }

  __m128i row[10], done[10];
  for (int r = 0; r < 10; ++r)
    done[r] = row[r] = _mm_unpacklo_epi64(load8(cb + (r - 2) * stride), load8(cr + (r - 2) * stride));
  for (int e = 0; e < 8; e += 2) edge16<false>(row + e + 2, done + e + 2, l);
  for (int r = 1; r < 9; ++r) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + (r - 2) * stride), done[r]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + (r - 2) * stride), _mm_unpackhi_epi64(done[r], done[r]));
  }
}

void LoopFilterMacroblock(const DecodedPicture& pic, int x, int y, int width, int q) {
  if (x == 0 || y == 0) return;
  const int alpha = kFilterAlpha[q], beta = kFilterBeta[q], c0 = kFilterClip[q];
  if (beta == 0) return;  // no neighbour difference is below 0
  const EdgeLimits l{_mm_set1_epi8(char(alpha - 1)), _mm_set1_epi8(char(beta - 1)),
                     _mm_set1_epi16(int16_t(c0)), _mm_set1_epi16(int16_t(-(c0 + 1)))};
  filter_luma(pic.y + y * width + x, width, l);
  const int cw = width / 2;
  const int offset = (y / 2) * cw + x / 2;
  filter_chroma(pic.cb + offset, pic.cr + offset, cw, l);
}

bool processor_has_sse2() {
#if defined(__x86_64__)
  return true;  // every x86-64 processor and system runs SSE2
#else
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
#endif
}

}  // namespace

using Sse2Set = DspSet<add_block_dc, add_block, sample_block_simd, average_blocks>;

const DspRoutines* sse2_routines() {
  static const DspRoutines table = [] {
    DspRoutines t = Sse2Set::table(LoopFilterMacroblock);
    t.ReconstructInterChroma8x8 = inter_chroma_8x8<add_block>;
    t.ReconstructInterChroma8x8FirstOnly = inter_chroma_8x8_first_only;
    return t;
  }();
  static const bool available = processor_has_sse2();
  return available ? &table : nullptr;
}

#if defined(__x86_64__)
const DspRoutines* avx2_routines() {
  using Avx2Set = DspSet<add_block_dc_avx2, add_block_avx2, sample_block_avx2, average_blocks>;
  static const DspRoutines table = [] {
    DspRoutines t = Avx2Set::table(avx2::LoopFilterMacroblock);
    t.ReconstructInterChroma8x8 = inter_chroma_8x8<add_block_avx2>;
    t.ReconstructInterChroma8x8FirstOnly = inter_chroma_8x8_first_only;
    return t;
  }();
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available ? &table : nullptr;
}
#else
const DspRoutines* avx2_routines() { return nullptr; }
#endif

const DspRoutines* simd_routines() {
  static const DspRoutines* best = avx2_routines() ? avx2_routines() : sse2_routines();
  return best;
}

void sample_block_fast(const uint8_t* plane, int w, int h, SampleKind kind, int a, int b, int n,
                       uint8_t* out, int out_stride) {
#if defined(__x86_64__)
  static const SampleKernel best = avx2_routines()   ? sample_block_avx2
                                   : sse2_routines() ? sample_block_simd
                                                     : sample_block;
#else
  static const SampleKernel best = sse2_routines() ? sample_block_simd : sample_block;
#endif
  best(plane, w, h, kind, a, b, n, out, out_stride);
}

int sample_diagonal_fast(const uint8_t* plane, int w, int h, int a, int b, int n, uint8_t* out,
                         int out_stride, uint8_t* half_rows) {
  using DiagonalKernel = int (*)(const uint8_t*, int, int, int, int, int, uint8_t*, int, uint8_t*);
#if defined(__x86_64__)
  static const DiagonalKernel best = avx2_routines()   ? sample_diagonal_avx2
                                     : sse2_routines() ? sample_diagonal_simd
                                                       : sample_diagonal;
#else
  static const DiagonalKernel best = sse2_routines() ? sample_diagonal_simd : sample_diagonal;
#endif
  return best(plane, w, h, a, b, n, out, out_stride, half_rows);
}

#else
const DspRoutines* sse2_routines() { return nullptr; }
const DspRoutines* avx2_routines() { return nullptr; }
const DspRoutines* simd_routines() { return nullptr; }
void sample_block_fast(const uint8_t* plane, int w, int h, SampleKind kind, int a, int b, int n,
                       uint8_t* out, int out_stride) {
  sample_block(plane, w, h, kind, a, b, n, out, out_stride);
}
int sample_diagonal_fast(const uint8_t* plane, int w, int h, int a, int b, int n, uint8_t* out,
                         int out_stride, uint8_t* half_rows) {
  return sample_diagonal(plane, w, h, a, b, n, out, out_stride, half_rows);
}
#endif

}  // namespace ravdec
