/*
 * Finds the cards' PCI windows and talks to the controllers behind them by switching a clock and a
 * data line through mapped registers. ScanCardDevices fills the window tables that the commands
 * use, and ReleaseCardDevices unmaps them. A command takes the process-wide bus hold, checks its
 * device, then frames its bytes between a start and a stop condition, with an acknowledge after
 * each byte sent. Kind 0 addresses a video chip's window and kind 1 a processor's. The waits
 * inside a frame may run a handler on the same thread, so a command asked for there is refused
 * instead of breaking into the frame.
 */
#include "recstation/devices/controller_link.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "pcimem/pcimem.h"
#include "platform/clock.h"
#include "recstation/devices/controller_frame.h"
#include "recstation/state/logs.h"

namespace rec {
namespace {

constexpr uint32_t kChipIdentity = 0x036E109E;       // device << 16 | vendor
constexpr uint32_t kProcessorIdentity = 0x54021131;
constexpr uint32_t kChipWindowSize = 768;
constexpr uint32_t kProcessorWindowSize = 0x200000;
constexpr uint32_t kChipEnableOffset = 0x118;
constexpr uint32_t kChipDataOffset = 0x200;
constexpr uint32_t kChipClock = 1u << 20;
constexpr uint32_t kChipData = 1u << 21;
constexpr uint32_t kProcClockLevel = 1u << 18;
constexpr uint32_t kProcDataLevel = 1u << 19;
constexpr uint32_t kProcClockMode = 3u << 20;  // 0 driven, 1 released
constexpr uint32_t kProcDataMode = 3u << 22;
constexpr uint32_t kLineWait = 80;
// Both line waits are microseconds for wait_us. With kAckPolls, a byte gets 51 polls of 100, about
// 5.1 ms, before it counts as not acknowledged.
constexpr uint32_t kAckPollWait = 100;
constexpr int kAckPolls = 51;

// One command at a time on the card buses of the whole process.
std::mutex g_bus_lock;
// The calling thread's command holds the bus (a handler served in one of its
// waits runs with this set).
thread_local bool t_bus_held = false;

// Holds the bus for one command or scan; busy() when this thread's own
// command already holds it, and then nothing is held.
class BusHold {
 public:
  // The flag is tested before the lock because std::mutex is not recursive: a command from a
  // handler served inside a wait would otherwise block on its own thread. Other threads do wait
  // here until the bus is free.
  BusHold() : busy_(t_bus_held) {
    if (busy_) return;
    lock_ = std::unique_lock(g_bus_lock);
    t_bus_held = true;
  }
  ~BusHold() {
    // A busy hold took nothing, so it must leave the outer command's flag set. The flag is cleared
    // before lock_, a member, is destroyed and unlocks.
    if (!busy_) t_bus_held = false;
  }
  BusHold(const BusHold&) = delete;
  BusHold& operator=(const BusHold&) = delete;
  bool busy() const { return busy_; }

