// The processor program "Encboard.386": one camera channel per processor.
// It plays the processor's side of the encoder-board shared block: the
// bring-up handshake, then one data notice per frame period carrying encoded
// pictures in the video ring, speech in the audio ring, the motion grid, raw
// pictures on request, the preview written into the overlay, and answers to
// the one-shot requests and two-wire transfers.
#include "simhw/processor_program.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "encboard/dsp_shared_block.h"
#include "platform/clock.h"
#include "simhw/camera.h"
#include "simhw/i2c_bus.h"
#include "simhw/motion_grid.h"
#include "simhw/mpeg4_encoder.h"
#include "simhw/osd_render.h"
#include "simhw/replay_clip.h"
#include "simhw/sim_config.h"
#include "simhw/speech_codec.h"
#include "simhw/surfaces.h"

namespace simhw {

// ---- program table ----

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::mutex g_programs_mu;
std::map<std::string, ProgramFactory>& programs() {
  static std::map<std::string, ProgramFactory> table{
      {"encboard.386", [] { return make_encboard_program(); }},
      {"encboardquad.386", [] { return make_encboard_quad_program(); }},
  };
  return table;
}

}  // namespace

ProgramFactory find_processor_program(const std::string& image) {
  std::lock_guard lk(g_programs_mu);
  auto it = programs().find(lower(image));
  return it == programs().end() ? nullptr : it->second;
}

void register_processor_program(const std::string& image, ProgramFactory factory) {
  std::lock_guard lk(g_programs_mu);
  programs()[lower(image)] = std::move(factory);
}

// ---- the encoder-board program ----

namespace {

using namespace encboard;
using Clock = std::chrono::steady_clock;

constexpr int kMaxChunksPerRun = 25;
constexpr uint32_t kMinChunkData = 32;
constexpr size_t kMaxPending = 50;  // pictures held while the host has not taken the ring

// Stores bytes into a block area that the host reads without a hand-over,
// one 32-bit word at a time (dst 4-aligned).
void store_words(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t w;
    std::memcpy(&w, src + i, 4);
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(dst + i)).store(w, std::memory_order_relaxed);
  }
  if (i < n) {
    uint32_t w = 0;
    std::memcpy(&w, src + i, n - i);
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(dst + i)).store(w, std::memory_order_relaxed);
  }
}

// Reads a block area that the host may be rewriting, one 32-bit word at a
// time (src 4-aligned, n a multiple of 4).
void load_words(const uint8_t* src, uint8_t* dst, size_t n) {
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const uint32_t w = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(src + i)))
                           .load(std::memory_order_relaxed);
    std::memcpy(dst + i, &w, 4);
  }
}

// Reads a text area that the host rewrites at every notice, 16 bits at a
// time (the text areas are 2-aligned).
void load_halfwords(const uint8_t* src, uint8_t* dst, size_t n) {
  for (size_t i = 0; i + 2 <= n; i += 2) {
    uint16_t v = std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(src + i)))
                     .load(std::memory_order_relaxed);
    std::memcpy(dst + i, &v, 2);
  }
}

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> yuv;
  void resize(int nw, int nh) {
    w = nw;
    h = nh;
    yuv.resize(i420_size(nw, nh));
  }
};

struct Pending {
  std::vector<uint8_t> data;
  bool key = false;
};

struct WorkCounters {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> pictures_encoded{0};
  std::atomic<uint64_t> speech_frames{0};
};
WorkCounters g_work[kMaxProcessors];

void count_work(uint32_t processor, std::atomic<uint64_t> WorkCounters::*which, uint64_t n) {
  if (processor < static_cast<uint32_t>(kMaxProcessors))
    (g_work[processor].*which).fetch_add(n, std::memory_order_relaxed);
}

class EncboardProgram final : public ProcessorProgram {
 public:
  int run(ProcessorContext& ctx) override;

 private:
  bool wait_until(Clock::time_point deadline);
  bool exit_asked() const;
  void serve_i2c();
  void take_requests(uint32_t flags);
  void make_picture(Picture& pic, uint64_t frame, int w, int h, uint32_t flags);
  void encode(const Picture& pic, bool rotated_d1_change);
  void check_ring_reset();
  void flush_video(bool slow_reader);
  void write_chunk(uint32_t& pos, const Pending& p);
  void produce_speech(Clock::time_point now);
  void motion(const Picture& cif);
  void raw(const Picture& cif);
  void preview(const Picture& cif);

