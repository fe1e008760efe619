/*
 * Plays an opened port: a read thread turns blocks into pictures and sound buffers, and a timer
 * puts the pictures on the display. Picture buffers circulate: process_block takes one from the
 * free queue, fills it and puts it on the ready queue, and display_tick shows it and gives it
 * back. The tick paces itself by each picture's interval and, with sound on, by the sound clock.
 * play must build the buffers, events and display before the thread and timer that use them, and
 * stop takes them down in the order thread, capture copy, timer, outputs, buffers. The sound
 * output and its flags are shared by caller, reader and timer under display_sound_lock.
 */
#include "ravplaym4/playback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>

#include "platform/clock.h"
#include "platform/messages.h"
#include "ravplaym4/outputs.h"
#include "ravplaym4/parser.h"
#include "ravplaym4/services.h"
#include "ravplaym4/stream_source.h"

namespace ravplay {

using namespace mzq4;

namespace {

// Lies outside the -4 to 4 range of speed levels, so change_speed can tell single step apart and
// retime leaves the interval unscaled.
constexpr int32_t kSingleStep = 4096;
constexpr int64_t kLagUnits = 12;  // 187.5 ms: a picture further behind the sound is shown at once

// Size of one decoded picture: a full luma plane and two quarter-size chroma planes, so 352 x 288
// gives 152064 bytes.
uint32_t picture_bytes(const PlayerPort& p) {
  return static_cast<uint32_t>(size_t(p.width) * p.height * 3 / 2);
}

// Free buffers the read thread keeps in hand, and sound buffers it leaves
// unfilled: 5 each, fewer when the port has fewer buffers, so that any
// buffer count from 1 on still decodes.
size_t free_reserve(const PlayerPort& p) {
  // With 3 buffers the reserve is 2, so a block is read only while all 3 are free.
  size_t total = p.buffers.size();
  return std::min<size_t>(5, total ? total - 1 : 0);
}
// A count of 15 gives 10. With 5 or fewer the limit is 1, so a file block is read only while no
// sound is queued.
uint32_t sound_limit(const PlayerPort& p) {
  uint32_t n = p.buffer_count;
  return n > 5 ? n - 5 : 1;
}

// The caller holds display_sound_lock, since sound_off may destroy the output at any other moment.
uint32_t sound_queued_locked(PlayerPort& p) { return p.sound ? p.sound->queued() : 0; }

// Null only when both queues are empty. A picture taken from the ready queue here is not counted
// in pictures_shown, unlike one dropped by let_go.
PictureBuffer* take_for_fill(PlayerPort& p) {
  if (PictureBuffer* b = p.free_queue.take_head()) return b;
  return p.ready_queue.take_head();  // the oldest waiting picture is lost
}

void read_loop(PlayerPort& p, std::mutex& decode_lock) {
  p.read_thread_id = std::this_thread::get_id();
  // A real-time stream is read and decoded without the decode lock: the
  // reader may wait for data that the caller feeds from the very thread that
  // opens or closes the capture copy, and seeks are refused on such a port.
  const bool realtime = p.is_realtime_stream();
  {
    // The first fill. A seek that came first has filled the window already
    // at its new place; filling it again would pass over what it holds.
    std::unique_lock lk(decode_lock, std::defer_lock);
    if (!realtime) lk.lock();
    // Nothing left unparsed means that no seek has filled the window yet. An empty file ends the
    // thread here, while a stream goes on, as data may still be fed.
    if (p.window.unparsed() == 0) {
      size_t got = refill_whole_window(p);
      if (p.file_mode && got == 0) return;
    }
  }
  for (;;) {
    if (p.stop_event->is_set()) break;
    // The wait is bounded so that the stop event is looked at again even if the run event is never
    // set.
    if (!p.run_event->wait(1)) continue;
    size_t f = p.free_queue.count();
    uint32_t s;
    {
      std::lock_guard lk(p.display_sound_lock);
      s = sound_queued_locked(p);
    }
    if (!p.file_mode && p.window.unparsed() < mzq4::kBlockHeadSize && p.source &&
        p.source->remaining() == 0) {
      // An idle stream: wait without holding the decode lock.
      plat::sleep_ms(1);
      continue;
    }
    // A real-time stream is not held back by full queues: take_for_fill then gives up the oldest
    // waiting picture instead.
    if (realtime) {
      process_block(p);
    } else if (f > free_reserve(p) && s < sound_limit(p)) {
      std::unique_lock lk(decode_lock);
      // The lock is let go before the sleep, so that others who need the decode lock are not kept
      // waiting by a paused reader.
      if (p.paused) {
        lk.unlock();
        plat::sleep_ms(1);
        continue;
      }
      process_block(p);
    }
    {
      std::lock_guard lk(p.display_sound_lock);
      s = sound_queued_locked(p);
      if (p.sound_on && p.sound_waiting && !p.paused && p.sound) {
        // Sound starts only with three buffers queued, which gives it a small reserve against
        // running dry at once.
        if (s >= 3) {
          // The display starts with the sound, whatever the ready queue held.
          // A picture queued ahead of the first sound buffer would keep every
          // later one that far behind the sound for the rest of the play: the
          // display tick hurries only pictures more than kLagUnits behind.
          // Such a picture comes from a block that was being read while
          // sound_on flushed the queue: its sound was passed over.
          if (std::optional<int64_t> first = p.sound->next_time()) {
            flush_ready_before(p, *first, kLagUnits);
          }
          p.sound->restart();
          // Clearing this also sets display_tick going again, which stands still at normal speed
          // while an open output is waiting.
          p.sound_waiting = false;
        } else if (p.free_queue.count() <= free_reserve(p)) {
          // Breaks a standstill: with this few free buffers a file is read no further, so the
          // third sound buffer would never come, and the display is itself waiting for the sound.
          // With 15 buffers this happens when 10 pictures are ready.
          flush_ready(p);
        }
      }
      // A file's blocks are read only while the sound queue is below its limit, so sound left over
      // after sound_on went false must not stay at that limit.
      if (!p.sound_on && p.sound && s >= sound_limit(p)) p.sound->reset();
    }
    plat::sleep_ms(1);
  }
}

// The thread's body: the read loop, ended early (without touching the port)
// when Stop gave up on the thread while it was in the caller's code.
void read_thread_main(PlayerPort& p, std::shared_ptr<ReadThread> self) {
  // self is a copy of the shared pointer, so the ReadThread and its decode lock outlive the port's
  // own reference, also after stop has given up on the thread.
  set_current_read_thread(self.get());
  try {
    read_loop(p, *self->decode_lock);
  } catch (const ReadAbandoned&) {
  }
  set_current_read_thread(nullptr);
  // Set last, once the port is no longer touched: stop and reap_abandoned join the thread only
  // after seeing it.
  self->ended = true;
}

// Joins the left-behind read threads whose reads have returned since.
void reap_abandoned(PlayerPort& p) {
  auto& v = p.abandoned_readers;
  for (auto it = v.begin(); it != v.end();) {
    // A reader still inside the caller's code is skipped, so this never waits for one.
    if ((*it)->ended) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = v.erase(it);
    } else {
      ++it;
    }
  }
}

// The two locks are taken one after the other, not nested. display_tick can reach display_lock
// through show_picture while holding display_sound_lock, so nesting them the other way round here
// could deadlock.
void release_outputs(PlayerPort& p) {
  {
    std::lock_guard lk(p.display_lock);
    p.display.reset();
  }
  std::lock_guard lk(p.display_sound_lock);
  p.sound.reset();
  p.sound_open = false;
  p.sound_on = false;
  p.sound_waiting = true;
  p.adpcm_made = false;
}

}  // namespace

