// The macroblock layer of I- and P-VOPs: types and coded block patterns,
// motion vectors with their median prediction, intra blocks with DC and AC
// prediction, inter blocks, inverse quantisation, and the reconstruction into
// the current frame.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encboard/early/decoder/decoder_internal.h"
#include "encboard/early/decoder/tables.h"

namespace earlydec {

namespace {

constexpr int kEscape = 102;

inline int clamp_coef(int v) { return std::clamp(v, -2048, 2047); }

// Integer division rounded to the nearest, halves away from zero.
inline int rounded_div(int a, int b) { return (a >= 0 ? a + b / 2 : a - b / 2) / b; }

struct MacroblockDecoder {
  State& s;
  BitReader& br;
  const Tables& t;
  const DspRoutines& dsp;
  int32_t block[64];
  int mbx = 0, mby = 0;
  // Raster positions that read_coefficients set in the block, in the order
  // read (each at most once: the scan index only grows).
  uint8_t coded_at[64];
  int coded_count = 0;

  // --- coefficients ------------------------------------------------------

  // The three escape modes after the escape code.
  template <typename MaxTable>
  bool read_escape(const VlcTable& vlc, const Event* events, const MaxTable& max_level,
                   const MaxTable& max_run, int* last, int* run, int* level) {
    if (!br.get1()) {  // first escape mode: level offset
      const int code = vlc.read(br);
      if (code < 0 || code == kEscape) return false;
      *last = events[code].last;
      *run = events[code].run;
      *level = events[code].level + max_level[*last][*run];
      if (br.get1()) *level = -*level;
    } else if (!br.get1()) {  // second escape mode: run offset
      const int code = vlc.read(br);
      if (code < 0 || code == kEscape) return false;
      *last = events[code].last;
      *level = events[code].level;
      *run = events[code].run + max_run[*last][*level] + 1;
      if (br.get1()) *level = -*level;
    } else {  // third: fixed-length last, run and level
      *last = static_cast<int>(br.get(1));
      *run = static_cast<int>(br.get(6));
      if (!br.get1()) return false;
      *level = static_cast<int>(br.get(12));
      if (*level >= 2048) *level -= 4096;
      if (!br.get1()) return false;
      if (*level == 0) return false;
    }
    return true;
  }

  // Reads the coefficients of one block from index `first` in the given scan;
  // levels are stored unquantised at their raster positions. False on a code
  // that does not exist or a run past the block.
  bool read_coefficients(bool intra, int first, const uint8_t* scan) {
    const VlcTable& vlc = intra ? t.coef_intra : t.coef_inter;
    const Event* events = intra ? t.events_intra : t.events_inter;
    const auto& max_level = intra ? t.max_level_intra : t.max_level_inter;
    const auto& max_run = intra ? t.max_run_intra : t.max_run_inter;
    int i = first;
    coded_count = 0;
    for (;;) {
      // One look at the next 32 bits serves the code (at most 12 bits) and
      // the sign bit after it.
      const uint32_t w = br.peek(32);
      const VlcTable::Entry& e = vlc.lut[w >> (32 - vlc.bits)];
      const int code = e.value;
      if (code < 0) return false;
      int last, run, level;
      if (code != kEscape) {
        last = events[code].last;
        run = events[code].run;
        level = events[code].level;
        if ((w >> (31 - e.length)) & 1) level = -level;
        br.skip(e.length + 1u);
      } else {
        br.skip(e.length);
        if (!read_escape(vlc, events, max_level, max_run, &last, &run, &level)) return false;
      }
      i += run;
      if (i > 63) return false;
      block[scan[i]] = level;
      coded_at[coded_count++] = scan[i];
      ++i;
      if (last) return true;
      if (br.overrun()) return false;
    }
  }

