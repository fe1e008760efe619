// The serial peripheral that switches lights and opens door locks at the
// recorder's site for remote viewers. The video server hands each command to
// the main window as WM_VIDHOST_CONTROL (4, command word); the recorder turns
// it into frames on the serial port and closes an opened lock again after
// CLoseLockDelayTime seconds. Three frame dialects, chosen by PTZType:
//   1     fixed 10-byte frames, 9600 baud;
//   2     an enquiry and acknowledge handshake fed from a ring of 21 command
//         words, one step per second, 9600 baud;
//   other fixed 7-byte frames, 2400 baud.
// Everything runs on the main thread: the message handler, the port's receive
// handler and the one-second step.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"
#include "recstation/state/message_ids.h"
#include "recstation/devices/comm.h"

namespace rec {

inline constexpr plat::WParam kVidhostControlSerial = 4;  // wParam of a serial command

// Command word: bits 0..3 the action, bits 24..31 the channel (1-based).
enum SerialAction : uint32_t { kLightOn = 1, kLightOff = 2, kOpenLock = 3, kCloseLock = 4 };
inline constexpr uint32_t serial_command(uint32_t action, uint32_t channel) { return (channel << 24) | action; }

inline constexpr int kSerialRingSize = 21;
inline constexpr int kLockChannels = 64;
inline constexpr int kLightChannels = 16;
// A data frame answered with ACK again and again is sent at most this often.
inline constexpr int kMaxDataFrameSends = 3;

// The handshake's answer bytes (SerialLinkState takes them as they come).
enum SerialLink : uint8_t { kLinkIdle = 0, kLinkWaiting = 1, kLinkSTX = 2, kLinkACK = 6, kLinkNAK = 21 };

struct SerialCommandRing {
  std::array<uint32_t, kSerialRingSize> words{};
  uint8_t write = 0, read = 0;
  bool empty() const { return write == read; }
  int size() const { return (write + kSerialRingSize - read) % kSerialRingSize; }
  // False (and the word dropped) when 20 words wait already.
  bool put(uint32_t word);
  uint32_t oldest() const { return words[read]; }
  void remove_oldest();
};

struct SerialPeripheralOptions {
  uint8_t PTZType = 0;
  std::string COMM = "COM1";
  uint8_t CLoseLockDelayTime = 10;
};

// The frames of the fixed dialects; empty for actions other than 1..4.
std::vector<uint8_t> FixedFrame(uint8_t ptz_type, uint32_t action);
// The handshake's data frame for a light word: STX, four nibbles as '0' + n,
// the XOR of the first five bytes.
std::vector<uint8_t> LightFrame(uint32_t light_word);
// The channel-to-bit table for light channels 1..16 (bit = value - 1).
inline constexpr std::array<uint8_t, kLightChannels> kLightBitTable = {5,  6,  7,  8,  1,  2,  3,  4,
                                                                       12, 11, 10, 9, 16, 15, 14, 13};

class SerialPeripheral {
 public:
  // main_window receives the lock timers' close commands.
  SerialPeripheral(TComm& comm, plat::Hwnd main_window, SerialPeripheralOptions options);
  ~SerialPeripheral();  // Close, and the port's receive handler let go
  SerialPeripheral(const SerialPeripheral&) = delete;
  SerialPeripheral& operator=(const SerialPeripheral&) = delete;

  // Port settings from the options; opens the port. A port that fails to open
  // is written to the error log; the peripheral then sends nothing.
  bool Open();
  // Closes every lock still open (a door must not stay open because the
  // recorder ended), then the port.
  void Close();

  // WM_VIDHOST_CONTROL wParam 4: the frame of the command word at once, or
  // (PTZType 2) the word into the ring.
  void OnVidhostControl(uint32_t command);
  // The port's receive handler: the first byte of a block, when it is STX,
  // ACK or NAK, becomes the link state.
  void Comm1ReceiveData(const uint8_t* data, size_t n);
  // Once a second (the main timer): one handshake step and the lock timers.
  void SerialPump();

  // State, for the main window and tests.
  const SerialCommandRing& ring() const { return ring_; }
  uint8_t SerialLinkState() const { return link_; }
  uint32_t LightWord() const { return light_word_; }
  bool lock_open_flag() const { return lock_.open; }
  bool channel_lock_flag(int channel) const { return channel_lock_[size_t(channel)].open; }
  const SerialPeripheralOptions& options() const { return options_; }

 private:
  struct LockTimer {
    bool open = false;
    plat::SteadyTime time{};
  };
  void write(const std::vector<uint8_t>& bytes);
  static bool word_valid(uint32_t word);
  void handshake_step();
  void finish_command();
  bool lock_due(const LockTimer& t, plat::SteadyTime now) const;
  void close_locks_at_shutdown();

  TComm& comm_;
  plat::Hwnd main_window_;
  SerialPeripheralOptions options_;

  SerialCommandRing ring_;
  uint8_t link_ = kLinkIdle;
  uint32_t light_word_ = 0xFFFFFFFF;
  int data_sends_ = 0;  // data frames sent for the oldest word
  LockTimer lock_;      // PTZType other than 2
  std::array<LockTimer, kLockChannels + 1> channel_lock_{};  // PTZType 2, 1..64
  // Whether the peripheral was last told to open (and not to close) a lock:
  // the single lock, and (PTZType 2) per channel.
  bool lock_opened_ = false;
  std::array<bool, kLockChannels + 1> channel_opened_{};
};

}  // namespace rec
