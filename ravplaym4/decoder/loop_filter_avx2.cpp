// The in-loop filter with AVX2: computes exactly what the plain filter
// computes. The arithmetic of an edge runs on sixteen 16-bit lanes (which hold
// every sum of 8-bit samples) for sixteen positions at once.
//
// Vertical edges are filtered without a full transpose: the four edges of a
// row (columns 0, 4, 8, 12) read columns e - 3 .. e + 2 and write columns
// e - 2 .. e + 1, so one byte shuffle of a row gathers one sample of each of
// the four edges per 32-bit word, and a 4 x 4 word transpose over four rows
// gives vectors of 16 positions (4 rows x 4 edges). The written columns
// -2 .. 13 come back as one 16-byte row. Chroma does the same with its edges
// at columns 0, 2, 4, 6, and holds Cb in one 128-bit lane and Cr in the other.
//
// Only the functions below carry the AVX2 target, so nothing shared with the
// rest of the decoder is compiled for it; the table uses them only on
// processors that report AVX2.
#include <cstdint>
#include <cstring>

#include "ravplaym4/decoder/dsp_dispatch.h"
#include "ravplaym4/decoder/tables.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define RAVDEC_AVX2 __attribute__((target("avx2")))

namespace ravdec::avx2 {
namespace {

// The limits of one macroblock's edges, in 16-bit lanes.
struct Limits {
  __m256i alpha, beta, c0, c0_low;  // c0_low = -(c0 + 1)
};

RAVDEC_AVX2 inline __m256i below(__m256i a, __m256i b, __m256i limit) {
  return _mm256_cmpgt_epi16(limit, _mm256_abs_epi16(_mm256_sub_epi16(a, b)));
}

RAVDEC_AVX2 inline __m256i clamp(__m256i v, __m256i lo, __m256i hi) {
  return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi);
}

// One edge at sixteen positions. v holds p2, p1, p0, q0, q1, q2 (chroma reads
// p1 .. q1 only); o receives the new p1, p0, q0, q1 (chroma: p0, q0 only, in
// o[1] and o[2]). Lanes that fail the edge test keep their samples; values
// leave unclipped and are clipped by the byte pack.
template <bool kLuma>
RAVDEC_AVX2 inline void edge(const __m256i* v, __m256i* o, const Limits& l) {
  const __m256i p1 = v[1], p0 = v[2], q0 = v[3], q1 = v[4];
  const __m256i mask = _mm256_and_si256(below(p0, q0, l.alpha),
                                        _mm256_and_si256(below(p1, p0, l.beta), below(q1, q0, l.beta)));
  if (_mm256_testz_si256(mask, mask)) {
    o[0] = p1, o[1] = p0, o[2] = q0, o[3] = q1;
    return;
  }
  const __m256i delta = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1)),
                       _mm256_set1_epi16(4)),
      3);
  __m256i c = l.c0, ap = c, aq = c;
  if (kLuma) {
    ap = below(v[0], p0, l.beta);
    aq = below(v[5], q0, l.beta);
    c = _mm256_sub_epi16(_mm256_sub_epi16(c, ap), aq);  // the masks are -1 where set
  }
  // -(c + 1) is the complement of c.
  const __m256i d = clamp(delta, _mm256_xor_si256(c, _mm256_set1_epi16(-1)), c);
  o[1] = _mm256_blendv_epi8(p0, _mm256_add_epi16(p0, d), mask);
  o[2] = _mm256_blendv_epi8(q0, _mm256_sub_epi16(q0, d), mask);
  if (kLuma) {
    const __m256i ep = clamp(
        _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(v[0], p0), _mm256_slli_epi16(p1, 1)), 1), l.c0_low, l.c0);
    const __m256i eq = clamp(
        _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(v[5], q0), _mm256_slli_epi16(q1, 1)), 1), l.c0_low, l.c0);
    o[0] = _mm256_blendv_epi8(p1, _mm256_add_epi16(p1, ep), _mm256_and_si256(mask, ap));
    o[3] = _mm256_blendv_epi8(q1, _mm256_add_epi16(q1, eq), _mm256_and_si256(mask, aq));
  }
}

