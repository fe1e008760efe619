#include "movesense/detector.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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


// Grey values (grey_of) of n pixels.
void grey_row_plain(const uint16_t* px, int n, uint8_t* out) {
  for (int j = 0; j < n; ++j) out[j] = static_cast<uint8_t>(grey_of(px[j]));
}

// Adds 1 to col[j] for every j where |ref[j] - cur[j]| > threshold.
void add_changed_plain(const uint8_t* ref, const uint8_t* cur, int n, int threshold, uint8_t* col) {
  for (int j = 0; j < n; ++j) {
    int d = ref[j] - cur[j];
    if (d < 0) d = -d;
    col[j] = static_cast<uint8_t>(col[j] + (d > threshold ? 1 : 0));
  }
}

// Pixels 0, 4, 8, ... of a row (n of them; the row has 4 n pixels).
void gather_every_fourth_plain(const uint8_t* row, int n, uint16_t* px) {
  for (int j = 0; j < n; ++j) std::memcpy(&px[j], row + 8 * j, 2);
}

#if defined(__SSE2__)
void gather_every_fourth(const uint8_t* row, int n, uint16_t* px) {
  // Each 16-byte load holds two samples, in the low 16 bits of its 64-bit
  // halves; bit 15 is no part of a grey value and is dropped so that the
  // signed packs keep every value.
  const __m128i low = _mm_set_epi32(0, 0x7FFF, 0, 0x7FFF);
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m128i* p = reinterpret_cast<const __m128i*>(row + 8 * j);
    const __m128i a = _mm_and_si128(_mm_loadu_si128(p), low);
    const __m128i b = _mm_and_si128(_mm_loadu_si128(p + 1), low);
    const __m128i c = _mm_and_si128(_mm_loadu_si128(p + 2), low);
    const __m128i d = _mm_and_si128(_mm_loadu_si128(p + 3), low);
    const __m128i ab = _mm_packs_epi32(a, b);  // s0 0 s1 0 s2 0 s3 0
    const __m128i cd = _mm_packs_epi32(c, d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + j), _mm_packs_epi32(ab, cd));
  }
  gather_every_fourth_plain(row + 8 * j, n - j, px + j);
}

void grey_row(const uint16_t* px, int n, uint8_t* out) {
  const __m128i five = _mm_set1_epi16(31);
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    __m128i g2[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + j + 8 * h));
      const __m128i r = _mm_and_si128(_mm_srli_epi16(p, 10), five);
      const __m128i g = _mm_and_si128(_mm_srli_epi16(p, 5), five);
      const __m128i b = _mm_and_si128(p, five);
      // 2 red + 4 green + 2 blue = 2 (red + 2 green + blue), at most 248.
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(r, b), _mm_add_epi16(g, g));
      g2[h] = _mm_add_epi16(sum, sum);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(g2[0], g2[1]));
  }
  grey_row_plain(px + j, n - j, out + j);
}

void add_changed(const uint8_t* ref, const uint8_t* cur, int n, int threshold, uint8_t* col) {
  if (threshold < 0 || threshold > 255) {
    add_changed_plain(ref, cur, n, threshold, col);
    return;
  }
  const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
  const __m128i one = _mm_set1_epi8(1);
  const __m128i zero = _mm_setzero_si128();
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + j));
    const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    // d > threshold exactly when d - threshold (saturating) is not zero.
    const __m128i over = _mm_subs_epu8(d, t);
    const __m128i moved = _mm_andnot_si128(_mm_cmpeq_epi8(over, zero), one);
    __m128i* c = reinterpret_cast<__m128i*>(col + j);
    _mm_storeu_si128(c, _mm_add_epi8(_mm_loadu_si128(c), moved));
  }
  add_changed_plain(ref + j, cur + j, n - j, threshold, col + j);
}
#else
void gather_every_fourth(const uint8_t* row, int n, uint16_t* px) {
  gather_every_fourth_plain(row, n, px);
}
void grey_row(const uint16_t* px, int n, uint8_t* out) { grey_row_plain(px, n, out); }
void add_changed(const uint8_t* ref, const uint8_t* cur, int n, int threshold, uint8_t* col) {
  add_changed_plain(ref, cur, n, threshold, col);
}
#endif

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

  // Only the sampled pixels are read, each once, straight from the caller's
  // frame: a copy of the whole frame first would cost more than the test
  // itself (a D1 frame is 864 KiB, of which the grid reads one row in four).
  // What a sample reads is what a copy made at that moment would hold.
  // A frame just captured is not in the caches: the rows the grid reads are
  // asked for ahead (four sampled rows in advance, every cache line), so that
  // their loads overlap instead of waiting one after the other.
  const int gw = g.grid_width, gh = g.grid_height;
  const std::size_t row_bytes = static_cast<std::size_t>(g.width) * 2;
  auto prefetch_row = [&](int i) {
    if (i < 0) return;
    const uint8_t* r = ch.frame + static_cast<std::size_t>(sample_row(g, i)) * row_bytes;
    for (std::size_t o = 0; o < row_bytes; o += 64) __builtin_prefetch(r + o);
  };
  constexpr int kAhead = 4;
  for (int i = gh - 1; i >= gh - kAhead; --i) prefetch_row(i);
  alignas(16) uint16_t px[kMaxGridWidth];
  // Grid rows count from the frame's last row: going through them from the
  // last grid row reads the frame in rising addresses, the order the
  // processor's own prefetching follows best.
  for (int i = gh - 1; i >= 0; --i) {
    prefetch_row(i - kAhead);
    const uint8_t* row = ch.frame + static_cast<std::size_t>(sample_row(g, i)) * row_bytes;
    if (g.half_step) {
      for (int j = 0; j < gw; ++j) std::memcpy(&px[j], row + 2 * sample_column(g, j), 2);
    } else if (g.step == 4) {
      gather_every_fourth(row, gw, px);
    } else {
      const int step2 = 2 * g.step;
      for (int j = 0; j < gw; ++j) std::memcpy(&px[j], row + j * step2, 2);
    }
    grey_row(px, gw, current_.data() + i * gw);
  }

  if (ch.first_request) {
    std::memcpy(ch.reference.data(), current_.data(), static_cast<std::size_t>(gw) * gh);
    ch.first_request = false;
    return;
  }

  // A sample counts when its grey value moved by more than sensitivity / 8 + 2
  // (truncated toward zero). The changes are counted per grid column over the
  // rows of one cell row, then summed per cell.
  const int threshold = sensitivity_ / 8 + 2;
  const int cell_w = gw / kCellColumns;
  const int cell_h = gh / kCellRows;
  std::array<int, kMotionCells> counts{};
  alignas(16) uint8_t column_counts[kMaxGridWidth];
  for (int cr = 0; cr < kCellRows; ++cr) {
    std::memset(column_counts, 0, sizeof column_counts);
    for (int i = cr * cell_h; i < (cr + 1) * cell_h; ++i)
      add_changed(ch.reference.data() + i * gw, current_.data() + i * gw, gw, threshold, column_counts);
    int* cell_row = counts.data() + cr * kCellColumns;
    for (int c = 0; c < kCellColumns; ++c) {
      int n = 0;
      for (int j = c * cell_w; j < (c + 1) * cell_w; ++j) n += column_counts[j];
      cell_row[c] = n;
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
