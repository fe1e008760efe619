/*
 * Turns source pictures into coded payloads for tests, together with the pictures a decoder should
 * rebuild from them. Each macroblock is predicted, its residual is transformed and quantised, and
 * the levels are both written through BitWriter and fed back through the refdec primitives, so
 * later predictions start from rebuilt samples and not from source ones. newer_ and older_ carry
 * the rebuilt reference pictures from one call to the next, so calls must come in coding order.
 * encode_predicted also leaves one displacement per macroblock in dx_ and dy_, which
 * encode_bidirectional scales for its derived mode. Random mode choices come from the seeded rng_,
 * so equal settings and calls give equal output.
 */
#include "ravplaym4/decoder/tools/test_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace testenc {

using refdec::Frame;
using refdec::Plane;

// --- Bit writer ---------------------------------------------------------------

void BitWriter::bits(uint32_t value, int count) {
  // Highest bit first, so a count of 0 writes nothing. acc_ holds fewer than 8 pending bits
  // between calls.
  for (int i = count - 1; i >= 0; --i) {
    acc_ = (acc_ << 1) | ((value >> i) & 1);
    if (++used_ == 8) {
      bytes_.push_back(uint8_t(acc_));
      acc_ = 0;
      used_ = 0;
    }
  }
}

// Writes n + 1 in binary behind as many zeros as it has bits after its leading one. For n = 4, n +
// 1 is 101 in binary, so e is 2 and the bits are 00 1 01; n = 0 is the single bit 1.
void BitWriter::code(uint32_t n) {
  int e = 0;
  while ((uint64_t(1) << (e + 1)) <= uint64_t(n) + 1) ++e;
  bits(0, e);
  bits(1, 1);
  bits(uint32_t(n + 1 - (1u << e)), e);
}

