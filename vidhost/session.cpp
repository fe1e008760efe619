// A slot's life on the worker thread: parsing what the client sent, sending
// what is queued, and releasing the slot.
#include <algorithm>

#include "vidhost/client_session.h"
#include "vidhost/sender.h"
#include "platform/text.h"
#include "vidhost/session_handlers.h"
#include "vidhost/status_window.h"
#include "vidhost/talkback.h"
#include "vidhost/vidhost_app.h"
#include "vidhost/vidlink/video_link.h"

namespace vidhost {

namespace {

// Passes the parser's callbacks on to one slot. It holds only a reference and lives for a single
// serve_slot call, during which the worker holds the slot's mutex.
class SlotHandlers : public PacketHandlers {
 public:
  explicit SlotHandlers(ClientSlot& s) : s_(s) {}
  bool closing() override { return s_.closing || !s_.alive; }
  bool handle_login(const uint8_t* p) override { return session::handle_login(s_, p); }
  bool handle_channel_request(const uint8_t* p) override { return session::handle_channel_request(s_, p); }
  void check_auth_answer(const uint8_t* p, uint32_t n) override { session::check_auth_answer(s_, p, n); }
  void handle_message(const uint8_t* p) override { session::handle_message(s_, p); }
  void handle_talk_audio(const uint8_t* p, uint32_t n) override { session::handle_talk_audio(s_, p, n); }
  void peer_dislinked() override { s_.alive = false; }
  // Unlike peer_dislinked, this leaves the slot alive so that what is queued can still go out
  // before the release.
  void peer_sent_bad_length() override { disconnect_client(s_); }

