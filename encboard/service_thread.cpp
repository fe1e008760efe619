#include "encboard/service_thread.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <mutex>

#include "encboard/bringup.h"
#include "encboard/dsp_shared_block.h"
#include "encboard/logs.h"
#include "encboard/overlay.h"
#include "encboard/processor_record.h"
#include "encboard/stream_recorder.h"
#include "encboard/settings.h"
#include "encboard/stream_delivery.h"
#include "encboard/stream_delivery_internal.h"
#include "encboard/timeouts.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/sync.h"

namespace encboard {
namespace {

std::atomic<DataNoticeHandler> g_handler{nullptr};
std::atomic<uint64_t> g_notices[kMaxProcessors];
// The longest wait for a notice before the thread looks at its flags again
// (stop, a restart on another thread, callers waiting for the block). Longer
// than a frame period, so that a processor that sends its notices wakes the
// thread once per picture and never in between; a stop or a waiting caller
// is served at the next notice (or after this time from a silent processor).
constexpr uint32_t kSliceMs = 100;
// The pause of a thread whose channel is closed or whose processor another
// thread restarts.
constexpr uint32_t kIdleMs = 20;

int slot(const ProcessorRecord& rec) { return std::clamp(rec.DspIndex, 0, kMaxProcessors - 1); }

// Lets a caller that waits for the block have the lifecycle mutex before the
// thread takes it again (bounded, in real time: a caller never holds it long).
void let_readers_in(const ProcessorRecord& rec) {
  for (int i = 0; i < 200 && readers_waiting(rec); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// After a restart the rings start again: both read positions and the
// processor's positions go back to 0 and pending notices are dropped.
void take_up_new_block(ProcessorRecord& rec) {
  if (rec.message_signal) rec.message_signal->reset();
  rec.video_read_pos = 0;
  rec.audio_read_pos = 0;
  if (DspSharedBlock* b = rec.block()) {
    word_store(b->DatSavlen, 0u);
    word_store(b->Enc_len, 0u);
    word_store(b->Au_Enc_len, 0u);
  }
}

void maybe_dump(ProcessorRecord& rec, int wakes) {
  if (!verbose() || wakes % 30 != 0) return;
  if (read_numbered_setting("Msg", "SavDat", rec.DspIndex, 0) == 0) return;
  write_block_dump(rec);
}

void service_loop(std::stop_token stop, ProcessorRecord* prec) {
  ProcessorRecord& rec = *prec;
  plat::set_thread_name("DspService" + std::to_string(rec.DspIndex));
  uint32_t id = static_cast<uint32_t>(plat::current_thread_id());
  rec.thread_id.store(id != 0 ? id : 1);
  rec.thread_id.notify_all();
  rec.restart_mark.store(false);

  auto& clk = plat::clock();
  auto silence = [] { return std::chrono::milliseconds(timeouts().silence_ms); };
  auto deadline = clk.monotonic() + silence();
  uint32_t generation = rec.restart_generation.load();
  int wakes = 0;

  while (!stop.stop_requested()) {
    // A restart on another thread owns the processor's event meanwhile.
    if (rec.outside_restarts.load() > 0) {
      plat::sleep_ms(kIdleMs);
      continue;
    }
    // A closed channel's thread waits to be let go; its silence time starts
    // anew then.
    if (rec.service_suspended.load(std::memory_order_acquire)) {
      plat::sleep_ms(kIdleMs);
      deadline = clk.monotonic() + silence();
      continue;
    }
    let_readers_in(rec);
    std::unique_lock lk(rec.lifecycle_mutex);
    if (rec.restart_generation.load() != generation) {
      generation = rec.restart_generation.load();
      if (read_setting("Msg", "tp1", 0) == 0) take_up_new_block(rec);
      deadline = clk.monotonic() + silence();
    }
    auto now = clk.monotonic();
    bool timed_out = now >= deadline || rec.restart_mark.load();
    bool notice = false;
    if (!timed_out && rec.message_signal) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      uint32_t slice = static_cast<uint32_t>(std::min<long long>(left, kSliceMs));
      // The wait for the next notice leaves the block to the callers: a
      // caller that reads the stream after a notice must not wait for the
      // picture after it. The thread waits on its own reference to the
      // event; a restart on another thread meanwhile is seen by the
      // generation once it has the mutex again, and its notice is dropped.
      const std::shared_ptr<plat::Event> signal = rec.message_signal;
      lk.unlock();
      notice = signal->wait(slice == 0 ? 1 : slice);
      if (stop.stop_requested()) break;
      let_readers_in(rec);
      lk.lock();
      if (!notice || rec.restart_generation.load() != generation)
        continue;  // the silence deadline and a restart are seen to on the next round
    }
    ++wakes;
    maybe_dump(rec, wakes);
    if (notice) {
      deadline = clk.monotonic() + silence();
      // Without a block (a restart failed) no word is touched.
      if (DspSharedBlock* b = rec.block()) {
        const plat::LocalTime now = plat::local_time();
        deliver_data_notice(rec, *b, now);
        g_notices[slot(rec)].fetch_add(1, std::memory_order_relaxed);
        if (DataNoticeHandler h = g_handler.load()) h(rec, now);
      }
      continue;
    }
    // Silent for the whole wait (or a restart was asked for): restart.
    rec.restart_mark.store(false);
    rec.running.store(false, std::memory_order_release);
    const bool keep_old = read_setting("Msg", "tp1", 0) != 0;
    int ok = restart_processor(rec, stop);
    generation = rec.restart_generation.load();
    if (ok && !keep_old) {
      take_up_new_block(rec);
    } else {
      // No picture comes for this channel: its preview shows blue.
      bool preview;
      int x, y, w, h;
      {
        std::lock_guard sl(rec.settings_mutex);
        preview = rec.preview_on;
        x = rec.clleft, y = rec.cltop, w = rec.preview_width, h = rec.preview_height;
      }
      if (preview) fill_overlay_rect_rgb(x, y, w, h, 0, 0, 255);
      // The text positions go to the block in use, when there is one.
      if (DspSharedBlock* b = rec.block()) deliver_timeout(rec, *b);
    }
    deadline = clk.monotonic() + silence();
  }
}

}  // namespace

void set_data_notice_handler(DataNoticeHandler h) { g_handler.store(h); }

uint64_t service_notices(int processor) {
  if (processor < 0 || processor >= kMaxProcessors) return 0;
  return g_notices[processor].load(std::memory_order_relaxed);
}

void start_service_thread(ProcessorRecord& rec) {
  reset_delivery_state(rec);
  g_notices[slot(rec)].store(0);
  if (rec.recorder != nullptr)
    rec.recorder->set_callback(registered_stream_callback(), static_cast<uint32_t>(rec.DspIndex + 1));
  rec.thread_id.store(0);
  rec.service_thread = std::jthread(service_loop, &rec);
  rec.thread_handle.store(static_cast<uint32_t>(rec.service_thread.native_handle()));
  rec.thread_id.wait(0);
}

void stop_service_thread(ProcessorRecord& rec) {
  if (!rec.service_thread.joinable()) return;
  rec.service_thread.request_stop();
  rec.service_thread.join();
  rec.service_thread = std::jthread();
}

}  // namespace encboard