// ---- conversions ---------------------------------------------------------

namespace {
inline uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
}  // namespace

// The V plane comes before the U plane, each a quarter of the luma size. For a 4 x 2 picture, Y is
// at 0 to 7, V at 8 and 9, U at 10 and 11. Two rows share one chroma row, and two pixels become
// the four bytes U, Y, V, Y. Width and height are taken to be even.
void yv12_to_uyvy(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst) {
  const uint8_t* y = src;
  const uint8_t* v = src + size_t(w) * h;
  const uint8_t* u = src + size_t(w) * h * 5 / 4;
  const int32_t cw = w / 2;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* yr = y + size_t(r) * w;
    const uint8_t* ur = u + size_t(r / 2) * cw;
    const uint8_t* vr = v + size_t(r / 2) * cw;
    uint8_t* out = dst + size_t(r) * w * 2;
    for (int32_t c = 0; c + 1 < w; c += 2) {
      out[0] = ur[c / 2];
      out[1] = yr[c];
      out[2] = vr[c / 2];
      out[3] = yr[c + 1];
      out += 4;
    }
  }
}

// Integer conversion with coefficients scaled by 256; adding 128 rounds before the shift. Y 235
// with neutral chroma gives 298 * 219 + 128 = 65390, and shifted right by 8 that is 255. Bytes are
// stored as blue, green, red, zero.
void yv12_to_rgb32(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst) {
  const uint8_t* y = src;
  const uint8_t* v = src + size_t(w) * h;
  const uint8_t* u = src + size_t(w) * h * 5 / 4;
  const int32_t cw = w / 2;
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* out = dst + size_t(h - 1 - r) * w * 4;  // bottom row first
    for (int32_t c = 0; c < w; ++c) {
      int Y = y[size_t(r) * w + c] - 16;
      int U = u[size_t(r / 2) * cw + c / 2] - 128;
      int V = v[size_t(r / 2) * cw + c / 2] - 128;
      int C = 298 * Y;
      out[0] = clamp8((C + 516 * U + 128) >> 8);
      out[1] = clamp8((C - 100 * U - 208 * V + 128) >> 8);
      out[2] = clamp8((C + 409 * V + 128) >> 8);
      out[3] = 0;
      out += 4;
    }
  }
}

