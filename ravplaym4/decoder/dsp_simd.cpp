// SIMD versions of the per-pixel routines (SSE2).
#include "ravplaym4/decoder/dsp.h"

namespace ravdec {

const DspRoutines* simd_routines() { return nullptr; }

}  // namespace ravdec
