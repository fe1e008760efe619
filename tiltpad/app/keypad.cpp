#include "tiltpad/app/keypad.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/registry.h"
#include "platform/text.h"

namespace tiltpad {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Four dot-separated parts of one to three digits each; their values.
std::optional<std::array<int, 4>> dotted_numbers(const std::string& t) {
  std::array<int, 4> v{};
  size_t part = 0, len = 0;
  int value = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '.') {
      if (len == 0 || part >= 4) return std::nullopt;
      v[part++] = value;
      len = 0;
      value = 0;
      continue;
    }
    if (t[i] < '0' || t[i] > '9' || ++len > 3) return std::nullopt;
    value = value * 10 + (t[i] - '0');
  }
  if (part != 4) return std::nullopt;
  return v;
}

int digits_of(int v) {
  int d = 1;
  while (v >= 10) v /= 10, ++d;
  return d;
}

std::string utf8(const std::string& cp) { return plat::cp936_to_utf8(cp); }

uint32_t read_int(const std::optional<plat::RegKey>& k, const char* name) {
  if (!k) return 0;
  return k->read_dword(name).value_or(0);
}

// The texts of a key are in the code page its kTextCodePage value names:
// this keypad writes them in UTF-8 and says so there, in the same write; an
// older keypad wrote them in code page 936 and left no such value. A text
// is read as what its writer wrote, never guessed from its bytes (a code
// page 936 text can also be well-formed UTF-8).
bool texts_in_utf8(const std::optional<plat::RegKey>& k) {
  return k && k->read_dword(kTextCodePage) == kUtf8CodePage;
}

std::string read_text(const std::optional<plat::RegKey>& k, bool in_utf8, const std::string& name) {
  if (!k) return {};
  const std::string v = k->read_string(name).value_or("");
  return in_utf8 ? v : utf8(v);
}

// Writes the last `count` items of a list, the last one as value 1, with
// empty texts where the list is shorter, and the key's code page beside them.
void write_recent(plat::RegBatch& b, const char* key, const std::string& stem, const std::vector<std::string>& items,
                  size_t count, const std::string& prefix) {
  for (size_t n = 1; n <= count; ++n) {
    std::string v;
    if (n <= items.size()) v = prefix + items[items.size() - n];
    b.write_string(key, stem + std::to_string(n), v);
  }
  b.write_dword(key, kTextCodePage, kUtf8CodePage);
}

void move_to_end(std::vector<std::string>& list, const std::string& text) {
  list.erase(std::remove(list.begin(), list.end(), text), list.end());
  list.push_back(text);
}

}  // namespace

namespace {

class SystemNames : public NameService {
 public:
  std::optional<std::string> resolve_ipv4(const std::string& host) override { return plat::net::resolve_ipv4(host); }
  std::optional<std::string> reverse_lookup(const std::string& ip) override { return plat::net::reverse_lookup(ip); }
};

}  // namespace

NameService& system_names() {
  static SystemNames names;
  return names;
}

Lookups::~Lookups() {
  std::map<uint32_t, std::unique_ptr<Job>> jobs;
  {
    std::lock_guard lk(mu_);
    jobs.swap(jobs_);
  }
  for (auto& [n, job] : jobs)
    if (job->thread.joinable()) job->thread.join();
}

uint32_t Lookups::start(plat::Hwnd h, std::function<std::optional<std::string>()> job) {
  std::lock_guard lk(mu_);
  const uint32_t n = next_++;
  auto j = std::make_unique<Job>();
  Job* raw = j.get();
  jobs_[n] = std::move(j);
  raw->thread = std::thread([this, raw, n, h, job = std::move(job)] {
    auto answer = job();
    {
      std::lock_guard g(mu_);
      raw->answer = std::move(answer);
    }
    plat::post_message(h, WM_TILTPAD_LOOKUP, n, 0);
  });
  return n;
}

std::optional<std::string> Lookups::take(uint32_t n) {
  std::unique_ptr<Job> job;
  {
    std::lock_guard lk(mu_);
    auto it = jobs_.find(n);
    if (it == jobs_.end()) return std::nullopt;
    job = std::move(it->second);
    jobs_.erase(it);
  }
  // Its message came: the thread has nothing left to do.
  if (job->thread.joinable()) job->thread.join();
  return job->answer;
}

