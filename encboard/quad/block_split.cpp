/*
 * Cuts a gathered video block into chunks and hands each to the caller's function as soon as it is
 * checked, as a pointer into the block rather than a copy.
 */
#include "encboard/quad/block_split.h"

#include <cstring>

namespace encboard::quad {
namespace {

uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian host
}

// The first letter lands in the lowest byte to match rd32, so 00db becomes 0x62643030.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

constexpr uint32_t kChunkLimit = 131072;
constexpr uint32_t kTrailerBytes = 4;

}  // namespace

SplitResult split_video_block(const uint8_t* block, uint32_t bytes, BadPortCount& bad,
                              const std::function<void(const PortChunk&)>& deliver) {
  SplitResult r;
  if (block == nullptr || bytes < kMinBlock || bytes > kMaxBlockBytes) return r;
  int chunks = 0;
  uint32_t pos = 0;
  while (pos < bytes && pos < kChunkLimit) {
    if (++chunks > kMaxBlockChunks) return r;
    // A chunk must hold its head and its trailer within the block.
    if (bytes - pos < 8) return r;
    const uint32_t id = rd32(block + pos);
    const uint32_t length = rd32(block + pos + 4);
    if (length >= kChunkLimit || length < kTrailerBytes || length > bytes - pos - 8) return r;
    // With a length of 100 the port byte is at offset 104, the first of the chunk's last four
    // bytes.
    const int port = block[pos + 8 + length - kTrailerBytes];
    if (port > 3) {
      r.bad_port = port;
      // The test precedes the increment and good blocks leave the count alone, so 101 bad blocks
      // pass and the 102nd fails.
      if (bad.count > kBadBlockLimit) {
        bad.count = 0;
        return r;
      }
      ++bad.count;
      r.ok = true;
      return r;
    }
    if (id != fourcc("00db") && id != fourcc("00dc")) return r;
    deliver(PortChunk{block + pos, length + 8, port, id == fourcc("00db")});
    r.last_port = port;
    pos += length + 8;
    r.consumed = pos;
  }
  r.ok = true;
  return r;
}

}  // namespace encboard::quad
