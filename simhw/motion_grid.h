// Motion values per 16x16 macroblock from the difference of two pictures'
// luma, at a sensitivity of 0 (least) to 100 (most; values outside are
// clamped). A sample counts as changed when it differs by more than
// 2 + (100 - sensitivity) / 8; a macroblock shows motion when at least
// 64 x (100 - sensitivity) / 100 of its 256 samples changed (at least one).
// The value of a block with motion is 1..255, the share of changed samples;
// 0 means no motion.
#pragma once
#include <cstdint>

namespace simhw {

// Writes (w / 16) x (h / 16) bytes, row after row, into grid (at most
// max_bytes). cur and prev are luma planes of w x h with pitch w.
void compute_motion_grid(const uint8_t* cur, const uint8_t* prev, int w, int h, int sensitivity,
                         uint8_t* grid, int max_bytes);

}  // namespace simhw