 private:
  ClientSlot& s_;
};

}  // namespace

int net_channel_of(int card, int channel) {
  VidhostApp& a = app();
  std::lock_guard lk(a.mu);
  for (int i = 0; i < kChannels; ++i) {
    const ChannelEntry& e = a.channels[i];
    if (e.enabled && e.card == card && e.channel == channel) return i;
  }
  return -1;
}

// Returns copies made under the app's mutex, so the caller can use them without it. A channel out
// of range gives the default look, and option is filled in only when the entry maps to a record.
ChannelLook look_up_channel(int c) {
  ChannelLook l;
  if (c < 0 || c >= kChannels) return l;
  VidhostApp& a = app();
  std::lock_guard lk(a.mu);
  l.entry = a.channels[size_t(c)];
  l.record = record_index(l.entry.card, l.entry.channel);
  if (l.record >= 0) l.option = a.options[size_t(l.record)];
  return l;
}

bool queue_packet(ClientSlot& s, const uint8_t* bytes, uint32_t length) {
  if (!s.send_ring.write(bytes, length)) {
    log_line("Add TCPIP Buffer Error");
    return false;
  }
  return true;
}

bool send_text(ClientSlot& s, int number) {
  // Texts travel in code page 936 (the English ones are the same bytes).
  vidlink::TextPacket t{plat::utf8_to_cp936(text(number))};
  const auto b = t.build();
  return queue_packet(s, b.data(), uint32_t(b.size()));
}

// Only marks the slot: sender::send_tick goes on flushing the ring and calls drop_client once a
// flush finds nothing left. A client that is not verified gets no dislink packet.
void disconnect_client(ClientSlot& s) {
  s.closing = true;
  if (s.verified) {
    const auto b = vidlink::build_dislink();
    queue_packet(s, b.data(), uint32_t(b.size()));
  }
}

int flush_send_ring(ClientSlot& s, int budget) {
  const uint32_t queued = s.send_ring.used();
  if (queued == 0) return 0;
  if (budget < 1) return -100;
  const uint32_t n = std::min<uint32_t>(queued, uint32_t(budget));
  const uint32_t r = s.send_ring.read_pos();
  // Queued bytes may wrap round the ring's end, so they go in up to two sends. With a ring of
  // 1000, read position 900, 300 queued and a budget of 250, the first send offers 100 bytes and
  // the second 150 from the start of the storage.
  const uint32_t first = std::min(n, s.send_ring.size() - r);
  int sent = s.socket.send(s.send_ring.storage() + r, int(first));
  if (sent < 0) {
    app().last_socket_error = s.socket.last_error();
    return -1;
  }
  // After a partial first send the second must not run, or later bytes would overtake the ones the
  // socket left behind.
  if (uint32_t(sent) == first && n > first) {
    const int more = s.socket.send(s.send_ring.storage(), int(n - first));
    if (more < 0) {
      // The first part went out: keep it as sent.
      app().last_socket_error = s.socket.last_error();
      s.send_ring.set_read_pos(s.send_ring.advance(r, uint32_t(sent)));
      return -1;
    }
    sent += more;
  }
  s.send_ring.set_read_pos(s.send_ring.advance(r, uint32_t(sent)));
  return sent;
}

// The caller holds the slot's mutex. The channel is saved in c before the slot is cleared, because
// the messages to the host below still need it.
void drop_client(ClientSlot& s) {
  VidhostApp& a = app();
  int expected = s.index;
  // Gives up the talk only if this slot holds it; another slot's talk is left alone.
  if (a.talker.compare_exchange_strong(expected, kTalkerNone)) session::close_talk_player();
  s.socket.close();
  s.alive = false;
  const int c = s.channel;
  int card = 0, channel = 0;
  bool enabled = false;
  if (c >= 0 && c < kChannels) {
    // Taken while the slot's mutex is held, so code that holds a.mu must not wait for a slot's
    // mutex.
    std::lock_guard lk(a.mu);
    enabled = a.channels[c].enabled;
    card = a.channels[c].card;
    channel = a.channels[c].channel;
  }
  s.in_use = false;
  s.channel = -1;
  status::update_client_list(s);  // the row goes from the status window
  if (enabled) {
    // Other slots are looked at without a lock order among slots.
    if (!session::other_viewer(s, c)) post_to_host(WM_VIDHOST_VIEWING, 0, card * 10 + channel);
  }
  // The top byte carries the channel counted from 1: c = 4 gives 0x05000002.
  if (s.light_switched) post_to_host(WM_VIDHOST_CONTROL, 4, plat::LParam((uint32_t(c + 1) << 24) | 2));
  s.light_switched = false;
  log_line("Disconnect");
}

void serve_slot(ClientSlot& s) {
  if (!s.in_use) return;
  if (!s.alive) {
    drop_client(s);
    return;
  }
  // What has arrived is handled before the login deadline is applied: a
  // login that came in time is taken even when this pass comes late.
  SlotHandlers h(s);
  parse_client_packets(s.receive_ring, s.parser, s.packet_buffer.get(), h);
  session::check_time_limit(s);
  // The window's thread left bytes in the socket because the ring was full, and without a recv no
  // new notice would come. Now that parsing has made room, a read notice is posted by hand; its
  // high word is zero, meaning no error.
  if (s.read_waiting && s.receive_ring.free_space() > 0 && s.socket.valid()) {
    s.read_waiting = false;
    plat::post_message(app().status_window, WM_VIDHOST_CLIENT_SOCKET, s.socket.id(),
                       plat::LParam(plat::net::FD_READ));
  }
  sender::send_pass(s);
}

void start_worker() {
  VidhostApp& a = app();
  a.worker_stop = false;
  // An earlier worker must have been joined first, since assigning to a joinable std::thread ends
  // the program.
  a.worker = std::thread([&a] {
    while (!a.worker_stop.load()) {
      bool any = false;
      for (auto& s : a.slots) {
        std::lock_guard lk(s.mu);
        if (!s.in_use) continue;
        any = true;
        serve_slot(s);
      }
      // Sleep until a slot's next tick is due or new data arrives.
      const auto wait = std::chrono::milliseconds(any ? sender::worker_wait_ms(20) : 10);
      std::unique_lock lk(a.worker_mu);
      // A wake raised while slots were being served stays set until take_wake clears it, so it
      // ends this wait instead of being lost.
      plat::clock().wait_until(a.worker_cv, lk, plat::clock().monotonic() + wait,
                               [&a] { return a.worker_stop.load() || sender::take_wake(); });
    }
  });
}

void close_server_sockets() {
  VidhostApp& a = app();
  a.listen_socket.close();
  for (auto& s : a.slots) {
    std::lock_guard lk(s.mu);
    s.socket.close();
    // The slots stay in use; a worker that is still running releases them on its next pass.
    s.alive = false;
    talkback::release_talk(s.index);
  }
  a.registration_socket.close();
}

void stop_worker() {
  VidhostApp& a = app();
  if (!a.worker.joinable()) return;
  {
    // Setting the flag under worker_mu keeps it from falling between the worker's check and its
    // sleep, where the notify would be missed.
    std::lock_guard lk(a.worker_mu);
    a.worker_stop = true;
  }
  a.worker_cv.notify_all();
  // The caller must not hold a slot's mutex, which the worker may need to finish its pass.
  a.worker.join();
}

}  // namespace vidhost
