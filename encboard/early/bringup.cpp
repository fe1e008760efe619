// Bring-up and close of the early build's processors, and the records.
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "encboard/early/internal.h"
#include "platform/clock.h"

namespace encboard::early {

namespace {
std::array<DspRecord, kMaxProcessors>& records() {
  static std::array<DspRecord, kMaxProcessors> r;
  return r;
}
// Written by InitDSPs and DeInitDSPs only; a processor brought up through InitDsp is not counted.
std::atomic<int> g_running_count{0};

// The processor-information value that stands for a shared block the
// processor placed in its own memory, and the correction for it.
constexpr uintptr_t kOddSharedAddress = 4504;
constexpr uintptr_t kOddSharedCorrection = 8393112;

}  // namespace

// Takes a zero-based index without a range check. Handles are one-based, so handle 1 is record(0).
DspRecord& record(int index) { return records()[static_cast<size_t>(index)]; }

DspRecord* running_channel(int32_t handle) {
  if (handle < 1 || handle > kMaxProcessors) return nullptr;
  DspRecord& r = record(handle - 1);
  // A processor closed by ExitDsp alone has no block any more.
  return r.running.load() && r.shared != nullptr ? &r : nullptr;
}

// The word helpers take a byte offset into the shared block, which must be a multiple of 4 for
// atomic_ref, and need r.shared to be set.
uint32_t load_word(const DspRecord& r, uint32_t byte) {
  auto* p = reinterpret_cast<uint32_t*>(r.shared + byte);
  return std::atomic_ref<uint32_t>(*p).load();
}
void store_word(DspRecord& r, uint32_t byte, uint32_t value) {
  auto* p = reinterpret_cast<uint32_t*>(r.shared + byte);
  std::atomic_ref<uint32_t>(*p).store(value);
}
// A single atomic read-modify-write, so two host threads changing different bits of one word do
// not lose each other's change.
void or_word(DspRecord& r, uint32_t byte, uint32_t bits) {
  auto* p = reinterpret_cast<uint32_t*>(r.shared + byte);
  std::atomic_ref<uint32_t>(*p).fetch_or(bits);
}
void clear_word_bits(DspRecord& r, uint32_t byte, uint32_t bits) {
  auto* p = reinterpret_cast<uint32_t*>(r.shared + byte);
  std::atomic_ref<uint32_t>(*p).fetch_and(~bits);
}

namespace {

// Undoes a processor whose bring-up stopped after Start.
void undo_processor(DspRecord& r) {
  Stop(r.dsp, r.server, 0);
  if (r.tm_event != 0) tmmanEventDestroy(r.tm_event);
  r.tm_event = 0;
  r.win32_event.reset();
  r.server = 0;
  r.dsp = 0;
}

// Brings one processor up; true when it runs its program and has answered
// twice. Every wait is without a time limit.
bool bring_up(int processor) {
  DspRecord& r = record(processor);
  r.index = processor;
  tmmanHandle dsp = 0;
  tmmanStatus st = tmmanDSPOpen(static_cast<uint32_t>(processor), &dsp);
  if (st != TMOK) {
    message_box_f("Failt2:HOST:tmmanDSPOpen:Status[%x]", static_cast<unsigned>(st));
    return false;
  }
  r.dsp = dsp;
  // The event must exist before Start, because the program signals it. It resets itself, so each
  // of the two waits below consumes its own signal.
  r.win32_event = std::make_unique<plat::Event>(/*manual_reset=*/false, /*initially_set=*/false);
  st = tmmanEventCreate(dsp, "Message", r.win32_event.get(), 2, &r.tm_event);
  if (st != TMOK) {
    message_box_f("Failt4:HOST:tmmanEventCreate:Status[%x]\n", static_cast<unsigned>(st));
    r.win32_event.reset();
    // Nothing has been started yet, so the handle is closed directly instead of through Stop.
    tmmanDSPClose(dsp);
    r.dsp = 0;
    return false;
  }
  r.server = Start(dsp, processor, kImage, r.win32_event.get());
  if (r.server == 0) {
    message_box_f("Failt5:HOST:Downloading or Initiating CRT Server:FAILED\n");
    tmmanEventDestroy(r.tm_event);
    r.tm_event = 0;
    r.win32_event.reset();
    tmmanDSPClose(dsp);
    r.dsp = 0;
    return false;
  }
  // The handshake is strictly ordered: wait for the first answer, signal back, create the block
  // and fill in the overlay words, then wait for the second answer.
  r.win32_event->wait();
  tmmanEventSignal(r.tm_event);
  void* address = nullptr;
  st = tmmanSharedMemoryCreate(dsp, "Memory", kSharedBlockSize, &address, &r.shared_handle);
  if (st != TMOK || address == nullptr) {
    // Without its block the processor cannot be served: it counts as failed.
    message_box_f("memory:HOST:tmmanSharedMemoryCreate:Status[%x]\n", static_cast<unsigned>(st));
    undo_processor(r);
    return false;
  }
  r.shared_raw = static_cast<uint8_t*>(address);
  r.shared = r.shared_raw;
  // Only the working pointer is corrected, to SDRAMBase + 8393112; shared_raw keeps the address
  // the call returned.
  if (reinterpret_cast<uintptr_t>(address) == kOddSharedAddress) {
    tmmanDSPInfo info{};
    tmmanDSPGetInfo(dsp, &info);
    r.shared = reinterpret_cast<uint8_t*>(info.SDRAMBase + kOddSharedCorrection);
  }
  store_word(r, block::kOverlayAddress, overlay_physical_address());
  store_word(r, block::kOverlayPitch, 2048);
  store_word(r, block::kOverlayPixelBytes, 2);
  store_word(r, block::kOverlayZero, 0);
  r.win32_event->wait();
  return true;
}

}  // namespace

}  // namespace encboard::early

