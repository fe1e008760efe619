#include "ravplaym4/parser.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "platform/clock.h"
#include "platform/messages.h"
#include "ravplaym4/file_reader.h"
#include "ravplaym4/playback.h"
#include "ravplaym4/seeking.h"
#include "ravplaym4/services.h"
#include "ravplaym4/stream_source.h"

namespace ravplay {

using namespace mzq4;

namespace {

constexpr uint32_t kSeekFailed = 0xFFFFFFFFu;

bool stopping(const PlayerPort& p) { return p.stop_event && p.stop_event->is_set(); }
bool on_read_thread(const PlayerPort& p) { return p.read_thread_id == std::this_thread::get_id(); }

thread_local ReadThread* t_read_thread = nullptr;

// One call of the port's read function; 0 for a failed read as for the end.
size_t read_file(PlayerPort& p, void* dest, size_t n) { return call_read(p, p.file, dest, n); }

// Reads until n bytes came or a read brings none.
size_t read_fully(PlayerPort& p, uint8_t* dest, size_t n) {
  size_t total = 0;
  while (total < n) {
    size_t got = read_file(p, dest + total, n - total);
    if (got == 0) break;
    total += got;
  }
  return total;
}

bool tell(PlayerPort& p, uint64_t& pos) {
  int32_t high = 0;
  uint32_t low = p.seek_fn(p.file, 0, &high, 1);
  if (low == kSeekFailed && high == -1) return false;
  pos = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
  return true;
}

// Keeps the unparsed remainder and adds as many new bytes as the window has
// room for, so that remainder and new bytes end at the window's last byte.
// Returns the bytes that came.
size_t refill(PlayerPort& p) {
  ParseWindow& w = p.window;
  if (!w.data) return 0;
  const size_t rest = w.unparsed();
  const size_t room = kWindowSize - rest;
  if (room == 0) return 0;
  std::memmove(w.data, w.data + w.pos, rest);
  size_t got = 0;
  if (p.file_mode) {
    got = read_file(p, w.data + rest, room);
  } else if (p.source) {
    got = p.source->take(w.data + rest, room);
    check_abandoned();  // the source-buffer-low callback may have run
  }
  if (got) p.end_reported = false;
  const size_t held = rest + got;
  std::memmove(w.data + kWindowSize - held, w.data, held);
  w.pos = kWindowSize - held;
  return got;
}

bool valid_pairing(uint32_t stored) { return stored == kBias || stored == kBias + 1; }

// The open scan: the base from the first block of the file, the duration
// and the frame count from the last block with video near its end.
int32_t open_scan(PlayerPort& p) {
  // Each look reads at most 1,024,000 bytes, and no more than the file has.
  const size_t span = static_cast<size_t>(
      std::min<uint64_t>(kScanBytes, p.file_size > p.data_start ? p.file_size - p.data_start : 0));
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[span + 1]);
  if (!buf) return PLAYM4_ALLOC_MEMORY_ERROR;

  if (!seek_to(p, p.data_start)) return PLAYM4_CHECK_FILE_ERROR;
  size_t got = read_fully(p, buf.get(), span);
  bool found = false;
  // A head is looked at only with more than 48 bytes after it.
  for (size_t off = 0; off + kBlockHeadSize < got; off += 2) {
    const uint8_t* at = buf.get() + off;
    if (load_u32(at) == 1 && valid_pairing(load_u32(at + 12))) {
      auto h = load<PlayM4BlockHead>(at);
      p.base_frame_number = h.frame_number;
      p.base_time = h.time;
      found = true;
      break;
    }
  }
  if (!found) return PLAYM4_CHECK_FILE_ERROR;

  uint64_t start = p.data_start;
  if (p.file_size > kScanBytes && p.file_size - kScanBytes > p.data_start) {
    start = p.file_size - kScanBytes;
  }
  if (!seek_to(p, start)) return PLAYM4_CHECK_FILE_ERROR;
  got = read_fully(p, buf.get(), span);

