// Constant tables of the picture decoder: dequantisation, chroma quantiser,
// loop-filter thresholds, coefficient scans and the short level/run codes.
#pragma once

#include <cstdint>

namespace ravdec {

// Dequantisation factor by quantiser 0..31 (the inverse transform's gain of
// 676 per pass is folded in; results are scaled down by 2^20).
extern const int32_t kDequant[32];
// Quantiser used for chroma by the picture's quantiser 0..31.
extern const uint8_t kChromaQp[32];

// Loop filter: edge threshold, neighbour threshold and clip limit.
extern const uint8_t kFilterAlpha[32];
extern const uint8_t kFilterBeta[32];
extern const uint8_t kFilterClip[32];

// Scan position -> coefficient index (4 x vertical + horizontal frequency).
extern const uint8_t kSingleScan[16];
extern const uint8_t kDoubleScan[16];

struct LevelRun {
  int8_t level;
  int8_t run;
};
// Short codes (code length up to 9 bits): [row][info / 2].
extern const LevelRun kShortSingle[4][8];
extern const LevelRun kShortDouble[4][8];
extern const int8_t kEscapeSingle[16];
extern const int8_t kEscapeDouble[8];

// Half-pel position 0..8 (and quarter-pel refinement 0..8) -> direction of
// the offset in x and y: -1, 0 or +1.
extern const int8_t kOffsetX[9];
extern const int8_t kOffsetY[9];

}  // namespace ravdec
