/*
 * Reads, writes and converts PCM WAV data, and plays and records it through devices picked by the
 * VQL_SOUND and VQL_SOUND_IN environment variables. WaveOut copies written buffers into a queue; a
 * feeder thread passes them to an OutputDevice and reports each through a callback, while WaveIn
 * runs a capture thread that hands over full buffers. Blocking device calls are ended by setting a
 * flag first and calling interrupt() second, and clear_interrupt() must come before the device is
 * used again. The timed devices follow the platform clock, so they pace playback and capture
 * without sound hardware. One process-wide SoundPlayer sits on top of WaveOut, and a new sound
 * stops and replaces the current one.
 */
#include "platform/sound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/sound_backend.h"

namespace plat {
using namespace sound_detail;

// ---------------------------------------------------------------------------
// WAV files and samples

bool WaveFormat::valid() const {
  // Code below divides by the frame size, the sample rate and the byte rate, so a format has to
  // pass this check before it reaches a device or a conversion.
  return (bits == 8 || bits == 16) && (channels == 1 || channels == 2) && sample_rate >= 1 &&
         sample_rate <= 192000;
}

namespace {

// Each byte goes through uint8_t first: where char is signed, a byte such as 0x80 would otherwise
// be sign-extended and spoil the higher bits.
uint32_t le32(const char* p) {
  return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
         uint32_t(uint8_t(p[3])) << 24;
}
uint16_t le16(const char* p) { return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8); }
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}
void put16(std::string& s, uint16_t v) {
  s.push_back(char(v));
  s.push_back(char(v >> 8));
}

}  // namespace

// Walks the chunks of a WAV file of which b may hold just the beginning. The data chunk's samples
// may lie beyond b, but its 8-byte chunk header and the format before it must be inside. The
// offset returned counts from the start of the file.
std::optional<WaveLayout> parse_wav_header(std::string_view b, uint64_t file_size) {
  if (b.size() > file_size) b = b.substr(0, size_t(file_size));
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
  std::optional<WaveFormat> fmt;
  uint64_t pos = 12;
  while (pos + 8 <= b.size()) {
    std::string_view id = b.substr(size_t(pos), 4);
    uint64_t size = le32(b.data() + pos + 4);
    pos += 8;
    // pos is at most b.size() here, which was cut to file_size, so the subtraction cannot wrap. A
    // chunk that claims more than the file holds rejects the whole file.
    if (size > file_size - pos) return std::nullopt;
    if (id == "fmt ") {
      // The format must lie within the bytes at hand.
      if (size < 16 || pos + 16 > b.size()) return std::nullopt;
      const char* d = b.data() + pos;
      if (le16(d) != 1) return std::nullopt;  // PCM only
      WaveFormat f;
      f.channels = le16(d + 2);
      f.sample_rate = le32(d + 4);
      f.bits = le16(d + 14);
      if (!f.valid() || le16(d + 12) != f.block_align()) return std::nullopt;
      fmt = f;
    } else if (id == "data") {
      // The format has to come before the data, because the length below is cut to whole frames:
      // 1001 bytes of 4-byte frames become 1000.
      if (!fmt) return std::nullopt;
      return WaveLayout{*fmt, pos, size - size % fmt->block_align()};
    }
    // Chunks start on even offsets, so an odd size is followed by a pad byte that the size does
    // not count: a 5-byte chunk advances pos by 6.
    pos += size + (size & 1);
  }
  return std::nullopt;
}

std::optional<Wave> parse_wav(std::string_view b) {
  // Passing b's own size as the file size makes the parser refuse a data chunk that runs past b,
  // so the copy below stays in bounds.
  const auto layout = parse_wav_header(b, b.size());
  if (!layout) return std::nullopt;
  Wave w;
  w.format = layout->format;
  const char* d = b.data() + layout->data_offset;
  w.pcm.assign(d, d + layout->data_bytes);
  return w;
}

std::string make_wav(const WaveFormat& f, std::span<const uint8_t> pcm) {
  std::string s;
  s.reserve(44 + pcm.size());
  s += "RIFF";
  // The RIFF size leaves out the first 8 bytes of the 44-byte header: 1000 bytes of samples give
  // 1036. WavOutput relies on this layout when it rewrites the sizes at offsets 4 and 40.
  put32(s, uint32_t(36 + pcm.size()));
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, f.channels);
  put32(s, f.sample_rate);
  put32(s, f.bytes_per_second());
  put16(s, uint16_t(f.block_align()));
  put16(s, f.bits);
  s += "data";
  put32(s, uint32_t(pcm.size()));
  s.append(reinterpret_cast<const char*>(pcm.data()), pcm.size());
  return s;
}