// Interleaves the signs so that small magnitudes stay short: 0, 1, -1, 2, -2 become code numbers
// 0, 1, 2, 3, 4.
void BitWriter::signed_value(int v) { code(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }

std::vector<uint8_t> BitWriter::finish() {
  // Works on a copy and leaves the pending bits in place, so the writer itself is unchanged by
  // this call.
  std::vector<uint8_t> out = bytes_;
  if (used_) out.push_back(uint8_t(acc_ << (8 - used_)));
  return out;
}

// --- Inverse level/run tables ---------------------------------------------------

namespace {
// Bounds the lookup table on both sides of zero; code_for must refuse larger levels before
// indexing.
constexpr int kMaxLevel = 4200;
struct Inverse {
  // [table][run][level + kMaxLevel] -> smallest code number, or -1.
  std::vector<int> code = std::vector<int>(2 * 16 * (2 * kMaxLevel + 1), -1);
  int max_level[2][16] = {};
  // Flattens table, run and level into one index. Adding kMaxLevel moves level -4200 to column 0,
  // so there is no range check here and callers must supply one.
  int& at(int t, int run, int level) { return code[(t * 16 + run) * (2 * kMaxLevel + 1) + level + kMaxLevel]; }
};
const Inverse& inverse() {
  static Inverse inv;
  static std::once_flag once;
  // The table is costly to build, so it is filled on first use and just once, even when several
  // threads ask together.
  std::call_once(once, [] {
    for (int t = 0; t < 2; ++t)
      for (unsigned n = 1; n < 65536; ++n) {
        int level, run;
        refdec::level_run(n, t == 1, &level, &run);
        if (std::abs(level) > kMaxLevel) continue;
        int& slot = inv.at(t, run, level);
        // Numbers are tried in rising order, so keeping the first hit keeps the smallest, and
        // therefore never a longer code than needed.
        if (slot < 0) slot = int(n);
      }
    // The largest magnitude below which every level has a code.
    for (int t = 0; t < 2; ++t)
      for (int run = 0; run < 16; ++run) {
        int m = 0;
        while (m + 1 <= kMaxLevel && inv.at(t, run, m + 1) >= 0 && inv.at(t, run, -(m + 1)) >= 0) ++m;
        // The count stops at the first magnitude lacking either sign, so a level above it may
        // still have a code. It is 0 when level 1 or -1 has none.
        inv.max_level[t][run] = m;
      }
  });
  return inv;
}
}  // namespace

int code_for(int level, int run, bool dbl) {
  if (run < 0 || run > 15 || std::abs(level) > kMaxLevel) return -1;
  // The cast is needed only because at() is not const; the slot is read, never written.
  return const_cast<Inverse&>(inverse()).at(dbl ? 1 : 0, run, level);
}

int max_level(int run, bool dbl) { return inverse().max_level[dbl ? 1 : 0][run]; }

// --- Transform and quantiser -----------------------------------------------------

namespace {

// Rows are frequencies and columns are sample positions. Each row has the same squared length: 4 x
// 13 x 13 = 676 and 2 x (17 x 17 + 7 x 7) = 676, so one scale factor serves all 16 coefficients.
const int kBasis[4][4] = {{13, 13, 13, 13}, {17, 7, -7, -17}, {13, -13, -13, 13}, {7, -17, 17, -7}};

// Forward transform of a 4 x 4 residual (row-major) and quantisation to levels
// (coefficient index = 4 x vertical + horizontal frequency).
void forward_quant(const int res[16], int q, bool intra, int coef[16]) {
  for (int kv = 0; kv < 4; ++kv)
    for (int kh = 0; kh < 4; ++kh) {
      long long f = 0;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) f += kBasis[kv][r] * kBasis[kh][c] * res[r * 4 + c];
      // 456976 is 676 x 676, the squared row length taken once for each direction, which cancels
      // the gain of the double sum above.
      const double l = double(f) * 1048576.0 / (456976.0 * refdec::dequant(q));
      // Rounds magnitudes so both signs behave alike. Intra rounds to nearest, while inter needs a
      // fraction of 0.6 to go up: 2.55 becomes 3 for intra but 2 for inter.
      int m = int(std::fabs(l) + (intra ? 0.5 : 0.4));
      // The cap keeps levels well inside the kMaxLevel range that code_for accepts.
      m = std::min(m, 1000);
      coef[kv * 4 + kh] = l < 0 ? -m : m;
    }
}

bool any(const int c[16]) {
  for (int i = 0; i < 16; ++i)
    if (c[i]) return true;
  return false;
}

// Codes scan positions from up to, but not including, to. p is the position after the last coded
// level, so run counts the zeros skipped: levels at positions 0 and 3 get runs 0 and 2.
void write_scan(BitWriter& w, const int coef[16], const int* scan, int from, int to, bool dbl) {
  int p = from;
  for (int pos = from; pos < to; ++pos) {
    const int level = coef[scan[pos]];
    if (!level) continue;
    const int run = pos - p;
    int n = code_for(level, run, dbl);
    // A missing code stops the test at once, since leaving the level out would make the stream
    // disagree with the reconstruction.
    if (n < 0) { fprintf(stderr, "no code for level %d run %d dbl %d\n", level, run, int(dbl)); std::abort(); }
    w.code(uint32_t(n));
    p = pos + 1;
  }
  // The end mark is left out when the last position held a level, because the list is then full.
  // An all-zero range is just the end mark.
  if (p < to) w.code(0);
}

void write_block(BitWriter& w, const int coef[16], bool dbl) {
  // The double scan is two separate lists of eight positions. Each has its own end mark, and runs
  // start again from 0 at position 8.
  if (dbl) {
    write_scan(w, coef, refdec::kScanDouble, 0, 8, true);
    write_scan(w, coef, refdec::kScanDouble, 8, 16, true);
  } else {
    write_scan(w, coef, refdec::kScanSingle, 0, 16, false);
  }
}

int sad16(const Plane& src, int x, int y, const uint8_t* pred) {
  int s = 0;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) s += std::abs(src.at(x + i, y + j) - pred[j * 16 + i]);
  return s;
}

// Neither position is checked, so the caller must keep both 16 x 16 areas inside their planes.
int sad_at(const Plane& src, int x, int y, const Plane& ref, int rx, int ry) {
  int s = 0;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) s += std::abs(src.at(x + i, y + j) - ref.at(rx + i, ry + j));
  return s;
}

