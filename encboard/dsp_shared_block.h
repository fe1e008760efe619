// The block of memory that the host shares with each media processor
// ("Memory%d", 292,832 bytes). Host and processor program meet only here and
// in the event "Message%d"; this header is the contract both sides keep.
//
// Every word is a 32-bit little-endian integer at a fixed byte offset. Each
// word has one writer at a time. Words that both sides touch are accessed
// through the inline helpers below (std::atomic_ref on the block memory):
//  - the processor publishes ring positions and the data-ready word with a
//    release store after it has written the bytes they describe, and the host
//    reads them with an acquire load before it copies those bytes;
//  - the host writes a setting's values and then sets its request bit with a
//    release read-modify-write, so the processor that sees the bit (acquire)
//    also sees the values;
//  - read-modify-write updates of the request word are atomic, which also
//    serialises the host threads that set and clear bits at the same time.
// Byte areas (rings, pictures, texts, masks) are plain memory ordered by those
// words.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace encboard {

inline constexpr std::size_t kDspSharedBlockSize = 292832;
inline constexpr std::uint32_t kVideoRingSize = 0x20000;   // 131,072
inline constexpr std::uint32_t kAudioRingSize = 4000;
inline constexpr std::uint32_t kMotionGridBytes = 396;      // 22 x 18 macroblocks
inline constexpr std::uint32_t kRawCifFrameSize = 152064;  // 352x288 I420
inline constexpr std::uint32_t kCoverMaskSize = 768;        // 32 x 24 cells
inline constexpr std::uint32_t kDetectResultSize = 48;
inline constexpr std::uint32_t kSpeechPcmSize = 4096;
inline constexpr std::uint32_t kOsdBytes = 40;

// Request and state bits of CommFlag. Level bits stay as the host leaves them;
// one-shot bits are set by the host after the values that go with them and are
// cleared by the processor when it has taken them.
enum CommFlagBits : std::uint32_t {
  OsdOff = 0x2,                   // level: burnt-in text off
  PreviewOn = 0x8,                // level: live picture into the overlay at POffice
  StreamOn = 0x10,                // level: encode and fill the video ring
  VideoParaChanged = 0x20,        // one-shot: take brightness, contrast, hue, saturation
  PrecisionChanged = 0x200,       // one-shot: take MotionValu
  FrDetectRequest = 0x800,        // one-shot: answer in BusyFlag bit 0x40
  BeDetectRequest = 0x1000,       // one-shot: answer in BusyFlag bit 0x40 and DetectResult
  MotionDetectOn = 0x2000,        // level: compute MotionGrid
  AudioEncodeOn = 0x4000,         // level: encode speech into the audio ring
  RawFrameOn = 0x8000,            // level: store raw pictures in RawCifFrame
  KeyPictureRequest = 0x10000,    // one-shot: next picture is a key picture
  D1Request = 0x20000,            // one-shot: capture D1
  RecModeOn = 0x40000,            // level: D1 recording mode
  RotateRequest = 0x200000,       // one-shot: take ResiveFlag2
  NetSideBit = 0x400000,          // never set by the host
  ResetRequest = 0x80000000u,     // one-shot: reset the channel
};

// The bits that make a processor encode pictures and speech. Bring-up leaves
// them clear: the host sets them when it starts the channel (ChannelOpen, a
// recording start, a network stream start) and clears them when it closes
// the channel, so a processor whose channel nobody started does no encoding
// work. It still sends its notices, answers requests and two-wire transfers,
// and draws the preview, motion grid and raw pictures when asked.
inline constexpr std::uint32_t kEncodeBits = StreamOn | AudioEncodeOn;

// Other bits.
inline constexpr std::uint32_t kBusyDetectAnswer = 0x40;     // BusyFlag
inline constexpr std::uint32_t kIicPending = 0x100000;       // IICCommFlag
inline constexpr std::uint32_t kErrorNoVideo = 0x1;          // ErrorFlag
inline constexpr std::uint32_t kErrorIic = 0x4;              // ErrorFlag
inline constexpr std::uint32_t kBmpCifTaken = 0x1;           // BmpFulFl
inline constexpr std::uint32_t kBmpD1Taken = 0x2;            // BmpFulFl
inline constexpr std::uint32_t kNewCoverMask = 0x10000;      // MastotSet
inline constexpr std::uint32_t kIicReadBit = 0x80000000u;    // IICRwFlmW

