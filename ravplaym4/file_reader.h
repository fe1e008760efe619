// Reading blocks from a file handle through a parse window that is not the
// play position's own reader: the key-block finder of the index and the
// seeks, and the copying of blocks that a seek passed over into the capture
// copy.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "ravplaym4/parser.h"
#include "ravplaym4/player_port.h"

namespace ravplay {

namespace file_reading {
using namespace mzq4;

// A file handle and a parse window of its own (the index thread's), or the
// port's own (seeks on the playing port).
struct Reader {
  PlayerPort& p;
  PLAYM4_HANDLE file;
  ParseWindow& w;
  const std::atomic<bool>* cancel = nullptr;

  bool cancelled() const { return cancel && cancel->load(); }

  bool tell(uint64_t& pos) {
    int32_t high = 0;
    uint32_t low = p.seek_fn(file, 0, &high, 1);
    if (low == 0xFFFFFFFFu && high == -1) return false;
    pos = (uint64_t(uint32_t(high)) << 32) | low;
    return true;
  }
  bool seek(uint64_t offset) {
    int32_t high = static_cast<int32_t>(offset >> 32);
    uint32_t low = p.seek_fn(file, static_cast<int32_t>(uint32_t(offset)), &high, 0);
    return ((uint64_t(uint32_t(high)) << 32) | low) == offset;
  }
  size_t read(uint8_t* dest, size_t n) { return call_read(p, file, dest, n); }
  // Keeps the unparsed bytes and reads as many as were consumed behind
  // them; what came ends at the window's last byte. False when fewer than
  // n bytes are then held (the end of the file).
  bool ensure(size_t n) {
    if (w.unparsed() >= n) return true;
    const size_t rest = w.unparsed();
    std::memmove(w.data, w.data + w.pos, rest);
    size_t got = 0;
    while (rest + got < kWindowSize) {
      size_t r = read(w.data + rest + got, kWindowSize - rest - got);
      if (r == 0) break;
      got += r;
    }
    const size_t held = rest + got;
    std::memmove(w.data + kWindowSize - held, w.data, held);
    w.pos = kWindowSize - held;
    return held >= n;
  }
  // Passes over n payload bytes across refills.
  bool skip(uint64_t n) {
    while (n) {
      if (cancelled()) return false;
      if (w.unparsed() == 0 && !ensure(1)) return false;
      size_t take = static_cast<size_t>(std::min<uint64_t>(n, w.unparsed()));
      w.pos += take;
      n -= take;
    }
    return true;
  }
  uint64_t head_offset() {
    uint64_t pos = 0;
    tell(pos);
    return pos - w.unparsed();
  }
  // Passes over the sub-blocks of a block whose head was just passed.
  bool pass_sub_blocks(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      if (cancelled() || !ensure(kSubHeadSize)) return false;
      auto sub = load<PlayM4SubBlockHead>(w.at());
      w.pos += kSubHeadSize;
      const bool sound = is_sound_sub(sub.type);
      if ((sound && sub.length < 1024) || (is_video_sub(sub.type) && sub.length < 204800)) {
        if (!skip(sub.length)) return false;
      }
    }
    return true;
  }
  // FindKeyBlock: the next key block with video from the read position on;
  // the read position stays at its head.
  bool find_key_block(PlayM4BlockHead& out) {
    for (;;) {
      if (cancelled() || !ensure(kBlockHeadSize)) return false;
      const uint8_t* at = w.at();
      if (load_u32(at) != 1) {
        ++w.pos;
        continue;
      }
      auto h = load<PlayM4BlockHead>(at);
      h.sub_block_count -= kBias;
      h.sound_pairing -= kBias;
      h.time = static_cast<uint32_t>(int64_t(h.time) - p.base_time);
      h.frame_number = static_cast<uint32_t>(int64_t(h.frame_number) - p.base_frame_number);
      if (h.block_type == kBlockKey && (h.sound_pairing == 0 || h.sub_block_count != 1)) {
        out = h;
        return true;
      }
      w.pos += kBlockHeadSize;
      if (h.sound_pairing <= 1 && !pass_sub_blocks(h.sub_block_count)) return false;
    }
  }
};

}  // namespace file_reading
using file_reading::Reader;

}  // namespace ravplay
