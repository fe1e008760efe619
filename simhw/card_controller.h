// The card controllers on the simulated cards and the two-wire buses that
// reach them through the general-purpose pins of the cards' PCI devices.
//
// Wiring: the pins of every video chip 109E:036E (bits 20 = clock and 21 =
// data of the output-enable register at window offset 0x118 and of the data
// register at 0x200) share one bus, the chip bus, with one controller on it
// that keeps the run mark. Each processor 1131:5402 has a bus of its own
// (output register at offset 0x102C00 of its second window: levels in bits
// 18/19, modes in 20-21 and 22-23, 0 = driven, 1 = released; input register
// at 0x102C04: bit 0 clock, bit 1 data); the first processor of each card
// (device 1 of its bus) has the card's controller on it, the others none.
//
// A line is the wired AND of every driver's level and a pull-up. Two
// drivers that drive a line to opposite levels are a contention (counted).
// The controller recognises start (data falls while the clock is high) and
// stop (data rises while the clock is high) at any time, samples a bit on
// every rising clock edge, acknowledges a byte by pulling data low on the
// ninth clock, and clocks its reply bytes out, most significant bit first,
// changing data while the clock is low.
//
// Commands (bytes after the start condition):
//   "$KZC:" 'V'           -> 6 bytes: the version text ("VerP.1" on the chip
//                            bus by default; on a card's controller its
//                            identity: "KZ", '1' or '4' processors, model
//                            high and low byte, capability byte)
//   "$KZC:" 'S' v         run state := v
//   0x1E v                run mark := v
//   0x1F 0x00             watchdog off
//   0x1F t (1..0x7F)      watchdog on with t seconds
//   0x1F 0xC0 / 0x80      listen output on / off
//   0x00 0x01 bits        alarm outputs := bits
//   0x00 0x02             -> 1 byte: the alarm inputs
//   0x00 0x03             watchdog feed
//   S x 32, 8 bytes       keyed block read (recstation/devices/controller_frame.h)
//                         -> the selector's block, scrambled; selector 13 is
//                            the status {run state, mark, outputs}, whose
//                            mark byte reads 85 while the run state is 3
// A byte that does not fit is not acknowledged; the controller then waits
// for the next start.
//
// The controllers' state (outputs, inputs, run mark and state, listen
// switch, watchdog) lives as long as the process, across driver opens, as a
// card keeps it across a reset of the PC. Their watchdog times run on
// plat::clock().
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace simhw {

class PciBus;

// Attaches the pin ports and buses to a freshly created bus (called by the
// driver's open).
void attach_card_controllers(PciBus& bus);

struct ControllerFaults {
  bool absent = false;          // nothing answers on the bus
  int nack_byte = 0;            // this byte of every frame (from 1) is not acknowledged
  int ack_after_polls = 1;      // reads of the data line before the acknowledge shows
  bool stuck_clock_low = false;
  bool stuck_data_low = false;
  uint8_t corrupt_reply = 0;    // XORed into every reply byte
};

// One frame between a start and a stop, as the controller decoded it.
struct ControllerTransaction {
  std::vector<uint8_t> received;  // every whole byte clocked in
  size_t acknowledged = 0;        // how many of them were acknowledged
  std::vector<uint8_t> reply;     // the bytes it clocked out
};

struct ControllerState {
  uint8_t outputs = 0;
  uint8_t inputs = 0;
  uint8_t run_mark = 0;
  uint8_t run_state = 0;
  bool listen = false;
  uint8_t watchdog_seconds = 0;  // 0 = off
  uint32_t feeds = 0;
};

// Controllers by number: 0 the chip bus's, n >= 1 that of processor n (in
// the scan order of the processors). Made on first use; never freed.
class CardController {
 public:
  virtual ~CardController() = default;
  virtual ControllerState state() = 0;
  virtual void set_inputs(uint8_t bits) = 0;
  virtual void set_version(const std::string& six_chars) = 0;
  virtual void set_block(uint8_t selector, std::vector<uint8_t> bytes) = 0;
  virtual void set_faults(const ControllerFaults& f) = 0;
  virtual std::vector<ControllerTransaction> log() = 0;
  virtual void clear_log() = 0;
  // Watchdog: true once its time ran out without a feed (checked on every
  // bus access and here); each expiry calls the handler once and counts.
  virtual bool watchdog_expired() = 0;
  virtual uint32_t watchdog_expiries() = 0;
  virtual void on_watchdog_expired(std::function<void()> handler) = 0;
  // Whether a controller answers on this bus at all (a card's controller
  // exists on the first processor of each card only).
  virtual bool present() = 0;
};

CardController& card_controller(int number);
// Forgets every controller's state, faults and log, and the contention count.
void card_controllers_reset();
// Times two drivers drove a line of any bus to opposite levels.
uint64_t two_wire_contentions();

}  // namespace simhw