  bool have_last = false;
  PlayM4BlockHead last{};
  size_t off = 0;
  while (off + kBlockHeadSize < got) {
    const uint8_t* at = buf.get() + off;
    if (load_u32(at) != 1) {
      ++off;
      continue;
    }
    auto h = load<PlayM4BlockHead>(at);
    if (!valid_pairing(h.sound_pairing)) {
      // Not a head after all: look again one byte on. Stepping over all 48
      // bytes could pass over the head of a block that begins inside them.
      ++off;
      continue;
    }
    off += kBlockHeadSize;
    const uint32_t count = h.sub_block_count - kBias;
    bool video = false;
    bool stop_walk = false;
    for (uint32_t i = 0; i < count; ++i) {
      if (got - off < kSubHeadSize) {
        stop_walk = true;
        break;
      }
      auto sub = load<PlayM4SubBlockHead>(buf.get() + off);
      off += kSubHeadSize;
      if (!is_sound_sub(sub.type)) video = true;
      if (sub.length > kMaxVideoPayload) break;
      if (sub.length > got - off) {
        stop_walk = true;
        break;
      }
      off += sub.length;
    }
    if (stop_walk) break;
    if (video) {
      last = h;
      have_last = true;
    }
  }
  if (!have_last) return PLAYM4_CHECK_FILE_ERROR;

  unbias(last);
  p.duration = static_cast<int64_t>(last.time) - p.base_time;
  const uint32_t flag = last.sound_pairing;  // 0 or 1
  p.last_frame_index = static_cast<int64_t>(last.frame_number) +
                       static_cast<int64_t>(last.sub_block_count >> flag) - p.base_frame_number - 1;
  return 0;
}

}  // namespace

bool seek_to(PlayerPort& p, uint64_t offset) {
  int32_t high = static_cast<int32_t>(offset >> 32);
  uint32_t low = p.seek_fn(p.file, static_cast<int32_t>(static_cast<uint32_t>(offset)), &high, 0);
  uint64_t at = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
  return at == offset;
}