using namespace encboard::early;

extern "C" {

int32_t InitDSPs(void) {
  const uint32_t n = std::min<uint32_t>(tmmanDSPGetNum(), kMaxProcessors);
  if (Initdixrect(1024, 768, 0xFF00FF) == 0) return 0;
  // The overlay has to be ready before any processor, since bring_up writes its physical address
  // into each shared block.
  if (overlay_physical_address() == 0) {
    release_overlay();
    return 0;
  }
  int up = 0;
  for (uint32_t i = 0; i < n; ++i) {
    DspRecord& r = record(static_cast<int>(i));
    if (r.running) continue;
    if (!bring_up(static_cast<int>(i))) {
      message_box_f("Dsp(%d) InitFaild", static_cast<int>(i));
      continue;
    }
    ++up;
    // The writer and the flags are set before the thread starts, because the service loop reads
    // them.
    r.writer = std::make_unique<AviWriter>();
    r.running = true;
    r.capturing = false;
    r.waiting_key = true;
    start_service_thread(r);
    plat::clock().sleep_for(std::chrono::milliseconds(40));
  }
  g_running_count = up;
  if (up == 0) release_overlay();
  fill_overlay_blue();
  return up;
}

// Only brings the processor up: it creates no writer, starts no service thread and leaves running
// false, so running_channel still returns null for it.
int32_t InitDsp(int32_t processor) {
  if (processor < 0 || processor >= kMaxProcessors) return 0;
  // A processor that runs, or that a bring-up left holding its objects, is
  // refused: a second bring-up would replace the event its program still
  // signals, and its block, under the running service thread.
  const DspRecord& r = record(processor);
  if (r.running.load() || r.dsp != 0) return 0;
  return bring_up(processor) ? 1 : 0;
}

int32_t DeInitDSPs(void) {
  int closed = 0;
  for (int i = 0; i < kMaxProcessors; ++i) {
    DspRecord& r = record(i);
    if (!r.running) continue;
    // ExitDsp joins the service thread, so that thread can no longer use the writer dropped below.
    // The lock is for ReadStreamData, which tests the writer for null under the same mutex.
    ExitDsp(i);
    r.running = false;
    r.capturing = false;
    std::lock_guard lk(r.stream_mu);
    r.writer.reset();
    ++closed;
  }
  g_running_count = 0;
  if (overlay_exists()) release_overlay();
  return closed;
}

// Works from what the record holds, not from running, so it also closes a processor brought up by
// InitDsp. Fields already empty are skipped, and running and the writer are left for DeInitDSPs to
// clear.
int32_t ExitDsp(int32_t processor) {
  if (processor < 0 || processor >= kMaxProcessors) return 0;
  DspRecord& r = record(processor);
  if (r.shared != nullptr) {
    clear_word_bits(r, block::kCommand, command::kCapture | command::kPreview);
    store_word(r, block::kChannelState, 0xFFFFFFFFu);
    store_word(r, block::kExit, 0xFFFFFFFFu);
  }
  // Must come before the releases below: the thread uses the block and both events, and this call
  // sets win32_event to wake it from its wait.
  terminate_service_thread(r);
  // The block goes with the processor, so that a later bring-up can create it again.
  if (r.shared_handle != 0) tmmanSharedMemoryDestroy(r.shared_handle);
  if (r.dsp != 0) Stop(r.dsp, r.server, 0);
  if (r.tm_event != 0) tmmanEventDestroy(r.tm_event);
  r.tm_event = 0;
  r.win32_event.reset();
  r.server = 0;
  r.dsp = 0;
  r.shared = r.shared_raw = nullptr;
  r.shared_handle = 0;
  return 0;
}

// Returns the server handle, or 0 on failure. A failure leaves the processor handle open for the
// caller to close, while a server or runtime already set up here is torn down first.
uint32_t Start(uint32_t dsp, int32_t processor, const char* image, void* event) {
  cruntimeExit();
  if (event == nullptr) return 0;
  if (tmmanDSPLoad(dsp, TMMAN_DEFAULT_ADDRESS, image) != TMOK) return 0;
  uint32_t endianness = 0;
  tmmanDSPGetEndianess(dsp, &endianness);
  if (cruntimeInit() != TMOK) return 0;
  // argv needs writable characters, so the image name is copied; it becomes the program's only
  // argument.
  std::string name = image;
  char* argv[] = {name.data()};
  tmmanCruntimeIo io{0x10, 0, 1, 2, 0, 1, nullptr, static_cast<uint32_t>(processor)};
  tmmanHandle server = 0;
  // Success is 1 for this call, where the neighbouring calls are compared with TMOK.
  if (cruntimeCreate(static_cast<uint32_t>(processor), 1, argv, &io, &server) != 1) {
    cruntimeExit();
    return 0;
  }
  if (tmmanDSPStart(dsp) != TMOK) {
    uint32_t status = 0;
    cruntimeDestroy(server, &status);
    cruntimeExit();
    return 0;
  }
  return server;
}

// Halts the processor before destroying the server it talks to, then closes dsp, which must not be
// used afterwards. A server of 0 is skipped.
int32_t Stop(uint32_t dsp, uint32_t server, uint32_t /*handle*/) {
  tmmanDSPStop(dsp);
  uint32_t status = 0;
  if (server != 0) cruntimeDestroy(server, &status);
  cruntimeExit();
  tmmanDSPClose(dsp);
  return 0;
}

int32_t GetTotalDSPs(void) { return static_cast<int32_t>(tmmanDSPGetNum()); }
int32_t GetDSPNum(void) { return static_cast<int32_t>(tmmanDSPGetNum()); }
// Counts the processors the last InitDSPs brought up, whereas the two functions above report what
// the driver finds.
int32_t GetTotalChannels(void) { return g_running_count.load(); }

int32_t DspTestSend(int32_t handle) {
  if (handle == 0) return 0;
  if (handle < 1 || handle > kMaxProcessors) return 0;
  DspRecord& r = record(handle - 1);
  // The thread is joined before the message and started anew after it. start_service_thread clears
  // the suspended flag, so a suspended loop comes back running.
  terminate_service_thread(r);
  message_box_f("%d", r.index);
  if (r.running) start_service_thread(r);
  return 0;
}

}  // extern "C"
