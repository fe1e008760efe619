// The decoder context: one block of memory holding the state below followed
// by the two bordered frames and the display copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encboard/early/decoder/bit_reader.h"
#include "encboard/early/decoder/decoder.h"
#include "encboard/early/decoder/dsp.h"

namespace earlydec {

constexpr int kMaxMbWidth = 45;
constexpr int kMaxMbHeight = 36;
constexpr int kMaxMbs = kMaxMbWidth * kMaxMbHeight;
constexpr int kLumaBorder = 32;
constexpr int kChromaBorder = 16;

struct Plane {
  uint8_t* origin;  // pixel (0, 0)
  int stride;
};

struct Frame {
  Plane y, cb, cr;
};

// Predictors kept for each 8 x 8 block: its reconstructed DC, the quantised
// first row and column, the quantiser of its macroblock, and the VOP in which
// it was an intra block (stamp).
struct BlockPredictor {
  uint32_t stamp;
  int16_t dc;
  int16_t row[7];
  int16_t col[7];
  uint8_t qp;
};

enum MbKind : uint8_t { kInter = 0, kInterQ = 1, kInter4v = 2, kIntra = 3, kIntraQ = 4, kNotCoded = 5 };

struct Macroblock {
  int16_t mv[4][2];  // half-pel vectors of the four luma blocks
};

struct State {
  int width, height, mb_w, mb_h, mb_count;
  Frame cur, ref;
  uint8_t* disp_y;
  uint8_t* disp_cb;
  uint8_t* disp_cr;

  // Sequence state from the video object layer.
  int shape;
  int time_increment_resolution;
  int time_increment_bits;
  bool interlaced;
  int sprite;
  int quant_precision;
  int quant_type;
  uint8_t intra_matrix[64];  // raster order
  uint8_t inter_matrix[64];
  bool complexity_estimation_disabled;
  bool scalability;
  int version;

  // Picture state from the VOP header.
  int coding_type;
  int rounding;
  int quant;
  int fcode;

  uint32_t vop_stamp;
  bool have_reference;  // the reference frame holds a sound picture
  Status status;
  bool post_filter_on;

  // Per-macroblock tables.
  uint8_t mb_qp[kMaxMbs];
  Macroblock mbs[kMaxMbs];
  BlockPredictor luma_pred[kMaxMbs * 4];  // (2 mb_w) x (2 mb_h) blocks
  BlockPredictor chroma_pred[2][kMaxMbs];

  // Output settings.
  bool output_ready;
  int32_t out_stride;
  bool flip;
  int format_index;
  int32_t buffer_size;
  ptrdiff_t start_offset;
  ptrdiff_t row_step;  // signed stride of the rows as written
  const DspRoutines* dsp;
};

// Stages of one decode.
// Reads the optional layer and group headers and the VOP header; false when
// no VOP start code is where it must be (status set).
bool read_headers(State& s, BitReader& br, bool* coded);
// Decodes the macroblocks of the VOP into the current frame; false when the
// data was damaged.
bool decode_macroblocks(State& s, BitReader& br);

}  // namespace earlydec