// RegStatu, the encoder word (written whole by the host).
namespace reg_statu {
inline constexpr std::uint32_t kStandardMask = 0x7;          // bits 0-2, written by the processor
inline constexpr std::uint32_t kStandardPal = 1, kStandardNtsc = 2, kStandardSecam = 3;
inline constexpr int kQualityShift = 3;                      // bits 3-5
inline constexpr std::uint32_t kQualityMask = 0x7u << kQualityShift;
inline constexpr int kFrameRateShift = 6;                    // bits 6-10
inline constexpr std::uint32_t kFrameRateMask = 0x1Fu << kFrameRateShift;
inline constexpr int kKeyIntervalShift = 11;                 // bits 11-18
inline constexpr std::uint32_t kKeyIntervalMask = 0xFFu << kKeyIntervalShift;
inline constexpr std::uint32_t kBit19 = 1u << 19;            // cleared whenever bits 6-18 are written
inline constexpr int kQuantShift = 20;                       // bits 20-24
inline constexpr std::uint32_t kQuantMask = 0x1Fu << kQuantShift;
}  // namespace reg_statu

struct DspSharedBlock {
  std::uint32_t BusyFlag;         // 0      processor
  std::uint32_t CommFlag;         // 4      host sets, processor clears one-shot bits
  std::uint32_t IICCommFlag;      // 8      host sets, processor clears
  std::uint32_t ErrorFlag;        // 12     processor
  std::uint32_t RegStatu;         // 16     host (standard bits by the processor)
  std::int32_t MotionValu;        // 20     host
  std::int32_t ExitFlag;          // 24     host: -1 ends the program
  std::int32_t ResiveFlag2;       // 28     host: rotation 0, 90, 270
  std::int32_t ResiveFlag3;       // 32     reserved
  std::int32_t Bitrat;            // 36     host: bits per second
  std::int32_t TXpos;             // 40     host: x of text line A
  std::int32_t TYpos;             // 44     host: y of text line A
  std::uint8_t reserved48[8];     // 48
  std::int32_t DXpos;             // 56     reserved for the processor
  std::uint8_t reserved60[4];     // 60
  std::uint8_t PrinWDat1[40];     // 64     host: text line B display bytes
  std::uint8_t reserved104[10];   // 104
  std::uint8_t PrinWDat2[40];     // 114    host: text line A display bytes
  std::uint8_t reserved154[10];   // 154
  std::int32_t PXpos;             // 164    host: x of text line B
  std::int32_t PYpos;             // 168    host: y of text line B
  std::int32_t BrightnessValue;   // 172
  std::int32_t ContrastValue;     // 176
  std::int32_t HueValue;          // 180
  std::int32_t SaturationValue;   // 184
  std::int32_t DLeft;             // 188    zoom rectangle, D1 pixel coordinates
  std::int32_t DTop;              // 192
  std::int32_t DRight;            // 196
  std::int32_t DBottom;           // 200
  std::int32_t ExitDspFlag;       // 204    host: -1 channel closed / processor stopping
  std::uint32_t DPhyAdr;          // 208    host: overlay physical address (0 = released)
  std::int32_t Dstride;           // 212    host: 2048
  std::int32_t Dbpp;              // 216    host: 2
  std::int32_t not555a;           // 220    host: 0
  std::uint32_t Enc_len;          // 224    processor (host resets to 0): video ring write position
  std::uint32_t POffice;          // 228    host: preview offset in the overlay
  std::int32_t PreviewWidth;      // 232
  std::int32_t PreviewHeight;     // 236
  std::uint8_t MotionGrid[396];   // 240    processor: 22 x 18 (15 NTSC)
  std::uint32_t Au_Enc_len;       // 636    processor (host resets to 0): audio ring write position
  std::uint32_t DatSavlen;        // 640    processor sets, host zeroes: video bytes waiting
  std::uint8_t DetectResult[48];  // 644    processor
  std::uint8_t AudioRing[4000];   // 692    processor: G.729A frames
  std::uint8_t reserved4692[96];  // 4692
  std::uint8_t SpeechPcm[4096];   // 4788   processor
  std::uint32_t CodeTime;         // 8884   processor
  std::uint32_t ZoomCoverTime;    // 8888   processor
  std::uint8_t VideoRing[0x20000];       // 8892    processor: whole chunks
  std::uint8_t RawCifFrame[152064];      // 139964  processor: latest I420 picture
  std::uint32_t BmpFulFl;         // 292028 host sets, processor clears
  std::uint32_t MastotSet;        // 292032 host: 0x10000 new cover mask
  std::uint8_t CoverMask[768];    // 292036 host
  std::uint32_t SizeChgflg;       // 292804 host: preview/zoom rectangle changed
  std::int32_t iLimitValu;        // 292808 host: smoothing 0 off, else level + 1
  std::uint32_t SubsAddr;         // 292812 host: I2C register
  std::uint32_t Addres;           // 292816 host: I2C device address
  std::uint32_t ByteForRW;        // 292820 reserved
  std::uint32_t IICRwFlmW;        // 292824 host writes, processor answers
  std::uint32_t ResetDatBuffl;    // 292828 host: 1 = positions dropped
};

