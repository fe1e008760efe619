/*
 * Turns a frame number, a time or a fraction of the file into a file offset, then decodes forward
 * from a key block to the wanted picture. Frame goals rely on the key-frame index; time goals use
 * it when it is ready and otherwise probe the file by interpolation. The index is built through
 * its own file handle and window, so it can run on a separate thread beside playback. Seeks hold
 * decode_lock throughout and take display_sound_lock inside it, in that order. Times are in units
 * of 1/64 second.
 */
#include "ravplaym4/seeking.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/clock.h"
#include "ravplaym4/file_reader.h"
#include "ravplaym4/parser.h"
#include "ravplaym4/playback.h"
#include "ravplaym4/services.h"

namespace ravplay {

using namespace mzq4;

namespace {

constexpr uint32_t kSeekFailed = 0xFFFFFFFFu;
constexpr int kMaxProbes = 11;
constexpr uint64_t kBackOffStep = 50000;

// Time units of a time in a block head made relative to the base: the
// 32-bit field read as signed.
int64_t rel_time(uint32_t t) { return static_cast<int32_t>(t); }

// Relies on the index being in file order with growing values: the forward scan returns the first
// entry not below the goal, the backward scan the last one not above it. A goal before the first
// key, searched backwards, finds nothing.
std::optional<KeyFrameEntry> lookup(const PlayerPort& p, int64_t goal, uint32_t kind, bool after) {
  if (kind != 1 && kind != 2) return std::nullopt;
  auto value = [kind](const KeyFrameEntry& e) -> int64_t {
    return kind == 1 ? int64_t(e.frame_number) : rel_time(e.time);
  };
  const auto& idx = p.key_index;
  if (after) {
    for (const auto& e : idx) {
      if (value(e) >= goal) return e;
    }
  } else {
    for (auto it = idx.rbegin(); it != idx.rend(); ++it) {
      if (value(*it) <= goal) return *it;
    }
  }
  return std::nullopt;
}

bool seek_to_key(PlayerPort& p, int64_t goal, uint32_t kind) {
  auto e = lookup(p, goal, kind, false);
  if (!e) return false;
  if (!seek_to(p, e->offset)) return false;
  return refill_whole_window(p) > 0;
}

// When no buffer is free, gives up the picture at the head of the ready queue. Null means both
// queues are empty.
PictureBuffer* take_buffer(PlayerPort& p) {
  if (PictureBuffer* b = p.free_queue.take_head()) return b;
  return p.ready_queue.take_head();
}

// Reads and decodes blocks from the read position until the picture at
// the goal is in hand (kind 1: frame number; kind 2: time units).
PictureBuffer* decode_forward(PlayerPort& p, int64_t goal, uint32_t kind) {
  PictureBuffer* result = nullptr;
  int blocks = 0;
  for (;;) {
    // A port without a stop event counts as stopped.
    if (!p.stop_event || p.stop_event->is_set()) break;
    if (!read_block_head(p)) break;
    const uint32_t type = p.block_head.block_type;
    const int64_t bf = p.block_frame, bt = p.block_time;
    // Blocks well short of the goal use B mode 0, nearer ones mode 2. For frame goal 30, a block
    // starting at 23 is far (29 < 30) and one at 24 is not. The port's own mode is restored after
    // the loop.
    const bool far = kind == 1 ? bf + 6 < goal : bt + 64 < goal;
    decoder_set_b_mode(p.decoder.get(), far ? 0 : 2);
    const int need = static_cast<int>(video_sub_blocks_needed(type));
    if (need == 0) break;
    clear_video_subs(p);
    bool failed = false;
    {
      // The blocks read here go into a running capture copy as well.
      CaptureScope capture(p);
      for (uint32_t i = 0; i < p.block_head.sub_block_count; ++i) {
        PlayM4SubBlockHead sub;
        SubBlockRead r = read_sub_block(p, sub);
        if (r == SubBlockRead::Failed) {
          failed = true;
          break;
        }
        if (r == SubBlockRead::Abandon) break;
      }
      capture.whole = !failed;
    }
    if (failed) break;
    // An abandoned block has collected too few video parts, so it is passed over and the loop
    // reads on.
    if (static_cast<int>(p.video_subs_count) == need && p.video_output_ready) {
      int n = decode_current_block(p);
      if (n == 0) break;
      if (type == kBlockKey) p.waiting_for_key = false;
      for (int i = 0; i < n; ++i) {
        if (kind == 1) {
          const int64_t f = bf + i;
          if (f < goal) continue;  // before the goal: decoded only as a reference
          PictureBuffer* b = take_buffer(p);
          if (!b) continue;
          convert_picture(p, i, *b, need, n);
          // Only the goal picture is held back; later ones of its block go to the ready queue, so
          // playback can continue from there.
          if (f == goal && !result) {
            result = b;
          } else {
            p.ready_queue.put_tail(b);
          }
        } else {
          if (goal > bt) break;  // the whole block lies before the goal
          PictureBuffer* b = take_buffer(p);
          if (!b) continue;
          convert_picture(p, i, *b, need, n);
          p.ready_queue.put_tail(b);
        }
      }
      // The first picture of the first block not before the goal. For goal 100 and blocks at 96
      // and 104, block 96 is decoded only for reference and 104 supplies the result.
      if (kind == 2 && goal <= bt) result = p.ready_queue.take_head();
    }
    if (result) {
      p.picture_interval_ms = result->interval_ms;
      retime(p);
      break;
    }
    // Gives other threads a turn during a long search.
    if (++blocks % 2 == 0) plat::sleep_ms(1);
    // Stops once the goal can no longer turn up: the block starts after the goal frame, or more
    // than 64 units (one second) after the goal time.
    if (kind == 1 ? !(goal >= bf) : !(goal + 64 >= bt)) break;
  }
  decoder_set_b_mode(p.decoder.get(), p.b_picture_mode);
  return result;
}

// The time search without an index: leaves the window at a key block at or
// before the goal.
bool search_time(PlayerPort& p, int64_t goal) {
  Reader r{p, p.file, p.window};
  auto& b = p.seek_bounds;
  b.low_offset = 0;
  b.low_time = 0;
  b.high_offset = p.file_size;
  b.high_time = p.duration;
  p.seek_probe_count = 0;
  // First guess from the average bytes per time unit: 6,400,000 bytes over 6400 units is 1000 per
  // unit, so goal 1600 starts at 1,600,000. An unknown duration starts at 0.
  int64_t guess = p.duration > 0 ? int64_t(p.file_size / uint64_t(p.duration)) * goal : 0;
  guess = std::clamp<int64_t>(guess, 0, int64_t(p.file_size));
  for (;;) {
    if (p.seek_probe_count >= kMaxProbes) return false;
    ++p.seek_probe_count;
    if (!seek_to(p, uint64_t(guess)) || refill_whole_window(p) == 0) return false;
    if (!p.stop_event || p.stop_event->is_set()) return false;
    PlayM4BlockHead h;
    uint64_t offset;
    int64_t t;
    if (r.find_key_block(h)) {
      offset = r.head_offset();
      t = rel_time(h.time);
    } else {
      offset = uint64_t(guess);  // no key block behind the guess: the end
      t = b.high_time;
    }
    // Within 64 units is close enough, since decoding covers the rest. Meeting the upper bound's
    // time again means that the probes have stopped gaining.
    if (t == b.high_time || std::llabs(t - goal) < 65) {
      b.high_offset = offset;
      b.high_time = t;
      break;
    }
    // Times that do not grow with the offset cannot be interpolated: halve
    // the bounds instead.
    if (t < goal) {
      b.low_offset = offset;
      b.low_time = t;
      if (b.high_time > t && b.high_offset > offset) {
        // Interpolates between this probe and the upper bound. From offset 1,000,000 at time 1000
        // to 6,400,000 at 6400 is 1000 bytes per unit, so goal 2000 gives 2,000,000.
        guess = int64_t((b.high_offset - offset) / uint64_t(b.high_time - t)) * (goal - t) +
                int64_t(offset);
      } else {
        guess = int64_t(offset + (b.high_offset > offset ? (b.high_offset - offset) / 2 : 0));
      }
    } else {
      b.high_offset = offset;
      b.high_time = t;
      if (t > b.low_time && offset > b.low_offset) {
        guess = int64_t((offset - b.low_offset) / uint64_t(t - b.low_time)) * (goal - b.low_time) +
                int64_t(b.low_offset);
      } else {
        guess = int64_t(b.low_offset + (offset > b.low_offset ? (offset - b.low_offset) / 2 : 0));
      }
    }
    guess = std::clamp<int64_t>(guess, 0, int64_t(p.file_size));
  }
  // Back off to a key block that is not after the goal.
  uint64_t off = b.high_offset;
  // The accepted probe may lie after the goal, and decoding can only go forward. From 120,000 the
  // tries go to 70,000, 20,000 and 0; at 0 whatever key block is found is accepted.
  for (;;) {
    if (!seek_to(p, off) || refill_whole_window(p) == 0) return false;
    PlayM4BlockHead h;
    const bool found = r.find_key_block(h);
    if (off == 0) return found;
    if (found && rel_time(h.time) <= goal) return true;
    off = off > kBackOffStep ? off - kBackOffStep : 0;
  }
}

void index_body(PlayerPort& p) {
  build_index(p);
}

}  // namespace

std::optional<KeyFrameEntry> key_at_or_before(const PlayerPort& p, int64_t goal, uint32_t kind) {
  return lookup(p, goal, kind, false);
}
std::optional<KeyFrameEntry> key_at_or_after(const PlayerPort& p, int64_t goal, uint32_t kind) {
  return lookup(p, goal, kind, true);
}

bool build_index(PlayerPort& p) {
  // A repeated call does not run the callback again.
  if (p.index_ready) return true;
  PLAYM4_HANDLE f =
      p.create_fn(p.index_file_name.c_str(), PLAYM4_GENERIC_READ,
                  PLAYM4_FILE_SHARE_READ | PLAYM4_FILE_SHARE_WRITE, nullptr, PLAYM4_OPEN_EXISTING,
                  PLAYM4_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == PLAYM4_INVALID_HANDLE || f == nullptr) return false;
  ParseWindow w;
  w.alloc.reset(new uint8_t[kWindowSize + 64]);
  // Rounds up to a multiple of 64, for example 0x1010 to 0x1040. This moves the start by at most
  // 63 bytes, which the 64 extra bytes cover.
  w.data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(w.alloc.get()) + 63) &
                                      ~uintptr_t{63});
  w.pos = kWindowSize;
  Reader r{p, f, w, &p.index_stop};
  std::vector<KeyFrameEntry> entries;
  bool ok = true;
  for (;;) {
    PlayM4BlockHead h;
    if (!r.find_key_block(h)) break;
    if (p.index_stop) {
      ok = false;
      break;
    }
    entries.push_back({static_cast<uint32_t>(r.head_offset()), h.time, h.frame_number});
    w.pos += kBlockHeadSize;
    // A file that breaks off here still yields an index of the key blocks found so far.
    if (!r.pass_sub_blocks(h.sub_block_count)) break;
  }
  p.close_fn(f);
  // The reader watches index_stop too and can end the loop with ok still true; the second test
  // keeps a cut-off list from being published.
  if (!ok || p.index_stop) return false;
  p.key_index = std::move(entries);
  p.index_ready = true;  // publishes the list
  if (p.index_callback) p.index_callback(static_cast<uint32_t>(p.key_index.size()), p.index_user);
  return true;
}

