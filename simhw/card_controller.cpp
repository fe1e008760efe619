/*
 * Simulates the cards' controllers, one wire change after another. A register write through
 * ChipPort or ProcessorPort becomes a Pins value, Wire::set() splits it into changes of one line
 * at a time, and Wire::step() turns these into start, stop, rise and fall calls on the Controller.
 * The Controller gathers bits into bytes, judges a byte on the ninth clock, runs a complete
 * command and shifts out the reply. The ports and controllers share the non-recursive g_mu, so
 * code that holds it must not call the methods that take it. Controllers outlive the wires and
 * keep their state.
 */
#include "simhw/card_controller.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "recstation/devices/controller_frame.h"
#include "simhw/pci_bus.h"

namespace simhw {
namespace {

namespace cf = rec::controller_frame;

// One lock for every bus and controller: accesses come from whichever
// thread touches a window.
std::mutex g_mu;
uint64_t g_contentions = 0;

constexpr uint32_t kChipEnable = 0x118;
constexpr uint32_t kChipData = 0x200;
constexpr uint32_t kChipWindow = 0x300;
constexpr uint32_t kProcessorPins = 0x102C00;
constexpr uint32_t kChipClockBit = 1u << 20;
constexpr uint32_t kChipDataBit = 1u << 21;

// ---- the controller's firmware ------------------------------------------

class Controller final : public CardController {
 public:
  // A byte goes through Receive, NinthClock and Acking; from there the frame returns to Receive,
  // moves to Transmit or ends in Done. Done ignores clock edges until the next start.
  enum class Phase { Idle, Receive, NinthClock, Acking, Transmit, Done };

  // All of the following run with g_mu held.
  bool answers() const { return present_ && !faults_.absent; }
  bool pulls_data_low() const { return answers() && out_low_; }
  bool transmitting() const { return phase_ == Phase::Transmit; }

  void on_start() {
    finish_frame();
    // Expiry is settled before the frame is decoded, so a feed whose frame starts after the
    // deadline finds watchdog_seconds at 0 and cannot revive the watchdog.
    check_watchdog_locked();
    phase_ = Phase::Receive;
    bits_ = 0;
    acc_ = 0;
    out_low_ = false;
    in_frame_ = true;
    frame_ = {};
  }
  void on_stop() {
    finish_frame();
    phase_ = Phase::Idle;
    out_low_ = false;
  }
  void on_rise(bool data) {
    switch (phase_) {
      case Phase::Receive:
        // The first bit in ends up as bit 7: 0, 0, 1, 0, 0, 1, 0, 0 gives 0x24, the '$'.
        acc_ = uint8_t(acc_ << 1 | (data ? 1 : 0));
        if (++bits_ == 8) {
          frame_.received.push_back(acc_);
          phase_ = Phase::NinthClock;
        }
        break;
      case Phase::NinthClock: {
        // The byte is already in frame_.received, so a refused byte is logged but not counted as
        // acknowledged. With nack_byte 2, a frame refused at its second byte shows two received
        // and one acknowledged.
        verdict_ = classify();
        const bool nack = faults_.nack_byte > 0 && size_t(faults_.nack_byte) == frame_.received.size();
        if (verdict_ == Verdict::Reject || nack) {
          phase_ = Phase::Done;
          break;
        }
        frame_.acknowledged = frame_.received.size();
        phase_ = Phase::Acking;
        ack_reads_ = 0;
        // With 0 polls the line is pulled at once; otherwise on_data_read() pulls it later. With
        // the default of 1 the first read already shows the acknowledge, as the ports report a
        // read before they sample the line.
        out_low_ = faults_.ack_after_polls <= 0;
        break;
      }
      case Phase::Transmit:
        // Each rise uses up one bit and the next fall puts out the following one. Reply bytes have
        // no acknowledge clock between them, so a 6-byte reply takes 48 rises.
        if (bit_ == 0) {
          out_low_ = false;
          if (++tx_byte_ == reply_.size()) phase_ = Phase::Done;
          bit_ = 7;
        } else {
          --bit_;
        }
        break;
      default: break;
    }
  }
  void on_fall() {
    switch (phase_) {
      case Phase::Acking:
        out_low_ = false;
        if (verdict_ == Verdict::More) {
          phase_ = Phase::Receive;
          bits_ = 0;
          acc_ = 0;
          break;
        }
        // The command takes effect on the fall that ends its last acknowledge, so a stop or a new
        // start during that clock cancels it.
        execute();
        if (reply_.empty()) {
          phase_ = Phase::Done;
          break;
        }
        phase_ = Phase::Transmit;
        tx_byte_ = 0;
        bit_ = 7;
        [[fallthrough]];
      case Phase::Transmit:
        // A 1 is sent by releasing the line to its pull-up, a 0 by pulling it low.
        out_low_ = !(reply_[tx_byte_] >> bit_ & 1);
        break;
      default: break;
    }
  }
  // The host reads the data line: while the acknowledge is due, it shows
  // after the configured number of reads.
  void on_data_read() {
    if (phase_ == Phase::Acking && !out_low_ && ++ack_reads_ >= faults_.ack_after_polls) out_low_ = true;
  }
  const ControllerFaults& faults() const { return faults_; }

