#include "movesense/detector.h"

#include <algorithm>
#include <cstring>

namespace movesense {
namespace {

struct SizeEntry {
  int width, height;
  int grid_width, grid_height;
  int step;         // 0 with half_step
  bool half_step;
};

// Accepted frame sizes in lookup order.
constexpr SizeEntry kSizes[] = {
    {192, 144, 192, 144, 1, false}, {288, 216, 192, 144, 0, true},
    {384, 288, 192, 144, 2, false}, {576, 432, 192, 144, 3, false},
    {768, 576, 192, 144, 4, false}, {160, 120, 160, 120, 1, false},
    {320, 240, 160, 120, 2, false}, {640, 480, 160, 120, 4, false},
};

// Source row of sampled line i and source column of sampled column j.
inline int sample_row(const Geometry& g, int i) {
  return g.height - 1 - (g.half_step ? (3 * i) / 2 : i * g.step);
}
inline int sample_column(const Geometry& g, int j) {
  return g.half_step ? (3 * j) / 2 : j * g.step;
}

}  // namespace

Geometry geometry_for(int width, int height) {
  for (const SizeEntry& e : kSizes) {
    if (e.width != width || e.height != height) continue;
    Geometry g;
    g.width = width;
    g.height = height;
    g.frame_bytes = width * height * 2;
    g.grid_width = e.grid_width;
    g.grid_height = e.grid_height;
    g.step = e.step;
    g.half_step = e.half_step;
    return g;
  }
  return {};
}

void Detector::set_addr(const void* frame, int channel, int sensitivity, int width, int height) {
  // A channel out of range, a null frame or a size outside the table would
  // leave the channel unusable or inconsistent: such a call changes nothing.
  if (channel < 0 || channel >= kChannels || frame == nullptr) return;
  Geometry g = geometry_for(width, height);
  if (!g.valid()) return;
  Channel& ch = channels_[channel];
  ch.frame = static_cast<const uint8_t*>(frame);
  ch.geometry = g;
  ch.first_request = true;
  sensitivity_ = sensitivity;
}

void Detector::get_matrix(int channel, uint8_t* result) {
  if (result == nullptr) return;
  std::memset(result, 0, kMotionCells);
  if (channel < 0 || channel >= kChannels) return;
  Channel& ch = channels_[channel];
  if (ch.frame == nullptr) return;
  const Geometry& g = ch.geometry;

  // Work on a copy: the caller's buffer may change from here on.
  std::memcpy(work_.data(), ch.frame, static_cast<std::size_t>(g.frame_bytes));

  const int gw = g.grid_width, gh = g.grid_height;
  for (int i = 0; i < gh; ++i) {
    const uint8_t* row = work_.data() + static_cast<std::size_t>(sample_row(g, i)) * g.width * 2;
    uint8_t* out = current_.data() + i * gw;
    if (g.half_step) {
      for (int j = 0; j < gw; ++j) {
        uint16_t px;
        std::memcpy(&px, row + 2 * sample_column(g, j), 2);
        out[j] = static_cast<uint8_t>(grey_of(px));
      }
    } else {
      const int step2 = 2 * g.step;
      for (int j = 0; j < gw; ++j) {
        uint16_t px;
        std::memcpy(&px, row + j * step2, 2);
        out[j] = static_cast<uint8_t>(grey_of(px));
      }
    }
  }

  if (ch.first_request) {
    std::memcpy(ch.reference.data(), current_.data(), static_cast<std::size_t>(gw) * gh);
    ch.first_request = false;
    return;
  }

  // A sample counts when its grey value moved by more than sensitivity / 8 + 2
  // (truncated toward zero).
  const int threshold = sensitivity_ / 8 + 2;
  const int cell_w = gw / kCellColumns;
  const int cell_h = gh / kCellRows;
  std::array<int, kMotionCells> counts{};
  for (int i = 0; i < gh; ++i) {
    const uint8_t* ref = ch.reference.data() + i * gw;
    const uint8_t* cur = current_.data() + i * gw;
    int* cell_row = counts.data() + (i / cell_h) * kCellColumns;
    for (int j = 0; j < gw; ++j) {
      int d = ref[j] - cur[j];
      if (d < 0) d = -d;
      if (d > threshold) ++cell_row[j / cell_w];
    }
  }

  // A cell is marked when its changed share, held in single precision, is at
  // least 1 - sensitivity / 100.
  const double need = 1.0 - sensitivity_ / 100.0;
  const float area = static_cast<float>(cell_w * cell_h);
  for (int c = 0; c < kMotionCells; ++c) {
    float fraction = static_cast<float>(counts[c]) / area;
    result[c] = fraction >= need ? 1 : 0;
  }

  std::memcpy(ch.reference.data(), current_.data(), static_cast<std::size_t>(gw) * gh);
}

}  // namespace movesense
