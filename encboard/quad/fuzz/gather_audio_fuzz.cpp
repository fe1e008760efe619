// Fuzz target of the four-port audio gathering: the first 8 bytes give the
// rings' write position and the host's read position (the first byte's low
// bit folds both into the rings' range); the rest fills rings A and B. Each
// host buffer holds 3,000 bytes: the head and what is delivered must fit,
// and be the rings' bytes from the read position on.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "encboard/quad/gather.h"

using namespace encboard::quad;

namespace {
uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static auto block = std::make_unique<QuadSharedBlock>();
  constexpr uint32_t kRing = kQuadAudioRingSize;
  const bool fold = (data[0] & 1) != 0;
  uint32_t write = rd32(data), read = rd32(data + 4);
  if (fold) {
    write %= kRing + 1;
    read %= kRing + 1;
  }
  block->audio_write_pos = write;
  data += 8;
  size -= 8;
  const size_t fill_a = std::min<size_t>(size, kRing);
  std::memcpy(block->audio_ring_a, data, fill_a);
  std::memset(block->audio_ring_a + fill_a, 0x5A, kRing - fill_a);
  const size_t fill_b = std::min<size_t>(size - fill_a, kRing);
  std::memcpy(block->audio_ring_b, data + fill_a, fill_b);
  std::memset(block->audio_ring_b + fill_b, 0xC3, kRing - fill_b);

  // Exactly the host's buffers: a write past them is caught.
  std::vector<uint8_t> a(kHostAudioBufferSize), b(kHostAudioBufferSize);
  const uint32_t from = read;
  const uint32_t n = gather_audio(*block, read, a.data(), b.data());
  if (n == 0) return 0;
  if (n + 8 > kHostAudioBufferSize || n + 8 > kRing) __builtin_trap();
  if (std::memcmp(a.data(), "01wb", 4) != 0 || std::memcmp(b.data(), "01wb", 4) != 0) __builtin_trap();
  uint32_t len_a, len_b;
  std::memcpy(&len_a, a.data() + 4, 4);
  std::memcpy(&len_b, b.data() + 4, 4);
  if (len_a != n || len_b != n || read != write) __builtin_trap();
  for (uint32_t i = 0; i < n; ++i) {
    if (a[8 + i] != block->audio_ring_a[(from + i) % kRing]) __builtin_trap();
    if (b[8 + i] != block->audio_ring_b[(from + i) % kRing]) __builtin_trap();
  }
  return 0;
}
