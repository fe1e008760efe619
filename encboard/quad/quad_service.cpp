// The service thread of a four-port processor. One wake serves one port, in
// turn 0, 1, 2, 3: its burnt-in text, a detect answer, its motion notice
// and its stream notice (not posted again while the port's last one waits
// in the window's queue: a processor that signals faster than the window's
// thread reads would fill that thread's queue); every wake with data also
// gathers the shared rings for all four ports and writes each chunk to its
// port's file. A wait that ends without a signal restarts the processor.
#include <algorithm>
#include <cstring>

#include "encboard/dsp_shared_block.h"
#include "encboard/encboard.h"
#include "encboard/logs.h"
#include "encboard/osd.h"
#include "encboard/overlay.h"
#include "encboard/quad/gather.h"
#include "encboard/quad/quad_host.h"
#include "encboard/settings.h"
#include "encboard/stream_delivery.h"
#include "encboard/timeouts.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/messages.h"

namespace encboard::quad {
namespace {

// Stores display bytes a word at a time (the processor reads them while
// the host writes).
void store_bytes(uint8_t* dst, const uint8_t* src, size_t n) {
  for (size_t i = 0; i + 2 <= n; i += 2) {
    uint16_t v;
    std::memcpy(&v, src + i, 2);
    std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(dst + i)).store(v, std::memory_order_relaxed);
  }
}

struct OsdWidths {
  int line2 = 0, line1 = 0;  // display bytes of the last expansion, closing 0 included
};

// The port's positions from its record; a line that would pass pixel 352
// moves left.
void write_positions(PortBlock& b, const PortRecord& r, const OsdWidths& w) {
  auto put = [](int32_t& word, int v) { store_word(reinterpret_cast<uint32_t&>(word), uint32_t(v)); };
  put(b.osd2_x, osd_line_x_fitted(osd_line_x(r.line2), w.line2));
  put(b.osd2_y, osd_line_y(r.line2));
  put(b.osd1_x, osd_line_x_fitted(osd_line_x(r.line1), w.line1));
  put(b.osd1_y, osd_line_y(r.line1));
}

class Service {
 public:
  Service(QuadHost& h, int processor) : h_(h), processor_(processor) {}
  void run(std::stop_token st);

 private:
  void serve(int port);
  void timed_out(int port);
  void gather(int port, const plat::LocalTime& now);

