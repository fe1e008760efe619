// The player library's 16 ports and their error slots. One PlayerPort holds
// everything of one port: the open file or stream with its heads and parse
// window, the decoder, the playing state and the callbacks. Fields that the
// playing, display and sound code use are here from the start so that the
// record keeps one shape; their owners fill them in.
#pragma once
#include <atomic>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/sync.h"
#include "ravplaym4/container_format.h"
#include "ravplaym4/ravplaym4.h"

namespace ravplay {

inline constexpr int kPortCount = 16;
inline constexpr int kNoPortSlot = 16;  // slot of calls without a port or with a bad one
inline constexpr uint32_t kSdkVersion = 0x09110000 | 0x0200 | 0x0004;

inline constexpr size_t kWindowSize = 4096;         // the parse window
inline constexpr size_t kScanBytes = 1024000;       // the open scan reads this much twice
inline constexpr uint64_t kMinFileSize = 4096;      // a file must be larger than this
inline constexpr uint32_t kPcmBytesPerSound = 640;  // 320 16-bit samples
inline constexpr size_t kSoundPayloadBuffer = 1024;
inline constexpr size_t kVideoSubBlockRoom = mzq4::kSubHeadSize + mzq4::kMaxVideoPayload;
inline constexpr size_t kMaxVideoSubBlocks = 3;
inline constexpr size_t kMinPictureArea = 608256;   // three CIF pictures, planar 4:2:0

// Picture formats for display.
inline constexpr int32_t kFormatPacked422 = 1;  // U Y V Y
inline constexpr int32_t kFormatRgb32 = 7;

// The parse window: 4,096 bytes, 64-byte aligned; the unparsed bytes run
// from `pos` to the last byte, so the window is empty when pos is 4,096.
struct ParseWindow {
  std::unique_ptr<uint8_t[]> alloc;
  uint8_t* data = nullptr;
  size_t pos = kWindowSize;
  size_t unparsed() const { return kWindowSize - pos; }
  const uint8_t* at() const { return data + pos; }
};

// The stream source: a ring the caller feeds with Rav_PlayM4_InputData and
// the block reader drains.
class StreamSource;
class DisplaySink;
class DisplayTimer;
struct SoundOutput;
struct LastKeyBuffer;

// The read and decode thread of a playing port. It reads the port's file
// into a buffer of its own and checks `abandoned` after every call into the
// caller's code, so that a thread Stop gave up on ends without touching the
// port again.
struct ReadThread {
  std::thread thread;
  std::shared_ptr<std::mutex> decode_lock;
  std::atomic<bool> abandoned{false};
  std::atomic<bool> ended{false};
  std::vector<uint8_t> scratch;
};

// One queued picture in the port's display format.
struct PictureBuffer {
  std::unique_ptr<uint8_t[]> alloc;
  uint8_t* data = nullptr;  // alloc rounded up to 64
  uint32_t size = 0;        // bytes of the converted picture
  uint32_t spare = 0;
  int64_t time = 0;         // 1/64 s
  uint32_t interval_ms = 0;
  uint32_t index = 0;
  uint32_t frame_number = 0;
};

// A locked list of picture buffers.
class PictureQueue {
 public:
  void put_tail(PictureBuffer* b) {
    std::lock_guard lk(lock_);
    list_.push_back(b);
    ++puts_;
  }
  void put_head(PictureBuffer* b) {
    std::lock_guard lk(lock_);
    list_.push_front(b);
    ++puts_;
  }
  PictureBuffer* take_head() {
    std::lock_guard lk(lock_);
    if (list_.empty()) return nullptr;
    PictureBuffer* b = list_.front();
    list_.pop_front();
    ++takes_;
    return b;
  }
  // The oldest picture when it meets pred, else null.
  template <class Pred>
  PictureBuffer* take_head_if(Pred pred) {
    std::lock_guard lk(lock_);
    if (list_.empty() || !pred(*list_.front())) return nullptr;
    PictureBuffer* b = list_.front();
    list_.pop_front();
    ++takes_;
    return b;
  }
  PictureBuffer* take_tail() {
    std::lock_guard lk(lock_);
    if (list_.empty()) return nullptr;
    PictureBuffer* b = list_.back();
    list_.pop_back();
    ++takes_;
    return b;
  }
  size_t count() const {
    std::lock_guard lk(lock_);
    return list_.size();
  }
  void clear() {
    std::lock_guard lk(lock_);
    list_.clear();
    takes_ = puts_ = 0;
  }

