#include "recstation/devices/comm.h"

#include <chrono>

#include "platform/clock.h"

namespace rec {

namespace {
// The hidden window's one message: "blocks are waiting".
constexpr uint32_t kReceivedMessage = plat::WM_USER + 1;
constexpr uint32_t kWriteTimeoutMs = 5000;
}  // namespace

TComm::~TComm() { StopComm(0); }

bool TComm::StartComm() {
  if (port_.is_open()) return false;
  plat::SerialSettings s;
  s.baud = BaudRate;
  s.data_bits = ByteSize;
  s.parity = Parity;
  s.stop_bits = StopBits;
  s.xon_xoff = XonXoff;
  s.rts_cts = false;
  auto port = plat::SerialPort::open(CommName, s, &last_error_);
  if (!port) return false;
  // A line without modem lines (a pseudo-terminal) refuses these; the port
  // works all the same.
  port->set_dtr(DtrOn);
  port->set_rts(RtsOn);
  port->purge(true, true);

  notify_ = plat::create_window("TCommNotify", CommName, [this](const plat::Msg& m) -> plat::LResult {
    if (m.message == kReceivedMessage) deliver_received();
    return 0;
  });
  if (notify_ == 0) return false;
  port_ = std::move(*port);
  {
    std::lock_guard lk(mu_);
    rx_.clear();
    tx_.clear();
    writing_ = false;
  }
  stop_ = false;
  reader_ = std::thread([this] { read_loop(); });
  writer_ = std::thread([this] { write_loop(); });
  return true;
}

void TComm::StopComm(uint32_t drain_ms) {
  if (!port_.is_open()) return;
  {
    // What is queued leaves first, within the bound.
    std::unique_lock lk(mu_);
    tx_cv_.wait_for(lk, std::chrono::milliseconds(drain_ms), [this] { return tx_.empty() && !writing_; });
  }
  stop_ = true;
  tx_cv_.notify_all();
  rx_cv_.notify_all();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  port_.drain();
  port_.close();
  plat::destroy_window(notify_);
  notify_ = 0;
  std::lock_guard lk(mu_);
  rx_.clear();
  tx_.clear();
}

bool TComm::WriteCommData(const uint8_t* data, size_t n) {
  if (!port_.is_open()) return false;
  if (n == 0) return true;
  {
    std::lock_guard lk(mu_);
    tx_.emplace_back(data, data + n);
  }
  tx_cv_.notify_all();
  return true;
}

bool TComm::WaitReceive(uint32_t timeout_ms) {
  {
    std::unique_lock lk(mu_);
    if (!rx_cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [this] { return !rx_.empty(); }))
      return false;
  }
  deliver_received();
  return true;
}

void TComm::deliver_received() {
  for (;;) {
    std::vector<uint8_t> block;
    {
      std::lock_guard lk(mu_);
      if (rx_.empty()) return;
      block = std::move(rx_.front());
      rx_.pop_front();
    }
    if (OnReceiveData) OnReceiveData(block.data(), block.size());
  }
}

void TComm::read_loop() {
  uint8_t buf[4096];
  while (!stop_) {
    const int64_t got = port_.read(buf, sizeof buf, ReadIntervalTimeout);
    if (got < 0) {
      // The line is gone or failed: try again after a read interval.
      plat::real_clock().sleep_for(std::chrono::milliseconds(ReadIntervalTimeout));
      continue;
    }
    if (got == 0) continue;
    {
      std::lock_guard lk(mu_);
      rx_.emplace_back(buf, buf + got);
    }
    rx_cv_.notify_all();
    // When the owner's queue is full the block waits for the next post.
    plat::post_message(notify_, kReceivedMessage, 0, 0);
  }
}

void TComm::write_loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    tx_cv_.wait(lk, [this] { return stop_ || !tx_.empty(); });
    if (tx_.empty()) return;  // stopping with nothing left
    if (stop_) return;
    std::vector<uint8_t> bytes = std::move(tx_.front());
    tx_.pop_front();
    writing_ = true;
    lk.unlock();
    port_.write(bytes.data(), bytes.size(), kWriteTimeoutMs);  // a failed write is dropped
    lk.lock();
    writing_ = false;
    tx_cv_.notify_all();
  }
}

}  // namespace rec