 private:
  const bool busy_;
  std::unique_lock<std::mutex> lock_;
};

void* at(void* base, uint32_t offset) { return static_cast<uint8_t*>(base) + offset; }

// The counter's frequency, read once.
int64_t counter_frequency() {
  static const int64_t f = plat::performance_frequency();
  return f;
}

// Multiplies before dividing to keep the microseconds, and rounds down. The start must be recent:
// at a 10 MHz counter the product overflows after about ten days.
int64_t micros_since(int64_t start) {
  return (plat::performance_counter() - start) * 1000 * 1000 / counter_frequency();
}

}  // namespace

// True only on the thread whose own command holds the bus; a command running on another thread
// does not show here.
bool ControllerBusHeld() { return t_bus_held; }

uint32_t BusWait::spin_limit_us() {
  // The median of a few probes: one late wake-up does not make every wait
  // spin, and a sleep that overshoots still waits at least its length.
  static const uint32_t limit = [] {
    constexpr uint32_t kProbe = 20;
    int64_t over[7];
    for (int64_t& o : over) {
      const int64_t start = plat::performance_counter();
      plat::sleep_real_us(kProbe);
      o = micros_since(start) - int64_t(kProbe);
    }
    std::nth_element(over, over + 3, over + 7);
    // The median overshoot plus 5, held to 10..1000: an overshoot of 60 gives 65, one of 2 gives
    // 10. It is measured once, at the first call.
    return uint32_t(std::clamp<int64_t>(over[3] + 5, 10, 1000));
  }();
  return limit;
}

BusWait::Timing BusWait::timing_of_bus() { return IsSimulatedBus() ? Timing::None : Timing::Counter; }

void BusWait::serve() {
  // A handler may itself reach wait_us; serving_ keeps it from being entered again. The guard
  // clears the flag even when the handler throws.
  if (!serve_ || serving_) return;
  serving_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{serving_};
  serve_();
}

void BusWait::wait_us(uint32_t n) {
  // Measured from before the messages are served: their time counts.
  const int64_t start = plat::performance_counter();
  // Serves about once a millisecond at most (10,000 ticks at 10 MHz), or at once when serve_due_
  // is set. The interval counts from the end of the handler, and this comes before the
  // Timing::None return, so an untimed bus still serves.
  if (serve_ && (serve_due_ || (start - last_serve_) * 1000 >= counter_frequency())) {
    serve_due_ = false;
    serve();
    last_serve_ = plat::performance_counter();
  }
  if (timing_ == Timing::None) return;
  const int64_t spin = spin_limit_us();
  for (;;) {
    const int64_t elapsed = micros_since(start);
    // Waits while n >= elapsed.
    if (int64_t(n) < elapsed) return;
    // Elapsed time is rounded down, so the wait ends only at n + 1. With n = 80 and a spin limit
    // of 65, the first pass has 81 left and sleeps 16; the rest is spun, so that a late wake-up
    // does not stretch the wait.
    const int64_t left = int64_t(n) + 1 - elapsed;
    if (left > spin) plat::sleep_real_us(uint32_t(left - spin));
  }
}

PciControllerLink::PciControllerLink(BusTimer& timer) : timer_(timer) {}

PciControllerLink::~PciControllerLink() = default;

// ---- scan and release --------------------------------------------------------

int32_t PciControllerLink::ScanCardDevices() {
  const BusHold hold;
  if (hold.busy()) return kBusBusy;
  if (!IsInstallFlag()) {
    log_fault_line(kBottomIni, "ScanCardDevices: PCI access driver not installed");
    return -1;
  }
  chip_count_ = 0;
  for (uint32_t d = FindFirstDevice(kChipIdentity); d != 0 && chip_count_ < kMaxVideoChips;
       d = FindNextDevice()) {
    // The slot is counted before its window is mapped, so a failed mapping does not shift the
    // device numbers of the chips after it.
    VideoChipWindow& w = chips_[chip_count_++];
    w = {};
    w.physical = GetDeviceBaseInfo(d, 0);
    // A window that did not map stays null: commands on it answer -1.
    if (!MapPhyaddrtoLineaddr(w.physical, kChipWindowSize, &w.linear, &w.handle)) w = {w.physical, 0, nullptr};
  }
  processor_count_ = 0;
  for (uint32_t d = FindFirstDevice(kProcessorIdentity); d != 0 && processor_count_ < kMaxProcessors;
       d = FindNextDevice()) {
    ProcessorWindow& w = processors_[processor_count_++];
    w = {};
    // The second base address, its memory-kind flag bits cleared.
    w.physical = PciConfigGet(d, 5) & ~0xFu;
    if (MapPhyaddrtoLineaddr(w.physical, kProcessorWindowSize, &w.linear, &w.handle)) {
      w.output = at(w.linear, 0x102C00);
      w.input = at(w.linear, 0x102C04);
    } else {
      w.linear = nullptr;
      w.handle = 0;
    }
  }
  return 0;
}

bool PciControllerLink::ReleaseCardDevices() {
  // Never under a command that is still using the windows.
  const BusHold hold;
  if (hold.busy()) return false;
  for (int i = 0; i < chip_count_; ++i) {
    VideoChipWindow& w = chips_[i];
    if (w.linear) UnMapPhyaddrtoLineaddr(&w.linear, &w.handle);
    w = {};
  }
  for (int i = 0; i < processor_count_; ++i) {
    ProcessorWindow& w = processors_[i];
    if (w.linear) UnMapPhyaddrtoLineaddr(&w.linear, &w.handle);
    w = {};
  }
  // With the counts at zero usable() refuses every device, so later commands answer without
  // touching an unmapped window until the next scan.
  chip_count_ = 0;
  processor_count_ = 0;
  return true;
}

// ---- bus primitives ----------------------------------------------------------

bool PciControllerLink::usable(int device, int kind) const {
  // Device numbers start at 1. A kind other than 0 or 1 is refused here, which the callers that
  // pass kind on unchecked rely on.
  if (kind == 0) return device >= 1 && device <= chip_count_ && chips_[device - 1].linear;
  if (kind == 1) return device >= 1 && device <= processor_count_ && processors_[device - 1].linear;
  return false;
}

// True drives a line, false releases it so the controller can pull it. The polarity differs: a
// chip's enable bit is set to drive, while a processor's two-bit mode field is 0 to drive and 1 to
// release. The register's other bits are kept.
void PciControllerLink::set_drive(int device, int kind, bool clock, bool data) {
  if (kind == 0) {
    void* reg = at(chips_[device - 1].linear, kChipEnableOffset);
    uint32_t v = ReadMappedDword(reg) & ~(kChipClock | kChipData);
    if (clock) v |= kChipClock;
    if (data) v |= kChipData;
    WriteMappedDword(reg, v);
  } else {
    void* reg = processors_[device - 1].output;
    uint32_t v = ReadMappedDword(reg) & ~(kProcClockMode | kProcDataMode);
    if (!clock) v |= 1u << 20;
    if (!data) v |= 1u << 22;
    WriteMappedDword(reg, v);
  }
  timer_.wait_us(kLineWait);
}

// On a processor the levels share one register with the drive modes, so the read-modify-write is
// what keeps the modes set_drive chose.
void PciControllerLink::set_level(int device, int kind, bool clock, bool data) {
  void* reg = kind == 0 ? at(chips_[device - 1].linear, kChipDataOffset) : processors_[device - 1].output;
  const uint32_t clock_bit = kind == 0 ? kChipClock : kProcClockLevel;
  const uint32_t data_bit = kind == 0 ? kChipData : kProcDataLevel;
  uint32_t v = ReadMappedDword(reg) & ~(clock_bit | data_bit);
  if (clock) v |= clock_bit;
  if (data) v |= data_bit;
  WriteMappedDword(reg, v);
  timer_.wait_us(kLineWait);
}

bool PciControllerLink::read_data(int device, int kind) {
  if (kind == 0) return (ReadMappedDword(at(chips_[device - 1].linear, kChipDataOffset)) & kChipData) != 0;
  return (ReadMappedDword(processors_[device - 1].input) & 2) != 0;
}

// Start condition, as on I2C: data falls while the clock is high. Both lines are left low, ready
// for the first bit.
void PciControllerLink::begin(int device, int kind) {
  set_level(device, kind, true, true);
  set_level(device, kind, true, false);
  set_level(device, kind, false, false);
}

// Stop condition: data rises while the clock is high. The clock goes low first so that moving data
// is not taken for a condition, and both lines end high.
void PciControllerLink::end(int device, int kind) {
  set_level(device, kind, false, false);
  set_level(device, kind, true, false);
  set_level(device, kind, true, true);
}

// Sends the highest bit first and returns whether the controller acknowledged. Data changes only
// while the clock is low, since a change under a high clock would read as a start or stop.
bool PciControllerLink::send_byte(int device, int kind, uint8_t b) {
  int previous = -1;
  for (int bit = 7; bit >= 0; --bit) {
    const int v = b >> bit & 1;
    // A separate write is needed only when the bit differs from the last; -1 forces it for the
    // first. 0x1E (00011110) takes three: the first 0, the change to 1 and the change back.
    if (v != previous) set_level(device, kind, false, v);
    set_level(device, kind, true, v);
    timer_.wait_us(kLineWait);
    set_level(device, kind, false, v);
    previous = v;
  }
  set_level(device, kind, false, true);
  // Data is released while the clock is low, so the controller can pull it down as its
  // acknowledge; the clock then stays high during the polls.
  set_drive(device, kind, true, false);
  set_level(device, kind, true, true);
  bool ack = false;
  for (int poll = 0; poll < kAckPolls && !ack; ++poll) {
    timer_.wait_us(kAckPollWait);
    ack = !read_data(device, kind);
  }
  // The clock goes low before the recorder drives data again, so retaking the line does not look
  // like a stop.
  set_level(device, kind, false, true);
  set_drive(device, kind, true, true);
  return ack;
}

// Reads the highest bit first, sampling while the clock is low and then raising it for the next
// bit. No acknowledge is sent back. The clock is left high; the next receive_byte or end() takes
// it low.
uint8_t PciControllerLink::receive_byte(int device, int kind) {
  set_drive(device, kind, true, false);
  uint8_t v = 0;
  for (int bit = 7; bit >= 0; --bit) {
    set_level(device, kind, false, true);
    timer_.wait_us(kLineWait);
    if (read_data(device, kind)) v |= uint8_t(1u << bit);
    set_level(device, kind, true, true);
  }
  set_drive(device, kind, true, true);
  return v;
}

void PciControllerLink::open_frame(int device, int kind) {
  // Both lines of every other mapped chip are released first, so that none of them holds a line
  // while this one is addressed.
  if (kind == 0 && !skip_release_)
    for (int other = 1; other <= chip_count_; ++other)
      if (other != device && chips_[other - 1].linear) set_drive(other, 0, false, false);
  set_drive(device, kind, true, true);
  begin(device, kind);
}

// Sends n bytes, then reads reply_n bytes only if all were acknowledged; otherwise reply stays
// untouched. nack_result must not be 0, or a refused byte would pass for success. end() runs
// either way, so the lines return to idle.
int32_t PciControllerLink::command(int device, int kind, const uint8_t* bytes, size_t n, uint8_t* reply,
                                   size_t reply_n, int32_t nack_result) {
  timer_.exchange_begins();
  open_frame(device, kind);
  int32_t result = 0;
  for (size_t i = 0; i < n; ++i)
    if (!send_byte(device, kind, bytes[i])) {
      result = nack_result;
      break;
    }
  if (result == 0)
    for (size_t i = 0; i < reply_n; ++i) reply[i] = receive_byte(device, kind);
  end(device, kind);
  return result;
}

// ---- commands ----------------------------------------------------------------

std::string PciControllerLink::ReadControllerVersion(int device, int kind) {
  const BusHold hold;
  if (hold.busy()) return "";
  if (!usable(device, kind)) return "";
  const uint8_t bytes[] = {'$', 'K', 'Z', 'C', ':', 'V'};
  uint8_t reply[6] = {};
  if (command(device, kind, bytes, sizeof bytes, reply, sizeof reply, -2) != 0) return "";
  return std::string(reinterpret_cast<const char*>(reply), sizeof reply);
}

int32_t PciControllerLink::SetRunMark(int device, uint8_t value) {
  const BusHold hold;
  if (hold.busy()) return kBusBusy;
  if (!usable(device, 0)) return -1;
  const uint8_t bytes[] = {0x1E, value};
  return command(device, 0, bytes, sizeof bytes, nullptr, 0, -2);
}

int32_t PciControllerLink::SetRunState(int device, uint8_t value) {
  const BusHold hold;
  if (hold.busy()) return kBusBusy;
  if (!usable(device, 0)) return -1;
  const uint8_t bytes[] = {'$', 'K', 'Z', 'C', ':', 'S', value};
  return command(device, 0, bytes, sizeof bytes, nullptr, 0, -2);
}

int32_t PciControllerLink::ReadControllerStatus(int device) {
  const BusHold hold;
  if (hold.busy()) return kBusBusy;
  uint8_t out[3] = {};
  // Calls block_locked because ReadControllerBlock would find the bus held by this very call and
  // answer busy. Success returns the middle byte of the three, 0..255.
  const int32_t r = block_locked(device, 13, out, 3, 0);
  if (r == -1) return -1;
  if (r != 0) return -2;
  return out[1];
}

int32_t PciControllerLink::StartControllerWatchdog(int device, uint8_t time, int kind) {
  const BusHold hold;
  if (hold.busy()) return kBusBusy;
  if (kind != 0 && kind != 1) return -3;
  if (!usable(device, kind)) return -1;
  // A zero time would send the same bytes as StopControllerWatchdog, so it is refused. -2 means
  // that here, and a missed acknowledge shares -3 with a bad kind.
  if (time == 0) return -2;
  const uint8_t bytes[] = {0x1F, uint8_t(time & 0x7F)};
  return command(device, kind, bytes, sizeof bytes, nullptr, 0, -3);
}

int32_t PciControllerLink::StopControllerWatchdog(int device, int kind) {
  const BusHold hold;
  if (hold.busy()) return kBusBusy;
  if (kind != 0 && kind != 1) return -3;
  if (!usable(device, kind)) return -1;
  const uint8_t bytes[] = {0x1F, 0x00};
  return command(device, kind, bytes, sizeof bytes, nullptr, 0, -2);
}

int32_t PciControllerLink::FeedControllerWatchdog(int device, int kind) {
  const BusHold hold;
  if (hold.busy()) return kBusBusy;
  if (kind != 0 && kind != 1) return -3;
  if (!usable(device, kind)) return -1;
  const uint8_t bytes[] = {0x00, 0x03};
  return command(device, kind, bytes, sizeof bytes, nullptr, 0, -2);
}

int32_t PciControllerLink::SetAlarmOutputs(int device, uint8_t bits, int kind) {
  const BusHold hold;
  if (hold.busy()) return kBusBusy;
  if (kind != 0 && kind != 1) return -3;
  if (!usable(device, kind)) return -1;
  const uint8_t bytes[] = {0x00, 0x01, bits};
  return command(device, kind, bytes, sizeof bytes, nullptr, 0, -2);
}

int32_t PciControllerLink::ReadAlarmInputs(int device, uint8_t* bits, int kind) {
  const BusHold hold;
  if (hold.busy()) return kBusBusy;
  if (kind != 0 && kind != 1) return -3;
  if (!usable(device, kind)) return -1;
  const uint8_t bytes[] = {0x00, 0x02};
  uint8_t reply = 0;
  const int32_t r = command(device, kind, bytes, sizeof bytes, &reply, 1, -2);
  // The caller's byte is written only on success, and bits may be null.
  if (r == 0 && bits) *bits = reply;
  return r;
}

int32_t PciControllerLink::SetListenOutput(int device, bool on, int kind) {
  const BusHold hold;
  if (hold.busy()) return kBusBusy;
  if (kind != 0 && kind != 1) return -3;
  if (!usable(device, kind)) return -1;
  // Shares command byte 0x1F with starting and stopping the watchdog; bit 7 sets this one apart,
  // as those values stay below 0x80.
  const uint8_t bytes[] = {0x1F, uint8_t(on ? 0xC0 : 0x80)};
  return command(device, kind, bytes, sizeof bytes, nullptr, 0, -2);
}

int32_t PciControllerLink::ReadControllerBlock(int device, int selector, uint8_t* out, int count, int kind) {
  const BusHold hold;
  if (hold.busy()) return kBusBusy;
  return block_locked(device, selector, out, count, kind);
}

// The caller must hold the bus, and out needs room for count bytes. A count of 0 or less still
// sends the request but reads nothing. -3 is a missed acknowledge, and out is then left unchanged.
int32_t PciControllerLink::block_locked(int device, int selector, uint8_t* out, int count, int kind) {
  if (!usable(device, kind)) return -1;
  if (selector < 1 || selector > 64) return -2;
  const auto [key, shift] = make_frame_key();
  // Key 0x10, shift 2 and selector 13 start the frame with 40 34 10 5B: the header, '$' XOR the
  // key, the key itself, 'K' XOR the key. The reply can be unscrambled only with the same pair.
  const auto request = controller_frame::request(uint8_t(selector), key, shift);
  std::vector<uint8_t> wire(size_t(count > 0 ? count : 0));
  const int32_t r = command(device, kind, request.data(), request.size(), wire.data(), wire.size(), -3);
  if (r != 0) return r;
  const auto plain = controller_frame::unscramble(wire, key, shift);
  for (size_t i = 0; i < plain.size(); ++i) out[i] = plain[i];
  return 0;
}

void PciControllerLink::set_frame_key_source(std::function<std::pair<uint8_t, uint8_t>()> source) {
  // The hold keeps another thread's command from using the source while it is replaced. An empty
  // source brings back the built-in generator; a given one must return a shift of 1..6.
  const BusHold hold;
  key_source_ = std::move(source);
}

std::pair<uint8_t, uint8_t> PciControllerLink::make_frame_key() {
  if (key_source_) return key_source_();
  // xorshift never leaves zero, so the low bit is forced on; a state of 0 can therefore mean "not
  // seeded yet".
  if (rng_ == 0) rng_ = uint32_t(plat::clock().monotonic().time_since_epoch().count()) | 1;
  // xorshift32, seeded from the clock.
  auto next = [&] {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    return rng_;
  };
  // Gives a key of 0..254 and a shift of 1..6, the only shifts parse_request accepts.
  const uint8_t key = uint8_t(next() % 255);
  const uint8_t shift = uint8_t(1 + next() % 6);
  return {key, shift};
}

// Asks the processor's controller, so card is a kind 1 device number. identity is set once the
// "KZ" prefix matches, even if the third character is neither '4' nor '1' and the answer is None;
// without the prefix it keeps its old value.
CardControllerLink::CardSpan PciControllerLink::IdentifyCard(int card, std::string& identity) {
  const std::string text = ReadControllerVersion(card, 1);
  if (text.size() != 6 || text[0] != 'K' || text[1] != 'Z') return CardSpan::None;
  identity = text;
  if (text[2] == '4') return CardSpan::Four;
  if (text[2] == '1') return CardSpan::One;
  return CardSpan::None;
}

}  // namespace rec
