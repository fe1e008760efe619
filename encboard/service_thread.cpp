#include "encboard/service_thread.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "encboard/bringup.h"
#include "encboard/dsp_shared_block.h"
#include "encboard/logs.h"
#include "encboard/overlay.h"
#include "encboard/processor_record.h"
#include "encboard/settings.h"
#include "encboard/timeouts.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/sync.h"

namespace encboard {
namespace {

std::atomic<DataNoticeHandler> g_handler{nullptr};
constexpr uint32_t kSliceMs = 20;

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
      plat::sleep_ms(kSliceMs);
      continue;
    }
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
      notice = rec.message_signal->wait(slice == 0 ? 1 : slice);
      if (!notice) continue;  // the silence deadline is checked on the next round
    }
    ++wakes;
    maybe_dump(rec, wakes);
    if (notice) {
      deadline = clk.monotonic() + silence();
      if (rec.block() != nullptr) {
        if (DataNoticeHandler h = g_handler.load()) h(rec, plat::local_time());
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
    }
    deadline = clk.monotonic() + silence();
  }
}

}  // namespace

void set_data_notice_handler(DataNoticeHandler h) { g_handler.store(h); }

void start_service_thread(ProcessorRecord& rec) {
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