  ProcessorContext* ctx_ = nullptr;
  std::shared_ptr<ProcessorEvent> msg_;
  std::shared_ptr<SharedMemory> mem_;
  DspSharedBlock* b_ = nullptr;
  SimConfig cfg_;
  std::unique_ptr<Camera> camera_;

  bool pal_ = true;
  int base_w_ = 352, base_h_ = 288, full_fps_ = 25;
  std::chrono::milliseconds period_{40};
  int rotation_ = 0;
  Clock::time_point d1_until_{};
  int sensitivity_ = 50;
  bool params_set_ = false;
  int brightness_ = 0, contrast_ = 216, saturation_ = 254, hue_ = 0;
  bool cover_on_ = false;
  uint8_t cover_[kCoverMaskSize] = {};
  bool key_request_ = true;
  bool ignores_keys_ = false;  // fault: key requests are not taken
  int fps_acc_ = 0;

  Mpeg4Encoder enc_;
  std::deque<Pending> pending_;
  uint32_t enc_pos_ = 0;
  uint32_t au_pos_ = 0;

  // Replay mode.
  std::shared_ptr<const ReplayClip> clip_;
  int clip_w_ = 0, clip_h_ = 0;
  size_t clip_pos_ = 0;
  size_t clip_speech_pos_ = 0;

  SpeechCodec speech_;
  Clock::time_point speech_start_{};
  uint64_t speech_frames_ = 0;

  std::vector<uint8_t> prev_luma_;
  int prev_w_ = 0, prev_h_ = 0;
  uint64_t frame_ = 0;
  bool sent_last_ = false;
};

std::unique_ptr<ProcessorProgram> make_program() { return std::make_unique<EncboardProgram>(); }

bool EncboardProgram::exit_asked() const {
  return ctx_->stop.stop_requested() || (b_ && word_load(b_->ExitFlag) == -1);
}

// Waits for the deadline on the platform clock, serving two-wire transfers on
// every wake. False when the program must end.
bool EncboardProgram::wait_until(Clock::time_point deadline) {
  for (;;) {
    if (exit_asked()) return false;
    if (b_) serve_i2c();
    if (plat::clock().monotonic() >= deadline) return true;
    msg_->wait_until(deadline);
  }
}

void EncboardProgram::serve_i2c() {
  if (!(word_load(b_->IICCommFlag) & kIicPending)) return;
  uint32_t w = word_load(b_->IICRwFlmW);
  bool read = (w & kIicReadBit) != 0;
  uint8_t device = static_cast<uint8_t>(w >> 16);
  uint8_t reg = static_cast<uint8_t>(w >> 8);
  std::optional<uint8_t> r;
  if (!live_faults(static_cast<int>(ctx_->processor)).i2c_error)
    r = i2c_transfer(ctx_->processor, read, device, reg, static_cast<uint8_t>(w));
  if (r) {
    if (read) word_store(b_->IICRwFlmW, (w & 0xFFFFFF00u) | *r);
    word_fetch_and(b_->ErrorFlag, ~kErrorIic);
  } else {
    word_fetch_or(b_->ErrorFlag, kErrorIic);
  }
  word_fetch_and(b_->IICCommFlag, ~kIicPending);
}

