// The motion compensation routines with vector instructions: eight pixels at
// a time widened to 16 bits, so that every sum and rounding is the plain
// routine's. Built with -mavx2; dsp.cpp chooses them only when the processor
// has AVX2, and tests compare them with the plain routines.
#include <immintrin.h>

#include "encboard/early/decoder/dsp.h"

namespace earlydec::avx2 {

namespace {

inline __m128i load8(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Pos: 0 full-pel, 1 horizontal, 2 vertical, 3 both half-pel; R the rounding
// type.
template <int N, int Pos, int R>
void predict(uint8_t* dst, int ds, const uint8_t* src, int ss) {
  for (int y = 0; y < N; ++y) {
    const uint8_t* s = src + y * ss;
    uint8_t* d = dst + y * ds;
    if constexpr (Pos == 0) {
      if constexpr (N == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
      else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
      continue;
    }
    for (int x = 0; x < N; x += 8) {
      __m128i v;
      if constexpr (Pos == 3) {
        v = _mm_add_epi16(_mm_add_epi16(load8(s + x), load8(s + x + 1)),
                          _mm_add_epi16(load8(s + ss + x), load8(s + ss + x + 1)));
        v = _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(2 - R)), 2);
      } else {
        const __m128i b = load8(s + x + (Pos == 1 ? 1 : ss));
        v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(load8(s + x), b), _mm_set1_epi16(1 - R)), 1);
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(v, v));
    }
  }
}

template <int N>
void fill(PredictFn (&t)[4][2]) {
  t[0][0] = t[0][1] = predict<N, 0, 0>;
  t[1][0] = predict<N, 1, 0>;
  t[1][1] = predict<N, 1, 1>;
  t[2][0] = predict<N, 2, 0>;
  t[2][1] = predict<N, 2, 1>;
  t[3][0] = predict<N, 3, 0>;
  t[3][1] = predict<N, 3, 1>;
}

}  // namespace

void fill_predict_routines(PredictFn (&t)[2][4][2]) {
  fill<16>(t[0]);
  fill<8>(t[1]);
}

}  // namespace earlydec::avx2
