// The decoder instance: creation with all its buffers, the quantiser, quality
// and bidirectional-mode settings, and the block types with their output order.
#include "ravplaym4/decoder/picture_decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "ravplaym4/decoder/decoder_internal.h"

namespace {

using ravdec::clamp_int;

// Bytes of one picture's part of the decoder's buffer: the three planes and
// room on either side.
size_t picture_bytes(int width, int height) { return static_cast<size_t>(width) * height * 3 / 2 + 1024; }

// The picture whose part of the buffer starts at base.
DecodedPicture picture_at(uint8_t* base, int width, int height) {
  const size_t luma = static_cast<size_t>(width) * height;
  DecodedPicture pic;
  pic.base = base;
  pic.y = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + 512) & ~uintptr_t{15});
  pic.cr = pic.y + luma;
  pic.cb = pic.y + luma * 5 / 4;
  return pic;
}

// References start as mid-grey, so pictures predicted before the first intra
// picture show grey rather than whatever the memory held. A picture is greyed
// only when it is first read as a reference before anything was decoded into
// it: decoding a picture writes every sample of it.
void grey_if_unwritten(PictureDecoder& d, const DecodedPicture& pic) {
  for (uint8_t*& base : d.unwritten) {
    if (base != pic.base) continue;
    std::memset(pic.base, 128, picture_bytes(d.width, d.height));
    base = nullptr;
  }
}

void mark_written(PictureDecoder& d, const DecodedPicture& pic) {
  for (uint8_t*& base : d.unwritten)
    if (base == pic.base) base = nullptr;
}

void free_decoder(PictureDecoder* d) {
  std::free(d->buffer);
  delete d;
}

inline int quantiser(int q) { return clamp_int(q, 0, 31); }

int32_t payload_length(const uint8_t* head) {
  return static_cast<int32_t>(static_cast<uint32_t>(head[16]) | static_cast<uint32_t>(head[17]) << 8 |
                              static_cast<uint32_t>(head[18]) << 16 |
                              static_cast<uint32_t>(head[19]) << 24);
}

enum class PictureKind { kIntra, kPredicted, kBidirectional };

// Decodes one sub-block into the current picture, which goes to the output
// at emit_to row by row as it is decoded; returns the sub-block's total size
// (head + payload), or 0 when its length is out of range.
int decode_sub_block(PictureDecoder& d, const uint8_t* sub_block, PictureKind kind, uint8_t* emit_to) {
  const int32_t length = payload_length(sub_block);
  if (length < 0 || length > kMaxPayloadBytes) return 0;
  ravdec::start_emitting(d, emit_to);
  std::memcpy(d.reader.buffer, sub_block + kSubBlockHeadBytes, static_cast<size_t>(length));
  ravdec::reader_start(d.reader, length);
  switch (kind) {
    case PictureKind::kIntra:
      ravdec::decode_intra_picture(d, d.current);
      break;
    case PictureKind::kPredicted:
      grey_if_unwritten(d, d.newer);
      ravdec::decode_predicted_picture(d);
      break;
    case PictureKind::kBidirectional:
      grey_if_unwritten(d, d.older);
      grey_if_unwritten(d, d.newer);
      ravdec::decode_bidirectional_picture(d);
      break;
  }
  mark_written(d, d.current);
  ravdec::start_emitting(d, nullptr);
  ravdec::reader_reset(d.reader);
  return kSubBlockHeadBytes + length;
}

void rotate_after_predicted(PictureDecoder& d) {
  const DecodedPicture former_older = d.older;
  d.older = d.newer;
  d.newer = d.current;
  d.current = former_older;
}

}  // namespace

