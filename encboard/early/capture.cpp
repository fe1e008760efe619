// Capture by pull: the service thread packs each picture into the channel's
// AVI writer and tells the caller's window by a synchronous message; the
// window pulls the header, the chunks and the index through ReadStreamData
// and writes the file itself.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "encboard/early/internal.h"
#include "platform/clock.h"
#include "platform/messages.h"

namespace encboard::early {

namespace {

std::atomic<uint32_t> g_window{0};
std::atomic<uint32_t> g_message{0};

constexpr uint32_t kDefaultReadLength = 131072;
// A send to the window is repeated after this long, so that a thread told to
// end is not held by a window that does not answer.
constexpr uint32_t kSendSliceMs = 1000;

constexpr uint32_t kClockSeparator = 11;

// Sends the stream message; false when the thread was told to end first or
// the window is gone.
bool send_to_window(DspRecord& r, uint32_t message, plat::LParam lparam) {
  for (;;) {
    {
      std::lock_guard lk(r.control.mu);
      if (r.control.terminate) return false;
    }
    const uint32_t window = g_window.load();
    if (!plat::is_window(window)) return false;
    if (plat::send_message(window, message, static_cast<plat::WParam>(r.index), lparam,
                           kSendSliceMs))
      return true;
  }
}

void write_clock(DspRecord& r, const plat::LocalTime& t) {
  const uint8_t bytes[8] = {static_cast<uint8_t>(t.hour / 10),   static_cast<uint8_t>(t.hour % 10),
                            kClockSeparator,                     static_cast<uint8_t>(t.minute / 10),
                            static_cast<uint8_t>(t.minute % 10), kClockSeparator,
                            static_cast<uint8_t>(t.second / 10), static_cast<uint8_t>(t.second % 10)};
  uint32_t lo, hi;
  std::memcpy(&lo, bytes, 4);
  std::memcpy(&hi, bytes + 4, 4);
  store_word(r, block::kClock, lo);
  store_word(r, block::kClock + 4, hi);
}

// One picture of the processor: into the writer when it is to be kept.
// True when the window is to be told.
bool take_picture(DspRecord& r, const plat::LocalTime& t) {
  std::lock_guard lk(r.stream_mu);
  // A capture being stopped delivers its index: no picture may come between.
  if (!r.capturing || r.stream_state == kStateIndex) return false;
  // Until the window has read the header, the first chunks would land where
  // the header goes.
  if (r.header_pending) return false;
  r.stream_state = kStateChunks;
  // The picture lies in the shared block; a length beyond it is not taken.
  const uint32_t length = load_word(r, block::kPictureLength);
  if (length > block::kPictureRoom) return false;
  const uint8_t* picture = r.shared + block::kPictureData;
  if (r.waiting_key && AviWriter::is_key_picture(picture, length)) r.waiting_key = false;
  if (r.waiting_key) return false;
  if (r.title_counter + length > AviWriter::kBufferSize - 1) return false;
  const int64_t ms = int64_t{t.hour} * 3600000 + t.minute * 60000 + t.second * 1000 + t.millisecond;
  if (r.frame_base < 0) r.frame_base = ms;
  uint32_t frame = static_cast<uint32_t>(std::max<int64_t>(0, (ms - r.frame_base) / 40));
  if (frame <= r.last_frame) frame = r.last_frame + 1;
  if (!r.writer->add_picture(picture, length, frame)) return false;  // the picture is lost
  r.last_frame = frame;
  return true;
}

void service_loop(DspRecord& r) {
  for (;;) {
    {
      std::unique_lock lk(r.control.mu);
      r.control.cv.wait(lk, [&] { return r.control.terminate || !r.control.suspended; });
      if (r.control.terminate) return;
    }
    tmmanEventSignal(r.tm_event);
    r.win32_event->wait();
    {
      std::lock_guard lk(r.control.mu);
      if (r.control.terminate) return;
    }
    if (!r.capturing) continue;
    const plat::LocalTime t = plat::local_time();
    write_clock(r, t);
    const uint32_t message = r.stream_message.load();
    if (message == 0) continue;
    if (!take_picture(r, t)) continue;
    send_to_window(r, message, r.index + 1);
  }
}

}  // namespace

void start_service_thread(DspRecord& r) {
  {
    std::lock_guard lk(r.control.mu);
    r.control.terminate = false;
    r.control.suspended = false;
  }
  r.service = std::thread([&r] { service_loop(r); });
}

void terminate_service_thread(DspRecord& r) {
  if (!r.service.joinable()) return;
  {
    std::lock_guard lk(r.control.mu);
    r.control.terminate = true;
  }
  r.control.cv.notify_all();
  if (r.win32_event) r.win32_event->set();
  r.service.join();
}

void suspend_service_thread(DspRecord& r) {
  std::lock_guard lk(r.control.mu);
  r.control.suspended = true;
}

void resume_service_thread(DspRecord& r) {
  {
    std::lock_guard lk(r.control.mu);
    r.control.suspended = false;
  }
  r.control.cv.notify_all();
}

}  // namespace encboard::early