RAVDEC_AVX2 inline __m256i widen(__m128i v) { return _mm256_cvtepu8_epi16(v); }
RAVDEC_AVX2 inline __m128i narrow(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
RAVDEC_AVX2 inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
RAVDEC_AVX2 inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
RAVDEC_AVX2 inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
RAVDEC_AVX2 inline __m256i pair(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Four rows, each with one 32-bit word per sample kind (four edges in each
// word), become one vector per kind holding the four rows: a 4 x 4 transpose
// of 32-bit words in each 128-bit lane.
RAVDEC_AVX2 inline void transpose_words(const __m256i* t, __m256i* kinds) {
  const __m256i a = _mm256_unpacklo_epi32(t[0], t[1]), b = _mm256_unpacklo_epi32(t[2], t[3]);
  const __m256i c = _mm256_unpackhi_epi32(t[0], t[1]), d = _mm256_unpackhi_epi32(t[2], t[3]);
  kinds[0] = _mm256_unpacklo_epi64(a, b);
  kinds[1] = _mm256_unpackhi_epi64(a, b);
  kinds[2] = _mm256_unpacklo_epi64(c, d);
  kinds[3] = _mm256_unpackhi_epi64(c, d);
}

// Sixteen-bit lanes of both 128-bit lanes of byte vectors: lane half 0 or 1.
RAVDEC_AVX2 inline __m256i widen_half(__m256i v, int half) {
  return widen(half ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v));
}

// Back to bytes: the low half's 16 lanes into the low 128-bit lane, the high
// half's into the high one.
RAVDEC_AVX2 inline __m256i narrow_pair(__m256i lo, __m256i hi) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
}

// Luma vertical edges (columns 0, 4, 8, 12) of rows 0 .. 15 from origin. The
// 256-bit registers hold row r in the low lane and row r + 8 in the high one.
RAVDEC_AVX2 void luma_columns(uint8_t* origin, int stride, const Limits& l) {
  // Per row: words of columns -4,0,4,8 | -3,1,5,9 | -2,2,6,10 | -1,3,7,11 from
  // column -4, and -1,3,7,11 | 0,4,8,12 | 1,5,9,13 | 2,6,10,14 from column -1.
  const __m256i gather = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                          0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  for (int g = 0; g < 2; ++g) {
    __m256i left[4], right[4];
    for (int k = 0; k < 4; ++k) {
      const uint8_t* row = origin + (4 * g + k) * stride;
      const uint8_t* row8 = row + 8 * stride;
      left[k] = _mm256_shuffle_epi8(pair(load16(row - 4), load16(row8 - 4)), gather);
      right[k] = _mm256_shuffle_epi8(pair(load16(row - 1), load16(row8 - 1)), gather);
    }
    __m256i p[4], q[4];  // p3 p2 p1 p0, and p0 q0 q1 q2, as bytes
    transpose_words(left, p);
    transpose_words(right, q);
    __m256i out[2][4];
    for (int half = 0; half < 2; ++half) {
      const __m256i v[6] = {widen_half(p[1], half), widen_half(p[2], half), widen_half(p[3], half),
                            widen_half(q[1], half), widen_half(q[2], half), widen_half(q[3], half)};
      edge<true>(v, out[half], l);
    }
    const __m256i np1 = narrow_pair(out[0][0], out[1][0]), np0 = narrow_pair(out[0][1], out[1][1]);
    const __m256i nq0 = narrow_pair(out[0][2], out[1][2]), nq1 = narrow_pair(out[0][3], out[1][3]);
    // Row r of the written columns -2 .. 13: p1 p0 q0 q1 of each edge in turn.
    const __m256i a = _mm256_unpacklo_epi8(np1, np0), b = _mm256_unpacklo_epi8(nq0, nq1);
    const __m256i c = _mm256_unpackhi_epi8(np1, np0), d = _mm256_unpackhi_epi8(nq0, nq1);
    const __m256i rows[4] = {_mm256_unpacklo_epi16(a, b), _mm256_unpackhi_epi16(a, b),
                             _mm256_unpacklo_epi16(c, d), _mm256_unpackhi_epi16(c, d)};
    for (int k = 0; k < 4; ++k) {
      uint8_t* row = origin + (4 * g + k) * stride - 2;
      store16(row, _mm256_castsi256_si128(rows[k]));
      store16(row + 8 * stride, _mm256_extracti128_si256(rows[k], 1));
    }
  }
}

// Luma horizontal edges (rows 0, 4, 8, 12) on rows -3 .. 14 as they stand.
RAVDEC_AVX2 void luma_rows(uint8_t* origin, int stride, const Limits& l) {
  __m256i in[18];
  for (int r = 0; r < 18; ++r) in[r] = widen(load16(origin + (r - 3) * stride));
  __m256i out[16];  // rows -2 .. 13
  for (int e = 0; e < 16; e += 4) edge<true>(in + e, out + e, l);
  for (int r = 0; r < 16; ++r) store16(origin + (r - 2) * stride, narrow(out[r]));
}

// Ten bytes from p, zero above.
RAVDEC_AVX2 inline __m128i load10(const uint8_t* p) {
  uint16_t tail;
  std::memcpy(&tail, p + 8, 2);
  return _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), tail, 4);
}

