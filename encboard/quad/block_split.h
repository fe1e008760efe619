// The four ports of a processor share one video ring: every chunk carries a
// four-byte trailer at the end of its data whose first byte is the port the
// picture belongs to. The service thread splits each gathered block into its
// chunks and hands each to its port's recording.
#pragma once
#include <cstdint>
#include <functional>

namespace encboard::quad {

inline constexpr uint32_t kMinBlock = 40;
inline constexpr uint32_t kMaxBlockBytes = 131071;
inline constexpr uint32_t kMaxAudioBlock = 2000;
inline constexpr int kMaxBlockChunks = 25;
inline constexpr int kBadBlockLimit = 100;

// One chunk of a block: its bytes (head, data and trailer) and its port.
struct PortChunk {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;  // 8 + the length field
  int port = 0;
  bool key = false;   // "00db"
};

struct SplitResult {
  bool ok = false;          // the hand-over succeeded
  int last_port = -1;       // the port of the last chunk handed on
  uint32_t consumed = 0;    // the bytes of the chunks walked
  int bad_port = -1;        // the port byte above 3 that dropped the rest, if any
};

// Counts blocks whose chunks named a port above 3 (one per processor's
// recorder; only the service thread of that processor uses it).
struct BadPortCount {
  int count = 0;
};

// Walks a video block and calls deliver for each chunk in order. A port above
// 3 drops the rest of the block: the block still succeeds until more than 100
// such blocks were seen, then the call fails and the count starts again. A
// block with more than 25 chunks, a chunk of 131,072 bytes or more, an id
// other than "00db" / "00dc", a chunk that runs past the end of the block or
// one too short to hold its trailer fails; chunks before it were delivered.
SplitResult split_video_block(const uint8_t* block, uint32_t bytes, BadPortCount& bad,
                              const std::function<void(const PortChunk&)>& deliver);

}  // namespace encboard::quad
