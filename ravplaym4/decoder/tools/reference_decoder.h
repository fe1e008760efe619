// A plain reference decoder of the player's picture coding, written apart
// from the product decoder and sharing no code with it; used only by tests.
// Everything is computed the slow and literal way: bit by bit, sample by
// sample, with the edge rules applied per sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace refdec {

struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  Plane() = default;
  Plane(int width, int height, uint8_t fill) : w(width), h(height), px(size_t(width) * height, fill) {}
  uint8_t at(int c, int r) const { return px[size_t(r) * w + c]; }
  uint8_t& at(int c, int r) { return px[size_t(r) * w + c]; }
};

struct Frame {
  Plane y, cb, cr;
  Frame() = default;
  Frame(int w, int h, uint8_t fill = 128) : y(w, h, fill), cb(w / 2, h / 2, fill), cr(w / 2, h / 2, fill) {}
  // Y, then Cr, then Cb.
  std::vector<uint8_t> yv12() const;
};

// --- Tables -----------------------------------------------------------------
int dequant(int q);
int chroma_qp(int q);
extern const int kScanSingle[16];
extern const int kScanDouble[16];

// --- Code numbers -----------------------------------------------------------
// Level and run of code number n for the single (inter/chroma) or double
// (intra luma) scan table, computed from the rule.
void level_run(unsigned n, bool double_scan, int* level, int* run);

// --- Reconstruction primitives ----------------------------------------------
int luma_dc(const Plane& y, int px, int py);
void chroma_dc(const Plane& p, int cx, int cy, int dc[4]);
// Residual (row-major 4 x 4) of one coefficient block at quantiser q.
void residual(const int coef[16], int q, int out[16]);
uint8_t clip8(int v);

// Luma samples by kind: 0 pixel, 1 horizontal half, 2 vertical half, 3 diagonal.
int sample(const Plane& p, int kind, int c, int r);
// 16 x 16 luma prediction of a predicted-picture macroblock at whole-pixel
// position (x, y) (already inside the picture) with half-pel position h and
// refinement s (used when qpel and s != 0).
void predict_luma(const Plane& ref, int x, int y, int h, int s, bool qpel, uint8_t out[256]);
void predict_chroma(const Plane& ref, int x, int y, int h, uint8_t out[64]);

void loop_filter(Frame& f, int x, int y, int q);

// --- Whole decoder ------------------------------------------------------------
class ReferenceDecoder {
 public:
  ReferenceDecoder(int width, int height, bool quarter_pel, bool quality);
  void set_quantisers(int intra, int inter, int bidirectional);
  void set_b_mode(int mode) { b_mode_ = mode; }
  // Decodes the payloads of one block; returns its pictures in output order.
  std::vector<std::vector<uint8_t>> decode_block(const std::vector<std::vector<uint8_t>>& payloads,
                                                 int block_type);
  const std::vector<int>& disp_x() const { return dx_; }
  const std::vector<int>& disp_y() const { return dy_; }

 private:
  struct Bits;
  int intra_mb(Bits& b, Frame& f, int x, int y, int q);
  void inter_residual(Bits& b, Frame& f, int x, int y, int cbp, int q, const uint8_t* py,
                      const uint8_t* pcb, const uint8_t* pcr);
  void intra_picture(Bits& b, Frame& f);
  void predicted_picture(Bits& b, Frame& f, const Frame& ref);
  void bidirectional_picture(Bits& b, Frame& f, const Frame& past, const Frame& future, int index);

  int w_, h_;
  bool qpel_, quality_;
  int qi_ = 15, qp_ = 15, qb_ = 20;
  int b_mode_ = 2;
  Frame newer_, older_;
  std::vector<int> dx_, dy_;
};

}  // namespace refdec
