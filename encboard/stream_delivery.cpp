#include "encboard/stream_delivery.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "encboard/data_notice.h"
#include "encboard/dsp_shared_block.h"
#include "encboard/encboard.h"
#include "encboard/logs.h"
#include "encboard/osd.h"
#include "encboard/processor_record.h"
#include "encboard/service_thread.h"
#include "encboard/stream_delivery_internal.h"
#include "platform/messages.h"

namespace encboard {
namespace {

struct DeliveryState {
  // Motion events posted and not yet reported by ReadStreamData.
  std::atomic<int> motion_pending{0};
  // The processor's data notice (service thread only).
  DataNotice data_notice;
  // Callers waiting for the block (see BlockAccess).
  std::atomic<int> readers_waiting{0};
};

std::array<DeliveryState, kMaxProcessors> g_state;
std::atomic<StreamReadCallback> g_callback{nullptr};
std::atomic<SpeechMonitor> g_monitor{nullptr};
std::atomic<int> g_monitor_processor{-1};

DeliveryState& state_of(const ProcessorRecord& rec) {
  return g_state[static_cast<size_t>(std::clamp(rec.DspIndex, 0, kMaxProcessors - 1))];
}

// A detect request is answered once the processor has taken it (its request
// bit cleared), so that the answer belongs to the request.
void answer_detect(ProcessorRecord& rec, DspSharedBlock& b) {
  if (!rec.detect_pending.load(std::memory_order_acquire)) return;
  if (comm_test(b, FrDetectRequest | BeDetectRequest)) return;
  rec.detect_answer = (word_load(b.BusyFlag) & kBusyDetectAnswer) != 0;
  rec.detect_pending.store(false, std::memory_order_release);
}

void post_notice(uint32_t message, int processor) {
  const plat::Hwnd window = library().notify_window.load();
  if (window == 0 || message == 0) return;
  plat::post_message(window, message, static_cast<plat::WParam>(processor),
                     static_cast<plat::LParam>(processor) + 1);
}

// Drops the processor's video positions (its ring starts again).
void drop_video_positions(ProcessorRecord& rec, DspSharedBlock& b) {
  rec.video_read_pos = 0;
  word_store(b.DatSavlen, 0u);
  word_store(b.Enc_len, 0u);
}

// Takes the new bytes of the video ring into the run buffer; the run's length,
// 0 when there is none or it was refused.
uint32_t take_video(ProcessorRecord& rec, DspSharedBlock& b) {
  const uint32_t r = rec.video_read_pos;
  const uint32_t w = read_published(b.Enc_len);
  uint8_t* out = rec.run_buffer.get();
  auto refuse = [&](long long addr, long long len, int code) {
    log_ring_refusal(rec.DspIndex, "mp4bufp", addr, len, code);
    drop_video_positions(rec, b);
    return 0u;
  };
  if (out == nullptr) return refuse(0, 0, 0);
  // A write position outside the ring is never followed.
  if (w > kVideoRingSize || r >= kVideoRingSize) return refuse(w, r, 0);
  if (w > r) {
    const uint32_t len = w - r;
    if (len >= kVideoRingSize) return refuse(r, len, 0);
    std::memcpy(out, b.VideoRing + r, len);
    rec.video_read_pos = w;
    return len;
  }
  const uint32_t first = kVideoRingSize - r;
  if (first >= kVideoRingSize) return refuse(r, first, 1);
  if (first + w >= kVideoRingSize) return refuse(w, first + w, 3);
  std::memcpy(out, b.VideoRing + r, first);
  std::memcpy(out + first, b.VideoRing, w);
  rec.video_read_pos = w;
  return first + w;
}

// Takes the new speech into the chunk buffer behind an "01wb" head; the
// chunk's length with its head, 0 when there is none or it was refused.
uint32_t take_speech(ProcessorRecord& rec, DspSharedBlock& b) {
  const uint32_t r = rec.audio_read_pos;
  const uint32_t w = read_published(b.Au_Enc_len);
  uint8_t* out = rec.chunk_buffer.get();
  auto refuse = [&](long long addr, long long len, int code) {
    log_ring_refusal(rec.DspIndex, "tmpAubufp", addr, len, code);
    word_store(b.Au_Enc_len, 0u);
    rec.audio_read_pos = 0;
    return 0u;
  };
  if (w == r) return 0;
  if (out == nullptr) return refuse(0, 0, 5);
  if (w > kAudioRingSize || r >= kAudioRingSize) return refuse(w, r, 5);
  uint32_t len;
  if (w > r) {
    len = w - r;
    if (len + 8 > kAudioRingSize) return refuse(r, len, 5);
    std::memcpy(out + 8, b.AudioRing + r, len);
  } else {
    const uint32_t first = kAudioRingSize - r;
    if (first + 8 >= kAudioRingSize) return refuse(r, first, 6);
    if (first + w + 8 >= kAudioRingSize) return refuse(w, first + w, 8);
    std::memcpy(out + 8, b.AudioRing + r, first);
    std::memcpy(out + 8 + first, b.AudioRing, w);
    len = first + w;
  }
  std::memcpy(out, "01wb", 4);
  const uint32_t le = len;
  out[4] = static_cast<uint8_t>(le);
  out[5] = static_cast<uint8_t>(le >> 8);
  out[6] = static_cast<uint8_t>(le >> 16);
  out[7] = static_cast<uint8_t>(le >> 24);
  rec.audio_read_pos = w;
  return len + 8;
}

}  // namespace

void reset_delivery_state(ProcessorRecord& rec) {
  DeliveryState& st = state_of(rec);
  st.motion_pending.store(0);
  rec.motion_event_count = 0;
}

void deliver_timeout(ProcessorRecord& rec, DspSharedBlock& b) {
  write_osd_positions(rec, b, plat::local_time());
}

void deliver_data_notice(ProcessorRecord& rec, DspSharedBlock& b, const plat::LocalTime& now) {
  DeliveryState& st = state_of(rec);
  const int p = rec.DspIndex;
  write_osd_to_block(rec, b, now);
  answer_detect(rec, b);

  bool motion_on, audio_on, net_capture;
  uint32_t motion_message, stream_message;
  {
    std::lock_guard lk(rec.settings_mutex);
    motion_on = rec.motion_on;
    audio_on = rec.audio_on != 0;
    net_capture = rec.net_capture;
    motion_message = rec.motion_message;
    stream_message = rec.stream_message;
  }

  // Motion: every third notice while detection is on.
  if (motion_on) {
    ++rec.motion_event_count;
    if (motion_message != 0 && rec.motion_event_count > 2) {
      rec.motion_event_count = 0;
      if (st.motion_pending.fetch_add(1) >= kMaxPendingMotion) st.motion_pending.fetch_sub(1);
      rec.StreamType.store(kStreamTypeMotion, std::memory_order_release);
      post_notice(motion_message, p);
    }
  }

  // New data; a motion event still unread keeps its type.
  if (st.motion_pending.load(std::memory_order_acquire) == 0)
    rec.StreamType.store(kStreamTypeNewData, std::memory_order_release);

  // The video run (only when the processor announced new bytes).
  if (read_published(b.DatSavlen) != 0) {
    const uint32_t len = take_video(rec, b);
    if (len > 0 && len < kVideoRingSize && rec.recorder != nullptr) {
      if (!rec.recorder->input(rec.run_buffer.get(), len, 1, now)) {
        drop_video_positions(rec, b);
        word_store(b.ResetDatBuffl, 1u);
      }
    }
    word_store(b.DatSavlen, 0u);
  }

  // The speech chunk.
  const uint32_t speech = take_speech(rec, b);
  if (audio_on && speech > 8 && speech < 2000) {
    if (rec.recorder != nullptr) rec.recorder->input(rec.chunk_buffer.get(), speech, 2, now);
    if (g_monitor_processor.load() == p) {
      if (SpeechMonitor m = g_monitor.load()) m(p, rec.chunk_buffer.get(), speech);
    }
  }

  // The data notice, unless the channel only records to a file.
  if (stream_message != 0) {
    const bool recording_only = rec.recorder != nullptr && rec.recorder->recording() && !net_capture;
    if (!recording_only)
      st.data_notice.post(stream_message, static_cast<plat::WParam>(p), static_cast<plat::LParam>(p) + 1);
  }
}

StreamReadCallback registered_stream_callback() { return g_callback.load(); }

void set_speech_monitor(SpeechMonitor m, int processor) {
  g_monitor_processor.store(processor);
  g_monitor.store(m);
}

// ---- access to the block from the callers' threads ----

BlockAccess::BlockAccess(ProcessorRecord& rec) : rec_(rec) {
  // Called from the processor's own service thread (a stream callback or a
  // speech monitor calling back into the library): the thread already holds
  // the lifecycle mutex and the block is in place.
  uint32_t self = static_cast<uint32_t>(plat::current_thread_id());
  if (self == 0) self = 1;
  if (rec.thread_id.load() == self) {
    block_ = rec.is_running() ? rec.block() : nullptr;
    return;
  }
  DeliveryState& st = state_of(rec);
  st.readers_waiting.fetch_add(1);
  // The service thread holds the mutex while it delivers a notice, not while
  // it waits for the next one, and lets waiting readers in before it takes
  // it again. A restart holds it for seconds with running false: the short slices
  // notice that and give up instead of waiting for the restart. (The slices
  // are on the system clock: a timed wait on the steady clock escapes the
  // thread sanitizer's view of the mutex.)
  for (;;) {
    if (!rec.is_running()) break;
    if (rec.lifecycle_mutex.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(2))) {
      if (rec.is_running()) {
        locked_ = true;
        block_ = rec.block();
      } else {
        rec.lifecycle_mutex.unlock();
      }
      break;
    }
  }
  st.readers_waiting.fetch_sub(1);
}