// Fills b from the i-th picture of the decoded block. Each picture of a block gets the block's
// time; only the frame number counts on by i.
void convert_picture(PlayerPort& p, int i, PictureBuffer& b, int needed, int given) {
  b.frame_number = static_cast<uint32_t>(p.block_frame + i);
  b.time = p.block_time;
  const uint32_t rate = p.block_frame_rate;
  if (rate == 0) {
    b.interval_ms = 0;
  } else {
    uint32_t interval = 1000 / rate;
    // Stretches the interval so that the block keeps its playing time when the decoder gives fewer
    // pictures than needed: at 25 a second, 2 pictures instead of 3 get 60 ms each instead of 40.
    if (given > 0 && given != needed) interval = interval * needed / given;
    b.interval_ms = interval;
  }
  p.current_frame_rate = rate;
  const uint8_t* src = p.decoded_pictures.get() + size_t(i) * picture_bytes(p);
  // An overlay takes packed 4:2:2 whatever format was asked for. play sizes the buffers by the
  // asked format, at 4 or 2 bytes a pixel, so this smaller form fits either way.
  if (p.picture_format == kFormatRgb32 && !p.overlay_in_use) {
    yv12_to_rgb32(src, p.width, p.height, b.data);
    b.size = static_cast<uint32_t>(size_t(p.width) * p.height * 4);
  } else {
    yv12_to_uyvy(src, p.width, p.height, b.data);
    b.size = static_cast<uint32_t>(size_t(p.width) * p.height * 2);
  }
}

// ---- IMA ADPCM -----------------------------------------------------------------

namespace {
constexpr int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the whole 4-bit code. Small magnitudes lower the step index by one and large ones
// raise it by up to 8; the sign bit makes no difference.
constexpr int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
}  // namespace

// Each byte holds two codes, high half first, and each code moves the predictor by a part of the
// current step. From a fresh state code 7 gives 0 + 7 + 3 + 1 = 11, and the index goes to 8, where
// the step is 16. The state carries over to the next call, so sub-blocks must come in order unless
// one is marked fresh.
void adpcm_decode(AdpcmState& st, uint32_t sub_type, const uint8_t* in, size_t n, int16_t* out,
                  size_t max_samples) {
  if (sub_type == kSubSoundFresh) st = AdpcmState{};
  int32_t predictor = st.predictor;
  int32_t index = st.index;
  size_t k = 0;
  for (size_t i = 0; i < n && k < max_samples; ++i) {
    for (int half = 0; half < 2 && k < max_samples; ++half) {
      const int code = half == 0 ? in[i] >> 4 : in[i] & 0x0F;
      const int step = kStepTable[index];
      int diff = step >> 3;
      if (code & 4) diff += step;
      if (code & 2) diff += step >> 1;
      if (code & 1) diff += step >> 2;
      predictor += (code & 8) ? -diff : diff;
      predictor = std::clamp(predictor, -32768, 32767);
      // The clamp keeps the index within the 89 entries of kStepTable.
      index = std::clamp(index + kIndexTable[code], 0, 88);
      out[k++] = static_cast<int16_t>(predictor);
    }
  }
  // Short input is filled up with silence, so the caller gets max_samples defined samples whatever
  // n was.
  for (; k < max_samples; ++k) out[k] = 0;
  st.predictor = static_cast<int16_t>(predictor);
  st.index = static_cast<uint8_t>(index);
}

// ---- decoding one block --------------------------------------------------------

int decode_current_block(PlayerPort& p) {
  // Gives 1 to 3 pictures, laid one after the other in decoded_pictures, or 0 with the error set.
  // An exception from the decoder counts as no picture, so it does not end the read thread.
  const PlayM4BlockHead& h = p.block_head;
  int n = 0;
  try {
    decoder_set_quantisers(p.decoder.get(), static_cast<int32_t>(h.intra_quantiser),
                           static_cast<int32_t>(h.inter_quantiser),
                           static_cast<int32_t>(h.bidir_quantiser));
    n = decoder_decode_block(p.decoder.get(), p.video_subs.get(), h.block_type,
                             p.decoded_pictures.get());
  } catch (...) {
    n = 0;
  }
  if (n <= 0) {
    fail(p, PLAYM4_DEC_VIDEO_ERROR);
    return 0;
  }
  return std::min(n, 3);
}

