/*
 * Holds the library's process-wide state: one record slot per processor, the shared globals and
 * the call tables. Lookups by handle and by running state all pass through the one range check in
 * record, so a caller tests for null instead of checking ranges itself. Slots are reset in place
 * by zero and never reallocated, so a pointer to one stays valid while the program runs.
 */
#include "encboard/processor_record.h"

#include "encboard/host_calls.h"

namespace encboard {
namespace {

ProcessorRecord g_records[kMaxProcessors];
LibraryState g_library;
RecorderHooks g_recorder_hooks;
HostCalls g_host_calls;

}  // namespace

RecorderHooks& recorder_hooks() { return g_recorder_hooks; }
HostCalls& host_calls() { return g_host_calls; }
void reset_host_calls() { g_host_calls = HostCalls{}; }
LibraryState& library() { return g_library; }

ProcessorRecord* record(int i) {
  if (i < 0 || i >= kMaxProcessors) return nullptr;
  return &g_records[i];
}

// Handle 1 gives slot 0 and handle 39 gives slot 38; handle 0 becomes -1 and yields null.
ProcessorRecord* record_of_handle(int handle) { return record(handle - 1); }

ProcessorRecord* running_record(int i) {
  ProcessorRecord* r = record(i);
  return r != nullptr && r->is_running() ? r : nullptr;
}

ProcessorRecord* running_record_of_handle(int handle) { return running_record(handle - 1); }

void ProcessorRecord::zero() {
  if (service_thread.joinable()) {  // never expected: a thread is always joined first
    service_thread.request_stop();
    service_thread.join();
  }
  DspIndex = 0;
  processor_number = 0;
  endianness = 0;
  processor_handle = 0;
  // Only the pointer is dropped here; Stop deletes the event, so it has to run first or the event
  // leaks.
  exit_event = nullptr;
  message_event = 0;
  message_signal.reset();
  memory_event = 0;
  memory_signal.reset();
  service_thread = std::jthread();
  thread_handle.store(0);
  thread_id.store(0);
  cruntime_handle = 0;
  running.store(false);
  ProcessorStatus = 0;
  shared_size = 0;
  shared_address = 0;
  shared_handle = 0;
  register_window = 0;
  prerecord_seconds = 0;
  sequence = 0;
  video_read_pos = 0;
  audio_read_pos = 0;
  motion_event_count = 0;
  motion_grid_head = {};
  {
    std::lock_guard lk(settings_mutex);
    stream_armed = false;
    channel_open = false;
    record_to_file = false;
    motion_on = false;
    rotation = 0;
    motion_message = 0;
    clleft = cltop = clright = clbottom = 0;
    preview_width = preview_height = 0;
    picture_params = {};
    stream_message = 0;
    preview_on = false;
    record_mode = false;
    net_capture = false;
    bitrate_copy = 0;
    encoder_word_copy = 0;
    audio_on = 0;
    video_on = 0;
  }
  detect_pending.store(false);
  service_suspended.store(false);
  quality_by_call = false;
  // The recorder is forgotten, not destroyed, so it must already have gone back through the
  // destroy hook.
  recorder = nullptr;
  high_definition = 0;
  high_definition_cut_time = 0;
  text_line_b = {};
  text_line_a = {};
  detect_answer = false;
  StreamType.store(0);
  run_buffer.reset();
  chunk_buffer.reset();
  shared_block.store(nullptr);
  status_word = 0;
  bchs_value = 0;
}

}  // namespace encboard