  // The coefficients just read (the rest of the block is zero).
  void dequantise_inter() {
    const int q = s.quant;
    if (s.quant_type == 0) {
      for (int k = 0; k < coded_count; ++k) {
        const int i = coded_at[k];
        const int l = block[i];
        const int m = (2 * std::abs(l) + 1) * q - ((q & 1) ? 0 : 1);
        block[i] = clamp_coef(l < 0 ? -m : m);
      }
      return;
    }
    int sum = 0;
    for (int k = 0; k < coded_count; ++k) {
      const int i = coded_at[k];
      const int l = block[i];
      const int sign = l < 0 ? -1 : 1;
      block[i] = clamp_coef(((2 * l + sign) * s.inter_matrix[i] * q) >> 4);
      sum += block[i];
    }
    if ((sum & 1) == 0) block[63] ^= 1;  // mismatch control
  }

  // --- intra blocks ------------------------------------------------------

  // Predictor of block b (0..3 luma, 4 Cb, 5 Cr) at block position (bx, by)
  // in its plane's block grid; null when outside the picture or not intra in
  // this VOP.
  BlockPredictor* predictor(int b, int bx, int by) {
    if (bx < 0 || by < 0) return nullptr;
    BlockPredictor* p = b < 4 ? &s.luma_pred[by * (2 * s.mb_w) + bx]
                              : &s.chroma_pred[b - 4][by * s.mb_w + bx];
    return p->stamp == s.vop_stamp ? p : nullptr;
  }

  bool decode_intra_block(int b, bool coded, bool ac_pred, int qp, uint8_t* dst, int stride) {
    // DC size and differential.
    const int size = (b < 4 ? t.dc_luma : t.dc_chroma).read(br);
    if (size < 0) return false;
    int diff = 0;
    if (size > 0) {
      const int v = static_cast<int>(br.get(size));
      diff = (v >> (size - 1)) ? v : v - (1 << size) + 1;
      if (size > 8 && !br.get1()) return false;  // marker
    }
    // Neighbours: A left, B above left, C above.
    int bx, by;
    if (b < 4) {
      bx = 2 * mbx + (b & 1);
      by = 2 * mby + (b >> 1);
    } else {
      bx = mbx;
      by = mby;
    }
    BlockPredictor* pa = predictor(b, bx - 1, by);
    BlockPredictor* pb = predictor(b, bx - 1, by - 1);
    BlockPredictor* pc = predictor(b, bx, by - 1);
    const int fa = pa ? pa->dc : 1024, fb = pb ? pb->dc : 1024, fc = pc ? pc->dc : 1024;
    const bool from_above = std::abs(fa - fb) < std::abs(fb - fc);
    const int scaler = b < 4 ? dc_scaler_luma(qp) : dc_scaler_chroma(qp);
    const int pred_dc = (from_above ? fc : fa);
    const int qf0 = (pred_dc + scaler / 2) / scaler + diff;

    const uint8_t* scan = !ac_pred ? kZigzag : from_above ? kAlternateHorizontal : kAlternateVertical;
    if (coded && !read_coefficients(true, 1, scan)) return false;

    // Only the DC is set unless coefficients were read or predicted.
    bool dc_only = !coded;
    bool predicted_ac = false;
    if (ac_pred) {
      BlockPredictor* p = from_above ? pc : pa;
      if (p) {
        dc_only = false;
        predicted_ac = true;
        for (int i = 1; i < 8; ++i) {
          const int v = p->qp == qp ? (from_above ? p->row : p->col)[i - 1]
                                    : rounded_div((from_above ? p->row : p->col)[i - 1] * p->qp, qp);
          if (from_above)
            block[i] += v;
          else
            block[8 * i] += v;
        }
      }
    }
    // Keep this block's predictors.
    BlockPredictor& me = b < 4 ? s.luma_pred[by * (2 * s.mb_w) + bx] : s.chroma_pred[b - 4][by * s.mb_w + bx];
    me.stamp = s.vop_stamp;
    me.qp = static_cast<uint8_t>(qp);
    const int dc = qf0 * scaler;
    me.dc = static_cast<int16_t>(std::clamp(dc, -32768, 32767));
    for (int i = 1; i < 8; ++i) {
      me.row[i - 1] = static_cast<int16_t>(std::clamp(block[i], -32768, 32767));
      me.col[i - 1] = static_cast<int16_t>(std::clamp(block[8 * i], -32768, 32767));
    }
    // Inverse quantisation of the AC coefficients: only those read and those
    // predicted can be other than zero, and each is dequantised once.
    const auto dequantise = [&](int i) {
      const int l = block[i];
      if (l == 0) return;
      if (s.quant_type == 0) {
        const int m = (2 * std::abs(l) + 1) * qp - ((qp & 1) ? 0 : 1);
        block[i] = clamp_coef(l < 0 ? -m : m);
      } else {
        block[i] = clamp_coef((clamp_coef(l) * s.intra_matrix[i] * qp) >> 3);
      }
    };
    const int read = coded ? coded_count : 0;
    for (int k = 0; k < read; ++k) {
      const int i = coded_at[k];
      if (predicted_ac && (from_above ? i < 8 : (i & 7) == 0)) continue;  // done below
      dequantise(i);
    }
    if (predicted_ac)
      for (int i = 1; i < 8; ++i) dequantise(from_above ? i : 8 * i);
    block[0] = clamp_coef(dc);
    (dc_only ? dsp.idct_put_dc : dsp.idct_put)(block, dst, stride);
    return true;
  }

