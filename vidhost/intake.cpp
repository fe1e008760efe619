// Picture intake and recompression.
#include "vidhost/intake.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "outside/vcodec/vcodec.h"
#include "vidhost/sender.h"
#include "vidhost/vidlink/video_link.h"

namespace vidhost::intake {

namespace {

constexpr uint32_t id_of(const char (&s)[5]) { return vidlink::fourcc(s); }
constexpr uint32_t kKeyChunk = id_of("00db");
constexpr uint32_t kOtherChunk = id_of("00dc");
constexpr uint32_t kSpeechChunk = id_of("01wb");

// A viewer's compressor: opened once per slot and reused by its connections.
struct Recompressor {
  vcodec::Hic hic = nullptr;
  vcodec::CompVars vars;
  vcodec::BitmapInfoHeader in{}, out{};
  ~Recompressor() {
    vcodec::ICCompressorFree(&vars);
    if (hic) vcodec::ICClose(hic);
  }
};
// Each under its slot's mutex. Never destroyed: the library's end, which
// closes them, may run after the library's static objects are gone.
std::array<Recompressor, kSlots>& compressors() {
  static auto* c = new std::array<Recompressor, kSlots>;
  return *c;
}

// Per channel record: a picture that did not fit its region ended the
// sequence; pictures are dropped until the next key picture. Under app().mu.
std::array<bool, kChannels> g_sequence_broken{};

// Stores one picture of a chunk run. Called under app().mu.
void store_picture(PictureBufferInfo& info, bool& broken, bool key, const uint8_t* data, uint32_t length) {
  int n;
  if (key) {
    n = 0;
  } else {
    if (info.stored == 0 || broken) return;               // no key picture to follow
    if (info.stored >= kPicturesPerSequence) return;      // the sequence is full
    n = info.stored;
  }
  if (length > picture_region(n)) {
    // It does not fit its region: the sequence ends here. An oversize key
    // picture leaves nothing to send.
    broken = true;
    if (key) info.stored = 0;
    return;
  }
  std::memcpy(info.buffer.get() + picture_offset(n), data, length);
  info.lengths[size_t(n)] = length;
  info.stored = uint8_t(n + 1);
  if (key) {
    broken = false;
    ++info.key_serial;
  }
}

// Writes a VideoFrame record into frame buffer k of the slot.
void put_frame(ClientSlot& s, int k, bool key, const uint8_t* data, uint32_t length) {
  uint8_t* fb = s.frame_buffers[size_t(k)].get();
  const auto head = vidlink::build_video_frame_head(key, length);
  std::memcpy(fb, head.data(), head.size());
  std::memcpy(fb + 8, data, length);
  if (s.scramble) vidlink::scramble_picture(fb + 8, length);
  s.send_position[size_t(k)] = 0;
  s.send_length[size_t(k)] = length + 8;
}

int compress_into_slot(ClientSlot& s, const void* picture, bool own) {
  if (!look_up_channel(s.channel).entry.enabled) return -1;
  Recompressor& rc = compressors()[size_t(s.index)];
  bool key = false;
  int32_t size = 0;
  const void* data = s.sequence_started ? vcodec::ICSeqCompressFrame(&rc.vars, 0, picture, &key, &size) : nullptr;
  if (data == nullptr || size <= 0) {
    if (own) log_line("Compress Error");
    return -2;
  }
  if (uint32_t(size) + 8 >= kFrameBufferSize) {
    log_line("Large");
    return -4;
  }
  put_frame(s, int(s.compressed_count % 2), key, static_cast<const uint8_t*>(data), uint32_t(size));
  ++s.compressed_count;
  sender::wake_worker();
  return 0;
}

// Slots whose live connection views net channel c, each visited with its
// mutex held.
template <typename F>
void for_each_viewer(int c, F&& f) {
  for (auto& s : app().slots) {
    std::lock_guard lk(s.mu);
    if (s.in_use && s.alive && s.channel == c) f(s);
  }
}

int start_compressor(ClientSlot& s, const vcodec::BitmapInfoHeader& in, const vcodec::BitmapInfoHeader& out) {
  Recompressor& rc = compressors()[size_t(s.index)];
  vcodec::ICCompressorFree(&rc.vars);
  s.sequence_started = false;
  if (rc.hic == nullptr) {
    // Opened at start-up, which fails without it; a slot never gets here
    // without one.
    log_text(20);
    return -1;
  }
  rc.in = in;
  rc.out = out;
  const CompressorSettings cs = settings_from_request(s);
  rc.vars = vcodec::CompVars{};
  rc.vars.cbSize = 64;
  rc.vars.dwFlags = vcodec::ICMF_COMPVARS_VALID;
  rc.vars.hic = rc.hic;
  rc.vars.lpbiIn = &rc.in;
  rc.vars.lpbiOut = &rc.out;
  rc.vars.lKey = cs.key_interval;
  rc.vars.lDataRate = cs.data_rate_kbit;
  rc.vars.lQ = cs.quality;
  // The client's codec-state block stays with the slot: a foreign codec's
  // private state is never handed to this compressor.
  rc.vars.lpState = nullptr;
  rc.vars.cbState = 0;
  s.sequence_started = vcodec::ICSeqCompressFrameStart(&rc.vars, &rc.in);
  s.compressor_to_free = true;
  s.compressor = rc.hic;
  s.compressed_count = s.sent_count = 0;
  s.send_position = {};
  s.send_length = {};
  return s.sequence_started ? 0 : -1;
}

vcodec::BitmapInfoHeader header(int w, int h, uint32_t compression, uint32_t size) {
  vcodec::BitmapInfoHeader b;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = 16;
  b.biCompression = compression;
  b.biSizeImage = size;
  b.biXPelsPerMeter = b.biYPelsPerMeter = 3780;
  return b;
}

// Speech of kinds 1 and 2: the host's blocks from the slot's block index up
// to the block before the producer's.
void take_host_speech(ClientSlot& s, const VideoOptionRecord& o) {
  if (o.speech_buffer == nullptr || o.speech_counter == nullptr) return;
  // The producer advances its position while this reads it.
  const uint32_t position =
      std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(o.speech_counter)).load(std::memory_order_acquire);
  const int current = int((position - o.speech_base) / 8) - 2;
  if (current < 0 || current > 127) return;
  if (!s.speech_on) {
    s.speech_block = current;
    return;
  }
  if (s.speech_block == current || s.audio_ring.free_space() + 1 < 2) return;
  uint8_t samples[255 * 2];
  int b = std::clamp(s.speech_block, 0, 127);
  while (b != current) {
    const uint8_t* block = o.speech_buffer + size_t(b) * 4096;
    for (int g = 0; g < 255; ++g) {
      const uint8_t* q = block + g * 16 + 12;
      const uint16_t v = uint16_t(q[0] + q[2]);
      samples[2 * g] = uint8_t(v >> 8);
      samples[2 * g + 1] = uint8_t(v);
    }
    if (!s.audio_ring.write(samples, sizeof samples)) {
      log_line("Audio Buff Full");
      break;
    }
    b = (b + 1) % 128;
  }
  s.speech_block = current;
}

}  // namespace