 private:
  mutable std::mutex lock_;
  std::deque<PictureBuffer*> list_;
  uint64_t takes_ = 0, puts_ = 0;
};

// IMA ADPCM decoder state.
struct AdpcmState {
  int16_t predictor = 0;
  uint8_t index = 0;
};

struct KeyFrameEntry {
  uint32_t offset;
  uint32_t time;
  uint32_t frame_number;
};

struct WaveFormat {
  uint16_t format_tag = 1;  // PCM
  uint16_t channels = 0;
  uint32_t samples_per_second = 0;
  uint64_t bytes_per_second = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
};

struct DecoderDeleter {
  void operator()(void* d) const;
};
using DecoderPtr = std::unique_ptr<void, DecoderDeleter>;

struct PlayerPort {
  explicit PlayerPort(int32_t index);
  ~PlayerPort();
  PlayerPort(const PlayerPort&) = delete;
  PlayerPort& operator=(const PlayerPort&) = delete;

  // The capture copy. The file, its flag (set at the first key block) and,
  // for a file, the offset just after the last block copied are guarded by
  // capture_lock, which is held only while bytes go into the copy: opening
  // and closing the copy never wait for a block that is still being read.
  std::mutex capture_lock;
  bool capture_flag = false;
  std::optional<plat::File> capture_file;
  uint64_t capture_generation = 0;  // counts opens and closes of the copy
  bool capture_have_next = false;
  uint64_t capture_next = 0;
  // The block being read, gathered whole before it goes into the copy (the
  // reading thread's own): a block cut short by a stop is never written.
  bool capture_block = false;
  bool capture_block_writes = false;  // false: a block before the copy's first key block
  uint64_t capture_block_generation = 0;
  uint64_t capture_block_offset = 0;
  std::vector<uint8_t> capture_buffer;
  // Picture and sound adjustment: -1 drops the next one, +1 repeats it once.
  std::atomic<int32_t> picture_adjust{0};
  std::atomic<int32_t> sound_adjust{0};
  int32_t b_picture_mode = 2;
  std::atomic<double> display_rate{1.0};
  int32_t seek_probe_count = 0;
  std::atomic<bool> end_reported{false};
  // The key-frame index.
  uint32_t index_user = 0;
  std::atomic<bool> index_ready{false};
  std::vector<KeyFrameEntry> key_index;
  std::string index_file_name;
  std::atomic<uint32_t> current_frame_num{0};
  std::atomic<bool> stepped_back{false};
  std::atomic<uint32_t> iframe_user{0};
  std::atomic<bool> decoder_paused{false};
  int32_t pictures_given = 0;
  int32_t video_subs_needed = 0;
  DecoderPtr decoder;
  bool picture_quality = false;
  std::atomic<bool> picture_shown{false};
  bool overlay_mode = false;
  bool overlay_in_use = false;  // the overlay was made for this play
  uint32_t stream_open_mode = 0;  // 0 real-time, 1 file-like
  uint32_t picture_buffers = 0;
  std::atomic<std::thread::id> read_thread_id{};
  std::atomic<uint32_t> current_frame_rate{25};
  int64_t last_frame_index = 0;
  int64_t base_frame_number = 0;
  std::atomic<bool> not_at_end{false};
  std::atomic<bool> display_enabled{false};
  std::atomic<bool> one_shot{false};
  int64_t seek_target_time = 0;
  std::atomic<uint32_t> picture_interval_ms{40};
  std::atomic<bool> sound_on{false};
  bool decoder_created = false;
  bool quarter_pel = false;  // the decoder was made for quarter-pel coding
  int32_t caps = 0;
  uint32_t buffer_count = 15;  // pictures and sound buffers, 1 to 50
  struct {
    uint64_t low_offset = 0, high_offset = 0;
    int64_t low_time = 0, high_time = 0;
  } seek_bounds;
  int64_t duration = 0;  // 1/64 s
  std::atomic<uint32_t> display_period_ms{40};
  bool first_block = false;
  int64_t base_time = 0;
  std::atomic<int64_t> last_shown_time{0};
  // Resynchronisation: times the reader had to skip bytes, and the bytes.
  uint64_t resync_count = 0;
  uint64_t resync_bytes = 0;
  std::atomic<bool> sound_open{false};
  std::atomic<uint16_t> volume{0xFFFF};
  std::mutex display_sound_lock;
  // The decode lock. A read thread that Stop had to leave behind (its read
  // function never returned) keeps its own copy; the port goes on with a new one.
  std::shared_ptr<std::mutex> decode_lock = std::make_shared<std::mutex>();
  std::atomic<int32_t> speed_level{0};
  bool video_output_ready = false;
  std::atomic<uint32_t> pictures_shown{0};
  std::atomic<bool> sound_waiting{true};
  bool audio_present = false;
  // Buffers made by the head check.
  // Large buffers stay untouched (and their pages unmapped) until used.
  std::unique_ptr<uint8_t[]> decoded_pictures;
  size_t decoded_pictures_size = 0;
  std::vector<uint8_t> pcm;
  std::atomic<uint32_t> decoded_picture_count{0};
  std::atomic<uint32_t> decoded_sound_count{0};
  std::atomic<bool> waiting_for_key{false};
  std::vector<uint8_t> sound_payload;
  // The current block's video sub-blocks, heads in front: as many as its
  // type needs are kept; video_subs_count counts all that came.
  std::unique_ptr<uint8_t[]> video_subs;
  size_t video_subs_size = 0;
  size_t video_subs_bytes = 0;
  size_t video_subs_count = 0;
  size_t video_subs_kept = 0;
  // The end message.
  std::atomic<PLAYM4_HWND> end_window{0};
  std::atomic<uint32_t> end_message{0};
  int32_t number = -1;
  ParseWindow window;
  std::unique_ptr<StreamSource> source;
  uint32_t pcm_bytes_per_sound = kPcmBytesPerSound;
  std::unique_ptr<plat::Event> run_event;
  std::unique_ptr<plat::Event> stop_event;
  WaveFormat wave;
  bool wave_ok = false;  // the head's sound fields describe a sound we can play
  uint32_t content_kind = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t picture_format = kFormatRgb32;
  uint32_t display_device = 0;
  uint32_t color_key = 0xFF00FF;
  PLAYM4_HWND play_window = 0;
  uint32_t block_frame_rate = 25;
  uint64_t data_start = 0;
  uint64_t file_size = 0;
  bool file_mode = true;
  bool open = false;
  std::atomic<bool> playing{false};
  std::atomic<bool> paused{false};
  PLAYM4_HANDLE file = PLAYM4_INVALID_HANDLE;
  bool timer_held = false;
  mzq4::PlayM4BlockHead block_head{};
  // The current block's frame number and time relative to the base, kept
  // in 64 bits beside the head's 32-bit fields.
  int64_t block_frame = 0;
  int64_t block_time = 0;
  mzq4::PlayM4FileHead file_head{};
  std::atomic<PLAYM4_DisplayCallBack> display_callback{nullptr};
  std::atomic<PLAYM4_DecCallBack> dec_callback{nullptr};
  std::atomic<PLAYM4_IFrameCallBack> iframe_callback{nullptr};
  PLAYM4_FileRefCallBack index_callback = nullptr;
  PLAYM4_CreateFileFn create_fn;
  PLAYM4_CloseFileFn close_fn;
  PLAYM4_ReadFileFn read_fn;
  PLAYM4_SeekFileFn seek_fn;
  // Playing: the picture buffers (owned here, each in exactly one queue or
  // in the hands of one thread), the two queues, the read and decode
  // thread, the display timer, the display and the sound output.
  std::vector<std::unique_ptr<PictureBuffer>> buffers;
  PictureQueue free_queue;
  PictureQueue ready_queue;
  std::shared_ptr<ReadThread> read_thread;
  // Read threads that Stop left behind in a read function that did not
  // return; each ends without touching the port once its read returns.
  std::vector<std::shared_ptr<ReadThread>> abandoned_readers;
  std::unique_ptr<DisplayTimer> display_timer;
  std::mutex retime_lock;
  std::unique_ptr<DisplaySink> display;
  std::mutex display_lock;  // the display is drawn by the timer and by seeks
  std::unique_ptr<SoundOutput> sound;
  AdpcmState adpcm;
  bool adpcm_made = false;
  std::vector<uint8_t> spare_picture;  // a picture converted only to be dropped
  // The source-buffer-low callback as the caller set it, also before the
  // stream is opened; the stream source takes it when it is made.
  PLAYM4_SourceBufCallBack source_low_callback = nullptr;
  uint32_t source_low_threshold = 0;
  uint32_t source_low_user = 0;
  // The stream's last-key buffer (kept across the stream's close).
  std::unique_ptr<LastKeyBuffer> last_key;
  // The index thread.
  std::thread index_thread;
  std::atomic<bool> index_stop{false};
  // The port's place in the table: its error slot from the start.
  const int32_t index;

  bool is_realtime_stream() const { return !file_mode && stream_open_mode == 0; }
};

// The port table (constructed at load, closed and destroyed at unload).
PlayerPort& port(int index);
bool valid_port(int32_t index);

// Error slots 0..16: written only on failure, read by GetLastError.
void set_error(int slot, int32_t code);
int32_t get_error(int slot);
inline void fail(PlayerPort& p, int32_t code) { set_error(p.index, code); }

// The sound port of Rav_PlayM4_PlaySound, or -1.
extern int32_t g_sound_port;

}  // namespace ravplay