BlockAccess::~BlockAccess() {
  if (locked_) rec_.lifecycle_mutex.unlock();
}

bool readers_waiting(const ProcessorRecord& rec) {
  return state_of(rec).readers_waiting.load(std::memory_order_acquire) > 0;
}

int take_pending_motion(ProcessorRecord& rec) {
  DeliveryState& st = state_of(rec);
  int v = st.motion_pending.load();
  while (v > 0 && !st.motion_pending.compare_exchange_weak(v, v - 1)) {
  }
  return v;
}

void give_back_motion(ProcessorRecord& rec) { state_of(rec).motion_pending.fetch_add(1); }

int pending_motion(const ProcessorRecord& rec) { return state_of(rec).motion_pending.load(); }

void set_stream_callback(StreamReadCallback cb) { g_callback.store(cb); }

}  // namespace encboard

// ---- exports ----

using namespace encboard;

namespace {

bool is_ntsc(const DspSharedBlock& b) {
  return (word_load(b.RegStatu) & reg_statu::kStandardMask) == reg_statu::kStandardNtsc;
}

// The motion grid as the record gives it: head, then the grid bytes, turned
// back for a rotated channel.
uint32_t build_motion_record(const DspSharedBlock& b, int rotation, uint8_t* out) {
  const bool ntsc = is_ntsc(b);
  const uint32_t rows = ntsc ? 15 : 18;
  const uint32_t cols = 22;
  const uint32_t bytes = rows * cols;
  const uint32_t head[4] = {0, cols, rows, bytes};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(head[i] >> (8 * k));
  }
  // The processor rewrites the grid word by word at every picture.
  uint8_t grid[kMotionGridBytes];
  for (uint32_t i = 0; i < kMotionGridBytes; i += 4) {
    uint32_t w = word_load(*reinterpret_cast<const uint32_t*>(b.MotionGrid + i),
                           std::memory_order_relaxed);
    std::memcpy(grid + i, &w, 4);
  }
  uint8_t* g = out + 16;
  if (rotation != 0) {
    // A rotated channel's grid is stored with rows and columns exchanged.
    uint32_t k = 0;
    for (int r = static_cast<int>(rows) - 1; r >= 0; --r)
      for (uint32_t c = 0; c < cols; ++c) g[k++] = grid[static_cast<uint32_t>(r) + c * rows];
  } else {
    std::memcpy(g, grid, bytes);
  }
  return 16 + bytes;
}

}  // namespace