  // ---- CardController ----
  ControllerState state() override {
    std::lock_guard lk(g_mu);
    check_watchdog_locked();
    return state_;
  }
  void set_inputs(uint8_t bits) override {
    std::lock_guard lk(g_mu);
    state_.inputs = bits;
  }
  void set_version(const std::string& text) override {
    std::lock_guard lk(g_mu);
    version_ = text;
    version_.resize(6, ' ');
  }
  void set_block(uint8_t selector, std::vector<uint8_t> bytes) override {
    std::lock_guard lk(g_mu);
    blocks_[selector] = std::move(bytes);
  }
  void set_faults(const ControllerFaults& f) override {
    std::lock_guard lk(g_mu);
    faults_ = f;
  }
  std::vector<ControllerTransaction> log() override {
    std::lock_guard lk(g_mu);
    return log_;
  }
  void clear_log() override {
    std::lock_guard lk(g_mu);
    log_.clear();
  }
  bool watchdog_expired() override {
    // The handler is taken out under the lock but called after its release, because a handler that
    // calls back into a controller would lock g_mu a second time.
    std::function<void()> fire;
    {
      std::lock_guard lk(g_mu);
      fire = check_watchdog_locked();
      if (!expired_) return false;
    }
    if (fire) fire();
    return true;
  }
  uint32_t watchdog_expiries() override {
    watchdog_expired();
    std::lock_guard lk(g_mu);
    return expiries_;
  }
  void on_watchdog_expired(std::function<void()> handler) override {
    std::lock_guard lk(g_mu);
    handler_ = std::move(handler);
  }
  bool present() override {
    std::lock_guard lk(g_mu);
    return present_;
  }

  void set_present(bool p) { present_ = p; }
  // Keeps present_ and default_version_, which come from the wiring. The object itself also stays,
  // since a Wire may hold a pointer to it. A frame under way is dropped without being logged.
  void reset_locked() {
    state_ = {};
    faults_ = {};
    log_.clear();
    blocks_.clear();
    expired_ = false;
    expiries_ = 0;
    handler_ = nullptr;
    phase_ = Phase::Idle;
    out_low_ = false;
    in_frame_ = false;
    version_ = default_version_;
  }
  void set_default_version(const std::string& v) {
    default_version_ = v;
    version_ = v;
  }

  // The handler to call (outside the lock) when the watchdog just expired.
  std::function<void()> check_watchdog_locked() {
    // Once expired, the watchdog stays so until a new 0x1F time command or a reset, so one expiry
    // is counted once.
    if (state_.watchdog_seconds == 0 || expired_) return nullptr;
    if (plat::clock().monotonic() < deadline_) return nullptr;
    expired_ = true;
    ++expiries_;
    state_.watchdog_seconds = 0;
    // Without a handler a function that does nothing is returned, so a non-empty result still
    // means that the watchdog has just expired.
    return handler_ ? handler_ : std::function<void()>([] {});
  }

 private:
  enum class Verdict { More, Complete, Reject };