// Reads one block and passes on its sound and pictures. Returns the number of sounds written to
// the output if there were any, otherwise the number of pictures; 0 also covers a skipped, cut
// short or undecodable block.
int process_block(PlayerPort& p) {
  p.pictures_given = 0;
  p.video_subs_needed = 0;
  if (!read_block_head(p)) return 0;
  p.end_reported = false;
  const uint32_t type = p.block_head.block_type;
  const bool key = type == kBlockKey;
  // These types build on earlier pictures, so they are dropped until a key block has been taken,
  // which clears the flag further down.
  if ((type == kBlockPredicted || type == kBlockBidir) && p.waiting_for_key) return 0;
  const int need = static_cast<int>(video_sub_blocks_needed(type));
  p.video_subs_needed = need;
  if (key) {
    PLAYM4_IFrameCallBack cb = p.iframe_callback;
    if (p.decoder_paused && cb) {
      cb(p.number, p.iframe_user);
      // The callback may have run so long that stop gave up on this thread; the exception then
      // leaves before the port is touched again. The same holds after each decode callback below.
      check_abandoned();
    }
    if (!p.file_mode && p.source) {
      // The head is already parsed, so the block starts kBlockHeadSize bytes before the parse
      // position. The sum is the distance from that start to the end of the window's data.
      p.source->trim_last_key(uint64_t(p.window.unparsed()) + kBlockHeadSize);
    }
  }
  // Made after the head is read and before the first sub-block, so the whole payload is gathered.
  // Its destructor ends the capture on each way out, and whole stays false unless set.
  CaptureScope capture(p);
  clear_video_subs(p);

  const bool has_sound = content_has_sound(p.content_kind);
  int sounds_written = 0;
  const uint32_t count = p.block_head.sub_block_count;
  for (uint32_t i = 0; i < count; ++i) {
    PlayM4SubBlockHead sub;
    SubBlockRead r = read_sub_block(p, sub);
    if (r == SubBlockRead::Failed) return 0;
    if (r == SubBlockRead::Abandon) {
      capture.whole = true;  // copied as it was read
      return 0;
    }
    if (r != SubBlockRead::Sound || !has_sound || p.decoder_paused) continue;
    // A negative adjustment drops one sound buffer and a positive one writes a buffer twice;
    // either is used up by the first sound it meets. picture_adjust works the same way on
    // pictures.
    if (p.sound_adjust < 0) {
      p.sound_adjust = 0;
      continue;
    }
    // Held from the test of sound_on to the write, so that sound_off cannot destroy the output in
    // between.
    std::lock_guard lk(p.display_sound_lock);
    PLAYM4_DecCallBack dcb = p.dec_callback;
    if (!p.sound_on && !dcb) continue;
    int16_t samples[kPcmBytesPerSound / 2];
    try {
      adpcm_decode(p.adpcm, sub.type, p.sound_payload.data(),
                   std::min<size_t>(sub.length, p.sound_payload.size()), samples,
                   kPcmBytesPerSound / 2);
    } catch (...) {
      plat::sleep_ms(0);
      fail(p, PLAYM4_DEC_AUDIO_ERROR);
      return 0;
    }
    std::memcpy(p.pcm.data(), samples, kPcmBytesPerSound);
    ++p.decoded_sound_count;
    if (!dcb) {
      if (p.sound) {
        p.sound->write(p.pcm.data(), p.block_time);
        if (p.sound_adjust > 0) {
          p.sound->write(p.pcm.data(), p.block_time);
          p.sound_adjust = 0;
        }
      }
      ++sounds_written;
    } else {
      // Block times run at 64 units a second and the shift keeps whole seconds only: 130 becomes
      // 2, reported as 2000 ms.
      PLAYM4_FRAME_INFO info{0, 0, static_cast<int32_t>((p.block_time >> 6) * 1000), 101, 0};
      dcb(p.number, reinterpret_cast<char*>(p.pcm.data()), kPcmBytesPerSound, &info, 0, 0);
      check_abandoned();
    }
  }
  capture.whole = true;

  // A paused decoder still reads its blocks, which keeps the capture copy going. A key block
  // clears the wait here without being decoded.
  if (p.decoder_paused) {
    if (key) p.waiting_for_key = false;
    return 0;
  }
  int n = 0;
  // video_subs_count also counts sub-blocks that were passed over, so a block with too many is
  // left undecoded just like one with too few.
  if (static_cast<int>(p.video_subs_count) == need && p.video_output_ready) {
    n = decode_current_block(p);
    // Leaves before the flag is cleared, so a key block that fails to decode does not end the wait
    // for one.
    if (n == 0) return 0;
    p.decoded_picture_count += static_cast<uint32_t>(n);
    if (key) p.waiting_for_key = false;
  }
  p.pictures_given = n;
  for (int i = 0; i < n; ++i) {
    int times = 1;
    if (p.picture_adjust < 0) {
      p.picture_adjust = 0;
      continue;
    }
    if (p.picture_adjust > 0) {
      times = 2;
      p.picture_adjust = 0;
    }
    // A doubled picture takes two buffers with the same frame number and time.
    for (int t = 0; t < times; ++t) {
      PLAYM4_DecCallBack dcb = p.dec_callback;
      if (!dcb) {
        PictureBuffer* b = take_for_fill(p);
        if (!b) break;
        convert_picture(p, i, *b, need, n);
        p.ready_queue.put_tail(b);
      } else {
        p.current_frame_rate = p.block_frame_rate;
        PLAYM4_FRAME_INFO info{p.width, p.height, static_cast<int32_t>((p.block_time >> 6) * 1000),
                               3, static_cast<int32_t>(p.block_frame_rate)};
        dcb(p.number,
            reinterpret_cast<char*>(p.decoded_pictures.get() + size_t(i) * picture_bytes(p)),
            static_cast<int32_t>(picture_bytes(p)), &info, 0, 0);
        check_abandoned();
      }
    }
  }
  return sounds_written ? sounds_written : n;
}