// Copies a whole-pixel prediction. Chroma positions are halved and rounded down, so luma column 5
// reads chroma from column 2.
void fetch(const Frame& f, int x, int y, uint8_t* py, uint8_t* pcb, uint8_t* pcr) {
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) py[j * 16 + i] = f.y.at(x + i, y + j);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) pcb[j * 8 + i] = f.cb.at(x / 2 + i, y / 2 + j), pcr[j * 8 + i] = f.cr.at(x / 2 + i, y / 2 + j);
}

void copy_mb(Frame& dst, const Frame& src, int x, int y) {
  uint8_t py[256], pcb[64], pcr[64];
  fetch(src, x, y, py, pcb, pcr);
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) dst.y.at(x + i, y + j) = py[j * 16 + i];
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) dst.cb.at(x / 2 + i, y / 2 + j) = pcb[j * 8 + i], dst.cr.at(x / 2 + i, y / 2 + j) = pcr[j * 8 + i];
}

int trunc_div(int a, int b) { return a / b; }  // C++ division truncates toward zero

}  // namespace

// --- Encoder ------------------------------------------------------------------------

TestEncoder::TestEncoder(const Settings& s)
    : s_(s), newer_(s.width, s.height), older_(s.width, s.height),
      dx_((s.width / 16) * (s.height / 16)), dy_((s.width / 16) * (s.height / 16)), rng_(s.seed) {}

// Tests vary_modes first, so with it off no random number is drawn and the answer is always false.
// With it on, chance(12) is true for remainders 0 to 11.
bool TestEncoder::chance(int percent) { return s_.vary_modes && int(rng_() % 100) < percent; }

// Codes one intra macroblock and rebuilds it in rec. The coefficients are kept until the end
// because the block pattern, which must be written before them, is known only after every block is
// quantised. Returns the pattern as written, which callers use to decide on filtering.
int TestEncoder::intra_mb(BitWriter& w, const Frame& src, Frame& rec, int x, int y, int q) {
  int luma[16][16], chroma[2][4][16];
  int cbp = 0;
  for (int blk = 0; blk < 16; ++blk) {
    const int quad = blk / 4, sub = blk % 4;
    // Blocks run through each 8 x 8 quarter in turn, not row by row across the macroblock. Block 6
    // is quarter 1, sub-block 2, so it lies at offset (8, 4).
    const int px = x + (quad % 2) * 8 + (sub % 2) * 4, py = y + (quad / 2) * 8 + (sub / 2) * 4;
    // Reads rec, so each block must be rebuilt before the next is predicted; doing all predictions
    // first would give other DC values than a decoder gets.
    const int dc = refdec::luma_dc(rec.y, px, py);
    int res[16], out[16];
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) res[j * 4 + i] = src.y.at(px + i, py + j) - dc;
    forward_quant(res, q, true, luma[blk]);
    // Pattern bits 0 to 3 each cover one luma quarter; bit 4 covers all eight chroma blocks.
    if (any(luma[blk])) cbp |= 1 << quad;
    refdec::residual(luma[blk], q, out);
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) rec.y.at(px + i, py + j) = refdec::clip8(dc + out[j * 4 + i]);
  }
  const Plane* sp[2] = {&src.cb, &src.cr};
  Plane* rp[2] = {&rec.cb, &rec.cr};
  for (int c = 0; c < 2; ++c) {
    int dc[4];
    // All four DC values are taken before any chroma block of this macroblock is overwritten in
    // rec.
    refdec::chroma_dc(*rp[c], x / 2, y / 2, dc);
    for (int k = 0; k < 4; ++k) {
      const int cx = x / 2 + (k % 2) * 4, cy = y / 2 + (k / 2) * 4;
      int res[16], out[16];
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) res[j * 4 + i] = sp[c]->at(cx + i, cy + j) - dc[k];
      forward_quant(res, refdec::chroma_qp(q), true, chroma[c][k]);
      if (any(chroma[c][k])) cbp |= 16;
      refdec::residual(chroma[c][k], refdec::chroma_qp(q), out);
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) rp[c]->at(cx + i, cy + j) = refdec::clip8(dc[k] + out[j * 4 + i]);
    }
  }
  // An extra bit makes its blocks appear as empty lists. The samples rebuilt above stay valid, but
  // the changed pattern must be the one returned, as it can switch the loop filter on.
  if (chance(10)) cbp |= int(rng_() % 32);  // blocks coded with nothing in them
  // Inverted so that a full pattern is cheapest: 31 becomes code 0, one bit, while an empty
  // pattern becomes code 31, eleven bits.
  w.code(uint32_t(31 - cbp));
  for (int blk = 0; blk < 16; ++blk)
    if (cbp & (1 << (blk / 4))) write_block(w, luma[blk], true);
  if (cbp & 16)
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 4; ++k) write_block(w, chroma[c][k], false);
  return cbp;
}