// Chroma vertical edges (columns 0, 2, 4, 6) of rows 0 .. 7 of both planes.
RAVDEC_AVX2 void chroma_columns(uint8_t* cb, uint8_t* cr, int stride, const Limits& l) {
  // Per row from column -2: words p1 | p0 | q0 | q1 of the four edges.
  const __m256i gather = _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 2, 4, 6, 8, 3, 5, 7, 9,
                                          0, 2, 4, 6, 1, 3, 5, 7, 2, 4, 6, 8, 3, 5, 7, 9);
  for (int g = 0; g < 2; ++g) {
    __m256i t[4];
    for (int k = 0; k < 4; ++k) {
      const int off = (4 * g + k) * stride - 2;
      t[k] = _mm256_shuffle_epi8(pair(load10(cb + off), load10(cr + off)), gather);
    }
    __m256i s[4];  // p1 p0 q0 q1 as bytes, Cb in the low lane
    transpose_words(t, s);
    __m256i out[2][4];
    for (int half = 0; half < 2; ++half) {
      // Half 0: rows 4g .. 4g + 3 of Cb; half 1: of Cr.
      const __m256i v[6] = {_mm256_setzero_si256(), widen_half(s[0], half), widen_half(s[1], half),
                            widen_half(s[2], half), widen_half(s[3], half), _mm256_setzero_si256()};
      edge<false>(v, out[half], l);
    }
    const __m256i np0 = narrow_pair(out[0][1], out[1][1]), nq0 = narrow_pair(out[0][2], out[1][2]);
    // Rows of the written columns -1 .. 6: p0 q0 of each edge in turn, two rows a vector.
    const __m256i rows01 = _mm256_unpacklo_epi8(np0, nq0), rows23 = _mm256_unpackhi_epi8(np0, nq0);
    for (int k = 0; k < 4; ++k) {
      const __m256i v = k < 2 ? rows01 : rows23;
      const __m256i part = (k & 1) ? _mm256_srli_si256(v, 8) : v;
      const int off = (4 * g + k) * stride - 1;
      store8(cb + off, _mm256_castsi256_si128(part));
      store8(cr + off, _mm256_extracti128_si256(part, 1));
    }
  }
}

// Chroma horizontal edges (rows 0, 2, 4, 6) on rows -2 .. 7 of both planes;
// the lanes hold the eight columns of Cb, then those of Cr.
RAVDEC_AVX2 void chroma_rows(uint8_t* cb, uint8_t* cr, int stride, const Limits& l) {
  __m256i in[10];
  for (int r = 0; r < 10; ++r) {
    const int off = (r - 2) * stride;
    in[r] = widen(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + off)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + off))));
  }
  for (int e = 0; e < 8; e += 2) {
    __m256i v[6] = {_mm256_setzero_si256(), in[e], in[e + 1], in[e + 2], in[e + 3], _mm256_setzero_si256()};
    __m256i o[4];
    edge<false>(v, o, l);
    for (int k = 1; k < 3; ++k) {
      const __m128i b = narrow(o[k]);
      const int off = (e + k - 2) * stride;
      store8(cb + off, b);
      store8(cr + off, _mm_unpackhi_epi64(b, b));
    }
  }
}

}  // namespace

RAVDEC_AVX2 void LoopFilterMacroblock(const DecodedPicture& pic, int x, int y, int width, int q) {
  if (x == 0 || y == 0) return;
  const int beta = kFilterBeta[q];
  if (beta == 0) return;  // no neighbour difference is below 0
  const int c0 = kFilterClip[q];
  const Limits l{_mm256_set1_epi16(int16_t(kFilterAlpha[q])), _mm256_set1_epi16(int16_t(beta)),
                 _mm256_set1_epi16(int16_t(c0)), _mm256_set1_epi16(int16_t(-(c0 + 1)))};
  uint8_t* origin = pic.y + y * width + x;
  luma_columns(origin, width, l);
  luma_rows(origin, width, l);
  const int cw = width / 2, offset = (y / 2) * cw + x / 2;
  chroma_columns(pic.cb + offset, pic.cr + offset, cw, l);
  chroma_rows(pic.cb + offset, pic.cr + offset, cw, l);
}

}  // namespace ravdec::avx2
#endif
