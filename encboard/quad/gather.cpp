/*
 * Moves the bytes a processor has added to its shared rings since the last call into flat host
 * buffers. Each gather call samples the write position once, compares it with the caller's read
 * position, copies one plain span or the two parts of a wrapped one, and then sets the read
 * position to that sample. A position or span that fails the range checks is dropped by putting
 * both positions back to 0.
 */
#include "encboard/quad/gather.h"

#include <cstring>

namespace encboard::quad {
namespace {

void reset_video(QuadSharedBlock& b, uint32_t& read_pos) {
  read_pos = 0;
  store_word(b.video_ready, 0);
  store_word(b.video_write_pos, 0);
}

void reset_audio(QuadSharedBlock& b, uint32_t& read_pos) {
  read_pos = 0;
  store_word(b.audio_write_pos, 0);
}

void put_head(uint8_t* buf, uint32_t length) {
  std::memcpy(buf, "01wb", 4);
  std::memcpy(buf + 4, &length, 4);
}

}  // namespace

uint32_t gather_video(QuadSharedBlock& b, uint32_t& read_pos, uint8_t* out, RingRefusal* refused) {
  if (load_word(b.video_ready) == 0) return 0;
  const uint32_t w = load_word(b.video_write_pos);
  const uint32_t r = read_pos;
  constexpr uint32_t kRing = kQuadVideoRingSize;
  auto refuse = [&](long long address, long long length, int code) {
    if (refused != nullptr) *refused = RingRefusal{address, length, code};
    reset_video(b, read_pos);
    return 0u;
  };
  // A position equal to kRing passes, as the end of a plain span; a wrapped copy from there has a
  // first part of 0 bytes.
  if (w > kRing || r > kRing) return refuse(w, r, 0);
  if (w < r) {
    const uint32_t first = kRing - r;
    const uint32_t total = first + w;
    if (first > kRing - 1) return refuse(r, first, 1);
    if (w > kRing - 1 || total > kRing - 1) return refuse(w, total, 3);
    // With r = kRing - 100 and w = 40, 100 bytes come from the ring's end and 40 from its start,
    // 140 in all.
    std::memcpy(out, b.video_ring + r, first);
    std::memcpy(out + first, b.video_ring, w);
    read_pos = w;
    return total;
  }
  // Equal positions give length 0, which returns 0 without a reset.
  const uint32_t length = w - r;
  if (length >= kRing) return refuse(r, length, 0);
  std::memcpy(out, b.video_ring + r, length);
  read_pos = w;
  return length;
}

uint32_t gather_audio(QuadSharedBlock& b, uint32_t& read_pos, uint8_t* a, uint8_t* b_out) {
  const uint32_t w = load_word(b.audio_write_pos);
  const uint32_t r = read_pos;
  constexpr uint32_t kRing = kQuadAudioRingSize;
  if (w == r) return 0;
  if (w > kRing || r > kRing) {
    reset_audio(b, read_pos);
    return 0;
  }
  uint32_t length = 0;
  if (w < r) {
    const uint32_t first = kRing - r;
    if (first + 8 >= kRing || first + w + 8 >= kRing) {
      reset_audio(b, read_pos);
      return 0;
    }
    std::memcpy(a + 8, b.audio_ring_a + r, first);
    std::memcpy(b_out + 8, b.audio_ring_b + r, first);
    std::memcpy(a + 8 + first, b.audio_ring_a, w);
    std::memcpy(b_out + 8 + first, b.audio_ring_b, w);
    length = first + w;
  } else {
    length = w - r;
    if (length + 8 > kRing) {
      reset_audio(b, read_pos);
      return 0;
    }
    std::memcpy(a + 8, b.audio_ring_a + r, length);
    std::memcpy(b_out + 8, b.audio_ring_b + r, length);
  }
  put_head(a, length);
  put_head(b_out, length);
  read_pos = w;
  return length;
}

}  // namespace encboard::quad
