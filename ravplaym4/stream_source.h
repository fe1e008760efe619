// The stream source of a port: a ring that Rav_PlayM4_InputData fills whole
// or not at all, and that the block reader drains into its parse window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ravplaym4/ravplaym4.h"

namespace ravplay {

// The stream data since the newest key block, kept for a caller that wants
// to start another decoder there. It lives on the port, from
// Rav_PlayM4_InitLastKeyBuf to Rav_PlayM4_ReleaseLastKeyBuf, and is filled
// under the source's lock.
struct LastKeyBuffer {
  std::unique_ptr<uint8_t[]> data;
  uint64_t used = 0;
  uint64_t last = 0;  // size - 1
  uint64_t free_space() const { return last - used + 1; }
};

class StreamSource {
 public:
  // A ring of `size` bytes; null when it cannot be allocated.
  static std::unique_ptr<StreamSource> create(uint32_t size, int32_t port);

  // Appends all of data or nothing; the ring never holds all `size` bytes.
  bool write(const void* data, uint32_t n);
  // Takes up to n bytes (TakeStreamBytes); sleeps 5 ms when fewer came than
  // asked; fires the source-buffer-low callback once per arming.
  size_t take(void* dest, size_t n);
  // Bytes waiting.
  uint32_t remaining() const;
  void reset();

  // The last-key buffer that takes a copy of every read (null: none).
  void attach_last_key(LastKeyBuffer* buffer);
  // TrimLastKeyBuffer: keeps the newest k bytes.
  void trim_last_key(uint64_t k);
  // Copies the unread bytes behind the kept ones when all of them fit;
  // returns the bytes kept plus those copied.
  uint64_t last_key_data_size();
  // Waits up to timeout_ms for the lock and gives it back at once.
  bool probe_lock(uint32_t timeout_ms);

  void set_low_callback(uint32_t threshold, PLAYM4_SourceBufCallBack cb, uint32_t user);
  void rearm_low_callback();

 private:
  StreamSource() = default;
  uint64_t remaining_locked() const;

  mutable std::mutex lock_;
  LastKeyBuffer* last_key_ = nullptr;
  std::unique_ptr<uint8_t[]> alloc_;
  uint8_t* data_ = nullptr;
  uint64_t last_ = 0;  // size - 1
  uint64_t write_ = 0;
  uint64_t read_ = 0;
  int32_t port_ = 0;
  PLAYM4_SourceBufCallBack low_cb_ = nullptr;
  uint32_t low_threshold_ = 0;
  uint32_t low_user_ = 0;
  bool low_fired_ = false;
};

}  // namespace ravplay
