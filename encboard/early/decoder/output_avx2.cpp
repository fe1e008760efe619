// The packed 4:2:2 output conversion with vector instructions: 32 pixels of a
// row per step, the rest as the plain routine does it. Built with -mavx2;
// dsp.cpp chooses it only when the processor has AVX2, and tests compare it
// with the plain routine.
#include <immintrin.h>

#include "encboard/early/decoder/dsp.h"

namespace earlydec::avx2 {

void to_yuy2(const DisplayPicture& p, uint8_t* dst, ptrdiff_t stride) {
  const int cw = p.width / 2;
  const int whole = cw & ~15;
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* ly = p.y + y * p.y_stride;
    const uint8_t* cb = p.cb + (y / 2) * p.c_stride;
    const uint8_t* cr = p.cr + (y / 2) * p.c_stride;
    uint8_t* d = dst + y * stride;
    for (int x = 0; x < whole; x += 16) {
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
      const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ly + 2 * x));
      const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ly + 2 * x + 16));
      const __m128i uv0 = _mm_unpacklo_epi8(u, v), uv1 = _mm_unpackhi_epi8(u, v);
      __m128i* out = reinterpret_cast<__m128i*>(d + 4 * x);
      _mm_storeu_si128(out, _mm_unpacklo_epi8(l0, uv0));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(l0, uv0));
      _mm_storeu_si128(out + 2, _mm_unpacklo_epi8(l1, uv1));
      _mm_storeu_si128(out + 3, _mm_unpackhi_epi8(l1, uv1));
    }
    for (int x = whole; x < cw; ++x) {
      d[4 * x] = ly[2 * x];
      d[4 * x + 1] = cb[x];
      d[4 * x + 2] = ly[2 * x + 1];
      d[4 * x + 3] = cr[x];
    }
  }
}

}  // namespace earlydec::avx2
