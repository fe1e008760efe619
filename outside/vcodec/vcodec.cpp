// The installable-codec layer over libavcodec and libswscale.
#include "outside/vcodec/vcodec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace vcodec {

// What a Hic points to. ICOpen fills in only handler, direction and decoder id; a Begin call
// creates the contexts and an End call frees them, while the settings stay, so one handle can be
// begun again. A non-null ctx is the sign that a run has begun.
struct Codec {
  uint32_t handler = 0;
  bool compress = false;
  AVCodecID id = AV_CODEC_ID_NONE;
  // Settings for the next compression start.
  int key_interval = 8;
  // 0 means no wish; ICCompressBegin then uses 1600.
  int data_rate_kbit = 0;
  int quality = 0;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;   // compression input or decompression output
  AVFrame* staged = nullptr;  // I420 picture converted from RGB input
  AVPacket* pkt = nullptr;
  // Stays null while compressing I420, which needs no conversion; when decompressing it is made at
  // the first picture.
  SwsContext* sws = nullptr;
  // Copies of the headers given at Begin; ICCompress compares each picture's header with in.
  BitmapInfoHeader in{}, out{};
  // Picture counter in units of 1/25 s, back to 0 at each ICCompressBegin.
  int64_t pts = 0;
  std::vector<uint8_t> padded;  // decompression input with the decoder's padding
};

namespace {

// Folds the four characters one byte at a time, so 'MP42' and 'mp42' compare equal; digits and a
// zero code stay as they are. The mask keeps the argument within the range tolower accepts.
uint32_t lower_fourcc(uint32_t f) {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) r |= uint32_t(std::tolower(int((f >> (8 * i)) & 0xFF))) << (8 * i);
  return r;
}

// Labels must be lower case, as the value has been folded. The card's 'wpkz' shares the MPEG-4
// decoder with the common names of that coding.
AVCodecID decoder_for(uint32_t handler) {
  switch (lower_fourcc(handler)) {
    case mkfourcc('m', 'p', '4', '2'):
      return AV_CODEC_ID_MSMPEG4V2;
    case mkfourcc('w', 'p', 'k', 'z'):
    case mkfourcc('x', 'v', 'i', 'd'):
    case mkfourcc('d', 'i', 'v', 'x'):
    case mkfourcc('d', 'x', '5', '0'):
    case mkfourcc('f', 'm', 'p', '4'):
    case mkfourcc('m', 'p', '4', 'v'):
      return AV_CODEC_ID_MPEG4;
    default:
      return AV_CODEC_ID_NONE;
  }
}

// IYUV is another code for the same plane layout.
bool is_i420(const BitmapInfoHeader& f) {
  return lower_fourcc(f.biCompression) == mkfourcc('i', '4', '2', '0') ||
         lower_fourcc(f.biCompression) == mkfourcc('i', 'y', 'u', 'v');
}

// The caller names the depths it can handle: 16 alone for compression input, 16, 24 and 32 for
// decompressed output.
bool is_rgb(const BitmapInfoHeader& f, std::initializer_list<int> depths) {
  if (f.biCompression != BI_RGB) return false;
  return std::find(depths.begin(), depths.end(), int(f.biBitCount)) != depths.end();
}

// Sizes must be even because the chroma planes have half the width and height. The limit of 4096
// keeps the size arithmetic within an int: 4096 * 4096 * 4 is 67108864.
bool sane_size(const BitmapInfoHeader& f) {
  const int h = f.biHeight < 0 ? -f.biHeight : f.biHeight;
  return f.biWidth >= 2 && f.biWidth <= 4096 && h >= 2 && h <= 4096 && f.biWidth % 2 == 0 && h % 2 == 0;
}

// A negative height marks rows stored from the top down; the picture's real height is its absolute
// value.
int abs_height(const BitmapInfoHeader& f) { return f.biHeight < 0 ? -f.biHeight : f.biHeight; }

// 16-bit BI_RGB means five bits per colour, not 5-6-5. 32 bits falls to the default, so callers
// check the depth first.
AVPixelFormat rgb_format(int bits) {
  switch (bits) {
    case 16:
      return AV_PIX_FMT_RGB555LE;
    case 24:
      return AV_PIX_FMT_BGR24;
    default:
      return AV_PIX_FMT_BGRA;
  }
}

