// The routine table: filled once per process with the SIMD routines when the
// processor has them, else with the plain ones.
#include "ravplaym4/decoder/dsp_dispatch.h"

namespace ravdec {

const DspRoutines& plain_routines() {
  using Plain = DspSet<plain::add_block_dc, plain::add_block_pred, sample_block,
                       plain::average_blocks>;
  static const DspRoutines table = Plain::table(plain::LoopFilterMacroblock);
  return table;
}

const DspRoutines& routines() {
  // A function-local static is initialised once even when two decoders are
  // created at the same moment.
  static const DspRoutines* chosen = simd_routines() ? simd_routines() : &plain_routines();
  return *chosen;
}

}  // namespace ravdec