// ---- the display --------------------------------------------------------------

bool retime(PlayerPort& p) {
  // Works out the timer period from the picture interval, speed level and display rate. At 40 ms,
  // level 2 gives 10 ms and level -2 gives 160 ms. The lock is needed because the timer's tick and
  // the read thread's flushes both come here.
  std::lock_guard lk(p.retime_lock);
  int64_t i = p.picture_interval_ms;
  const int32_t level = p.speed_level;
  if (level == 0) {
    // A real-time stream with more pictures waiting than the asked buffer count is shown at double
    // speed until the backlog shrinks.
    if (p.is_realtime_stream() && p.ready_queue.count() > p.buffer_count) i /= 2;
  } else if (level != kSingleStep) {
    i = level > 0 ? (i >> level) : (i << -level);
  }
  const double scaled = static_cast<double>(i) * p.display_rate.load();
  // A rate that is not finite or not positive gives 0, and the cap keeps the conversion within 32
  // bits. The timer itself is never set below kTimerResolutionMs.
  const uint32_t period =
      std::isfinite(scaled) && scaled > 0 ? static_cast<uint32_t>(std::min(scaled, 4.0e9)) : 0;
  if (period == p.display_period_ms) return true;
  p.display_period_ms = period;
  if (p.display_timer && p.display_timer->running()) {
    if (!p.display_timer->set_period(std::max(period, kTimerResolutionMs))) {
      fail(p, PLAYM4_TIMER_ERROR);
      return false;
    }
  }
  return true;
}

// The caller has taken b off its queue and so owns it until the switch at the end. The interval is
// applied first, so this picture's own length sets the time to the next tick.
void show_picture(PlayerPort& p, PictureBuffer* b, ShowTo where) {
  p.picture_interval_ms = b->interval_ms;
  retime(p);
  const int32_t kind = p.overlay_in_use ? kFormatPacked422 : p.picture_format;
  if (PLAYM4_DisplayCallBack cb = p.display_callback) {
    cb(p.number, reinterpret_cast<char*>(b->data), static_cast<int32_t>(b->size), p.width,
       p.height, static_cast<int32_t>((b->time >> 6) * 1000), kind, 0);
  }
  {
    std::lock_guard lk(p.display_lock);
    if (p.display) p.display->draw(b->data, b->size);
  }
  p.current_frame_num = b->frame_number;
  p.last_shown_time = b->time;
  p.picture_shown = true;
  ++p.pictures_shown;
  // b must not be used after this: once queued as free, the read thread may fill it again.
  switch (where) {
    case ShowTo::FreeTail: p.free_queue.put_tail(b); break;
    case ShowTo::FreeHead: p.free_queue.put_head(b); break;
    case ShowTo::ReadyHead: p.ready_queue.put_head(b); break;
  }
}

namespace {
// A ready picture let go unseen, counted as shown.
void let_go(PlayerPort& p, PictureBuffer* b) {
  p.picture_interval_ms = b->interval_ms;
  retime(p);
  ++p.pictures_shown;
  p.free_queue.put_tail(b);
}
}  // namespace

void flush_ready(PlayerPort& p) {
  // The count is taken once, so pictures that the read thread adds meanwhile do not prolong the
  // loop. The queue may also run out early if another thread takes from it.
  for (size_t n = p.ready_queue.count(); n > 0; --n) {
    PictureBuffer* b = p.ready_queue.take_head();
    if (!b) break;
    let_go(p, b);
  }
}

