// The host's record of each media processor (39 records) and the library's
// globals. Channel operations, the service thread and the stream recorder
// extend this record.
//
// Threads and the record:
//  - bringup_mutex keeps a caller's ResetDSP and the library's own later
//    tries of a processor that did not come up from bringing it up twice;
//  - lifecycle_mutex serialises everything that creates or destroys the
//    processor's objects: bring-up, restart (from the service thread or from
//    ReInitDsp), ExitDsp, ResetDSP, DspTestSend;
//  - settings_mutex guards the channel's settings copies (the fields marked
//    "settings" below), which channel operations write on the caller's thread
//    and a restart reads on the service thread to restore them;
//  - running and the shared block pointer are atomics: channel exports test
//    running and read the block from any thread while a restart replaces it.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "encboard/dsp_shared_block.h"
#include "platform/sync.h"
#include "simhw/tmman.h"

namespace encboard {

inline constexpr int kMaxProcessors = 39;
inline constexpr uint32_t kRunBufferSize = 0x30000;
inline constexpr uint32_t kChunkBufferSize = 7000;
inline constexpr int32_t kStatusRunning = 20;

class StreamRecorder;  // the processor's stream recorder (defined with the recorder)

// The recorder's life is handled by the recorder's own unit; bring-up only
// asks for one and gives it back. Without a recorder unit linked in these
// make nothing.
struct RecorderHooks {
  StreamRecorder* (*create)(int processor) = nullptr;
  void (*destroy)(StreamRecorder* r) = nullptr;
  // Prepares the recorder's file writer for video 352x288 without audio at
  // the current sample rate with the 30-frames timing.
  void (*prepare_default_writer)(StreamRecorder* r, int sample_rate) = nullptr;
  // Gives the recorder's file header the D1 picture size.
  void (*set_d1_size)(StreamRecorder* r, bool pal) = nullptr;
  // The recorder's writer thread: its handle and identifier.
  void (*writer_thread)(const StreamRecorder* r, uint32_t* handle, uint32_t* id) = nullptr;
};
RecorderHooks& recorder_hooks();

// A text line kept for the burnt-in text (80 bytes in the record).
struct OsdLineRecord {
  uint8_t bytes[80] = {};
};

// A number that stands for a host object in the diagnostic dump and the
// thread keys (the low 32 bits of its address).
template <class T>
inline uint32_t handle_number(const T* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

struct ProcessorRecord {
  // ---- zeroed before each bring-up (see zero()) ----
  int32_t DspIndex = 0;
  int32_t processor_number = 0;
  int32_t endianness = 0;
  tmmanHandle processor_handle = 0;
  plat::Event* exit_event = nullptr;           // created by Start, closed by Stop
  tmmanHandle message_event = 0;               // "Message%d"
  // Set when the processor signals. Shared: the service thread waits on its
  // own reference without the lifecycle mutex, and a restart on another
  // thread may put a new one in place meanwhile.
  std::shared_ptr<plat::Event> message_signal;
  tmmanHandle memory_event = 0;                // "Memory%d"
  std::shared_ptr<plat::Event> memory_signal;
  std::jthread service_thread;
  std::atomic<uint32_t> thread_handle{0};      // as written to [ThreHand]
  std::atomic<uint32_t> thread_id{0};          // as written to [ThreId]
  bool stream_armed = false;                   // settings
  // Set by ChannelOpen, cleared by ChannelClose: the host has started the
  // channel, so its processor encodes (a restart sets the stream bits again).
  bool channel_open = false;                   // settings
  bool record_to_file = false;                 // settings
  bool motion_on = false;                      // settings
  int32_t motion_event_count = 0;
  std::array<int32_t, 4> motion_grid_head{};   // 0, 22, 18 (15), 396 (330)
  tmmanHandle cruntime_handle = 0;
  std::atomic<bool> running{false};
  int32_t ProcessorStatus = 0;                 // 20 when up, else the failure code
  int32_t shared_size = 0;
  uintptr_t shared_address = 0;                // as reported, then corrected
  tmmanHandle shared_handle = 0;
  int32_t rotation = 0;                        // settings
  uint32_t motion_message = 0;                 // settings
  uintptr_t register_window = 0;
  int32_t clleft = 0, cltop = 0, clright = 0, clbottom = 0;  // settings: preview rectangle
  int32_t preview_width = 0, preview_height = 0;            // settings
  int32_t prerecord_seconds = 0;
  std::array<int32_t, 4> picture_params{};     // brightness, contrast, saturation, hue
  int32_t sequence = 0;
  uint32_t video_read_pos = 0;                 // service thread
  uint32_t audio_read_pos = 0;                 // service thread
  uint32_t stream_message = 0;                 // settings
  bool preview_on = false;                     // settings
  bool record_mode = false;                    // settings
  bool net_capture = false;                    // settings
  std::atomic<bool> detect_pending{false};
  int32_t bitrate_copy = 0;                    // settings
  uint32_t encoder_word_copy = 0;              // settings
  bool quality_by_call = false;
  StreamRecorder* recorder = nullptr;
  int32_t audio_on = 0, video_on = 0;          // settings
  int32_t high_definition = 0;
  int64_t high_definition_cut_time = 0;
  OsdLineRecord text_line_b, text_line_a;
  bool detect_answer = false;
  std::atomic<uint32_t> StreamType{0};
  std::unique_ptr<uint8_t[]> run_buffer;       // kRunBufferSize
  std::unique_ptr<uint8_t[]> chunk_buffer;     // kChunkBufferSize
  std::atomic<DspSharedBlock*> shared_block{nullptr};
  // Words of the dump that nothing sets.
  int32_t status_word = 0;
  int32_t bchs_value = 0;

  // ---- not zeroed ----
  // True while the processor holds host-library objects (from a successful
  // bring-up to ExitDsp), including while it is down after a failed restart.
  std::atomic<bool> up{false};
  // Set by the service thread while it waits for a restart; cleared at the
  // thread's start.
  std::atomic<bool> restart_mark{false};
  // Counts successful restarts, so that the service thread takes up a block
  // that a restart on another thread (ReInitDsp) created.
  std::atomic<uint32_t> restart_generation{0};
  // Restarts waiting or running on a thread other than the service thread;
  // the service thread stays off the processor's event meanwhile.
  std::atomic<int> outside_restarts{0};
  // The library holds this processor's recorder and buffers (from a
  // successful bring-up until DeInitDSPs or ResetDSP gives them back).
  bool holds_channel = false;
  // Set by ChannelClose of an armed channel, cleared by ChannelOpen (and at
  // bring-up). While set, the service thread takes no data notices and does
  // not count the silence: the notices wait until the channel is opened
  // again. (A thread is never suspended; it honours this flag instead.)
  std::atomic<bool> service_suspended{false};
  // Held by a bring-up after the load's (ResetDSP, the library's own tries
  // of a processor that did not come up), so that two never run at once.
  std::mutex bringup_mutex;
  // Timed, so that a reader on another thread sleeps until the service
  // thread lets go of it instead of polling.
  std::timed_mutex lifecycle_mutex;
  mutable std::mutex settings_mutex;

  DspSharedBlock* block() const { return shared_block.load(std::memory_order_acquire); }
  bool is_running() const { return running.load(std::memory_order_acquire); }

  // Resets every field of the first group. The processor must hold no
  // objects (no thread, events or buffers are left to leak).
  void zero();
};

// The library's globals.
struct LibraryState {
  std::atomic<int> processor_count{0};   // as last reported by the host library
  std::atomic<int> running_count{-1};    // running processors minus one
  std::atomic<int> sequence_counter{0};
  std::atomic<uint32_t> overlay_phys_addr{0};
  std::atomic<int> sample_rate{0};       // of the last processor program start
  std::atomic<uint32_t> notify_window{0};
  std::atomic<uint32_t> notify_message{0};
  std::atomic<bool> audio_player_open{false};
  std::mutex init_mutex;                 // InitDSPs / DeInitDSPs
};

LibraryState& library();
// The record of processor i, or nullptr when i is outside the table.
ProcessorRecord* record(int i);
// The record of a channel handle (processor + 1), or nullptr.
ProcessorRecord* record_of_handle(int handle);
// The record of a running processor / of a running channel handle, or nullptr.
ProcessorRecord* running_record(int i);
ProcessorRecord* running_record_of_handle(int handle);

}  // namespace encboard