// May be called in any state, also twice, and serves failed starts as well as End and Close. The
// libav free functions clear the pointer they are given, but sws_freeContext does not, hence the
// assignment at the end.
void free_contexts(Codec* c) {
  if (c->ctx) avcodec_free_context(&c->ctx);
  if (c->frame) av_frame_free(&c->frame);
  if (c->staged) av_frame_free(&c->staged);
  if (c->pkt) av_packet_free(&c->pkt);
  if (c->sws) sws_freeContext(c->sws);
  c->sws = nullptr;
}

// Points data/linesize at a packed picture of format f in buffer p, rows
// turned so that row 0 is the top of the picture.
void packed_planes(const BitmapInfoHeader& f, const uint8_t* p, const uint8_t* data[4], int linesize[4]) {
  // For I420 at 352x288 the planes start at 0, 101376 and 126720.
  const int w = f.biWidth, h = abs_height(f);
  for (int i = 0; i < 4; ++i) {
    data[i] = nullptr;
    linesize[i] = 0;
  }
  if (is_i420(f)) {
    data[0] = p;
    data[1] = p + size_t(w) * h;
    data[2] = data[1] + size_t(w / 2) * (h / 2);
    linesize[0] = w;
    linesize[1] = linesize[2] = w / 2;
    return;
  }
  // RGB rows are padded to a multiple of 4 bytes: 350 pixels at 24 bits take 1050 bytes and a
  // stride of 1052.
  const int stride = ((w * f.biBitCount / 8) + 3) & ~3;
  if (f.biHeight > 0) {  // bottom-up
    // The top row is stored last, so start there and step backwards through memory with a negative
    // stride.
    data[0] = p + size_t(stride) * (h - 1);
    linesize[0] = -stride;
  } else {
    data[0] = p;
    linesize[0] = stride;
  }
}

// Built once, as a static in ICOpen; the log level it sets holds for the whole process.
struct QuietLog {
  QuietLog() { av_log_set_level(AV_LOG_ERROR); }
};

}  // namespace

// Returns 0 for a format or size the layer does not handle, which ICDecompress uses as its format
// check.
uint32_t image_size(const BitmapInfoHeader& f) {
  if (!sane_size(f)) return 0;
  const int w = f.biWidth, h = abs_height(f);
  if (is_i420(f)) return uint32_t(w * h + 2 * (w / 2) * (h / 2));
  if (is_rgb(f, {16, 24, 32})) return uint32_t((((w * f.biBitCount / 8) + 3) & ~3) * h);
  return 0;
}

Hic ICOpen(uint32_t type, uint32_t handler, uint32_t mode) {
  static QuietLog quiet;
  if (lower_fourcc(type) != ICTYPE_VIDEO) return nullptr;
  const bool compress = mode == ICMODE_COMPRESS || mode == ICMODE_FASTCOMPRESS;
  const bool decompress = mode == ICMODE_DECOMPRESS || mode == ICMODE_FASTDECOMPRESS;
  // A query handle passes here with compress false, so it behaves like one opened for
  // decompression.
  if (!compress && !decompress && mode != ICMODE_QUERY) return nullptr;
  AVCodecID id = decoder_for(handler);
  if (compress && id != AV_CODEC_ID_MSMPEG4V2) return nullptr;  // only mp42 is made here
  if (id == AV_CODEC_ID_NONE) return nullptr;
  // A build of libavcodec may lack the codec, so look it up now rather than fail at Begin.
  if (compress ? !avcodec_find_encoder(id) : !avcodec_find_decoder(id)) return nullptr;
  // The caller owns the handle and gives it back through ICClose, which also ends a run still
  // open.
  auto* c = new Codec;
  c->handler = lower_fourcc(handler);
  c->compress = compress;
  c->id = id;
  return c;
}

long ICClose(Hic h) {
  if (!h) return ICERR_BADPARAM;
  free_contexts(h);
  delete h;
  return ICERR_OK;
}

