/*
 * Moves bytes through a circular buffer with a read and a write index, both kept within 0 to
 * last_. write advances one index and take the other, while both also count what is waiting under
 * the same mutex. Equal indexes mean empty, so a write that would make them meet by filling the
 * ring is refused. What take hands out is also appended to an attached key buffer, and a fall to
 * the low threshold calls the owner back.
 */
#include "ravplaym4/stream_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/clock.h"

namespace ravplay {

std::unique_ptr<StreamSource> StreamSource::create(uint32_t size, int32_t port) {
  // Zero is refused because last_ is size - 1 and would wrap around.
  if (size == 0) return nullptr;
  std::unique_ptr<StreamSource> s(new (std::nothrow) StreamSource());
  if (!s) return nullptr;
  s->alloc_.reset(new (std::nothrow) uint8_t[size_t{size} + 16]);
  if (!s->alloc_) return nullptr;
  s->data_ = s->alloc_.get();
  s->last_ = size - 1;
  s->port_ = port;
  return s;
}

uint64_t StreamSource::remaining_locked() const {
  return write_ >= read_ ? write_ - read_ : last_ - read_ + 1 + write_;
}

uint32_t StreamSource::remaining() const {
  std::lock_guard lk(lock_);
  return static_cast<uint32_t>(remaining_locked());
}

bool StreamSource::write(const void* data, uint32_t n) {
  const auto* in = static_cast<const uint8_t*>(data);
  std::lock_guard lk(lock_);
  const uint64_t w = write_, r = read_, l = last_;
  if (w >= r) {
    if (w + n <= l) {
      std::memcpy(data_ + w, in, n);
      write_ = w + n;
      return true;
    }
    // The new write index must stay behind the read index after wrapping. With last_ 9, w 8, r 4
    // and n 4, 12 < 13 passes: two bytes go to the end, two to the start, and write_ becomes 2.
    if (w + n < r + l) {
      uint64_t first = l - w + 1;
      std::memcpy(data_ + w, in, first);
      std::memcpy(data_, in + first, n - first);
      write_ = w + n - l - 1;
      return true;
    }
    return false;
  }
  if (w + n < r) {
    std::memcpy(data_ + w, in, n);
    write_ = w + n;
    return true;
  }
  return false;
}

size_t StreamSource::take(void* dest, size_t n) {
  auto* out = static_cast<uint8_t*>(dest);
  size_t taken = 0;
  PLAYM4_SourceBufCallBack cb = nullptr;
  uint32_t cb_remaining = 0, cb_user = 0;
  {
    std::lock_guard lk(lock_);
    const uint64_t w = write_, r = read_, l = last_;
    if (r < w) {
      taken = static_cast<size_t>(std::min<uint64_t>(n, w - r));
      std::memcpy(out, data_ + r, taken);
      read_ = r + taken;
    } else if (r > w) {
      if (r + n > l) {
        size_t tail = static_cast<size_t>(std::min<uint64_t>(l - r + 1, n));
        std::memcpy(out, data_ + r, tail);
        size_t head = static_cast<size_t>(std::min<uint64_t>(n - tail, w));
        std::memcpy(out + tail, data_, head);
        taken = tail + head;
        read_ = (r + tail > l) ? head : r + tail;
      } else {
        // The waiting bytes run to the end of the ring here, so all n are available without
        // wrapping.
        std::memcpy(out, data_ + r, n);
        taken = n;
        read_ = r + n;
      }
    }
    // A read too large for the free space is left out whole, never cut.
    if (last_key_ && taken && taken <= last_key_->free_space()) {
      std::memcpy(last_key_->data.get() + last_key_->used, out, taken);
      last_key_->used += taken;
    }
    if (low_cb_ && !low_fired_ && remaining_locked() <= low_threshold_) {
      low_fired_ = true;
      cb = low_cb_;
      cb_remaining = static_cast<uint32_t>(remaining_locked());
      cb_user = low_user_;
    }
  }
  // Sleeping and calling back happen after the lock is released, so a writer can get in and the
  // callback may itself call write without deadlocking.
  if (taken < n) plat::sleep_ms(5);
  if (cb) cb(port_, cb_remaining, cb_user, nullptr);
  return taken;
}

void StreamSource::reset() {
  // Only the indexes go back; the callback, its fired flag and the key buffer stay as they were.
  std::lock_guard lk(lock_);
  write_ = read_ = 0;
}

void StreamSource::attach_last_key(LastKeyBuffer* buffer) {
  // The pointer is borrowed, so it must be replaced or set to null before its buffer is freed.
  std::lock_guard lk(lock_);
  last_key_ = buffer;
}

void StreamSource::trim_last_key(uint64_t k) {
  std::lock_guard lk(lock_);
  if (!last_key_ || k >= last_key_->used) return;
  uint8_t* d = last_key_->data.get();
  // The ranges may overlap, hence memmove: with 100 bytes used and k 30, bytes 70 to 99 move to
  // the front.
  std::memmove(d, d + (last_key_->used - k), k);
  last_key_->used = k;
}

uint64_t StreamSource::last_key_data_size() {
  std::lock_guard lk(lock_);
  if (!last_key_) return 0;
  const uint64_t unread = remaining_locked();
  if (unread == 0 || unread > last_key_->free_space()) return last_key_->used;
  // Neither used nor read_ advances, so a later take appends these same bytes at the same place.
  uint8_t* dest = last_key_->data.get() + last_key_->used;
  if (read_ <= write_) {
    std::memcpy(dest, data_ + read_, unread);
  } else {
    const uint64_t tail = last_ - read_ + 1;
    std::memcpy(dest, data_ + read_, tail);
    std::memcpy(dest + tail, data_, write_);
  }
  return last_key_->used + unread;
}

bool StreamSource::probe_lock(uint32_t timeout_ms) {
  // A timeout of 0 still tries once; 3 gives four tries with three sleeps between.
  for (uint32_t waited = 0;; ++waited) {
    if (lock_.try_lock()) {
      lock_.unlock();
      return true;
    }
    if (waited >= timeout_ms) return false;
    plat::sleep_ms(1);
  }
}

void StreamSource::set_low_callback(uint32_t threshold, PLAYM4_SourceBufCallBack cb,
                                    uint32_t user) {
  std::lock_guard lk(lock_);
  // The fired flag is left alone, so a new callback stays silent after an earlier firing until
  // rearm_low_callback.
  low_threshold_ = threshold;
  low_cb_ = cb;
  low_user_ = user;
}

void StreamSource::rearm_low_callback() {
  std::lock_guard lk(lock_);
  low_fired_ = false;
}

}  // namespace ravplay
