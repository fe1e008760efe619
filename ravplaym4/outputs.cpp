/*
 * Implements the timer, display and sound backends, and the slot accounting that ties PCM buffers
 * to block times. A port obtains its outputs through the makers in backends(); the display maker
 * tries the registered window factory first and falls back to an offscreen display whose log is
 * shared per window. Sound goes through SoundOutput, which counts buffers written and finished,
 * while the device's done callback advances the finished count and the sound clock. Callbacks and
 * factories are called with this code's data locks released, so they may call back into it.
 */
#include "ravplaym4/outputs.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/messages.h"
#include "platform/sound.h"

namespace ravplay {

// ---- timers ---------------------------------------------------------------

bool ManualTimer::start(uint32_t period_ms, std::function<void()> tick) {
  std::lock_guard lk(mu_);
  // A running timer refuses a second start, so its tick and recorded periods stay those of the
  // first until stop().
  if (running_ || !tick) return false;
  tick_ = std::move(tick);
  running_ = true;
  period_ = period_ms;
  periods_.assign(1, period_ms);
  return true;
}

bool ManualTimer::set_period(uint32_t period_ms) {
  std::lock_guard lk(mu_);
  period_ = period_ms;
  periods_.push_back(period_ms);
  return true;
}

void ManualTimer::stop() {
  std::lock_guard tk(tick_mu_);  // a tick in progress ends first
  std::lock_guard lk(mu_);
  running_ = false;
}

bool ManualTimer::running() const {
  std::lock_guard lk(mu_);
  return running_;
}

uint32_t ManualTimer::period() const {
  std::lock_guard lk(mu_);
  return period_;
}

std::vector<uint32_t> ManualTimer::periods() const {
  std::lock_guard lk(mu_);
  return periods_;
}

// The tick runs on a copy, under tick_mu_ but not mu_, so it may call set_period() or running() on
// this timer. Since stop() takes tick_mu_ first, it waits for the tick; called from inside the
// tick it would wait for itself.
bool ManualTimer::fire() {
  std::lock_guard tk(tick_mu_);
  std::function<void()> f;
  {
    std::lock_guard lk(mu_);
    if (!running_) return false;
    f = tick_;
  }
  f();
  return true;
}

namespace {

class PlatformTimer : public DisplayTimer {
 public:
  bool start(uint32_t period_ms, std::function<void()> tick) override {
    // The clamped value is what period() reports: a request for 3 ms runs and reads back as 10.
    period_ = std::max(period_ms, kTimerResolutionMs);
    return timer_.start(period_, std::move(tick));
  }
  bool set_period(uint32_t period_ms) override {
    period_ = std::max(period_ms, kTimerResolutionMs);
    timer_.set_period(period_);
    return true;
  }
  void stop() override { timer_.stop(); }
  bool running() const override { return timer_.running(); }
  uint32_t period() const override { return period_; }