namespace {
// Levels of one macroblock between quantising and writing. A set bit in cbp means the blocks are
// written, not that they hold a nonzero level, so callers may add bits but must not clear one that
// quantise_inter set.
struct InterCoefs {
  int luma[16][16];
  int chroma[2][4][16];
  int cbp = 0;
};

// Unlike the intra path, the prediction is complete beforehand and does not depend on neighbouring
// blocks, so nothing is rebuilt here and the caller can still change cbp.
InterCoefs quantise_inter(const Frame& src, int x, int y, int q, const uint8_t* py, const uint8_t* pcb,
                          const uint8_t* pcr) {
  InterCoefs c;
  for (int blk = 0; blk < 16; ++blk) {
    const int quad = blk / 4, sub = blk % 4;
    const int ox = (quad % 2) * 8 + (sub % 2) * 4, oy = (quad / 2) * 8 + (sub / 2) * 4;
    int res[16];
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) res[j * 4 + i] = src.y.at(x + ox + i, y + oy + j) - py[(oy + j) * 16 + ox + i];
    forward_quant(res, q, false, c.luma[blk]);
    if (any(c.luma[blk])) c.cbp |= 1 << quad;
  }
  const Plane* sp[2] = {&src.cb, &src.cr};
  const uint8_t* pp[2] = {pcb, pcr};
  for (int p = 0; p < 2; ++p)
    for (int k = 0; k < 4; ++k) {
      const int ox = (k % 2) * 4, oy = (k / 2) * 4;
      int res[16];
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) res[j * 4 + i] = sp[p]->at(x / 2 + ox + i, y / 2 + oy + j) - pp[p][(oy + j) * 8 + ox + i];
      forward_quant(res, refdec::chroma_qp(q), false, c.chroma[p][k]);
      if (any(c.chroma[p][k])) c.cbp |= 16;
    }
  return c;
}

// Keeps the block order of intra_mb, but luma uses the single scan here.
void write_inter_coefs(BitWriter& w, const InterCoefs& c) {
  for (int blk = 0; blk < 16; ++blk)
    if (c.cbp & (1 << (blk / 4))) write_block(w, c.luma[blk], false);
  if (c.cbp & 16)
    for (int p = 0; p < 2; ++p)
      for (int k = 0; k < 4; ++k) write_block(w, c.chroma[p][k], false);
}

void reconstruct_inter(Frame& rec, int x, int y, int q, const InterCoefs& c, const uint8_t* py, const uint8_t* pcb,
                       const uint8_t* pcr) {
  for (int blk = 0; blk < 16; ++blk) {
    const int quad = blk / 4, sub = blk % 4;
    const int ox = (quad % 2) * 8 + (sub % 2) * 4, oy = (quad / 2) * 8 + (sub / 2) * 4;
    // Starts at zero so that a block whose pattern bit is clear comes out as the bare prediction.
    int out[16] = {0};
    if (c.cbp & (1 << quad)) refdec::residual(c.luma[blk], q, out);
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i)
        rec.y.at(x + ox + i, y + oy + j) = refdec::clip8(py[(oy + j) * 16 + ox + i] + out[j * 4 + i]);
  }
  Plane* rp[2] = {&rec.cb, &rec.cr};
  const uint8_t* pp[2] = {pcb, pcr};
  for (int p = 0; p < 2; ++p)
    for (int k = 0; k < 4; ++k) {
      const int ox = (k % 2) * 4, oy = (k / 2) * 4;
      int out[16] = {0};
      if (c.cbp & 16) refdec::residual(c.chroma[p][k], refdec::chroma_qp(q), out);
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
          rp[p]->at(x / 2 + ox + i, y / 2 + oy + j) = refdec::clip8(pp[p][(oy + j) * 8 + ox + i] + out[j * 4 + i]);
    }
}