namespace {

// Returns the sample on the 16-bit scale whatever the format. 8-bit samples are unsigned around
// 128, so 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
int sample_at(const WaveFormat& f, const uint8_t* frame, int ch) {
  if (f.bits == 8) return (int(frame[ch]) - 128) << 8;
  const uint8_t* p = frame + 2 * ch;
  return int16_t(uint16_t(p[0] | p[1] << 8));
}

// The inverse of sample_at: takes a value on the 16-bit scale, clamps it and stores it in the
// frame's own width. For 8 bits the low byte is lost.
void put_sample(const WaveFormat& f, uint8_t* frame, int ch, int v) {
  v = std::clamp(v, -32768, 32767);
  if (f.bits == 8) {
    frame[ch] = uint8_t((v >> 8) + 128);
  } else {
    frame[2 * ch] = uint8_t(v & 0xFF);
    frame[2 * ch + 1] = uint8_t((v >> 8) & 0xFF);
  }
}

}  // namespace

// Converts rate, width and channel count in one pass, repeating or skipping input frames without
// interpolation. An invalid format on either side gives an empty result, and a partial frame at
// the end of the input is ignored.
std::vector<uint8_t> convert_pcm(const WaveFormat& from, std::span<const uint8_t> pcm, const WaveFormat& to) {
  if (!from.valid() || !to.valid()) return {};
  if (from == to) return std::vector<uint8_t>(pcm.begin(), pcm.end());
  const size_t in_frames = pcm.size() / from.block_align();
  // The product is taken in 64 bits before dividing. 800 frames from 8000 to 11025 Hz give 1102;
  // the rounding down here also keeps every src index below in_frames.
  const size_t out_frames = size_t(uint64_t(in_frames) * to.sample_rate / from.sample_rate);
  std::vector<uint8_t> out(out_frames * to.block_align());
  for (size_t i = 0; i < out_frames; ++i) {
    size_t src = size_t(uint64_t(i) * from.sample_rate / to.sample_rate);
    const uint8_t* in = pcm.data() + src * from.block_align();
    int l = sample_at(from, in, 0);
    int r = from.channels == 2 ? sample_at(from, in, 1) : l;
    uint8_t* o = out.data() + i * to.block_align();
    if (to.channels == 1) {
      // Mono output averages both channels; for a mono source l and r are equal, so the sample is
      // unchanged.
      put_sample(to, o, 0, (l + r) / 2);
    } else {
      put_sample(to, o, 0, l);
      put_sample(to, o, 1, r);
    }
  }
  return out;
}

namespace sound_detail {

// Scales the samples in place; the low word of volume is the left channel and the high word the
// right, 0xFFFF being full. With 0x8000 a sample of 10000 becomes 5000. Bytes after the last whole
// frame are left alone.
void apply_volume(const WaveFormat& f, uint8_t* p, size_t n, uint32_t volume) {
  if (volume == 0xFFFFFFFFu) return;
  const int64_t vol[2] = {volume & 0xFFFF, volume >> 16};
  const size_t frames = n / f.block_align();
  for (size_t i = 0; i < frames; ++i) {
    uint8_t* fr = p + i * f.block_align();
    for (int ch = 0; ch < f.channels; ++ch) {
      // A mono stream follows the left (low) word, as waveOutSetVolume does.
      int64_t v = vol[f.channels == 1 ? 0 : ch];
      put_sample(f, fr, ch, int(sample_at(f, fr, ch) * v / 0xFFFF));
    }
  }
}

}  // namespace sound_detail

// ---------------------------------------------------------------------------
// Which device

namespace {

enum class Kind { Default, None, Null, Wav, Alsa };
struct Choice {
  Kind kind = Kind::Default;
  std::string path;
};

// Reads the variable afresh at each call, so a change applies to the next open or query. Unset or
// empty means Default; "wav:" without a path ends up as None.
Choice choice(const char* var) {
  const char* v = std::getenv(var);
  Choice c;
  if (!v || !*v) return c;
  std::string s(v);
  if (s == "none") c.kind = Kind::None;
  else if (s == "null") c.kind = Kind::Null;
  else if (s == "alsa") c.kind = Kind::Alsa;
  else if (s.rfind("wav:", 0) == 0 && s.size() > 4) {
    c.kind = Kind::Wav;
    c.path = s.substr(4);
  } else {
    c.kind = Kind::None;  // an unknown device name gives no device rather than a guess
  }
  return c;
}

// The volume that the null and WAV devices keep in place of a mixer.
std::atomic<uint32_t> g_soft_volume{0xFFFFFFFFu};
// Numbers the files made in a folder, so that several devices of one process get different names.
std::atomic<uint32_t> g_wav_sequence{0};

// A device that keeps time on the platform clock: play() returns when the
// samples would have been heard.
class TimedOutput : public OutputDevice {
 public:
  explicit TimedOutput(const WaveFormat& f) : f_(f) {}

