// The audio compression manager over its driver list; the TrueSpeech driver
// decodes with libavcodec.
#include "outside/acm/acm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace acm {

// Keeps one process-wide, mutex-guarded list of codec drivers and runs format queries and buffer
// conversions through them. A caller gets ids from acmDriverEnum, opens one into a driver handle,
// opens a stream on that handle, then prepares a header, converts, unprepares and closes. Ids are
// checked against the list at each use, while an open handle shares ownership of its driver and a
// stream owns its converter, so both outlive the driver's removal from the list. Drivers and
// callbacks are called with the list unlocked.
struct DriverId {
  std::shared_ptr<Driver> driver;
  bool installed = true;
};

struct DriverHandle {
  std::shared_ptr<Driver> driver;
};

struct StreamHandle {
  std::unique_ptr<Converter> converter;
  // Headers prepared and not yet unprepared; acmStreamClose refuses while this is above zero.
  int prepared = 0;
};

namespace {

// The installed drivers in order. Ids are never freed while the process
// runs: a caller may hold one after the driver was removed.
struct Registry {
  std::mutex m;
  // Enumeration order. These pointers are borrowed from the owning vector below.
  std::vector<DriverId*> installed;
  // Holding each id through a unique_ptr keeps its address fixed when the vector grows, which
  // matters because callers keep raw DriverId pointers.
  std::vector<std::unique_ptr<DriverId>> all;
  // A separate flag, not a test for an empty list, so that the defaults do not come back after
  // remove_all_drivers.
  bool defaults_done = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The caller must hold r.m: the mutex is not recursive, so this function cannot take it again.
void add_locked(Registry& r, std::shared_ptr<Driver> d, bool at_front) {
  r.all.push_back(std::make_unique<DriverId>(DriverId{std::move(d), true}));
  DriverId* id = r.all.back().get();
  if (at_front) r.installed.insert(r.installed.begin(), id);
  else r.installed.push_back(id);
}

void ensure_defaults_locked(Registry& r) {
  if (r.defaults_done) return;
  r.defaults_done = true;
  add_locked(r, pcm_converter_driver(), false);
  add_locked(r, truespeech_decoder_driver(), false);
}

// Returns a copy so that acmDriverEnum can run callbacks without the lock. A callback that calls
// acmDriverOpen or acmDriverDetails takes the same mutex and would deadlock otherwise.
std::vector<DriverId*> snapshot() {
  Registry& r = registry();
  std::lock_guard g(r.m);
  ensure_defaults_locked(r);
  return r.installed;
}

// Compares addresses only and never reads through id, so a removed or unknown pointer simply gives
// false, as does null.
bool installed(DriverId* id) {
  Registry& r = registry();
  std::lock_guard g(r.m);
  ensure_defaults_locked(r);
  return id != nullptr && std::find(r.installed.begin(), r.installed.end(), id) != r.installed.end();
}

// Lays out the head followed by the extra bytes. cbSize is always rewritten from the extra length,
// whatever f carries: 32 extra bytes give 18 + 32 = 50 bytes with cbSize 32.
std::vector<uint8_t> format_bytes(const WaveFormatEx& f, const std::vector<uint8_t>& extra = {}) {
  std::vector<uint8_t> out(sizeof f + extra.size());
  WaveFormatEx h = f;
  h.cbSize = uint16_t(extra.size());
  std::memcpy(out.data(), &h, sizeof h);
  if (!extra.empty()) std::memcpy(out.data() + sizeof h, extra.data(), extra.size());
  return out;
}

// Mono at 8000 Hz: 16 bits gives 16000 bytes per second and a block of 2, 8 bits gives 8000 and 1.
WaveFormatEx pcm(uint16_t bits) {
  return WaveFormatEx{WAVE_FORMAT_PCM, 1, 8000, 8000u * bits / 8u, uint16_t(bits / 8), bits, 0};
}

void copy_name(char* dst, size_t n, const char* src) {
  std::strncpy(dst, src, n - 1);
  // strncpy leaves no terminator when the name fills the field, so the last byte is set by hand.
  dst[n - 1] = 0;
}

// A driver's details: its two names and its one format tag.
MMRESULT describe_driver(DriverDetails* out, const char* short_name, const char* long_name) {
  std::memset(out, 0, sizeof *out);
  copy_name(out->short_name, sizeof out->short_name, short_name);
  copy_name(out->long_name, sizeof out->long_name, long_name);
  out->format_tags = 1;
  return MMSYSERR_NOERROR;
}

bool is_pcm16_mono_8k(const WaveFormatEx* f) {
  return f->wFormatTag == WAVE_FORMAT_PCM && f->nChannels == 1 && f->nSamplesPerSec == 8000 &&
         f->wBitsPerSample == 16 && f->nBlockAlign == 2;
}

// The extra bytes, byte rate and bit depth are not compared, so a format that differs only there
// is still accepted.
bool is_truespeech(const WaveFormatEx* f) {
  return f->wFormatTag == WAVE_FORMAT_DSPGROUP_TRUESPEECH && f->nChannels == 1 && f->nSamplesPerSec == 8000 &&
         f->nBlockAlign == kTrueSpeechBlock;
}

// --- PCM converter: lists PCM formats, converts nothing --------------------

class PcmConverterDriver : public Driver {
 public:
  MMRESULT details(DriverDetails* out) const override {
    return describe_driver(out, "PCM Converter", "PCM format converter");
  }
  MMRESULT max_format_size(uint32_t* out) const override {
    *out = sizeof(WaveFormatEx);
    return MMSYSERR_NOERROR;
  }
  MMRESULT formats(std::vector<std::vector<uint8_t>>* out) const override {
    out->clear();
    out->push_back(format_bytes(pcm(8)));
    out->push_back(format_bytes(pcm(16)));
    return MMSYSERR_NOERROR;
  }
  MMRESULT open_stream(const WaveFormatEx*, const WaveFormatEx*, std::unique_ptr<Converter>*) const override {
    return ACMERR_NOTPOSSIBLE;
  }
};

// --- TrueSpeech: decoding through libavcodec -------------------------------

class TrueSpeechDecoder : public Converter {
 public:
  // Also cleans up after an open() that failed halfway: the libav free functions accept pointers
  // that are still null.
  ~TrueSpeechDecoder() override {
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
  }