CompressorSettings settings_from_request(const ClientSlot& s) {
  CompressorSettings cs;
  cs.key_interval = std::clamp(s.key_interval, 1, 300);
  cs.quality = std::clamp(s.quality, 0, 100) * 100;
  double rate = 0;
  std::memcpy(&rate, s.codec_state.data() + 8, sizeof rate);
  // The client's rate is a double of kbit/s; anything below 1 is no rate.
  if (s.codec_state_size >= 16 && std::isfinite(rate) && rate >= 1.0) {
    cs.data_rate_kbit = int(std::clamp(rate, 16.0, 8000.0));
  }
  return cs;
}

void fill_compress_data(int card, int channel, int count, const uint8_t* block, int stream_kind) {
  VidhostApp& a = app();
  if (!a.running.load() || block == nullptr || count <= 0) return;
  const int c = net_channel_of(card, channel);
  const int k = record_index(card, channel);
  if (c < 0 || k < 0) return;
  if (stream_kind != 1 && stream_kind != 2 && stream_kind != 4) return;
  struct Speech {
    const uint8_t* data;
    uint32_t length;
  };
  // A run carries one speech chunk; a few more are kept, any beyond are dropped.
  Speech speech[32];
  int speech_count = 0;
  bool stored_any = false;
  {
    std::lock_guard lk(a.mu);
    if (a.options[size_t(k)].kind != 6) return;
    PictureBufferInfo& info = a.pictures[size_t(k)];
    const uint64_t n = uint64_t(count);
    uint64_t pos = 0;
    while (pos + 8 <= n) {
      const uint32_t id = vidlink::get_u32(block + pos);
      const uint32_t length = vidlink::get_u32(block + pos + 4);
      if (pos + 8 + length > n) break;  // the chunk runs past the run
      const uint8_t* data = block + pos + 8;
      if (id == kKeyChunk || id == kOtherChunk) {
        if (length > 0 && info.buffer) {
          store_picture(info, g_sequence_broken[size_t(k)], id == kKeyChunk, data, length);
          stored_any = true;
        }
      } else if (id == kSpeechChunk) {
        if (length > 0 && speech_count < int(std::size(speech))) speech[speech_count++] = {data, length};
      } else {
        break;
      }
      pos += 8 + uint64_t(length);
    }
  }
  for (int i = 0; i < speech_count; ++i)
    for_each_viewer(c, [&](ClientSlot& s) { queue_speech(s, speech[i].data, speech[i].length); });
  if (stored_any || speech_count > 0) sender::wake_worker();
}

