#include "encboard/decoder_wrappers.h"

#include <xvid.h>

#include <cstring>
#include <mutex>
#include <new>

namespace {

struct Decoder {
  void* handle = nullptr;
  int width = 0;  // the size the decoder was created for
  int height = 0;
  bool have_vol = false;  // a VOL of that size has been seen
  // Set while the stream's own VOL names another size; pictures are refused
  // until a VOL of the decoder's size comes again.
  bool wrong_size = false;
};

bool init_xvid() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    xvid_gbl_init_t init;
    std::memset(&init, 0, sizeof init);
    init.version = XVID_VERSION;
    init.cpu_flags = 0;  // features detected by the library
    ok = xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) >= 0;
  });
  return ok;
}

}  // namespace

extern "C" {

void* init_decoder1(int32_t width, int32_t height, int32_t) {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return nullptr;
  if (!init_xvid()) return nullptr;
  xvid_dec_create_t create;
  std::memset(&create, 0, sizeof create);
  create.version = XVID_VERSION;
  // The stream's own VOL sets xvidcore's size (so that it reports the VOL);
  // the size asked for here is enforced by decode1.
  create.width = 0;
  create.height = 0;
  if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || create.handle == nullptr)
    return nullptr;
  auto* d = new (std::nothrow) Decoder;
  if (d == nullptr) {
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    return nullptr;
  }
  d->handle = create.handle;
  d->width = width;
  d->height = height;
  return d;
}

int32_t decode1(void* decoder, const void* bitstream, void* output, int32_t length) {
  auto* d = static_cast<Decoder*>(decoder);
  if (d == nullptr || bitstream == nullptr || output == nullptr || length <= 0) return -1;
  auto* at = static_cast<uint8_t*>(const_cast<void*>(bitstream));
  int left = length;
  // A VOL header is answered on its own; the picture after it is decoded by
  // the next round.
  for (int round = 0; round < 4 && left > 0; ++round) {
    xvid_dec_frame_t frame;
    std::memset(&frame, 0, sizeof frame);
    frame.version = XVID_VERSION;
    frame.general = 0;
    frame.bitstream = at;
    frame.length = left;
    // Bottom row first, 3 bytes per pixel, rows of the decoder's width.
    frame.output.csp = XVID_CSP_BGR | XVID_CSP_VFLIP;
    frame.output.plane[0] = output;
    frame.output.stride[0] = d->width * 3;
    // Until a VOL of the decoder's size has come, nothing is written out.
    if (d->wrong_size || !d->have_vol) frame.output.csp = XVID_CSP_NULL;
    xvid_dec_stats_t stats;
    std::memset(&stats, 0, sizeof stats);
    stats.version = XVID_VERSION;
    int used = xvid_decore(d->handle, XVID_DEC_DECODE, &frame, &stats);
    if (used < 0) return -1;
    if (stats.type == XVID_TYPE_VOL) {
      d->wrong_size = stats.data.vol.width != d->width || stats.data.vol.height != d->height;
      d->have_vol = !d->wrong_size;
      if (used <= 0) break;
      at += used;
      left -= used;
      continue;
    }
    return d->wrong_size || !d->have_vol ? -1 : 0;
  }
  return d->wrong_size || !d->have_vol ? -1 : 0;
}

void exit_decoder1(void* decoder) {
  auto* d = static_cast<Decoder*>(decoder);
  if (d == nullptr) return;
  xvid_decore(d->handle, XVID_DEC_DESTROY, nullptr, nullptr);
  delete d;
}

void InitOutput1(int32_t, int32_t, int32_t, int32_t, int32_t) {}

}  // extern "C"