  QuadHost& h_;
  const int processor_;
  std::array<OsdWidths, kPortsPerProcessor> widths_{};
};

void Service::run(std::stop_token st) {
  const uint32_t id = static_cast<uint32_t>(plat::current_thread_id());
  h_.thread_id.store(id != 0 ? id : 1);
  h_.thread_id.notify_all();
  int port = 0;
  while (!st.stop_requested()) {
    const bool woke = wait_event(h_.signal.get(), quad_timeouts().silence_ms, st);
    if (st.stop_requested()) break;
    std::unique_lock lk(h_.lifecycle);
    if (!h_.up.load()) break;
    if (woke) {
      h_.wakes.fetch_add(1, std::memory_order_relaxed);
      serve(port);
    } else {
      const bool keep_record = msg_switch("tp1");
      if (restart_quad_processor(h_, processor_, st) == 1 && !keep_record) continue;  // same port again
      timed_out(port);
    }
    port = (port + 1) % kPortsPerProcessor;
  }
}

// A wake without data: the served port's preview shows blue while the
// processor previews; its text positions are written.
void Service::timed_out(int port) {
  QuadSharedBlock* b = h_.block();
  PortRecord r;
  bool preview;
  {
    std::lock_guard lk(h_.proc.mutex);
    r = h_.proc.ports[size_t(port)];
    preview = h_.proc.preview;
  }
  if (preview) fill_overlay_rect_rgb(r.left, r.top, r.width, r.height, 0, 0, 255);
  if (b != nullptr) write_positions(b->ports[port], r, widths_[size_t(port)]);
}

void Service::serve(int port) {
  QuadSharedBlock* b = h_.block();
  if (b == nullptr) return;
  PortBlock& pb = b->ports[port];
  const plat::LocalTime now = plat::local_time();
  PortRecord r;
  {
    std::lock_guard lk(h_.proc.mutex);
    r = h_.proc.ports[size_t(port)];
  }
  // Burnt-in text of the served port.
  uint8_t text[kOsdBytes];
  widths_[size_t(port)].line2 = expand_osd_display_bytes(r.line2, text, now);
  store_bytes(pb.osd2_bytes, text, sizeof pb.osd2_bytes);
  widths_[size_t(port)].line1 = expand_osd_display_bytes(r.line1, text, now);
  store_bytes(pb.osd1_bytes, text, sizeof pb.osd1_bytes);
  // A detect request is answered with the detect word of the served port.
  if (h_.detect_wait.exchange(false)) h_.detect_result.store((load_word(pb.detect) & kPortDetectResult) != 0);
  // Motion: one notice on every wake that serves a port with motion
  // detection on and a message registered.
  uint32_t motion_message = 0;
  {
    std::lock_guard lk(h_.proc.mutex);
    PortRecord& live = h_.proc.ports[size_t(port)];
    if (live.motion_on) live.motion_count = 3;
    if (live.motion_message != 0 && live.motion_count > 2) {
      live.motion_count = 0;
      motion_message = live.motion_message;
    }
  }
  if (motion_message != 0) {
    h_.stream_type.store(16);
    // Each notice waits for its event to be read: a port whose reader has
    // not read the bound of events kept posts no more, so that a window's
    // thread that falls behind a fast processor never finds its queue full.
    std::atomic<int>& pending = h_.motion_pending[size_t(port)];
    if (pending.fetch_add(1) < kMaxPendingMotion) post_port_motion_notice(motion_message, processor_, port);
    else pending.fetch_sub(1);
    plat::sleep_ms(3);
  }
  write_positions(pb, r, widths_[size_t(port)]);
  h_.stream_type.store(0x8000);
  gather(port, now);
  const uint32_t message = h_.stream_message.load();
  if (message != 0 && r.net_capture) post_port_data_notice(h_, message, processor_, port);
}

// New video and audio of the shared rings, handed to the ports' files and
// the audio routes.
void Service::gather(int port, const plat::LocalTime& now) {
  QuadSharedBlock& b = *h_.block();
  if (!h_.video_buffer || !h_.audio_a || !h_.audio_b || !h_.recorder) return;
  RingRefusal refused;
  const uint32_t video = gather_video(b, h_.video_read, h_.video_buffer.get(), &refused);
  if (refused.code >= 0) log_ring_refusal(processor_, "mp4bufp", refused.address, refused.length, refused.code);
  const uint32_t audio = gather_audio(b, h_.audio_read, h_.audio_a.get(), h_.audio_b.get());
  if (video >= 1 && video <= kMaxBlockBytes && !h_.recorder->hand_video(h_.video_buffer.get(), video, now)) {
    h_.video_read = 0;
    store_word(b.video_ready, 0);
    store_word(b.video_write_pos, 0);
  }
  store_word(b.video_ready, 0);
  const uint32_t block = audio + 8;
  bool audio_flag;
  {
    std::lock_guard lk(h_.proc.mutex);
    audio_flag = h_.proc.ports[size_t(port)].audio;
  }
  if (audio == 0 || !audio_flag || block >= kMaxAudioBlock) return;
  route_audio(audio_routing(), processor_, h_.audio_a.get(), h_.audio_b.get(),
              [&](int to_processor, int to_port, const uint8_t* data) {
                QuadHost* to = quad_host(to_processor);
                if (to != nullptr && to->recorder) to->recorder->hand_audio(data, block, to_port);
              });
}

}  // namespace

void start_quad_service(QuadHost& h, int processor) {
  h.thread_id.store(0);
  h.thread = std::jthread([&h, processor](std::stop_token st) { Service(h, processor).run(st); });
  // The thread's identifier is its first act: the creator's line names it.
  h.thread_id.wait(0);
}

void stop_quad_service(QuadHost& h) {
  if (!h.thread.joinable()) return;
  h.thread.request_stop();
  if (h.signal) h.signal->set();
  h.thread.join();
}

}  // namespace encboard::quad