// Values out of range are clamped, not refused. A run already begun keeps its old settings,
// because ICCompressBegin is what copies them into the encoder.
long ICSetCompressSettings(Hic h, int key_interval, int data_rate_kbit, int quality) {
  if (!h || !h->compress) return ICERR_BADPARAM;
  h->key_interval = std::clamp(key_interval, 1, 300);
  h->data_rate_kbit = std::clamp(data_rate_kbit, 0, 20000);
  h->quality = std::clamp(quality, 0, 10000);
  return ICERR_OK;
}

long ICCompressQuery(Hic h, const BitmapInfoHeader* in, const BitmapInfoHeader* out) {
  if (!h || !h->compress || !in) return ICERR_BADPARAM;
  if (!sane_size(*in) || !(is_i420(*in) || is_rgb(*in, {16}))) return ICERR_BADFORMAT;
  // Only whole 16x16 macroblocks are taken: 352x288 passes, 350x288 does not.
  if (in->biWidth % 16 != 0 || abs_height(*in) % 16 != 0) return ICERR_BADFORMAT;
  // An out header with BI_RGB passes too; whatever it says, ICCompress reports the handler's own
  // code.
  if (out && (lower_fourcc(out->biCompression) != h->handler && out->biCompression != BI_RGB))
    return ICERR_BADFORMAT;
  if (out && (out->biWidth != in->biWidth || abs_height(*out) != abs_height(*in))) return ICERR_BADFORMAT;
  return ICERR_OK;
}

long ICCompressBegin(Hic h, const BitmapInfoHeader* in, const BitmapInfoHeader* out) {
  // Checked before anything is freed, so a refused format leaves a run in progress untouched.
  const long q = ICCompressQuery(h, in, out);
  if (q != ICERR_OK) return q;
  free_contexts(h);
  const AVCodec* enc = avcodec_find_encoder(h->id);
  h->ctx = avcodec_alloc_context3(enc);
  h->frame = av_frame_alloc();
  h->pkt = av_packet_alloc();
  if (!h->ctx || !h->frame || !h->pkt) {
    free_contexts(h);
    return ICERR_MEMORY;
  }
  AVCodecContext* ctx = h->ctx;
  ctx->width = in->biWidth;
  ctx->height = abs_height(*in);
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->gop_size = h->key_interval;
  // No B-pictures and a single thread: the encoder then holds nothing back, which ICCompress
  // relies on when it expects a packet for each picture.
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  const int kbit = h->data_rate_kbit > 0 ? h->data_rate_kbit : 1600;
  ctx->bit_rate = int64_t(kbit) * 1000;
  // The lower end of the quantiser range is fixed and quality moves only the upper: 0 leaves 31,
  // 5000 gives 31 - 13 = 18 and 10000 gives 31 - 27 = 4.
  ctx->qmin = 2;
  // Quality narrows the quantiser range from above: 10000 keeps it fine.
  ctx->qmax = h->quality > 0 ? std::clamp(31 - (h->quality * 27) / 10000, 4, 31) : 31;
  if (avcodec_open2(ctx, enc, nullptr) < 0) {
    free_contexts(h);
    return ICERR_INTERNAL;
  }
  h->frame->format = AV_PIX_FMT_YUV420P;
  h->frame->width = ctx->width;
  h->frame->height = ctx->height;
  if (av_frame_get_buffer(h->frame, 32) < 0) {
    free_contexts(h);
    return ICERR_MEMORY;
  }
  // A null sws later tells ICCompress to copy the planes directly.
  if (!is_i420(*in)) {
    h->sws = sws_getContext(ctx->width, ctx->height, rgb_format(in->biBitCount), ctx->width, ctx->height,
                            AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!h->sws) {
      free_contexts(h);
      return ICERR_INTERNAL;
    }
  }
  h->in = *in;
  if (out) h->out = *out;
  h->pts = 0;
  return ICERR_OK;
}

