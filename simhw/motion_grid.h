// Motion values per 16x16 macroblock from the difference of two pictures'
// luma. A sample counts as changed when it differs by more than
// sensitivity / 8 + 2; a macroblock shows motion when at least
// (1 - sensitivity / 100) of its samples changed (sensitivity 0..100, larger
// values mark every block). The value of a block with motion is 1..255, the
// share of changed samples; 0 means no motion.
#pragma once
#include <cstdint>

namespace simhw {

// Writes (w / 16) x (h / 16) bytes, row after row, into grid (at most
// max_bytes). cur and prev are luma planes of w x h with pitch w.
void compute_motion_grid(const uint8_t* cur, const uint8_t* prev, int w, int h, int sensitivity,
                         uint8_t* grid, int max_bytes);

}  // namespace simhw