  // --- motion ------------------------------------------------------------

  int read_mv_component(int pred) {
    const int code = t.mv.read(br);
    if (code < 0) return INT32_MIN;
    const int r_size = s.fcode - 1;
    const int f = 1 << r_size;
    int diff = 0;
    if (code != 0) {
      const bool negative = br.get1();
      const int residual = r_size ? static_cast<int>(br.get(r_size)) : 0;
      diff = (code - 1) * f + residual + 1;
      if (negative) diff = -diff;
    }
    int v = pred + diff;
    const int low = -32 * f, high = 32 * f - 1, range = 64 * f;
    if (v < low) v += range;
    if (v > high) v -= range;
    return v;
  }

  const int16_t* mv_at(int x, int y, int block) const {
    static const int16_t zero[2] = {0, 0};
    if (x < 0 || x >= s.mb_w || y < 0) return zero;
    return s.mbs[y * s.mb_w + x].mv[block];
  }

  // Median prediction of the vector of luma block k of this macroblock.
  void predict_mv(int k, int* px, int* py) const {
    const Macroblock& cur = s.mbs[mby * s.mb_w + mbx];
    const int16_t *a, *b, *c;
    switch (k) {
      case 0:
        a = mv_at(mbx - 1, mby, 1);
        b = mv_at(mbx, mby - 1, 2);
        c = mv_at(mbx + 1, mby - 1, 2);
        break;
      case 1:
        a = cur.mv[0];
        b = mv_at(mbx, mby - 1, 3);
        c = mv_at(mbx + 1, mby - 1, 2);
        break;
      case 2:
        a = mv_at(mbx - 1, mby, 3);
        b = cur.mv[0];
        c = cur.mv[1];
        break;
      default:
        a = cur.mv[2];
        b = cur.mv[0];
        c = cur.mv[1];
        break;
    }
    if (mby == 0 && k < 2) {  // nothing above: the left vector alone
      *px = a[0];
      *py = a[1];
      return;
    }
    auto median = [](int x, int y, int z) { return std::max(std::min(x, y), std::min(std::max(x, y), z)); };
    *px = median(a[0], b[0], c[0]);
    *py = median(a[1], b[1], c[1]);
  }

  // Predicts an n x n block at pixel (x, y) of a plane from the reference with
  // the half-pel vector (vx, vy). The source position is kept where every
  // pixel read lies in the reference's border, which repeats the edge: past
  // that the prediction would not change.
  void predict(const Plane& ref, uint8_t* dst, int dst_stride, int x, int y, int vx, int vy, int n,
               int plane_w, int plane_h) {
    const int sx = std::clamp(x + (vx >> 1), -(n + 1), plane_w);
    const int sy = std::clamp(y + (vy >> 1), -(n + 1), plane_h);
    const int pos = (vx & 1) | ((vy & 1) << 1);
    dsp.predict[n == 16 ? 0 : 1][pos][s.rounding](dst, dst_stride,
                                                   ref.origin + sy * ref.stride + sx, ref.stride);
  }