int32_t check_head(PlayerPort& p) {
  p.duration = 0;
  p.base_time = 0;
  p.base_frame_number = 0;
  p.last_frame_index = 0;

  if (!p.timer_held) {
    if (!timer_service_hold()) return PLAYM4_INIT_TIMER_ERROR;
    p.timer_held = true;
  }

  p.caps = capabilities(0);
  // The display must be there. The processor's SIMD sets are not needed:
  // the decoder and the conversions have plain routines for any processor.
  if (!(p.caps & PLAYM4_CAP_DISPLAY)) return PLAYM4_SYS_NOT_SUPPORT;
  p.buffer_count = p.is_realtime_stream() ? 10 : 15;

  const PlayM4FileHead& head = p.file_head;
  if (std::memcmp(head.magic, kMagic, 4) != 0) return PLAYM4_FILEHEADER_UNKNOWN;
  if (head.version < kLowestVersion) return PLAYM4_VERSION_INCORRECT;

  const int32_t lines = head.video_standard == kStandard288 ? 288 : 240;
  int32_t width = 352, height = lines;
  if (head.picture_size == kSizeQuarter) {
    width = 176;
    height = lines / 2;
  } else if (head.picture_size == kSizeDouble) {
    width = 704;
    height = lines * 2;
  }
  const bool quarter_pel = head.picture_size == kSizeQuarter && head.version == kLowestVersion;
  p.quarter_pel = quarter_pel;

  DecoderParams dp{15, 15, 20, 25, quarter_pel ? 1 : 0, p.picture_quality ? 1 : 0,
                   width, height, (p.caps & PLAYM4_CAP_SSE) ? 0x10002 : 0x10001};
  p.decoder.reset(decoder_create(dp));
  if (!p.decoder) return PLAYM4_INIT_DECODER_ERROR;
  p.decoder_created = true;
  decoder_set_b_mode(p.decoder.get(), p.b_picture_mode);
  p.block_frame_rate = 25;

  p.content_kind = head.content_kind;
  p.width = width;
  p.height = height;
  constexpr int32_t kPackedNeeds = PLAYM4_CAP_DISPLAY | PLAYM4_CAP_BLT | PLAYM4_CAP_BLT_FOURCC |
                                   PLAYM4_CAP_BLT_SHRINK_X | PLAYM4_CAP_BLT_STRETCH_X |
                                   PLAYM4_CAP_BLT_STRETCH_Y | PLAYM4_CAP_SSE;
  p.picture_format = (p.caps & kPackedNeeds) == kPackedNeeds ? kFormatPacked422 : kFormatRgb32;

  // The sound as the head declares it. Block alignment is the sample size
  // alone, as the files expect. A head whose sound fields cannot describe a
  // sound (no channel or more than two, a sample size other than 8 or 16
  // bits, no rate or an absurd one) is kept from the sound output.
  WaveFormat& wf = p.wave;
  wf = WaveFormat{};
  wf.channels = static_cast<uint16_t>(head.sound_channels - kBias);
  wf.samples_per_second = head.samples_per_second;
  wf.bits_per_sample = head.bits_per_sample;
  wf.block_align = static_cast<uint16_t>(head.bits_per_sample / 8);
  wf.bytes_per_second = uint64_t{wf.block_align} * wf.samples_per_second;
  p.wave_ok = (wf.channels == 1 || wf.channels == 2) &&
              (wf.bits_per_sample == 8 || wf.bits_per_sample == 16) &&
              wf.samples_per_second >= 1000 && wf.samples_per_second <= 192000;
  p.pcm_bytes_per_sound = kPcmBytesPerSound;

  try {
    p.window.alloc.reset(new uint8_t[kWindowSize + 64]);
    auto addr = reinterpret_cast<uintptr_t>(p.window.alloc.get());
    p.window.data = reinterpret_cast<uint8_t*>((addr + 63) & ~uintptr_t{63});
    p.window.pos = kWindowSize;
    size_t picture = size_t(width) * size_t(height) * 3 / 2;
    p.decoded_pictures_size = std::max(picture * 3, kMinPictureArea);
    p.decoded_pictures.reset(new uint8_t[p.decoded_pictures_size]);
    p.pcm.assign(kPcmBytesPerSound, 0);
    p.video_subs_size = kMaxVideoSubBlocks * kVideoSubBlockRoom;
    p.video_subs.reset(new uint8_t[p.video_subs_size]);
    p.video_subs_bytes = p.video_subs_count = p.video_subs_kept = 0;
    p.sound_payload.assign(kSoundPayloadBuffer, 0);
  } catch (const std::bad_alloc&) {
    return PLAYM4_ALLOC_MEMORY_ERROR;
  }
  return 0;
}