std::optional<std::string> FrameText(std::string_view utf8, size_t max) {
  auto bytes = plat::utf8_to_cp936_whole(utf8);
  if (!bytes || bytes->size() > max) return std::nullopt;
  return bytes;
}

bool IsIPv4Address(const std::string& text) {
  auto v = dotted_numbers(text);
  return v && std::all_of(v->begin(), v->end(), [](int p) { return p <= 255; });
}

bool IsBadDottedNumber(const std::string& text) { return dotted_numbers(text) && !IsIPv4Address(text); }

void NumberField::set_range(int lo, int hi) {
  min = lo;
  max = hi < lo ? lo : hi;
  digits = digits_of(max);
}

int GroupOf(PtzCode c) {
  switch (c) {
    case Camera: return 1;
    case Monitor: return 2;
    case Middle: case Top: case Botton: case Left: case Right: case LTop: case Lbotton: case RTop: case RBotton:
      return 3;
    case FocusDec: case FocusAdd: return 5;
    case LightDec: case LightAdd: return 6;
    case ZoomIn: case ZoomOut: return 7;
    case Other: return 9;
    case IdleCode: return 10;
    case Vicon: return 11;
    case AutoIris: return 12;
    case AutoFocus: return 13;
    case AutoScan: return 14;
    case AuxOn: case AuxOff: case Aux1: case Aux2: case Aux3: case Aux4: return 15;
    case Set: case Disp: case Set1: case Set2: case Set3: case Set4: return 16;
  }
  return 0;
}

void LoginModel::Accept() {
  if (!server.empty()) move_to_end(servers, server);
  if (!user.empty()) move_to_end(users, user);
}

void LoginModel::Browsed(const std::string& name) {
  if (name.empty()) return;
  move_to_end(servers, name);
  server = name;
}

Keypad::Keypad(KeypadScreen& screen, std::vector<std::string> args) : screen_(screen), args_(std::move(args)) {}

Keypad::~Keypad() {
  CloseConnection();
  if (window_) plat::destroy_window(window_);
}

bool Keypad::WakeRunningCopy() {
  const plat::Hwnd h = plat::find_window(kWindowClass, kWindowTitle);
  if (!h) return false;
  const auto pid = plat::window_process_id(h);
  const auto theirs = pid ? plat::process_image_path(*pid) : std::nullopt;
  const auto mine = plat::process_image_path(int(::getpid()));
  if (!theirs || !mine || upper(*theirs) != upper(*mine)) return false;
  plat::post_message(h, WM_WAKE_INSTANCE, 0, 0);
  return true;
}

void Keypad::FormCreate() {
  computer_name_ = plat::net::computer_name();
  local_ = args_.size() == 1 && upper(args_[0]) == upper(computer_name_);
  window_ = plat::create_window(kWindowClass, kWindowTitle, [this](const plat::Msg& m) { return on_message(m); });
  // The local address comes when the look-up has it.
  NameService* names = names_;
  const std::string own = computer_name_;
  local_lookup_ = lookups_.start(window_, [names, own] { return names->resolve_ipv4(own); });
  read_registry();
  ring_.reset();
  disable_all();
  server_host_.clear();
  screen_.refresh();
}

void Keypad::read_registry() {
  const auto k = plat::RegKey::open(plat::RegRoot::Users, kSetupKey, true);
  model_.collapsed_x = int(read_int(k, "xicon"));
  model_.collapsed_y = int(read_int(k, "yicon"));
  const int x = int(read_int(k, "xmodeplant")), y = int(read_int(k, "ymodeplant"));
  model_.expanded_x = x != 0 ? x : kDefaultExpandedX;
  model_.expanded_y = y != 0 ? y : kDefaultExpandedY;
  model_.monitor.set(int(read_int(k, "mon")));
  model_.camera.set(int(read_int(k, "cam")));
}