  // Must succeed before convert is called. On failure, whatever was allocated stays in the members
  // for the destructor.
  MMRESULT open() {
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_TRUESPEECH);
    if (!dec) return ACMERR_NOTPOSSIBLE;
    ctx_ = avcodec_alloc_context3(dec);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !pkt_) return MMSYSERR_NOMEM;
    // Raw blocks come without a container to describe them, so rate, channels and block size are
    // set by hand before the codec is opened.
    ctx_->sample_rate = 8000;
    av_channel_layout_default(&ctx_->ch_layout, 1);
    ctx_->block_align = int(kTrueSpeechBlock);
    if (avcodec_open2(ctx_, dec, nullptr) < 0) return MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
  }

  // Whole blocks that fit the destination are decoded; a partial block at
  // the end of the source is left unused.
  MMRESULT convert(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_len, uint32_t* src_used,
                   uint32_t* dst_used) override {
    constexpr uint32_t out_block = kTrueSpeechSamplesPerBlock * 2;
    // The smaller side decides. With 100 source bytes and room for 1000, min(100 / 32, 1000 / 480)
    // = min(3, 2) = 2 blocks, so 64 bytes are consumed.
    const uint32_t blocks = std::min(src_len / kTrueSpeechBlock, dst_len / out_block);
    *src_used = 0;
    *dst_used = 0;
    // This return also keeps an empty packet from libavcodec, which would take it as the end of
    // the stream and start draining.
    if (blocks == 0) return MMSYSERR_NOERROR;
    const size_t in_bytes = size_t(blocks) * kTrueSpeechBlock;
    // libavcodec may read past the end of its input and requires zeroed padding there, so the
    // caller's buffer cannot be passed directly.
    padded_.assign(in_bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded_.data(), src, in_bytes);
    pkt_->data = padded_.data();
    pkt_->size = int(in_bytes);
    const int sr = avcodec_send_packet(ctx_, pkt_);
    // The packet only borrowed padded_, so it is cleared before the result is checked and keeps no
    // stale pointer on either path.
    pkt_->data = nullptr;
    pkt_->size = 0;
    if (sr < 0) return MMSYSERR_ERROR;
    uint32_t written = 0;
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      const uint32_t bytes = uint32_t(frame_->nb_samples) * 2;
      // Checked before each copy so that dst is never overrun. On this error both used counts are
      // still 0, though earlier frames may already be in dst.
      if (frame_->format != AV_SAMPLE_FMT_S16 || written + bytes > dst_len) {
        av_frame_unref(frame_);
        return MMSYSERR_ERROR;
      }
      std::memcpy(dst + written, frame_->data[0], bytes);
      written += bytes;
      av_frame_unref(frame_);
    }
    *src_used = uint32_t(in_bytes);
    *dst_used = written;
    return MMSYSERR_NOERROR;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  std::vector<uint8_t> padded_;
};

