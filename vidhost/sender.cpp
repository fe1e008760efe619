// Sending and pacing.
#include "vidhost/sender.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "vidhost/access.h"
#include "vidhost/g729.h"
#include "vidhost/intake.h"
#include "vidhost/session_handlers.h"
#include "vidhost/vidlink/video_link.h"

namespace vidhost::sender {

namespace {

std::atomic<int> g_pass_bytes{0};  // worker thread only; atomic for tests that call in
std::atomic<bool> g_wake{false};
// The speech encoders of kinds 1 and 2, one per slot, made when first needed.
std::array<std::unique_ptr<g729::Encoder>, kSlots> g_encoders;  // under the slot's mutex

void store_error(ClientSlot& s) { app().last_socket_error = s.socket.last_error(); }

bool card_stream(const ClientSlot& s) { return s.channel_kind == 6 && !s.recompress; }

// Sends a packet built in the assembly buffer in one call. The socket may
// take it in part: the rest stays in the assembly buffer and goes out before
// any other byte of this connection.
int send_assembled(ClientSlot& s, uint32_t length) {
  const int r = s.socket.send(s.assembly.get(), int(length));
  if (r < 0) {
    store_error(s);
    return kSendError;
  }
  g_pass_bytes += r;
  if (uint32_t(r) < length) {
    s.pending_begin = uint32_t(r);
    s.pending_end = length;
  }
  return r;
}

// The rest of a partly sent packet: bytes sent, or kSendError.
int send_pending(ClientSlot& s) {
  const int r = s.socket.send(s.assembly.get() + s.pending_begin, int(s.pending_end - s.pending_begin));
  if (r < 0) {
    store_error(s);
    return kSendError;
  }
  g_pass_bytes += r;
  s.pending_begin += uint32_t(r);
  if (s.pending_begin >= s.pending_end) s.pending_begin = s.pending_end = 0;
  return r;
}

int flush(ClientSlot& s, int budget) {
  const int r = flush_send_ring(s, budget);
  if (r > 0) g_pass_bytes += r;
  return r;
}

bool has_pending(const ClientSlot& s) { return s.pending_end > s.pending_begin; }

// Sends a piece of frame buffer k from its send position.
int send_piece_of(ClientSlot& s, int k, int budget) {
  uint32_t& pos = s.send_position[size_t(k)];
  const uint32_t len = s.send_length[size_t(k)];
  const uint8_t* fb = s.frame_buffers[size_t(k)].get();
  if (s.split_mode) {
    if (budget <= int(vidlink::kSplitHeadSize)) return kNoBudget;
    const uint32_t room = std::min<uint32_t>(uint32_t(budget), kAssemblySize) - uint32_t(vidlink::kSplitHeadSize);
    const uint32_t n = std::min(len - pos, room);
    const auto head = vidlink::SplitHead::for_piece(pos, n, len).build();
    std::memcpy(s.assembly.get(), head.data(), head.size());
    std::memcpy(s.assembly.get() + head.size(), fb + pos, n);
    const int r = send_assembled(s, uint32_t(head.size()) + n);
    if (r >= 0) pos += n;
    return r;
  }
  if (budget < 1) return kNoBudget;
  const uint32_t n = std::min(len - pos, uint32_t(budget));
  const int r = s.socket.send(fb + pos, int(n));
  if (r < 0) {
    store_error(s);
    return kSendError;
  }
  pos += uint32_t(r);
  g_pass_bytes += r;
  return r;
}

// Whether a new card picture waits for this slot (under the app's mutex).
bool card_picture_waiting(const ClientSlot& s) {
  VidhostApp& a = app();
  if (s.channel < 0 || s.channel >= kChannels) return false;
  std::lock_guard lk(a.mu);
  const ChannelEntry& e = a.channels[size_t(s.channel)];
  const int k = record_index(e.card, e.channel);
  if (!e.enabled || k < 0) return false;
  const PictureBufferInfo& info = a.pictures[size_t(k)];
  if (!info.buffer || info.stored == 0) return false;
  return s.key_serial_seen != info.key_serial || s.next_picture < info.stored;
}

bool has_work(const ClientSlot& s) {
  if (has_pending(s) || s.closing || s.send_ring.used() > 0) return true;
  if (s.verified && s.speech_on && s.audio_ring.used() > s.speech_threshold) return true;
  if (s.channel < 0) return false;
  if (card_stream(s)) return s.send_position[0] < s.send_length[0] || card_picture_waiting(s);
  const int k = int(s.sent_count % 2);
  return s.sent_count < s.compressed_count && s.send_position[size_t(k)] < s.send_length[size_t(k)];
}

}  // namespace

Pacing pacing_for(uint32_t net_breadth) {
  switch (net_breadth) {
    case 32:
      return {30, 123};
    case 64:
      return {30, 246};
    case 128:
      return {30, 492};
    case 256:
      return {30, 984};
    case 384:
      return {30, 1476};
    case 512:
      return {30, 1968};
    default:
      return {20, 4096};
  }
}

int pass_bytes() { return g_pass_bytes.load(); }
void reset_pass_bytes() { g_pass_bytes = 0; }

int send_frame_piece(ClientSlot& s, int budget) {
  if (card_stream(s)) {
    if (s.send_position[0] >= s.send_length[0]) {
      intake::fetch_card_frame(s, s.channel);
      if (s.send_position[0] >= s.send_length[0]) return 0;
    }
    const int r = send_piece_of(s, 0, budget);
    if (s.send_position[0] >= s.send_length[0]) intake::fetch_card_frame(s, s.channel);
    return r;
  }
  const int k = int(s.sent_count % 2);
  if (s.sent_count >= s.compressed_count || s.send_position[size_t(k)] >= s.send_length[size_t(k)]) return 0;
  const int r = send_piece_of(s, k, budget);
  if (s.send_position[size_t(k)] >= s.send_length[size_t(k)]) ++s.sent_count;
  return r;
}

int send_audio(ClientSlot& s, int budget) {
  if (!s.verified || !s.speech_on) return 0;
  if (budget < 18) return kNoBudget;
  const uint32_t pending = s.audio_ring.used();
  if (pending == 0) return 0;
  uint8_t* out = s.assembly.get();
  const uint32_t room = std::min<uint32_t>(uint32_t(budget), kAssemblySize) - 8;
  uint32_t taken = 0, payload = 0;
  const uint32_t r = s.audio_ring.read_pos();
  if (s.channel_kind == 6) {
    // The ring holds the card's G.729A frames: whole frames as they are.
    taken = std::min(pending, room) / 10 * 10;
    if (taken < 10) return 0;
    s.audio_ring.peek(r, out + 8, taken);
    payload = taken;
  } else {
    // 16-bit samples (high byte first), 160 bytes per 10 ms frame.
    if (pending < 160) return 0;
    const uint32_t blocks = std::min(pending / 160, room / 10);
    if (blocks == 0) return 0;
    auto& enc = g_encoders[size_t(s.index)];
    if (!enc) enc = std::make_unique<g729::Encoder>();
    uint8_t raw[160];
    int16_t samples[80];
    for (uint32_t b = 0; b < blocks; ++b) {
      s.audio_ring.peek(s.audio_ring.advance(r, b * 160), raw, 160);
      for (int i = 0; i < 80; ++i) samples[i] = int16_t((raw[2 * i] << 8) | raw[2 * i + 1]);
      enc->encode(samples, out + 8 + b * 10);
    }
    taken = blocks * 160;
    payload = blocks * 10;
  }
  std::memset(out, 0, 8);
  out[0] = vidlink::kSpeechG729a;
  out[3] = 0x70;
  vidlink::put_u32(out + 4, payload);
  const int sent = send_assembled(s, 8 + payload);
  if (sent < 0) return kSendError;
  s.audio_ring.set_read_pos(s.audio_ring.advance(r, taken));
  return int(taken);
}

int send_tick(ClientSlot& s, int budget) {
  const int start = g_pass_bytes.load();
  auto left = [&] { return budget - (g_pass_bytes.load() - start); };
  if (has_pending(s)) {
    const int r = send_pending(s);
    if (r < 0) return r;
    if (has_pending(s)) return kNoBudget;  // the socket is full for now
  }
  if (s.split_mode) {
    const int r = flush(s, left());
    if (r == kNoBudget || r == kSendError) return r;
    // A queued packet that went out in part is finished first.
    if (s.send_ring.used() > 0) return r > 0 ? r : kNoBudget;
    if (!s.closing || r > 0) {
      if (s.speech_on && s.audio_ring.used() > s.speech_threshold) {
        const int r2 = send_audio(s, left());
        if (r2 == kNoBudget || r2 == kSendError) return r2;
        if (has_pending(s)) return kNoBudget;
      }
      const int e = send_frame_piece(s, left());
      if (e < 0) return e;
      return g_pass_bytes.load() - start;
    }
    drop_client(s);
    return kNoBudget;
  }
  const bool own = !card_stream(s);
  const int k = own ? int(s.sent_count % 2) : 0;
  int e = -99;
  if (s.send_position[size_t(k)] != 0 && s.send_position[size_t(k)] < s.send_length[size_t(k)])
    e = send_frame_piece(s, left());
  if (e != 0 && e != -99) return e;
  if (s.verified) s.split_mode = true;  // from this frame boundary on, for good
  const int rc = flush(s, left());
  if (rc == kNoBudget || rc == kSendError) return rc;
  if (rc == 0 && s.closing) {
    drop_client(s);
    return kNoBudget;
  }
  if (s.send_ring.used() > 0) return rc > 0 ? rc : kNoBudget;
  const int f = send_frame_piece(s, left());
  if (f < 0) return f;
  return g_pass_bytes.load() - start;
}

int ms_until_due(ClientSlot& s) {
  if (!s.in_use || !s.alive) return 0;  // to be released
  if (!has_work(s)) return -1;
  const uint32_t since = plat::tick_count() - s.last_tick;
  if (since >= s.tick_interval || s.tick_left >= kMinPassBudget) return 0;
  return int(s.tick_interval - since);
}

void send_pass(ClientSlot& s) {
  if (!has_work(s)) return;  // an idle slot starts its next tick when data arrives
  const uint32_t now = plat::tick_count();
  if (now - s.last_tick >= s.tick_interval) {
    // A slot that pacing held back (its last tick's budget spent) keeps its
    // tick grid: the worker reaching it late must not push every later tick,
    // and with it a picture that arrives on the grid, back by that lateness.
    // Otherwise, and after a longer gap, a new grid starts now.
    const uint32_t since = now - s.last_tick;
    const bool held_back = s.tick_left < kMinPassBudget;
    s.last_tick = held_back && since < 2u * s.tick_interval ? s.last_tick + s.tick_interval : now;
    s.tick_left = s.tick_budget;
  } else if (s.tick_left < kMinPassBudget) {
    return;
  }
  for (int pass = 0; pass < 2; ++pass) {
    reset_pass_bytes();
    const int r = send_tick(s, s.tick_left);
    const int sent = pass_bytes();
    s.tick_left = uint16_t(std::max(0, int(s.tick_left) - sent));
    if (r == kSendError) {
      const int err = app().last_socket_error.load();
      s.tick_left = 0;
      if (err != plat::net::WSAEWOULDBLOCK) {
        log_line("--Disconnect Code:" + std::to_string(err));
        drop_client(s);
      }
      return;
    }
    if (r == kNoBudget || sent == 0) {
      // No progress is possible in this tick: wait for the next one.
      if (s.in_use && has_work(s)) s.tick_left = 0;
      return;
    }
    if (s.tick_left < kMinPassBudget || s.bandwidth == 0) return;
  }
}

void wake_worker() {
  VidhostApp& a = app();
  g_wake = true;
  { std::lock_guard lk(a.worker_mu); }
  a.worker_cv.notify_all();
}

bool take_wake() { return g_wake.exchange(false); }

int worker_wait_ms(int idle_ms) {
  int best = idle_ms;
  for (auto& s : app().slots) {
    std::lock_guard lk(s.mu);
    if (!s.in_use) continue;
    const int due = ms_until_due(s);
    if (due >= 0) best = std::min(best, due);
  }
  return best;
}

}  // namespace vidhost::sender

namespace vidhost::session {

int send_tick(ClientSlot& s, int budget) { return sender::send_tick(s, budget); }

void set_bandwidth(ClientSlot& s, int c) {
  // Only the rates of the pacing table come back; anything else reads as 0.
  const uint32_t value = access::read_net_breadth(c);
  const sender::Pacing p = sender::pacing_for(value);
  s.bandwidth = value;
  s.tick_interval = p.interval_ms;
  s.tick_budget = p.budget;
}

}  // namespace vidhost::session