void Keypad::FormShow() {
  const auto recent = plat::RegKey::open(plat::RegRoot::Users, kRecentKey, true);
  const bool servers_utf8 = texts_in_utf8(recent);
  login_.servers.clear();
  for (int n = int(kRecentServers); n >= 1; --n) {
    std::string s = read_text(recent, servers_utf8, "Server" + std::to_string(n));
    if (s.size() >= 3 && upper(s.substr(0, 3)) == "C:\\") s.erase(0, 3);
    if (!s.empty()) login_.servers.push_back(s);
  }
  const auto setup = plat::RegKey::open(plat::RegRoot::Users, kSetupKey, true);
  const bool texts_utf8 = texts_in_utf8(setup);
  diag_.items.clear();
  for (int n = int(kRecentTexts); n >= 1; --n) {
    std::string s = read_text(setup, texts_utf8, "String " + std::to_string(n));
    // An older keypad kept texts of up to 256 characters; the list offers
    // only what a frame carries, cut at a whole character, so that the
    // text picked is the text Send sends.
    s = std::string(plat::cut_utf8_for_cp936(s, kMaxDiagText));
    if (!s.empty()) diag_.items.push_back(s);
  }
  if (local_) {
    Collapse();
    server_host_ = computer_name_;
    user_name_ = "Local";
  } else {
    if (screen_.run_login_dialog(false) && !login_.server.empty() && !login_.user.empty()) ClientLinkServerCode();
    Expand();
  }
  screen_.refresh();
}

void Keypad::FormClose() {
  CloseConnection();
  if (auto k = plat::RegKey::open(plat::RegRoot::Users, kSetupKey, true)) {
    k->write_dword("xicon", uint32_t(model_.collapsed_x));
    k->write_dword("yicon", uint32_t(model_.collapsed_y));
    k->write_dword("xmodeplant", uint32_t(model_.expanded_x));
    k->write_dword("ymodeplant", uint32_t(model_.expanded_y));
    k->write_dword("mon", uint32_t(model_.monitor.value));
    k->write_dword("cam", uint32_t(model_.camera.value));
  }
  // The texts and the code page they are in go together, or not at all.
  plat::RegBatch texts;
  write_recent(texts, kSetupKey, "String ", diag_.items, kRecentTexts, "");
  write_recent(texts, kRecentKey, "Server", login_.servers, kRecentServers, "c:\\");
  texts.commit(plat::RegRoot::Users);
}

plat::LResult Keypad::on_message(const plat::Msg& m) {
  switch (m.message) {
    case WM_WAKE_INSTANCE: screen_.wake(); return 0;
    case plat::WM_PLAT_SHOW: screen_.show_request(plat::ShowRequest(m.wparam)); return 0;
    case plat::WM_CLOSE:
    case WM_TILTPAD_CLOSE: screen_.close_keypad(); return 0;
    case WM_TILTPAD_SOCKET:
      if (socket_ && m.wparam == socket_->id()) on_socket(plat::net::select_event(m.lparam), plat::net::select_error(m.lparam));
      return 0;
    case WM_TILTPAD_LOOKUP:
      on_lookup(uint32_t(m.wparam));
      return 0;
    default: return 0;
  }
}

void Keypad::ClientLinkServerCode() {
  CloseConnection();
  const std::string server = local_ ? computer_name_ : login_.server;
  user_name_ = local_ ? "Local" : login_.user;
  server_host_ = server;
  by_address_ = IsIPv4Address(server);
  model_.user_panel = user_name_;
  // The login frame carries the name whole or not at all: a name the code
  // page cannot hold, or one longer than the frame's 30 bytes, would reach
  // the server as another's ("q?", or its first 30 bytes).
  const auto user = FrameText(user_name_, kMaxUserName);
  if (!user) {
    connect_failed(39);
    return;
  }
  login_user_ = *user;
  if (by_address_) {
    connect_to(server);
    return;
  }
  // Four numbers that are no address name no host either.
  if (IsBadDottedNumber(server)) {
    connect_failed();
    return;
  }
  // The name is looked up off the window thread; the keypad stays in use
  // meanwhile and connects when the answer comes.
  model_.server_panel = plat::text(33);
  model_.mode_panel.clear();
  NameService* names = names_;
  connect_lookup_ = lookups_.start(window_, [names, server] { return names->resolve_ipv4(server); });
  screen_.refresh();
}