void EncboardProgram::take_requests(uint32_t flags) {
  constexpr uint32_t kOneShots = VideoParaChanged | PrecisionChanged | FrDetectRequest |
                                 BeDetectRequest | KeyPictureRequest | D1Request | RotateRequest |
                                 ResetRequest;
  uint32_t take = flags & kOneShots;
  if (!take) return;
  if (take & VideoParaChanged) {
    brightness_ = word_load(b_->BrightnessValue);
    contrast_ = word_load(b_->ContrastValue);
    hue_ = word_load(b_->HueValue);
    saturation_ = word_load(b_->SaturationValue);
    params_set_ = true;
  }
  if (take & PrecisionChanged) sensitivity_ = word_load(b_->MotionValu);
  if (take & (FrDetectRequest | BeDetectRequest)) {
    if (take & BeDetectRequest)
      store_words(b_->DetectResult, cfg_.detect_result.data(), kDetectResultSize);
    if (cfg_.detect_answer) word_fetch_or(b_->BusyFlag, kBusyDetectAnswer);
    else word_fetch_and(b_->BusyFlag, ~kBusyDetectAnswer);
  }
  if (take & KeyPictureRequest) key_request_ = true;
  // A D1 request switches capture to D1 for a recording span: the host keeps
  // its D1 file header for 50 s after the last D1 cut, and so do we.
  if (take & D1Request) d1_until_ = plat::clock().monotonic() + std::chrono::seconds(50);
  if (take & RotateRequest) {
    int a = word_load(b_->ResiveFlag2);
    rotation_ = (a == 90 || a == 270) ? a : 0;
    key_request_ = true;
  }
  if (take & ResetRequest) {
    enc_.open(enc_.params());
    pending_.clear();
    key_request_ = true;
    prev_w_ = prev_h_ = 0;
    speech_.reset();
    d1_until_ = {};
  }
  word_fetch_and(b_->CommFlag, ~take);
}