using namespace encboard::early;

extern "C" {

int32_t RegisterMessageNotifyHandle(uint32_t window, uint32_t message) {
  g_window = window;
  g_message = message;
  return 0;
}

int32_t StartVideoCapture(int32_t handle) {
  if (handle == 0) return 0;
  DspRecord* r = running_channel(handle);
  if (r == nullptr) return -1;
  {
    std::lock_guard lk(r->stream_mu);
    // A second capture into the file being written is refused: it would
    // start a new file over the open one.
    if (r->capturing) return -1;
    r->stream_message = g_message.load();
    r->capturing = true;
    r->stream_state = kStateHeader;
    r->header_pending = true;
    // Set before the thread runs, so that the key picture it waits for is
    // the first one kept.
    r->waiting_key = true;
    r->frame_base = -1;
    r->last_frame = 0;
    r->writer->prepare_header();
  }
  resume_service_thread(*r);
  or_word(*r, block::kCommand, command::kCapture);
  if (const uint32_t message = r->stream_message.load())
    plat::send_message(g_window.load(), message, static_cast<plat::WParam>(r->index), handle,
                       0xFFFFFFFFu);
  return 0;
}

int32_t StopVideoCapture(int32_t handle) {
  if (handle == 0) return 0;
  DspRecord* r = running_channel(handle);
  if (r == nullptr) return 0;
  clear_word_bits(*r, block::kCommand, command::kCapture | command::kPreview);
  const uint32_t message = r->stream_message.load();
  {
    std::lock_guard lk(r->stream_mu);
    r->capturing = false;
    r->stream_state = kStateIndex;
  }
  suspend_service_thread(*r);
  // The window reads the rest of the chunks and the index, piece by piece,
  // until the writer has been emptied; a window that is gone ends the loop.
  for (;;) {
    {
      std::lock_guard lk(r->stream_mu);
      if (r->stream_state != kStateIndex) break;
    }
    if (message == 0 ||
        !plat::send_message(g_window.load(), message, static_cast<plat::WParam>(r->index),
                            handle, 0xFFFFFFFFu)) {
      std::lock_guard lk(r->stream_mu);
      r->stream_state = kStateHeader;
      break;
    }
  }
  {
    std::lock_guard lk(r->stream_mu);
    r->stream_state = kStateHeader;
  }
  if (message != 0)
    plat::send_message(g_window.load(), message, static_cast<plat::WParam>(r->index), handle,
                       0xFFFFFFFFu);
  r->stream_message = 0;
  return 0;
}

int32_t ReadStreamData(int32_t handle, void* buffer, uint32_t* length, uint32_t* type) {
  if (handle == 0) return 0;
  if (handle < 1 || handle > kMaxProcessors || length == nullptr || type == nullptr) return 0;
  DspRecord& r = record(handle - 1);
  const uint32_t capacity = *length == 0 ? kDefaultReadLength : *length;
  plat::set_window_title(g_window.load(), std::to_string(r.title_counter.load()));
  std::lock_guard lk(r.stream_mu);
  *type = r.stream_state;
  if (r.stream_message == 0 || r.writer == nullptr || buffer == nullptr) {
    *length = 0;
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  switch (r.stream_state) {
    case kStateHeader:
      if (capacity < AviWriter::kHeaderSize) {
        *length = 0;
        break;
      }
      r.writer->header(out);
      *length = AviWriter::kHeaderSize;
      r.header_pending = false;
      break;
    case 1:
    case 2:
    case 4:
      *length = r.writer->take_chunks(out, capacity);
      *type = kStateChunks;
      break;
    case 8:
    case 16:
    case kStateIndex:
      *type = kStateChunks;
      // Chunks still buffered go first, so that the index follows them.
      if (r.writer->buffered() > 0) {
        *length = r.writer->take_chunks(out, capacity);
        break;
      }
      *length = r.writer->take_index(out, capacity);
      if (*length == 0) r.stream_state = kStateHeader;
      break;
    default:
      *length = 0;
      break;
  }
  return 0;
}

}  // extern "C"