 private:
  plat::PeriodicTimer timer_;
  std::atomic<uint32_t> period_{0};
};

}  // namespace

// ---- offscreen display ------------------------------------------------------

OffscreenDisplay::OffscreenDisplay(std::shared_ptr<PresentedLog> log) : log_(std::move(log)) {}

bool OffscreenDisplay::create_surface(int32_t width, int32_t height, int32_t format) {
  if (width <= 0 || height <= 0) return false;
  std::lock_guard lk(log_->mu);
  log_->overlay = false;
  log_->width = width;
  log_->height = height;
  log_->format = format;
  // Format 7 takes four bytes a pixel, other formats two: 352 x 288 needs 405504 or 202752 bytes.
  // draw() refuses less and ignores bytes beyond that.
  expected_ = size_t(width) * height * (format == 7 ? 4 : 2);
  return true;
}

bool OffscreenDisplay::create_overlay(int32_t width, int32_t height, uint32_t color_key) {
  if (width <= 0 || height <= 0) return false;
  std::lock_guard lk(log_->mu);
  log_->overlay = true;
  log_->color_key = color_key;
  log_->width = width;
  log_->height = height;
  log_->format = 1;
  expected_ = size_t(width) * height * 2;
  return true;
}

bool OffscreenDisplay::draw(const uint8_t* data, size_t size) {
  std::lock_guard lk(log_->mu);
  if (!data || size < expected_) return false;
  // Counted before the window size is looked at, so a picture for a tiny window counts as
  // presented though last keeps the earlier one. redraw() does not count in that case.
  ++log_->presented;
  if (log_->client_width < 10 || log_->client_height < 10) return true;  // nothing to draw on
  log_->last.assign(data, data + expected_);
  return true;
}

int OffscreenDisplay::redraw() {
  std::lock_guard lk(log_->mu);
  if (log_->client_width < 10 || log_->client_height < 10) return 1;
  if (log_->last.empty()) return 2;
  ++log_->presented;
  ++log_->redraws;
  return 0;
}

// ---- sound devices --------------------------------------------------------------

bool VirtualSoundDevice::open(const SoundFormat&, std::function<void(uint64_t)> done) {
  std::lock_guard lk(mu_);
  done_ = std::move(done);
  return true;
}

bool VirtualSoundDevice::write(const uint8_t*, size_t n, uint64_t user) {
  std::lock_guard lk(mu_);
  queue_.emplace_back(user, n);
  return true;
}

void VirtualSoundDevice::pause() {
  std::lock_guard lk(mu_);
  paused_ = true;
}

void VirtualSoundDevice::restart() {
  std::lock_guard lk(mu_);
  paused_ = false;
}

// Dropped buffers are neither reported nor added to played_bytes_, and the pause state stays as it
// was.
void VirtualSoundDevice::reset() {
  std::lock_guard lk(mu_);
  queue_.clear();
}

bool VirtualSoundDevice::set_volume(uint32_t volume) {
  std::lock_guard lk(mu_);
  volume_ = volume;
  return true;
}

// Each buffer leaves the queue under the lock, but its callback runs after the lock is released,
// so the callback may write the next buffer or pause the device. The state is looked at afresh
// each round, so a pause from the callback ends the loop.
size_t VirtualSoundDevice::play(size_t n) {
  size_t done = 0;
  while (done < n) {
    std::function<void(uint64_t)> cb;
    uint64_t user = 0;
    {
      std::lock_guard lk(mu_);
      if (paused_ || queue_.empty()) break;
      user = queue_.front().first;
      played_bytes_ += queue_.front().second;
      queue_.erase(queue_.begin());
      cb = done_;
    }
    if (cb) cb(user);
    ++done;
  }
  return done;
}

size_t VirtualSoundDevice::queued() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}
bool VirtualSoundDevice::paused() const {
  std::lock_guard lk(mu_);
  return paused_;
}
uint32_t VirtualSoundDevice::volume() const {
  std::lock_guard lk(mu_);
  return volume_;
}
uint64_t VirtualSoundDevice::played_bytes() const {
  std::lock_guard lk(mu_);
  return played_bytes_;
}

namespace {

class PlatformSound : public SoundDevice {
 public:
  bool open(const SoundFormat& f, std::function<void(uint64_t)> done) override {
    plat::WaveFormat wf;
    wf.channels = f.channels;
    wf.sample_rate = f.samples_per_second;
    wf.bits = f.bits_per_sample;
    out_ = plat::WaveOut::open(wf, [done = std::move(done)](const plat::WaveOut::Done& d) {
      // Buffers that come back unplayed are swallowed here, which keeps the SoundDevice rule that
      // only sound played to its end is reported.
      if (d.played) done(d.user);
    });
    return out_ != nullptr;
  }
  bool write(const uint8_t* pcm, size_t n, uint64_t user) override {
    return out_ && out_->write(std::span<const uint8_t>(pcm, n), user);
  }
  void pause() override {
    if (out_) out_->pause();
  }
  void restart() override {
    if (out_) out_->restart();
  }
  void reset() override {
    if (out_) out_->reset();
  }
  bool set_volume(uint32_t v) override {
    if (!out_) return false;
    out_->set_volume(v);
    return true;
  }

 private:
  std::unique_ptr<plat::WaveOut> out_;
};

}  // namespace

// ---- the port's sound output ----------------------------------------------------

