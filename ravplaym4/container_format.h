// The "4MZQ" container: a 40-byte file head, then blocks, each a 48-byte
// block head and a run of sub-blocks (a 20-byte head and its payload) of
// compressed video or IMA ADPCM sound. All numbers are little-endian; times
// count in 1/64 s. Three fields of the block head are stored 0x1000 above
// their value (sound pairing, sub-block count, frame rate).
//
// This static part is shared by the player library and the tools that write
// such files (mzq4gen).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mzq4 {

static_assert(std::endian::native == std::endian::little,
              "the container heads are read by copying their bytes");

inline constexpr char kMagic[4] = {'4', 'M', 'Z', 'Q'};
inline constexpr uint32_t kLowestVersion = 0x20020202;
inline constexpr uint32_t kStandardVersion = 0x20020204;
inline constexpr uint32_t kBias = 0x1000;

// Content kinds (file head offset 16).
inline constexpr uint16_t kContentVideo = 0x1001;
inline constexpr uint16_t kContentSound = 0x1002;
inline constexpr uint16_t kContentBoth = 0x1003;
inline constexpr bool content_has_video(uint32_t kind) { return kind == kContentVideo || kind == kContentBoth; }
inline constexpr bool content_has_sound(uint32_t kind) { return kind == kContentSound || kind == kContentBoth; }

// Video standard (offset 18): 0x1001 is 288 lines, anything else 240.
inline constexpr uint16_t kStandard288 = 0x1001;
inline constexpr uint16_t kStandard240 = 0x1002;
// Picture size (offset 28).
inline constexpr uint32_t kSizeNormal = 0x1001;   // 352 wide
inline constexpr uint32_t kSizeQuarter = 0x1002;  // 176 x half the lines
inline constexpr uint32_t kSizeDouble = 0x1003;   // 704 x twice the lines

// Block types.
inline constexpr uint32_t kBlockKey = 0x1001;        // one intra picture
inline constexpr uint32_t kBlockTripleIntra = 0x1002;
inline constexpr uint32_t kBlockPredicted = 0x1003;
inline constexpr uint32_t kBlockEmpty = 0x1004;      // two sub-blocks, no picture
inline constexpr uint32_t kBlockBidir = 0x1005;      // P then up to two B
inline constexpr bool is_block_type(uint32_t t) { return t >= kBlockKey && t <= kBlockBidir; }
// Video sub-blocks a block of this type needs (0 for an unknown type).
inline constexpr uint32_t video_sub_blocks_needed(uint32_t type) {
  switch (type) {
    case kBlockKey: case kBlockPredicted: return 1;
    case kBlockEmpty: return 2;
    case kBlockTripleIntra: case kBlockBidir: return 3;
    default: return 0;
  }
}

// Sub-block types.
inline constexpr uint32_t kSubSoundFresh = 0x1001;  // ADPCM state starts at zero
inline constexpr uint32_t kSubSoundCont = 0x1002;   // ADPCM state carries on
inline constexpr uint32_t kSubVideoA = 0x1003;
inline constexpr uint32_t kSubVideoB = 0x1004;
inline constexpr uint32_t kSubVideoC = 0x1005;
inline constexpr bool is_sound_sub(uint32_t t) { return t == kSubSoundFresh || t == kSubSoundCont; }
inline constexpr bool is_video_sub(uint32_t t) { return t >= kSubVideoA && t <= kSubVideoC; }

inline constexpr uint32_t kMaxSoundPayload = 1023;
inline constexpr uint32_t kMaxVideoPayload = 102400;
inline constexpr uint32_t kSoundPayloadBytes = 160;  // 320 samples of 4 bits
inline constexpr uint32_t kSoundSamplesPerSub = 320;

struct PlayM4FileHead {
  char magic[4];
  uint8_t unread4[4];           // the standard head holds FE B3 D0 D6
  uint32_t version;
  uint32_t unread12;
  uint16_t content_kind;
  uint16_t video_standard;
  uint16_t sound_channels;      // channels + 0x1000
  uint16_t bits_per_sample;
  uint32_t samples_per_second;
  uint32_t picture_size;
  uint8_t unread32[8];
};
static_assert(sizeof(PlayM4FileHead) == 40);

struct PlayM4BlockHead {
  uint32_t sync;                // 1
  uint32_t frame_number;        // of the block's first picture
  uint32_t time;                // 1/64 s
  uint32_t sound_pairing;       // flag (+0x1000 when stored)
  uint32_t sub_block_count;     // (+0x1000 when stored)
  uint32_t unread20;
  uint32_t block_type;
  uint32_t frame_rate;          // (+0x1000 when stored)
  uint32_t intra_quantiser;
  uint32_t inter_quantiser;
  uint32_t bidir_quantiser;
  uint32_t unread44;
};
static_assert(sizeof(PlayM4BlockHead) == 48);

struct PlayM4SubBlockHead {
  uint32_t type;
  uint8_t unread4[12];          // handed to the decoder with the payload
  uint32_t length;              // payload bytes
};
static_assert(sizeof(PlayM4SubBlockHead) == 20);

inline constexpr size_t kFileHeadSize = sizeof(PlayM4FileHead);
inline constexpr size_t kBlockHeadSize = sizeof(PlayM4BlockHead);
inline constexpr size_t kSubHeadSize = sizeof(PlayM4SubBlockHead);

template <typename T>
inline T load(const void* bytes) {
  T v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}
template <typename T>
inline void store(void* bytes, const T& v) {
  std::memcpy(bytes, &v, sizeof v);
}
inline uint32_t load_u32(const void* bytes) { return load<uint32_t>(bytes); }

// Stored form <-> value form of the three biased fields.
inline void unbias(PlayM4BlockHead& h) {
  h.sound_pairing -= kBias;
  h.sub_block_count -= kBias;
  h.frame_rate -= kBias;
}
inline void bias(PlayM4BlockHead& h) {
  h.sound_pairing += kBias;
  h.sub_block_count += kBias;
  h.frame_rate += kBias;
}

// The 40-byte head that the playback program puts in front of a stream file
// without one: video and sound, 288 lines, one channel of 16-bit sound at
// 8,000 samples per second, 352 pixels wide.
PlayM4FileHead standard_file_head();

}  // namespace mzq4