static_assert(std::is_standard_layout_v<DspSharedBlock>);
static_assert(std::is_trivially_copyable_v<DspSharedBlock>);
static_assert(alignof(DspSharedBlock) == 4);
static_assert(sizeof(DspSharedBlock) == kDspSharedBlockSize);
static_assert(offsetof(DspSharedBlock, BusyFlag) == 0);
static_assert(offsetof(DspSharedBlock, CommFlag) == 4);
static_assert(offsetof(DspSharedBlock, IICCommFlag) == 8);
static_assert(offsetof(DspSharedBlock, ErrorFlag) == 12);
static_assert(offsetof(DspSharedBlock, RegStatu) == 16);
static_assert(offsetof(DspSharedBlock, MotionValu) == 20);
static_assert(offsetof(DspSharedBlock, ExitFlag) == 24);
static_assert(offsetof(DspSharedBlock, ResiveFlag2) == 28);
static_assert(offsetof(DspSharedBlock, ResiveFlag3) == 32);
static_assert(offsetof(DspSharedBlock, Bitrat) == 36);
static_assert(offsetof(DspSharedBlock, TXpos) == 40);
static_assert(offsetof(DspSharedBlock, TYpos) == 44);
static_assert(offsetof(DspSharedBlock, reserved48) == 48);
static_assert(offsetof(DspSharedBlock, DXpos) == 56);
static_assert(offsetof(DspSharedBlock, reserved60) == 60);
static_assert(offsetof(DspSharedBlock, PrinWDat1) == 64);
static_assert(offsetof(DspSharedBlock, reserved104) == 104);
static_assert(offsetof(DspSharedBlock, PrinWDat2) == 114);
static_assert(offsetof(DspSharedBlock, reserved154) == 154);
static_assert(offsetof(DspSharedBlock, PXpos) == 164);
static_assert(offsetof(DspSharedBlock, PYpos) == 168);
static_assert(offsetof(DspSharedBlock, BrightnessValue) == 172);
static_assert(offsetof(DspSharedBlock, ContrastValue) == 176);
static_assert(offsetof(DspSharedBlock, HueValue) == 180);
static_assert(offsetof(DspSharedBlock, SaturationValue) == 184);
static_assert(offsetof(DspSharedBlock, DLeft) == 188);
static_assert(offsetof(DspSharedBlock, DTop) == 192);
static_assert(offsetof(DspSharedBlock, DRight) == 196);
static_assert(offsetof(DspSharedBlock, DBottom) == 200);
static_assert(offsetof(DspSharedBlock, ExitDspFlag) == 204);
static_assert(offsetof(DspSharedBlock, DPhyAdr) == 208);
static_assert(offsetof(DspSharedBlock, Dstride) == 212);
static_assert(offsetof(DspSharedBlock, Dbpp) == 216);
static_assert(offsetof(DspSharedBlock, not555a) == 220);
static_assert(offsetof(DspSharedBlock, Enc_len) == 224);
static_assert(offsetof(DspSharedBlock, POffice) == 228);
static_assert(offsetof(DspSharedBlock, PreviewWidth) == 232);
static_assert(offsetof(DspSharedBlock, PreviewHeight) == 236);
static_assert(offsetof(DspSharedBlock, MotionGrid) == 240);
static_assert(offsetof(DspSharedBlock, Au_Enc_len) == 636);
static_assert(offsetof(DspSharedBlock, DatSavlen) == 640);
static_assert(offsetof(DspSharedBlock, DetectResult) == 644);
static_assert(offsetof(DspSharedBlock, AudioRing) == 692);
static_assert(offsetof(DspSharedBlock, reserved4692) == 4692);
static_assert(offsetof(DspSharedBlock, SpeechPcm) == 4788);
static_assert(offsetof(DspSharedBlock, CodeTime) == 8884);
static_assert(offsetof(DspSharedBlock, ZoomCoverTime) == 8888);
static_assert(offsetof(DspSharedBlock, VideoRing) == 8892);
static_assert(offsetof(DspSharedBlock, RawCifFrame) == 139964);
static_assert(offsetof(DspSharedBlock, BmpFulFl) == 292028);
static_assert(offsetof(DspSharedBlock, MastotSet) == 292032);
static_assert(offsetof(DspSharedBlock, CoverMask) == 292036);
static_assert(offsetof(DspSharedBlock, SizeChgflg) == 292804);
static_assert(offsetof(DspSharedBlock, iLimitValu) == 292808);
static_assert(offsetof(DspSharedBlock, SubsAddr) == 292812);
static_assert(offsetof(DspSharedBlock, Addres) == 292816);
static_assert(offsetof(DspSharedBlock, ByteForRW) == 292820);
static_assert(offsetof(DspSharedBlock, IICRwFlmW) == 292824);
static_assert(offsetof(DspSharedBlock, ResetDatBuffl) == 292828);