  // Blocks until the samples' time has passed, or until interrupt(), and returns the bytes counted
  // as played. Only those reach consume(); the caller has to offer the rest again.
  int64_t play(const uint8_t* p, size_t n) override {
    std::unique_lock lk(mu_);
    Clock& c = clock();
    SteadyTime now = c.monotonic();
    // After a gap the timeline restarts at now; otherwise this buffer begins exactly where the
    // last one ended, so late wake-ups do not add up.
    if (end_ < now) end_ = now;
    const SteadyTime start = end_;
    const auto dur = duration_of(n);
    bool aborted = c.wait_until(cv_, lk, start + dur, [&] { return abort_; });
    size_t taken = n;
    if (aborted) {
      // Played up to the moment of the interrupt, however late this thread wakes.
      auto elapsed = abort_at_ - start;
      if (elapsed < std::chrono::nanoseconds(0)) elapsed = std::chrono::nanoseconds(0);
      // At 16000 bytes per second, an interrupt 50 ms into a 200 ms buffer gives 800 of 3200
      // bytes. The count is cut to a whole frame so that the remainder starts on a frame boundary.
      uint64_t bytes = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) *
                       f_.bytes_per_second() / 1000000000ull;
      taken = std::min<size_t>(n, size_t(bytes - bytes % f_.block_align()));
    }
    // The timeline advances by what was taken, not by what was offered, so a resumed buffer gets
    // no gap for its unplayed part.
    end_ = start + duration_of(taken);
    lk.unlock();
    // consume() may write to a file, so it runs without the lock and interrupt() is not held up by
    // it.
    if (taken > 0 && !consume(p, taken)) return -1;
    return int64_t(taken);
  }
  uint64_t pending_bytes() override { return 0; }
  void interrupt() override {
    std::lock_guard lk(mu_);
    // Only the first interrupt sets the time; a repeated one before clear_interrupt() must not
    // make the played part look longer.
    if (!abort_) abort_at_ = clock().monotonic();
    abort_ = true;
    cv_.notify_all();
  }
  void clear_interrupt() override {
    std::lock_guard lk(mu_);
    abort_ = false;
  }
  void drop() override {}
  void set_paused(bool) override {}

 protected:
  virtual bool consume(const uint8_t*, size_t) { return true; }
  WaveFormat f_;

 private:
  std::chrono::nanoseconds duration_of(size_t n) const {
    return std::chrono::nanoseconds(uint64_t(n) * 1000000000ull / f_.bytes_per_second());
  }
  std::mutex mu_;
  std::condition_variable_any cv_;
  SteadyTime end_{};
  SteadyTime abort_at_{};
  bool abort_ = false;
};

// Writes what it plays into a WAV file, keeping the header's sizes right
// after every buffer so that the file is complete whenever it is read.
class WavOutput : public TimedOutput {
 public:
  // Writes a header for zero bytes of samples at once, so that even a device that plays nothing
  // leaves a valid WAV file. The object owns fd from here on and closes it even when this write
  // fails.
  WavOutput(const WaveFormat& f, int fd) : TimedOutput(f), fd_(fd) {
    std::string head = make_wav(f, {});
    ok_ = ::pwrite(fd_, head.data(), head.size(), 0) == ssize_t(head.size());
  }
  ~WavOutput() override { ::close(fd_); }

  static std::unique_ptr<OutputDevice> open(const WaveFormat& f, const std::string& path) {
    // The output the user set up: a file named by the user, written as such;
    // or a folder, in which each device makes a new file of its own name.
    std::string file = path;
    File::Mode mode = File::Mode::UserFile;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      file = path + "/waveout-" + std::to_string(::getpid()) + "-" + std::to_string(++g_wav_sequence) + ".wav";
      mode = File::Mode::CreateAlways;
    }
    auto opened = File::open_host(file, mode, 0644);
    if (!opened) return nullptr;
    const int fd = opened->release();
    auto out = std::make_unique<WavOutput>(f, fd);
    if (!out->ok_) return nullptr;
    return out;
  }

 protected:
  // Scales a copy, since the caller's samples are const, and appends it after the 44-byte header.
  // The sizes are rewritten only after the samples are in place, so the header does not claim
  // bytes that were never written.
  bool consume(const uint8_t* p, size_t n) override {
    std::vector<uint8_t> buf(p, p + n);
    apply_volume(f_, buf.data(), n, g_soft_volume.load());
    if (::pwrite(fd_, buf.data(), n, off_t(44 + data_)) != ssize_t(n)) return false;
    data_ += n;
    std::string sizes;
    put32(sizes, uint32_t(36 + data_));
    std::string data_size;
    put32(data_size, uint32_t(data_));
    return ::pwrite(fd_, sizes.data(), 4, 4) == 4 && ::pwrite(fd_, data_size.data(), 4, 40) == 4;
  }

 private:
  int fd_;
  bool ok_ = false;
  uint64_t data_ = 0;
};

