#include "encboard/audio_out.h"

extern "C" {
#include <bcg729/decoder.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "encboard/bringup.h"
#include "encboard/logs.h"
#include "encboard/processor_record.h"
#include "encboard/stream_delivery.h"
#include "platform/sound.h"

namespace encboard {
namespace {

constexpr uint32_t kChunkHead = 8;
constexpr int kG729FrameBytes = 10;
constexpr int kG729FrameSamples = 80;
constexpr uint32_t kCounterWrap = 4096;

// The library's one wave-out player.
class WaveOutPlayer {
 public:
  ~WaveOutPlayer() { close(); }

  // Opens the sound output with the format; for G.729A the frames are
  // decoded to 16-bit PCM at 8,000 Hz before they are queued.
  bool start(const plat::WaveFormat& format, bool g729) {
    std::lock_guard lk(mu_);
    close_locked();
    queued_.store(0);
    written_.store(0);
    returned_.store(0);
    dropped_.store(0);
    if (!format.valid()) return false;  // the format query refuses it
    g729_ = g729;
    if (g729_) decoder_ = initBcg729DecoderChannel();
    out_ = plat::WaveOut::open(format, [this](const plat::WaveOut::Done&) {
      queued_.fetch_sub(1, std::memory_order_acq_rel);
      returned_.fetch_add(1, std::memory_order_relaxed);
    });
    if (!out_) {
      release_decoder();
      show_box("un", "msg");
      return false;
    }
    return true;
  }

  // Queues one buffer: false when the player is not open or more than six
  // buffers wait, or the device refuses it (the buffer is not kept then).
  bool write(const uint8_t* bytes, size_t len) {
    std::lock_guard lk(mu_);
    if (!out_ || queued_.load(std::memory_order_acquire) > kAudioOutMaxQueued || len == 0) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    std::span<const uint8_t> pcm(bytes, len);
    if (g729_) {
      // Whole frames only; a partial frame at the end carries nothing playable.
      size_t frames = len / kG729FrameBytes;
      if (frames == 0) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      decoded_.resize(frames * kG729FrameSamples * 2);
      for (size_t f = 0; f < frames; ++f) {
        int16_t samples[kG729FrameSamples];
        bcg729Decoder(decoder_, bytes + f * kG729FrameBytes, kG729FrameBytes, 0, 0, 0, samples);
        std::memcpy(decoded_.data() + f * sizeof samples, samples, sizeof samples);
      }
      pcm = decoded_;
    }
    // Counted before the write: the buffer may come back before write returns.
    queued_.fetch_add(1, std::memory_order_acq_rel);
    if (!out_->write(pcm, written_.load(std::memory_order_relaxed))) {
      // A refused buffer is not kept, so it is not counted as waiting.
      queued_.fetch_sub(1, std::memory_order_acq_rel);
      last_error_ = 1;
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    if (written_.fetch_add(1, std::memory_order_relaxed) + 1 > kCounterWrap) {
      written_.store(0, std::memory_order_relaxed);
      returned_.store(0, std::memory_order_relaxed);
    }
    return true;
  }

  // Drops what is queued and closes, also after a write error.
  bool close() {
    std::lock_guard lk(mu_);
    return close_locked();
  }

  bool is_open() const {
    std::lock_guard lk(mu_);
    return out_ != nullptr;
  }
  int queued() const { return queued_.load(std::memory_order_acquire); }
  uint32_t written() const { return written_.load(std::memory_order_relaxed); }
  uint32_t returned() const { return returned_.load(std::memory_order_relaxed); }
  uint32_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  bool close_locked() {
    bool had = out_ != nullptr;
    if (out_) {
      out_->reset();
      out_.reset();  // joins the output's thread; no report comes afterwards
    }
    queued_.store(0, std::memory_order_release);
    last_error_ = 0;
    release_decoder();
    return had;
  }
  void release_decoder() {
    if (decoder_ != nullptr) closeBcg729DecoderChannel(decoder_);
    decoder_ = nullptr;
  }

  mutable std::mutex mu_;
  std::unique_ptr<plat::WaveOut> out_;
  bcg729DecoderChannelContextStruct* decoder_ = nullptr;
  bool g729_ = false;
  int last_error_ = 0;
  std::vector<uint8_t> decoded_;
  std::atomic<int> queued_{0};
  std::atomic<uint32_t> written_{0};
  std::atomic<uint32_t> returned_{0};
  std::atomic<uint32_t> dropped_{0};
};

WaveOutPlayer& player() {
  static WaveOutPlayer* p = new WaveOutPlayer;  // lives until the process ends
  return *p;
}

std::mutex g_control;  // start and stop
std::atomic<int> g_channel{-1};
std::atomic<bool> g_raw{false};

// The service thread's hand-over of the played channel's speech chunks.
void speech_monitor(int processor, const uint8_t* chunk, uint32_t bytes) {
  ProcessorRecord* rec = record(processor);
  audio_out_feed(processor, chunk, bytes, rec != nullptr ? rec->block() : nullptr);
}

}  // namespace

int audio_out_channel() { return g_channel.load(std::memory_order_acquire); }

bool audio_out_feed(int processor, const uint8_t* chunk, uint32_t chunk_bytes,
                    const DspSharedBlock* block) {
  if (processor < 0 || processor != g_channel.load(std::memory_order_acquire)) return false;
  if (chunk == nullptr || chunk_bytes <= kChunkHead) return false;
  uint32_t speech = chunk_bytes - kChunkHead;
  if (g_raw.load(std::memory_order_acquire)) return player().write(chunk + kChunkHead, speech);
  if (block == nullptr) return false;
  // 16 bytes of PCM per speech byte, never more than the block holds.
  uint32_t n = std::min<uint32_t>(speech * 16, kSpeechPcmSize);
  n &= ~3u;
  uint8_t pcm[kSpeechPcmSize];
  for (uint32_t i = 0; i < n; i += 4) {
    uint32_t w = word_load(*reinterpret_cast<const uint32_t*>(block->SpeechPcm + i),
                           std::memory_order_relaxed);
    std::memcpy(pcm + i, &w, 4);
  }
  return player().write(pcm, n);
}

AudioOutState audio_out_state() {
  AudioOutState s;
  WaveOutPlayer& p = player();
  s.channel = g_channel.load();
  s.active = s.channel >= 0;
  s.open = p.is_open();
  s.raw = g_raw.load();
  s.queued = p.queued();
  s.written = p.written();
  s.returned = p.returned();
  s.dropped = p.dropped();
  return s;
}

}  // namespace encboard

using namespace encboard;

extern "C" {

int32_t StartSAudioOut(int32_t handle, int32_t raw) {
  ProcessorRecord* rec = running_record_of_handle(handle);
  if (rec == nullptr) return -19;
  std::lock_guard lk(g_control);
  const bool g729 = (raw & 0xFF) != 0;
  // The old player stops feeding before it is closed.
  g_channel.store(-1, std::memory_order_release);
  set_speech_monitor(nullptr, -1);
  player().close();
  g_raw.store(g729, std::memory_order_release);
  plat::WaveFormat format;
  format.channels = 1;
  format.bits = 16;
  format.sample_rate = g729 ? 8000u : static_cast<uint32_t>(sample_rate());
  library().audio_player_open.store(true);
  if (!player().start(format, g729)) {
    library().audio_player_open.store(false);
    return 0;
  }
  g_channel.store(handle - 1, std::memory_order_release);
  set_speech_monitor(speech_monitor, handle - 1);
  return 1;
}

int32_t StopSAudioOut(void) {
  std::lock_guard lk(g_control);
  g_channel.store(-1, std::memory_order_release);
  set_speech_monitor(nullptr, -1);
  player().close();
  library().audio_player_open.store(false);
  return 0;
}

}  // extern "C"
