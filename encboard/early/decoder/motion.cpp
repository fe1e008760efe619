// Half-pel motion compensation: the 14 block routines (16 x 16 and 8 x 8; the
// full-pel copy and the three half-pel positions, each of those with both
// rounding types). The caller keeps every source block inside the bordered
// reference frame.
#include <cstring>

#include "encboard/early/decoder/dsp.h"

namespace earlydec::plain {

namespace {

template <int N>
void copy_block(uint8_t* dst, int ds, const uint8_t* src, int ss) {
  for (int y = 0; y < N; ++y) std::memcpy(dst + y * ds, src + y * ss, N);
}

template <int N, int R>
void half_h(uint8_t* dst, int ds, const uint8_t* src, int ss) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      dst[y * ds + x] = static_cast<uint8_t>((src[y * ss + x] + src[y * ss + x + 1] + 1 - R) >> 1);
}

template <int N, int R>
void half_v(uint8_t* dst, int ds, const uint8_t* src, int ss) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      dst[y * ds + x] =
          static_cast<uint8_t>((src[y * ss + x] + src[(y + 1) * ss + x] + 1 - R) >> 1);
}

template <int N, int R>
void half_hv(uint8_t* dst, int ds, const uint8_t* src, int ss) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const uint8_t* s = src + y * ss + x;
      dst[y * ds + x] = static_cast<uint8_t>((s[0] + s[1] + s[ss] + s[ss + 1] + 2 - R) >> 2);
    }
}

}  // namespace

void fill_predict_routines(PredictFn (&t)[2][4][2]) {
  t[0][0][0] = t[0][0][1] = copy_block<16>;
  t[0][1][0] = half_h<16, 0>;
  t[0][1][1] = half_h<16, 1>;
  t[0][2][0] = half_v<16, 0>;
  t[0][2][1] = half_v<16, 1>;
  t[0][3][0] = half_hv<16, 0>;
  t[0][3][1] = half_hv<16, 1>;
  t[1][0][0] = t[1][0][1] = copy_block<8>;
  t[1][1][0] = half_h<8, 0>;
  t[1][1][1] = half_h<8, 1>;
  t[1][2][0] = half_v<8, 0>;
  t[1][2][1] = half_v<8, 1>;
  t[1][3][0] = half_hv<8, 0>;
  t[1][3][1] = half_hv<8, 1>;
}

}  // namespace earlydec::plain