// Full-pel search around (x, y) within range; returns the best position.
void search(const Plane& src, const Plane& ref, int x, int y, int range, int* bx, int* by) {
  // With a still error of 500, best starts at 436 and another position needs 435 or less. Ties
  // keep the earlier candidate.
  int best = sad_at(src, x, y, ref, x, y) - 64;  // favour the still position a little
  *bx = x, *by = y;
  for (int dy = -range; dy <= range; ++dy)
    for (int dx = -range; dx <= range; ++dx) {
      const int rx = x + dx, ry = y + dy;
      // Drops positions whose 16 x 16 area would leave the reference, which is what sad_at relies
      // on.
      if (rx < 0 || ry < 0 || rx > ref.w - 16 || ry > ref.h - 16) continue;
      const int s = sad_at(src, x, y, ref, rx, ry);
      if (s < best) best = s, *bx = rx, *by = ry;
    }
}
}  // namespace

// Width and height must be multiples of 16, or the last macroblocks would reach outside the
// planes. The filter runs straight after each macroblock that has coded blocks, not in a final
// pass, so later DC predictions see filtered samples.
std::vector<uint8_t> TestEncoder::encode_intra(const Frame& src, Frame& rec) {
  BitWriter w;
  for (int y = 0; y < s_.height; y += 16)
    for (int x = 0; x < s_.width; x += 16)
      if (intra_mb(w, src, rec, x, y, s_.intra_q) != 0) refdec::loop_filter(rec, x, y, s_.intra_q);
  return w.finish();
}

