// The port's link to the picture decoder. Until the decoder joins the
// library, an instance holds only what creation checks (a size in multiples
// of 16, clamped to 720 x 576, the B-picture mode) and decodes no picture.
#include <new>

#include "ravplaym4/services.h"

namespace ravplay {

namespace {
struct PendingDecoder {
  int32_t width, height;
  int32_t intra, inter, bidir;
  int32_t quality;
  int32_t b_mode = 2;
};
}  // namespace

void* decoder_create(const DecoderParams& p) {
  if ((p.width & 15) != 0 || (p.height & 15) != 0) return nullptr;
  auto* d = new (std::nothrow) PendingDecoder{};
  if (!d) return nullptr;
  d->width = (p.width < 0 || p.width > 720) ? 352 : p.width;
  d->height = (p.height < 0 || p.height > 576) ? 288 : p.height;
  d->intra = p.intra_quantiser;
  d->inter = p.inter_quantiser;
  d->bidir = p.bidir_quantiser;
  d->quality = p.quality;
  return d;
}

void decoder_destroy(void* decoder) { delete static_cast<PendingDecoder*>(decoder); }

bool decoder_set_quantisers(void* decoder, int32_t intra, int32_t inter, int32_t bidir) {
  if (!decoder) return false;
  auto* d = static_cast<PendingDecoder*>(decoder);
  d->intra = intra;
  d->inter = inter;
  d->bidir = bidir;
  return true;
}

bool decoder_set_quality(void* decoder, int32_t flag) {
  if (!decoder) return false;
  static_cast<PendingDecoder*>(decoder)->quality = flag;
  return true;
}

bool decoder_set_b_mode(void* decoder, int32_t mode) {
  if (!decoder || mode < 0 || mode > 2) return false;
  static_cast<PendingDecoder*>(decoder)->b_mode = mode;
  return true;
}

int32_t decoder_decode_block(void* decoder, const uint8_t*, uint32_t, uint8_t*) { return 0; }

}  // namespace ravplay
