// The routine table: filled once per process, with the plain routines and,
// where the processor has AVX2, the AVX2 ones in their slots.
#include "encboard/early/decoder/dsp.h"

namespace earlydec {

namespace plain {
void idct_put(int32_t* block, uint8_t* dst, int stride);
void idct_add(int32_t* block, uint8_t* dst, int stride);
void idct_put_dc(int32_t* block, uint8_t* dst, int stride);
void idct_add_dc(int32_t* block, uint8_t* dst, int stride);
void fill_predict_routines(PredictFn (&t)[2][4][2]);
void post_filter(uint8_t* plane, int stride, int width, int height, const uint8_t* qp,
                 int qp_stride, int mb_shift);
void fill_convert_routines(ConvertFn (&t)[5]);
}  // namespace plain

namespace avx2 {
void idct_put(int32_t* block, uint8_t* dst, int stride);
void idct_add(int32_t* block, uint8_t* dst, int stride);
void idct_put_dc(int32_t* block, uint8_t* dst, int stride);
void idct_add_dc(int32_t* block, uint8_t* dst, int stride);
void to_yuy2(const DisplayPicture& p, uint8_t* dst, ptrdiff_t stride);
void fill_predict_routines(PredictFn (&t)[2][4][2]);
}  // namespace avx2

const DspRoutines& plain_routines() {
  static const DspRoutines table = [] {
    DspRoutines t{};
    t.idct_put = plain::idct_put;
    t.idct_add = plain::idct_add;
    t.idct_put_dc = plain::idct_put_dc;
    t.idct_add_dc = plain::idct_add_dc;
    plain::fill_predict_routines(t.predict);
    t.post_filter = plain::post_filter;
    plain::fill_convert_routines(t.convert);
    return t;
  }();
  return table;
}

const DspRoutines& routines() {
  // A function-local static is initialised once even when two decoders start
  // at the same moment.
  static const DspRoutines chosen = [] {
    DspRoutines t = plain_routines();
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) {
      t.idct_put = avx2::idct_put;
      t.idct_add = avx2::idct_add;
      t.idct_put_dc = avx2::idct_put_dc;
      t.idct_add_dc = avx2::idct_add_dc;
      t.convert[0] = avx2::to_yuy2;
      avx2::fill_predict_routines(t.predict);
    }
#endif
    return t;
  }();
  return chosen;
}

}  // namespace earlydec
