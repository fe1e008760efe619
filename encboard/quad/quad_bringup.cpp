// Bring-up, tear-down and restart of the four-port processors, and the
// small queries about processors and channel handles. Each processor is one
// card of four ports: the counts the caller is told are processors x 4.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "encboard/bringup.h"
#include "encboard/bringup_retry.h"
#include "encboard/encboard.h"
#include "encboard/host_calls.h"
#include "encboard/logs.h"
#include "encboard/overlay.h"
#include "encboard/processor_record.h"
#include "encboard/quad/gather.h"
#include "encboard/quad/quad_host.h"
#include "encboard/settings.h"
#include "encboard/timeouts.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/termination.h"

namespace encboard::quad {
namespace {

constexpr uint32_t kSyncFlags = 2;
constexpr const char* kErrorLog = "C:\\DspSta.Log";
constexpr const char* kRestartLog = "C:\\DspSta.erc";

std::array<QuadHost, kMaxProcessors> g_hosts;
std::atomic<bool> g_initialised{false};
std::atomic<int> g_reported{0};
std::mutex g_init_mutex;
std::atomic<uint32_t> g_silence_ms{8000};
std::atomic<uint32_t> g_wait_ms{9000};

void signal_processor(const QuadHost& h) {
  if (h.message_event != 0) host_calls().EventSignal(h.message_event);
}

// The overlay words of a block: its address, pitch 2048, 2 bytes a pixel.
void write_overlay_words(QuadSharedBlock& b, uint32_t address) {
  store_word(b.overlay_address, address);
  store_word(b.overlay_pitch, 2048);
  store_word(b.overlay_pixel_bytes, 2);
  store_word(b.zero5488, 0);
}

// A shared address that the host library reports wrongly for some boards is
// replaced by the processor memory base plus 0x801198.
uintptr_t correct_shared_address(uintptr_t reported, const tmmanDSPInfo& info) {
  if (reported == 0x1198 || reported == 0x119B || reported == 0x136EA0)
    return static_cast<uintptr_t>(info.SDRAMBase) + 0x801198;
  return reported;
}

void write_audio_in_registers(const QuadHost& h, int processor) {
  if (read_setting(format("Channel%d", processor), "AudioInSerMode", 0) == 0 || h.register_window == 0) return;
  auto reg = [&](uint32_t offset) -> uint32_t& { return *reinterpret_cast<uint32_t*>(h.register_window + offset); };
  store_word(reg(0x101C08), 0x80003F03u);
  store_word(reg(0x101C0C), 0x800001F0u);
  store_word(reg(0x101C10), 0x8052D9B7u);
}

// Takes the block away from the channel operations (they answer "closed"
// until a block is given again).
void take_block(QuadHost& h) {
  std::unique_lock lk(h.block_mutex);
  h.running.store(false, std::memory_order_release);
  h.proc.block = nullptr;
  h.proc.running = false;
}

// Releases every host-library object the record holds: block, program
// (waiting for its end when asked), event, processor.
void release_objects(QuadHost& h, bool wait_for_exit) {
  auto& hc = host_calls();
  take_block(h);
  if (h.shared_handle != 0) {
    hc.SharedMemoryDestroy(h.shared_handle);
    h.shared_handle = 0;
  }
  if (h.cruntime != 0) {
    if (wait_for_exit) {
      Stop(h.dsp, h.cruntime, h.exit_event);
    } else {
      hc.DSPStop(h.dsp);
      uint32_t status = 0;
      hc.CruntimeDestroy(h.cruntime, &status);
      delete h.exit_event;
    }
    h.cruntime = 0;
    h.exit_event = nullptr;
  } else {
    delete h.exit_event;
    h.exit_event = nullptr;
  }
  if (h.message_event != 0) {
    hc.EventDestroy(h.message_event);
    h.message_event = 0;
  }
  if (h.dsp != 0) {
    hc.DSPClose(h.dsp);
    h.dsp = 0;
  }
}

int fail_bringup(QuadHost& h, int processor, int32_t code) {
  if (code <= kFailStart) Errmessage("FInitDsp(%d) Faild:Code [..[%d]..]\n", processor, code);
  release_objects(h, /*wait_for_exit=*/false);
  h.status.store(code);
  Errmessage("InitDsp(%d) Faild:Code [..[%d]..]\n", processor, code);
  return 0;
}

// Loads the image and starts it, binding a fresh "Message%d": the
// processor's C-runtime handle, or 0.
tmmanHandle start_program(QuadHost& h, int processor) {
  plat::Event* exit_event = nullptr;
  uint32_t endianness = 0;
  const tmmanHandle crt =
      Start(h.dsp, static_cast<uint32_t>(processor), kQuadProcessorImage, &exit_event, &endianness, h.sequence);
  if (crt != 0) {
    h.cruntime = crt;
    h.exit_event = exit_event;
  }
  return crt;
}

// Creates the block "Memory%d", gives the processor its overlay words and
// waits for its answer; nullptr when the block cannot be had.
QuadSharedBlock* create_block(QuadHost& h, int processor) {
  auto& hc = host_calls();
  void* address = nullptr;
  tmmanHandle shared = 0;
  const std::string name = format("Memory%d", processor);
  if (hc.SharedMemoryCreate(h.dsp, name.c_str(), static_cast<uint32_t>(kQuadSharedBlockSize), &address, &shared) !=
          TMOK ||
      shared == 0)
    return nullptr;
  h.shared_handle = shared;
  signal_processor(h);
  tmmanDSPInfo info{};
  hc.DSPGetInfo(h.dsp, &info);
  h.register_window = static_cast<uintptr_t>(info.MMIOHost);
  const uintptr_t fixed = correct_shared_address(reinterpret_cast<uintptr_t>(address), info);
  return reinterpret_cast<QuadSharedBlock*>(fixed);
}

// Brings one processor up: 1, or 0 with the failure code in its record. A
// stop request ends its waits at once (a failed bring-up).
int bring_up(QuadHost& h, int processor, std::stop_token stop) {
  auto& hc = host_calls();
  const uint32_t wait_ms = g_wait_ms.load();
  addmessage("StartViDsp,ChanNum(%d)", processor);
  tmmanHandle dsp = 0;
  if (hc.DSPOpen(static_cast<uint32_t>(processor), &dsp) != TMOK || dsp == 0) return fail_bringup(h, processor, kFailOpen);
  h.dsp = dsp;
  const auto fails = host_calls().Win32EventFails;
  if (fails != nullptr && fails(processor)) return fail_bringup(h, processor, kFailWin32Event);
  h.signal = std::make_unique<plat::Event>(false, false);
  const std::string name = format("Message%d", processor);
  if (hc.EventCreate(dsp, name.c_str(), h.signal.get(), kSyncFlags, &h.message_event) != TMOK || h.message_event == 0)
    return fail_bringup(h, processor, kFailHostEvent);
  h.sequence = static_cast<uint32_t>(library().sequence_counter.load());
  if (start_program(h, processor) == 0) return fail_bringup(h, processor, kFailStart);
  if (!wait_event(h.signal.get(), wait_ms, stop)) return fail_bringup(h, processor, kFailFirstSignal);
  QuadSharedBlock* b = create_block(h, processor);
  if (b == nullptr) return fail_bringup(h, processor, kFailSharedMemory);
  write_overlay_words(*b, library().overlay_phys_addr.load());
  {
    std::unique_lock lk(h.block_mutex);
    h.proc.block = b;
  }
  if (!wait_event(h.signal.get(), wait_ms, stop)) return fail_bringup(h, processor, kFailAcknowledge);
  library().sequence_counter.fetch_add(1);
  h.status.store(kStatusUp);
  signal_processor(h);
  h.up.store(true, std::memory_order_release);
  return 1;
}

// The recorder, the three host buffers and the ports' defaults of a
// processor that came up.
void set_up_ports(QuadHost& h, int processor) {
  h.recorder = std::make_unique<PortRecorder>(processor);
  h.recorder->set_callback(quad_stream_callback());
  auto buffer = [](size_t n) {
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[n]);
    if (!p) show_box("Error:Not Enough Memory", "Err");
    return p;
  };
  h.video_buffer = buffer(kHostVideoBufferSize);
  h.audio_a = buffer(kHostAudioBufferSize);
  h.audio_b = buffer(kHostAudioBufferSize);
  h.video_read = h.audio_read = 0;
  audio_routing().reset_processor(processor);
  for (auto& m : h.motion_pending) m.store(0);
  h.prerecord_seconds.store(0);
  h.grid_head = kGridHeadPal;
  set_bring_up_defaults(h.proc);
  const int quality = read_numbered_setting("Quanlity", "Dsp", processor, 0);
  h.quality_control = quality == 0;
  if (quality != 0) update_encoder_word(h.proc, 0, 0x7u << 3, (uint32_t(quality) & 7u) << 3);
}

void write_thread_line(const QuadHost& h, int processor) {
  if (!verbose()) return;
  plat::append_file(format("tt%d.txt", processor),
                    format("TmmanDspInfo[%d].ThreadHandle(%d),TmmanDspInfo[tmpi2].ThreadId(%d)\r\n", processor,
                           static_cast<int>(handle_number(&h)), static_cast<int>(h.thread_id.load())));
}

// Brings processor i up with its ports and thread; false when it stays down.
// The same for the load, ResetDSP and a later try, so that a processor that
// comes up late records like the others.
bool bring_up_with_ports(int i, std::stop_token stop = {}) {
  QuadHost& h = g_hosts[size_t(i)];
  if (!bring_up(h, i, stop)) return false;
  set_up_ports(h, i);
  wait_event(h.signal.get(), g_wait_ms.load(), stop);
  start_quad_service(h, i);
  write_thread_line(h, i);
  write_audio_in_registers(h, i);
  // Running once the ports are complete: a caller sees it whole.
  h.running.store(true, std::memory_order_release);
  return true;
}

// A later try at a processor that did not come up; its last failure code
// stays readable (GetChannelInfo) while it is tried.
BringUpRetry::Outcome retry_bring_up(int i, std::stop_token stop) {
  QuadHost& h = g_hosts[size_t(i)];
  std::lock_guard lk(h.bring_up_mutex);
  if (h.up.load()) return BringUpRetry::Outcome::Up;  // ResetDSP brought it up
  return bring_up_with_ports(i, stop) ? BringUpRetry::Outcome::Up : BringUpRetry::Outcome::Down;
}

int running_processors() {
  int n = 0;
  for (auto& h : g_hosts) n += h.up.load() ? 1 : 0;
  return n;
}

}  // namespace