void Keypad::on_lookup(uint32_t n) {
  const auto answer = lookups_.take(n);
  if (n == local_lookup_) {
    local_lookup_ = 0;
    if (answer) local_address_ = *answer;
  } else if (n == connect_lookup_) {
    connect_lookup_ = 0;
    if (answer) connect_to(*answer);
    else connect_failed();
  } else if (n == peer_lookup_) {
    peer_lookup_ = 0;
    if (connected_) {
      model_.server_panel = answer.value_or(server_host_);
      screen_.refresh();
    }
  }
  // Any other answer is of a connection given up since.
}

void Keypad::connect_to(const std::string& address) {
  socket_ = plat::net::Socket::tcp();
  if (!socket_) {
    connect_failed();
    return;
  }
  model_.server_panel = plat::text(33);
  model_.mode_panel.clear();
  socket_->async_select(window_, WM_TILTPAD_SOCKET,
                        plat::net::FD_CONNECT | plat::net::FD_READ | plat::net::FD_CLOSE);
  if (!socket_->connect(address, port_) && socket_->last_error() != plat::net::WSAEWOULDBLOCK) {
    connect_failed();
    return;
  }
  screen_.refresh();
}

void Keypad::CloseConnection() {
  if (socket_) socket_->close();
  socket_.reset();
  connected_ = false;
  ring_.reset();
  // Answers of look-ups for this connection are not waited for any more.
  connect_lookup_ = peer_lookup_ = 0;
}

void Keypad::connect_failed(int why) {
  CloseConnection();
  model_.diag_menu = false;
  disable_all();
  model_.server_panel = plat::text(why);
  model_.mode_panel.clear();
  screen_.refresh();
}

void Keypad::on_socket(uint32_t event, int error) {
  if (error != 0) {
    connect_failed();
    return;
  }
  if (event == plat::net::FD_CONNECT) {
    connected_ = true;
    const std::string peer = socket_->peer_ip();
    // A server named by its host name shows the name its address has, once
    // the look-up has it; the login goes out meanwhile.
    model_.server_panel = by_address_ ? peer : server_host_;
    if (!by_address_) {
      NameService* names = names_;
      peer_lookup_ = lookups_.start(window_, [names, peer] { return names->reverse_lookup(peer); });
    }
    model_.user_panel = user_name_;
    ring_.reset();
    send(PtzLoginFrame(local_, login_user_));
    screen_.refresh();
  } else if (event == plat::net::FD_READ) {
    on_read();
  } else if (event == plat::net::FD_CLOSE) {
    on_read();  // what came before the end
    CloseConnection();
    model_.mode_panel.clear();
    screen_.refresh();
  }
}

void Keypad::on_read() {
  // At most 100 bytes per notice, parsed before anything else is done: while
  // more waits, the platform posts the next notice, and the window's loop
  // serves everything else in between.
  if (!socket_) return;
  uint8_t buf[kReadChunk];
  const int n = socket_->recv(buf, sizeof buf);
  if (n <= 0) return;
  if (!ring_.append(buf, size_t(n))) {
    // More unparsed bytes than the ring holds: the stream is beyond repair.
    connect_failed();
    return;
  }
  for (;;) {
    const PtzFrame f = ParseStep(ring_);
    if (f.kind == PtzFrame::None) break;
    on_frame(f);
    if (!socket_) return;
  }
}

void Keypad::on_frame(const PtzFrame& f) {
  if (f.kind == PtzFrame::LoginReply) {
    if (f.reply.status == 0) {
      apply_reply(f.reply);
    } else {
      if (f.reply.status >= 1 && f.reply.status <= 5) model_.server_panel = plat::text(33 + f.reply.status);
      disable_all();
    }
    screen_.refresh();
  } else if (f.kind == PtzFrame::Diag) {
    diag_.lines.push_back(utf8(f.text));
    while (diag_.lines.size() > kMaxDiagLines) diag_.lines.pop_front();
    screen_.diag_line_added();
  }
}

