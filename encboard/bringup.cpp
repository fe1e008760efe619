// Processor bring-up, tear-down and restart, and the small queries about
// processors and channel handles.
#include "encboard/bringup.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "encboard/audio_out.h"
#include "encboard/bringup_retry.h"
#include "encboard/dsp_shared_block.h"
#include "encboard/encboard.h"
#include "encboard/host_calls.h"
#include "encboard/logs.h"
#include "encboard/overlay.h"
#include "encboard/processor_record.h"
#include "encboard/service_thread.h"
#include "encboard/settings.h"
#include "encboard/timeouts.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/termination.h"

namespace encboard {
namespace {

constexpr uint32_t kSyncFlags = 2;
std::atomic<int> g_fail_alloc_processor{-1};
std::atomic<bool> g_initialised{false};

bool wait_signal(ProcessorRecord& rec, uint32_t ms, std::stop_token st = {}) {
  return wait_event(rec.message_signal.get(), ms, st);
}

void signal_processor(const ProcessorRecord& rec) {
  if (rec.message_event != 0) host_calls().EventSignal(rec.message_event);
}

// A shared address that the host library reports wrongly for some boards is
// replaced by the processor memory base plus 0x801198.
uintptr_t correct_shared_address(uintptr_t reported, const tmmanDSPInfo& info) {
  if (reported == 0x1198 || reported == 0x119B || reported == 0x136EA0)
    return static_cast<uintptr_t>(info.SDRAMBase) + 0x801198;
  return reported;
}

void write_audio_in_registers(const ProcessorRecord& rec) {
  if (rec.register_window == 0) return;
  auto reg = [&](uint32_t offset) -> uint32_t& {
    return *reinterpret_cast<uint32_t*>(rec.register_window + offset);
  };
  word_store(reg(0x101C08), 0x80003F03u);
  word_store(reg(0x101C0C), 0x800001F0u);
  word_store(reg(0x101C10), 0x8052D9B7u);
}

// Releases every host-library object the record holds, in the order the
// processor needs: block, program (waiting for its end when asked), events,
// processor. Each handle is cleared as it goes.
void release_processor_objects(ProcessorRecord& rec, bool wait_for_exit) {
  auto& hc = host_calls();
  rec.running.store(false, std::memory_order_release);
  rec.shared_block.store(nullptr, std::memory_order_release);
  if (rec.shared_handle != 0) {
    hc.SharedMemoryDestroy(rec.shared_handle);
    rec.shared_handle = 0;
  }
  if (rec.cruntime_handle != 0) {
    if (wait_for_exit) {
      Stop(rec.processor_handle, rec.cruntime_handle, rec.exit_event);
    } else {
      hc.DSPStop(rec.processor_handle);
      uint32_t status = 0;
      hc.CruntimeDestroy(rec.cruntime_handle, &status);
      delete rec.exit_event;
    }
    rec.cruntime_handle = 0;
    rec.exit_event = nullptr;
  } else if (rec.exit_event != nullptr) {
    delete rec.exit_event;
    rec.exit_event = nullptr;
  }
  if (rec.memory_event != 0) {
    hc.EventDestroy(rec.memory_event);
    rec.memory_event = 0;
  }
  rec.memory_signal.reset();
  if (rec.message_event != 0) {
    hc.EventDestroy(rec.message_event);
    rec.message_event = 0;
  }
  rec.message_signal.reset();
  if (rec.processor_handle != 0) {
    hc.DSPClose(rec.processor_handle);
    rec.processor_handle = 0;
  }
}

int fail_bringup(ProcessorRecord& rec, int processor, int32_t code) {
  if (code <= kFailStart) Errmessage("FFInitDsp(%d) Faild:Code [..[%d]..]\n", processor, code);
  release_processor_objects(rec, /*wait_for_exit=*/false);
  rec.ProcessorStatus = code;
  Errmessage("InitDsp(%d) Faild:Code [..[%X]..]\n", processor, static_cast<unsigned>(code));
  return 0;
}

bool win32_event_fails(int processor) {
  auto f = host_calls().Win32EventFails;
  return f != nullptr && f(processor);
}

void write_thread_keys(const ProcessorRecord& rec, int processor) {
  if (read_setting("Msg", "ThidShow", 0) == 0) return;
  uint32_t avi_handle = 0, avi_id = 0;
  if (auto f = recorder_hooks().writer_thread; f != nullptr && rec.recorder != nullptr)
    f(rec.recorder, &avi_handle, &avi_id);
  write_numbered_setting("ThreHand", "DspHand", processor, rec.thread_handle.load());
  write_numbered_setting("ThreHand", "AviHand", processor, avi_handle);
  write_numbered_setting("ThreId", "DspID", processor, rec.thread_id.load());
  write_numbered_setting("ThreId", "AviID", processor, avi_id);
}

// Gives back the recorder and the host buffers of a processor.
void release_channel_objects(ProcessorRecord& rec) {
  if (rec.recorder != nullptr) {
    if (auto destroy = recorder_hooks().destroy) destroy(rec.recorder);
    rec.recorder = nullptr;
  }
  rec.run_buffer.reset();
  rec.chunk_buffer.reset();
  rec.holds_channel = false;
}

// The recorder and the two host buffers of a processor that came up. False
// (with the box shown) when a buffer cannot be had.
bool create_channel_objects(ProcessorRecord& rec, int processor, bool prepare_writer) {
  if (auto create = recorder_hooks().create) rec.recorder = create(processor);
  if (prepare_writer && rec.recorder != nullptr) {
    if (auto prep = recorder_hooks().prepare_default_writer) prep(rec.recorder, sample_rate());
  }
  rec.prerecord_seconds = 0;
  bool fail = g_fail_alloc_processor.load() == processor;
  if (!fail) {
    rec.run_buffer.reset(new (std::nothrow) uint8_t[kRunBufferSize]);
    rec.chunk_buffer.reset(new (std::nothrow) uint8_t[kChunkBufferSize]);
    fail = !rec.run_buffer || !rec.chunk_buffer;
  }
  rec.holds_channel = true;
  if (fail) {
    show_box("Error:Not Enough Memory", "Err");
    return false;
  }
  return true;
}

// The defaults both bring-ups give a channel that came up (the caller sets
// it running).
void apply_channel_defaults(ProcessorRecord& rec) {
  {
    std::lock_guard lk(rec.settings_mutex);
    rec.motion_on = false;
    rec.stream_armed = false;
    rec.net_capture = false;
    rec.video_on = 1;
  }
  rec.motion_grid_head = {0, 22, 18, 396};
  rec.motion_event_count = 0;
  if (DspSharedBlock* b = rec.block()) word_store(b->Bitrat, static_cast<int32_t>(kDefaultBitrate));
}

// Takes a processor that came up but whose channel could not be set up down
// again and records the code.
void abandon_processor(ProcessorRecord& rec, int processor, int32_t code) {
  {
    std::lock_guard lk(rec.lifecycle_mutex);
    release_processor_objects(rec, /*wait_for_exit=*/false);
    rec.up.store(false, std::memory_order_release);
  }
  release_channel_objects(rec);
  rec.ProcessorStatus = code;
  Errmessage("InitDsp(%d) Faild:Code [..[%X]..]\n", processor, static_cast<unsigned>(code));
}

// Brings processor i up with everything its channel needs: the recorder and
// its writer, the host buffers, the channel's defaults and quality, the
// service thread, the thread keys and the audio-in registers. The same for
// the load and for a later try, so that a processor that comes up late
// records like the others. The record must have been zeroed. Running is
// set last, when the channel is complete.
BringUpRetry::Outcome bring_up_channel(int i, std::stop_token stop) {
  LibraryState& lib = library();
  ProcessorRecord& rec = *record(i);
  if (!InitOneDsp(i, stop)) return BringUpRetry::Outcome::Down;
  lib.running_count.fetch_add(1);
  if (!create_channel_objects(rec, i, /*prepare_writer=*/true)) {
    lib.running_count.fetch_sub(1);
    abandon_processor(rec, i, kFailNoMemory);
    return BringUpRetry::Outcome::GiveUp;
  }
  apply_channel_defaults(rec);
  DspSharedBlock* b = rec.block();
  {
    std::lock_guard lk(rec.settings_mutex);
    rec.audio_on = 1;
    rec.record_mode = false;
  }
  // The processor encodes nothing until its channel is started
  // (ChannelOpen or a stream start sets kEncodeBits).
  int quality = read_numbered_setting("Quanlity", "Dsp", i, 0);
  uint32_t reg = word_load(b->RegStatu);
  if (quality != 0) {
    reg = (reg & ~reg_statu::kQualityMask) |
          ((static_cast<uint32_t>(quality) & 7u) << reg_statu::kQualityShift);
    word_store(b->RegStatu, reg);
  }
  {
    std::lock_guard lk(rec.settings_mutex);
    rec.quality_by_call = quality == 0;
    rec.encoder_word_copy = reg;
  }
  wait_signal(rec, timeouts().signal_ms, stop);
  rec.restart_mark.store(false);
  start_service_thread(rec);
  write_thread_keys(rec, i);
  if (read_setting(format("Channel%d", i), "AudioInSerMode", 0) != 0)
    write_audio_in_registers(rec);
  rec.running.store(true, std::memory_order_release);
  return BringUpRetry::Outcome::Up;
}

// A later try at a processor that did not come up. Its last failure code
// stays readable (GetChannelInfo) while it is tried.
BringUpRetry::Outcome retry_bring_up(int i, std::stop_token stop) {
  ProcessorRecord& rec = *record(i);
  std::lock_guard lk(rec.bringup_mutex);
  if (rec.up.load()) return BringUpRetry::Outcome::Up;  // ResetDSP brought it up
  const int32_t code = rec.ProcessorStatus;
  rec.zero();
  rec.ProcessorStatus = code;
  return bring_up_channel(i, stop);
}

}  // namespace

void fail_buffer_allocation_for_tests(int processor) { g_fail_alloc_processor.store(processor); }

int sample_rate() {
  int r = library().sample_rate.load();
  return r != 0 ? r : 8000;
}

int InitOneDsp(int processor, std::stop_token stop) {
  ProcessorRecord* prec = record(processor);
  if (prec == nullptr) return 0;
  ProcessorRecord& rec = *prec;
  auto& hc = host_calls();
  const Timeouts to = timeouts();

  addmessage("StartViDsp,ChanNum(%d)", processor);
  rec.DspIndex = processor;
  rec.processor_number = processor;
  tmmanHandle dsp = 0;
  tmmanStatus st = hc.DSPOpen(static_cast<uint32_t>(processor), &dsp);
  if (st != TMOK || dsp == 0) {
    Errmessage("InitDsp(%d) Faild:Code -2(%X)", processor, static_cast<unsigned>(st));
    return fail_bringup(rec, processor, kFailOpen);
  }
  rec.processor_handle = dsp;
  addmessage("HOST(%d):tmmanDSPOpen:OK\n", processor);

  // The two events: a Win32 event bound to each named host-library event.
  struct Pair {
    const char* prefix;
    std::shared_ptr<plat::Event> ProcessorRecord::*signal;
    tmmanHandle ProcessorRecord::*event;
  };
  for (const Pair& p : {Pair{"Message%d", &ProcessorRecord::message_signal,
                             &ProcessorRecord::message_event},
                        Pair{"Memory%d", &ProcessorRecord::memory_signal,
                             &ProcessorRecord::memory_event}}) {
    if (win32_event_fails(processor)) {
      Errmessage("InitDsp(%d) Faild:Code -3(%X)\n", processor, 8u);
      return fail_bringup(rec, processor, kFailWin32Event);
    }
    (rec.*p.signal) = std::make_shared<plat::Event>(false, false);
    std::string name = format(p.prefix, processor);
    tmmanHandle h = 0;
    st = hc.EventCreate(dsp, name.c_str(), (rec.*p.signal).get(), kSyncFlags, &h);
    if (st != TMOK || h == 0) {
      Errmessage("InitDsp(%d) Faild:Code -4[%x](%s)\n", processor, static_cast<unsigned>(st),
                 name.c_str());
      return fail_bringup(rec, processor, kFailHostEvent);
    }
    rec.*p.event = h;
  }

  plat::Event* exit_event = nullptr;
  uint32_t endianness = 0;
  const int sequence = library().sequence_counter.load();
  tmmanHandle crt = Start(dsp, static_cast<uint32_t>(processor), kProcessorImage, &exit_event,
                          &endianness, static_cast<uint32_t>(sequence));
  if (crt == 0) {
    Errmessage("InitDsp(%d) Faild:Code -5\n", processor);
    return fail_bringup(rec, processor, kFailStart);
  }
  rec.cruntime_handle = crt;
  rec.exit_event = exit_event;
  rec.endianness = static_cast<int32_t>(endianness);
  addmessage("HOST(%d):Downloaded DSP Image and Initialized CRT Server", processor);

  if (!wait_signal(rec, to.signal_ms, stop)) {
    Errmessage("InitDsp(%d) Faild:Code -6\n", processor);
    return fail_bringup(rec, processor, kFailFirstSignal);
  }

  void* address = nullptr;
  tmmanHandle shared = 0;
  std::string mem_name = format("Memory%d", processor);
  st = hc.SharedMemoryCreate(dsp, mem_name.c_str(), static_cast<uint32_t>(kDspSharedBlockSize),
                             &address, &shared);
  if (st != TMOK || shared == 0) return fail_bringup(rec, processor, kFailSharedMemory);
  rec.shared_handle = shared;
  signal_processor(rec);

  rec.shared_size = static_cast<int32_t>(kDspSharedBlockSize);
  rec.shared_address = reinterpret_cast<uintptr_t>(address);
  tmmanDSPInfo info{};
  hc.DSPGetInfo(dsp, &info);
  addmessage("%d(%x)", static_cast<int>(rec.shared_address),
             static_cast<unsigned>(rec.shared_address));
  // An address that points into the processor's own program area cannot be
  // a block; the bring-up fails like a failed shared-memory call.
  if (rec.shared_address == 0x1308) return fail_bringup(rec, processor, kFailSharedMemory);
  rec.shared_address = correct_shared_address(rec.shared_address, info);
  if (rec.shared_address == 0) return fail_bringup(rec, processor, kFailSharedMemory);

  DspSharedBlock* block = block_at(rec.shared_address);
  write_overlay_words(*block, library().overlay_phys_addr.load());
  rec.shared_block.store(block, std::memory_order_release);
  rec.sequence = sequence;

  bool acknowledged = wait_signal(rec, to.signal_ms, stop);
  for (int retry = 1; !acknowledged && retry <= 5 && !stop.stop_requested(); ++retry) {
    signal_processor(rec);
    acknowledged = wait_signal(rec, to.signal_ms, stop);
    addmessage("Dsp(%d) RetryEvHan(%d)\r\n", processor, retry);
  }
  if (!acknowledged) return fail_bringup(rec, processor, kFailAcknowledge);

  addmessage("message11:HOST:WaitForSingleObject:UNBLOCK\n");
  library().sequence_counter.fetch_add(1);
  rec.ProcessorStatus = kStatusRunning;
  rec.register_window = static_cast<uintptr_t>(info.MMIOHost);
  signal_processor(rec);
  rec.up.store(true, std::memory_order_release);
  return 1;
}

int restart_processor(ProcessorRecord& rec, std::stop_token stop) {
  auto& hc = host_calls();
  const Timeouts to = timeouts();
  const int index = rec.DspIndex;
  const int processor = rec.processor_number;
  auto step = [&](int n) { addmessage("ReStartViDsp(%d),step(%d)", index, n); };

  rec.running.store(false, std::memory_order_release);
  step(1);
  if (verbose() && rec.register_window != 0) {
    uint32_t w1 = word_load(*reinterpret_cast<uint32_t*>(rec.register_window + 0x100C24));
    uint32_t w2 = word_load(*reinterpret_cast<uint32_t*>(rec.register_window + 0x100C44));
    std::string now = calendar_text_now();
    Errmessage(
        "???????????????????????????????????????????\r\nReset Dsp;Er Statu(Step(%d),Ster(%x),"
        "DateTime(%s)\r\n",
        static_cast<int>(w1), w2, now.c_str());
  }
  step(2);
  if (marker_file_exists()) show_box("Reset Dsp", "Message");
  step(3);
  step(4);
  rec.shared_block.store(nullptr, std::memory_order_release);
  if (rec.shared_handle != 0) {
    hc.SharedMemoryDestroy(rec.shared_handle);
    rec.shared_handle = 0;
  }
  step(5);
  wait_event(rec.exit_event, to.program_end_ms, stop);

  // Stop, reload and start the program until it answers; bounded, after
  // which the processor stays down until the next timeout tries again.
  bool answered = false;
  for (int attempt = 1; attempt <= to.restart_attempts && !answered; ++attempt) {
    if (stop.stop_requested()) return 0;
    step(6);
    hc.DSPStop(rec.processor_handle);
    step(7);
    if (rec.cruntime_handle != 0) {
      uint32_t status = 0;
      hc.CruntimeDestroy(rec.cruntime_handle, &status);
      rec.cruntime_handle = 0;
    }
    step(8);
    if (rec.message_event != 0) {
      hc.EventDestroy(rec.message_event);
      rec.message_event = 0;
    }
    step(9);
    delete rec.exit_event;
    rec.exit_event = nullptr;
    // The Win32 event itself is kept (the service thread waits on it); a
    // reset gives the same state as a new one.
    step(10);
    if (win32_event_fails(processor) || !rec.message_signal) return 0;
    rec.message_signal->reset();
    step(11);
    std::string name = format("Message%d", processor);
    tmmanHandle h = 0;
    if (hc.EventCreate(rec.processor_handle, name.c_str(), rec.message_signal.get(), kSyncFlags,
                       &h) != TMOK ||
        h == 0)
      return 0;
    rec.message_event = h;
    step(12);
    plat::Event* exit_event = nullptr;
    uint32_t endianness = 0;
    tmmanHandle crt = Start(rec.processor_handle, static_cast<uint32_t>(processor),
                            kProcessorImage, &exit_event, &endianness,
                            static_cast<uint32_t>(rec.sequence));
    if (crt == 0) return 0;
    rec.cruntime_handle = crt;
    rec.exit_event = exit_event;
    rec.endianness = static_cast<int32_t>(endianness);
    step(13);
    answered = wait_signal(rec, to.signal_ms, stop);
    step(14);
    if (!answered) addmessage("WaitForSingleObject(%d)", attempt);
    step(15);
  }
  if (!answered) return 0;

  step(16);
  void* address = nullptr;
  tmmanHandle shared = 0;
  std::string mem_name = format("Memory%d", processor);
  if (hc.SharedMemoryCreate(rec.processor_handle, mem_name.c_str(),
                            static_cast<uint32_t>(kDspSharedBlockSize), &address,
                            &shared) != TMOK ||
      shared == 0)
    return 0;
  step(17);
  rec.shared_handle = shared;
  signal_processor(rec);
  step(18);
  rec.shared_size = static_cast<int32_t>(kDspSharedBlockSize);
  rec.shared_address = reinterpret_cast<uintptr_t>(address);
  step(19);
  tmmanDSPInfo info{};
  hc.DSPGetInfo(rec.processor_handle, &info);
  rec.shared_address = correct_shared_address(rec.shared_address, info);
  addmessage("tmmanDSPGetInfo");
  step(20);
  if (rec.shared_address == 0) return 0;
  DspSharedBlock* block = block_at(rec.shared_address);
  step(21);
  wait_signal(rec, to.signal_ms, stop);
  step(22);
  write_overlay_words(*block, library().overlay_phys_addr.load());
  signal_processor(rec);
  step(23);
  wait_signal(rec, to.signal_ms, stop);
  if (stop.stop_requested()) {
    rec.shared_block.store(block, std::memory_order_release);
    return 0;
  }

  // Restore the channel's state.
  step(24);
  uint32_t flags = word_load(block->CommFlag);
  {
    std::lock_guard lk(rec.settings_mutex);
    word_store(block->RegStatu, rec.encoder_word_copy);
    step(25);
    if (rec.preview_on) {
      word_store(block->POffice, static_cast<uint32_t>(rec.cltop * 2048 + rec.clleft * 2));
      word_store(block->PreviewWidth, rec.preview_width);
      word_store(block->PreviewHeight, rec.preview_height);
      word_store(block->SizeChgflg, 1u);
      flags |= PreviewOn;
    }
    step(26);
    if (rec.record_to_file || rec.net_capture) {
      word_store(block->Bitrat, rec.bitrate_copy);
      if (rec.audio_on != 0) flags |= AudioEncodeOn;
      flags |= StreamOn;
    } else if (rec.channel_open) {
      // An open channel encodes again, at the rate last set or the
      // bring-up default (the new block holds none).
      word_store(block->Bitrat, rec.bitrate_copy != 0 ? rec.bitrate_copy
                                                      : static_cast<int32_t>(kDefaultBitrate));
      if (rec.audio_on != 0) flags |= AudioEncodeOn;
      flags |= StreamOn;
    }
    // The new block holds no raw picture yet: nothing is waiting for the
    // host (a clear bit would hand the network the block's unwritten bytes
    // as a picture). A channel that serves the network has the processor
    // store raw pictures again, as the start of net capture asked.
    word_fetch_or(block->BmpFulFl, kBmpCifTaken);
    if (rec.net_capture) flags |= RawFrameOn;
    step(27);
    if (rec.motion_on) flags |= MotionDetectOn;
    if (rec.record_mode) flags |= RecModeOn;
  }
  comm_write(*block, flags);
  rec.shared_block.store(block, std::memory_order_release);
  step(28);
  signal_processor(rec);
  rec.running.store(true, std::memory_order_release);

  step(29);
  if (read_setting(format("Channel%d", processor), "AudioInSerMode", 0) != 0)
    write_audio_in_registers(rec);
  int32_t rotation;
  {
    std::lock_guard lk(rec.settings_mutex);
    rotation = rec.rotation;
  }
  word_store(block->ResiveFlag2, rotation);
  comm_set(*block, RotateRequest);
  rec.restart_generation.fetch_add(1, std::memory_order_acq_rel);
  return 1;
}

}  // namespace encboard