int queue_speech(ClientSlot& s, const uint8_t* bytes, uint32_t length) {
  const uint32_t room = s.audio_ring.free_space();  // one byte always stays free
  if (room + 1 < 11) return -4;
  if (length >= room) length = room / 10 * 10;
  s.audio_ring.write(bytes, length);
  return 0;
}

int fetch_card_frame(ClientSlot& s, int c) {
  VidhostApp& a = app();
  std::lock_guard lk(a.mu);
  if (c < 0 || c >= kChannels || !a.channels[size_t(c)].enabled) return -1;
  const int k = record_index(a.channels[size_t(c)].card, a.channels[size_t(c)].channel);
  if (k < 0) return -1;
  const PictureBufferInfo& info = a.pictures[size_t(k)];
  if (!info.buffer) return -1;
  int n;
  if (s.key_serial_seen != info.key_serial && info.stored > 0) {
    n = 0;  // a new key picture was stored: the viewer moves to it
    s.key_serial_seen = info.key_serial;
  } else if (s.key_serial_seen != info.key_serial || s.next_picture >= info.stored) {
    return 0;
  } else {
    n = s.next_picture;
  }
  const uint32_t length = info.lengths[size_t(n)];
  if (length + 8 >= kFrameBufferSize) return -1;
  put_frame(s, 0, n == 0, info.buffer.get() + picture_offset(n), length);
  s.next_picture = uint8_t(std::min(n + 1, kPicturesPerSequence));
  return 0;
}

void fill_bit_data(int card, int channel, int count, const uint8_t* picture) {
  VidhostApp& a = app();
  if (!a.running.load() || picture == nullptr) return;
  const int c = net_channel_of(card, channel);
  if (c < 0 || count != int(kRawCifFrameSize)) return;  // pictures of any other size are ignored
  for_each_viewer(c, [&](ClientSlot& s) {
    if (s.compressed_count - s.sent_count < 2 && s.sequence_started) {
      if (compress_picture(s, picture) != 0) log_line("COMPRESS ERROR");
    }
  });
}

int do_server_thread(int card, int channel) {
  VidhostApp& a = app();
  if (!a.running.load()) return 0;
  const int c = net_channel_of(card, channel);
  if (c < 0) return 0;
  const ChannelLook l = look_up_channel(c);
  for_each_viewer(c, [&](ClientSlot& s) {
    if (s.compressed_count - s.sent_count < 2 && s.sequence_started) compress_own_frame(s);
    if (l.option.kind != 5) take_host_speech(s, l.option);
  });
  plat::sleep_ms(0);
  return 0;
}

int compress_picture(ClientSlot& s, const uint8_t* picture) { return compress_into_slot(s, picture, false); }

int compress_own_frame(ClientSlot& s) {
  const ChannelLook l = look_up_channel(s.channel);
  if (!l.entry.enabled) return -1;
  if (l.option.picture == nullptr) return -2;
  return compress_into_slot(s, l.option.picture, true);
}

namespace {
vcodec::Hic open_mp42(uint32_t type, uint32_t handler, uint32_t mode) { return vcodec::ICOpen(type, handler, mode); }
std::atomic<CompressorOpener> g_opener{&open_mp42};
}  // namespace

void set_compressor_opener(CompressorOpener f) { g_opener = f != nullptr ? f : &open_mp42; }

bool open_compressor(ClientSlot& s) {
  Recompressor& rc = compressors()[size_t(s.index)];
  if (rc.hic == nullptr) rc.hic = g_opener.load()(vcodec::ICTYPE_VIDEO, vcodec::FOURCC_MP42, vcodec::ICMODE_FASTCOMPRESS);
  return rc.hic != nullptr;
}

void close_compressor(ClientSlot& s) {
  release_compressor(s);
  Recompressor& rc = compressors()[size_t(s.index)];
  if (rc.hic != nullptr) vcodec::ICClose(rc.hic);
  rc.hic = nullptr;
  s.compressor = nullptr;
}

void release_compressor(ClientSlot& s) {
  Recompressor& rc = compressors()[size_t(s.index)];
  vcodec::ICCompressorFree(&rc.vars);
  s.sequence_started = false;
  s.compressor_to_free = false;
}

}  // namespace vidhost::intake

namespace vidhost::session {

int start_i420_compressor(ClientSlot& s) {
  int w = 352, h = 288;
  {
    const auto l = look_up_channel(s.channel);
    if (l.record >= 0 && l.option.width > 0 && l.option.height > 0) {
      w = l.option.width;
      h = l.option.height;
    }
  }
  const auto out = intake::header(w, h, 0, uint32_t(w * h * 2));
  const auto in = intake::header(w, h, vcodec::FOURCC_I420, kRawCifFrameSize);
  return intake::start_compressor(s, in, out);
}

int start_rgb_compressor(ClientSlot& s) {
  const int w = s.width, h = s.height;
  const auto out = intake::header(w, h, 0, uint32_t(w * h * 2));
  return intake::start_compressor(s, out, out);
}

}  // namespace vidhost::session