// One picture of the camera at w x h with the channel's picture settings,
// cover mask and burnt-in text.
void EncboardProgram::make_picture(Picture& pic, uint64_t frame, int w, int h, uint32_t flags) {
  pic.resize(w, h);
  camera_->render(frame, w, h, pic.yuv.data());
  uint8_t* Y = pic.yuv.data();
  uint8_t* U = Y + w * h;
  uint8_t* V = U + (w / 2) * (h / 2);
  if (params_set_ && (brightness_ != 0 || contrast_ != 216 || saturation_ != 254 || hue_ != 0)) {
    for (int i = 0; i < w * h; ++i) {
      int y = (Y[i] - 16) * contrast_ / 216 + 16 + brightness_ / 2;
      Y[i] = static_cast<uint8_t>(std::clamp(y, 0, 255));
    }
    for (int i = 0; i < (w / 2) * (h / 2); ++i) {
      int u = (U[i] - 128) * saturation_ / 254 + 128;
      int v = (V[i] - 128) * saturation_ / 254 + 128;
      U[i] = static_cast<uint8_t>(std::clamp(u, 0, 255));
      V[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  int level = word_load(b_->iLimitValu);
  if (level > 0) {
    // Smoothing: a vertical and horizontal [1 2 1] filter on the luma.
    std::vector<uint8_t> row(w);
    for (int y = 0; y < h; ++y) {
      uint8_t* r = Y + y * w;
      std::memcpy(row.data(), r, w);
      for (int x = 1; x + 1 < w; ++x) r[x] = static_cast<uint8_t>((row[x - 1] + 2 * row[x] + row[x + 1] + 2) / 4);
    }
  }
  if (cover_on_) {
    for (int cy = 0; cy < 24; ++cy)
      for (int cx = 0; cx < 32; ++cx) {
        if (!cover_[cy * 32 + cx]) continue;
        int x0 = cx * w / 32, x1 = (cx + 1) * w / 32, y0 = cy * h / 24, y1 = (cy + 1) * h / 24;
        for (int y = y0; y < y1; ++y) std::memset(Y + y * w + x0, 16, x1 - x0);
        for (int y = y0 / 2; y < y1 / 2; ++y) {
          std::memset(U + y * (w / 2) + x0 / 2, 128, x1 / 2 - x0 / 2);
          std::memset(V + y * (w / 2) + x0 / 2, 128, x1 / 2 - x0 / 2);
        }
      }
  }
  if (!(flags & OsdOff)) {
    uint8_t a[kOsdBytes], bb[kOsdBytes];
    load_halfwords(b_->PrinWDat2, a, kOsdBytes);
    load_halfwords(b_->PrinWDat1, bb, kOsdBytes);
    int scale = w > 400 || h > 400 ? 2 : 1;
    if (a[0]) draw_osd_text(pic.yuv.data(), w, h, word_load(b_->TXpos) * scale,
                            word_load(b_->TYpos) * scale, a, kOsdBytes, scale);
    if (bb[0]) draw_osd_text(pic.yuv.data(), w, h, word_load(b_->PXpos) * scale,
                             word_load(b_->PYpos) * scale, bb, kOsdBytes, scale);
  }
}

void EncboardProgram::encode(const Picture& pic, bool /*unused*/) {
  uint32_t reg = word_load(b_->RegStatu);
  int fps = static_cast<int>((reg & reg_statu::kFrameRateMask) >> reg_statu::kFrameRateShift);
  int key = static_cast<int>((reg & reg_statu::kKeyIntervalMask) >> reg_statu::kKeyIntervalShift);
  int quant = static_cast<int>((reg & reg_statu::kQuantMask) >> reg_statu::kQuantShift);
  int quality = static_cast<int>((reg & reg_statu::kQualityMask) >> reg_statu::kQualityShift);
  int bitrate = std::max(0, word_load(b_->Bitrat));
  if (key <= 0) key = full_fps_;
  if (ignores_keys_) {
    key_request_ = false;
    key = 1 << 20;
  }

  // Frame rate: leave pictures out evenly when fewer are asked for.
  if (fps > 0 && fps < full_fps_) {
    fps_acc_ += fps;
    if (fps_acc_ < full_fps_) return;
    fps_acc_ -= full_fps_;
  }
  int coded_fps = (fps > 0 && fps < full_fps_) ? fps : full_fps_;

  Pending out;
  if (cfg_.replay) {
    if (!clip_ || clip_w_ != pic.w || clip_h_ != pic.h) {
      // A clip of the size now coded; it starts with a key picture.
      clip_ = replay_clip(pic.w, pic.h, full_fps_, full_fps_, 500000, cfg_.source);
      clip_w_ = pic.w;
      clip_h_ = pic.h;
      clip_pos_ = 0;
    }
    if (clip_->pictures.empty()) return;
    if (key_request_) {
      // Go on from the next key picture of the clip.
      size_t i = clip_pos_ % clip_->pictures.size();
      while (!clip_->pictures[i].key) i = (i + 1) % clip_->pictures.size();
      clip_pos_ = i;
      key_request_ = false;
    }
    const ReplayPicture& rp = clip_->pictures[clip_pos_ % clip_->pictures.size()];
    clip_pos_ = (clip_pos_ + 1) % clip_->pictures.size();
    out.data = rp.data;
    out.key = rp.key;
    count_work(ctx_->processor, &WorkCounters::pictures_encoded, 1);
  } else {
    Mpeg4Params p;
    p.width = pic.w;
    p.height = pic.h;
    p.fps = full_fps_;
    p.key_interval = key;
    p.bitrate = bitrate;
    p.quantiser = quant;
    p.quality = quality;
    if (!enc_.is_open() || enc_.params().width != pic.w || enc_.params().height != pic.h ||
        enc_.params().quality != quality) {
      if (!enc_.open(p)) return;
    }
    enc_.set_rate(coded_fps, key, bitrate, quant);
    auto t0 = Clock::now();
    const bool coded = enc_.encode(pic.yuv.data(), key_request_, out.data, &out.key);
    count_work(ctx_->processor, &WorkCounters::pictures_encoded, 1);
    if (!coded) return;
    word_store(b_->CodeTime, static_cast<uint32_t>(
                                 std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
    if (out.key) key_request_ = false;
  }
  // A picture that can never fit one run is dropped; a key picture follows
  // at a coarser quantiser.
  if (out.data.size() + 8 >= kVideoRingSize) {
    enc_.back_off();
    key_request_ = true;
    return;
  }
  if (pending_.size() >= kMaxPending) {
    // The host has not taken the ring for too long: what is held is dropped
    // and the stream starts again at a key picture.
    pending_.clear();
    if (!out.key) {
      key_request_ = true;
      return;
    }
  }
  pending_.push_back(std::move(out));
}

void EncboardProgram::write_chunk(uint32_t& pos, const Pending& p) {
  uint8_t head[8] = {'0', '0', 'd', p.key ? uint8_t('b') : uint8_t('c')};
  uint32_t n = static_cast<uint32_t>(p.data.size());
  std::memcpy(head + 4, &n, 4);
  auto put = [&](const uint8_t* src, size_t len) {
    while (len) {
      size_t room = kVideoRingSize - pos;
      size_t k = std::min(room, len);
      std::memcpy(b_->VideoRing + pos, src, k);
      pos = static_cast<uint32_t>((pos + k) % kVideoRingSize);
      src += k;
      len -= k;
    }
  };
  put(head, 8);
  put(p.data.data(), p.data.size());
}

// The host orders a new start of the ring by setting ResetDatBuffl or by
// setting Enc_len back to 0. Checked before each picture is encoded, so that
// the picture after a new start is a key picture.
void EncboardProgram::check_ring_reset() {
  uint32_t cur = word_load(b_->Enc_len);
  if (word_load(b_->ResetDatBuffl) != 0 || cur != enc_pos_) {
    word_store(b_->ResetDatBuffl, 0u);
    enc_pos_ = 0;
    if (cur != 0) {
      uint32_t expect = cur;
      std::atomic_ref<uint32_t>(b_->Enc_len).compare_exchange_strong(expect, 0u);
    }
    // Pictures held refer to pictures the host dropped: start at a key.
    while (!pending_.empty() && !pending_.front().key) pending_.pop_front();
    if (pending_.empty()) key_request_ = true;
  }
}

namespace {
std::mutex g_ring_counters_mu;
VideoRingCounters g_ring_counters[kMaxProcessors];

uint64_t fnv1a(uint64_t h, const uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ d[i]) * 0x100000001b3ull;
  return h;
}
}  // namespace

void EncboardProgram::flush_video(bool slow_reader) {
  if (pending_.empty()) return;
  // Only whole runs the host can take: the host has taken everything
  // announced before (DatSavlen 0), so the whole ring is free.
  if (!slow_reader && word_load(b_->DatSavlen) != 0) return;
  uint32_t pos = enc_pos_;
  uint32_t total = 0;
  int count = 0;
  std::vector<std::pair<std::array<uint8_t, 8>, std::vector<uint8_t>>> published;
  while (!pending_.empty() && count < kMaxChunksPerRun) {
    uint32_t size = static_cast<uint32_t>(pending_.front().data.size()) + 8;
    if (total + size >= kVideoRingSize) break;
    write_chunk(pos, pending_.front());
    {
      std::array<uint8_t, 8> head = {'0', '0', 'd', pending_.front().key ? uint8_t('b') : uint8_t('c')};
      uint32_t n = static_cast<uint32_t>(pending_.front().data.size());
      std::memcpy(head.data() + 4, &n, 4);
      published.emplace_back(head, std::move(pending_.front().data));
    }
    pending_.pop_front();
    total += size;
    ++count;
  }
  if (count == 0) return;
  uint32_t expect = enc_pos_;
  if (!std::atomic_ref<uint32_t>(b_->Enc_len).compare_exchange_strong(expect, pos, std::memory_order_release)) {
    // The host set the ring back meanwhile: what was written is lost.
    enc_pos_ = 0;
    key_request_ = true;
    return;
  }
  enc_pos_ = pos;
  {
    std::lock_guard lk(g_ring_counters_mu);
    if (ctx_->processor < static_cast<uint32_t>(kMaxProcessors)) {
      VideoRingCounters& c = g_ring_counters[ctx_->processor];
      for (const auto& [head, data] : published) {
        c.pictures += 1;
        c.bytes += 8 + data.size();
        c.checksum = fnv1a(c.checksum, head.data(), head.size());
        c.checksum = fnv1a(c.checksum, data.data(), data.size());
      }
    }
  }
  word_store(b_->DatSavlen, total);
}

void EncboardProgram::produce_speech(Clock::time_point now) {
  uint32_t cur = word_load(b_->Au_Enc_len);
  if (cur != au_pos_) au_pos_ = 0;  // the host set the ring back
  uint64_t due = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - speech_start_).count() / 10);
  if (due <= speech_frames_) return;
  uint64_t n = due - speech_frames_;
  constexpr uint64_t kMaxFrames = kSpeechPcmSize / (kSpeechFrameSamples * 2);  // 25
  if (n > kMaxFrames) {
    speech_frames_ = due - kMaxFrames;
    n = kMaxFrames;
  }
  uint8_t pcm_bytes[kSpeechPcmSize];
  uint32_t pos = au_pos_;
  for (uint64_t i = 0; i < n; ++i) {
    uint8_t frame[kSpeechFrameBytes];
    int16_t decoded[kSpeechFrameSamples];
    if (clip_ && !clip_->speech.empty()) {
      size_t k = clip_speech_pos_++ % clip_->speech.size();
      std::memcpy(frame, clip_->speech[k].data(), kSpeechFrameBytes);
      std::memcpy(decoded, clip_->pcm[k].data(), sizeof decoded);
    } else {
      int16_t in[kSpeechFrameSamples];
      speech_source(static_cast<int>(ctx_->processor), speech_frames_ * kSpeechFrameSamples, in,
                    kSpeechFrameSamples);
      speech_.code(in, frame, decoded);
    }
    ++speech_frames_;
    std::memcpy(pcm_bytes + i * sizeof decoded, decoded, sizeof decoded);
    std::memcpy(b_->AudioRing + pos, frame, kSpeechFrameBytes);  // 4,000 holds whole frames
    pos = (pos + kSpeechFrameBytes) % kAudioRingSize;
  }
  count_work(ctx_->processor, &WorkCounters::speech_frames, n);
  store_words(b_->SpeechPcm, pcm_bytes, n * kSpeechFrameSamples * 2);
  uint32_t expect = au_pos_;
  if (std::atomic_ref<uint32_t>(b_->Au_Enc_len).compare_exchange_strong(expect, pos, std::memory_order_release))
    au_pos_ = pos;
  else
    au_pos_ = 0;
}

void EncboardProgram::motion(const Picture& cif) {
  uint8_t grid[kMotionGridBytes] = {};
  size_t luma = static_cast<size_t>(cif.w) * cif.h;
  if (prev_w_ == cif.w && prev_h_ == cif.h)
    compute_motion_grid(cif.yuv.data(), prev_luma_.data(), cif.w, cif.h, sensitivity_, grid,
                        kMotionGridBytes);
  store_words(b_->MotionGrid, grid, kMotionGridBytes);
  prev_luma_.assign(cif.yuv.data(), cif.yuv.data() + luma);
  prev_w_ = cif.w;
  prev_h_ = cif.h;
}

void EncboardProgram::raw(const Picture& cif) {
  if (!(word_load(b_->BmpFulFl) & kBmpCifTaken)) return;  // the host has not taken the last
  size_t n = std::min(cif.yuv.size(), static_cast<size_t>(kRawCifFrameSize));
  std::memcpy(b_->RawCifFrame, cif.yuv.data(), n);
  word_fetch_and(b_->BmpFulFl, ~kBmpCifTaken);
}

void EncboardProgram::preview(const Picture& cif) {
  uint32_t phys = word_load(b_->DPhyAdr);
  if (phys == 0) return;
  int pw = word_load(b_->PreviewWidth), ph = word_load(b_->PreviewHeight);
  if (pw <= 0 || ph <= 0) return;
  if (word_load(b_->SizeChgflg)) word_store(b_->SizeChgflg, 0u);
  // The zoom rectangle is in D1 pixels; the picture here is CIF.
  int l = word_load(b_->DLeft), t = word_load(b_->DTop), r = word_load(b_->DRight),
      bt = word_load(b_->DBottom);
  Rect src{0, 0, cif.w, cif.h};
  if (r > l && bt > t) {
    Rect z{std::clamp(l / 2, 0, cif.w), std::clamp(t / 2, 0, cif.h), std::clamp(r / 2, 0, cif.w),
           std::clamp(bt / 2, 0, cif.h)};
    if (!z.empty()) src = z;
  }
  auto t0 = Clock::now();
  blit_preview(phys, word_load(b_->POffice), word_load(b_->Dstride), PixelFormat::Unknown,
               cif.yuv.data(), cif.w, cif.h, Rect{0, 0, pw, ph}, &src);
  word_store(b_->ZoomCoverTime, static_cast<uint32_t>(
                                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
}

int EncboardProgram::run(ProcessorContext& ctx) {
  ctx_ = &ctx;
  cfg_ = sim_config();
  const int n = static_cast<int>(ctx.processor);
  std::string msg_name = ctx.args.size() > 1 ? ctx.args[1] : "Message" + std::to_string(n);
  std::string mem_name = ctx.args.size() > 3 ? ctx.args[3] : "Memory" + std::to_string(n);
  pal_ = cfg_.standard == VideoStandard::Pal;
  if (ctx.args.size() > 4 && ctx.args[4].size() > 1) {
    // The mode text's second letter forces a standard: 'N'/'M'/'n' NTSC, 'P'/'p' PAL.
    char s = ctx.args[4][1];
    if (s == 'N' || s == 'M' || s == 'n') pal_ = false;
    if (s == 'P' || s == 'p') pal_ = true;
  }
  base_w_ = 352;
  base_h_ = pal_ ? 288 : 240;
  full_fps_ = pal_ ? 25 : 30;
  period_ = std::chrono::milliseconds(pal_ ? 40 : 33);

  CameraConfig cc;
  cc.channel = n + 1;
  cc.source = cfg_.source;
  cc.fps = full_fps_;
  plat::LocalTime lt = plat::local_time();
  cc.clock_start = lt.hour * 3600 + lt.minute * 60 + lt.second;
  camera_ = std::make_unique<Camera>(cc);

  msg_ = ctx.open_event(msg_name);
  auto never = [&] {
    // A processor that does not answer: it only waits to be stopped. A
    // silent one has stalled its encoder, not its runtime: when the host
    // takes its shared block away (the first step of a restart) the program
    // ends, so the restart need not wait out its whole wait for the end.
    while (!ctx.stop.stop_requested() && !(b_ && word_load(b_->ExitFlag) == -1) && !(mem_ && mem_->destroyed()))
      msg_->wait(1000);
    return 0;
  };
  const auto first_load = first_load_time(n);
  if (live_faults(n).never_answers) return never();
  // A start a test holds: the program answers once it is let go.
  while (processor_start_held(n) && !ctx.stop.stop_requested())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A processor slow to come up runs its program but signals nothing until
  // its time since the first load has passed.
  if (const int after = live_faults(n).answers_after_s; after > 0) {
    const auto until = first_load + std::chrono::seconds(after);
    while (!ctx.stop.stop_requested() && plat::clock().monotonic() < until) msg_->wait_until(until);
    if (ctx.stop.stop_requested()) return 0;
  }

  // Bring-up: signal once running; the host creates the block and signals;
  // answer again once the block is found.
  msg_->signal();
  while (!ctx.stop.stop_requested()) {
    msg_->wait(1000);
    mem_ = ctx.find_shared_memory(mem_name);
    if (mem_ && mem_->size() >= kDspSharedBlockSize) break;
    mem_.reset();
  }
  if (!mem_) return 0;
  b_ = reinterpret_cast<DspSharedBlock*>(mem_->data());
  const uint32_t std_bits = pal_ ? reg_statu::kStandardPal : reg_statu::kStandardNtsc;
  auto assert_standard = [&] {
    uint32_t r = word_load(b_->RegStatu);
    if ((r & reg_statu::kStandardMask) != std_bits) {
      word_fetch_and(b_->RegStatu, ~reg_statu::kStandardMask);
      word_fetch_or(b_->RegStatu, std_bits);
    }
  };
  assert_standard();
  enc_pos_ = word_load(b_->Enc_len);
  au_pos_ = word_load(b_->Au_Enc_len);
  // The frame clock starts before the host hears that the program runs, so
  // the first frame period counts from a time the host cannot have passed.
  auto start = plat::clock().monotonic();
  speech_start_ = start;
  msg_->signal();

  Clock::time_point next = start + period_;
  Picture pic, cif;
  for (;;) {
    if (cfg_.free_running && sent_last_) {
      // As fast as the host takes the pictures (paced by the frame period
      // again whenever there is nothing to send).
      while (!exit_asked() && word_load(b_->DatSavlen) != 0) {
        serve_i2c();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (exit_asked()) break;
    } else if (!wait_until(next)) {
      break;
    }
    auto now = plat::clock().monotonic();
    next += period_;
    if (now - next > 10 * period_) next = now + period_;  // fell far behind: skip

    ProcessorFaults faults = live_faults(n);
    ignores_keys_ = faults.ignores_key_requests;
    if (faults.silent_after_s > 0 && now - start >= std::chrono::seconds(faults.silent_after_s))
      return never();
    camera_->set_no_signal(faults.no_signal);
    camera_->set_still(faults.still_scene);
    if (faults.no_signal) word_fetch_or(b_->ErrorFlag, kErrorNoVideo);
    else word_fetch_and(b_->ErrorFlag, ~kErrorNoVideo);
    assert_standard();

    uint32_t flags = comm_flags(*b_);
    take_requests(flags);
    flags = comm_flags(*b_);
    if (word_load(b_->MastotSet) & kNewCoverMask) {
      load_words(b_->CoverMask, cover_, kCoverMaskSize);
      cover_on_ = std::any_of(std::begin(cover_), std::end(cover_), [](uint8_t c) { return c != 0; });
      word_store(b_->MastotSet, 0u);
    }

    const bool rotated = rotation_ != 0;
    const bool d1 = (flags & RecModeOn) || now < d1_until_;
    const bool stream = (flags & StreamOn) != 0;
    const bool want_motion = (flags & MotionDetectOn) != 0;
    const bool want_raw = (flags & RawFrameOn) && (word_load(b_->BmpFulFl) & kBmpCifTaken);
    const bool want_preview = (flags & PreviewOn) && word_load(b_->ExitDspFlag) != -1 &&
                              word_load(b_->DPhyAdr) != 0;
    int cw = rotated ? base_h_ : base_w_, ch = rotated ? base_w_ : base_h_;
    int ew = d1 ? cw * 2 : cw, eh = d1 ? ch * 2 : ch;

    check_ring_reset();
    const bool need_cif = want_motion || want_raw || want_preview || (stream && !d1 && !cfg_.replay);
    if (need_cif) make_picture(cif, frame_, cw, ch, flags);
    if (stream) {
      if (cfg_.replay) {
        pic.w = ew;
        pic.h = eh;
        encode(pic, false);
      } else if (d1) {
        make_picture(pic, frame_, ew, eh, flags);
        encode(pic, false);
      } else {
        encode(cif, false);
      }
    }
    uint32_t enc_before = enc_pos_;
    flush_video(faults.slow_reader);
    sent_last_ = enc_pos_ != enc_before;
    if (flags & AudioEncodeOn) {
      if (cfg_.replay && !clip_) {
        clip_ = replay_clip(ew, eh, full_fps_, full_fps_, 500000, cfg_.source);
        clip_w_ = ew;
        clip_h_ = eh;
      }
      produce_speech(now);
    } else {
      speech_frames_ = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(now - speech_start_).count() / 10);
    }
    if (want_motion) motion(cif);
    else prev_w_ = prev_h_ = 0;
    if (want_raw) raw(cif);
    if (want_preview) preview(cif);
    ++frame_;
    count_work(ctx_->processor, &WorkCounters::frames, 1);
    msg_->signal();
  }
  return 0;
}

}  // namespace

std::unique_ptr<ProcessorProgram> make_encboard_program() { return make_program(); }

VideoRingCounters video_ring_counters(uint32_t processor) {
  std::lock_guard lk(g_ring_counters_mu);
  return processor < static_cast<uint32_t>(kMaxProcessors) ? g_ring_counters[processor]
                                                           : VideoRingCounters{};
}

EncodingCounters encoding_counters(uint32_t processor) {
  EncodingCounters c;
  if (processor >= static_cast<uint32_t>(kMaxProcessors)) return c;
  const WorkCounters& w = g_work[processor];
  c.frames = w.frames.load(std::memory_order_relaxed);
  c.pictures_encoded = w.pictures_encoded.load(std::memory_order_relaxed);
  c.speech_frames = w.speech_frames.load(std::memory_order_relaxed);
  return c;
}

}  // namespace simhw