class TrueSpeechDriver : public Driver {
 public:
  MMRESULT details(DriverDetails* out) const override {
    return describe_driver(out, "TrueSpeech", "DSP Group TrueSpeech(TM) decoder");
  }
  MMRESULT max_format_size(uint32_t* out) const override {
    *out = kTrueSpeechFormatSize;
    return MMSYSERR_NOERROR;
  }
  MMRESULT formats(std::vector<std::vector<uint8_t>>* out) const override {
    out->assign(1, truespeech_format());
    return MMSYSERR_NOERROR;
  }
  MMRESULT open_stream(const WaveFormatEx* src, const WaveFormatEx* dst,
                       std::unique_ptr<Converter>* out) const override {
    if (!is_truespeech(src) || !is_pcm16_mono_8k(dst)) return ACMERR_NOTPOSSIBLE;  // decoding only
    // The decoder reaches *out only once fully opened; on failure the unique_ptr destroys it and
    // *out is untouched.
    auto d = std::make_unique<TrueSpeechDecoder>();
    if (MMRESULT r = d->open(); r != MMSYSERR_NOERROR) return r;
    *out = std::move(d);
    return MMSYSERR_NOERROR;
  }
};

}  // namespace

std::vector<uint8_t> truespeech_format() {
  std::vector<uint8_t> extra(32, 0);
  extra[0] = 1;  // revision
  // Low byte first: 240 is stored as 0xF0, 0x00.
  extra[2] = uint8_t(kTrueSpeechSamplesPerBlock);
  extra[3] = uint8_t(kTrueSpeechSamplesPerBlock >> 8);
  // 1067 is 8000 / 240 * 32 = 1066.67 rounded up.
  const WaveFormatEx f{WAVE_FORMAT_DSPGROUP_TRUESPEECH, 1, 8000, 1067, uint16_t(kTrueSpeechBlock), 1, 32};
  return format_bytes(f, extra);
}

std::shared_ptr<Driver> pcm_converter_driver() { return std::make_shared<PcmConverterDriver>(); }

std::shared_ptr<Driver> truespeech_decoder_driver() {
  // Runs once per process. The libav log level is global, so it is only lowered to errors when it
  // is more verbose; a quieter setting is kept.
  static const bool quiet = [] {
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)quiet;
  return std::make_shared<TrueSpeechDriver>();
}

void install_driver(std::shared_ptr<Driver> driver, bool at_front) {
  if (!driver) return;
  Registry& r = registry();
  std::lock_guard g(r.m);
  ensure_defaults_locked(r);
  add_locked(r, std::move(driver), at_front);
}

