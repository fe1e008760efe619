/*
 * Scores each whole 16x16 block of two luma planes by how many samples changed; columns and rows
 * beyond the last whole block are left out.
 */
#include "simhw/motion_grid.h"

#include <algorithm>
#include <cstdlib>

namespace simhw {

void compute_motion_grid(const uint8_t* cur, const uint8_t* prev, int w, int h, int sensitivity,
                         uint8_t* grid, int max_bytes) {
  const int cols = w / 16, rows = h / 16;
  const int s = std::clamp(sensitivity, 0, 100);
  const int threshold = 2 + (100 - s) / 8;
  // Sensitivity 50 gives threshold 8 and need 32; at 100 the max keeps need at 1, so an unchanged
  // block still scores 0.
  const int need = std::max(1, 64 * (100 - s) / 100);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      int idx = r * cols + c;
      if (idx >= max_bytes) return;
      int changed = 0;
      for (int y = 0; y < 16; ++y) {
        const uint8_t* a = cur + (r * 16 + y) * w + c * 16;
        const uint8_t* b = prev + (r * 16 + y) * w + c * 16;
        for (int x = 0; x < 16; ++x) changed += std::abs(a[x] - b[x]) > threshold;
      }
      grid[idx] = changed >= need ? static_cast<uint8_t>(std::max(1, changed * 255 / 256)) : 0;
    }
  }
}

}  // namespace simhw