  // Runs after each whole byte, so at least one is present. The first byte picks the command, and
  // bytes that passed earlier need no second look. More waits for another byte, Complete lets
  // on_fall() run the command, Reject withholds the acknowledge.
  Verdict classify() {
    const auto& b = frame_.received;
    const size_t n = b.size();
    const uint8_t f = b[0];
    if (f == '$') {
      if (n <= 5) return b[n - 1] == cf::kMarker[n - 1] ? Verdict::More : Verdict::Reject;
      if (n == 6) return b[5] == 'V' ? Verdict::Complete : b[5] == 'S' ? Verdict::More : Verdict::Reject;
      return Verdict::Complete;  // the run state's value
    }
    if (f == 0x1E) return n < 2 ? Verdict::More : Verdict::Complete;
    if (f == 0x1F) {
      if (n < 2) return Verdict::More;
      return b[1] < 0x80 || b[1] == 0x80 || b[1] == 0xC0 ? Verdict::Complete : Verdict::Reject;
    }
    if (f == 0x00) {
      if (n < 2) return Verdict::More;
      if (n == 2) return b[1] == 1 ? Verdict::More : b[1] == 2 || b[1] == 3 ? Verdict::Complete : Verdict::Reject;
      return Verdict::Complete;
    }
    const uint8_t s = f >> 5;
    // The first bytes 0x20, 0x40, 0x60, 0x80, 0xA0 and 0xC0 open a block read. The request is
    // parsed only when all nine bytes are in, so a bad one is refused at its last byte.
    if ((f & 0x1F) == 0 && s >= 1 && s <= 6) {
      if (n < 9) return Verdict::More;
      return cf::parse_request(b.data()) ? Verdict::Complete : Verdict::Reject;
    }
    return Verdict::Reject;
  }

  // Needs a Complete verdict from classify(): that is what makes the fixed indexes and the
  // unchecked parse_request() result valid. Commands that return nothing leave reply_ empty, and
  // on_fall() then ends the exchange.
  void execute() {
    const auto& b = frame_.received;
    reply_.clear();
    const auto now = plat::clock().monotonic();
    if (b[0] == '$') {
      if (b[5] == 'V') reply_.assign(version_.begin(), version_.end());
      if (b[5] == 'S') state_.run_state = b[6];
    } else if (b[0] == 0x1E) {
      state_.run_mark = b[1];
    } else if (b[0] == 0x1F) {
      if (b[1] == 0xC0 || b[1] == 0x80) {
        state_.listen = b[1] == 0xC0;
      } else {
        state_.watchdog_seconds = b[1];
        expired_ = false;
        deadline_ = now + std::chrono::seconds(b[1]);
      }
    } else if (b[0] == 0x00) {
      if (b[1] == 1) state_.outputs = b[2];
      if (b[1] == 2) reply_.push_back(state_.inputs);
      if (b[1] == 3) {
        ++state_.feeds;
        if (state_.watchdog_seconds) deadline_ = now + std::chrono::seconds(state_.watchdog_seconds);
      }
    } else {
      const auto req = *cf::parse_request(b.data());
      // A selector without a block answers three 0xFF bytes. A block from set_block() comes first,
      // even before the status of selector 13, and an empty one gives no reply at all.
      std::vector<uint8_t> block = {0xFF, 0xFF, 0xFF};
      if (auto it = blocks_.find(req.selector); it != blocks_.end()) {
        block = it->second;
      } else if (req.selector == 13) {
        block = {state_.run_state, state_.run_state == 3 ? uint8_t(85) : state_.run_mark, state_.outputs};
      }
      if (!block.empty()) reply_ = cf::scramble(block, req.key, req.shift);
    }
    for (auto& r : reply_) r ^= faults_.corrupt_reply;
    frame_.reply = reply_;
  }

  // Clears in_frame_, so a stop followed by a start logs the frame once. A frame without a whole
  // byte is not logged.
  void finish_frame() {
    if (in_frame_ && (!frame_.received.empty() || !frame_.reply.empty())) log_.push_back(frame_);
    in_frame_ = false;
    frame_ = {};
  }

  bool present_ = false;
  ControllerFaults faults_;
  ControllerState state_;
  std::string version_ = "VerP.1", default_version_ = "VerP.1";
  std::map<uint8_t, std::vector<uint8_t>> blocks_;
  std::vector<ControllerTransaction> log_;
  plat::SteadyTime deadline_{};
  bool expired_ = false;
  uint32_t expiries_ = 0;
  std::function<void()> handler_;

  Phase phase_ = Phase::Idle;
  Verdict verdict_ = Verdict::More;
  int bits_ = 0;
  uint8_t acc_ = 0;
  bool out_low_ = false;
  int ack_reads_ = 0;
  std::vector<uint8_t> reply_;
  size_t tx_byte_ = 0;
  int bit_ = 7;
  bool in_frame_ = false;
  ControllerTransaction frame_;
};

// Entries are not erased, so a Wire can keep a plain pointer and card_controller() can return a
// reference that stays valid after the lock is released.
std::map<int, std::unique_ptr<Controller>>& controllers() {
  static auto* m = new std::map<int, std::unique_ptr<Controller>>;  // lives as long as the process
  return *m;
}

Controller& controller_locked(int number) {
  auto& p = controllers()[number];
  if (!p) {
    p = std::make_unique<Controller>();
    if (number > 0) p->set_default_version("KZ1\x51\x00\x03");
  }
  return *p;
}

// ---- the wires --------------------------------------------------------------

struct Pins {
  bool drive_clock = false, drive_data = false;
  bool clock = true, data = true;
};

// One bus: the pins of every device wired to it and at most one controller.
class Wire {
 public:
  explicit Wire(Controller* ctl) : ctl_(ctl) {}
  size_t add_pins() {
    pins_.push_back({});
    return pins_.size() - 1;
  }
  Pins pins(size_t i) const { return pins_[i]; }

