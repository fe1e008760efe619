// The ALSA device "default" behind WaveOut, WaveIn and the wave-out volume.
#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>

#include "platform/sound_backend.h"

namespace plat::sound_detail {
namespace {

// ALSA reports every failed open on standard error; a machine without a
// sound card is normal here, so its messages are not wanted.
void quiet_handler(const char*, int, const char*, int, const char*, ...) {}

void init_alsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(quiet_handler); });
}

snd_pcm_t* open_pcm(const WaveFormat& f, snd_pcm_stream_t dir) {
  init_alsa();
  snd_pcm_t* h = nullptr;
  if (snd_pcm_open(&h, "default", dir, SND_PCM_NONBLOCK) < 0) return nullptr;
  snd_pcm_format_t format = f.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  // Resampling allowed; about 100 ms of latency.
  if (snd_pcm_set_params(h, format, SND_PCM_ACCESS_RW_INTERLEAVED, f.channels, f.sample_rate, 1, 100000) < 0) {
    snd_pcm_close(h);
    return nullptr;
  }
  return h;
}

// Moves `frames` frames (of `ba` bytes each) through `io(done, left)`, which
// writes or reads `left` frames from frame `done` on. A busy device is waited
// for, an under- or overrun recovered from; `abort` ends it early. Returns
// the bytes moved, or -1 when the device failed before any was.
template <class Io>
int64_t transfer_frames(snd_pcm_t* h, size_t ba, snd_pcm_uframes_t frames, const std::atomic<bool>& abort, Io io) {
  snd_pcm_uframes_t done = 0;
  while (done < frames && !abort.load()) {
    snd_pcm_sframes_t r = io(done, frames - done);
    if (r == -EAGAIN) {
      snd_pcm_wait(h, 50);
      continue;
    }
    if (r < 0) {
      if (snd_pcm_recover(h, int(r), 1) < 0) return done ? int64_t(done * ba) : -1;
      continue;
    }
    done += snd_pcm_uframes_t(r);
  }
  return int64_t(done * ba);
}

class AlsaOutput : public OutputDevice {
 public:
  AlsaOutput(snd_pcm_t* h, const WaveFormat& f) : h_(h), ba_(f.block_align()) {
    snd_pcm_hw_params_t* hw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) == 0) {
      if (snd_pcm_hw_params_current(h_, hw) == 0) can_pause_ = snd_pcm_hw_params_can_pause(hw) == 1;
      snd_pcm_hw_params_free(hw);
    }
  }
  ~AlsaOutput() override {
    snd_pcm_drop(h_);
    snd_pcm_close(h_);
  }

  int64_t play(const uint8_t* p, size_t n) override {
    return transfer_frames(h_, ba_, n / ba_, abort_, [&](snd_pcm_uframes_t done, snd_pcm_uframes_t left) {
      return snd_pcm_writei(h_, p + done * ba_, left);
    });
  }

  uint64_t pending_bytes() override {
    snd_pcm_sframes_t d = 0;
    if (snd_pcm_state(h_) != SND_PCM_STATE_RUNNING && snd_pcm_state(h_) != SND_PCM_STATE_PAUSED) return 0;
    if (snd_pcm_delay(h_, &d) < 0 || d < 0) return 0;
    return uint64_t(d) * ba_;
  }
  void interrupt() override { abort_.store(true); }
  void clear_interrupt() override { abort_.store(false); }
  void drop() override {
    snd_pcm_drop(h_);
    snd_pcm_prepare(h_);
  }
  void set_paused(bool paused) override {
    if (can_pause_ && snd_pcm_pause(h_, paused ? 1 : 0) == 0) return;
    if (paused) drop();  // no pause in the hardware: what it holds is lost
  }

 private:
  snd_pcm_t* h_;
  size_t ba_;
  bool can_pause_ = false;
  std::atomic<bool> abort_{false};
};

class AlsaInput : public InputDevice {
 public:
  AlsaInput(snd_pcm_t* h, const WaveFormat& f) : h_(h), ba_(f.block_align()) {}
  ~AlsaInput() override {
    snd_pcm_drop(h_);
    snd_pcm_close(h_);
  }
  int64_t capture(uint8_t* p, size_t n) override {
    const snd_pcm_uframes_t frames = n / ba_;
    if (snd_pcm_state(h_) == SND_PCM_STATE_PREPARED) snd_pcm_start(h_);
    return transfer_frames(h_, ba_, frames, abort_, [&](snd_pcm_uframes_t done, snd_pcm_uframes_t left) {
      return snd_pcm_readi(h_, p + done * ba_, left);
    });
  }
  void interrupt() override { abort_.store(true); }
  void clear_interrupt() override {
    abort_.store(false);
    snd_pcm_drop(h_);
    snd_pcm_prepare(h_);
  }