bool open_file(PlayerPort& p, const char* name) {
  if (p.open) {
    fail(p, PLAYM4_ORDER_ERROR);
    return false;
  }
  if (!name) {
    fail(p, PLAYM4_PARA_OVER);
    return false;
  }
  p.number = p.index;
  p.open = true;
  p.file_mode = true;
  p.index_file_name = name;
  auto abandon = [&](int32_t code) {
    fail(p, code);
    close_port(p);
    return false;
  };

  p.file = p.create_fn(name, PLAYM4_GENERIC_READ, PLAYM4_FILE_SHARE_READ | PLAYM4_FILE_SHARE_WRITE,
                       nullptr, PLAYM4_OPEN_EXISTING, PLAYM4_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (p.file == PLAYM4_INVALID_HANDLE || p.file == nullptr) {
    p.file = PLAYM4_INVALID_HANDLE;
    return abandon(PLAYM4_OPEN_FILE_ERROR);
  }
  p.file_head = PlayM4FileHead{};
  if (read_fully(p, reinterpret_cast<uint8_t*>(&p.file_head), kFileHeadSize) == 0) {
    return abandon(PLAYM4_OPEN_FILE_ERROR);
  }
  if (!tell(p, p.data_start)) return abandon(PLAYM4_OPEN_FILE_ERROR);
  int32_t high = 0;
  uint32_t low = p.seek_fn(p.file, 0, &high, 2);
  if (high != 0 || low <= kMinFileSize) return abandon(PLAYM4_OPEN_FILE_ERROR);
  p.file_size = low;
  if (!seek_to(p, p.data_start)) return abandon(PLAYM4_OPEN_FILE_ERROR);

  if (int32_t code = check_head(p)) return abandon(code);
  if (int32_t code = open_scan(p)) return abandon(code);
  if (!seek_to(p, p.data_start)) return abandon(PLAYM4_OPEN_FILE_ERROR);
  p.window.pos = kWindowSize;
  if (p.index_callback && !start_index_thread(p)) return abandon(PLAYM4_CREATE_OBJ_ERROR);
  return true;
}

bool open_stream(PlayerPort& p, const char* head, uint32_t head_length, uint32_t source_size) {
  if (p.open) {
    fail(p, PLAYM4_ORDER_ERROR);
    return false;
  }
  if (source_size < 51200 || source_size > 1024000 || !head || head_length < kFileHeadSize) {
    fail(p, PLAYM4_PARA_OVER);
    return false;
  }
  p.number = p.index;
  p.open = true;
  p.file_mode = false;
  std::memcpy(&p.file_head, head, kFileHeadSize);
  if (int32_t code = check_head(p)) {
    fail(p, code);
    close_port(p);
    return false;
  }
  p.source = StreamSource::create(source_size, p.index);
  if (!p.source) {
    fail(p, PLAYM4_ALLOC_MEMORY_ERROR);
    close_port(p);
    return false;
  }
  if (p.last_key) p.source->attach_last_key(p.last_key.get());
  if (p.source_low_callback) {
    p.source->set_low_callback(p.source_low_threshold, p.source_low_callback, p.source_low_user);
  }
  return true;
}

void close_port(PlayerPort& p) {
  if (!p.open) return;
  if (p.playing) {
    if (g_sound_port == p.index) g_sound_port = -1;
    stop(p);
  }
  end_index_thread(p);
  stop_capture(p);
  p.window.alloc.reset();
  p.window.data = nullptr;
  p.window.pos = kWindowSize;
  p.decoded_pictures.reset();
  p.decoded_pictures_size = 0;
  std::vector<uint8_t>().swap(p.pcm);
  std::vector<uint8_t>().swap(p.sound_payload);
  p.video_subs.reset();
  p.video_subs_size = 0;
  p.video_subs_bytes = p.video_subs_count = p.video_subs_kept = 0;
  p.decoder.reset();
  p.decoder_created = false;
  if (p.timer_held) {
    timer_service_release();
    p.timer_held = false;
  }
  if (p.file_mode) {
    if (p.file != PLAYM4_INVALID_HANDLE) p.close_fn(p.file);
    p.file = PLAYM4_INVALID_HANDLE;
  } else {
    p.source.reset();
  }
  p.key_index.clear();
  p.index_ready = false;
  p.open = false;
}

bool read_block_head(PlayerPort& p) {
  if (!p.window.data) return false;
  uint64_t skipped = 0;
  for (;;) {
    if (stopping(p) && on_read_thread(p)) return false;
    if (p.window.unparsed() < kBlockHeadSize) {
      size_t got = refill(p);
      if (p.file_mode && got == 0) {
        report_end(p);
        return false;
      }
      if (p.window.unparsed() < kBlockHeadSize) {
        if (!p.file_mode) plat::sleep_ms(1);
        continue;
      }
    }
    const uint8_t* at = p.window.at();
    if (load_u32(at) != 1 || !is_block_type(load_u32(at + 24))) {
      ++p.window.pos;
      ++skipped;
      continue;
    }
    if (skipped) {
      p.resync_count += 1;
      p.resync_bytes += skipped;
    }
    p.block_head = load<PlayM4BlockHead>(at);
    unbias(p.block_head);
    p.block_frame_rate = p.block_head.frame_rate;
    p.window.pos += kBlockHeadSize;
    if (!p.file_mode && p.first_block) {
      p.base_frame_number = p.block_head.frame_number;
      p.base_time = p.block_head.time;
      p.first_block = false;
    }
    p.block_frame = static_cast<int64_t>(p.block_head.frame_number) - p.base_frame_number;
    p.block_time = static_cast<int64_t>(p.block_head.time) - p.base_time;
    p.block_head.frame_number = static_cast<uint32_t>(p.block_frame);
    p.block_head.time = static_cast<uint32_t>(p.block_time);
    return true;
  }
}

size_t refill_whole_window(PlayerPort& p) {
  p.window.pos = kWindowSize;
  return refill(p);
}

bool read_sub_block_bytes(PlayerPort& p, void* dest, size_t n) {
  if (!p.window.data) return false;
  auto* out = static_cast<uint8_t*>(dest);
  size_t left = n;
  for (;;) {
    // A stopping port hands out no bytes, on whichever thread asks.
    if (stopping(p)) return false;
    size_t take = std::min(p.window.unparsed(), left);
    if (take) {
      if (out) {
        std::memcpy(out, p.window.at(), take);
        out += take;
      }
      p.window.pos += take;
      left -= take;
    }
    if (left == 0) return true;
    if (refill_whole_window(p) == 0 && p.file_mode) {
      report_end(p);
      return false;
    }
  }
}

void clear_video_subs(PlayerPort& p) {
  p.video_subs_bytes = 0;
  p.video_subs_count = 0;
  p.video_subs_kept = 0;
}

SubBlockRead read_sub_block(PlayerPort& p, PlayM4SubBlockHead& head) {
  if (!read_sub_block_bytes(p, &head, kSubHeadSize)) return SubBlockRead::Failed;
  capture_bytes(p, &head, kSubHeadSize);
  if (is_sound_sub(head.type)) {
    if (head.length > kMaxSoundPayload) return SubBlockRead::Abandon;
    if (!read_sub_block_bytes(p, p.sound_payload.data(), head.length)) return SubBlockRead::Failed;
    capture_bytes(p, p.sound_payload.data(), head.length);
    return SubBlockRead::Sound;
  }
  if (!is_video_sub(head.type) || head.length > kMaxVideoPayload) return SubBlockRead::Abandon;
  if (!content_has_video(p.content_kind)) {
    // Video the head does not declare is read past.
  } else if (p.video_subs_kept < std::min<size_t>(video_sub_blocks_needed(p.block_head.block_type),
                                                   kMaxVideoSubBlocks)) {
    uint8_t* at = p.video_subs.get() + p.video_subs_bytes;
    std::memcpy(at, &head, kSubHeadSize);
    if (!read_sub_block_bytes(p, at + kSubHeadSize, head.length)) return SubBlockRead::Failed;
    capture_bytes(p, at + kSubHeadSize, head.length);
    p.video_subs_bytes += kSubHeadSize + head.length;
    p.video_subs_kept += 1;
    p.video_subs_count += 1;
    return SubBlockRead::Video;
  } else {
    // More video than the block's type needs: counted, so that the block
    // is not decoded, and read through a scratch buffer.
    p.video_subs_count += 1;
  }
  uint8_t scratch[1024];
  size_t left = head.length;
  while (left) {
    size_t n = std::min(left, sizeof scratch);
    if (!read_sub_block_bytes(p, scratch, n)) return SubBlockRead::Failed;
    capture_bytes(p, scratch, n);
    left -= n;
  }
  return SubBlockRead::Passed;
}

void set_current_read_thread(ReadThread* t) { t_read_thread = t; }

void check_abandoned() {
  if (t_read_thread && t_read_thread->abandoned) throw ReadAbandoned{};
}

size_t call_read(PlayerPort& p, PLAYM4_HANDLE file, void* dest, size_t n) {
  ReadThread* t = t_read_thread;
  if (!t) {
    uint32_t got = 0;
    if (!p.read_fn(file, dest, static_cast<uint32_t>(n), &got, nullptr)) return 0;
    return std::min<size_t>(got, n);
  }
  // The read function writes into the thread's own buffer, which lives as
  // long as the thread, whatever happens to the port meanwhile.
  PLAYM4_ReadFileFn read_fn = p.read_fn;
  n = std::min(n, t->scratch.size());
  uint32_t got = 0;
  const bool ok = read_fn(file, t->scratch.data(), static_cast<uint32_t>(n), &got, nullptr);
  check_abandoned();
  if (!ok) return 0;
  const size_t taken = std::min<size_t>(got, n);
  std::memcpy(dest, t->scratch.data(), taken);
  return taken;
}

bool start_capture(PlayerPort& p, const char* name) {
  // In a file the copy begins at the first key block at or after the read
  // position, which is known between blocks, under the decode lock. A
  // stream's reader may wait for data under that lock: there the copy begins
  // at the next key block the reader meets.
  std::shared_ptr<std::mutex> decode_lock = p.decode_lock;
  std::unique_lock dl(*decode_lock, std::defer_lock);
  if (p.file_mode && p.open) dl.lock();
  std::lock_guard lk(p.capture_lock);
  if (!name || p.capture_file) return false;
  auto f = plat::File::open(name, plat::File::Mode::CreateAlways);
  if (!f) return false;
  if (f->write(&p.file_head, kFileHeadSize) != static_cast<int64_t>(kFileHeadSize)) return false;
  p.capture_file = std::move(*f);
  p.capture_flag = false;
  p.capture_have_next = false;
  if (p.file_mode && p.open && p.window.data) {
    uint64_t at = 0;
    if (tell(p, at) && at >= p.window.unparsed()) {
      p.capture_next = at - p.window.unparsed();
      p.capture_have_next = true;
    }
  }
  ++p.capture_generation;
  return true;
}

void stop_capture(PlayerPort& p) {
  std::lock_guard lk(p.capture_lock);
  p.capture_file.reset();
  p.capture_flag = false;
  p.capture_have_next = false;
  ++p.capture_generation;
}

namespace {

// The block head as the copy stores it: frame number and time relative to
// the base, the three biased fields stored again.
PlayM4BlockHead stored_head(const PlayerPort& p, PlayM4BlockHead h) {
  h.frame_number = static_cast<uint32_t>(int64_t(h.frame_number) - p.base_frame_number);
  h.time = static_cast<uint32_t>(int64_t(h.time) - p.base_time);
  bias(h);
  return h;
}

// Copies the blocks of the file between the offsets `from` and `to` into the
// copy, as the block reader would have read them: garbage between blocks is
// passed over, a sub-block with a bad type or length ends its block, a block
// cut short by the end of the file is left out. The port's file position is
// restored. Runs under the capture lock, on the thread that reads the port.
void copy_passed_blocks(PlayerPort& p, uint64_t from, uint64_t to) {
  uint64_t saved = 0;
  {
    int32_t high = 0;
    uint32_t low = p.seek_fn(p.file, 0, &high, 1);
    if (low == kSeekFailed && high == -1) return;
    saved = (uint64_t(uint32_t(high)) << 32) | low;
  }
  ParseWindow w;
  w.alloc.reset(new (std::nothrow) uint8_t[kWindowSize + 64]);
  if (w.alloc) {
    w.data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(w.alloc.get()) + 63) &
                                        ~uintptr_t{63});
    Reader r{p, p.file, w};
    std::vector<uint8_t> block;
    auto copy = [&](uint64_t n) {
      while (n) {
        if (w.unparsed() == 0 && !r.ensure(1)) return false;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, w.unparsed()));
        block.insert(block.end(), w.at(), w.at() + take);
        w.pos += take;
        n -= take;
      }
      return true;
    };
    bool more = r.seek(from);
    while (more && r.ensure(kBlockHeadSize) && r.head_offset() < to) {
      const uint8_t* at = w.at();
      if (load_u32(at) != 1 || !is_block_type(load_u32(at + 24))) {
        ++w.pos;
        continue;
      }
      PlayM4BlockHead h = load<PlayM4BlockHead>(at);
      unbias(h);
      const PlayM4BlockHead stored = stored_head(p, h);
      block.assign(reinterpret_cast<const uint8_t*>(&stored),
                   reinterpret_cast<const uint8_t*>(&stored) + kBlockHeadSize);
      w.pos += kBlockHeadSize;
      bool whole = true;
      for (uint32_t i = 0; i < h.sub_block_count; ++i) {
        if (!r.ensure(kSubHeadSize)) {
          whole = more = false;
          break;
        }
        const auto sub = load<PlayM4SubBlockHead>(w.at());
        if (!copy(kSubHeadSize)) {
          whole = more = false;
          break;
        }
        const bool fits = is_sound_sub(sub.type)   ? sub.length <= kMaxSoundPayload
                          : is_video_sub(sub.type) ? sub.length <= kMaxVideoPayload
                                                   : false;
        if (!fits) break;  // the reader abandons the block here
        if (!copy(sub.length)) {
          whole = more = false;
          break;
        }
      }
      if (!whole) break;
      if (h.block_type == kBlockKey) p.capture_flag = true;
      if (p.capture_flag) p.capture_file->write(block.data(), block.size());
    }
  }
  int32_t high = static_cast<int32_t>(saved >> 32);
  p.seek_fn(p.file, static_cast<int32_t>(uint32_t(saved)), &high, 0);
}

}  // namespace