  static int chroma_one(int v) { return (v >> 1) | (v & 1); }
  static int chroma_four(int sum) {
    static constexpr int kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    const int a = std::abs(sum);
    const int v = (a >> 4) * 2 + kRound[a & 15];
    return sum < 0 ? -v : v;
  }

  void predict_macroblock(bool four) {
    const Macroblock& m = s.mbs[mby * s.mb_w + mbx];
    const int x = 16 * mbx, y = 16 * mby;
    uint8_t* dy = s.cur.y.origin + y * s.cur.y.stride + x;
    int cvx, cvy;
    if (!four) {
      predict(s.ref.y, dy, s.cur.y.stride, x, y, m.mv[0][0], m.mv[0][1], 16, s.width, s.height);
      cvx = chroma_one(m.mv[0][0]);
      cvy = chroma_one(m.mv[0][1]);
    } else {
      int sx = 0, sy = 0;
      for (int k = 0; k < 4; ++k) {
        const int bx = x + 8 * (k & 1), by = y + 8 * (k >> 1);
        predict(s.ref.y, s.cur.y.origin + by * s.cur.y.stride + bx, s.cur.y.stride, bx, by,
                m.mv[k][0], m.mv[k][1], 8, s.width, s.height);
        sx += m.mv[k][0];
        sy += m.mv[k][1];
      }
      cvx = chroma_four(sx);
      cvy = chroma_four(sy);
    }
    const int cx = 8 * mbx, cy = 8 * mby;
    predict(s.ref.cb, s.cur.cb.origin + cy * s.cur.cb.stride + cx, s.cur.cb.stride, cx, cy, cvx,
            cvy, 8, s.width / 2, s.height / 2);
    predict(s.ref.cr, s.cur.cr.origin + cy * s.cur.cr.stride + cx, s.cur.cr.stride, cx, cy, cvx,
            cvy, 8, s.width / 2, s.height / 2);
  }

  // --- macroblocks -------------------------------------------------------

  uint8_t* block_dst(int b, int* stride) {
    if (b < 4) {
      *stride = s.cur.y.stride;
      return s.cur.y.origin + (16 * mby + 8 * (b >> 1)) * s.cur.y.stride + 16 * mbx + 8 * (b & 1);
    }
    const Plane& p = b == 4 ? s.cur.cb : s.cur.cr;
    *stride = p.stride;
    return p.origin + 8 * mby * p.stride + 8 * mbx;
  }

  // The macroblock as it stands in the reference: the full-pel predictions.
  void copy_from_reference() {
    const int x = 16 * mbx, y = 16 * mby;
    dsp.predict[0][0][0](s.cur.y.origin + y * s.cur.y.stride + x, s.cur.y.stride,
                         s.ref.y.origin + y * s.ref.y.stride + x, s.ref.y.stride);
    dsp.predict[1][0][0](s.cur.cb.origin + y / 2 * s.cur.cb.stride + x / 2, s.cur.cb.stride,
                         s.ref.cb.origin + y / 2 * s.ref.cb.stride + x / 2, s.ref.cb.stride);
    dsp.predict[1][0][0](s.cur.cr.origin + y / 2 * s.cur.cr.stride + x / 2, s.cur.cr.stride,
                         s.ref.cr.origin + y / 2 * s.ref.cr.stride + x / 2, s.ref.cr.stride);
  }

