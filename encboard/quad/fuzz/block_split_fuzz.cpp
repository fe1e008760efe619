// Fuzz target of the four-port block split: the input is a gathered video
// block (chunks with a port trailer each). Every chunk handed on must lie
// inside the block and name a port 0 to 3; the count of blocks with a bad
// port lives on from one input to the next, as it does on a processor.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encboard/quad/block_split.h"

using namespace encboard::quad;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static BadPortCount bad;
  // An exact copy, so that a read past the block's end is caught.
  std::vector<uint8_t> block(data, data + size);
  const uint8_t* begin = block.data();
  const uint32_t bytes = static_cast<uint32_t>(size);
  uint32_t handed = 0;
  const SplitResult r = split_video_block(begin, bytes, bad, [&](const PortChunk& c) {
    if (c.bytes < begin || c.size < 12 || c.bytes + c.size > begin + size) __builtin_trap();
    if (c.port < 0 || c.port > 3) __builtin_trap();
    handed += c.size;
  });
  if (r.ok && r.bad_port < 0 && r.consumed != handed) __builtin_trap();
  if (r.consumed > bytes || bad.count > kBadBlockLimit + 1) __builtin_trap();
  return 0;
}