// ---- Word access shared between the processor thread and host threads ----
// Every word of the block that two threads touch goes through these. T is one
// of the block's 32-bit word types.

template <class T>
concept BlockWord = std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int32_t>;

template <BlockWord T>
inline T word_load(const T& w, std::memory_order o = std::memory_order_acquire) {
  return std::atomic_ref<T>(const_cast<T&>(w)).load(o);
}
template <BlockWord T>
inline void word_store(T& w, std::type_identity_t<T> v,
                       std::memory_order o = std::memory_order_release) {
  std::atomic_ref<T>(w).store(v, o);
}
// Returns the value before the change.
template <BlockWord T>
inline T word_fetch_or(T& w, std::type_identity_t<T> bits,
                       std::memory_order o = std::memory_order_acq_rel) {
  return std::atomic_ref<T>(w).fetch_or(bits, o);
}
template <BlockWord T>
inline T word_fetch_and(T& w, std::type_identity_t<T> mask,
                        std::memory_order o = std::memory_order_acq_rel) {
  return std::atomic_ref<T>(w).fetch_and(mask, o);
}

// Processor side: a length or position is published after the bytes it covers.
template <BlockWord T>
inline void publish_length(T& w, std::type_identity_t<T> v) {
  word_store(w, v, std::memory_order_release);
}
// Host side: a published length is read before the bytes it covers.
template <BlockWord T>
inline T read_published(const T& w) {
  return word_load(w, std::memory_order_acquire);
}

// The request word. Setting bits publishes the values written before them.
inline std::uint32_t comm_flags(const DspSharedBlock& b) { return word_load(b.CommFlag); }
inline void comm_set(DspSharedBlock& b, std::uint32_t bits) { word_fetch_or(b.CommFlag, bits); }
inline void comm_clear(DspSharedBlock& b, std::uint32_t bits) { word_fetch_and(b.CommFlag, ~bits); }
inline void comm_write(DspSharedBlock& b, std::uint32_t flags) { word_store(b.CommFlag, flags); }
inline bool comm_test(const DspSharedBlock& b, std::uint32_t bits) {
  return (comm_flags(b) & bits) != 0;
}

// The overlay words written first after every creation of the block, in this
// order: DPhyAdr, not555a 0, Dbpp 2, Dstride 2048.
inline void write_overlay_words(DspSharedBlock& b, std::uint32_t phys_addr) {
  word_store(b.DPhyAdr, phys_addr);
  word_store(b.not555a, 0);
  word_store(b.Dbpp, 2);
  word_store(b.Dstride, 2048);
}

// Views a host address of the block as the block (the address comes from the
// shared-memory call as an integer).
inline DspSharedBlock* block_at(std::uintptr_t host_address) {
  return reinterpret_cast<DspSharedBlock*>(host_address);
}

}  // namespace encboard
