// Fuzz target of the four-port video gathering: the first 12 bytes give the
// ready word, the ring's write position and the host's read position (the
// first byte's low bit folds both positions into the ring's range, so that
// plain and wrapped spans are reached as often as wild ones); the rest fills
// the ring. What is delivered must fit the host buffer and be the ring's
// bytes from the read position on.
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
  if (size < 12) return 0;
  static auto block = std::make_unique<QuadSharedBlock>();
  constexpr uint32_t kRing = kQuadVideoRingSize;
  const bool fold = (data[0] & 1) != 0;
  uint32_t write = rd32(data + 4), read = rd32(data + 8);
  if (fold) {
    write %= kRing + 1;
    read %= kRing + 1;
  }
  block->video_ready = rd32(data);
  block->video_write_pos = write;
  const size_t fill = std::min<size_t>(size - 12, kRing);
  std::memcpy(block->video_ring, data + 12, fill);
  std::memset(block->video_ring + fill, 0xA5, kRing - fill);

  std::vector<uint8_t> out(kHostVideoBufferSize);
  const uint32_t from = read;
  RingRefusal refused;
  const uint32_t n = gather_video(*block, read, out.data(), &refused);
  if (n > kHostVideoBufferSize || n >= kRing) __builtin_trap();
  if (n > 0) {
    if (refused.code >= 0 || read != write) __builtin_trap();
    for (uint32_t i = 0; i < n; ++i)
      if (out[i] != block->video_ring[(from + i) % kRing]) __builtin_trap();
  }
  if (refused.code >= 0 && (read != 0 || block->video_write_pos != 0 || block->video_ready != 0)) __builtin_trap();
  return 0;
}
