/*
 * Turns light and lock commands into serial frames and shuts opened locks again after a delay. For
 * PTZType 2 a command word waits in the ring, and handshake_step carries the oldest one through
 * enquiry, answer and data frame; for the other types OnVidhostControl writes the frame at once.
 * The receive handler and the pump meet only in link_: the handler stores the answer byte there
 * and the next step acts on it. A lock timer that runs out posts a close command to the main
 * window instead of writing it, so it takes the same way as a remote one. Open must come before
 * anything can be sent, and Close writes the outstanding close frames before it stops the port.
 */
#include "recstation/devices/serial_peripheral.h"

#include <chrono>

#include "recstation/state/journal.h"

namespace rec {

namespace {
constexpr uint8_t kSTX = 0x02, kENQ = 0x05;
// How long the shut-down waits for the peripheral's answer to a close enquiry.
constexpr uint32_t kShutdownAnswerMs = 1000;

uint32_t action_of(uint32_t word) { return word & 0x0F; }
uint32_t channel_of(uint32_t word) { return word >> 24; }

// Letter case is ignored, and a name other than COM1 or COM2 falls back to COM1: "com2" gives
// "COM2", "COM3" gives "COM1".
std::string port_name(const std::string& comm) {
  std::string up = comm;
  for (char& ch : up)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  return (up == "COM1" || up == "COM2") ? up : "COM1";
}
}  // namespace

bool SerialCommandRing::put(uint32_t word) {
  const uint8_t next = uint8_t((write + 1) % kSerialRingSize);
  // One slot stays unused, because write == read already means empty. With read at 0 and write at
  // 20, next wraps to 0 and the word is refused.
  if (next == read) return false;
  words[write] = word;
  write = next;
  return true;
}

void SerialCommandRing::remove_oldest() {
  if (!empty()) read = uint8_t((read + 1) % kSerialRingSize);
}

std::vector<uint8_t> FixedFrame(uint8_t ptz_type, uint32_t action) {
  // The range check comes first because action - 1 indexes the tables below; action 0 would wrap
  // to a huge index.
  if (action < kLightOn || action > kCloseLock) return {};
  if (ptz_type == 1) {
    static constexpr uint8_t x[] = {0x02, 0x22, 0x0D, 0x2D};
    return {0x05, 0x08, 0x3A, 0x00, 0xA5, 0x00, x[action - 1], 0x00, 0x00, 0x00};
  }
  static constexpr uint8_t x[] = {0x0D, 0x1D, 0x0E, 0x1E};
  return {'0', '0', x[action - 1], '0', '0', '1', '~'};
}

std::vector<uint8_t> LightFrame(uint32_t light_word) {
  std::vector<uint8_t> f = {kSTX};
  // Only the low 16 bits are sent, lowest nibble first. 0xFFFFFFEF gives 02 3F 3E 3F 3F and the
  // check byte 03.
  for (int shift = 0; shift < 16; shift += 4) f.push_back(uint8_t(0x30 + ((light_word >> shift) & 0x0F)));
  f.push_back(uint8_t(f[0] ^ f[1] ^ f[2] ^ f[3] ^ f[4]));
  return f;
}

SerialPeripheral::SerialPeripheral(TComm& comm, plat::Hwnd main_window, SerialPeripheralOptions options)
    : comm_(comm), main_window_(main_window), options_(std::move(options)) {}

SerialPeripheral::~SerialPeripheral() {
  // Close runs while the handler is still set, since the shut-down handshake needs the answers it
  // stores. The handler captures this, so it must be gone before the object is.
  Close();
  comm_.OnReceiveData = nullptr;
}

bool SerialPeripheral::Open() {
  const bool fast = options_.PTZType == 1 || options_.PTZType == 2;
  comm_.CommName = port_name(options_.COMM);
  comm_.BaudRate = fast ? 9600 : 2400;
  comm_.ByteSize = 8;
  comm_.Parity = plat::Parity::None;
  comm_.StopBits = plat::StopBits::One;
  comm_.XonXoff = true;
  comm_.DtrOn = comm_.RtsOn = true;
  comm_.ReadIntervalTimeout = 100;
  comm_.OnReceiveData = [this](const uint8_t* d, size_t n) { Comm1ReceiveData(d, n); };
  if (comm_.StartComm()) return true;
  WriteErrorText("Serial port open error. Port:" + comm_.CommName, int32_t(comm_.LastError()));
  return false;
}

void SerialPeripheral::Close() {
  if (!comm_.IsOpen()) return;
  close_locks_at_shutdown();
  comm_.StopComm();
}

void SerialPeripheral::close_locks_at_shutdown() {
  if (options_.PTZType != 2) {
    // Tests lock_opened_ and not lock_.open: the pump clears the latter when it posts the close
    // command, which may not have been handled yet.
    if (lock_opened_) write(FixedFrame(options_.PTZType, kCloseLock));
    lock_opened_ = lock_.open = false;
    return;
  }
  // The handshake once per open lock, waiting for the answer here since the
  // one-second step no longer runs.
  for (int c = 1; c <= kLockChannels; ++c) {
    if (!channel_opened_[size_t(c)]) continue;
    write({kENQ, uint8_t(0x30 + c), 'S'});
    link_ = kLinkWaiting;
    const auto until = plat::real_clock().monotonic() + std::chrono::milliseconds(kShutdownAnswerMs);
    while (link_ == kLinkWaiting) {
      // The remaining time is worked out anew on each pass, so blocks that carry no answer byte
      // cannot stretch the wait past one second per lock.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - plat::real_clock().monotonic());
      if (left.count() <= 0 || !comm_.WaitReceive(uint32_t(left.count()))) break;
    }
    if (link_ == kLinkACK) write({kSTX, '0', '2'});
    link_ = kLinkIdle;
    channel_opened_[size_t(c)] = false;
    channel_lock_[size_t(c)].open = false;
  }
}

void SerialPeripheral::write(const std::vector<uint8_t>& bytes) {
  // A port that is closed or failed loses the frame; nothing is reported.
  comm_.WriteCommData(bytes);
}

void SerialPeripheral::OnVidhostControl(uint32_t command) {
  if (options_.PTZType == 2) {
    ring_.put(command);  // dropped when the ring is full
    return;
  }
  const uint32_t action = action_of(command);
  auto frame = FixedFrame(options_.PTZType, action);
  if (frame.empty()) return;
  write(frame);
  if (action == kOpenLock) {
    // Opening again overwrites the time and so restarts the delay: with a delay of 10, opens at
    // seconds 0 and 6 close at about 16.
    lock_ = {true, plat::clock().monotonic()};
    lock_opened_ = true;
  } else if (action == kCloseLock) {
    lock_ = {false, plat::clock().monotonic()};
    lock_opened_ = false;
  }
}

void SerialPeripheral::Comm1ReceiveData(const uint8_t* data, size_t n) {
  if (n == 0) return;
  // Only these three values are let through, so received data can never set link_ to idle or
  // waiting. The byte is taken in any state, even when no enquiry is out.
  if (data[0] == kLinkSTX || data[0] == kLinkACK || data[0] == kLinkNAK) link_ = data[0];
}

// Keeps the channel inside the tables it later indexes. Channel 17 is refused for a light but
// accepted for a lock.
bool SerialPeripheral::word_valid(uint32_t word) {
  const uint32_t action = action_of(word), c = channel_of(word);
  if (action == kLightOn || action == kLightOff) return c >= 1 && c <= kLightChannels;
  if (action == kOpenLock || action == kCloseLock) return c >= 1 && c <= kLockChannels;
  return false;
}

// Drops the oldest word whether or not it succeeded; the following step may then send the next
// enquiry. A word whose data frame is acknowledged every time takes five steps: the enquiry, three
// sends and this one.
void SerialPeripheral::finish_command() {
  ring_.remove_oldest();
  data_sends_ = 0;
  link_ = kLinkIdle;
}

void SerialPeripheral::handshake_step() {
  switch (link_) {
    case kLinkIdle: {
      // A word no frame exists for leaves at once instead of blocking the ring.
      while (!ring_.empty() && !word_valid(ring_.oldest())) ring_.remove_oldest();
      if (ring_.empty()) return;
      const uint32_t word = ring_.oldest();
      const uint32_t action = action_of(word);
      if (action == kLightOn || action == kLightOff)
        write({kENQ, '0', 'Q'});
      else
        write({kENQ, uint8_t(0x30 + (channel_of(word) & 0xFF)), 'S'});
      data_sends_ = 0;
      // If no answer replaces this value before the next step, that step lands in the default case
      // and gives the word up.
      link_ = kLinkWaiting;
      return;
    }
    case kLinkACK: {
      // An acknowledgement with nothing waiting is stray: back to idle.
      if (ring_.empty()) {
        link_ = kLinkIdle;
        return;
      }
      // A peripheral that acknowledges every data frame gets it only so often.
      if (data_sends_ >= kMaxDataFrameSends) {
        finish_command();
        return;
      }
      const uint32_t word = ring_.oldest();
      // An acknowledgement that came before the enquiry (while idle) may
      // meet a word no frame exists for: it is done with, never indexed by.
      if (!word_valid(word)) {
        finish_command();
        return;
      }
      const uint32_t action = action_of(word), c = channel_of(word);
      if (action == kLightOn || action == kLightOff) {
        // A cleared bit means on. Light 1 has table value 5, thus bit 4: switching it on turns
        // 0xFFFFFFFF into 0xFFFFFFEF. Setting or clearing the same bit again changes nothing, so a
        // repeated send carries the same frame.
        const uint32_t bit = 1u << (kLightBitTable[c - 1] - 1);
        light_word_ = action == kLightOn ? (light_word_ & ~bit) : (light_word_ | bit);
        write(LightFrame(light_word_));
      } else if (action == kOpenLock) {
        write({kSTX, '?', '='});
        channel_lock_[c] = {true, plat::clock().monotonic()};
        channel_opened_[c] = true;
      } else {
        write({kSTX, '0', '2'});
        channel_opened_[c] = false;
      }
      ++data_sends_;
      link_ = kLinkWaiting;
      return;
    }
    default:
      // No answer within the second, STX or NAK: the command is done.
      finish_command();
      return;
  }
}

bool SerialPeripheral::lock_due(const LockTimer& t, plat::SteadyTime now) const {
  // The cast cuts to whole seconds, so 9.9 seconds count as 9 and a delay of 10 is not yet due.
  return t.open && std::chrono::duration_cast<std::chrono::seconds>(now - t.time).count() >=
                       int64_t(options_.CLoseLockDelayTime);
}

void SerialPeripheral::SerialPump() {
  if (options_.PTZType == 2) handshake_step();
  const plat::SteadyTime now = plat::clock().monotonic();
  if (lock_due(lock_, now)) {
    plat::post_message(main_window_, WM_VIDHOST_CONTROL, kVidhostControlSerial, serial_command(kCloseLock, 0));
    // Cleared at once so that the close is posted a single time. lock_opened_ stays set until the
    // close frame is written.
    lock_.open = false;
  }
  if (options_.PTZType != 2) return;
  for (uint32_t c = 1; c <= kLockChannels; ++c) {
    if (!lock_due(channel_lock_[c], now)) continue;
    plat::post_message(main_window_, WM_VIDHOST_CONTROL, kVidhostControlSerial,
                       plat::LParam(serial_command(kCloseLock, c)));
    // channel_opened_ is left alone here, so a recorder that ends before the posted close gets
    // through the ring still closes this channel in Close.
    channel_lock_[c].open = false;
  }
}

}  // namespace rec
