/*
 * Runs one non-blocking TCP exchange as a small state machine. start_registration finds the
 * dial-up address, connects the socket and moves g_state from kToDo to kConnecting;
 * on_socket_notification carries on from there, with on_connected sending the packet and
 * on_readable logging the reply and setting kAnswered. A failed connect or receive closes the
 * socket and returns to kToDo, so a later start_registration call begins afresh.
 */
#include "vidhost/registration.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/host_settings.h"
#include "platform/net.h"
#include "platform/text.h"
#include "vidhost/vidhost_app.h"

namespace vidhost::registration {

namespace {

using namespace plat::net;

std::atomic<uint8_t> g_state{kToDo};
std::atomic<uint16_t> g_port{kRegistrationPort};
std::string g_address;  // the window's thread only
std::mutex g_source_mu;
std::function<std::optional<std::string>()> g_source;

void close_socket() {
  Socket& s = app().registration_socket;
  if (!s.valid()) return;
  s.shutdown_send();
  s.close();
}

void on_connected() {
  log_text(24);
  const auto packet = build_packet(computer_name(), g_address);
  Socket& s = app().registration_socket;
  if (s.send(packet.data(), int(packet.size())) != int(packet.size())) {
    log_text(27);
    return;
  }
  log_text(26);
}

void on_connect_failed() {
  g_state = kToDo;
  log_text(25);
  close_socket();  // a socket whose connect failed is not used again
}

void on_readable() {
  Socket& s = app().registration_socket;
  if (!s.valid()) return;
  char reply[kReplyRoom];
  const int n = s.recv(reply, sizeof reply);
  if (n < 0 && s.last_error() == WSAEWOULDBLOCK) return;
  if (n < 0) {
    log_text(22);
    g_state = kToDo;  // the next tick tries again
  } else {
    // A receive of 0 bytes, the peer's orderly close, also comes here: nothing is logged, yet the
    // state becomes kAnswered.
    if (const auto t = reply_text(std::string_view(reply, size_t(n)))) log_line(text(23) + *t);
    g_state = kAnswered;
  }
  close_socket();
}

}  // namespace

std::array<uint8_t, kPacketSize> build_packet(const std::string& name, const std::string& address) {
  std::array<uint8_t, kPacketSize> p{};
  std::memcpy(p.data(), "LOGINIP", 7);
  // The computer name is the program's text (UTF-8); the field takes 15
  // bytes of code page 936, cut at a whole character.
  const std::string field = plat::cp936_field(name, 15);
  std::memcpy(p.data() + 8, field.data(), field.size());
  std::memcpy(p.data() + 28, address.data(), std::min<size_t>(address.size(), 19));
  return p;
}

std::optional<std::string> reply_text(std::string_view received) {
  if (received.size() <= 8) return std::nullopt;
  const std::string_view t = received.substr(8);
  // Without a NUL, find gives npos and min brings it back to the text's length. With 12 bytes
  // received and a NUL at byte 10, bytes 8 and 9 remain.
  return plat::cp936_to_utf8(t.substr(0, std::min(t.find('\0'), t.size())));
}

bool is_dotted_ipv4(const std::string& s) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    int value = 0;
    // Stopping after three digits keeps value at 999 or less, and a fourth digit then fails as a
    // missing dot or, in the last part, as text left over.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 3) {
      value = value * 10 + (s[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size();
}

std::string server_address(const std::string& configured) {
  if (is_dotted_ipv4(configured)) return configured;
  const std::string def = plat::platform_setting("VidHost", "DefaultRegistryServer", "127.0.0.1");
  return is_dotted_ipv4(def) ? def : "127.0.0.1";
}

std::string dial_up_address() {
  std::optional<std::string> a;
  {
    // The source runs with the mutex held, so it must not call set_dial_up_source, which would
    // deadlock.
    std::lock_guard lk(g_source_mu);
    a = g_source ? g_source() : first_point_to_point_ipv4();
  }
  // A text too long for the packet's address field counts as no link rather than being sent cut
  // short.
  if (!a || a->size() > 19) return {};
  return *a;
}

bool start_registration() {
  if (g_state.load() != kToDo) return true;
  log_text(47);
  g_address = dial_up_address();
  if (g_address.empty()) {
    log_text(28);
    return false;
  }
  VidhostApp& a = app();
  Socket& s = a.registration_socket;
  if (!s.valid()) {
    auto made = Socket::tcp();
    // Notices are asked for before connect, so its outcome can't be missed. On failure the state
    // is still kToDo.
    if (!made || !made->bind("", 0) ||
        !made->async_select(a.status_window, WM_VIDHOST_REGISTRATION_SOCKET, FD_CLOSE | FD_CONNECT | FD_READ)) {
      return false;
    }
    s = std::move(*made);
  }
  if (s.connect(server_address(a.opts.registry_server), g_port.load())) {
    // Connected at once: the same as the connect notice.
    g_state = kConnecting;
    on_connected();
    return true;
  }
  if (s.last_error() == WSAEWOULDBLOCK || s.last_error() == WSAEINPROGRESS) {
    g_state = kConnecting;
    return true;
  }
  on_connect_failed();
  return false;
}

void on_socket_notification(plat::WParam w, plat::LParam l) {
  Socket& s = app().registration_socket;
  // Drops notices still queued for a socket that has since been closed or replaced.
  if (!s.valid() || w != s.id()) return;
  switch (select_event(l)) {
    case FD_CONNECT:
      if (select_error(l) != 0)
        on_connect_failed();
      else
        on_connected();
      break;
    case FD_READ:
    case FD_CLOSE:
      // A close notice with an error still goes to on_readable, whose recv decides between a last
      // reply and a failure.
      if (select_error(l) != 0 && select_event(l) == FD_READ) {
        log_text(22);
        g_state = kToDo;
        close_socket();
      } else {
        on_readable();
      }
      break;
    default:
      break;
  }
}

State state() { return State(g_state.load()); }

void reset() {
  close_socket();
  g_state = kToDo;
}

void set_server_port(uint16_t port) { g_port = port; }

std::string sent_address() { return g_address; }

void set_dial_up_source(std::function<std::optional<std::string>()> source) {
  std::lock_guard lk(g_source_mu);
  g_source = std::move(source);
}

}  // namespace vidhost::registration