QuadHost* quad_host(int processor) {
  return processor >= 0 && processor < kMaxProcessors ? &g_hosts[size_t(processor)] : nullptr;
}

QuadHost* running_host(int processor) {
  QuadHost* h = quad_host(processor);
  return h != nullptr && h->running.load(std::memory_order_acquire) ? h : nullptr;
}

PortAccess::PortAccess(int32_t handle) : address_(decode_handle(handle)) {
  QuadHost* h = quad_host(address_.processor);
  if (h == nullptr) return;
  lock_ = std::shared_lock(h->block_mutex);
  if (h->running.load(std::memory_order_acquire) && h->proc.block != nullptr) host_ = h;
  else lock_.unlock();
}

bool port_is_ntsc(const PortBlock& b) { return (load_word(b.encoder_word) & 7u) == 2; }

void post_port_motion_notice(uint32_t message, int processor, int port) {
  const plat::Hwnd window = library().notify_window.load();
  if (window == 0 || message == 0) return;
  const NoticeParams n = notice_params(processor, port);
  plat::post_message(window, message, n.wparam, n.lparam);
}

void post_port_data_notice(QuadHost& h, uint32_t message, int processor, int port) {
  const NoticeParams n = notice_params(processor, port);
  h.data_notices[size_t(port)].post(message, n.wparam, n.lparam);
}

