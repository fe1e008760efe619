// Byte layout of the recording file: a RIFF AVI whose header always takes
// exactly 2,048 bytes, so that a file cut short by a power loss still has its
// chunks at known places. Shared by the writer and every reader.
#pragma once
#include <cstdint>
#include <cstring>

namespace aviformat {

constexpr uint32_t kHeaderSize = 2048;
constexpr uint32_t kMoviListOffset = 2036;  // "LIST" of the movi list
constexpr uint32_t kMoviSizeOffset = 2040;
constexpr uint32_t kMoviIdOffset = 2044;    // "movi"; index offsets count from here
constexpr uint32_t kFirstChunkOffset = 2048;
constexpr uint32_t kMaxChunk = 0x20000;     // chunk data counts must stay below this
constexpr uint32_t kMinChunk = 32;
constexpr uint32_t kWriteBufferSize = 0x30000;
constexpr uint32_t kIndexPass = 0x20000;    // the index is written in passes of this size
constexpr uint32_t kTrailerSize = 62;
constexpr uint32_t kIndexGrowth = 256;       // the index's first storage; it then doubles
// A recording writer hands the file its chunks in writes of about this size,
// ending at multiples of kWriteAlign in the file.
constexpr uint32_t kRecordWriteBatch = 0x40000;
constexpr uint32_t kWriteAlign = 0x10000;
constexpr uint32_t kMaxFillPerCall = 26;
constexpr uint32_t kMaxSpeechChunk = 4000;  // speech chunks must stay below this

// Header field offsets.
constexpr uint32_t kRiffSize = 4;
constexpr uint32_t kHdrlSize = 16;
constexpr uint32_t kAvihTotalFrames = 48;
constexpr uint32_t kAvihStreams = 56;
constexpr uint32_t kAvihSuggestedBuffer = 60;
constexpr uint32_t kAvihWidth = 64;
constexpr uint32_t kAvihHeight = 68;
constexpr uint32_t kVidsHandler = 112;
constexpr uint32_t kVidsScale = 128;
constexpr uint32_t kVidsRate = 132;
constexpr uint32_t kVidsLength = 140;
constexpr uint32_t kVidsSuggestedBuffer = 144;
constexpr uint32_t kVidsFrame = 156;
constexpr uint32_t kBitmapHeader = 172;
constexpr uint32_t kSpeechListOffset = 212;  // "LIST" of the speech stream, or "JUNK" without one
constexpr uint32_t kAudsType = 232;
constexpr uint32_t kAudsLength = 264;
constexpr uint32_t kAudsSuggestedBuffer = 268;

// The WAV file written when a recording has no video.
constexpr uint32_t kWavHeaderSize = 58;
constexpr uint32_t kWavDataSize = 54;

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

inline uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void wr32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void wr16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void wr4cc(uint8_t* p, const char (&s)[5]) { std::memcpy(p, s, 4); }

// True when picture data begins like an MPEG-4 key picture: bytes 2 and 3 are
// 1 and 0 (video object start) or 1 and 0xB0 (visual object sequence start).
inline bool is_key_picture(const uint8_t* data, uint32_t len) {
  return len >= 4 && data[2] == 1 && (data[3] == 0 || data[3] == 0xB0);
}

struct IndexEntry {
  uint32_t id;
  uint32_t flags;   // 0x10 for key pictures and speech
  uint32_t offset;  // of the chunk head, counted from "movi" at 2044
  uint32_t size;    // data bytes as given in the chunk head
};
constexpr uint32_t kIndexKeyFlag = 0x10;

}  // namespace aviformat
