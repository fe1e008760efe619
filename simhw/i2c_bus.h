// The two-wire (I2C) bus of the simulated cards. Each card carries an alarm
// and watchdog chip at device address 0x30, reached through the processor of
// the card's first channel (channel 1: processor 4 x card). Its registers:
//   0  kind of chip (read only)
//   1  alarm inputs, one bit per input (read only; tests set them)
//   2  alarm outputs, one bit per output (read and write; tests observe)
//   3  watchdog time in seconds, 0 = off (read and write)
//   4  kick: a write restarts the watchdog time (reads 0)
// Any other device, register, or a processor of another channel answers with
// a failed transfer.
#pragma once
#include <cstdint>
#include <optional>

namespace simhw {

inline constexpr uint8_t kAlarmChipAddress = 0x30;
inline constexpr uint8_t kAlarmChipKind = 0xA5;

// One transfer as the processor program performs it; nullopt when it failed
// (absent device or register), else the byte read (0 for a write).
std::optional<uint8_t> i2c_transfer(uint32_t processor, bool read, uint8_t device,
                                    uint8_t reg, uint8_t value);

// Test access to the chip of card `card` (0-based).
void alarm_chip_set_inputs(uint32_t card, uint8_t inputs);
uint8_t alarm_chip_outputs(uint32_t card);
uint8_t alarm_chip_watchdog_seconds(uint32_t card);
uint32_t alarm_chip_kicks(uint32_t card);
// True when the watchdog is armed and its time ran out without a kick
// (plat::clock time).
bool alarm_chip_watchdog_expired(uint32_t card);
// Forgets every chip's state (tests).
void alarm_chips_reset();

}  // namespace simhw
