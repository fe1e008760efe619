// The capture-card library's state: 36 card records of four channel blocks
// each, the library-wide values, the polling thread and the imports bound at
// load. One mutex serialises every operation's access to the records; the
// polling thread reads only the two card fields it needs, atomically, so that
// UnInitMem can join it while holding nothing.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cardlink/imports.h"
#include "cardlink/ordinals.h"

namespace cardlink {

inline constexpr int kCards = 36;
inline constexpr int kChannelsPerCard = 4;
inline constexpr int kTableEntries = kCards * kChannelsPerCard;  // 144
inline constexpr uint8_t kKindEncoderGroup = 4;
inline constexpr uint32_t kStreamBufferBytes = 160001;
inline constexpr int kMaskBytes = 768;  // 32 x 24 cells
inline constexpr int kGridBytes = 396;  // 22 x 18 macroblocks
inline constexpr uint32_t kColorKey = 0xFF00FF;

// Results.
inline constexpr int32_t kInitMemStarted = -215;
inline constexpr int32_t kNoChannelHandle = -10;
// Answer of the operations whose work this build does not carry yet: the
// checks of card and channel run as for every operation, then this.
inline constexpr int32_t kNotImplemented = -120;

// The card record of processor 0's group: every start hands the records out
// from card 1 again.
inline constexpr uint16_t kFirstCard = 1;

inline constexpr int32_t kDllVersion = 0x01000406;
inline constexpr int32_t kBuildDate = 20030312;
inline constexpr int kTickFlags = 5;

// A text line for the on-screen display: position and up to 40 character
// codes ending with 0, in an 84-byte slot.
struct OsdLineSlot {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t codes[40] = {};
};
static_assert(sizeof(OsdLineSlot) == 84);

struct ChannelBlock {
  int32_t ChannelHandle = 0;
  uint16_t DspIndex = 0;
  uint8_t started = 0;
  std::unique_ptr<uint8_t[]> ChannelStreamBuffer;  // kStreamBufferBytes, made on first read
  uint16_t capture_width = 0, capture_height = 0;
  int32_t read_length = 0;
  int32_t read_result = 0;
  int32_t stream_type = 0;
  int32_t preview_rect[4] = {0, 0, 352, 288};  // x, y, width, height
  int32_t preview_frame[4] = {};               // left, top, right, bottom
  uint32_t preview_window = 0;
  uint8_t with_audio = 1;
  uint16_t audio_option_value = 0;
  uint16_t stream_type_setting = 3;
  int32_t bit_rate = 500000;
  uint16_t frame_rate_sent = 25;
  uint16_t motion_sensitivity = 0;
  uint8_t MotionAreaMask[kMaskBytes];
  uint8_t motion_cells[kMaskBytes] = {};
  uint8_t motion_grid[kGridBytes] = {};
  int32_t detection_count = 1;
  int32_t detection_rect[4] = {0, 0, 351, 287};
  int32_t data_rate = 500;
  uint16_t quantizer = 7;
  int32_t key_frame_interval = 25;
  int32_t pattern_values[2] = {2, 2};
  int32_t frame_rate = 25;
  int32_t quantizer_triple[3] = {18, 18, 23};
  uint8_t motion_seen = 0;
  int32_t picture_values[5] = {};  // standard, brightness, contrast, saturation, hue
  int32_t alarm_values[2] = {};
  uint8_t alarm_bytes[2] = {};
  int32_t channel_value = 0;
  uint8_t text_enable = 0, text_shown = 0;
  int32_t text_display_value = 0;
  uint16_t text_x = 0, text_y = 0;
  OsdLineSlot line1, line2;
  OsdLineSlot line1_sent, line2_sent;
  uint32_t motion_window = 0, motion_message = 0;
  uint8_t preview_on = 0;
  uint8_t recording = 0;
  uint8_t file_change_pending = 0;
  std::string file_change_name;
  // Values of parameter types 14 to 18, stored only.
  uint8_t param14 = 0;
  uint16_t param15 = 0, param16 = 0;
  int32_t param17 = 0;
  std::string param18;
  int32_t compression_value = 0x3234706D;  // FOURCC "mp42"
  uint8_t network_stream_on = 0;
  // Line-2 settings (on, x, y, values of types 10 to 13, caption kind).
  uint8_t line2_on = 0;
  uint16_t line2_x = 0, line2_y = 0;
  int32_t type10 = 65535;
  uint16_t type11 = 0, type12 = 20;
  int32_t type13 = 65535;
  uint8_t line2_kind = 1;
  uint8_t channel_flag = 0;
  uint8_t motion_detection_on = 0;
  uint8_t alarm_flag = 0;
  int32_t type21 = 0, type22 = 0;