// Returns null when there is no device. Only Default falls back to the silent timed device; an
// explicit "alsa" that fails to open stays a failure.
std::unique_ptr<OutputDevice> open_output(const WaveFormat& f) {
  Choice c = choice("VQL_SOUND");
  switch (c.kind) {
    case Kind::None: return nullptr;
    case Kind::Null: return std::make_unique<TimedOutput>(f);
    case Kind::Wav: return WavOutput::open(f, c.path);
    case Kind::Alsa: return open_alsa_output(f);
    case Kind::Default:
      if (auto d = open_alsa_output(f)) return d;
      return std::make_unique<TimedOutput>(f);
  }
  return nullptr;
}

// Sound in that keeps time on the platform clock: a WAV file's samples
// (converted to the format asked for), then silence.
class TimedInput : public InputDevice {
 public:
  TimedInput(const WaveFormat& f, std::vector<uint8_t> pcm) : f_(f), pcm_(std::move(pcm)) {}
  // Waits until n bytes' worth of time has passed on the timeline, then delivers them in full; an
  // interrupt returns 0 and uses up no samples. A late call does not move the timeline, so capture
  // catches up instead of losing time.
  int64_t capture(uint8_t* p, size_t n) override {
    std::unique_lock lk(mu_);
    Clock& c = clock();
    SteadyTime now = c.monotonic();
    if (end_ == SteadyTime{}) end_ = now;
    const SteadyTime deadline = end_ + std::chrono::nanoseconds(uint64_t(n) * 1000000000ull / f_.bytes_per_second());
    if (c.wait_until(cv_, lk, deadline, [&] { return abort_; })) return 0;
    end_ = deadline;
    size_t from_file = std::min(n, pcm_.size() - pos_);
    if (from_file > 0) std::memcpy(p, pcm_.data() + pos_, from_file);
    pos_ += from_file;
    // Silence is the midpoint of the range: 0x80 for unsigned 8-bit samples, 0 for signed 16-bit
    // ones.
    std::memset(p + from_file, f_.bits == 8 ? 0x80 : 0, n - from_file);
    return int64_t(n);
  }
  void interrupt() override {
    std::lock_guard lk(mu_);
    abort_ = true;
    cv_.notify_all();
  }
  // Only the timeline restarts; pos_ stays, so a restarted input goes on in the file where it
  // stopped.
  void clear_interrupt() override {
    std::lock_guard lk(mu_);
    abort_ = false;
    end_ = SteadyTime{};  // a restarted input starts its timeline anew
  }

 private:
  WaveFormat f_;
  std::vector<uint8_t> pcm_;
  size_t pos_ = 0;
  std::mutex mu_;
  std::condition_variable_any cv_;
  SteadyTime end_{};
  bool abort_ = false;
};

// Unlike output, Default has no timed fallback here: without an ALSA input the open fails. A WAV
// source is read and converted as a whole before capture starts.
std::unique_ptr<InputDevice> open_input(const WaveFormat& f) {
  Choice c = choice("VQL_SOUND_IN");
  switch (c.kind) {
    case Kind::None: return nullptr;
    case Kind::Null: return std::make_unique<TimedInput>(f, std::vector<uint8_t>{});
    case Kind::Wav: {
      auto bytes = host::read_regular(c.path.c_str());
      if (!bytes) return nullptr;
      auto w = parse_wav(*bytes);
      if (!w) return nullptr;
      return std::make_unique<TimedInput>(f, convert_pcm(w->format, w->pcm, f));
    }
    case Kind::Alsa:
    case Kind::Default: return open_alsa_input(f);
  }
  return nullptr;
}

}  // namespace

int wave_out_devices() {
  Choice c = choice("VQL_SOUND");
  switch (c.kind) {
    case Kind::None: return 0;
    case Kind::Alsa: return alsa_output_present() ? 1 : 0;
    // Default counts as one device even without ALSA, because open_output() then supplies the
    // timed one.
    default: return 1;
  }
}

int wave_in_devices() {
  Choice c = choice("VQL_SOUND_IN");
  switch (c.kind) {
    case Kind::None: return 0;
    case Kind::Null:
    case Kind::Wav: return 1;
    default: return alsa_input_present() ? 1 : 0;
  }
}

// Follows the device that an open would pick: the ALSA mixer when that is in use, otherwise the
// value kept in this process. set_wave_out_volume() makes the same choice, so a value set is read
// back from the same place.
std::optional<uint32_t> wave_out_volume() {
  Choice c = choice("VQL_SOUND");
  if (c.kind == Kind::None) return std::nullopt;
  if (c.kind == Kind::Alsa || (c.kind == Kind::Default && alsa_output_present())) return alsa_mixer_volume();
  return g_soft_volume.load();
}

