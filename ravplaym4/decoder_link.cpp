// The port's link to the picture decoder. The decoded-pictures area that the
// head check allocates holds three pictures of the picture size, which is
// what one DecodeBlock call writes at most.
#include "ravplaym4/decoder/picture_decoder.h"
#include "ravplaym4/services.h"

namespace ravplay {

void* decoder_create(const DecoderParams& p) {
  ::DecoderParams d{};
  d.intra_quantiser = p.intra_quantiser;
  d.inter_quantiser = p.inter_quantiser;
  d.bidirectional_quantiser = p.bidir_quantiser;
  d.frame_rate = p.frame_rate;
  d.quarter_pel = p.quarter_pel;
  d.quality = p.quality;
  d.width = p.width;
  d.height = p.height;
  d.output_kind = p.output_kind;
  return CreatePictureDecoder(&d);
}

void decoder_destroy(void* decoder) {
  if (decoder) DestroyPictureDecoder(static_cast<PictureDecoder*>(decoder));
}

bool decoder_set_quantisers(void* decoder, int32_t intra, int32_t inter, int32_t bidir) {
  return decoder && SetQuantisers(static_cast<PictureDecoder*>(decoder), intra, inter, bidir) != 0;
}

bool decoder_set_quality(void* decoder, int32_t flag) {
  return decoder && SetPictureQuality(static_cast<PictureDecoder*>(decoder), flag) != 0;
}

bool decoder_set_b_mode(void* decoder, int32_t mode) {
  return decoder && SetBPictureMode(static_cast<PictureDecoder*>(decoder), mode) != 0;
}

int32_t decoder_decode_block(void* decoder, const uint8_t* sub_blocks, uint32_t block_type,
                             uint8_t* out) {
  if (!decoder) return 0;
  return DecodeBlock(static_cast<PictureDecoder*>(decoder), sub_blocks,
                     static_cast<int>(block_type), out);
}

}  // namespace ravplay
