// A byte ring with one writer and one reader: one byte always stays free, so
// it holds at most size - 1 bytes. The storage is allocated once.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vidhost {

class ByteRing {
 public:
  ByteRing() = default;
  explicit ByteRing(uint32_t size) { allocate(size); }
  void allocate(uint32_t size) {
    size_ = size;
    data_ = std::make_unique<uint8_t[]>(size);
    std::memset(data_.get(), 0, size);
    reset();
  }
  bool allocated() const { return data_ != nullptr; }
  uint32_t size() const { return size_; }
  const uint8_t* storage() const { return data_.get(); }
  void reset() {
    read_.store(0, std::memory_order_relaxed);
    write_.store(0, std::memory_order_relaxed);
  }
  uint32_t read_pos() const { return read_.load(std::memory_order_acquire); }
  uint32_t write_pos() const { return write_.load(std::memory_order_acquire); }
  uint32_t used() const { return used_between(read_pos(), write_pos()); }
  uint32_t used_between(uint32_t r, uint32_t w) const { return w >= r ? w - r : w + size_ - r; }
  // Bytes that can still be written (one stays free).
  uint32_t free_space() const { return size_ - 1 - used(); }

  // Writer: appends n bytes, or nothing when they do not fit.
  bool write(const uint8_t* p, uint32_t n) {
    if (n > free_space()) return false;
    uint32_t w = write_.load(std::memory_order_relaxed);
    const uint32_t first = std::min(n, size_ - w);
    std::memcpy(data_.get() + w, p, first);
    std::memcpy(data_.get(), p + first, n - first);
    write_.store((w + n) % size_, std::memory_order_release);
    return true;
  }
  // Reader: copies n bytes from position pos (no consumption).
  void peek(uint32_t pos, uint8_t* out, uint32_t n) const {
    const uint32_t first = std::min(n, size_ - pos);
    std::memcpy(out, data_.get() + pos, first);
    std::memcpy(out + first, data_.get(), n - first);
  }
  uint32_t advance(uint32_t pos, uint64_t n) const { return uint32_t((pos + n % size_) % size_); }
  void set_read_pos(uint32_t pos) { read_.store(pos, std::memory_order_release); }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint32_t size_ = 0;
  std::atomic<uint32_t> read_{0};
  std::atomic<uint32_t> write_{0};
};

}  // namespace vidhost