bool set_wave_out_volume(uint32_t volume) {
  Choice c = choice("VQL_SOUND");
  if (c.kind == Kind::None) return false;
  if (c.kind == Kind::Alsa || (c.kind == Kind::Default && alsa_output_present()))
    return alsa_set_mixer_volume(volume);
  g_soft_volume.store(volume);
  return true;
}

// ---------------------------------------------------------------------------
// WaveOut: a feeder thread hands the queued buffers to the device in order
// and reports each one done when the device has played it.

struct WaveOut::Impl {
  // A buffer stays at the front of the queue until the device has taken all of it; offset marks
  // where the next play() resumes after a partial one.
  struct Buffer {
    std::vector<uint8_t> data;
    size_t offset = 0;  // bytes the device has taken
    uint64_t user = 0;
  };
  struct Taken {
    uint64_t end = 0;  // stream position after the buffer
    uint64_t user = 0;
  };

  WaveFormat fmt;
  DoneCallback done;
  std::unique_ptr<OutputDevice> dev;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<Buffer> queue;  // written, not yet wholly taken by the device
  std::deque<Taken> taken;   // taken, not yet heard
  // Counts bytes handed to the device over the stream's life. Taken::end is a value of this
  // counter, so comparing it with the bytes heard shows whether that buffer is finished.
  uint64_t taken_bytes = 0;
  std::atomic<uint64_t> played{0};
  std::atomic<uint32_t> volume{0xFFFFFFFFu};
  bool stop = false;
  bool paused = false;
  bool device_paused = false;
  bool control = false;  // a control request interrupted the device
  // Tickets for reset(): each call raises reset_asked, and the feeder sets reset_done to the
  // newest ticket it has served. They differ while a reset is pending.
  uint64_t reset_asked = 0, reset_done = 0;
  std::thread::id feeder_id;
  std::thread feeder;

  // Called with mu held: the device's interrupt is ordered before the
  // feeder's next look at the flags.
  void request_control() {
    control = true;
    dev->interrupt();
    cv.notify_all();
  }

  // Called without mu held, so the callback may call write(), pause() or reset() on the same
  // stream.
  void deliver(const std::vector<uint64_t>& users, bool heard) {
    for (uint64_t u : users)
      if (done) done(Done{u, heard});
  }

  // The feeder's loop. Each pass handles stop, then reset, then pause, then finished buffers, and
  // plays only after those; after most steps it starts over, because the flags may have changed
  // while mu was released.
  void run() {
    std::unique_lock lk(mu);
    for (;;) {
      if (control) {
        // The flag and the interrupt are cleared before the requests are examined. A request that
        // arrives while mu is released may have its interrupt cleared too, but its stop, reset or
        // pause flag was set under mu and is seen right below.
        control = false;
        lk.unlock();
        dev->clear_interrupt();
        lk.lock();
      }
      if (stop) return;
      if (reset_asked != reset_done) {
        std::vector<uint64_t> dropped;
        for (auto& t : taken) dropped.push_back(t.user);
        for (auto& b : queue) dropped.push_back(b.user);
        taken.clear();
        queue.clear();
        // Remembers the ticket served by this pass. A reset() made during the delivery below, even
        // from the callback, gets a higher one and causes another pass.
        uint64_t upto = reset_asked;
        lk.unlock();
        dev->drop();
        deliver(dropped, false);
        lk.lock();
        // Set only after the callbacks have run, since reset() promises its caller that every
        // buffer is back.
        reset_done = upto;
        cv.notify_all();
        continue;
      }
      if (paused != device_paused) {
        device_paused = paused;
        bool p = paused;
        lk.unlock();
        dev->set_paused(p);
        lk.lock();
        cv.notify_all();  // pause() waits for this
        continue;
      }
      if (!taken.empty()) {
        lk.unlock();
        uint64_t pending = dev->pending_bytes();
        lk.lock();
        // With 12000 bytes taken and 3000 pending, 9000 were heard: a buffer ending at 8000 is
        // done, one ending at 12000 waits. The min keeps the result from wrapping if the device
        // reports more than was taken.
        uint64_t heard = taken_bytes - std::min(pending, taken_bytes);
        played.store(heard);
        std::vector<uint64_t> users;
        while (!taken.empty() && taken.front().end <= heard) {
          users.push_back(taken.front().user);
          taken.pop_front();
        }
        if (!users.empty()) {
          lk.unlock();
          deliver(users, true);
          lk.lock();
          continue;
        }
      }
      if (!paused && !queue.empty()) {
        // The reference stays valid while mu is released, because write() only appends and a deque
        // keeps references to its elements on push_back.
        Buffer& b = queue.front();  // only this thread removes buffers
        // Works on a copy: after a partial play the rest is sent again, and scaling the stored
        // data would apply the volume to it twice. A volume change therefore takes effect at the
        // next play().
        std::vector<uint8_t> chunk(b.data.begin() + std::ptrdiff_t(b.offset), b.data.end());
        lk.unlock();
        apply_volume(fmt, chunk.data(), chunk.size(), volume.load());
        int64_t r = dev->play(chunk.data(), chunk.size());
        lk.lock();
        if (r < 0) {
          // The device failed: the buffer comes back unplayed.
          uint64_t u = b.user;
          queue.pop_front();
          lk.unlock();
          deliver({u}, false);
          lk.lock();
          continue;
        }
        // r may be 0 after an interrupt; the buffer then stays in front and is offered again once
        // the request has been handled.
        b.offset += size_t(r);
        taken_bytes += uint64_t(r);
        if (b.offset >= b.data.size()) {
          taken.push_back(Taken{taken_bytes, b.user});
          queue.pop_front();
        }
        continue;
      }
      // The device gives no signal when samples have been heard, so pending_bytes() is polled
      // every 10 ms while taken buffers remain. With none left, the thread sleeps until there is
      // work.
      if (!taken.empty())
        cv.wait_for(lk, std::chrono::milliseconds(10));  // a real device plays in real time
      else
        cv.wait(lk, [&] {
          return control || stop || reset_asked != reset_done || paused != device_paused ||
                 (!paused && !queue.empty());
        });
    }
  }
};