 private:
  snd_pcm_t* h_;
  size_t ba_;
  std::atomic<bool> abort_{false};
};

bool probe(snd_pcm_stream_t dir) {
  snd_pcm_t* h = open_pcm(WaveFormat{}, dir);
  if (!h) return false;
  snd_pcm_close(h);
  return true;
}

// The first playback volume control of the default card: "Master", else "PCM".
class Mixer {
 public:
  Mixer() {
    init_alsa();
    if (snd_mixer_open(&m_, 0) < 0) {
      m_ = nullptr;
      return;
    }
    if (snd_mixer_attach(m_, "default") < 0 || snd_mixer_selem_register(m_, nullptr, nullptr) < 0 ||
        snd_mixer_load(m_) < 0)
      return;
    for (const char* name : {"Master", "PCM"}) {
      snd_mixer_selem_id_t* id = nullptr;
      if (snd_mixer_selem_id_malloc(&id) < 0) return;
      snd_mixer_selem_id_set_index(id, 0);
      snd_mixer_selem_id_set_name(id, name);
      snd_mixer_elem_t* e = snd_mixer_find_selem(m_, id);
      snd_mixer_selem_id_free(id);
      if (e && snd_mixer_selem_has_playback_volume(e)) {
        e_ = e;
        snd_mixer_selem_get_playback_volume_range(e_, &min_, &max_);
        return;
      }
    }
  }
  ~Mixer() {
    if (m_) snd_mixer_close(m_);
  }
  bool ok() const { return e_ && max_ > min_; }

  std::optional<uint32_t> get() {
    if (!ok()) return std::nullopt;
    long l = 0, r = 0;
    if (snd_mixer_selem_get_playback_volume(e_, SND_MIXER_SCHN_FRONT_LEFT, &l) < 0) return std::nullopt;
    if (snd_mixer_selem_is_playback_mono(e_) ||
        snd_mixer_selem_get_playback_volume(e_, SND_MIXER_SCHN_FRONT_RIGHT, &r) < 0)
      r = l;
    return uint32_t(to_word(l)) | uint32_t(to_word(r)) << 16;
  }
  bool set(uint32_t v) {
    if (!ok()) return false;
    long l = from_word(v & 0xFFFF), r = from_word(v >> 16);
    if (snd_mixer_selem_is_playback_mono(e_))
      return snd_mixer_selem_set_playback_volume_all(e_, l) == 0;
    return snd_mixer_selem_set_playback_volume(e_, SND_MIXER_SCHN_FRONT_LEFT, l) == 0 &&
           snd_mixer_selem_set_playback_volume(e_, SND_MIXER_SCHN_FRONT_RIGHT, r) == 0;
  }

 private:
  uint16_t to_word(long v) const { return uint16_t((v - min_) * 0xFFFF / (max_ - min_)); }
  long from_word(uint32_t w) const { return min_ + long((long long)w * (max_ - min_) / 0xFFFF); }
  snd_mixer_t* m_ = nullptr;
  snd_mixer_elem_t* e_ = nullptr;
  long min_ = 0, max_ = 0;
};

}  // namespace

std::unique_ptr<OutputDevice> open_alsa_output(const WaveFormat& f) {
  snd_pcm_t* h = open_pcm(f, SND_PCM_STREAM_PLAYBACK);
  return h ? std::make_unique<AlsaOutput>(h, f) : nullptr;
}

std::unique_ptr<InputDevice> open_alsa_input(const WaveFormat& f) {
  snd_pcm_t* h = open_pcm(f, SND_PCM_STREAM_CAPTURE);
  return h ? std::make_unique<AlsaInput>(h, f) : nullptr;
}

// A device once found stays found (our own open stream may hold it later);
// a machine without one is asked again, which fails fast.
bool alsa_output_present() {
  static std::atomic<bool> found{false};
  if (!found.load() && probe(SND_PCM_STREAM_PLAYBACK)) found.store(true);
  return found.load();
}

bool alsa_input_present() {
  static std::atomic<bool> found{false};
  if (!found.load() && probe(SND_PCM_STREAM_CAPTURE)) found.store(true);
  return found.load();
}

std::optional<uint32_t> alsa_mixer_volume() { return Mixer().get(); }
bool alsa_set_mixer_volume(uint32_t volume) { return Mixer().set(volume); }

}  // namespace plat::sound_detail