void remove_driver(const std::shared_ptr<Driver>& driver) {
  Registry& r = registry();
  std::lock_guard g(r.m);
  ensure_defaults_locked(r);
  // Drops every id of this driver, since installing it twice makes two. The ids themselves stay
  // allocated, and handles already open keep working.
  std::erase_if(r.installed, [&](DriverId* id) {
    if (id->driver != driver) return false;
    id->installed = false;
    return true;
  });
}

void remove_all_drivers() {
  Registry& r = registry();
  std::lock_guard g(r.m);
  // Needed even though the list is about to be emptied: it marks the defaults as done, otherwise
  // the next call would add them again.
  ensure_defaults_locked(r);
  for (DriverId* id : r.installed) id->installed = false;
  r.installed.clear();
}

// The built-in drivers come back under new ids, so ids obtained earlier no longer open, even those
// of the previous defaults.
void restore_default_drivers() {
  Registry& r = registry();
  std::lock_guard g(r.m);
  ensure_defaults_locked(r);
  for (DriverId* id : r.installed) id->installed = false;
  r.installed.clear();
  add_locked(r, pcm_converter_driver(), false);
  add_locked(r, truespeech_decoder_driver(), false);
}

MMRESULT acmDriverEnum(DriverEnumCallback cb, uintptr_t instance, uint32_t flags) {
  if (!cb) return MMSYSERR_INVALPARAM;
  // Works on the snapshot, so a driver installed or removed by a callback does not change the
  // running enumeration. Stopping early still counts as success.
  for (DriverId* id : snapshot())
    if (!cb(id, instance, 0)) break;
  return MMSYSERR_NOERROR;
}

MMRESULT acmDriverDetails(DriverId* id, DriverDetails* details, uint32_t flags) {
  if (!details) return MMSYSERR_INVALPARAM;
  if (!installed(id)) return MMSYSERR_INVALHANDLE;
  return id->driver->details(details);
}

MMRESULT acmDriverOpen(DriverHandle** out, DriverId* id, uint32_t flags) {
  if (!out) return MMSYSERR_INVALPARAM;
  *out = nullptr;
  if (!installed(id)) return MMSYSERR_INVALHANDLE;
  *out = new (std::nothrow) DriverHandle{id->driver};
  return *out ? MMSYSERR_NOERROR : MMSYSERR_NOMEM;
}

MMRESULT acmDriverClose(DriverHandle* h, uint32_t flags) {
  if (!h) return MMSYSERR_INVALHANDLE;
  // Releases only the handle's share of the driver. Streams opened through it own their converters
  // and can still be used.
  delete h;
  return MMSYSERR_NOERROR;
}