WaveOut::WaveOut(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<WaveOut> WaveOut::open(const WaveFormat& f, DoneCallback done) {
  if (!f.valid()) return nullptr;
  auto dev = open_output(f);
  if (!dev) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->fmt = f;
  impl->done = std::move(done);
  impl->dev = std::move(dev);
  Impl* p = impl.get();
  std::unique_ptr<WaveOut> out(new WaveOut(std::move(impl)));
  // run() begins by locking mu, so holding it here makes sure feeder_id is set before any callback
  // can run and have pause() or reset() compare against it.
  std::lock_guard lk(p->mu);
  p->feeder = std::thread([p] { p->run(); });
  p->feeder_id = p->feeder.get_id();
  return out;
}

// The feeder leaves at stop without delivering, so buffers still queued get no done call. Must not
// run on the feeder thread, that is from the callback, as it joins that thread.
WaveOut::~WaveOut() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stop = true;
    impl_->request_control();
  }
  impl_->feeder.join();
}

// Copies the samples, so the caller's memory is free again on return. Empty data or a partial
// frame is refused, and no done call follows a refusal.
bool WaveOut::write(std::span<const uint8_t> pcm, uint64_t user) {
  if (pcm.empty() || pcm.size() % impl_->fmt.block_align() != 0) return false;
  std::lock_guard lk(impl_->mu);
  if (impl_->stop) return false;
  impl_->queue.push_back(Impl::Buffer{std::vector<uint8_t>(pcm.begin(), pcm.end()), 0, user});
  impl_->cv.notify_all();
  return true;
}

void WaveOut::pause() {
  std::unique_lock lk(impl_->mu);
  if (impl_->paused) return;
  impl_->paused = true;
  impl_->request_control();
  // As waveOutPause: paused when the call returns (not waited for from the
  // done callback, which runs on the feeder thread).
  if (std::this_thread::get_id() == impl_->feeder_id) return;
  // A restart() from another thread also ends the wait; otherwise this call could wait for a pause
  // that no longer comes.
  impl_->cv.wait(lk, [&] { return impl_->device_paused || !impl_->paused || impl_->stop; });
}

void WaveOut::restart() {
  std::lock_guard lk(impl_->mu);
  if (!impl_->paused) return;
  impl_->paused = false;
  // No interrupt is needed here: a paused feeder starts no play(), so the notify is enough to wake
  // it.
  impl_->cv.notify_all();
}

bool WaveOut::paused() const {
  std::lock_guard lk(impl_->mu);
  return impl_->paused;
}

void WaveOut::reset() {
  std::unique_lock lk(impl_->mu);
  uint64_t mine = ++impl_->reset_asked;
  impl_->request_control();
  // As waveOutReset: every buffer is back when the call returns. From the
  // done callback itself (the feeder thread) that cannot be waited for.
  if (std::this_thread::get_id() == impl_->feeder_id) return;
  // One pass may serve several callers, hence >=: with tickets 4 and 5 both pending, reset_done
  // goes straight to 5 and both return.
  impl_->cv.wait(lk, [&] { return impl_->reset_done >= mine || impl_->stop; });
}

void WaveOut::set_volume(uint32_t volume) { impl_->volume.store(volume); }
uint32_t WaveOut::volume() const { return impl_->volume.load(); }