std::unique_ptr<SoundOutput> SoundOutput::open(std::unique_ptr<SoundDevice> dev,
                                               const SoundFormat& f, uint32_t slot_count) {
  if (!dev || slot_count == 0) return nullptr;
  auto out = std::make_unique<SoundOutput>();
  out->slot_count = slot_count;
  out->times.assign(slot_count, 0);
  // The callback keeps this raw pointer; it stays valid when the unique_ptr is moved to the
  // caller, because the object itself does not move.
  SoundOutput* self = out.get();
  if (!dev->open(f, [self](uint64_t user) {
        std::lock_guard lk(self->mu);
        // A report arriving after reset() has already levelled the counters must not push finished
        // past written, or the unsigned difference would wrap and look like a full queue.
        if (self->finished < self->written) ++self->finished;
        self->clock.store(static_cast<int64_t>(user));
      })) {
    return nullptr;
  }
  dev->pause();
  out->device = std::move(dev);
  return out;
}

// The device is closed explicitly because it is the first member declared and would otherwise be
// destroyed last, after the mutex and slot times its callback uses.
SoundOutput::~SoundOutput() {
  if (device) {
    device->reset();
    device.reset();  // closes; no callback comes after this
  }
}

bool SoundOutput::write(const uint8_t* pcm, int64_t time) {
  {
    std::lock_guard lk(mu);
    // Both counters only number buffers; the slot is the remainder. With 4 slots, written 6 and
    // finished 3, three are queued and this sound takes slot 2; the next write finds 7 - 3 = 4 and
    // is refused.
    if (written - finished >= slot_count) return false;  // the slot is still queued
    times[written % slot_count] = time;
    // Counted before the device gets the buffer, so that a callback arriving at once finds it in
    // the count. A failed device write takes the count back.
    ++written;
  }
  if (!device->write(pcm, bytes_per_buffer, static_cast<uint64_t>(time))) {
    std::lock_guard lk(mu);
    --written;
    return false;
  }
  return true;
}

void SoundOutput::reset() {
  // The device does not report what it drops, so the counters are levelled by hand afterwards. The
  // lock is taken only after the device call, leaving a callback in progress free to finish. The
  // clock keeps its last value.
  device->reset();
  std::lock_guard lk(mu);
  finished = written;
}

void SoundOutput::pause() { device->pause(); }
void SoundOutput::restart() { device->restart(); }
bool SoundOutput::set_volume(uint32_t v) { return device->set_volume(v); }

uint32_t SoundOutput::queued() {
  std::lock_guard lk(mu);
  return static_cast<uint32_t>(written - finished);
}

std::optional<int64_t> SoundOutput::next_time() {
  std::lock_guard lk(mu);
  if (written == finished) return std::nullopt;
  return times[finished % slot_count];
}

// ---- backends -----------------------------------------------------------------

namespace {
std::mutex g_backend_mu;
WindowDisplayFactory g_window_factory;
std::map<PLAYM4_HWND, std::shared_ptr<PresentedLog>> g_logs;
}  // namespace

void set_window_display_factory(WindowDisplayFactory f) {
  std::lock_guard lk(g_backend_mu);
  // Affects displays made from now on; those already handed out stay as they are.
  g_window_factory = std::move(f);
}

std::shared_ptr<PresentedLog> offscreen_log(PLAYM4_HWND window) {
  std::lock_guard lk(g_backend_mu);
  // The log is created by whoever asks first, so a caller can fetch it, and set its client size,
  // before the window's display exists.
  auto& log = g_logs[window];
  if (!log) log = std::make_shared<PresentedLog>();
  return log;
}

Backends default_backends() {
  Backends b;
  b.make_timer = [] { return std::make_unique<PlatformTimer>(); };
  b.make_display = [](PLAYM4_HWND window, uint32_t device) -> std::unique_ptr<DisplaySink> {
    // The factory is copied so that it runs without g_backend_mu. offscreen_log() below takes that
    // same non-recursive mutex, so holding it across this function would deadlock.
    WindowDisplayFactory f;
    {
      std::lock_guard lk(g_backend_mu);
      f = g_window_factory;
    }
    if (f) {
      if (auto d = f(window, device)) return d;
    }
    return std::make_unique<OffscreenDisplay>(offscreen_log(window));
  };
  b.make_sound = [] { return std::make_unique<PlatformSound>(); };
  return b;
}

Backends& backends() {
  // Built once, on first use; the reference is to the shared object itself, so replacing a maker
  // through it changes what later callers get.
  static Backends b = default_backends();
  return b;
}

}  // namespace ravplay