QuadTimeouts quad_timeouts() { return QuadTimeouts{g_silence_ms.load(), g_wait_ms.load()}; }
void set_quad_timeouts_for_tests(const QuadTimeouts& t) {
  g_silence_ms.store(t.silence_ms);
  g_wait_ms.store(t.wait_ms);
}


int restart_quad_processor(QuadHost& h, int processor, std::stop_token st) {
  auto& hc = host_calls();
  const uint32_t wait_ms = g_wait_ms.load();
  // 1. The restart line and the marker box.
  if (verbose()) {
    uint32_t s1 = 0, s2 = 0;
    if (h.register_window != 0) {
      s1 = load_word(*reinterpret_cast<uint32_t*>(h.register_window + 0x100C24));
      s2 = load_word(*reinterpret_cast<uint32_t*>(h.register_window + 0x100C44));
    }
    plat::append_file(kRestartLog, format("Reset DSP(%d),Sta1(%d),Sta2(%d),DateTime(%s)\r\n", processor,
                                          static_cast<int>(s1), static_cast<int>(s2), calendar_text_now().c_str()));
  }
  if (marker_file_exists()) show_box("Reset Dsp", "Message");
  // 2. The block goes; the program is stopped, reloaded and started until
  // it answers.
  take_block(h);
  if (h.shared_handle != 0) {
    hc.SharedMemoryDestroy(h.shared_handle);
    h.shared_handle = 0;
  }
  wait_event(h.exit_event, wait_ms, st);
  for (;;) {
    if (st.stop_requested()) return 0;
    hc.DSPStop(h.dsp);
    if (h.cruntime != 0) {
      uint32_t status = 0;
      hc.CruntimeDestroy(h.cruntime, &status);
      h.cruntime = 0;
    }
    if (h.message_event != 0) {
      hc.EventDestroy(h.message_event);
      h.message_event = 0;
    }
    delete h.exit_event;
    h.exit_event = nullptr;
    // The Win32 event is kept (the service thread waits on it); a reset
    // gives the state of a new one.
    const auto fails = hc.Win32EventFails;
    if ((fails != nullptr && fails(processor)) || !h.signal) return 0;
    h.signal->reset();
    const std::string name = format("Message%d", processor);
    if (hc.EventCreate(h.dsp, name.c_str(), h.signal.get(), kSyncFlags, &h.message_event) != TMOK ||
        h.message_event == 0)
      return 0;
    if (start_program(h, processor) == 0) return 0;
    if (wait_event(h.signal.get(), wait_ms, st)) break;
    addmessage("WaitForSingleObject(%d)", processor);
  }
  // 3. A new block with the overlay words.
  QuadSharedBlock* b = create_block(h, processor);
  if (b == nullptr) return 0;
  addmessage("tmmanDSPGetInfo");
  wait_event(h.signal.get(), wait_ms, st);
  write_overlay_words(*b, library().overlay_phys_addr.load());
  signal_processor(h);
  wait_event(h.signal.get(), wait_ms, st);
  if (st.stop_requested()) return 0;
  // 4. Every port gets its own settings back.
  {
    std::unique_lock lk(h.block_mutex);
    h.proc.block = b;
    h.proc.running = true;
    h.video_read = h.audio_read = 0;
    restore_after_restart(h.proc);
    h.running.store(true, std::memory_order_release);
  }
  // 5.
  signal_processor(h);
  write_audio_in_registers(h, processor);
  return 1;
}

}  // namespace encboard::quad