// Predicts from newer_, so the caller must replace the references only after this returns. Each
// coded macroblock is preceded by the number of skipped ones before it, even when that is 0.
std::vector<uint8_t> TestEncoder::encode_predicted(const Frame& src, Frame& rec) {
  BitWriter w;
  const int W = s_.width, H = s_.height, mbw = W / 16;
  // Skipped and intra macroblocks never set their entries, so old displacements must be cleared or
  // they would leak into the next bidirectional pictures.
  std::fill(dx_.begin(), dx_.end(), 0);
  std::fill(dy_.begin(), dy_.end(), 0);
  uint32_t skip = 0;
  for (int mb = 0; mb < mbw * (H / 16); ++mb) {
    const int x = (mb % mbw) * 16, y = (mb / mbw) * 16;
    if (chance(12)) {  // a skip chosen at random
      copy_mb(rec, newer_, x, y), ++skip;
      continue;
    }
    if (chance(8)) {
      w.code(skip), skip = 0;
      w.code(1);
      // The samples are quantised with intra_q, but the filter takes the picture's own inter_q.
      if (intra_mb(w, src, rec, x, y, s_.intra_q) != 0) refdec::loop_filter(rec, x, y, s_.inter_q);
      continue;
    }
    int X, Y;
    search(src.y, newer_.y, x, y, s_.search_range, &X, &Y);
    uint8_t py[256], pcb[64], pcr[64];
    int h = 0, s = 0, best = 1 << 30;
    for (int k = 0; k <= 8 && s_.subpel_search; ++k) {
      refdec::predict_luma(newer_.y, X, Y, k, 0, false, py);
      // A half-pel position must beat the whole-pixel one by more than 16 to be chosen.
      const int sad = sad16(src.y, x, y, py) + (k ? 16 : 0);
      if (sad < best) best = sad, h = k;
    }
    if (s_.quarter_pel && s_.subpel_search)
      for (int k = 1; k <= 8; ++k) {
        refdec::predict_luma(newer_.y, X, Y, h, k, true, py);
        // best already includes the 16 paid for a nonzero h. After h = 3 with error 300, best is
        // 316, so a refinement with error 299 scores 315 and wins; after h = 0 it must save more
        // than 16.
        const int sad = sad16(src.y, x, y, py) + 16;
        if (sad < best) best = sad, s = k;
      }
    if (chance(25) || !s_.subpel_search) h = int(rng_() % 9), s = s_.quarter_pel ? int(rng_() % 9) : 0;
    // The searches leave their last candidate in py, not the best one, so the chosen prediction is
    // made again.
    refdec::predict_luma(newer_.y, X, Y, h, s, s_.quarter_pel, py);
    refdec::predict_chroma(newer_.cb, X, Y, h, pcb);
    refdec::predict_chroma(newer_.cr, X, Y, h, pcr);
    InterCoefs c = quantise_inter(src, x, y, s_.inter_q, py, pcb, pcr);
    if (chance(10)) c.cbp |= int(rng_() % 32);
    // A still macroblock with nothing coded can join the skip run, as copying gives the same
    // result. Now and then it is written out in full to exercise that form as well.
    if (X == x && Y == y && h == 0 && s == 0 && c.cbp == 0 && !chance(30)) {
      copy_mb(rec, newer_, x, y), ++skip;
      continue;
    }
    w.code(skip), skip = 0;
    static const uint32_t kInterTypes[4] = {0, 2, 3, 7};
    // The four type numbers share the same fields and reconstruction here, so the pick changes
    // only the written number.
    w.code(s_.vary_modes ? kInterTypes[rng_() % 4] : 0);
    w.code(uint32_t(31 - c.cbp));
    w.code(uint32_t(h));
    if (s_.quarter_pel) w.code(uint32_t(s));
    // The written vector may be pushed further out below, while the prediction keeps X and Y. With
    // y = Y = 272 in a picture 288 high, vy may become 37; row 309 is limited back to 272, so both
    // sides still agree.
    int vx = X - x, vy = Y - y;
    // Displacements past the picture edge are limited by the decoder.
    if (X == 0 && chance(50)) vx -= 40;
    if (Y == H - 16 && chance(50)) vy += 37;
    // The vertical part goes first.
    w.signed_value(vy);
    w.signed_value(vx);
    // Stores the displacement actually used, not the enlarged written one, wrapped to a signed
    // byte: 130 would become -126.
    dx_[mb] = int8_t(uint8_t(unsigned(X - x) & 255));
    dy_[mb] = int8_t(uint8_t(unsigned(Y - y) & 255));
    write_inter_coefs(w, c);
    reconstruct_inter(rec, x, y, s_.inter_q, c, py, pcb, pcr);
    if (c.cbp != 0) refdec::loop_filter(rec, x, y, s_.inter_q);
  }
  // Skips at the end of the picture have no coded macroblock to carry their count, so it is
  // written alone.
  if (skip) w.code(skip);
  return w.finish();
}

