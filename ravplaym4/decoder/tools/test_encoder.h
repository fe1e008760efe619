// A test encoder of the player's picture coding: DC intra, full-pel motion
// search with half- and quarter-sample refinement, skipped macroblocks and the
// bidirectional modes. It reconstructs every macroblock the way a decoder must
// (closed loop), using the reference decoder's primitives.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "ravplaym4/decoder/tools/reference_decoder.h"

namespace testenc {

// Writes code numbers and signed values after the exponential-Golomb pattern.
class BitWriter {
 public:
  void bits(uint32_t value, int count);
  void code(uint32_t n);
  void signed_value(int v);
  std::vector<uint8_t> finish();  // pads the last byte with zeros
  size_t bit_count() const { return bytes_.size() * 8 + used_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t acc_ = 0;
  int used_ = 0;
};

// Code number for (level, run) in the single or the double scan table, or -1.
int code_for(int level, int run, bool double_scan);
// Largest level magnitude that has a code for this run.
int max_level(int run, bool double_scan);

struct Settings {
  int width = 352, height = 288;
  int intra_q = 15, inter_q = 15, bidir_q = 20;
  bool quarter_pel = false;
  bool quality = false;
  int search_range = 6;
  // Tries every half-pel position and refinement; when off, they are drawn at
  // random (much faster for large pictures in sanitizer builds).
  bool subpel_search = true;
  // Chooses macroblock kinds at random (intra, skips, every B type, uncoded
  // B macroblocks, displacements past the picture edge) to cover the syntax.
  bool vary_modes = false;
  uint32_t seed = 1;
};

struct Encoded {
  std::vector<std::vector<uint8_t>> payloads;  // one per sub-block
  std::vector<std::vector<uint8_t>> pictures;  // reconstructions in output order (YV12)
};

class TestEncoder {
 public:
  explicit TestEncoder(const Settings& s);
  // 0x1001: one intra picture.
  Encoded intra(const refdec::Frame& src);
  // 0x1002: three intra pictures.
  Encoded three_intra(const refdec::Frame& a, const refdec::Frame& b, const refdec::Frame& c);
  // 0x1003: one predicted picture.
  Encoded predicted(const refdec::Frame& src);
  // 0x1005: a predicted picture of p and the bidirectional pictures b1, b2
  // that lie between the previous reference and p.
  Encoded predicted_b(const refdec::Frame& p, const refdec::Frame& b1, const refdec::Frame& b2);

 private:
  std::vector<uint8_t> encode_intra(const refdec::Frame& src, refdec::Frame& rec);
  std::vector<uint8_t> encode_predicted(const refdec::Frame& src, refdec::Frame& rec);
  std::vector<uint8_t> encode_bidirectional(const refdec::Frame& src, int index, refdec::Frame& rec);
  int intra_mb(BitWriter& w, const refdec::Frame& src, refdec::Frame& rec, int x, int y, int q);
  bool chance(int percent);

  Settings s_;
  refdec::Frame newer_, older_;
  std::vector<int> dx_, dy_;
  std::mt19937 rng_;
};

// Synthetic camera picture t of a scene: textured background, moving shapes.
refdec::Frame synthetic_frame(int width, int height, int t, uint32_t scene = 1);

// Sub-blocks as the decoder takes them: 20-byte head (type, length at 16) + payload.
std::vector<uint8_t> pack_sub_blocks(const std::vector<std::vector<uint8_t>>& payloads);

}  // namespace testenc