MMRESULT acmMetrics(DriverHandle* h, uint32_t metric, void* out) {
  if (!h) return MMSYSERR_INVALHANDLE;
  if (!out) return MMSYSERR_INVALPARAM;
  if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_INVALPARAM;
  // The driver fills a local first, so out is written only on success and needs no particular
  // alignment.
  uint32_t v = 0;
  if (MMRESULT r = h->driver->max_format_size(&v); r != MMSYSERR_NOERROR) return r;
  std::memcpy(out, &v, sizeof v);
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatEnum(DriverHandle* h, FormatDetails* details, FormatEnumCallback cb, uintptr_t instance,
                       uint32_t flags) {
  if (!h) return MMSYSERR_INVALHANDLE;
  if (!details || !cb || !details->pwfx || details->cbwfx < sizeof(WaveFormatEx)) return MMSYSERR_INVALPARAM;
  // Read before the loop, because each listed format overwrites pwfx and with it the requested
  // tag.
  const uint16_t wanted = details->pwfx->wFormatTag;
  std::vector<std::vector<uint8_t>> list;
  if (MMRESULT r = h->driver->formats(&list); r != MMSYSERR_NOERROR) return r;
  // The handle's driver is what this enumeration reports as the id.
  DriverId id_for_callback{h->driver, true};
  uint32_t index = 0;
  for (const auto& f : list) {
    // An entry shorter than the head would make the copy below read past its end.
    if (f.size() < sizeof(WaveFormatEx)) continue;
    WaveFormatEx head;
    std::memcpy(&head, f.data(), sizeof head);
    if (wanted != WAVE_FORMAT_UNKNOWN && head.wFormatTag != wanted) continue;
    if (f.size() > details->cbwfx) continue;  // does not fit the caller's buffer
    std::memcpy(details->pwfx, f.data(), f.size());
    details->index = index++;
    details->format_tag = head.wFormatTag;
    std::snprintf(details->name, sizeof details->name, "%u Hz, %u bit, %s", unsigned(head.nSamplesPerSec),
                  unsigned(head.wBitsPerSample), head.nChannels == 1 ? "Mono" : "Stereo");
    // The id lives on this stack frame and is not in the registry: a callback must not keep it,
    // and acmDriverOpen rejects it with MMSYSERR_INVALHANDLE.
    if (!cb(&id_for_callback, details, instance, 0)) break;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(StreamHandle** out, DriverHandle* h, const WaveFormatEx* src, const WaveFormatEx* dst,
                       uint32_t flags) {
  if (!out) return MMSYSERR_INVALPARAM;
  *out = nullptr;
  if (!h) return MMSYSERR_INVALHANDLE;
  if (!src || !dst) return MMSYSERR_INVALPARAM;
  std::unique_ptr<Converter> conv;
  if (MMRESULT r = h->driver->open_stream(src, dst, &conv); r != MMSYSERR_NOERROR) return r;
  // Covers a driver that reports success without supplying a converter, so a stream handle always
  // has one.
  if (!conv) return ACMERR_NOTPOSSIBLE;
  *out = new (std::nothrow) StreamHandle{std::move(conv), 0};
  return *out ? MMSYSERR_NOERROR : MMSYSERR_NOMEM;
}

MMRESULT acmStreamPrepareHeader(StreamHandle* s, StreamHeader* hdr, uint32_t flags) {
  if (!s) return MMSYSERR_INVALHANDLE;
  if (!hdr || !hdr->src || !hdr->dst) return MMSYSERR_INVALPARAM;
  // A second prepare is refused, so each header is counted once and one unprepare balances it.
  if (hdr->status & ACMSTREAMHEADER_STATUSF_PREPARED) return MMSYSERR_ERROR;
  hdr->status |= ACMSTREAMHEADER_STATUSF_PREPARED;
  ++s->prepared;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(StreamHandle* s, StreamHeader* hdr, uint32_t flags) {
  if (!s) return MMSYSERR_INVALHANDLE;
  if (!hdr) return MMSYSERR_INVALPARAM;
  if (!(hdr->status & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  // Cleared first so that a failed conversion does not leave the counts of an earlier one.
  hdr->src_used = 0;
  hdr->dst_used = 0;
  uint32_t su = 0, du = 0;
  const MMRESULT r = s->converter->convert(hdr->src, hdr->src_length, hdr->dst, hdr->dst_length, &su, &du);
  if (r != MMSYSERR_NOERROR) return r;
  // Drivers can be supplied from outside, so their counts are capped at the buffer lengths before
  // the caller sees them.
  hdr->src_used = std::min(su, hdr->src_length);
  hdr->dst_used = std::min(du, hdr->dst_length);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(StreamHandle* s, StreamHeader* hdr, uint32_t flags) {
  if (!s) return MMSYSERR_INVALHANDLE;
  if (!hdr) return MMSYSERR_INVALPARAM;
  if (!(hdr->status & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  hdr->status &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  --s->prepared;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(StreamHandle* s, uint32_t flags) {
  if (!s) return MMSYSERR_INVALHANDLE;
  // A busy stream stays open and usable; the caller unprepares its headers and closes again.
  if (s->prepared > 0) return ACMERR_BUSY;
  delete s;
  return MMSYSERR_NOERROR;
}

}  // namespace acm