extern "C" {

int32_t RegisterMessageNotifyHandle(uint32_t window, uint32_t message) {
  library().notify_window.store(window);
  library().notify_message.store(message);
  return 0;
}

int32_t RegStreamReadCallback(StreamReadCallback callback) {
  set_stream_callback(callback);
  // Every processor that holds its objects, also one whose restart is under
  // way; processors brought up later take it when their thread starts.
  for (int i = 0; i < kMaxProcessors; ++i) {
    ProcessorRecord* rec = record(i);
    if (rec->up.load(std::memory_order_acquire) && rec->recorder != nullptr)
      rec->recorder->set_callback(callback, static_cast<uint32_t>(i + 1));
  }
  return 0;
}

int32_t StartNetVideoCapture(int32_t handle) {
  ProcessorRecord* rec = running_record_of_handle(handle);
  if (rec == nullptr) return -19;
  addmessage("StartNetVideoCapture");
  if (rec->recorder != nullptr) rec->recorder->set_network(true);
  {
    std::lock_guard lk(rec->settings_mutex);
    rec->net_capture = true;
    rec->stream_message = library().notify_message.load();
    rec->stream_armed = true;
  }
  BlockAccess access(*rec);
  if (DspSharedBlock* b = access.block()) {
    word_fetch_or(b->BmpFulFl, kBmpCifTaken);
    comm_set(*b, RawFrameOn | kEncodeBits);
  }
  return 0;
}

int32_t StopNetVideoCapture(int32_t handle) {
  ProcessorRecord* rec = running_record_of_handle(handle);
  if (rec == nullptr) return -19;
  addmessage("StopVideoCapture");
  if (rec->recorder != nullptr) rec->recorder->set_network(false);
  {
    std::lock_guard lk(rec->settings_mutex);
    rec->net_capture = false;
  }
  BlockAccess access(*rec);
  if (DspSharedBlock* b = access.block()) comm_clear(*b, RawFrameOn | NetSideBit);
  return 0;
}

int32_t ReadStreamData(int32_t handle, void* buffer, uint32_t* length, uint32_t* type) {
  ProcessorRecord* rec = running_record_of_handle(handle);
  if (rec == nullptr) return -19;
  uint32_t room = length != nullptr ? *length : 0;
  if (room == 0) {
    room = kDefaultReadLength;
    if (length != nullptr) *length = room;
  }
  bool has_message;
  int rotation;
  {
    std::lock_guard lk(rec->settings_mutex);
    has_message = rec->stream_message != 0 || rec->motion_message != 0;
    rotation = rec->rotation;
  }
  // A motion event still unread is reported now and taken off.
  const bool motion = has_message && take_pending_motion(*rec) > 0;
  uint32_t t = motion ? kStreamTypeMotion : rec->StreamType.load(std::memory_order_acquire);
  if (has_message && (t == kStreamTypeMotion || t == kStreamTypeMotionOld)) {
    BlockAccess access(*rec);
    DspSharedBlock* b = access.block();
    const uint32_t need = b != nullptr && is_ntsc(*b) ? kMotionRecordBytesNtsc : kMotionRecordBytes;
    if (b == nullptr || buffer == nullptr || room < need) {
      // Refused: the event stays for a read that can take it.
      if (motion) give_back_motion(*rec);
      if (type != nullptr) *type = t;
      return b == nullptr ? -19 : -1;
    }
    uint8_t record[kMotionRecordBytes];
    const uint32_t n = build_motion_record(*b, rotation, record);
    std::memcpy(buffer, record, n);
    if (length != nullptr) *length = n;
  }
  if (motion && t == kStreamTypeMotion) {
    // The event is read: the word says new data again unless more motion waits.
    uint32_t expect = kStreamTypeMotion;
    if (pending_motion(*rec) == 0)
      rec->StreamType.compare_exchange_strong(expect, kStreamTypeNewData);
  }
  if (type != nullptr) *type = t;
  return 0;
}

int32_t ReadBitStreamData(int32_t handle, void* buffer, uint32_t* length) {
  ProcessorRecord* rec = running_record_of_handle(handle);
  if (rec == nullptr) return 0;
  const uint32_t room = length != nullptr ? *length : 0;
  BlockAccess access(*rec);
  DspSharedBlock* b = access.block();
  if (b == nullptr) return 0;
  if (word_load(b->BmpFulFl) & kBmpCifTaken) {
    if (length != nullptr) *length = 0;
    return 1;
  }
  if (buffer == nullptr || length == nullptr || (room != 0 && room < kRawCifFrameSize)) {
    // Refused: the picture stays for a read that can take it.
    if (length != nullptr) *length = 0;
    return 0;
  }
  std::memcpy(buffer, b->RawCifFrame, kRawCifFrameSize);
  *length = kRawCifFrameSize;
  word_fetch_or(b->BmpFulFl, kBmpCifTaken);
  return 1;
}

int32_t ReadHDBitStreamData(int32_t handle, void* buffer, uint32_t* length) {
  (void)buffer;
  ProcessorRecord* rec = running_record_of_handle(handle);
  if (rec == nullptr) return 0;
  // The D1 picture lies beyond the mapped block; no D1 picture is offered.
  if (length != nullptr) *length = 0;
  return 1;
}

}  // extern "C"
