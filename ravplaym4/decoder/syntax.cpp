// Macroblock syntax and the picture loops of intra, predicted and
// bidirectional pictures, driving reconstruction, prediction and the filter.
#include <cstring>
#include <initializer_list>

#include "ravplaym4/decoder/decoder_internal.h"

namespace ravdec {
namespace {

// The coded-block value 31 - n; damaged data gives negative values whose
// quadrant bits come from the two's-complement form.
inline int coded_block_value(uint32_t n) { return 31 - static_cast<int>(n); }
inline bool chroma_coded(int cbp) { return cbp / 16 != 0; }

// Clears the only coefficients a first-only chroma block can hold.
inline void clear_first_coefficients(int16_t* coef) { coef[0] = coef[16] = coef[32] = coef[48] = 0; }

void fill_block(uint8_t* dst, int stride, int n, int value) {
  for (int r = 0; r < n; ++r) std::memset(dst + r * stride, value, n);
}

void copy_block(uint8_t* dst, int stride, const uint8_t* src, int src_stride, int n) {
  for (int r = 0; r < n; ++r) std::memcpy(dst + r * stride, src + r * src_stride, n);
}

// One intra macroblock at pixel (x, y); returns its coded-block value.
int decode_intra_macroblock(PictureDecoder& d, const DecodedPicture& pic, int x, int y, int q) {
  BitReader& r = d.reader;
  const DspRoutines& dsp = *d.dsp;
  const int w = d.width;
  const int cbp = coded_block_value(read_code(r));
  const CodeEntry* dtab = double_scan_table();
  const CodeEntry* stab = single_scan_table();
  for (int quad = 0; quad < 4; ++quad) {
    const bool coded = cbp & (1 << quad);
    for (int blk = 0; blk < 4; ++blk) {
      const int px = x + (quad & 1) * 8 + (blk & 1) * 4;
      const int py = y + (quad >> 1) * 8 + (blk >> 1) * 4;
      const int dc = luma_dc_prediction(pic.y, w, px, py);
      uint8_t* dst = pic.y + py * w + px;
      if (coded) {
        read_double_scan(r, dtab, d.luma_coef);
        dsp.ReconstructIntraLuma4x4(d.luma_coef, dst, dc, q, w);
      } else {
        fill_block(dst, w, 4, dc);
      }
    }
  }
  const int cw = d.chroma_width, cx = x / 2, cy = y / 2, cq = kChromaQp[q];
  for (uint8_t* plane : {pic.cb, pic.cr}) {
    int dc[4];
    chroma_dc_prediction(plane, cw, cx, cy, dc);
    uint8_t* dst = plane + cy * cw + cx;
    const ChromaBlocks kind =
        chroma_coded(cbp) ? read_chroma_blocks(r, stab, d.chroma_coef) : ChromaBlocks::kEmpty;
    if (kind == ChromaBlocks::kFirstOnly) {
      dsp.ReconstructIntraChroma8x8FirstOnly(d.chroma_coef, dst, dc, cq, cw);
      clear_first_coefficients(d.chroma_coef);
    } else if (kind == ChromaBlocks::kAny) {
      dsp.ReconstructIntraChroma8x8(d.chroma_coef, dst, dc, cq, cw);
      std::memset(d.chroma_coef, 0, sizeof d.chroma_coef);
    } else {
      for (int b = 0; b < 4; ++b) fill_block(dst + (b >> 1) * 4 * cw + (b & 1) * 4, cw, 4, dc[b]);
    }
  }
  return cbp;
}

// Where the prediction of an inter macroblock lies: the decoder's prediction
// blocks, or for a whole-pixel position the reference picture itself.
struct Prediction {
  const uint8_t *y, *cb, *cr;
  int stride, chroma_stride;
};

Prediction prediction_blocks(const PictureDecoder& d) { return {d.pred_y, d.pred_cb, d.pred_cr, 16, 8}; }

// The residual of an inter macroblock against its prediction, written into pic.
void decode_inter_residual(PictureDecoder& d, const DecodedPicture& pic, int x, int y, int cbp,
                           int q, const Prediction& prediction) {
  BitReader& r = d.reader;
  const DspRoutines& dsp = *d.dsp;
  const int w = d.width;
  const CodeEntry* stab = single_scan_table();
  if ((cbp & 15) == 0) {
    // Most macroblocks code no luma block: the prediction is the picture.
    copy_block(pic.y + y * w + x, w, prediction.y, prediction.stride, 16);
  } else {
    for (int quad = 0; quad < 4; ++quad) {
      const int qx = (quad & 1) * 8, qy = (quad >> 1) * 8;
      uint8_t* dst = pic.y + (y + qy) * w + x + qx;
      const int ps = prediction.stride;
      const uint8_t* pred = prediction.y + qy * ps + qx;
      if (cbp & (1 << quad)) {
        for (int blk = 0; blk < 4; ++blk) {
          const int bx = (blk & 1) * 4, by = (blk >> 1) * 4;
          // An empty block is the prediction as it stands.
          if (read_single_scan(r, stab, d.luma_coef))
            dsp.ReconstructInterLuma4x4(d.luma_coef, dst + by * w + bx, pred + by * ps + bx, ps, q, w);
          else
            copy_block(dst + by * w + bx, w, pred + by * ps + bx, ps, 4);
        }
      } else {
        copy_block(dst, w, pred, ps, 8);
      }
    }
  }
  const int cw = d.chroma_width, cx = x / 2, cy = y / 2, cq = kChromaQp[q];
  const uint8_t* preds[2] = {prediction.cb, prediction.cr};
  const int cps = prediction.chroma_stride;
  uint8_t* planes[2] = {pic.cb, pic.cr};
  for (int p = 0; p < 2; ++p) {
    uint8_t* dst = planes[p] + cy * cw + cx;
    const ChromaBlocks kind =
        chroma_coded(cbp) ? read_chroma_blocks(r, stab, d.chroma_coef) : ChromaBlocks::kEmpty;
    if (kind == ChromaBlocks::kFirstOnly) {
      dsp.ReconstructInterChroma8x8FirstOnly(d.chroma_coef, dst, preds[p], cps, cq, cw);
      clear_first_coefficients(d.chroma_coef);
    } else if (kind == ChromaBlocks::kAny) {
      dsp.ReconstructInterChroma8x8(d.chroma_coef, dst, preds[p], cps, cq, cw);
      std::memset(d.chroma_coef, 0, sizeof d.chroma_coef);
    } else {
      copy_block(dst, cw, preds[p], cps, 8);
    }
  }
}

// Copies luma lines up to luma_end and chroma lines up to chroma_end of pic
// to the output, those not there yet.
void emit_lines(PictureDecoder& d, const DecodedPicture& pic, int luma_end, int chroma_end) {
  if (!d.emit_to) return;
  const size_t w = static_cast<size_t>(d.width), cw = static_cast<size_t>(d.chroma_width);
  const size_t luma = w * static_cast<size_t>(d.height), chroma = luma / 4;
  if (luma_end > d.emitted_luma) {
    const size_t offset = static_cast<size_t>(d.emitted_luma) * w;
    std::memcpy(d.emit_to + offset, pic.y + offset, static_cast<size_t>(luma_end - d.emitted_luma) * w);
    d.emitted_luma = luma_end;
  }
  if (chroma_end > d.emitted_chroma) {
    const size_t offset = static_cast<size_t>(d.emitted_chroma) * cw;
    const size_t bytes = static_cast<size_t>(chroma_end - d.emitted_chroma) * cw;
    std::memcpy(d.emit_to + luma + offset, pic.cr + offset, bytes);
    std::memcpy(d.emit_to + luma + chroma + offset, pic.cb + offset, bytes);
    d.emitted_chroma = chroma_end;
  }
}

// The macroblock row at y is complete: its lines go to the output while they
// are still in the cache, all but those the filter of the next row may still
// change (the last two luma lines and the last chroma line). The last row
// sends the rest of the picture.
inline void row_complete(PictureDecoder& d, const DecodedPicture& pic, int y) {
  if (y + 16 >= d.height)
    emit_lines(d, pic, d.height, d.chroma_height);
  else
    emit_lines(d, pic, y + 14, y / 2 + 7);
}

}  // namespace

void start_emitting(PictureDecoder& d, uint8_t* emit_to) {
  d.emit_to = emit_to;
  d.emitted_luma = d.emitted_chroma = 0;
}

void decode_intra_picture(PictureDecoder& d, const DecodedPicture& pic) {
  const int q = d.intra_quantiser;
  for (int y = 0; y < d.height; y += 16) {
    for (int x = 0; x < d.width; x += 16)
      if (decode_intra_macroblock(d, pic, x, y, q) != 0)
        d.dsp->LoopFilterMacroblock(pic, x, y, d.width, q);
    row_complete(d, pic, y);
  }
}

void decode_predicted_picture(PictureDecoder& d) {
  BitReader& r = d.reader;
  const DecodedPicture& pic = d.current;
  const DecodedPicture& ref = d.newer;
  const int w = d.width, h = d.height, mbw = w / 16;
  const int total = mbw * (h / 16);
  std::memset(d.disp_x, 0, sizeof d.disp_x);
  std::memset(d.disp_y, 0, sizeof d.disp_y);
  // Macroblock mb lies at pixel (x, y).
  int mb = 0, x = 0, y = 0;
  auto next = [&] {
    ++mb;
    x += 16;
    if (x == w) {
      row_complete(d, pic, y);
      x = 0;
      y += 16;
    }
  };
  while (mb < total) {
    for (uint32_t skip = read_code(r); skip > 0 && mb < total; --skip) {
      CopyMacroblock(pic, ref, x, y, w);
      next();
    }
    if (mb >= total) break;
    int cbp;
    if (read_code(r) == 1) {
      cbp = decode_intra_macroblock(d, pic, x, y, d.intra_quantiser);
    } else {
      cbp = coded_block_value(read_code(r));
      uint32_t pos = read_code(r);
      uint32_t refine = d.quarter_pel ? read_code(r) : 0;
      const int vy = read_signed(r);
      const int vx = read_signed(r);
      const int px = clamp_int(x + vx, 0, w - 16), py = clamp_int(y + vy, 0, h - 16);
      d.disp_x[mb] = static_cast<int8_t>(static_cast<uint8_t>((px - x) & 0xFF));
      d.disp_y[mb] = static_cast<int8_t>(static_cast<uint8_t>((py - y) & 0xFF));
      // Positions and refinements above 8 occur only in damaged data: they
      // predict from the whole-pixel position.
      if (pos > 8) pos = 0;
      if (refine > 8) refine = 0;
      if (d.quarter_pel && refine != 0) {
        PredictLumaQuarterPel(ref, d.pred_y, w, h, px, py, static_cast<int>(pos),
                              static_cast<int>(refine));
        d.dsp->PredictChromaHalfPel(ref, d.pred_cb, d.pred_cr, w, h, px, py, static_cast<int>(pos));
        decode_inter_residual(d, pic, x, y, cbp, d.inter_quantiser, prediction_blocks(d));
      } else if (pos != 0) {
        d.dsp->PredictLumaHalfPel(ref, d.pred_y, w, h, px, py, static_cast<int>(pos));
        d.dsp->PredictChromaHalfPel(ref, d.pred_cb, d.pred_cr, w, h, px, py, static_cast<int>(pos));
        decode_inter_residual(d, pic, x, y, cbp, d.inter_quantiser, prediction_blocks(d));
      } else {
        // The whole-pixel position, the most common: the prediction is the
        // reference itself, read in place.
        const int cw = d.chroma_width, offset = (py / 2) * cw + px / 2;
        const Prediction in_place{ref.y + py * w + px, ref.cb + offset, ref.cr + offset, w, cw};
        decode_inter_residual(d, pic, x, y, cbp, d.inter_quantiser, in_place);
      }
    }
    if (cbp != 0) d.dsp->LoopFilterMacroblock(pic, x, y, w, d.inter_quantiser);
    next();
  }
}

void decode_bidirectional_picture(PictureDecoder& d) {
  BitReader& r = d.reader;
  const DecodedPicture& pic = d.current;
  const DecodedPicture& past = d.older;
  const DecodedPicture& future = d.newer;
  const int w = d.width, h = d.height, mbw = w / 16;
  const int q = d.bidirectional_quantiser;
  int mb = 0;
  for (int y = 0; y < h; y += 16) {
    for (int x = 0; x < w; x += 16, ++mb) {
      const uint32_t type = read_code(r);
      int cbp;
      if (type == 4) {
        // An intra macroblock of a bidirectional picture always counts as coded.
        decode_intra_macroblock(d, pic, x, y, d.intra_quantiser);
        cbp = 1;
      } else if (read_code(r) == 0) {
        d.dsp->FillUncodedBMacroblock(pic, past, future, x, y, w, h, static_cast<int>(type),
                                      d.b_index, d.b_distance, d.disp_x, d.disp_y);
        cbp = 0;
      } else {
        cbp = coded_block_value(read_code(r));
        int fx = x, fy = y, bx = x, by = y;
        if (type == 1 || type == 2) {
          const int vy = read_signed(r);
          const int vx = read_signed(r);
          fx = clamp_int(x + vx, 0, w - 16), fy = clamp_int(y + vy, 0, h - 16);
        }
        if (type == 1 || type == 3) {
          const int vy = read_signed(r);
          const int vx = read_signed(r);
          bx = clamp_int(x + vx, 0, w - 16), by = clamp_int(y + vy, 0, h - 16);
        }
        switch (type) {
          case 0:
            direct_positions(x, y, d.disp_x[mb], d.disp_y[mb], d.b_index, d.b_distance, w, h,
                             &fx, &fy, &bx, &by);
            d.dsp->PredictBidirectional(past, future, d.pred_y, d.pred_cb, d.pred_cr, fx, fy,
                                        bx, by, w, h);
            break;
          case 1:
            d.dsp->PredictBidirectional(past, future, d.pred_y, d.pred_cb, d.pred_cr, fx, fy,
                                        bx, by, w, h);
            break;
          case 3:
            PredictSingleDirection(future, d.pred_y, d.pred_cb, d.pred_cr, bx, by, w, h);
            break;
          default:  // 2; types above 4 (damaged data) take the past reference in place
            PredictSingleDirection(past, d.pred_y, d.pred_cb, d.pred_cr, fx, fy, w, h);
            break;
        }
        decode_inter_residual(d, pic, x, y, cbp, q, prediction_blocks(d));
      }
      if (d.quality && cbp != 0) d.dsp->LoopFilterMacroblock(pic, x, y, w, q);
    }
    row_complete(d, pic, y);
  }
  (void)mbw;
}

}  // namespace ravdec
