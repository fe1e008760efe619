// The outputs of a playing port, each a small interface with backends:
// - the display timer: a periodic callback (the platform's periodic timer,
//   or a timer that a test fires by hand);
// - the display: a picture surface stretched onto a window, or an overlay
//   with a colour key (an offscreen display that records what it presents,
//   always available; a program can register a window display for its
//   windows);
// - the sound device: fixed-size PCM buffers played in order, each reported
//   when finished (the platform's wave output, or a virtual device that a
//   test plays on its own time).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ravplaym4/ravplaym4.h"

namespace ravplay {

// ---- display timer -------------------------------------------------------

inline constexpr uint32_t kTimerResolutionMs = 10;

class DisplayTimer {
 public:
  virtual ~DisplayTimer() = default;
  // Starts calling tick every period_ms (at least the resolution).
  virtual bool start(uint32_t period_ms, std::function<void()> tick) = 0;
  // A new period, counted from the last tick. Safe from inside the tick.
  virtual bool set_period(uint32_t period_ms) = 0;
  // Stops and waits for a running tick to end. Never from inside the tick.
  virtual void stop() = 0;
  virtual bool running() const = 0;
  virtual uint32_t period() const = 0;
};

// A timer that ticks only when fire() is called (tests).
class ManualTimer : public DisplayTimer {
 public:
  bool start(uint32_t period_ms, std::function<void()> tick) override;
  bool set_period(uint32_t period_ms) override;
  void stop() override;
  bool running() const override;
  uint32_t period() const override;
  // Runs one tick on the calling thread; false when the timer is stopped.
  bool fire();
  // Periods given since the start, in order (the start's first).
  std::vector<uint32_t> periods() const;

 private:
  mutable std::mutex mu_;
  std::mutex tick_mu_;
  std::function<void()> tick_;
  bool running_ = false;
  uint32_t period_ = 0;
  std::vector<uint32_t> periods_;
};

// ---- display ---------------------------------------------------------------

// A picture surface (format 1, packed 4:2:2 U Y V Y, rows from the top; or
// format 7, 32-bit RGB stored bottom row first) or an overlay in packed
// 4:2:2 with a destination colour key, shown over a window.
class DisplaySink {
 public:
  virtual ~DisplaySink() = default;
  virtual bool create_surface(int32_t width, int32_t height, int32_t format) = 0;
  virtual bool create_overlay(int32_t width, int32_t height, uint32_t color_key) = 0;
  // Copies the picture in and shows it. False when the copy failed.
  virtual bool draw(const uint8_t* data, size_t size) = 0;
  // Shows the last picture again: 0 done, 1 the window is smaller than
  // 10 x 10 pixels, 2 the copy failed.
  virtual int redraw() = 0;
};

// What the offscreen display has presented; readable from any thread.
struct PresentedLog {
  mutable std::mutex mu;
  uint64_t presented = 0;       // pictures drawn (redraws included)
  uint64_t redraws = 0;
  bool overlay = false;
  uint32_t color_key = 0;
  int32_t width = 0, height = 0, format = 0;
  std::vector<uint8_t> last;    // the last picture drawn
  int32_t client_width = 352, client_height = 288;
};

// Draws into memory; every picture is recorded in the log.
class OffscreenDisplay : public DisplaySink {
 public:
  explicit OffscreenDisplay(std::shared_ptr<PresentedLog> log);
  bool create_surface(int32_t width, int32_t height, int32_t format) override;
  bool create_overlay(int32_t width, int32_t height, uint32_t color_key) override;
  bool draw(const uint8_t* data, size_t size) override;
  int redraw() override;

 private:
  std::shared_ptr<PresentedLog> log_;
  size_t expected_ = 0;
};

// ---- sound -----------------------------------------------------------------

struct SoundFormat {
  uint16_t channels = 1;
  uint32_t samples_per_second = 8000;
  uint16_t bits_per_sample = 16;
};

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  // done(user) is called, on any thread, for every buffer played to its end.
  virtual bool open(const SoundFormat& f, std::function<void(uint64_t user)> done) = 0;
  virtual bool write(const uint8_t* pcm, size_t n, uint64_t user) = 0;
  virtual void pause() = 0;
  virtual void restart() = 0;
  // Drops every queued buffer without reporting it.
  virtual void reset() = 0;
  virtual bool set_volume(uint32_t volume) = 0;
};

// A sound device on the test's own time: buffers wait until play() finishes
// them, in order, as long as the device is not paused.
class VirtualSoundDevice : public SoundDevice {
 public:
  bool open(const SoundFormat& f, std::function<void(uint64_t user)> done) override;
  bool write(const uint8_t* pcm, size_t n, uint64_t user) override;
  void pause() override;
  void restart() override;
  void reset() override;
  bool set_volume(uint32_t volume) override;
  // Finishes up to n queued buffers (none while paused); returns how many.
  size_t play(size_t n);
  size_t queued() const;
  bool paused() const;
  uint32_t volume() const;
  uint64_t played_bytes() const;

 private:
  mutable std::mutex mu_;
  std::function<void(uint64_t)> done_;
  std::vector<std::pair<uint64_t, size_t>> queue_;  // user, bytes
  bool paused_ = false;
  uint32_t volume_ = 0xFFFFFFFF;
  uint64_t played_bytes_ = 0;
};

// The port's sound output: N slots of 640 bytes, each carrying the block
// time of its sound; the sound clock is the time of the last one finished.
struct SoundOutput {
  std::unique_ptr<SoundDevice> device;
  uint32_t slot_count = 0;
  uint32_t bytes_per_buffer = 640;
  std::mutex mu;  // the two counters and the slot times move together
  uint64_t written = 0;
  uint64_t finished = 0;
  std::vector<int64_t> times;  // the block time of the sound in each slot
  std::atomic<int64_t> clock{0};

  // Opens the device (paused). Null when it does not open.
  static std::unique_ptr<SoundOutput> open(std::unique_ptr<SoundDevice> dev, const SoundFormat& f,
                                           uint32_t slot_count);
  ~SoundOutput();
  // False when the next slot is still queued: the sound is dropped.
  bool write(const uint8_t* pcm, int64_t time);
  void reset();
  void pause();
  void restart();
  bool set_volume(uint32_t v);
  uint32_t queued();
  // The block time of the oldest queued buffer (the next one heard), or
  // nothing when none is queued.
  std::optional<int64_t> next_time();
};

// ---- the backends in force -------------------------------------------------

struct Backends {
  std::function<std::unique_ptr<DisplayTimer>()> make_timer;
  std::function<std::unique_ptr<DisplaySink>(PLAYM4_HWND window, uint32_t device)> make_display;
  std::function<std::unique_ptr<SoundDevice>()> make_sound;
};
// The process's backends: the platform's periodic timer, the registered
// window display or else the offscreen one, the platform's wave output.
Backends& backends();
Backends default_backends();

// A program that shows pictures in its windows registers a factory of
// displays for them; null for a window it does not know (the offscreen
// display is used then). An empty function removes it.
using WindowDisplayFactory =
    std::function<std::unique_ptr<DisplaySink>(PLAYM4_HWND window, uint32_t device)>;
void set_window_display_factory(WindowDisplayFactory f);

// The log of the offscreen display that the default backends give a window
// (made on first use; kept for the life of the process).
std::shared_ptr<PresentedLog> offscreen_log(PLAYM4_HWND window);

}  // namespace ravplay
