// The serial-port component the recorder's peripheral port is built on: a
// named port ("COM1") with its rate, a read thread and a write thread. What
// the read thread receives is handed to the owning thread through its message
// loop (a hidden window) and given to OnReceiveData there, one block per
// read, so the receive handler runs beside the owner's timers and messages.
// Writes are queued and leave in order on the write thread, so the owner never
// waits on a flow-controlled line; a write that fails is dropped.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/serial.h"

namespace rec {

class TComm {
 public:
  using ReceiveHandler = std::function<void(const uint8_t* data, size_t n)>;

  TComm() = default;
  ~TComm();  // closes
  TComm(const TComm&) = delete;
  TComm& operator=(const TComm&) = delete;

  // Set before StartComm.
  std::string CommName = "COM1";
  uint32_t BaudRate = 9600;
  int ByteSize = 8;
  plat::Parity Parity = plat::Parity::None;
  plat::StopBits StopBits = plat::StopBits::One;
  bool XonXoff = false;  // software flow control both ways
  bool DtrOn = true, RtsOn = true;
  uint32_t ReadIntervalTimeout = 100;  // ms a read waits for data
  ReceiveHandler OnReceiveData;        // called on the thread that opened the port

  // Opens the port and starts the threads; false when the port cannot be
  // opened (or is open already). Call on the thread that is to receive.
  bool StartComm();
  // The system's error code of the last StartComm that failed to open the
  // port (0 when it opened).
  uint32_t LastError() const { return last_error_; }
  // Lets queued writes leave (at most drain_ms), stops the threads and
  // closes the port. Safe to call when closed.
  void StopComm(uint32_t drain_ms = 2000);
  bool IsOpen() const { return port_.is_open(); }
  // The settings in force as the line reports them; nullopt when closed.
  std::optional<plat::SerialSettings> Settings() const { return port_.settings(); }

  // Queues the bytes for the write thread; false when the port is closed.
  bool WriteCommData(const uint8_t* data, size_t n);
  bool WriteCommData(const std::vector<uint8_t>& bytes) { return WriteCommData(bytes.data(), bytes.size()); }

  // Waits up to timeout_ms (real time: the line keeps real time) for a block
  // to arrive and hands everything received to OnReceiveData on the calling
  // thread. True when something was handed over. For the owner's own waits
  // (the shut-down), when its message loop no longer runs.
  bool WaitReceive(uint32_t timeout_ms);

 private:
  void read_loop();
  void write_loop();
  void deliver_received();

  plat::SerialPort port_;
  uint32_t last_error_ = 0;
  plat::Hwnd notify_ = 0;
  std::thread reader_, writer_;
  std::atomic<bool> stop_{false};

  std::mutex mu_;
  std::condition_variable rx_cv_, tx_cv_;
  std::deque<std::vector<uint8_t>> rx_, tx_;
  bool writing_ = false;
};

}  // namespace rec
