// The stream recorder of one processor: keeps the channel's last chunks in a
// 2 MB ring with an index of the last 1,000 chunks and a list of the latest
// key pictures, so that a recording can start with pictures taken before the
// start was asked for (pre-record). While a recording runs, its writer thread
// takes the chunks from the index in order and writes them through the
// AviWriter, placing each picture at the frame position its arrival time
// gives.
//
// Threads: the service thread stores (input), the writer thread writes, the
// caller starts and cuts. The ring and the index are guarded by one mutex
// (copies in and out are short); the file by another, which the writer holds
// while it writes an entry and start and cut hold while they open or close.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "encboard/aviformat/avi_writer.h"
#include "platform/clock.h"
#include "platform/sync.h"

namespace encboard {

// Called for every run or chunk stored while the channel streams to the
// network: channel number (processor + 1) in the low 16 bits, bytes, the
// StreamChunkBlock, 0, 1. The pointer is valid during the call only.
using StreamReadCallback = void (*)(uint32_t channel, uint32_t bytes, const void* block, int32_t, int32_t);

inline constexpr uint32_t kRecorderRingSize = 0x200000;
inline constexpr int kRecorderIndexSize = 1000;
inline constexpr int kKeyListSize = 51;
inline constexpr int kMaxPrerecordKey = 19;
// A held key picture may be this much older than the pre-record asks (keys
// come about once a second; delivery runs in batches) and still begin a file.
inline constexpr int kStaleKeySlackSeconds = 3;
inline constexpr int kMaxRunChunks = 25;
// The writer thread hands the file its chunks in writes of about this size,
// and never leaves written chunks waiting longer than kRecorderFlushMs.
inline constexpr uint32_t kRecorderWriteBatch = aviformat::kRecordWriteBatch;
inline constexpr uint32_t kRecorderFlushMs = 500;

enum class ChunkKind : int16_t { None = 0, Key = 1, Picture = 2, Speech = 3 };

struct RecordStart {
  // The streams of the file, from the channel's stream flags: video with or
  // without a speech stream; speech alone makes a WAV file.
  bool video = true, speech = true;
  int width = 352, height = 288;  // as the file says (already exchanged when rotated)
  int prerecord_seconds = 0;
  bool pal = true;
  int sample_rate = 8000;
  int rotation = 0;
  // The time of the start, as the arrivals are stamped: held key pictures
  // older than the pre-record (a stream that was idle before) are not taken.
  // Unset takes the held pictures by count alone.
  std::optional<plat::LocalTime> now;
};

class StreamRecorder {
 public:
  explicit StreamRecorder(int processor);
  ~StreamRecorder();
  StreamRecorder(const StreamRecorder&) = delete;
  StreamRecorder& operator=(const StreamRecorder&) = delete;

  int processor() const { return processor_; }
  // "AvfEvent%d": the writer's wake event and the recorder's name in its error log.
  const std::string& name() const { return name_; }

  // Stores a video run (kind 1: whole chunks id, count, data, at most 25) or
  // a speech chunk (kind 2). False when refused: a bad run, the input
  // stopped, or a reset that the writer made since the last input (the run is
  // stored all the same then; the service thread resynchronises the
  // processor's ring).
  bool input(const uint8_t* data, uint32_t bytes, int kind, const plat::LocalTime& arrival);

  // Opens the file and starts writing from the pre-record key picture. A
  // recording that is still running is cut first. 0, or -1 when the file
  // cannot be created (nothing else is changed then).
  int start(std::string_view win_path, const RecordStart& s);
  // Ends the recording: the file gets its index and counts. Returns the
  // pictures written into it (fill frames not counted); 0 when none ran.
  uint32_t cut();
  bool recording() const { return active_.load(std::memory_order_acquire); }
  // The channel's stream stopped (its channel was closed): the pictures held
  // for the pre-record belong to the stream that ended, so the next recording
  // must not begin with them. Does nothing while a recording runs.
  void forget_held_stream();

  void set_callback(StreamReadCallback cb, uint32_t channel);
  void set_network(bool on) { network_.store(on, std::memory_order_release); }
  bool network() const { return network_.load(std::memory_order_acquire); }
  // Asks the processor for a key picture (sets the request bit of its block).
  void set_key_request(std::function<void()> f);
  // Fills a writer for the default file when the library comes up.
  void prepare_default_writer(int sample_rate);
  // Gives the file header the D1 picture size (exchanged when the last start
  // was rotated); a running recording's file closes with it.
  void set_d1_size(bool pal);
  // The writer thread's handle and identifier, as the settings file shows them.
  uint32_t writer_thread_handle() const { return writer_handle_; }
  uint32_t writer_thread_id() const { return writer_id_.load(); }

