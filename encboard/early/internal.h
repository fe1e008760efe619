// Inside of the early build: the per-processor records, the overlay and the
// message boxes, shared by its units.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "encboard/early/avi_writer.h"
#include "encboard/early/early.h"
#include "platform/sync.h"
#include "simhw/tmman.h"

namespace encboard::early {

// Shows a box captioned "Message" whose text is "\nMessage      " and the
// formatted message.
void message_box_f(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The service thread's controls: a suspended thread parks at the top of its
// loop; a terminated one ends and is joined.
struct ServiceControl {
  std::mutex mu;
  std::condition_variable cv;
  bool suspended = false;
  bool terminate = false;
};

struct DspRecord {
  int index = 0;
  tmmanHandle dsp = 0;
  std::unique_ptr<plat::Event> win32_event;
  tmmanHandle tm_event = 0;
  tmmanHandle server = 0;
  tmmanHandle shared_handle = 0;
  uint8_t* shared_raw = nullptr;
  uint8_t* shared = nullptr;  // translated address
  std::unique_ptr<AviWriter> writer;
  std::atomic<bool> running{false};
  std::atomic<bool> capturing{false};
  std::atomic<bool> waiting_key{true};
  std::atomic<uint32_t> stream_message{0};
  // Stream state, the writer and the frame clock go together under this.
  std::mutex stream_mu;
  uint32_t stream_state = 0;
  bool header_pending = false;  // a capture's first header has not been read yet
  int64_t frame_base = -1;
  uint32_t last_frame = 0;
  std::atomic<uint32_t> title_counter{0};
  ServiceControl control;
  std::thread service;
};

inline constexpr int kMaxProcessors = 16;
DspRecord& record(int index);
// The record of a channel handle whose processor runs, else null.
DspRecord* running_channel(int32_t handle);

// Shared-block words (32-bit little-endian, read and written atomically).
uint32_t load_word(const DspRecord& r, uint32_t byte);
void store_word(DspRecord& r, uint32_t byte, uint32_t value);
void or_word(DspRecord& r, uint32_t byte, uint32_t bits);
void clear_word_bits(DspRecord& r, uint32_t byte, uint32_t bits);

// Service thread.
void start_service_thread(DspRecord& r);
void terminate_service_thread(DspRecord& r);
void suspend_service_thread(DspRecord& r);
void resume_service_thread(DspRecord& r);

// Overlay of the early build.
uint32_t overlay_physical_address();  // locks the overlay; 0 on failure
bool overlay_exists();
void release_overlay();
void fill_overlay_blue();

}  // namespace encboard::early
