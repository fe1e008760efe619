/*
 * Answers register transfers for one alarm and watchdog chip per card, with the state kept in a
 * map by card number under one mutex. i2c_transfer changes that state from the processor's side,
 * while the test functions set the inputs and observe the rest. An entry appears zeroed when
 * either side first touches its card, so no setup call is needed.
 */
#include "simhw/i2c_bus.h"

#include <map>
#include <mutex>

#include "platform/clock.h"
#include "simhw/sim_config.h"

namespace simhw {
namespace {

struct AlarmChip {
  uint8_t inputs = 0;
  uint8_t outputs = 0;
  uint8_t watchdog = 0;
  uint32_t kicks = 0;
  plat::SteadyTime kicked{};
};

std::mutex g_mu;
std::map<uint32_t, AlarmChip> g_chips;

}  // namespace

std::optional<uint8_t> i2c_transfer(uint32_t processor, bool read, uint8_t device, uint8_t reg,
                                    uint8_t value) {
  // With four processors per card, processor 4 reaches the chip of card 1, while processor 5 gets
  // a failed transfer.
  if (processor % kProcessorsPerCard != 0 || device != kAlarmChipAddress) return std::nullopt;
  std::lock_guard lk(g_mu);
  AlarmChip& c = g_chips[processor / kProcessorsPerCard];
  switch (reg) {
    case 0:
      if (!read) return std::nullopt;
      return kAlarmChipKind;
    case 1:
      if (!read) return std::nullopt;
      return c.inputs;
    case 2:
      if (read) return c.outputs;
      c.outputs = value;
      return uint8_t{0};
    case 3:
      if (read) return c.watchdog;
      c.watchdog = value;
      // Setting the time also restarts it, so a newly armed watchdog counts from here; kicks stays
      // unchanged.
      c.kicked = plat::clock().monotonic();
      return uint8_t{0};
    case 4:
      if (read) return uint8_t{0};
      c.kicks += 1;
      c.kicked = plat::clock().monotonic();
      return uint8_t{0};
    default:
      return std::nullopt;
  }
}

void alarm_chip_set_inputs(uint32_t card, uint8_t inputs) {
  std::lock_guard lk(g_mu);
  g_chips[card].inputs = inputs;
}

uint8_t alarm_chip_outputs(uint32_t card) {
  std::lock_guard lk(g_mu);
  return g_chips[card].outputs;
}

uint8_t alarm_chip_watchdog_seconds(uint32_t card) {
  std::lock_guard lk(g_mu);
  return g_chips[card].watchdog;
}

uint32_t alarm_chip_kicks(uint32_t card) {
  std::lock_guard lk(g_mu);
  return g_chips[card].kicks;
}

bool alarm_chip_watchdog_expired(uint32_t card) {
  std::lock_guard lk(g_mu);
  const AlarmChip& c = g_chips[card];
  if (c.watchdog == 0) return false;
  return plat::clock().monotonic() - c.kicked > std::chrono::seconds(c.watchdog);
}

void alarm_chips_reset() {
  std::lock_guard lk(g_mu);
  g_chips.clear();
}

}  // namespace simhw