using namespace encboard;

extern "C" {

int32_t InitDSPs(void) {
  LibraryState& lib = library();
  std::lock_guard init_lock(lib.init_mutex);
  auto& hc = host_calls();
  addmessage("InitDsps");
  if (g_initialised.load()) {
    // One bring-up per load: a second call brings nothing up twice.
    Errmessage("InitDsps: already initialised");
    return lib.processor_count.load();
  }
  lib.audio_player_open.store(false);
  lib.running_count.store(-1);
  lib.sequence_counter.store(0);
  const int reported = static_cast<int>(hc.DSPGetNum());
  lib.processor_count.store(reported);
  hc.CruntimeInit();

  take_verbose_countdown();
  addmessage("**********^^^^^^^**************Init Dsp(%d)**************^^^^*****************",
             reported);

  if (!Initdixrect(kOverlayWidth, kOverlayHeight, kOverlayColorKey)) {
    Errmessage("CreatMyOverlaysureface:faild");
    hc.CruntimeExit();
    return 0;
  }
  uint32_t phys = GetOverlayPhysAddr();
  if (phys == 0) {
    release_overlay();
    Errmessage("GetInterFacePhysAddr:faild");
    hc.CruntimeExit();
    return 0;
  }
  lib.overlay_phys_addr.store(phys);
  g_initialised.store(true);

  int count = reported;
  if (count > kMaxProcessors) {
    Errmessage("InitDsps: %d processors, only %d served", reported, kMaxProcessors);
    count = kMaxProcessors;
  }
  if (count < 0) count = 0;
  int came_up = 0;
  std::vector<int> down;
  // A stop of the program (SIGTERM, Ctrl-C) ends the bring-up at its next
  // wait: the processors not up by then stay down and are not tried again,
  // since the program is ending.
  const std::stop_token stop = plat::termination_token();
  for (int i = 0; i < count; ++i) {
    record(i)->zero();
    if (stop.stop_requested()) continue;
    switch (bring_up_channel(i, stop)) {
      case BringUpRetry::Outcome::Up: ++came_up; break;
      case BringUpRetry::Outcome::Down: down.push_back(i); break;
      case BringUpRetry::Outcome::GiveUp: break;
    }
  }
  if (stop.stop_requested()) {
    Errmessage("InitDsps: the program stops; %d of %d processors up", came_up, count);
    down.clear();
  }
  if (came_up == 0) {
    // Released, and its address with it: a processor that comes up later is
    // given none (it draws no preview until RestoreOverlay makes one).
    release_overlay();
    lib.overlay_phys_addr.store(0);
  }
  fill_overlay_rgb(0, 0, 255);
  // A processor that did not come up is tried again while the library is
  // up: one slow to come up (its first signal late under load) then records
  // like the others.
  bring_up_retry().start(std::move(down), retry_bring_up);
  return reported;
}

int32_t ExitDsp(int32_t processor) {
  ProcessorRecord* rec = record(processor);
  if (rec == nullptr || !rec->up.load()) return 0;  // nothing to take down
  addmessage("ExitDsp,DSPNumber(%d)", processor);
  if (DspSharedBlock* b = rec->block()) comm_clear(*b, StreamOn | PreviewOn);
  stop_service_thread(*rec);
  std::lock_guard lk(rec->lifecycle_mutex);
  if (!rec->up.load()) return 0;
  signal_processor(*rec);
  if (DspSharedBlock* b = rec->block()) {
    word_store(b->ExitDspFlag, -1);
    word_store(b->ExitFlag, -1);
  }
  for (int i = 0; i < 3; ++i) signal_processor(*rec);
  release_processor_objects(*rec, /*wait_for_exit=*/true);
  rec->up.store(false, std::memory_order_release);
  library().running_count.fetch_sub(1);
  return 0;
}

int32_t DeInitDSPs(void) {
  LibraryState& lib = library();
  std::lock_guard init_lock(lib.init_mutex);
  // The tries of processors that did not come up end first (a try under way
  // is cut short), so that nothing comes up while the others go down.
  bring_up_retry().stop();
  addmessage("DeInitDsps");
  StopSAudioOut();  // the live audio monitor
  lib.audio_player_open.store(false);
  int taken_down = 0;
  for (int i = 0; i < kMaxProcessors; ++i) {
    ProcessorRecord& rec = *record(i);
    if (!rec.up.load() && !rec.holds_channel) continue;
    ExitDsp(i);
    {
      std::lock_guard lk(rec.settings_mutex);
      rec.stream_armed = false;
    }
    rec.running.store(false);
    release_channel_objects(rec);
    addmessage("Exit Dsp[%d] success.", i);
    ++taken_down;
  }
  if (g_initialised.exchange(false)) host_calls().CruntimeExit();
  lib.running_count.store(-1);
  addmessage("**********VVVVV**************Exit Dsp**************VVVV*****************");
  if (overlay_exists()) release_overlay();
  lib.overlay_phys_addr.store(0);
  return taken_down;
}

int32_t ResetDSP(int32_t processor) {
  ProcessorRecord* prec = record(processor);
  if (prec == nullptr) return -1;
  ProcessorRecord& rec = *prec;
  std::lock_guard bring_up_lock(rec.bringup_mutex);
  if (rec.up.load()) return 0;  // already up: never brought up twice
  release_channel_objects(rec);  // left by an earlier ExitDsp
  rec.zero();
  if (!InitOneDsp(processor)) return -1;
  library().running_count.fetch_add(1);
  if (!create_channel_objects(rec, processor, /*prepare_writer=*/false)) {
    library().running_count.fetch_sub(1);
    abandon_processor(rec, processor, kFailNoMemory);
    return -1;
  }
  apply_channel_defaults(rec);
  rec.running.store(true, std::memory_order_release);
  wait_signal(rec, timeouts().signal_ms);
  start_service_thread(rec);
  write_thread_keys(rec, processor);
  return 0;
}

int32_t RestartDsp(int32_t processor, int32_t index) {
  ProcessorRecord* rec = record(index);
  if (rec == nullptr || record(processor) == nullptr || !rec->up.load()) return 0;
  rec->outside_restarts.fetch_add(1);
  int result;
  {
    std::lock_guard lk(rec->lifecycle_mutex);
    result = rec->up.load() ? restart_processor(*rec, {}) : 0;
  }
  rec->outside_restarts.fetch_sub(1);
  return result;
}

int32_t ReInitDsp(int32_t handle) {
  addmessage("InitDsp");
  ProcessorRecord* rec = running_record_of_handle(handle);
  if (rec == nullptr) return -19;
  RestartDsp(rec->processor_number, rec->DspIndex);
  return 0;
}

int32_t DspTestSend(int32_t handle) {
  ProcessorRecord* rec = running_record_of_handle(handle);
  if (rec == nullptr) return 0;
  addmessage("DspTestSend,ChannelNum(%d)", handle);
  stop_service_thread(*rec);
  start_service_thread(*rec);
  return 0;
}

int32_t GetDSPNum(int32_t) { return static_cast<int32_t>(host_calls().DSPGetNum()); }

int32_t GetTotalDSPs(void) {
  int32_t n = static_cast<int32_t>(host_calls().DSPGetNum());
  library().processor_count.store(n);
  return n;
}

int32_t GetTotalChannels(void) {
  int32_t n = library().running_count.load() + 1;
  addmessage("GetTotalChannles,TotalChannelNum(%d)", n);
  return n;
}

int32_t GetChannelHandle(int32_t processor) {
  return running_record(processor) != nullptr ? processor + 1 : -1;
}

int32_t GetChannelInfo(int32_t processor) {
  ProcessorRecord* rec = record(processor);
  return rec != nullptr ? rec->ProcessorStatus : 0;
}

}  // extern "C"