void capture_block_begin(PlayerPort& p) {
  p.capture_block = false;
  std::lock_guard lk(p.capture_lock);
  if (!p.capture_file) return;
  uint64_t offset = 0;
  if (p.file_mode) {
    uint64_t at = 0;
    if (!tell(p, at)) return;
    offset = at - p.window.unparsed() - kBlockHeadSize;
    if (p.capture_have_next) {
      if (offset < p.capture_next) return;  // in the copy already, or before its start
      if (offset > p.capture_next) copy_passed_blocks(p, p.capture_next, offset);
    }
  }
  if (p.block_head.block_type == kBlockKey) p.capture_flag = true;
  // In a file the blocks before the first key block are followed as well
  // (not written), so that the copy goes on from the place after them.
  if (!p.capture_flag && !p.file_mode) return;
  PlayM4BlockHead stored = p.block_head;
  bias(stored);
  p.capture_buffer.assign(reinterpret_cast<const uint8_t*>(&stored),
                          reinterpret_cast<const uint8_t*>(&stored) + kBlockHeadSize);
  p.capture_block = true;
  p.capture_block_writes = p.capture_flag;
  p.capture_block_generation = p.capture_generation;
  p.capture_block_offset = offset;
}

void capture_bytes(PlayerPort& p, const void* data, size_t n) {
  if (!p.capture_block || !n) return;
  const auto* b = static_cast<const uint8_t*>(data);
  p.capture_buffer.insert(p.capture_buffer.end(), b, b + n);
}

void capture_block_end(PlayerPort& p, bool whole) {
  if (!p.capture_block) return;
  p.capture_block = false;
  if (!whole) return;
  std::lock_guard lk(p.capture_lock);
  if (!p.capture_file || p.capture_block_generation != p.capture_generation) return;
  if (p.capture_block_writes) p.capture_file->write(p.capture_buffer.data(), p.capture_buffer.size());
  if (p.file_mode) {
    p.capture_next = p.capture_block_offset + p.capture_buffer.size();
    p.capture_have_next = true;
  }
}

CaptureScope::~CaptureScope() {
  if (std::uncaught_exceptions() == 0) capture_block_end(p, whole);
}

// The end message goes once per end: a refill that brings bytes again (after
// a seek) arms it for the next end.
void report_end(PlayerPort& p) {
  if (p.playing && !p.end_reported.exchange(true)) {
    const PLAYM4_HWND window = p.end_window;
    if (window) plat::post_message(window, p.end_message, static_cast<plat::WParam>(p.number), 0);
  }
  p.not_at_end = false;
}

}  // namespace ravplay