void Keypad::apply_reply(const PtzLoginReply& r) {
  model_.diag_menu = true;
  model_.monitor.set_range(r.monitor_min, r.monitor_max);
  model_.monitor.set(model_.monitor.value);
  model_.camera.set_range(r.camera_min, r.camera_max);
  model_.camera.set(model_.camera.value);
  model_.preset.set_range(r.preset_min, r.preset_max);
  model_.preset.value = model_.preset.min;
  model_.aux.set_range(r.aux_min, r.aux_max);
  model_.aux.value = model_.aux.min;
  auto& s = model_.speed;
  s.min = r.speed_min;
  s.max = std::max(r.speed_min, r.speed_max);
  s.step = r.speed_step;
  s.position = std::clamp(int(r.speed_pos), s.min, s.max);
  for (int g = 1; g <= 8; ++g) set_group(g, (r.mask_a >> (g - 1)) & 1);
  for (int g = 9; g <= 16; ++g) set_group(g, (r.mask_b >> (g - 9)) & 1);
  model_.mode_panel = utf8(r.mode_text);
}

void Keypad::set_group(int g, bool on) {
  if (g == 8) model_.idle_checked = on;
  else model_.group_on[size_t(g)] = on;
}

void Keypad::disable_all() {
  for (int g = 1; g <= 16; ++g)
    if (g != 8) model_.group_on[size_t(g)] = false;
}

void Keypad::send(const Bytes& frame) {
  if (!socket_ || !connected_ || frame.empty()) return;
  socket_->send(frame.data(), int(frame.size()));  // errors are the connection's to report
}

// A control's command with the fields' values at this moment.
Bytes Keypad::command(PtzCode code, bool pressed) const {
  PtzCommandFrame f;
  f.code = code;
  f.speed = uint8_t(model_.speed.position);
  f.monitor = uint16_t(model_.monitor.value);
  f.camera = uint16_t(model_.camera.value);
  f.preset = uint16_t(model_.preset.value);
  f.aux = uint16_t(model_.aux.value);
  f.idle_code = model_.idle_checked;
  f.pressed = pressed;
  return BuildCommandFrame(f);
}

void Keypad::ControlDown(PtzCode code) {
  if (!model_.enabled(code)) return;
  switch (code) {
    case ZoomIn: case ZoomOut: case LightDec: case LightAdd: case FocusDec: case FocusAdd:
    case Middle: case Top: case Botton: case Left: case Right: case LTop: case Lbotton: case RTop: case RBotton:
      screen_.focus_reconnect_button();
      break;
    case Set1: case Set2: case Set3: case Set4:
      model_.preset.set(code - Set1 + 1);
      break;
    case Aux1: case Aux2: case Aux3: case Aux4:
      model_.aux.set(code - Aux1 + 1);
      break;
    default:
      break;
  }
  send(command(code, true));
  screen_.refresh();
}

void Keypad::ControlUp(PtzCode code) {
  if (!model_.enabled(code)) return;
  send(command(code, false));
}

void Keypad::IconClick() {
  if (!local_) return;
  if (model_.expanded) Collapse();
  else Expand();
}

void Keypad::Collapse() {
  model_.expanded = false;
  model_.server_menu = false;
  model_.diag_menu = false;
  CloseConnection();
  screen_.refresh();
}

void Keypad::Expand() {
  model_.expanded = true;
  model_.server_menu = true;
  if (local_) ClientLinkServerCode();
  screen_.refresh();
}

void Keypad::Reconnect() {
  if (server_host_.empty()) return;
  ClientLinkServerCode();
}

void Keypad::Moved(int x, int y) {
  if (!model_.expanded) return;
  model_.expanded_x = x;
  model_.expanded_y = y;
}

void Keypad::MenuServer() {
  opened_from_keypad_ = true;
  if (!screen_.run_login_dialog(true)) return;
  model_.diag_menu = false;
  if (!login_.server.empty() && !login_.user.empty()) ClientLinkServerCode();
  screen_.refresh();
}

void Keypad::MenuDiagnostic() {
  if (model_.diag_menu) screen_.run_diagnostic_dialog();
}

void Keypad::MenuExit() { screen_.close_keypad(); }

DiagSendResult Keypad::DiagSend(const std::string& text) {
  if (text.empty()) return DiagSendResult::Empty;
  const auto bytes = plat::utf8_to_cp936_whole(text);
  if (!bytes) return DiagSendResult::NotHeld;
  if (bytes->size() > kMaxDiagText) return DiagSendResult::TooLong;
  move_to_end(diag_.items, text);
  send(PtzDiagFrame(*bytes));
  return DiagSendResult::Sent;
}

}  // namespace tiltpad