// index is the picture's place, 1 or 2, in the three steps from past to future. References must
// already be rotated, with older_ before and newer_ after this picture. rec never becomes a
// reference.
std::vector<uint8_t> TestEncoder::encode_bidirectional(const Frame& src, int index, Frame& rec) {
  BitWriter w;
  const int W = s_.width, H = s_.height, mbw = W / 16, d = 3;
  const Frame& past = older_;
  const Frame& future = newer_;
  for (int mb = 0; mb < mbw * (H / 16); ++mb) {
    const int x = (mb % mbw) * 16, y = (mb / mbw) * 16;
    int fx, fy, bx, by;
    search(src.y, past.y, x, y, s_.search_range, &fx, &fy);
    search(src.y, future.y, x, y, s_.search_range, &bx, &by);
    const int vx = dx_[mb], vy = dy_[mb];
    // Scales the stored displacement by the distance to each reference. For vx = 7 and index 1 the
    // past offset is 7 / 3 = 2 and the future offset is -14 / 3 = -4; the results are then kept
    // inside the picture.
    const int dfx = std::clamp(x + trunc_div(vx * index, d), 0, W - 16), dfy = std::clamp(y + trunc_div(vy * index, d), 0, H - 16);
    const int dbx = std::clamp(x + trunc_div(vx * (index - d), d), 0, W - 16),
              dby = std::clamp(y + trunc_div(vy * (index - d), d), 0, H - 16);
    // Type 0 averages both references at the derived positions, type 1 averages them at the
    // searched ones, type 2 uses the past alone and type 3 the future alone. All positions are
    // whole pixels.
    auto predict = [&](int type, uint8_t* py, uint8_t* pcb, uint8_t* pcr) {
      uint8_t y2[256], cb2[64], cr2[64];
      switch (type) {
        case 0:
        case 1: {
          const int ax = type == 0 ? dfx : fx, ay = type == 0 ? dfy : fy;
          const int cx = type == 0 ? dbx : bx, cy = type == 0 ? dby : by;
          fetch(past, ax, ay, py, pcb, pcr);
          fetch(future, cx, cy, y2, cb2, cr2);
          // Averages round halves up: 10 and 11 give 11.
          for (int i = 0; i < 256; ++i) py[i] = uint8_t((py[i] + y2[i] + 1) >> 1);
          for (int i = 0; i < 64; ++i) pcb[i] = uint8_t((pcb[i] + cb2[i] + 1) >> 1), pcr[i] = uint8_t((pcr[i] + cr2[i] + 1) >> 1);
          break;
        }
        case 2: fetch(past, fx, fy, py, pcb, pcr); break;
        default: fetch(future, bx, by, py, pcb, pcr); break;
      }
    };
    uint8_t py[256], pcb[64], pcr[64];
    int type = 0, best = 1 << 30;
    for (int t = 0; t < 4; ++t) {
      predict(t, py, pcb, pcr);
      // Type 0 needs no vectors in the stream, so the others must beat it by more than 24.
      const int sad = sad16(src.y, x, y, py) + (t == 0 ? 0 : 24);
      if (sad < best) best = sad, type = t;
    }
    // Type 4, intra, is reached only through this draw; the loop above compares types 0 to 3.
    if (chance(40)) type = int(rng_() % 5);
    bool coded;
    if (type == 4) {
      w.code(4);
      intra_mb(w, src, rec, x, y, s_.intra_q);
      // Set whatever pattern intra_mb returned, so an intra macroblock counts as coded even with
      // no coefficients.
      coded = true;
    } else {
      predict(type, py, pcb, pcr);
      InterCoefs c = quantise_inter(src, x, y, s_.bidir_q, py, pcb, pcr);
      if (chance(10)) c.cbp |= int(rng_() % 32);
      const bool own_f = fx == x && fy == y, own_b = bx == x && by == y;
      // The short form has no room for vectors, so it is allowed only where each searched position
      // in use is the still one. Type 0 always qualifies because its positions come from dx_ and
      // dy_.
      const bool fill_ok = type == 0 || (type == 1 && own_f && own_b) || (type == 2 && own_f) || (type == 3 && own_b);
      if (c.cbp == 0 && fill_ok && !chance(30)) {
        w.code(uint32_t(type));
        // 0 here marks the short form, with no pattern, vectors or coefficients after it; the full
        // form writes 1 or more in this place.
        w.code(0);
        // The empty braces zero the pattern, so reconstruct_inter yields the plain prediction.
        const InterCoefs none{};
        reconstruct_inter(rec, x, y, s_.bidir_q, none, py, pcb, pcr);
        coded = false;
      } else {
        w.code(uint32_t(type));
        w.code(s_.vary_modes ? 1 + rng_() % 5 : 1);
        w.code(uint32_t(31 - c.cbp));
        // Past vector before future vector, and vertical before horizontal in each; a type with
        // one reference writes only that one.
        if (type == 1 || type == 2) w.signed_value(fy - y), w.signed_value(fx - x);
        if (type == 1 || type == 3) w.signed_value(by - y), w.signed_value(bx - x);
        write_inter_coefs(w, c);
        reconstruct_inter(rec, x, y, s_.bidir_q, c, py, pcb, pcr);
        coded = c.cbp != 0;
      }
    }
    // Filtering depends on the quality setting here, unlike in the other picture kinds, and uses
    // bidir_q even for intra macroblocks.
    if (s_.quality && coded) refdec::loop_filter(rec, x, y, s_.bidir_q);
  }
  return w.finish();
}

