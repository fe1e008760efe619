// The in-loop filter with AVX2: computes exactly what the plain filter
// computes. The arithmetic of an edge runs on bytes, thirty-two positions at
// once (see edge() for how the wider correction term is formed exactly).
//
// Vertical edges are filtered without a full transpose: the four edges of a
// row (columns 0, 4, 8, 12) read columns e - 3 .. e + 2 and write columns
// e - 2 .. e + 1, so one byte shuffle of a row gathers one sample of each of
// the four edges per 32-bit word, and a 4 x 4 word transpose over four rows
// gives vectors of 16 positions (4 rows x 4 edges), rows r and r + 8 side by
// side in the two 128-bit lanes. The written columns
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

// The limits of one macroblock's edges, in bytes.
struct Limits {
  __m256i alpha_less, beta_less;  // alpha - 1, beta - 1
  __m256i c0, c0_plus1;
};

// Byte mask of the lanes where |a - b| < limit_less + 1.
RAVDEC_AVX2 inline __m256i below(__m256i a, __m256i b, __m256i limit_less) {
  const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(diff, limit_less), _mm256_setzero_si256());
}

// floor((a + b) / 2) of bytes.
RAVDEC_AVX2 inline __m256i average_down(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

// One edge at thirty-two positions, on bytes. v holds p2, p1, p0, q0, q1, q2
// (chroma reads p1 .. q1 only); o receives the new p1, p0, q0, q1 (chroma:
// p0, q0 only, in o[1] and o[2]). Lanes that fail the edge test keep their
// samples. False when no lane passes: o then holds the samples as they were,
// and the caller need not store them.
//
// The correction ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3 needs more than eight
// bits, but only its value clamped to at most c + 1 either way is used: a
// chain of byte averages gives it plus 161, saturated at 0 and 255, exactly
// wherever it lies within -161 .. 94, and the parts above and below 161 are
// its positive and negative parts. Adding the one and subtracting the other
// with unsigned saturation clips the result to 0 .. 255 as the sum would.
template <bool kLuma>
RAVDEC_AVX2 inline bool edge(const __m256i* v, __m256i* o, const Limits& l) {
  const __m256i p1 = v[1], p0 = v[2], q0 = v[3], q1 = v[4];
  o[0] = p1, o[1] = p0, o[2] = q0, o[3] = q1;
  const __m256i mask = _mm256_and_si256(below(p0, q0, l.alpha_less),
                                        _mm256_and_si256(below(p1, p0, l.beta_less), below(q1, q0, l.beta_less)));
  if (_mm256_testz_si256(mask, mask)) return false;
  const __m256i ones = _mm256_set1_epi8(-1);
  // (p1 - q1 + 256) >> 1, then + 4 >> 1 through the average with 3.
  __m256i t = _mm256_avg_epu8(_mm256_avg_epu8(_mm256_xor_si256(q1, ones), p1), _mm256_set1_epi8(3));
  // The rounding carried by the odd part of q0 - p0.
  t = _mm256_avg_epu8(t, _mm256_and_si256(_mm256_xor_si256(p0, q0), _mm256_set1_epi8(1)));
  // Plus (q0 - p0 + 256) >> 1: the correction + 161.
  t = _mm256_adds_epu8(t, _mm256_avg_epu8(_mm256_xor_si256(p0, ones), q0));
  __m256i c = l.c0, ap = c, aq = c;
  if (kLuma) {
    ap = below(v[0], p0, l.beta_less);
    aq = below(v[5], q0, l.beta_less);
    c = _mm256_sub_epi8(_mm256_sub_epi8(c, ap), aq);  // the masks are -1 where set
  }
  const __m256i bias = _mm256_set1_epi8(char(161));
  const __m256i up = _mm256_and_si256(_mm256_min_epu8(_mm256_subs_epu8(t, bias), c), mask);
  const __m256i down =
      _mm256_and_si256(_mm256_min_epu8(_mm256_subs_epu8(bias, t), _mm256_sub_epi8(c, ones)), mask);
  o[1] = _mm256_adds_epu8(_mm256_subs_epu8(p0, down), up);
  o[2] = _mm256_adds_epu8(_mm256_subs_epu8(q0, up), down);
  if (kLuma) {
    // p1 + clamp(((p2 + p0) >> 1) - p1, -(c0 + 1), c0) is (p2 + p0) >> 1
    // clamped to p1 - c0 - 1 .. p1 + c0; the bounds saturate where they
    // leave 0 .. 255, which changes nothing for a byte.
    const __m256i np1 = _mm256_min_epu8(_mm256_max_epu8(average_down(v[0], p0), _mm256_subs_epu8(p1, l.c0_plus1)),
                                        _mm256_adds_epu8(p1, l.c0));
    const __m256i nq1 = _mm256_min_epu8(_mm256_max_epu8(average_down(v[5], q0), _mm256_subs_epu8(q1, l.c0_plus1)),
                                        _mm256_adds_epu8(q1, l.c0));
    o[0] = _mm256_blendv_epi8(p1, np1, _mm256_and_si256(mask, ap));
    o[3] = _mm256_blendv_epi8(q1, nq1, _mm256_and_si256(mask, aq));
  }
  return true;
}

RAVDEC_AVX2 inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
RAVDEC_AVX2 inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
RAVDEC_AVX2 inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
RAVDEC_AVX2 inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
RAVDEC_AVX2 inline __m256i pair(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
RAVDEC_AVX2 inline __m128i high(__m256i v) { return _mm256_extracti128_si256(v, 1); }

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
    __m256i p[4], q[4];  // p3 p2 p1 p0, and p0 q0 q1 q2
    transpose_words(left, p);
    transpose_words(right, q);
    const __m256i v[6] = {p[1], p[2], p[3], q[1], q[2], q[3]};
    __m256i o[4];
    if (!edge<true>(v, o, l)) continue;
    // Row r of the written columns -2 .. 13: p1 p0 q0 q1 of each edge in turn.
    const __m256i a = _mm256_unpacklo_epi8(o[0], o[1]), b = _mm256_unpacklo_epi8(o[2], o[3]);
    const __m256i c = _mm256_unpackhi_epi8(o[0], o[1]), d = _mm256_unpackhi_epi8(o[2], o[3]);
    const __m256i rows[4] = {_mm256_unpacklo_epi16(a, b), _mm256_unpackhi_epi16(a, b),
                             _mm256_unpacklo_epi16(c, d), _mm256_unpackhi_epi16(c, d)};
    for (int k = 0; k < 4; ++k) {
      uint8_t* row = origin + (4 * g + k) * stride - 2;
      store16(row, _mm256_castsi256_si128(rows[k]));
      store16(row + 8 * stride, high(rows[k]));
    }
  }
}