void flush_ready_before(PlayerPort& p, int64_t time, int64_t within) {
  // Only the head is tested, so the first picture that does not match ends the loop. With time 100
  // and within 12, heads at 88 to 99 go; one at 87 stays, as display_tick hurries it anyway.
  auto behind = [&](const PictureBuffer& b) { return b.time < time && time - b.time <= within; };
  while (PictureBuffer* b = p.ready_queue.take_head_if(behind)) let_go(p, b);
}

void display_tick(PlayerPort& p) {
  if (!p.display_enabled) return;
  // A single step acts even when paused. Otherwise an open output that still waits for its first
  // buffers holds the pictures back, except at changed speeds, where no sound plays.
  const bool act = p.one_shot || (!p.stepped_back && !p.paused &&
                                  (!p.sound_open || !p.sound_waiting || p.speed_level != 0));
  if (!act) return;
  p.picture_interval_ms = 40;
  {
    std::lock_guard lk(p.display_sound_lock);
    // The sound has run dry. Pictures are dropped and both sides wait until read_loop has three
    // sound buffers and restarts them together.
    if (!p.sound_waiting && p.sound && p.sound->queued() == 0) {
      flush_ready(p);
      p.sound->pause();
      p.sound_waiting = true;
    }
  }
  PictureBuffer* b = p.ready_queue.take_head();
  if (!b) return;
  {
    std::lock_guard lk(p.display_sound_lock);
    if (p.sound_on && p.sound) {
      // Shows every late picture within this one tick. With the clock at 200, one at 187 is 13
      // units behind and goes at once, while one at 188 is left for the normal step below.
      while (b && p.sound->clock.load() - b->time > kLagUnits) {
        show_picture(p, b);
        b = p.ready_queue.take_head();
      }
    }
  }
  if (b) {
    show_picture(p, b);
    // Stops the display after one picture; the next one_by_one or speed_normal enables it again.
    if (p.one_shot) p.display_enabled = false;
  }
}

void reset_sound_unless_waiting(PlayerPort& p) {
  std::lock_guard lk(p.display_sound_lock);
  // A waiting output is left alone, so the buffers gathered for its start are kept.
  if (p.sound && !p.sound_waiting) p.sound->reset();
}

// ---- play and stop --------------------------------------------------------------