  // Changes one device's pins. When the clock falls it changes before data,
  // otherwise data changes first, as a device's outputs settle.
  void set(size_t i, const Pins& next) {
    Pins cur = pins_[i];
    // If one write lowers the clock and raises data, moving data first would show it rising while
    // the clock is high, which step() takes for a stop. Moving the clock first avoids that.
    const bool clock_falls = level(cur.drive_clock, cur.clock) && !level(next.drive_clock, next.clock);
    Pins with_clock = cur;
    with_clock.drive_clock = next.drive_clock;
    with_clock.clock = next.clock;
    Pins with_data = cur;
    with_data.drive_data = next.drive_data;
    with_data.data = next.data;
    step(i, clock_falls ? with_clock : with_data);
    step(i, next);
  }
  bool clock_line() const { return master_clock(); }
  bool data_line() const { return master_data() && !controller_low() && !stuck_data(); }
  void data_read() {
    if (ctl_ && ctl_->answers()) ctl_->on_data_read();
  }

 private:
  static bool level(bool driven, bool value) { return !driven || value; }
  bool stuck_clock() const { return ctl_ && ctl_->faults().stuck_clock_low; }
  bool stuck_data() const { return ctl_ && ctl_->faults().stuck_data_low; }
  bool master_clock() const {
    bool v = !stuck_clock();
    for (auto& p : pins_) v = v && level(p.drive_clock, p.clock);
    return v;
  }
  // Covers only the device pins. The controller's own pull is left out, so an acknowledge that
  // appears while the clock is high is not taken for a start.
  bool master_data() const {
    bool v = true;
    for (auto& p : pins_) v = v && level(p.drive_data, p.data);
    return v;
  }
  bool contention() const {
    bool clock_high = false, clock_low = stuck_clock(), data_high = false, data_low = stuck_data();
    for (auto& p : pins_) {
      if (p.drive_clock) (p.clock ? clock_high : clock_low) = true;
      if (p.drive_data) (p.data ? data_high : data_low) = true;
    }
    if (controller_low()) data_low = true;
    return (clock_high && clock_low) || (data_high && data_low);
  }
  // A transmitting controller waits for the host to let go of data before
  // it pulls the line.
  bool controller_low() const {
    return ctl_ && ctl_->pulls_data_low() && !(ctl_->transmitting() && any_drives_data());
  }
  bool any_drives_data() const {
    for (auto& p : pins_)
      if (p.drive_data) return true;
    return false;
  }
  void step(size_t i, const Pins& next) {
    // The levels of the whole line are compared, not those of one pin: a device that releases the
    // clock causes no rise while another still holds it low.
    const bool clock_before = master_clock(), data_before = master_data();
    pins_[i] = next;
    const bool clock_after = master_clock(), data_after = master_data();
    if (Controller* c = ctl_ && ctl_->answers() ? ctl_ : nullptr) {
      if (clock_before && clock_after && data_before != data_after) {
        data_after ? c->on_stop() : c->on_start();
      } else if (!clock_before && clock_after) {
        // Sampled from the full line with the new pins in place, so stuck data is received as 0
        // bits.
        c->on_rise(data_line());
      } else if (clock_before && !clock_after) {
        c->on_fall();
      }
    }
    const bool now = contention();
    // Counted when it begins; a contention that lasts over several steps adds one.
    if (now && !in_contention_) ++g_contentions;
    in_contention_ = now;
  }

