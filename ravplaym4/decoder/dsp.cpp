// The routine table: filled once per process with the SIMD routines when the
// processor has them, else with the plain ones.
#include "ravplaym4/decoder/dsp.h"

namespace ravdec {

const DspRoutines& plain_routines() {
  static const DspRoutines table = {
      plain::LoopFilterMacroblock,    plain::ReconstructIntraLuma4x4,
      plain::ReconstructInterLuma4x4, plain::ReconstructIntraChroma8x8,
      plain::ReconstructInterChroma8x8, plain::PredictLumaHalfPel,
      plain::PredictChromaHalfPel,    plain::FillUncodedBMacroblock,
      plain::PredictBidirectional};
  return table;
}

const DspRoutines& routines() {
  // A function-local static is initialised once even when two decoders are
  // created at the same moment.
  static const DspRoutines* chosen = simd_routines() ? simd_routines() : &plain_routines();
  return *chosen;
}

}  // namespace ravdec