  // Counters for tests and logs.
  uint32_t resets() const { return resets_.load(std::memory_order_relaxed); }
  uint32_t lapped() const { return lapped_.load(std::memory_order_relaxed); }
  uint32_t last_fill_frames() const { return last_fill_.load(std::memory_order_relaxed); }
  aviformat::AviWriter& writer() { return writer_; }
  // Tests only: holds the writer thread back so that the input can lap it.
  void pause_writer_for_tests(bool on) { paused_.store(on, std::memory_order_release); }

 private:
  struct Entry {
    uint32_t offset = 0;  // in the ring
    uint32_t size = 0;    // with the 8-byte head
    uint64_t seq = 0;     // 0 = empty; increases by one per stored chunk
    uint64_t ring_pos = 0;  // total ring bytes stored before this chunk
    plat::LocalTime time;
    ChunkKind kind = ChunkKind::None;
  };
  struct KeyRef {
    int slot = -1;
    uint64_t seq = 0;
  };

  void writer_loop(std::stop_token st);
  // Copies the entry at the read position out of the ring; false when there
  // is nothing more to read. Detects an entry that the input has overwritten.
  bool take_entry(Entry& e, std::vector<uint8_t>& out);
  // Writes one entry; false to stop this pass.
  bool write_entry(const Entry& e, const uint8_t* data);
  void write_pending_locked();
  // Writes what the writer holds back once it has waited long enough (or
  // always, with force).
  void flush_writer_locked(bool force);
  void reset_locked(const std::string& log_line);
  void clear_ring_locked();
  void request_key();

  const int processor_;
  const std::string name_;
  std::shared_ptr<plat::Event> wake_;

  // Ring and index (ring_mutex_).
  std::mutex ring_mutex_;
  std::unique_ptr<uint8_t[]> ring_;
  uint32_t write_offset_ = 0;
  uint64_t ring_total_ = 0;
  std::array<Entry, kRecorderIndexSize> index_{};
  int write_slot_ = 0;
  uint64_t next_seq_ = 1;
  std::array<KeyRef, kKeyListSize> keys_{};
  bool reset_request_ = false;
  int inputs_since_wake_ = 0;
  // Inputs stored before the writer is woken, and the unwritten entries at
  // which it is woken at once.
  static constexpr int kInputsPerWake = 8;
  static constexpr uint64_t kWakeBacklog = kRecorderIndexSize / 4;

  // Reading side (file_mutex_).
  std::mutex file_mutex_;
  aviformat::AviWriter writer_;
  int read_slot_ = 0;
  uint64_t read_seq_ = 0;  // the seq expected at read_slot_
  bool waiting_key_ = true;
  int key_wait_count_ = 0;
  int failures_ = 0;
  int timing_base_ms_ = 0;
  int timing_base_hour_ = 0;
  bool timing_set_ = false;
  int last_frame_ = 0;
  bool pal_timing_ = true;
  int last_rotation_ = 0;
  bool file_has_video_ = true;
  plat::SteadyTime held_since_{};  // when the writer last began holding chunks back
  std::atomic<bool> writer_held_{false};  // the writer holds chunks not yet in the file
  uint32_t seen_write_errors_ = 0;
  // Logs a write failure of the writer not seen yet and waits for a key
  // picture after it; true when there was one.
  bool note_write_failure();
  std::vector<uint8_t> pending_;  // the entry being written
  std::atomic<bool> paused_{false};
  bool lap_key_request_ = false;  // file_mutex_
  std::atomic<bool> picture_written_{false};
  std::atomic<bool> active_{false};

  std::atomic<bool> network_{false};
  std::atomic<StreamReadCallback> callback_{nullptr};
  std::atomic<uint32_t> channel_{0};
  std::mutex key_request_mutex_;
  std::function<void()> key_request_;

  std::atomic<uint32_t> resets_{0};
  std::atomic<uint32_t> lapped_{0};
  std::atomic<uint32_t> last_fill_{0};
  std::atomic<uint32_t> writer_id_{0};
  uint32_t writer_handle_ = 0;
  std::jthread thread_;
};

}  // namespace encboard

extern "C" {
// Starts a recording of the channel into the file: 0; -19 when the handle is
// 0 or not running; -1 when the file cannot be created.
int32_t AviStreamCaptureStart(int32_t handle, const char* file_name);
// Ends the channel's recording: the pictures written into the file (fill
// frames not counted), or 0.
int32_t AviStreamCaptureCut(int32_t handle);
// Pre-record seconds for the channel's next start: 0, or -19.
int32_t SetPrepRecodeTime(int32_t handle, int32_t seconds);
}