Encoded TestEncoder::intra(const Frame& src) {
  Encoded e;
  Frame rec(s_.width, s_.height);
  e.payloads.push_back(encode_intra(src, rec));
  newer_ = rec;
  e.pictures.push_back(rec.yv12());
  return e;
}

// The first payload is the picture shown last: payloads run a, b, c and pictures run b, c, a. Only
// a is kept as a reference.
Encoded TestEncoder::three_intra(const Frame& a, const Frame& b, const Frame& c) {
  Encoded e;
  Frame first(s_.width, s_.height);
  e.payloads.push_back(encode_intra(a, first));
  newer_ = first;
  for (const Frame* f : {&b, &c}) {
    Frame rec(s_.width, s_.height);
    e.payloads.push_back(encode_intra(*f, rec));
    e.pictures.push_back(rec.yv12());
  }
  e.pictures.push_back(first.yv12());
  return e;
}

Encoded TestEncoder::predicted(const Frame& src) {
  Encoded e;
  Frame rec(s_.width, s_.height);
  e.payloads.push_back(encode_predicted(src, rec));
  // Rotated after encoding, since encode_predicted still needed the previous picture in newer_.
  older_ = newer_;
  newer_ = rec;
  e.pictures.push_back(rec.yv12());
  return e;
}

Encoded TestEncoder::predicted_b(const Frame& p, const Frame& b1, const Frame& b2) {
  Encoded e;
  Frame rec(s_.width, s_.height);
  e.payloads.push_back(encode_predicted(p, rec));
  // The rotation must come before the loop, so that the bidirectional pictures find the previous
  // reference in older_ and p in newer_.
  older_ = newer_;
  newer_ = rec;
  int index = 1;
  for (const Frame* f : {&b1, &b2}) {
    Frame brec(s_.width, s_.height);
    e.payloads.push_back(encode_bidirectional(*f, index++, brec));
    e.pictures.push_back(brec.yv12());
  }
  // p is coded first but shown after both pictures that lie before it.
  e.pictures.push_back(rec.yv12());
  return e;
}

// Builds the picture from its arguments alone, so the same t and scene always give the same
// samples.
Frame synthetic_frame(int width, int height, int t, uint32_t scene) {
  Frame f(width, height);
  auto noise = [scene](int x, int y) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ scene * 83492791u;
    h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
    // The remainder is 0 to 8, so the noise lies between -4 and 4.
    return int(h % 9) - 4;
  };
  const int ox = 20 + 3 * t, oy = 24 + 2 * t;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The background pans slowly; a bright box moves faster.
      const int sx = x + t;
      // The noise is sampled at sx like the waves, so the texture moves left one sample per
      // picture and a motion search can match it exactly along a row.
      int v = 110 + int(45 * std::sin(sx / 9.0) * std::cos(y / 13.0)) + noise(sx, y);
      // The box starts at (20, 24) and moves by (3, 2) per picture, wrapping by its corner; a part
      // past the edge is cut off, not carried to the other side.
      if (x >= ox % width && x < ox % width + 48 && y >= oy % height && y < oy % height + 40) v = 200 + (x - ox % width) - (y - oy % height);
      f.y.at(x, y) = refdec::clip8(v);
    }
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width / 2; ++x) {
      f.cb.at(x, y) = refdec::clip8(128 + int(30 * std::sin((x + t) / 17.0)) + noise(x, y + 999) / 2);
      f.cr.at(x, y) = refdec::clip8(128 + int(30 * std::cos(y / 11.0 + t / 5.0)));
    }
  return f;
}

// Joins the payloads with no padding between them, so the length in each head is what leads to the
// next one.
std::vector<uint8_t> pack_sub_blocks(const std::vector<std::vector<uint8_t>>& payloads) {
  std::vector<uint8_t> out;
  for (const auto& p : payloads) {
    uint8_t head[20] = {0x05, 0x10, 0, 0};
    const uint32_t n = uint32_t(p.size());
    // Low byte first, counting the payload without its head: 300 bytes are stored as 44, 1, 0, 0.
    head[16] = uint8_t(n), head[17] = uint8_t(n >> 8), head[18] = uint8_t(n >> 16), head[19] = uint8_t(n >> 24);
    out.insert(out.end(), head, head + 20);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

}  // namespace testenc