// Luma horizontal edges (rows 0, 4, 8, 12) on rows -3 .. 14 as they stand:
// the edges of rows 0 and 4 in the low lanes, those of rows 8 and 12 in the
// high ones. Every edge reads the rows before any is written.
RAVDEC_AVX2 void luma_rows(uint8_t* origin, int stride, const Limits& l) {
  __m256i in[2][6];
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < 6; ++k) {
      const uint8_t* row = origin + (4 * e + k - 3) * stride;
      in[e][k] = pair(load16(row), load16(row + 8 * stride));
    }
  for (int e = 0; e < 2; ++e) {
    __m256i o[4];
    if (!edge<true>(in[e], o, l)) continue;
    for (int k = 0; k < 4; ++k) {
      uint8_t* row = origin + (4 * e + k - 2) * stride;
      store16(row, _mm256_castsi256_si128(o[k]));
      store16(row + 8 * stride, high(o[k]));
    }
  }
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
    __m256i v[6];  // p1 p0 q0 q1 in v[1] .. v[4], Cb in the low lane
    transpose_words(t, v + 1);
    __m256i o[4];
    if (!edge<false>(v, o, l)) continue;
    // Rows of the written columns -1 .. 6: p0 q0 of each edge in turn, two rows a vector.
    const __m256i rows01 = _mm256_unpacklo_epi8(o[1], o[2]), rows23 = _mm256_unpackhi_epi8(o[1], o[2]);
    for (int k = 0; k < 4; ++k) {
      const __m256i w = k < 2 ? rows01 : rows23;
      const __m256i part = (k & 1) ? _mm256_srli_si256(w, 8) : w;
      const int off = (4 * g + k) * stride - 1;
      store8(cb + off, _mm256_castsi256_si128(part));
      store8(cr + off, high(part));
    }
  }
}

// Chroma horizontal edges (rows 0, 2, 4, 6) on rows -2 .. 7 of both planes.
// A 128-bit lane holds one row's eight columns of Cb, then those of Cr; the
// edges of rows 0 and 2 lie in the low lanes, those of rows 4 and 6 in the
// high ones. Every edge reads the rows before any is written.
RAVDEC_AVX2 void chroma_rows(uint8_t* cb, uint8_t* cr, int stride, const Limits& l) {
  __m128i row[10];
  for (int r = 0; r < 10; ++r) {
    const int off = (r - 2) * stride;
    row[r] = _mm_unpacklo_epi64(load8(cb + off), load8(cr + off));
  }
  for (int e = 0; e < 4; e += 2) {
    __m256i v[6];
    for (int k = 0; k < 4; ++k) v[k + 1] = pair(row[e + k], row[e + k + 4]);
    __m256i o[4];
    if (!edge<false>(v, o, l)) continue;
    for (int k = 1; k < 3; ++k) {
      const int off = (e + k - 2) * stride;
      const __m128i lo = _mm256_castsi256_si128(o[k]), hi = high(o[k]);
      store8(cb + off, lo);
      store8(cr + off, _mm_unpackhi_epi64(lo, lo));
      store8(cb + off + 4 * stride, hi);
      store8(cr + off + 4 * stride, _mm_unpackhi_epi64(hi, hi));
    }
  }
}

}  // namespace

RAVDEC_AVX2 void LoopFilterMacroblock(const DecodedPicture& pic, int x, int y, int width, int q) {
  if (x == 0 || y == 0) return;
  const int beta = kFilterBeta[q];
  if (beta == 0) return;  // no neighbour difference is below 0
  const int c0 = kFilterClip[q];
  // Every alpha is at least 1, so alpha - 1 is a byte.
  const Limits l{_mm256_set1_epi8(char(kFilterAlpha[q] - 1)), _mm256_set1_epi8(char(beta - 1)),
                 _mm256_set1_epi8(char(c0)), _mm256_set1_epi8(char(c0 + 1))};
  uint8_t* origin = pic.y + y * width + x;
  const int cw = width / 2, offset = (y / 2) * cw + x / 2;
  // Each pass reads rows the one before it has just stored, with loads that
  // overlap those stores without lying inside them: such a load waits until
  // the store reaches the cache. The passes of the other plane in between
  // give the stores time to land.
  luma_columns(origin, width, l);
  chroma_columns(pic.cb + offset, pic.cr + offset, cw, l);
  luma_rows(origin, width, l);
  chroma_rows(pic.cb + offset, pic.cr + offset, cw, l);
}

}  // namespace ravdec::avx2
#endif