using namespace encboard;
using namespace encboard::quad;

extern "C" {

int32_t InitDSPs(void) {
  std::lock_guard init_lock(g_init_mutex);
  auto& hc = host_calls();
  set_log_style(LogStyle{kErrorLog, /*text_switches=*/true});
  addmessage("InitDsps");
  if (g_initialised.load()) return g_reported.load() * kPortsPerProcessor;  // one bring-up per load
  library().sequence_counter.store(0);
  const int reported = static_cast<int>(hc.DSPGetNum());
  g_reported.store(reported);
  hc.CruntimeInit();
  take_verbose_countdown();
  if (!Initdixrect(kOverlayWidth, kOverlayHeight, kOverlayColorKey)) {
    Errmessage("CreatMyOverlaysureface:faild");
    hc.CruntimeExit();
    return 0;
  }
  const uint32_t phys = GetOverlayPhysAddr();
  if (phys == 0) {
    release_overlay();
    Errmessage("GetInterFacePhysAddr:faild");
    hc.CruntimeExit();
    return 0;
  }
  library().overlay_phys_addr.store(phys);
  g_initialised.store(true);
  const int count = std::clamp(reported, 0, kMaxProcessors);
  int came_up = 0;
  std::vector<int> down;
  // A stop of the program (SIGTERM, Ctrl-C) ends the bring-up at its next
  // wait: the processors not up by then stay down and are not tried again,
  // since the program is ending.
  const std::stop_token stop = plat::termination_token();
  for (int i = 0; i < count && !stop.stop_requested(); ++i) {
    if (bring_up_with_ports(i, stop)) ++came_up;
    else down.push_back(i);
  }
  if (stop.stop_requested()) {
    Errmessage("InitDsps: the program stops; %d of %d processors up", came_up, count);
    down.clear();
  }
  if (came_up == 0) {
    // Released, and its address with it: a processor that comes up later is
    // given none (it draws no preview until RestoreOverlay makes one).
    release_overlay();
    library().overlay_phys_addr.store(0);
  }
  fill_overlay_rgb(0, 0, 255);
  // A processor that did not come up is tried again while the library is
  // up: one slow to come up (its first signal late under load) then records
  // like the others.
  bring_up_retry().start(std::move(down), retry_bring_up);
  return channels_of(reported);
}

int32_t ExitDsp(int32_t processor) {
  QuadHost* h = quad_host(processor);
  if (h == nullptr || !h->up.load()) return 0;
  addmessage("ExitDsp,DSPNumber(%d)", processor);
  {
    std::shared_lock lk(h->block_mutex);
    if (QuadSharedBlock* b = h->proc.block) clear_bits(b->ports[0].command, PortCaptureOn | PortPreviewOn);
  }
  stop_quad_service(*h);
  std::lock_guard lk(h->lifecycle);
  if (!h->up.load()) return 0;
  signal_processor(*h);
  {
    std::shared_lock bl(h->block_mutex);
    if (QuadSharedBlock* b = h->proc.block) {
      store_word(reinterpret_cast<uint32_t&>(b->exit_word), uint32_t(-1));
      store_word(reinterpret_cast<uint32_t&>(b->channel_state), uint32_t(-1));
    }
  }
  for (int i = 0; i < 3; ++i) signal_processor(*h);
  release_objects(*h, /*wait_for_exit=*/true);
  h->up.store(false, std::memory_order_release);
  return 0;
}

int32_t DeInitDSPs(void) {
  std::lock_guard init_lock(g_init_mutex);
  // The tries of processors that did not come up end first (a try under way
  // is cut short), so that nothing comes up while the others go down.
  bring_up_retry().stop();
  addmessage("DeInitDsps");
  int taken_down = 0;
  // Every thread ends before any recorder goes: audio may be routed to
  // another processor's recorder.
  for (int i = 0; i < kMaxProcessors; ++i) ExitDsp(i);
  for (int i = 0; i < kMaxProcessors; ++i) {
    QuadHost& h = g_hosts[size_t(i)];
    if (!h.recorder) continue;
    h.recorder.reset();
    h.video_buffer.reset();
    h.audio_a.reset();
    h.audio_b.reset();
    ++taken_down;
  }
  if (g_initialised.exchange(false)) host_calls().CruntimeExit();
  if (overlay_exists()) release_overlay();
  library().overlay_phys_addr.store(0);
  return taken_down;
}

int32_t ResetDSP(int32_t processor) {
  QuadHost* h = quad_host(processor);
  if (h == nullptr) return -1;
  std::lock_guard bring_up_lock(h->bring_up_mutex);
  if (h->up.load()) return 0;  // already up: never brought up twice
  return bring_up_with_ports(processor) ? 0 : -1;
}

int32_t ReInitDsp(int32_t handle) {
  addmessage("InitDsp");
  const PortAddress a = decode_handle(handle);
  QuadHost* h = running_host(a.processor);
  if (a.closed() || h == nullptr) return -19;
  std::lock_guard lk(h->lifecycle);
  if (h->up.load()) restart_quad_processor(*h, a.processor, {});
  return 0;
}

int32_t DspTestSend(int32_t handle) {
  const PortAddress a = decode_handle(handle);
  QuadHost* h = running_host(a.processor);
  if (a.closed() || h == nullptr) return 0;
  addmessage("DspTestSend,ChannelNum(%d)", a.processor);
  stop_quad_service(*h);
  addmessage("%d", a.processor);
  start_quad_service(*h, a.processor);
  return 0;
}

int32_t GetDSPNum(int32_t) { return static_cast<int32_t>(host_calls().DSPGetNum()); }

int32_t GetTotalDSPs(void) { return channels_of(static_cast<int>(host_calls().DSPGetNum())); }

int32_t GetTotalChannels(void) {
  const int32_t n = channels_of(running_processors());
  addmessage("GetTotalChannles,TotalChannelNum(%d)", n);
  return n;
}

int32_t GetChannelHandle(int32_t index) {
  if (index < 0) return 0;
  return running_host(index / kPortsPerProcessor) != nullptr ? index + 1 : 0;
}

int32_t GetChannelInfo(int32_t processor) {
  QuadHost* h = quad_host(processor);
  return h != nullptr ? h->status.load() : 0;
}

}  // extern "C"
