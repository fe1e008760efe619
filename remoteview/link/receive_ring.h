// The client's one receive ring: every byte the video link brings is appended
// here and the parser cuts packets out of it. Appending never overwrites
// bytes that are not yet parsed: the caller asks how much room there is and
// takes no more from the socket.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>

namespace remoteview {

constexpr uint32_t kReceiveRingSize = 1105920;  // 0x10E000

class ReceiveRing {
 public:
  ReceiveRing() : buf_(new uint8_t[kReceiveRingSize]) {}
  void reset() { read_ = write_ = 0; }
  uint32_t read_pos() const { return read_; }
  uint32_t write_pos() const { return write_; }
  uint32_t available() const { return write_ >= read_ ? write_ - read_ : write_ - read_ + kReceiveRingSize; }
  // One byte stays free so that a full ring is never mistaken for an empty one.
  uint32_t room() const { return kReceiveRingSize - 1 - available(); }
  // Appends n bytes (in two pieces across the end); false, and nothing
  // appended, when they do not fit.
  bool append(const uint8_t* p, uint32_t n) {
    if (n > room()) return false;
    const uint32_t first = n < kReceiveRingSize - write_ ? n : kReceiveRingSize - write_;
    std::memcpy(&buf_[write_], p, first);
    if (n > first) std::memcpy(&buf_[0], p + first, n - first);
    write_ = (write_ + n) % kReceiveRingSize;
    return true;
  }
  // Copies n bytes starting `offset` bytes after the read position; false when
  // fewer are there.
  bool peek(uint32_t offset, uint32_t n, uint8_t* out) const {
    if (uint64_t(offset) + n > available()) return false;
    const uint32_t pos = (read_ + offset) % kReceiveRingSize;
    const uint32_t first = n < kReceiveRingSize - pos ? n : kReceiveRingSize - pos;
    std::memcpy(out, &buf_[pos], first);
    if (n > first) std::memcpy(out + first, &buf_[0], n - first);
    return true;
  }
  // Consumes n bytes (at most what is there).
  void consume(uint32_t n) {
    if (n > available()) n = available();
    read_ = (read_ + n) % kReceiveRingSize;
  }
  // Test hook: places both positions (the ring empty) at p.
  void set_positions_for_test(uint32_t p) { read_ = write_ = p % kReceiveRingSize; }

 private:
  std::unique_ptr<uint8_t[]> buf_;
  uint32_t read_ = 0, write_ = 0;
};

}  // namespace remoteview
