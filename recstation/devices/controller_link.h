// The card controller link: the PCI scan that finds and maps the cards'
// video chips (109E:036E) and media processors (1131:5402) through the PCI
// access library, the two-wire bus driven bit by bit through their
// general-purpose pins, and the controller's commands.
//
// Device kind 0 is a video chip, 1 a media processor; device numbers run
// from 1 in scan order. Command results: 0 done, -1 no such device (or its
// window did not map), -2 not acknowledged, -3 kind not 0 or 1, unless a
// command says otherwise.
//
// One command at a time in the whole process: every command holds the bus
// from its first register access to its stop condition. Another thread's
// command waits for it. The bus waits serve the main thread's window
// messages, so a handler may run in the middle of a command: a command it
// starts on the same thread fails at once with kBusBusy and touches nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "recstation/devices/card_scan.h"

namespace rec {

// The result of a command started while this thread's own command is under
// way (from a window message served in one of its waits).
inline constexpr int32_t kBusBusy = -4;

// True while a command holds the bus on the calling thread: what runs now
// runs inside one of its waits.
bool ControllerBusHeld();

// Waits of at least n microseconds on the bus.
class BusTimer {
 public:
  virtual ~BusTimer() = default;
  // A command begins its exchange (its first wait follows).
  virtual void exchange_begins() = 0;
  virtual void wait_us(uint32_t n) = 0;
};

// The bus wait of the recorder (`BusWait`). Each wait first serves the
// main thread's window messages: at the first wait of every command, then
// at most once a millisecond, which keeps the window answering while the
// bus takes its time without the cost of looking at the queue every 80 us.
// On hardware (Timing::Counter) the wait is measured on the performance
// counter: a wait long enough to sleep sleeps, and only its last stretch,
// as long as a sleep may overshoot on this machine, is spun. The simulated
// controller answers every access at once (Timing::None): its waits serve
// messages and take no time.
class BusWait final : public BusTimer {
 public:
  enum class Timing { Counter, None };
  explicit BusWait(Timing timing) : timing_(timing) {}
  // The window messages' server; empty serves nothing (as during start-up,
  // before the message loop runs).
  void set_message_server(std::function<void()> serve) { serve_ = std::move(serve); }
  void exchange_begins() override { serve_due_ = true; }
  void wait_us(uint32_t n) override;
  // How long a stretch is spun rather than slept: the overshoot of a short
  // sleep, measured on the first timed wait.
  static uint32_t spin_limit_us();
  // The wait the program's PCI access driver needs: none on the simulated bus.
  static Timing timing_of_bus();

 private:
  void serve();

  const Timing timing_;
  std::function<void()> serve_;
  bool serve_due_ = true;
  bool serving_ = false;
  int64_t last_serve_ = 0;
};

// Bus time without waiting: each wait adds its microseconds to the total
// (tests and measurements of how long the bus is busy).
class CountingBusTimer final : public BusTimer {
 public:
  void exchange_begins() override {}
  void wait_us(uint32_t n) override { elapsed_us_ += n; }
  uint64_t elapsed_us() const { return elapsed_us_; }

 private:
  uint64_t elapsed_us_ = 0;
};

struct VideoChipWindow {
  uint32_t physical = 0;
  uint32_t handle = 0;
  void* linear = nullptr;
};

struct ProcessorWindow {
  uint32_t physical = 0;
  void* linear = nullptr;
  uint32_t handle = 0;
  void* output = nullptr;  // linear + 0x102C00
  void* input = nullptr;   // linear + 0x102C04
};

inline constexpr int kMaxVideoChips = 16;
inline constexpr int kMaxProcessors = 32;

class PciControllerLink final : public CardControllerLink {
 public:
  explicit PciControllerLink(BusTimer& timer);
  ~PciControllerLink() override;

  int32_t ScanCardDevices() override;
  uint8_t VideoChipCount() override { return chip_count_; }
  uint8_t ProcessorCount() override { return processor_count_; }
  bool ReleaseCardDevices() override;

  std::string ReadControllerVersion(int device, int kind) override;
  int32_t SetRunMark(int device, uint8_t value) override;
  int32_t SetRunState(int device, uint8_t value) override;
  int32_t ReadControllerStatus(int device) override;
  int32_t StartControllerWatchdog(int device, uint8_t time, int kind);
  int32_t StopControllerWatchdog(int device, int kind);
  int32_t FeedControllerWatchdog(int device, int kind);
  int32_t SetAlarmOutputs(int device, uint8_t bits, int kind);
  int32_t ReadAlarmInputs(int device, uint8_t* bits, int kind);
  int32_t SetListenOutput(int device, bool on, int kind);
  int32_t ReadControllerBlock(int device, int selector, uint8_t* out, int count, int kind);

  // A card's controller answers the version command with its identity:
  // "KZ", '1' or '4' processors, model (high, low), capability byte.
  CardSpan IdentifyCard(int card, std::string& identity) override;

  const VideoChipWindow& video_chip(int n) const { return chips_[size_t(n - 1)]; }
  const ProcessorWindow& processor(int n) const { return processors_[size_t(n - 1)]; }

  // Tests: the key and shift of the next keyed reads; and a link that leaves
  // the other video chips driven (to show why they are released).
  void set_frame_key_source(std::function<std::pair<uint8_t, uint8_t>()> source);
  void set_skip_release_for_test(bool skip) { skip_release_ = skip; }

 private:
  bool usable(int device, int kind) const;
  void set_drive(int device, int kind, bool clock, bool data);
  void set_level(int device, int kind, bool clock, bool data);
  bool read_data(int device, int kind);
  void begin(int device, int kind);
  void end(int device, int kind);
  bool send_byte(int device, int kind, uint8_t b);
  uint8_t receive_byte(int device, int kind);
  void open_frame(int device, int kind);
  // The whole command frame: 0, or nack_result at the first byte not
  // acknowledged.
  int32_t command(int device, int kind, const uint8_t* bytes, size_t n, uint8_t* reply, size_t reply_n,
                  int32_t nack_result);
  int32_t block_locked(int device, int selector, uint8_t* out, int count, int kind);
  std::pair<uint8_t, uint8_t> make_frame_key();

  BusTimer& timer_;
  VideoChipWindow chips_[kMaxVideoChips]{};
  ProcessorWindow processors_[kMaxProcessors]{};
  uint8_t chip_count_ = 0;
  uint8_t processor_count_ = 0;
  std::function<std::pair<uint8_t, uint8_t>()> key_source_;
  uint32_t rng_ = 0;
  bool skip_release_ = false;
};

}  // namespace rec