// The previous thread must have been joined, because assigning to a joinable std::thread ends the
// program. Clearing the flag first keeps an old stop request from ending the new build.
bool start_index_thread(PlayerPort& p) {
  p.index_stop = false;
  try {
    p.index_thread = std::thread([&p] { index_body(p); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void end_index_thread(PlayerPort& p) {
  p.index_stop = true;
  if (p.index_thread.joinable()) p.index_thread.join();
  p.index_stop = false;
}

bool get_key_frame_pos(PlayerPort& p, uint32_t value, uint32_t kind, PLAYM4_KEY_FRAME_POS* pos,
                       bool next) {
  if (!p.index_ready) {
    fail(p, PLAYM4_ORDER_ERROR);
    return false;
  }
  if (!pos) {
    fail(p, PLAYM4_PARA_OVER);
    return false;
  }
  std::memset(pos, 0, sizeof *pos);
  // Milliseconds to units: 1500 gives 1500 * 64 / 1000 = 96. The shift needs 64 bits, as 32 would
  // overflow from 67,108,864 ms on.
  const int64_t goal = kind == 2 ? int64_t((uint64_t(value) << 6) / 1000) : int64_t(value);
  auto e = lookup(p, goal, kind, next);
  if (!e) {
    fail(p, PLAYM4_PARA_OVER);
    return false;
  }
  pos->file_offset = e->offset;
  pos->frame_number = e->frame_number;
  pos->time_ms = static_cast<uint32_t>((std::max<int64_t>(rel_time(e->time), 0) * 1000) >> 6);
  return true;
}

bool set_current_frame_num(PlayerPort& p, uint32_t frame) {
  std::lock_guard lk(*p.decode_lock);
  if (!p.index_ready) {
    fail(p, PLAYM4_ORDER_ERROR);
    return false;
  }
  {
    std::lock_guard sl(p.display_sound_lock);
    // Pictures decoded for the old position must go before new ones are queued.
    flush_ready(p);
  }
  reset_sound_unless_waiting(p);
  PictureBuffer* b = nullptr;
  if (seek_to_key(p, frame, 1)) b = decode_forward(p, frame, 1);
  if (!b) {
    fail(p, PLAYM4_PARA_OVER);
    return false;
  }
  show_picture(p, b, ShowTo::FreeHead);
  return true;
}

bool one_by_one_back(PlayerPort& p) {
  std::lock_guard lk(*p.decode_lock);
  {
    std::lock_guard sl(p.display_sound_lock);
    p.speed_level = 4096;
    p.sound_on = false;
    p.stepped_back = true;
  }
  const uint32_t current = p.current_frame_num;
  if (current == 0) return false;
  const uint32_t goal = current - 1;
  // The buffer freed last may still hold the previous picture, which saves a seek and a decode. If
  // it holds another, it goes back to the same end of the queue.
  PictureBuffer* b = p.free_queue.take_tail();
  if (b && b->frame_number == goal) {
    show_picture(p, b, ShowTo::ReadyHead);
    return true;
  }
  if (b) p.free_queue.put_tail(b);
  if (!seek_to_key(p, goal, 1)) return false;
  b = decode_forward(p, goal, 1);
  if (!b) return false;
  show_picture(p, b, ShowTo::ReadyHead);
  return true;
}

bool set_played_time_ex(PlayerPort& p, uint32_t ms) {
  int64_t goal = int64_t((uint64_t(ms) << 6) / 1000);
  goal = std::min(goal, p.duration);
  std::lock_guard lk(*p.decode_lock);
  {
    std::lock_guard sl(p.display_sound_lock);
    flush_ready(p);
  }
  reset_sound_unless_waiting(p);
  p.seek_target_time = goal;
  bool placed = p.index_ready ? seek_to_key(p, goal, 2) : search_time(p, goal);
  PictureBuffer* b = placed ? decode_forward(p, goal, 2) : nullptr;
  if (!b) {
    fail(p, PLAYM4_PARA_OVER);
    return false;
  }
  show_picture(p, b);
  return true;
}

bool set_play_pos(PlayerPort& p, float position) {
  uint64_t offset = static_cast<uint64_t>(double(p.file_size) * double(position));
  // Keeps the position out of the file's head, where no blocks lie.
  if (p.data_start >= offset) offset = p.data_start;
  std::lock_guard lk(*p.decode_lock);
  p.waiting_for_key = true;
  // A failure here leaves the ready pictures in place, as the flush comes later.
  if (!seek_to(p, offset) || refill_whole_window(p) == 0) return false;
  {
    std::lock_guard sl(p.display_sound_lock);
    flush_ready(p);
  }
  reset_sound_unless_waiting(p);
  Reader r{p, p.file, p.window};
  PlayM4BlockHead h;
  // The key search comes first in the condition because it must move the window even when the port
  // is running. A paused port has no playback to bring up the new picture, so it is decoded here.
  if (r.find_key_block(h) && p.paused) {
    if (PictureBuffer* b = decode_forward(p, 0, 2)) show_picture(p, b);
  }
  return true;
}

float get_play_pos(PlayerPort& p) {
  std::lock_guard lk(*p.decode_lock);
  int32_t high = 0;
  // Moving by 0 from the current position only reads it.
  uint32_t low = p.seek_fn(p.file, 0, &high, 1);
  // A low half of 0xFFFFFFFF can be a real position, so only together with -1 in the high half
  // does it mean failure.
  if ((low == kSeekFailed && high == -1) || p.file_size == 0) return 0.0f;
  const uint64_t pos = (uint64_t(uint32_t(high)) << 32) | low;
  return static_cast<float>(double(pos) / double(p.file_size));
}

}  // namespace ravplay