long ICCompress(Hic h, uint32_t flags, BitmapInfoHeader* out, void* out_data, uint32_t out_capacity,
                const BitmapInfoHeader* in, const void* in_data, uint32_t* out_flags) {
  if (!h || !h->compress || !h->ctx || !in || !in_data || !out_data) return ICERR_BADPARAM;
  // The converter and the plane layout were fixed at Begin, so another size or format would be
  // misread. The height's sign may differ, since packed_planes works from the header passed here.
  if (in->biWidth != h->in.biWidth || abs_height(*in) != abs_height(h->in) ||
      in->biCompression != h->in.biCompression || in->biBitCount != h->in.biBitCount)
    return ICERR_BADFORMAT;
  // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
  // buffer of its own before it is overwritten.
  if (av_frame_make_writable(h->frame) < 0) return ICERR_MEMORY;
  const uint8_t* src[4];
  int src_ls[4];
  packed_planes(*in, static_cast<const uint8_t*>(in_data), src, src_ls);
  const int w = h->ctx->width, ht = h->ctx->height;
  if (h->sws) {
    sws_scale(h->sws, src, src_ls, 0, ht, h->frame->data, h->frame->linesize);
  } else {
    av_image_copy_plane(h->frame->data[0], h->frame->linesize[0], src[0], src_ls[0], w, ht);
    av_image_copy_plane(h->frame->data[1], h->frame->linesize[1], src[1], src_ls[1], w / 2, ht / 2);
    av_image_copy_plane(h->frame->data[2], h->frame->linesize[2], src[2], src_ls[2], w / 2, ht / 2);
  }
  h->frame->pts = h->pts++;
  // NONE leaves the choice to the encoder, which places key pictures by gop_size.
  h->frame->pict_type = (flags & ICCOMPRESS_KEYFRAME) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(h->ctx, h->frame) < 0) return ICERR_INTERNAL;
  const int r = avcodec_receive_packet(h->ctx, h->pkt);
  if (r < 0) return ICERR_INTERNAL;  // no delay is configured: a picture gives a packet
  long result = ICERR_OK;
  // The packet is dropped and nothing is written, yet the encoder has moved on: the next picture
  // may build on one the caller did not receive.
  if (uint32_t(h->pkt->size) > out_capacity) {
    result = ICERR_BADSIZE;
  } else {
    std::memcpy(out_data, h->pkt->data, size_t(h->pkt->size));
    if (out) {
      *out = h->out;
      // The byte length of a BITMAPINFOHEADER. These fields are set from the run itself, because
      // the out header is optional at Begin.
      out->biSize = 40;
      out->biWidth = w;
      out->biHeight = ht;
      out->biCompression = h->handler;
      out->biSizeImage = uint32_t(h->pkt->size);
    }
    if (out_flags) *out_flags = (h->pkt->flags & AV_PKT_FLAG_KEY) ? AVIIF_KEYFRAME : 0;
  }
  av_packet_unref(h->pkt);
  return result;
}

long ICCompressEnd(Hic h) {
  if (!h || !h->compress) return ICERR_BADPARAM;
  free_contexts(h);
  return ICERR_OK;
}

long ICDecompressQuery(Hic h, const BitmapInfoHeader* in, const BitmapInfoHeader* out) {
  if (!h || h->compress || !in) return ICERR_BADPARAM;
  // Compares decoders, not codes: a handle opened for 'wpkz' also takes input marked 'xvid'.
  if (decoder_for(in->biCompression) != h->id || !sane_size(*in)) return ICERR_BADFORMAT;
  if (out) {
    if (!(is_i420(*out) || is_rgb(*out, {16, 24, 32}))) return ICERR_BADFORMAT;
    if (out->biWidth != in->biWidth || abs_height(*out) != abs_height(*in)) return ICERR_BADFORMAT;
  }
  return ICERR_OK;
}

