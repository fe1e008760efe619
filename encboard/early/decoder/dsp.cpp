// The routine table: filled once per process. Only plain routines exist so
// far; a SIMD set would be chosen here when the processor has it.
#include "encboard/early/decoder/dsp.h"

namespace earlydec {

namespace plain {
void idct_put(int32_t* block, uint8_t* dst, int stride);
void idct_add(int32_t* block, uint8_t* dst, int stride);
void fill_predict_routines(PredictFn (&t)[2][4][2]);
void post_filter(uint8_t* plane, int stride, int width, int height, const uint8_t* qp,
                 int qp_stride, int mb_shift);
void fill_convert_routines(ConvertFn (&t)[5]);
}  // namespace plain

const DspRoutines& plain_routines() {
  static const DspRoutines table = [] {
    DspRoutines t{};
    t.idct_put = plain::idct_put;
    t.idct_add = plain::idct_add;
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
  static const DspRoutines* chosen = &plain_routines();
  return *chosen;
}

}  // namespace earlydec