  Controller* ctl_;
  std::vector<Pins> pins_;
  bool in_contention_ = false;
};

// A video chip's window: the output-enable and data registers.
class ChipPort final : public PciWindowDevice {
 public:
  ChipPort(std::shared_ptr<Wire> w) : wire_(std::move(w)), index_(wire_->add_pins()) {}
  uint32_t read32(uint32_t offset, uint32_t stored) override {
    std::lock_guard lk(g_mu);
    if (offset != kChipData) return stored;
    // Must come before the lines are sampled, as this read may be the one that makes the
    // acknowledge appear.
    wire_->data_read();
    uint32_t v = stored & ~(kChipClockBit | kChipDataBit);
    if (wire_->clock_line()) v |= kChipClockBit;
    if (wire_->data_line()) v |= kChipDataBit;
    return v;
  }
  void write32(uint32_t offset, uint32_t value) override {
    std::lock_guard lk(g_mu);
    if (offset == kChipEnable) enable_ = value;
    else if (offset == kChipData) data_ = value;
    else return;
    // A write changes one register but the pins need both, hence the kept copies. Enable 0x300000
    // with data 0x200000 drives the clock low and data high.
    wire_->set(index_, {(enable_ & kChipClockBit) != 0, (enable_ & kChipDataBit) != 0,
                        (data_ & kChipClockBit) != 0, (data_ & kChipDataBit) != 0});
  }

 private:
  std::shared_ptr<Wire> wire_;
  size_t index_;
  uint32_t enable_ = 0, data_ = 0;
};

// A processor's pin registers: output (levels and modes) and input.
class ProcessorPort final : public PciWindowDevice {
 public:
  ProcessorPort(std::shared_ptr<Wire> w) : wire_(std::move(w)), index_(wire_->add_pins()) {}
  uint32_t read32(uint32_t offset, uint32_t stored) override {
    std::lock_guard lk(g_mu);
    if (offset != 4) return stored;
    wire_->data_read();
    return (stored & ~3u) | (wire_->clock_line() ? 1u : 0u) | (wire_->data_line() ? 2u : 0u);
  }
  void write32(uint32_t offset, uint32_t value) override {
    std::lock_guard lk(g_mu);
    if (offset != 0) return;
    // Mode 0 drives and the other modes release. The value 0x480000 drives the clock low (mode 0,
    // level 0) and releases data (mode 1).
    wire_->set(index_, {(value >> 20 & 3) == 0, (value >> 22 & 3) == 0, (value >> 18 & 1) != 0,
                        (value >> 19 & 1) != 0});
  }

 private:
  std::shared_ptr<Wire> wire_;
  size_t index_;
};

}  // namespace

// Each call builds new wires, with their pins released, around the lasting controllers.
void attach_card_controllers(PciBus& bus) {
  std::lock_guard lk(g_mu);
  std::shared_ptr<Wire> chips;
  int processor = 0;
  // Devices in configuration-address order, the order of the scan.
  std::vector<const PciDeviceSpec*> devs;
  for (auto& d : bus.config().devices) devs.push_back(&d);
  std::stable_sort(devs.begin(), devs.end(), [](auto* a, auto* b) {
    return pci_config_address(a->bus, a->device, a->function) < pci_config_address(b->bus, b->device, b->function);
  });
  for (const PciDeviceSpec* d : devs) {
    if (d->vendor_id == kVideoChipVendor && d->device_id == kVideoChipDevice && d->bars[0].size >= kChipWindow) {
      // The video chips join the wire made for the first of them, so they all reach controller 0.
      if (!chips) {
        Controller& c = controller_locked(0);
        c.set_present(true);
        chips = std::make_shared<Wire>(&c);
      }
      bus.install_device(d->bars[0].base & ~0xFu, kChipWindow, std::make_shared<ChipPort>(chips));
    } else if (d->vendor_id == kProcessorVendor && d->device_id == kProcessorDevice &&
               d->bars[1].size >= kProcessorPins + 8) {
      Controller& c = controller_locked(++processor);
      // The card's controller sits on the bus of its first processor.
      int on_card = 0;
      for (auto& o : bus.config().devices)
        on_card += o.bus == d->bus && o.vendor_id == kProcessorVendor && o.device_id == kProcessorDevice;
      c.set_present(d->device == 1);
      std::string id = "KZ";
      id += on_card > 1 ? '4' : '1';
      id += "\x51";
      // The zero is appended as a character, because a C string would end there and the six-byte
      // identity would come out short.
      id += '\0';
      id += '\x03';
      c.set_default_version(id);
      bus.install_device((d->bars[1].base & ~0xFu) + kProcessorPins, 8,
                         std::make_shared<ProcessorPort>(std::make_shared<Wire>(&c)));
    }
  }
}

CardController& card_controller(int number) {
  std::lock_guard lk(g_mu);
  return controller_locked(number);
}

void card_controllers_reset() {
  std::lock_guard lk(g_mu);
  for (auto& [n, c] : controllers()) c->reset_locked();
  g_contentions = 0;
}

uint64_t two_wire_contentions() {
  std::lock_guard lk(g_mu);
  return g_contentions;
}

}  // namespace simhw
