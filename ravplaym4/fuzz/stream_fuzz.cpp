// Fuzz target: a port opened on a stream is fed the input through
// Rav_PlayM4_InputData and works through it block by block as its read and
// decode thread does, pictures and sound going to a decoded-data callback.
// The first 40 bytes are the stream's head (its magic and version made
// valid, so that the blocks are reached); the rest are the stream's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/sync.h"
#include "ravplaym4/container_format.h"
#include "ravplaym4/parser.h"
#include "ravplaym4/playback.h"
#include "ravplaym4/player_port.h"
#include "ravplaym4/ravplaym4.h"
#include "ravplaym4/stream_source.h"

namespace {

plat::Event* g_stop = nullptr;

void on_drained(int32_t, uint32_t, uint32_t, void*) {
  if (g_stop) g_stop->set();
}

void on_decoded(int32_t, char* data, int32_t size, PLAYM4_FRAME_INFO*, int32_t, int32_t) {
  volatile uint8_t sink = 0;
  for (int32_t i = 0; i < size; i += 4096) sink = sink + static_cast<uint8_t>(data[i]);
  if (size > 0) sink = sink + static_cast<uint8_t>(data[size - 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < mzq4::kFileHeadSize) return 0;
  mzq4::PlayM4FileHead head;
  std::memcpy(&head, data, sizeof head);
  std::memcpy(head.magic, mzq4::kMagic, 4);
  if (head.version < mzq4::kLowestVersion) head.version = mzq4::kStandardVersion;
  if (!Rav_PlayM4_OpenStream(0, reinterpret_cast<const char*>(&head), 40, 1024000)) return 0;

  ravplay::PlayerPort& p = ravplay::port(0);
  const size_t body = std::min<size_t>(size - 40, 1023999);
  if (!Rav_PlayM4_InputData(0, reinterpret_cast<const char*>(data + 40),
                            static_cast<uint32_t>(body))) {
    __builtin_trap();  // it fits: the ring takes it
  }
  plat::Event stop(true, false);
  g_stop = &stop;
  p.stop_event.reset(new plat::Event(true, false));
  g_stop = p.stop_event.get();
  p.read_thread_id = std::this_thread::get_id();
  p.dec_callback = on_decoded;
  p.video_output_ready = mzq4::content_has_video(p.content_kind);
  p.first_block = true;
  p.waiting_for_key = true;
  p.source->set_low_callback(0, on_drained, 0);
  ravplay::refill_whole_window(p);
  for (int blocks = 0; blocks < 4000 && !p.stop_event->is_set(); ++blocks) {
    ravplay::process_block(p);
    if (p.video_subs_bytes > p.video_subs_size) __builtin_trap();
  }
  g_stop = nullptr;
  p.dec_callback = nullptr;
  p.read_thread_id = std::thread::id{};
  p.stop_event.reset();
  Rav_PlayM4_CloseStream(0);
  return 0;
}
