// Fuzz target: a port opens the input as a container file (through file
// functions over memory) and reads every block and sub-block as the playing
// thread does. Inputs shorter than a file must be are padded with zeros.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ravplaym4/parser.h"
#include "ravplaym4/player_port.h"
#include "ravplaym4/ravplaym4.h"

namespace {

// One global instance backs all four file functions, which ignore the handle they get, so one file
// can be in use at a time. The open flag lets the target check that the port closed it.
struct Memory {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  bool open = false;
};
Memory g_file;

PLAYM4_HANDLE mem_create(const char*, uint32_t, uint32_t, void*, uint32_t, uint32_t, PLAYM4_HANDLE) {
  g_file.pos = 0;
  g_file.open = true;
  return &g_file;
}
PLAYM4_BOOL mem_close(PLAYM4_HANDLE) {
  g_file.open = false;
  return 1;
}
PLAYM4_BOOL mem_read(PLAYM4_HANDLE, void* buf, uint32_t n, uint32_t* got, void*) {
  uint64_t left = g_file.pos < g_file.bytes.size() ? g_file.bytes.size() - g_file.pos : 0;
  // A read at or past the end succeeds with zero bytes, which the parser takes as the end. With
  // 4097 bytes and the position at 4090, a request for 48 gives 7.
  uint32_t take = static_cast<uint32_t>(left < n ? left : n);
  if (take) std::memcpy(buf, g_file.bytes.data() + g_file.pos, take);
  g_file.pos += take;
  *got = take;
  return 1;
}
uint32_t mem_seek(PLAYM4_HANDLE, int32_t dist, int32_t* high, uint32_t method) {
  // With a high half the two words form one signed 64-bit distance; without it, dist alone is
  // sign-extended. So high -1 with dist -16 moves back 16 bytes.
  int64_t move = high ? static_cast<int64_t>((uint64_t(uint32_t(*high)) << 32) | uint32_t(dist)) : dist;
  int64_t base = method == 0 ? 0 : method == 1 ? int64_t(g_file.pos) : int64_t(g_file.bytes.size());
  int64_t at = base + move;
  // A target before the start leaves the position alone and sets both halves to all ones, the pair
  // the parser's tell() recognises as failure.
  if (at < 0) {
    if (high) *high = -1;
    return 0xFFFFFFFFu;
  }
  g_file.pos = uint64_t(at);
  if (high) *high = int32_t(uint64_t(at) >> 32);
  return uint32_t(at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered =
      Rav_PlayM4_RegisterFileFun(0, mem_create, mem_close, mem_read, mem_seek) != 0;
  if (!registered) __builtin_trap();
  g_file.bytes.assign(data, data + size);
  if (g_file.bytes.size() <= 4096) g_file.bytes.resize(4097, 0);

  if (Rav_PlayM4_OpenFile(0, "fuzz.mzq")) {
    ravplay::PlayerPort& p = ravplay::port(0);
    int32_t w = 0, h = 0;
    Rav_PlayM4_GetPictureSize(0, &w, &h);
    Rav_PlayM4_GetFileTime(0);
    Rav_PlayM4_GetFileTotalFrames(0);
    ravplay::refill_whole_window(p);
    for (int blocks = 0; blocks < 4000 && ravplay::read_block_head(p); ++blocks) {
      ravplay::clear_video_subs(p);
      for (uint32_t i = 0; i < p.block_head.sub_block_count; ++i) {
        mzq4::PlayM4SubBlockHead sub;
        auto r = ravplay::read_sub_block(p, sub);
        // Giving up on a block is normal for damaged input: the next read_block_head searches on
        // byte by byte from here.
        if (r == ravplay::SubBlockRead::Abandon || r == ravplay::SubBlockRead::Failed) break;
      }
      if (p.video_subs_bytes > p.video_subs_size) __builtin_trap();
    }
  }
  Rav_PlayM4_CloseFile(0);
  if (g_file.open) __builtin_trap();  // a close must close the file
  return 0;
}
