// Serial ports. The system names them "COM1", "COM2", ...; each maps to a host
// device: /dev/ttyS<n-1> unless $VQL_ROOT/platform.ini [Serial] names another
// ("COM1=/dev/pts/5") or a test set one with set_serial_device(). Settings are
// the DCB's (baud, data bits, parity including mark and space, stop bits,
// XON/XOFF and hardware handshake), applied through termios in raw mode: no
// byte is translated or swallowed except the XON/XOFF characters when that
// handshake is on. A port is open once at a time (as on Windows).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error_codes.h"

namespace plat {

// The values are the DCB's codes (NOPARITY..SPACEPARITY, ONESTOPBIT..TWOSTOPBITS).
enum class Parity { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits { One = 0, OneAndHalf = 1, Two = 2 };  // 1.5 exists only with 5 data bits

struct SerialSettings {
  uint32_t baud = 9600;  // any rate up to 4,000,000 (14400, 56000 too)
  int data_bits = 8;  // 5 to 8
  Parity parity = Parity::None;
  StopBits stop_bits = StopBits::One;
  bool xon_xoff = false;       // software handshake both ways
  bool rts_cts = false;        // hardware handshake
  bool operator==(const SerialSettings&) const = default;
};

// "COM3", "com3", "COM3:", "\\.\COM3" -> the host device, or nullopt for a
// name that is no COM port.
std::optional<std::string> serial_device(std::string_view port);
// Maps a port to a host device for this process (tests); an empty device
// removes the mapping again.
void set_serial_device(std::string_view port, std::string_view host_device);

// The system error codes of a failed open (platform/error_codes.h): no such
// port or device (kErrorFileNotFound); another holder has it or it may not
// be opened (kErrorAccessDenied); the device is no serial line
// (kErrorInvalidFunction); the settings are not possible
// (kErrorInvalidParameter); anything else (kErrorGenFailure).

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(SerialPort&& o) noexcept;
  SerialPort& operator=(SerialPort&& o) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the port's device in raw mode with the settings given. nullopt when
  // the name is no port, the device cannot be opened, another holder has it
  // open, or the settings are not possible; *error (when given) then holds
  // the code Windows reports for that failure (the kError* codes above), and
  // 0 after an open.
  static std::optional<SerialPort> open(std::string_view port, const SerialSettings& s = {},
                                        uint32_t* error = nullptr);
  bool is_open() const { return fd_ >= 0; }
  void close();

  // Applies new settings (SetCommState); false and nothing changed when they
  // are not possible (baud 0 or above 4,000,000, data bits outside 5..8, 1.5
  // stop bits with more than 5 data bits, 2 with 5) or the device refuses them.
  bool configure(const SerialSettings& s);
  // The settings in force as the device reports them (GetCommState).
  std::optional<SerialSettings> settings() const;

  // Modem lines (EscapeCommFunction SETDTR/CLRDTR, SETRTS/CLRRTS). False when
  // the device has no such lines (a pseudo-terminal, for one).
  bool set_dtr(bool on);
  bool set_rts(bool on);
  // PurgeComm: drops what waits to be read and/or written.
  bool purge(bool input, bool output);

  // Waits up to timeout_ms for data and returns what is there, at most n
  // bytes; 0 when nothing came in time, -1 on error. Timeouts are real time
  // (a peer on the line keeps real time).
  int64_t read(void* buf, size_t n, uint32_t timeout_ms);
  // Writes all of n (waiting while the line is flow-controlled, at most
  // timeout_ms in all); returns the bytes written, -1 on error.
  int64_t write(const void* buf, size_t n, uint32_t timeout_ms = 5000);
  // Bytes received and not yet read.
  int64_t available() const;
  // Waits until everything written has left (FlushFileBuffers).
  bool drain();
  // The same, waiting at most timeout_ms of real time for the driver's queue
  // to empty (a line held by its handshake may never take it); false when
  // bytes are still queued then.
  bool drain(uint32_t timeout_ms);
  int native_handle() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace plat