  bool decode_macroblock(bool predicted) {
    Macroblock& m = s.mbs[mby * s.mb_w + mbx];
    int type, cbpc;
    for (;;) {
      if (predicted && br.get1()) {  // not_coded
        std::memset(m.mv, 0, sizeof m.mv);
        s.mb_qp[mby * s.mb_w + mbx] = static_cast<uint8_t>(s.quant);
        copy_from_reference();
        return true;
      }
      const int v = (predicted ? t.mcbpc_inter : t.mcbpc_intra).read(br);
      if (v < 0) return false;
      if (predicted ? v == 20 : v == 8) {  // stuffing
        if (br.overrun()) return false;
        continue;
      }
      if (predicted) {
        type = v / 4;
        cbpc = v & 3;
      } else {
        type = kIntra + v / 4;
        cbpc = v & 3;
      }
      break;
    }
    const bool intra = type == kIntra || type == kIntraQ;
    const bool ac_pred = intra && br.get1();
    int cbpy = t.cbpy.read(br);
    if (cbpy < 0) return false;
    if (!intra) cbpy = 15 - cbpy;
    if (type == kInterQ || type == kIntraQ) {
      static constexpr int kDquant[4] = {-1, -2, 1, 2};
      s.quant = std::clamp(s.quant + kDquant[br.get(2)], 1, 31);
    }
    s.mb_qp[mby * s.mb_w + mbx] = static_cast<uint8_t>(s.quant);
    const int cbp = (cbpy << 2) | cbpc;

    if (intra) {
      std::memset(m.mv, 0, sizeof m.mv);
      for (int b = 0; b < 6; ++b) {
        int stride;
        uint8_t* dst = block_dst(b, &stride);
        if (!decode_intra_block(b, (cbp & (32 >> b)) != 0, ac_pred, s.quant, dst, stride))
          return false;
      }
      return !br.overrun();
    }

    const bool four = type == kInter4v;
    for (int k = 0; k < (four ? 4 : 1); ++k) {
      int px, py;
      predict_mv(k, &px, &py);
      const int vx = read_mv_component(px);
      if (vx == INT32_MIN) return false;
      const int vy = read_mv_component(py);
      if (vy == INT32_MIN) return false;
      m.mv[k][0] = static_cast<int16_t>(vx);
      m.mv[k][1] = static_cast<int16_t>(vy);
    }
    if (!four)
      for (int k = 1; k < 4; ++k) std::memcpy(m.mv[k], m.mv[0], sizeof m.mv[0]);
    predict_macroblock(four);
    for (int b = 0; b < 6; ++b) {
      if (!(cbp & (32 >> b))) continue;
      if (!read_coefficients(false, 0, kZigzag)) return false;
      dequantise_inter();
      int stride;
      uint8_t* dst = block_dst(b, &stride);
      // A block of its DC alone (mismatch control may have set the last
      // coefficient too) adds one value to every pixel.
      const bool dc_only = coded_count == 1 && coded_at[0] == 0 && block[63] == 0;
      (dc_only ? dsp.idct_add_dc : dsp.idct_add)(block, dst, stride);
    }
    return !br.overrun();
  }
};

}  // namespace

bool decode_macroblocks(State& s, BitReader& br) {
  const bool predicted = s.coding_type == 1;
  if (predicted && (s.fcode < 1 || s.fcode > 7)) return false;
  MacroblockDecoder d{s, br, tables(), *s.dsp, {}, 0, 0, {}, 0};
  ++s.vop_stamp;
  if (s.vop_stamp == 0) {  // never matches a block left from long ago
    for (auto& p : s.luma_pred) p.stamp = 0;
    for (auto& plane : s.chroma_pred)
      for (auto& p : plane) p.stamp = 0;
    s.vop_stamp = 1;
  }
  for (int mb = 0; mb < s.mb_count; ++mb) {
    // A start-code prefix ends the VOP early: the picture is not complete.
    if (mb > 0 && br.peek(23) == 0) return false;
    d.mby = mb / s.mb_w;
    d.mbx = mb % s.mb_w;
    if (!d.decode_macroblock(predicted)) {
      std::fill(d.block, d.block + 64, 0);
      return false;
    }
  }
  return true;
}

}  // namespace earlydec