  ChannelBlock();
};

struct CardGroup {
  uint8_t present = 0;
  uint8_t listen = 0;
  uint8_t capture_started = 0;  // read by the polling thread (atomic_ref)
  // When capture started (platform monotonic time in ns; atomic_ref): the
  // tick flags count the polling passes over the card from then on.
  int64_t capture_started_ns = 0;
  uint8_t network_active = 0;
  uint16_t capture_height = 288, capture_width = 384;
  uint32_t register_window = 0;
  ChannelBlock channels[kChannelsPerCard];
  uint8_t card_flag = 0;
  uint32_t buffer_refs[2] = {};
  uint8_t kind = 0;  // read by the polling thread (atomic_ref)
};

// Line 1's default codes: day/month/year hour:minute:second.
void set_default_text_lines(ChannelBlock& b);

struct Library {
  std::mutex mu;  // every operation holds it while it touches the records

  std::array<CardGroup, kCards> cards;
  uint8_t cards_in_use = 0;  // read by the polling thread (atomic_ref)
  uint8_t groups_last = 0;
  uint32_t host_window = 0;
  std::array<VideoOptionRecord, kTableEntries> channel_table{};
  uint8_t server_created = 0;
  uint8_t thread_priority[4] = {4, 4, 4, 4};
  uint32_t fast_record_window = 0, fast_record_message = 0;
  uint8_t audio_preview_on = 0;
  uint16_t audio_preview_card = 0, audio_preview_channel = 0;
  uint16_t overtime = 80;
  // Camera numbers (net channels 1 to 144) that Set_Video_Server_Option
  // described, with their card and channel: how a card's descriptions reach
  // the server's records of its cameras.
  struct NetChannel {
    uint16_t card = 0, channel = 0;
  };
  std::array<NetChannel, kTableEntries + 1> net_channels{};

  // Polling thread: stopped by a flag and joined.
  std::mutex poll_mu;
  std::condition_variable_any poll_cv;
  bool poll_stop = false;  // poll_mu
  std::atomic<bool> poll_running{false};
  std::thread poll_thread;
  // The tick flags. The polling passes follow a fixed schedule (one slot of
  // 10 ms per card in use, from the thread's start), so the flags are worked
  // out when they are read instead of the thread waking every 10 ms to set
  // them: flag n is 1 when a slot of a started encoder card began after the
  // last read of n (and after the card's start), by now and while the thread
  // ran. Times are platform monotonic time in ns.
  std::atomic<int64_t> poll_origin_ns{0};  // the thread's first pass; 0: none
  std::atomic<int64_t> poll_end_ns{0};     // the thread's end; 0: still running
  std::array<std::atomic<int64_t>, kTickFlags> tick_read_ns{};

  // Imports: bound at load (or installed by a test).
  Imports imports;
  bool loaded = false;
  std::string load_error;
};

// The libraries bound at load. They stay loaded as long as the process runs
// (as imports do): nothing unloads them from an unload or exit path, where
// unloading another library is not safe.
std::vector<std::unique_ptr<plat::Module>>& bound_modules();

// The one instance. It is never destroyed: unload and exit paths may still
// reach it after the process's static objects are gone.
Library& lib();

// Loading and unloading the library (the shared library's entry runs them).
// load binds the imports and reads the settings; false when an import is
// missing (the reason is in lib().load_error).
bool load_library();
void unload_library();

// Tests that link the library's code directly: use these imports (a recording
// fake) instead of binding by name, and forget every state of a former test.
void install_imports_for_tests(const Imports& imports);

// The stream callback that InitMem registers.
void stream_read_callback(uint32_t n, uint32_t bytes, const void* block, int32_t, int32_t);

// Writes a channel's entry of the channel table and, for the cameras that show
// it, hands it to the server. Called with lib().mu held.
void refresh_card_descriptions(uint16_t card);

// The polling thread (also used by InitMem and UnInitMem).
void start_polling();
void stop_polling();
// Tick flag n (0-based): whether a polling slot of a started encoder card
// began since its last read; marks it read.
bool tick_since_last_read(int n);

// The numbered operations themselves (callers reach them through the table).
#define CARDLINK_DECLARE_ORDINAL(n, name, ret, params) ret name params;
CARDLINK_ORDINALS(CARDLINK_DECLARE_ORDINAL)
#undef CARDLINK_DECLARE_ORDINAL

// The entries of the exported table, built from the ordinal list.
const CardlinkOrdinal* ordinal_entries(uint32_t* count);

}  // namespace cardlink
