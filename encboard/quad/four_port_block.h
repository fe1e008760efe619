// The block of memory that the host shares with a processor of the four-port
// boards ("Memory%d", 748,992 bytes). Each processor encodes four camera
// inputs, ports 0 to 3: four port blocks of 1,360 bytes come first, then the
// words and rings the four ports share. Like the one-channel block, this
// header is the contract that the library and the processor program meet on;
// every word is a 32-bit little-endian integer at a fixed byte offset, and
// words both sides touch go through std::atomic_ref (see the helpers below).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace encboard::quad {

inline constexpr int kPortsPerProcessor = 4;
inline constexpr std::size_t kQuadSharedBlockSize = 748992;
inline constexpr std::size_t kPortBlockSize = 1360;
inline constexpr std::uint32_t kQuadVideoRingSize = 131072;
inline constexpr std::uint32_t kQuadAudioRingSize = 2000;
inline constexpr std::uint32_t kQuadRawFrameSize = 152064;  // 352x288 I420
inline constexpr std::uint32_t kQuadGridBytes = 396;        // 22 x 18 macroblocks
inline constexpr std::uint32_t kQuadCoverMaskSize = 768;

// Request bits of a port's command word. The host sets and clears them; the
// processor program reads them.
enum PortCommandBits : std::uint32_t {
  PortOsdOff = 0x2,
  PortPreviewOn = 0x8,
  PortCaptureOn = 0x10,
  PortPictureParamsChanged = 0x20,
  PortPrecisionChanged = 0x200,
  PortFrDetectRequest = 0x800,
  PortBeDetectRequest = 0x1000,
  PortMotionOn = 0x2000,
  PortAudioOn = 0x4000,
  PortRawPicturesWanted = 0x8000,
  PortFileBoundary = 0x10000,
  PortHighDefinition = 0x20000,
  PortRecMode = 0x40000,
};

// Status word bits of a port.
inline constexpr std::uint32_t kPortNoSignal = 0x1;
inline constexpr std::uint32_t kPortI2cError = 0x4;
// The detect result in a port's detect word.
inline constexpr std::uint32_t kPortDetectResult = 0x40;
// The I2C request bit of the processor-wide request word.
inline constexpr std::uint32_t kQuadI2cRequest = 0x100000;
// The value the host writes to a port's cover flag after a new mask.
inline constexpr std::uint32_t kQuadCoverWritten = 0x10000;

// One port's part of the block.
struct PortBlock {
  std::uint32_t command;            // 0: request bits
  std::uint32_t status;             // 4: bit 0 no signal, bit 2 I2C error
  std::uint32_t encoder_word;       // 8: standard, quality, rate, key interval, quantizer
  std::int32_t osd1_x;              // 12
  std::int32_t osd1_y;              // 16
  std::uint8_t unused20[16];        // 20
  std::uint8_t osd2_bytes[40];      // 36: display bytes of OSD line 2
  std::uint8_t unused76[10];        // 76
  std::uint8_t osd1_bytes[40];      // 86: display bytes of OSD line 1
  std::uint8_t unused126[10];       // 126
  std::int32_t osd2_x;              // 136
  std::int32_t osd2_y;              // 140
  std::uint32_t bit_rate;           // 144: bits per second
  std::uint32_t detect;             // 148: bit 6 is the detect result
  std::int32_t preview_height;      // 152
  std::int32_t preview_width;       // 156
  std::uint32_t preview_offset;     // 160: top * 2048 + left * 2
  std::int32_t zoom[4];             // 164: left, top, right, bottom
  std::uint32_t picture_flag;       // 180: 1 = a new raw picture is ready
  std::uint32_t cover_flag;         // 184: 0x10000 after a new mask
  std::uint8_t cover_mask[768];     // 188
  std::uint8_t motion_grid[396];    // 956: 22 x 18 (15 rows used for NTSC)
  std::uint32_t apply;              // 1352: 1 after preview or zoom words changed
  std::uint32_t smoothing;          // 1356: level + 1
};

struct QuadSharedBlock {
  PortBlock ports[4];                          // 0, 1360, 2720, 4080
  std::int32_t exit_word;                      // 5440: -1 when the host closes the processor
  std::uint32_t port_open_mask;                // 5444: bit p while port p is open
  std::uint32_t unused5448;                    // 5448
  std::int32_t picture_params[4];              // 5452: brightness, contrast, hue, saturation
  std::int32_t channel_state;                  // 5468: -1 when a channel or the processor closes
  std::uint32_t overlay_address;               // 5472: 0 = no overlay
  std::uint32_t overlay_pitch;                 // 5476: 2048
  std::uint32_t overlay_pixel_bytes;           // 5480: 2
  std::int32_t motion_precision;               // 5484
  std::uint32_t zero5488;                      // 5488
  std::uint32_t video_write_pos;               // 5492
  std::uint32_t audio_write_pos;               // 5496: one position for both rings
  std::uint32_t video_ready;                   // 5500
  std::uint8_t detect_data[48];                // 5504: what BeDetect returns
  std::uint8_t audio_ring_a[2000];             // 5552
  std::uint8_t unused7552[48];                 // 7552
  std::uint8_t audio_ring_b[2000];             // 7600
  std::uint8_t unused9600[48];                 // 9600
  std::uint32_t tim_second;                    // 9648: second value of GetTimSta
  std::uint32_t tim_first;                     // 9652: first value of GetTimSta
  std::uint32_t i2c_request;                   // 9656: the host sets 0x100000
  std::uint32_t i2c_word;                      // 9660: command and data
  std::uint8_t video_ring[131072];             // 9664: shared by the four ports
  std::uint8_t raw_frames[4][152064];          // 140736: one raw CIF picture per port
};

static_assert(std::is_standard_layout_v<QuadSharedBlock>);
static_assert(std::is_trivially_copyable_v<QuadSharedBlock>);
static_assert(sizeof(PortBlock) == kPortBlockSize);
static_assert(sizeof(QuadSharedBlock) == kQuadSharedBlockSize);

// Atomic access to a word of the block.
inline std::uint32_t load_word(const std::uint32_t& w) {
  return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(w)).load(std::memory_order_acquire);
}
inline void store_word(std::uint32_t& w, std::uint32_t v) {
  std::atomic_ref<std::uint32_t>(w).store(v, std::memory_order_release);
}
inline void set_bits(std::uint32_t& w, std::uint32_t bits) {
  std::atomic_ref<std::uint32_t>(w).fetch_or(bits, std::memory_order_acq_rel);
}
inline void clear_bits(std::uint32_t& w, std::uint32_t bits) {
  std::atomic_ref<std::uint32_t>(w).fetch_and(~bits, std::memory_order_acq_rel);
}

}  // namespace encboard::quad
