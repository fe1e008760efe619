// The listening socket and the client sockets' notifications; all of this
// runs on the thread that owns the server's window.
#include <algorithm>
#include <string>
#include <vector>

#include "vidhost/status_window.h"
#include "vidhost/sender.h"
#include "vidhost/vidhost_app.h"

namespace vidhost {

using namespace plat::net;

namespace {
// A silent peer is probed after 30 s and given up after four probes 5 s apart.
constexpr KeepAlive kClientKeepAlive{30000, 5000, 4};
}  // namespace

uint16_t listening_port() {
  VidhostApp& a = app();
  return a.listen_socket.valid() ? a.listen_socket.local_port() : 0;
}

bool start_listening() {
  VidhostApp& a = app();
  if (a.listen_socket.valid()) return true;  // made once, reused
  auto s = Socket::tcp();
  if (!s) return false;
  s->set_reuse_address(true);
  if (!s->bind("", a.opts.port) || !s->listen(kMaxListenBacklog) ||
      !s->async_select(a.status_window, WM_VIDHOST_LISTEN_SOCKET, FD_ACCEPT)) {
    return false;  // the socket closes as it goes
  }
  a.listen_socket = std::move(*s);
  return true;
}

namespace {

// A place held by a connection that is not yet a viewer: not logged in, or
// logged in without having asked for a channel. It gives way to a new
// connection when every place is taken, so neither idle connections nor
// logins that never view can keep a viewer out. It has no channel, talk or
// light, so releasing it touches no other slot.
bool not_yet_viewing(const ClientSlot& s) {
  return s.in_use && s.channel < 0 && !s.light_switched && app().talker.load() != s.index;
}

// The place a new connection from `address` takes when every place is held:
// a place not yet viewing, of the address's own oldest when it already
// holds kMaxPlacesBeforeViewing of them (so one address never pushes out
// others' places), else the oldest of the address holding the most.
// nullptr when every place is viewing. Slots are looked at one at a time.
ClientSlot* place_giving_way(const std::string& address) {
  struct Held {
    ClientSlot* slot;
    std::string address;
    uint64_t serial;
  };
  std::vector<Held> held;
  for (auto& s : app().slots) {
    std::lock_guard lk(s.mu);
    if (not_yet_viewing(s)) held.push_back({&s, s.peer_address, s.accept_serial});
  }
  if (held.empty()) return nullptr;
  auto count_of = [&](const std::string& a) {
    return int(std::count_if(held.begin(), held.end(), [&](const Held& h) { return h.address == a; }));
  };
  const bool own = count_of(address) >= kMaxPlacesBeforeViewing;
  const Held* pick = nullptr;
  int pick_count = 0;
  for (const Held& h : held) {
    if (own && h.address != address) continue;
    const int n = own ? 0 : count_of(h.address);
    if (!pick || n > pick_count || (n == pick_count && h.serial < pick->serial)) {
      pick = &h;
      pick_count = n;
    }
  }
  return pick ? pick->slot : nullptr;
}

}  // namespace

void on_listen_notification(plat::WParam w, plat::LParam l) {
  VidhostApp& a = app();
  if (!a.listen_socket.valid() || w != a.listen_socket.id()) return;
  if (select_event(l) != FD_ACCEPT || select_error(l) != 0) return;
  // A bounded number per notice: under a flood of connections the loop
  // would never find the queue empty, and the window's other messages (the
  // clients' data, the timers) would wait for good. Each accept asks for the
  // next notice, which comes after the messages already waiting.
  for (int taken = 0; taken < kAcceptsPerNotice; ++taken) {
    auto accepted = a.listen_socket.accept();
    if (!accepted) {
      if (a.listen_socket.last_error() != WSAEWOULDBLOCK) log_text(21);
      return;
    }
    ClientSlot* free_slot = nullptr;
    std::unique_lock<std::mutex> held;
    for (auto& s : a.slots) {
      std::unique_lock lk(s.mu);
      if (s.built && !s.in_use) {
        free_slot = &s;
        held = std::move(lk);
        break;
      }
    }
    if (free_slot == nullptr) {
      // Every place is held: one not yet viewing gives way, so idle
      // connections never keep a viewer out. The worker may have started it
      // viewing meanwhile: then it stays and the new connection is refused.
      if (ClientSlot* s = place_giving_way(accepted->peer_ip())) {
        std::unique_lock lk(s->mu);
        if (s->built && not_yet_viewing(*s)) {
          drop_client(*s);
          free_slot = s;
          held = std::move(lk);
        }
      }
    }
    if (free_slot == nullptr) {
      accepted->close();  // no place: accepted and closed at once
      continue;
    }
    ClientSlot& s = *free_slot;
    s.socket.close();
    s.socket = std::move(*accepted);
    // Every send is already one paced piece: without this the stack would
    // hold a piece back until the client acknowledges the previous one, which
    // a client's delayed acknowledgement puts off by tens of milliseconds.
    s.socket.set_no_delay(true);
    // A peer that vanished without closing (power cut, cable pulled) is found
    // by the stack, and its slot is released like any closed connection.
    s.socket.set_keep_alive(kClientKeepAlive);
    s.reset_for_connection();
    s.peer_address = s.socket.peer_ip();
    s.accept_serial = ++a.accept_serial;
    s.scramble = a.opts.encrypt;
    // A compressor sequence left from an earlier connection ends here.
    s.sequence_started = false;
    s.alive = true;
    s.in_use = true;
    if (!s.socket.async_select(a.status_window, WM_VIDHOST_CLIENT_SOCKET, FD_READ | FD_CLOSE)) {
      s.alive = false;  // the worker releases it
    }
    status::update_client_list(s);  // the client's row in the status window
  }
}

void on_client_notification(plat::WParam w, plat::LParam l) {
  VidhostApp& a = app();
  const uint32_t event = select_event(l);
  for (auto& s : a.slots) {
    std::lock_guard lk(s.mu);
    if (!s.in_use || !s.socket.valid() || s.socket.id() != w) continue;
    if (event == FD_CLOSE) {
      s.alive = false;
      return;
    }
    if (event != FD_READ) return;
    if (select_error(l) != 0) {
      log_text(22);
      s.alive = false;
      return;
    }
    const uint32_t room = std::min<uint32_t>(s.receive_ring.free_space(), kSocketBufferSize);
    if (room == 0) {
      // The parser is behind: the bytes stay in the socket until it has
      // made room, rather than the connection being taken for closed.
      s.read_waiting = true;
      return;
    }
    const int n = s.socket.recv(s.receive_buffer.data(), int(room));
    if (n < 0) {
      if (s.socket.last_error() == WSAEWOULDBLOCK) return;
      log_text(22);
      s.alive = false;
    } else if (n == 0) {
      s.alive = false;  // the peer closed
    } else {
      s.receive_ring.write(s.receive_buffer.data(), uint32_t(n));
      // The status window's caption shows the bytes received and the room left.
      status::set_caption(std::to_string(n) + ", " + std::to_string(s.receive_ring.free_space()));
      sender::wake_worker();  // the worker parses it now
    }
    return;
  }
}

}  // namespace vidhost