bool play(PlayerPort& p, PLAYM4_HWND window) {
  // Usable only once playing is true, since stop does nothing before that. The allocation failure
  // above that point therefore cleans up by itself.
  auto abandon = [&](int32_t code) {
    fail(p, code);
    stop(p);
    return false;
  };
  p.not_at_end = true;
  p.end_reported = false;
  p.display_enabled = true;
  p.one_shot = false;
  p.sound_on = false;
  p.sound_open = false;
  p.sound_waiting = true;
  p.speed_level = 0;
  p.paused = false;
  p.waiting_for_key = true;
  p.first_block = true;
  p.resync_count = 0;
  p.resync_bytes = 0;
  p.decoded_picture_count = 0;
  p.decoded_sound_count = 0;
  p.pictures_shown = 0;
  p.current_frame_rate = 25;
  p.display_period_ms = 40;
  p.picture_interval_ms = 40;
  p.last_shown_time = 0;
  p.current_frame_num = 0;
  p.picture_shown = false;
  p.stepped_back = false;
  p.overlay_in_use = false;
  p.video_output_ready = false;
  p.audio_present = false;

  // The 6 extra buffers let the ready queue of a real-time stream grow past buffer_count, which is
  // what makes retime speed up.
  const uint32_t count = p.buffer_count + (p.is_realtime_stream() ? 6 : 0);
  const size_t bytes = size_t(p.width) * p.height * (p.picture_format == kFormatRgb32 ? 4 : 2);
  try {
    p.buffers.clear();
    p.free_queue.clear();
    p.ready_queue.clear();
    for (uint32_t i = 0; i < count; ++i) {
      auto b = std::make_unique<PictureBuffer>();
      b->alloc.reset(new uint8_t[bytes + 64]);
      auto addr = reinterpret_cast<uintptr_t>(b->alloc.get());
      // Rounds up to a multiple of 64, for example 1000 to 1024. The 64 spare bytes cover the
      // shift of at most 63.
      b->data = reinterpret_cast<uint8_t*>((addr + 63) & ~uintptr_t{63});
      b->index = i;
      // The queues hold plain pointers and p.buffers owns the objects; moving the unique_ptr
      // leaves the address unchanged.
      p.free_queue.put_tail(b.get());
      p.buffers.push_back(std::move(b));
    }
  } catch (const std::bad_alloc&) {
    p.buffers.clear();
    p.free_queue.clear();
    fail(p, PLAYM4_ALLOC_MEMORY_ERROR);
    return false;
  }

  p.play_window = window;
  p.playing = true;
  if (p.file_mode) seek_to(p, p.data_start);
  // Marks the window as used up, so that read_loop makes the first fill from the new file
  // position.
  p.window.pos = kWindowSize;

  // Both events must exist before the thread starts, as read_loop uses them without a null test.
  p.stop_event = std::make_unique<plat::Event>(true, false);
  p.run_event = std::make_unique<plat::Event>(true, false);

  if (content_has_video(p.content_kind)) {
    if (!p.dec_callback) {
      std::unique_ptr<DisplaySink> d = backends().make_display(window, p.display_device);
      if (!d) return abandon(PLAYM4_CREATE_DDRAW_ERROR);
      if (p.overlay_mode) {
        p.overlay_in_use = d->create_overlay(p.width, p.height, p.color_key);
        // The port falls back to a plain surface, and overlay_mode is cleared to show that.
        if (!p.overlay_in_use) p.overlay_mode = false;
      }
      if (!p.overlay_in_use && !d->create_surface(p.width, p.height, p.picture_format)) {
        return abandon(PLAYM4_CREATE_OFFSCREEN_ERROR);
      }
      std::lock_guard lk(p.display_lock);
      p.display = std::move(d);
    }
    // Set even when a decode callback takes the pictures and no display is made, because
    // process_block decodes video only with this flag.
    p.video_output_ready = true;
  }
  if (content_has_sound(p.content_kind)) p.audio_present = true;

  reap_abandoned(p);
  try {
    auto t = std::make_shared<ReadThread>();
    // The thread shares ownership of this mutex, so stop can give the port a new one while an
    // abandoned reader still holds the old.
    t->decode_lock = p.decode_lock;
    t->scratch.assign(kWindowSize, 0);
    t->thread = std::thread(read_thread_main, std::ref(p), t);
    p.read_thread = std::move(t);
  } catch (const std::system_error&) {
    return abandon(PLAYM4_CREATE_OBJ_ERROR);
  } catch (const std::bad_alloc&) {
    return abandon(PLAYM4_CREATE_OBJ_ERROR);
  }
  if (p.video_output_ready) {
    p.display_timer = backends().make_timer();
    if (!p.display_timer || !p.display_timer->start(40, [&p] { display_tick(p); })) {
      return abandon(PLAYM4_TIMER_ERROR);
    }
  }
  // Set last, so no block is processed until the display and the timer are ready.
  p.run_event->set();
  return true;
}

bool stop(PlayerPort& p) {
  if (!p.playing) return true;
  // Pausing must end first: display_tick takes no pictures while paused, and the wait further down
  // needs it to empty the ready queue.
  if (p.paused) pause(p, false);
  p.dec_callback = nullptr;
  p.playing = false;
  p.picture_shown = false;
  p.stepped_back = false;

  // The read thread is stopped first, then the capture copy is closed. It
  // gets 500 passes of 2 ms to end; one that is still inside the caller's
  // read function then is left to end by itself when that returns: it no
  // longer touches the port, and the port takes a new decode lock, since the
  // thread may hold the old one.
  if (p.stop_event) p.stop_event->set();
  if (std::shared_ptr<ReadThread> t = std::move(p.read_thread)) {
    for (int pass = 0; pass < 500 && !t->ended; ++pass) {
      p.stop_event->set();
      plat::sleep_ms(2);
    }
    if (t->ended) {
      if (t->thread.joinable()) t->thread.join();
    } else {
      // Marked before the port moves on, so that the thread's next check throws instead of
      // touching the port.
      t->abandoned = true;
      p.abandoned_readers.push_back(std::move(t));
      p.decode_lock = std::make_shared<std::mutex>();
    }
  }
  reap_abandoned(p);
  stop_capture(p);

  bool ok = true;
  if (p.display_timer && p.display_timer->running()) {
    if (!p.not_at_end) {
      // The pictures decoded before the end are still shown; the wait ends
      // when the display stops taking pictures for 200 ms.
      p.one_shot = false;
      p.display_enabled = true;
      uint32_t shown = p.pictures_shown;
      int idle = 0;
      while (p.ready_queue.count() > 0 && idle < 20) {
        plat::sleep_ms(10);
        uint32_t now = p.pictures_shown;
        idle = now == shown ? idle + 1 : 0;
        shown = now;
      }
    }
    // The tick uses the outputs, queues and buffers, so the timer stops before those are released
    // below.
    p.display_timer->stop();
  }
  p.display_timer.reset();
  release_outputs(p);
  p.stop_event.reset();
  p.run_event.reset();
  p.free_queue.clear();
  p.ready_queue.clear();
  p.buffers.clear();
  p.video_output_ready = false;
  return ok;
}

