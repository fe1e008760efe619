// The decoder instance and the picture loops that fill it.
#pragma once

#include <cstdint>

#include "ravplaym4/decoder/bit_reader.h"
#include "ravplaym4/decoder/dsp.h"
#include "ravplaym4/decoder/picture_decoder.h"

struct PictureDecoder {
  int32_t width, height;
  int32_t chroma_width, chroma_height;
  int32_t inter_quantiser, intra_quantiser, bidirectional_quantiser;
  int32_t b_index;
  int32_t b_distance;
  int32_t quality;
  int32_t quarter_pel;
  int32_t b_mode;
  int8_t disp_x[(720 / 16) * (576 / 16)];
  int8_t disp_y[(720 / 16) * (576 / 16)];
  // One allocation: the three pictures, then the payload buffer.
  uint8_t* buffer;
  ravdec::BitReader reader;
  DecodedPicture current, newer, older;
  // Pictures (by allocation) that nothing was decoded into yet.
  uint8_t* unwritten[3];
  const ravdec::DspRoutines* dsp;
  // Where the picture being decoded goes in the caller's output (null: it
  // goes nowhere), and how many of its luma and chroma lines are there.
  uint8_t* emit_to;
  int32_t emitted_luma, emitted_chroma;
  // Scratch of one macroblock, kept here so decoding allocates nothing. The
  // coefficient blocks hold zeros between macroblocks.
  alignas(16) int16_t luma_coef[16];
  alignas(16) int16_t chroma_coef[64];
  alignas(16) uint8_t pred_y[256];
  alignas(16) uint8_t pred_cb[64];
  alignas(16) uint8_t pred_cr[64];
};

namespace ravdec {

// Starts the output of the picture about to be decoded at emit_to (or none).
void start_emitting(PictureDecoder& d, uint8_t* emit_to);

void decode_intra_picture(PictureDecoder& d, const DecodedPicture& pic);
void decode_predicted_picture(PictureDecoder& d);
void decode_bidirectional_picture(PictureDecoder& d);

// Makes one decoder use a given routine set (for comparing the sets).
void use_routines(PictureDecoder* decoder, const DspRoutines* routines);

}  // namespace ravdec