// Counts buffers not yet reported done, including those the device holds but has not finished
// playing.
size_t WaveOut::queued() const {
  std::lock_guard lk(impl_->mu);
  return impl_->queue.size() + impl_->taken.size();
}

uint64_t WaveOut::bytes_played() const { return impl_->played.load(); }
const WaveFormat& WaveOut::format() const { return impl_->fmt; }

// ---------------------------------------------------------------------------
// WaveIn

struct WaveIn::Impl {
  WaveFormat fmt;
  size_t buffer_bytes = 0;
  BufferCallback cb;
  std::unique_ptr<InputDevice> dev;
  std::mutex mu;
  std::atomic<bool> stop{false};
  std::thread thread;

  // Fills one buffer over as many capture() calls as it takes and passes it on only when full; a
  // part-filled buffer is dropped at stop. The span given to the callback is reused for the next
  // buffer, so the callback must copy what it wants to keep.
  void run() {
    std::vector<uint8_t> buf(buffer_bytes);
    size_t fill = 0;
    while (!stop.load()) {
      int64_t r = dev->capture(buf.data() + fill, buf.size() - fill);
      if (r < 0) break;
      fill += size_t(r);
      if (fill == buf.size() && !stop.load()) {
        if (cb) cb(std::span<const uint8_t>(buf.data(), buf.size()));
        fill = 0;
      }
    }
  }
};

WaveIn::WaveIn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Opens the device but captures nothing until start(). The buffer size is cut to whole frames,
// 1001 bytes to 1000 for 4-byte frames; less than one frame is refused.
std::unique_ptr<WaveIn> WaveIn::open(const WaveFormat& f, size_t buffer_bytes, BufferCallback cb) {
  if (!f.valid() || buffer_bytes < f.block_align()) return nullptr;
  auto dev = open_input(f);
  if (!dev) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->fmt = f;
  impl->buffer_bytes = buffer_bytes - buffer_bytes % f.block_align();
  impl->cb = std::move(cb);
  impl->dev = std::move(dev);
  return std::unique_ptr<WaveIn>(new WaveIn(std::move(impl)));
}

WaveIn::~WaveIn() { stop(); }

bool WaveIn::start() {
  std::lock_guard lk(impl_->mu);
  if (impl_->thread.joinable()) return true;
  impl_->stop.store(false);
  // A previous stop() left the device interrupted, and capture() would return at once without data
  // if this were not cleared before the thread starts.
  impl_->dev->clear_interrupt();
  Impl* p = impl_.get();
  impl_->thread = std::thread([p] { p->run(); });
  return true;
}

// The flag is set before the interrupt, so that the capture() it ends is followed by a look at
// stop. mu is held during the join; the callback runs on the joined thread and must therefore not
// call start(), stop() or running().
void WaveIn::stop() {
  std::lock_guard lk(impl_->mu);
  if (!impl_->thread.joinable()) return;
  impl_->stop.store(true);
  impl_->dev->interrupt();
  impl_->thread.join();
}

bool WaveIn::running() const {
  std::lock_guard lk(impl_->mu);
  return impl_->thread.joinable();
}

const WaveFormat& WaveIn::format() const { return impl_->fmt; }

// ---------------------------------------------------------------------------
// PlaySound

namespace {

// Plays one Wave on a thread of its own by feeding a WaveOut in small chunks. in_flight_ counts
// chunks written but not yet reported done, and ended_ is set once when the thread has finished.
class SoundPlayer {
 public:
  SoundPlayer(Wave w, bool loop) : wave_(std::move(w)), loop_(loop) {}
  ~SoundPlayer() { finish(); }

  bool start() {
    out_ = WaveOut::open(wave_.format, [this](const WaveOut::Done&) {
      std::lock_guard lk(mu_);
      --in_flight_;
      cv_.notify_all();
    });
    if (!out_) return false;
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
    return true;
  }

  // Stops (if still playing) and waits for the player's thread.
  void finish() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    // Released only after the join, because run() uses out_ until its end.
    out_.reset();
  }