// ---- play controls ----------------------------------------------------------------

bool change_speed(PlayerPort& p, int step) {
  int32_t level;
  {
    std::lock_guard lk(p.display_sound_lock);
    level = p.speed_level + step;
    // Refuses a step out of single step, and one past either end: level 4 plus 1 fails and stays
    // at 4.
    if (p.speed_level == kSingleStep || level < -4 || level > 4) {
      fail(p, PLAYM4_PARA_OVER);
      return false;
    }
    p.speed_level = level;
    if (level != 0 || !p.sound_open) p.sound_on = false;
  }
  // Called after the lock's scope has ended, because speed_normal takes the same lock.
  if (level == 0) speed_normal(p);
  return true;
}

bool speed_normal(PlayerPort& p) {
  std::lock_guard lk(p.display_sound_lock);
  p.speed_level = 0;
  // Sound returns only if an output is open; change_speed and one_by_one clear sound_on but leave
  // the output in place.
  p.sound_on = p.sound_open.load();
  p.one_shot = false;
  p.display_enabled = true;
  p.stepped_back = false;
  return true;
}

bool pause(PlayerPort& p, bool flag) {
  std::lock_guard lk(p.display_sound_lock);
  if (flag != p.paused) p.paused = flag;
  if (p.sound_open && p.sound) {
    if (flag) {
      p.sound->pause();
      p.sound_waiting = true;
    } else {
      // Resuming starts the sound at once, without waiting for three buffers. If the queue turns
      // out empty, the next tick puts it back to waiting.
      p.sound->restart();
      p.sound_waiting = false;
    }
  }
  return true;
}

bool one_by_one(PlayerPort& p) {
  std::lock_guard lk(p.display_sound_lock);
  if (p.stepped_back) {
    // After a step back the head of the ready queue is freed unseen, and is not counted as shown.
    if (PictureBuffer* b = p.ready_queue.take_head()) {
      p.picture_interval_ms = b->interval_ms;
      p.free_queue.put_tail(b);
    }
    p.stepped_back = false;
  }
  p.speed_level = kSingleStep;
  p.sound_on = false;
  p.one_shot = true;
  p.display_enabled = true;
  return true;
}

bool set_volume(PlayerPort& p, uint16_t volume) {
  p.volume = volume;
  std::lock_guard lk(p.display_sound_lock);
  // The same 16-bit level goes into both halves, so 0x8000 becomes 0x80008000.
  if (!p.sound_open || !p.sound ||
      !p.sound->set_volume(uint32_t(volume) | (uint32_t(volume) << 16))) {
    fail(p, PLAYM4_SET_VOLUME_ERROR);
    return false;
  }
  return true;
}

bool sound_on(PlayerPort& p) {
  // Refused while a decode callback is set, since process_block then hands the sound to the
  // callback and not to an output.
  if (!p.playing || !p.audio_present || p.dec_callback) {
    fail(p, PLAYM4_ORDER_ERROR);
    return false;
  }
  std::lock_guard lk(p.display_sound_lock);
  if (p.sound_open) return true;
  p.adpcm = AdpcmState{};
  p.adpcm_made = true;
  SoundFormat f;
  f.channels = p.wave.channels;
  f.samples_per_second = p.wave.samples_per_second;
  f.bits_per_sample = p.wave.bits_per_sample;
  std::unique_ptr<SoundOutput> out;
  if (p.wave_ok) {
    out = SoundOutput::open(backends().make_sound(), f, std::max<uint32_t>(1, p.buffer_count));
  }
  if (!out) {
    p.adpcm_made = false;
    fail(p, PLAYM4_CREATE_SOUND_ERROR);
    return false;
  }
  p.sound = std::move(out);
  // At another speed the output is opened but stays silent until speed_normal sets sound_on.
  if (p.speed_level == 0) p.sound_on = true;
  // Pictures decoded before the output existed have no sound to go with them, so they are dropped
  // and both start afresh.
  flush_ready(p);
  p.sound_open = true;
  return true;
}

bool sound_off(PlayerPort& p) {
  if (!p.playing || !p.audio_present) {
    fail(p, PLAYM4_ORDER_ERROR);
    return false;
  }
  std::lock_guard lk(p.display_sound_lock);
  p.sound_on = false;
  if (p.sound_open) {
    p.sound.reset();
    p.sound_open = false;
    // Back to waiting for the next sound_on. The display runs on meanwhile, as it waits only for
    // an open output.
    p.sound_waiting = true;
    p.adpcm_made = false;
  }
  return true;
}

}  // namespace ravplay
