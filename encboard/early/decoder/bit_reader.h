// The decoder's bit reader: most significant bit first over one coded
// picture. Bits past the end of the data read as zeros, so no read leaves the
// buffer whatever the stream says; overrun() tells that it happened.
#pragma once

#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>

namespace earlydec {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next n bits (1..32) without moving.
  uint32_t peek(int n) const { return static_cast<uint32_t>(window() >> (64 - n)); }
  uint32_t get(int n) {
    const uint32_t v = peek(n);
    pos_ += static_cast<size_t>(n);
    return v;
  }
  bool get1() { return get(1) != 0; }
  void skip(size_t n) { pos_ += n; }
  void align() { pos_ = (pos_ + 7) & ~size_t{7}; }
  bool aligned() const { return (pos_ & 7) == 0; }
  size_t position() const { return pos_; }
  // True once a read went past the last byte of the data.
  bool overrun() const { return pos_ > size_ * 8; }

 private:
  // At least 57 bits from the current position, the first at the top (peek
  // reads at most 32); zeros past the end. Inside the data one 8-byte load
  // shifted by the bit offset serves.
  uint64_t window() const {
    const size_t byte = pos_ >> 3;
    uint64_t w = 0;
    if (byte + 8 <= size_) [[likely]] {
      std::memcpy(&w, data_ + byte, 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
      return w << (pos_ & 7);
    }
    for (int i = 0; i < 9; ++i) {
      const size_t at = byte + static_cast<size_t>(i);
      const uint64_t b = at < size_ ? data_[at] : 0;
      const int shift = 56 - 8 * i + static_cast<int>(pos_ & 7);
      if (shift >= 0) w |= b << shift; else w |= b >> -shift;
    }
    return w;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace earlydec