long ICDecompressBegin(Hic h, const BitmapInfoHeader* in, const BitmapInfoHeader* out) {
  // Query accepts a missing out header, but a run needs one.
  if (!out) return ICERR_BADPARAM;
  const long q = ICDecompressQuery(h, in, out);
  if (q != ICERR_OK) return q;
  free_contexts(h);
  const AVCodec* dec = avcodec_find_decoder(h->id);
  h->ctx = avcodec_alloc_context3(dec);
  h->frame = av_frame_alloc();
  h->pkt = av_packet_alloc();
  if (!h->ctx || !h->frame || !h->pkt) {
    free_contexts(h);
    return ICERR_MEMORY;
  }
  // The size is set beforehand because an MP42 stream does not carry it.
  h->ctx->width = in->biWidth;
  h->ctx->height = abs_height(*in);
  h->ctx->coded_width = in->biWidth;
  h->ctx->coded_height = abs_height(*in);
  // One thread and low delay make a picture come out in the same call that feeds it, as
  // ICDecompress expects.
  h->ctx->thread_count = 1;
  h->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(h->ctx, dec, nullptr) < 0) {
    free_contexts(h);
    return ICERR_INTERNAL;
  }
  h->in = *in;
  h->out = *out;
  return ICERR_OK;
}

long ICDecompress(Hic h, uint32_t flags, const BitmapInfoHeader* in, const void* in_data,
                  const BitmapInfoHeader* out, void* out_data) {
  if (!h || h->compress || !h->ctx || !in || !out || !in_data || !out_data) return ICERR_BADPARAM;
  const uint32_t need = image_size(*out);
  if (need == 0 || out->biWidth != h->ctx->width || abs_height(*out) != h->ctx->height) return ICERR_BADFORMAT;
  // A size of 0 counts as not stated; a stated size must hold the whole picture.
  if (out->biSizeImage != 0 && out->biSizeImage < need) return ICERR_BADSIZE;
  if (in->biSizeImage == 0) return ICERR_BADSIZE;
  // The decoder may read a little past the data: give it padded bytes (the
  // buffer grows to the largest picture and is kept).
  const size_t need_in = size_t(in->biSizeImage) + AV_INPUT_BUFFER_PADDING_SIZE;
  if (h->padded.size() < need_in) h->padded.resize(need_in);
  std::memcpy(h->padded.data(), in_data, in->biSizeImage);
  // The buffer is reused, so the bytes after a short picture could be left over from a longer one.
  std::memset(h->padded.data() + in->biSizeImage, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  h->pkt->data = h->padded.data();
  h->pkt->size = int(in->biSizeImage);
  h->pkt->flags = (flags & ICDECOMPRESS_NOTKEYFRAME) ? 0 : AV_PKT_FLAG_KEY;
  const bool strict = (flags & ICDECOMPRESS_STRICT) != 0;
  constexpr int kStrictChecks = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CAREFUL;
  // Set anew for each call, so strict checking applies to this picture alone.
  h->ctx->err_recognition = (h->ctx->err_recognition & ~kStrictChecks) | (strict ? kStrictChecks : 0);
  const int sr = avcodec_send_packet(h->ctx, h->pkt);
  // The packet only borrowed padded, which may move when it grows; do not leave the old address
  // behind.
  h->pkt->data = nullptr;
  h->pkt->size = 0;
  if (sr < 0) return ICERR_ERROR;
  // Also fails when the decoder took the data but has no picture to give.
  const int rr = avcodec_receive_frame(h->ctx, h->frame);
  if (rr < 0) return ICERR_ERROR;
  long result = ICERR_OK;
  if (strict && (h->frame->decode_error_flags != 0 || (h->frame->flags & AV_FRAME_FLAG_CORRUPT))) {
    result = ICERR_ERROR;  // parts of it were guessed
  } else if (h->frame->width != out->biWidth || h->frame->height != abs_height(*out)) {
    result = ICERR_BADFORMAT;  // the stream carries another size than announced
  } else {
    const uint8_t* dst_c[4];
    int dst_ls[4];
    packed_planes(*out, static_cast<const uint8_t*>(out_data), dst_c, dst_ls);
    // packed_planes serves both directions and takes const data; here the buffer is the caller's
    // output, so writing to it is allowed.
    uint8_t* dst[4] = {const_cast<uint8_t*>(dst_c[0]), const_cast<uint8_t*>(dst_c[1]),
                       const_cast<uint8_t*>(dst_c[2]), const_cast<uint8_t*>(dst_c[3])};
    const AVPixelFormat to = is_i420(*out) ? AV_PIX_FMT_YUV420P : rgb_format(out->biBitCount);
    // Keeps the converter while sizes and formats stay the same and rebuilds it when the caller
    // asks for another output depth.
    h->sws = sws_getCachedContext(h->sws, h->frame->width, h->frame->height, AVPixelFormat(h->frame->format),
                                  h->frame->width, h->frame->height, to, SWS_BILINEAR, nullptr, nullptr,
                                  nullptr);
    if (!h->sws) {
      result = ICERR_INTERNAL;
    } else {
      sws_scale(h->sws, h->frame->data, h->frame->linesize, 0, h->frame->height, dst, dst_ls);
    }
  }
  av_frame_unref(h->frame);
  return result;
}

long ICDecompressEnd(Hic h) {
  if (!h || h->compress) return ICERR_BADPARAM;
  free_contexts(h);
  return ICERR_OK;
}

bool ICSeqCompressFrameStart(CompVars* pc, const BitmapInfoHeader* in) {
  if (!pc || !pc->hic || !in) return false;
  // Ends an earlier run on the same CompVars first, so starting twice leaks no buffer.
  ICCompressorFree(pc);
  // An interval of 0 or less becomes 1, which makes each picture a key picture.
  ICSetCompressSettings(pc->hic, pc->lKey > 0 ? pc->lKey : 1, pc->lDataRate, pc->lQ);
  static_cast<void>(pc->lpState);  // a state block is never handed to the codec
  BitmapInfoHeader out = *in;
  out.biCompression = pc->fccHandler;
  if (pc->lpbiOut) out = *pc->lpbiOut;
  out.biCompression = pc->fccHandler;
  if (ICCompressBegin(pc->hic, in, &out) != ICERR_OK) return false;
  // Twice the raw picture and at least 131072 bytes: 384x288 at 16 bits gives 442368.
  pc->out_capacity = std::max<uint32_t>(image_size(*in), 65536) * 2;
  pc->lpBitsOut = new (std::nothrow) uint8_t[pc->out_capacity];
  if (!pc->lpBitsOut) {
    ICCompressEnd(pc->hic);
    return false;
  }
  // Only the pointer is kept, and ICSeqCompressFrame reads through it, so the caller's header must
  // live as long as the run.
  pc->lpbiIn = in;
  pc->lFrame = 0;
  pc->lKeyCount = 0;
  return true;
}

// The returned data lies in the buffer owned by pc and lasts until the next call or
// ICCompressorFree. On failure the result is null and the counters, key and size stay unchanged.
const void* ICSeqCompressFrame(CompVars* pc, uint32_t flags, const void* bits, bool* key, int32_t* size) {
  if (!pc || !pc->hic || !pc->lpBitsOut || !pc->lpbiIn || !bits) return nullptr;
  BitmapInfoHeader out{};
  uint32_t out_flags = 0;
  const long r = ICCompress(pc->hic, flags, &out, pc->lpBitsOut, pc->out_capacity, pc->lpbiIn, bits, &out_flags);
  if (r != ICERR_OK) return nullptr;
  const bool k = (out_flags & AVIIF_KEYFRAME) != 0;
  if (k) ++pc->lKeyCount;
  ++pc->lFrame;
  if (key) *key = k;
  if (size) *size = int32_t(out.biSizeImage);
  return pc->lpBitsOut;
}

// Ends the codec's run but keeps the buffer, so the last picture can still be read until
// ICCompressorFree.
void ICSeqCompressFrameEnd(CompVars* pc) {
  if (pc && pc->hic) ICCompressEnd(pc->hic);
}

void ICCompressorFree(CompVars* pc) {
  if (!pc) return;
  // The buffer marks a started run: without one, the codec is left alone. Clearing the pointer
  // makes a second call harmless. The handle stays open for the caller to close.
  if (pc->lpBitsOut) {
    ICSeqCompressFrameEnd(pc);
    delete[] static_cast<uint8_t*>(pc->lpBitsOut);
  }
  pc->lpBitsOut = nullptr;
  pc->out_capacity = 0;
}

}  // namespace vcodec