  void wait_end() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ended_; });
  }

  bool ended() {
    std::lock_guard lk(mu_);
    return ended_;
  }

 private:
  // Keeps at most four chunks of about 100 ms queued, so a long or looping sound needs little
  // extra memory. Empty samples end at once, even when looping.
  void run(std::stop_token st) {
    const WaveFormat& f = wave_.format;
    // The max covers very low rates, where a tenth of a second is less than one frame. The cut to
    // whole frames is needed because write() refuses others: 11025 Hz 16-bit mono gives 2205, cut
    // to 2204.
    size_t chunk = std::max<size_t>(f.block_align(), f.bytes_per_second() / 10);
    chunk -= chunk % f.block_align();
    size_t pos = 0;
    uint64_t n = 0;
    std::unique_lock lk(mu_);
    while (!st.stop_requested() && !wave_.pcm.empty()) {
      if (pos >= wave_.pcm.size()) {
        if (!loop_) break;
        pos = 0;
      }
      // Returns false when a stop is requested while four chunks are still out, which leads to the
      // reset below.
      if (!cv_.wait(lk, st, [&] { return in_flight_ < 4; })) break;
      size_t len = std::min(chunk, wave_.pcm.size() - pos);
      // Counted before write(), because the feeder may report the chunk done before write() has
      // even returned.
      ++in_flight_;
      lk.unlock();
      out_->write(std::span<const uint8_t>(wave_.pcm.data() + pos, len), n++);
      lk.lock();
      pos += len;
    }
    // Played out, or stopped: then the rest is dropped.
    if (!st.stop_requested()) cv_.wait(lk, st, [&] { return in_flight_ == 0; });
    if (st.stop_requested()) {
      // reset() waits until the feeder has delivered every buffer, and that callback locks mu_;
      // holding it here would deadlock.
      lk.unlock();
      out_->reset();
      lk.lock();
    }
    ended_ = true;
    cv_.notify_all();
  }

  // Destroyed in reverse: the thread first, then the output (whose callback
  // uses the lock and condition), then those.
  Wave wave_;
  bool loop_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  int in_flight_ = 0;
  bool ended_ = false;
  std::unique_ptr<WaveOut> out_;
  std::jthread thread_;
};

std::mutex g_play_mu;
// Holds the current player, or null; read and changed only with g_play_mu held. A sound that has
// played out stays here until the next play or stop.
std::shared_ptr<SoundPlayer>& current_player() {
  static std::shared_ptr<SoundPlayer> p;
  return p;
}

// Stops the current sound first, even when w is empty because the data could not be read or
// parsed; that case then returns false. With Wait it returns after the sound has ended or another
// thread has stopped it.
bool play(std::optional<Wave> w, PlayMode mode) {
  std::shared_ptr<SoundPlayer> old, now;
  {
    std::lock_guard lk(g_play_mu);
    // Moving the pointer out leaves null behind, so a single caller gets to finish this player.
    // finish() waits for a thread and is called after the lock is released.
    old = std::move(current_player());
  }
  if (old) old->finish();
  if (!w) return false;
  now = std::make_shared<SoundPlayer>(std::move(*w), mode == PlayMode::Loop);
  if (!now->start()) return false;
  {
    std::lock_guard lk(g_play_mu);
    old = std::exchange(current_player(), now);
  }
  if (old) old->finish();  // another thread started one at the same time
  if (mode == PlayMode::Wait) now->wait_end();
  return true;
}

}  // namespace

bool play_sound_file(std::string_view win_path, PlayMode mode) {
  auto bytes = read_file(win_path, 64u << 20);
  return play(bytes ? parse_wav(*bytes) : std::nullopt, mode);
}

bool play_sound_memory(std::string_view wav_bytes, PlayMode mode) { return play(parse_wav(wav_bytes), mode); }

bool message_beep() {
  // 150 ms of an 880 Hz tone at 8 kHz, rising and falling over 10 ms so that
  // it does not click.
  static const std::string tone = [] {
    // 1200 samples at 8000 Hz are the 150 ms, and a ramp of 80 samples the 10 ms. At i = 40 the
    // envelope is 0.5, which limits the amplitude to 6000; the first and last samples are 0.
    const WaveFormat f{8000, 1, 16};
    const int n = 1200, ramp = 80;
    std::vector<uint8_t> pcm(size_t(n) * 2);
    for (int i = 0; i < n; ++i) {
      const double env = std::min({1.0, double(i) / ramp, double(n - 1 - i) / ramp});
      const auto v = int16_t(std::lround(12000.0 * env * std::sin(2.0 * M_PI * 880.0 * i / 8000.0)));
      pcm[size_t(i) * 2] = uint8_t(uint16_t(v) & 0xFF);
      pcm[size_t(i) * 2 + 1] = uint8_t(uint16_t(v) >> 8);
    }
    return make_wav(f, pcm);
  }();
  // Goes through the same player as other sounds, so a beep stops whatever is playing.
  return play_sound_memory(tone, PlayMode::Once);
}

void stop_sound() {
  std::shared_ptr<SoundPlayer> old;
  {
    std::lock_guard lk(g_play_mu);
    old = std::move(current_player());
  }
  if (old) old->finish();
}

bool sound_playing() {
  std::shared_ptr<SoundPlayer> p;
  {
    std::lock_guard lk(g_play_mu);
    // The copied pointer keeps the player alive while ended() is asked outside the lock, even if
    // another thread replaces it meanwhile.
    p = current_player();
  }
  return p && !p->ended();
}

}  // namespace plat
