/*
 * Grants the talk channel to one holder at a time and carries that talker's speech to the sound
 * device. handle_talk_audio() decodes packets into the slot's talk ring and posts a kick to the
 * server's window. On the window's thread the player moves ring data into its buffers, and each
 * finished buffer returns as a message that prompts a refill. The talker is an atomic changed by
 * compare-and-exchange, so a claim or release needs no lock.
 */
#include "vidhost/talkback.h"

#include <algorithm>
#include <vector>

#include "vidhost/g729.h"
#include "vidhost/session_handlers.h"
#include "vidhost/vidhost_app.h"

namespace vidhost::talkback {

namespace {

TalkPlayer g_player;  // touched on the server window's thread only

plat::Hwnd player_window() { return app().status_window; }

// Without a server window the message is dropped: a slot can hold the channel, but no player
// opens.
void post_to_player(uint32_t message, plat::WParam w = 0, plat::LParam l = 0) {
  const plat::Hwnd h = player_window();
  if (h != 0) plat::post_message(h, message, w, l);
}

}  // namespace

int talker() { return app().talker.load(); }

int can_listen() {
  int expected = kTalkerNone;
  if (app().talker.compare_exchange_strong(expected, kTalkerHost)) return 1;
  // A failed exchange leaves the present holder in expected, so a repeated call by the host still
  // gives 1. Holds are not counted: one stop_listen() ends them.
  return expected == kTalkerHost ? 1 : 0;
}

void stop_listen() {
  int expected = kTalkerHost;
  app().talker.compare_exchange_strong(expected, kTalkerNone);
}

bool start_talk(int slot) {
  if (slot < 0 || slot >= kSlots) return false;
  int expected = kTalkerNone;
  // If slot 2 asks again while it holds the channel, the exchange fails, expected becomes 2 and
  // the request is granted; with slot 5 as holder it is refused.
  if (!app().talker.compare_exchange_strong(expected, slot) && expected != slot) return false;
  post_to_player(WM_VIDHOST_TALK_OPEN, 0, slot);
  return true;
}

// The exchange succeeds only for the holder, so a late stop from a former talker neither frees the
// channel nor closes the player of the present one.
void release_talk(int slot) {
  int expected = slot;
  if (slot >= 0 && app().talker.compare_exchange_strong(expected, kTalkerNone)) post_to_player(WM_VIDHOST_TALK_CLOSE);
}

void close_player() { post_to_player(WM_VIDHOST_TALK_CLOSE); }

void handle_talk_audio(ClientSlot& s, const uint8_t* packet, uint32_t length) {
  if (packet == nullptr || length < 8 || s.index != talker() || !s.talk_ring.allocated()) return;
  uint32_t free = s.talk_ring.free_space();
  if (free == 0) return;
  const uint8_t* payload = packet + 8;
  const uint32_t payload_length = length - 8;
  std::vector<uint8_t> out;
  switch (packet[0]) {
    case 0: {  // 8-bit unsigned PCM: each sample s becomes (s - 128) * 256
      // Rounding the free space to even keeps half samples out of the ring. With 160 payload bytes
      // and 201 bytes free, n is min(320, 200) = 200, so the first 100 samples are kept and the
      // rest dropped.
      const uint32_t n = std::min<uint64_t>(2ull * payload_length, free & ~1u);
      out.resize(n);
      for (uint32_t i = 0; i < n / 2; ++i) {
        out[2 * i] = 0;
        // Samples are stored low byte first. Input 128 gives 0, 255 gives 127 * 256 = 32512, and 0
        // gives the byte 0x80, which is -32768.
        out[2 * i + 1] = uint8_t(payload[i] - 128);
      }
      break;
    }
    case 3: {  // G.729A: each whole 10-byte frame becomes 80 samples
      g729::SharedCodec& c = g729::codec();
      // The codec is shared, so its mutex is held until the whole packet is decoded.
      std::lock_guard lk(c.mu);
      int16_t pcm[g729::kFrameSamples];
      for (uint32_t off = 0; off + g729::kFrameBytes <= payload_length; off += g729::kFrameBytes) {
        // A frame needs 160 bytes: with 400 free, two fit and the third finds only 80 left.
        if (free < 2 * g729::kFrameSamples) break;  // frames that do not fit are dropped
        c.decoder.decode(payload + off, pcm);
        for (int16_t v : pcm) {
          out.push_back(uint8_t(uint16_t(v) & 0xFF));
          out.push_back(uint8_t(uint16_t(v) >> 8));
        }
        free -= 2 * g729::kFrameSamples;
      }
      break;
    }
    default:  // kinds 1 and 2 and anything else are not played
      return;
  }
  if (out.empty() || !s.talk_ring.write(out.data(), uint32_t(out.size()))) return;
  post_to_player(WM_VIDHOST_TALK_KICK);
}

bool TalkPlayer::open(plat::Hwnd window) {
  if (opened_) return true;
  plat::WaveFormat f;
  f.sample_rate = 8000;
  f.channels = 1;
  f.bits = 16;
  // Each device gets its own number, which its callback sends back with the buffer index:
  // generation 3 and buffer 2 travel as 770, and completion() splits that again. The callback only
  // posts, leaving the player's fields to the window's thread.
  const uint32_t gen = ++generation_;
  device_ = plat::WaveOut::open(f, [window, gen](const plat::WaveOut::Done& d) {
    plat::post_message(window, WM_VIDHOST_WAVE_DONE, (plat::WParam(gen) << 8) | (d.user & 0xFF), d.played);
  });
  if (!device_) return false;
  for (auto& b : buffers_) b.busy = false;
  opened_ = true;
  playing_ = false;
  return true;
}

bool TalkPlayer::fill(int i) {
  Buffer& b = buffers_[i];
  b.busy = true;
  const int t = talker();
  if (t < 0 || t >= kSlots) {
    b.busy = false;
    return false;
  }
  ByteRing& ring = app().slots[t].talk_ring;
  const uint32_t n = std::min(ring.used(), kBufferBytes) & ~1u;  // whole 16-bit samples
  if (n == 0) {
    b.busy = false;
    return false;
  }
  const uint32_t r = ring.read_pos();
  ring.peek(r, b.data.data(), n);
  // The read position moves only after the copy, so a writer cannot reuse the space while it is
  // being read.
  ring.set_read_pos(ring.advance(r, n));
  b.length = n;
  if (!device_->write(std::span<const uint8_t>(b.data.data(), n), uint64_t(i))) {
    b.busy = false;
    return false;
  }
  return true;
}

// Stops at the first free buffer that gets no data, so it can return false while a later buffer is
// still playing. kick() therefore looks at the busy flags itself.
bool TalkPlayer::fill_all() {
  bool any = false;
  for (int i = 0; i < kBuffers; ++i) {
    if (buffers_[i].busy) {
      any = true;
      continue;
    }
    if (!fill(i)) break;
    any = true;
  }
  return any;
}

void TalkPlayer::kick() {
  // While playing, completions do the refilling and a kick has nothing to do.
  if (!opened_ || playing_) return;
  playing_ = fill_all();
  if (std::any_of(buffers_.begin(), buffers_.end(), [](const Buffer& b) { return b.busy; })) {
    device_->restart();
    playing_ = true;
  }
}

void TalkPlayer::completion(uint64_t user) {
  if (!opened_ || (user >> 8) != generation_) return;  // a buffer of a closed device
  const int i = int(user & 0xFF);
  if (i >= kBuffers) return;
  buffers_[i].busy = false;
  // When the ring has run dry this can turn playing_ off, and the next kick starts it again.
  playing_ = fill_all();
}

void TalkPlayer::close() {
  if (!opened_) return;
  device_->reset();
  for (auto& b : buffers_) b.busy = false;
  device_.reset();
  ++generation_;  // completions still queued for the old device are ignored
  opened_ = false;
  playing_ = false;
}

bool handle_message(const plat::Msg& m) {
  switch (m.message) {
    // An open overtaken by a release or another grant no longer matches the talker and is skipped.
    case WM_VIDHOST_TALK_OPEN:
      // The talker changed: the player starts afresh for the new one.
      if (int(m.lparam) != talker()) return true;
      g_player.close();
      // On failure the talker keeps the channel, but later kicks do nothing because the player is
      // not open.
      if (!g_player.open(m.hwnd)) log_text(39);
      return true;
    case WM_VIDHOST_TALK_CLOSE:
      g_player.close();
      return true;
    case WM_VIDHOST_TALK_KICK:
      g_player.kick();
      return true;
    case WM_VIDHOST_WAVE_DONE:
      g_player.completion(m.wparam);
      return true;
    default:
      return false;
  }
}

const TalkPlayer& player() { return g_player; }

// Closes directly instead of posting, so the player is closed on return even if no further message
// is handled.
void shutdown() { g_player.close(); }

}  // namespace vidhost::talkback

namespace vidhost::session {
// DropClient released the talker: the player closes.
void close_talk_player() { talkback::close_player(); }
}  // namespace vidhost::session