PictureDecoder* CreatePictureDecoder(const DecoderParams* params) {
  const ravdec::DspRoutines& dsp = ravdec::routines();
  ravdec::build_level_run_tables();
  if (!params || (params->width & 15) || (params->height & 15)) return nullptr;
  auto* d = new (std::nothrow) PictureDecoder{};
  if (!d) return nullptr;
  d->width = params->width < 0 || params->width > 720 ? 352 : params->width;
  d->height = params->height < 0 || params->height > 576 ? 288 : params->height;
  d->chroma_width = d->width / 2;
  d->chroma_height = d->height / 2;
  d->intra_quantiser = quantiser(params->intra_quantiser);
  d->inter_quantiser = quantiser(params->inter_quantiser);
  d->bidirectional_quantiser = quantiser(params->bidirectional_quantiser);
  d->b_index = 1;
  d->b_distance = 3;
  d->quarter_pel = params->quarter_pel;
  d->quality = params->quality;
  d->b_mode = 2;
  d->dsp = &dsp;
  // The three pictures and the payload buffer share one allocation. When a
  // decoder closes and the next one opens, the C library hands the freed
  // block straight back instead of returning it to the system and faulting
  // in fresh zeroed pages (with four blocks it returned them: together they
  // exceeded twice the largest, its limit for keeping freed memory).
  const size_t bytes = picture_bytes(d->width, d->height);
  d->buffer = static_cast<uint8_t*>(std::malloc(3 * bytes + kMaxPayloadBytes));
  if (!d->buffer) {
    free_decoder(d);
    return nullptr;
  }
  d->current = picture_at(d->buffer, d->width, d->height);
  d->newer = picture_at(d->buffer + bytes, d->width, d->height);
  d->older = picture_at(d->buffer + 2 * bytes, d->width, d->height);
  d->reader.buffer = d->buffer + 3 * bytes;
  d->unwritten[0] = d->current.base, d->unwritten[1] = d->newer.base, d->unwritten[2] = d->older.base;
  ravdec::reader_reset(d->reader);
  return d;
}

void DestroyPictureDecoder(PictureDecoder* decoder) {
  if (decoder) free_decoder(decoder);
}

int SetQuantisers(PictureDecoder* decoder, int intra, int inter, int bidirectional) {
  if (!decoder) return 0;
  decoder->intra_quantiser = quantiser(intra);
  decoder->inter_quantiser = quantiser(inter);
  decoder->bidirectional_quantiser = quantiser(bidirectional);
  return 1;
}

int SetPictureQuality(PictureDecoder* decoder, int flag) {
  if (!decoder) return 0;
  decoder->quality = flag;
  return 1;
}

int SetBPictureMode(PictureDecoder* decoder, int mode) {
  if (!decoder || mode < 0 || mode > 2) return 0;
  decoder->b_mode = mode;
  return 1;
}

int DecodeBlock(PictureDecoder* decoder, const uint8_t* sub_blocks, int block_type,
                uint8_t* output) {
  if (!decoder || !sub_blocks || !output) return 0;
  PictureDecoder& d = *decoder;
  d.b_distance = 3;
  const uint8_t* in = sub_blocks;
  // Each picture goes to its place in the output while it is decoded.
  const size_t bytes = static_cast<size_t>(d.width) * d.height * 3 / 2;
  int used;
  switch (block_type) {
    case kBlockIntra:
      if (!(used = decode_sub_block(d, in, PictureKind::kIntra, output))) return 0;
      std::swap(d.current, d.newer);
      return 1;
    case kBlockThreeIntra:
      // The first picture comes out last.
      if (!(used = decode_sub_block(d, in, PictureKind::kIntra, output + 2 * bytes))) return 0;
      std::swap(d.current, d.newer);
      in += used;
      for (int i = 0; i < 2; ++i) {
        if (!(used = decode_sub_block(d, in, PictureKind::kIntra, output + i * bytes))) return 0;
        in += used;
      }
      return 3;
    case kBlockPredicted:
      if (!(used = decode_sub_block(d, in, PictureKind::kPredicted, output))) return 0;
      rotate_after_predicted(d);
      return 1;
    case kBlockPredictedB: {
      // The predicted picture comes out after the bidirectional ones.
      const int mode = d.b_mode;
      if (!(used = decode_sub_block(d, in, PictureKind::kPredicted, output + mode * bytes))) return 0;
      rotate_after_predicted(d);
      in += used;
      for (int i = 1; i <= mode; ++i) {
        d.b_index = i;
        if (!(used = decode_sub_block(d, in, PictureKind::kBidirectional, output + (i - 1) * bytes)))
          return 0;
        in += used;
      }
      return mode + 1;
    }
    default:
      return 0;
  }
}

namespace ravdec {
void use_routines(PictureDecoder* decoder, const DspRoutines* r) {
  if (decoder && r) decoder->dsp = r;
}
}  // namespace ravdec
