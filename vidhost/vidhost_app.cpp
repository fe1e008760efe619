#include "vidhost/vidhost_app.h"

#include <cstdio>

#include "platform/ini.h"
#include "vidhost/g729.h"
#include "vidhost/intake.h"
#include "vidhost/registration.h"
#include "vidhost/status_window.h"

namespace vidhost {

namespace {

constexpr const char* kOptionsFile = "C:\\Vql-Video\\VQLSystem.ini";

}  // namespace

VidhostApp& app() {
  static VidhostApp* a = new VidhostApp;  // lives as long as the process
  return *a;
}

// Texts by number and the log belong to the status window's model.
std::string text(int number) { return status::text(number); }

void log_line(const std::string& t) {
  const plat::LocalTime now = plat::local_time();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d ", now.year, now.month, now.day, now.hour,
                now.minute, now.second);
  status::append_log(stamp + t);
}

void log_text(int number) { log_line(text(number)); }

void log_text_with(int number, const std::string& arg) {
  const std::string fmt = text(number);
  const size_t at = fmt.find("%s");
  if (at == std::string::npos) return log_line(fmt);
  log_line(fmt.substr(0, at) + arg + fmt.substr(at + 2));
}

std::vector<std::string> log_lines() { return status::log_lines(); }

void clear_log() { status::clear_log(); }

ServerOptions read_server_options() {
  ServerOptions o;
  o.registry = plat::get_private_profile_int("VidHost", "Registry", 0, kOptionsFile) == 1;
  o.registry_server = plat::get_private_profile_string("VidHost", "RegistryServer", "ERROR", kOptionsFile);
  if (o.registry_server.size() > 19) o.registry_server.resize(19);
  o.encrypt = plat::get_private_profile_int("VidHost", "Encrypt", 0, kOptionsFile) == 1;
  o.recompress = plat::get_private_profile_int("VidHost", "Recompress", 1, kOptionsFile) == 1;
  // The listening port: 1999 unless a test or an installation picks another
  // (0 takes any free port).
  const int port = plat::get_private_profile_int("VidHost", "Port", 1999, kOptionsFile);
  o.port = (port >= 0 && port <= 65535) ? uint16_t(port) : uint16_t(1999);
  return o;
}

void post_to_host(uint32_t message, plat::WParam w, plat::LParam l) {
  const plat::Hwnd h = app().host_window.load();
  if (h != 0 && plat::is_window(h)) plat::post_message(h, message, w, l);
}

void ClientSlot::reset_for_connection() {
  peer_address.clear();
  user_name.clear();
  channel = -1;
  connect_time = plat::clock().wall();
  connect_monotonic = plat::clock().monotonic();
  unlock_right = false;
  logged_in = verified = false;
  audio_rights = video_rights = time_limit = 0;
  split_mode = closing = speech_on = light_switched = false;
  speech_packing = 0;
  speech_threshold = 512;
  split_size = 1024;
  parser.reset();
  compressed_count = sent_count = 0;
  send_position = {};
  send_length = {};
  next_picture = 0;
  key_serial_seen = 0;
  send_ring.reset();
  receive_ring.reset();
  audio_ring.reset();
  talk_ring.reset();
  last_tick = plat::tick_count();
  tick_interval = 20;
  tick_budget = 4096;
  pending_begin = pending_end = 0;
  tick_left = 0;
  bandwidth = 0;
  key_interval = 8;
  data_rate = 0;
  quality = 75;
  width = 384;
  height = 288;
  codec_state_size = 120;
  channel_kind = 2;
  recompress = false;
  read_waiting = false;
}

namespace {

bool build_slot(ClientSlot& s, int index) {
  s.index = index;
  s.in_use = false;
  s.alive = false;
  s.reset_for_connection();
  try {
    s.packet_buffer = std::make_unique<uint8_t[]>(kPacketBufferSize);
    s.receive_ring.allocate(kReceiveRingSize);
    s.talk_ring.allocate(kTalkRingSize);
    s.audio_ring.allocate(kAudioRingSize);
    s.send_ring.allocate(kSendRingSize);
    for (auto& fb : s.frame_buffers) fb = std::make_unique<uint8_t[]>(kFrameBufferSize);
    s.assembly = std::make_unique<uint8_t[]>(kAssemblySize);
  } catch (const std::bad_alloc&) {
    log_text(19);
    return false;
  }
  s.built = true;
  return true;
}

plat::LResult server_window_proc(const plat::Msg& m) {
  if (m.message == WM_VIDHOST_LISTEN_SOCKET) {
    on_listen_notification(m.wparam, m.lparam);
  } else if (m.message == WM_VIDHOST_CLIENT_SOCKET) {
    on_client_notification(m.wparam, m.lparam);
  } else if (m.message == WM_VIDHOST_CONTROL && m.wparam == 100) {
    // Close a slot's socket (the worker asks when it releases a slot).
    const int k = int(m.lparam);
    if (k >= 0 && k < kSlots) {
      ClientSlot& s = app().slots[k];
      std::lock_guard lk(s.mu);
      s.socket.close();
      s.alive = false;
    }
  } else {
    // The rest is the status window's: the host's commands, its timer, the
    // talk player and the registration socket.
    plat::LResult r = 0;
    status::handle_message(m, r);
    return r;
  }
  return 0;
}

}  // namespace

void library_startup() {
  VidhostApp& a = app();
  a.talker = kTalkerNone;
  a.initialised = false;
  a.running = false;
  a.host_window = 0;
  {
    std::lock_guard lk(a.mu);
    for (auto& c : a.channels) c = ChannelEntry{};
    for (auto& o : a.options) o = VideoOptionRecord{};
  }
  for (int i = 0; i < kSlots; ++i) {
    ClientSlot& s = a.slots[i];
    std::lock_guard lk(s.mu);
    s.index = i;
    // Every viewer gets its own MPEG-4 V2 compressor. Without one the server
    // cannot serve what it promises, so it stays uninitialised and
    // Create_Video_Servoice fails at once.
    if (!intake::open_compressor(s)) {
      log_text(20);
      return;
    }
    if (!s.built && !build_slot(s, i)) return;
  }
  for (auto& p : a.pictures) p = PictureBufferInfo{};
  // The server's window: it receives the socket notifications on this thread.
  a.owner_thread = plat::current_thread_id();
  a.status_window = plat::create_window("VidhostServerWindow", "Video Server", server_window_proc);
  if (a.status_window == 0) return;
  a.opts = read_server_options();
  // The status window's start, the registration when it is on, the boxes of
  // the options that are on, and the speech codec.
  status::choose_language();
  status::window_start(a.status_window);
  registration::reset();
  if (a.opts.registry) registration::start_registration();
  status::set_box_checked(status::kBoxRegistry, a.opts.registry);
  status::set_box_checked(status::kBoxEncrypt, a.opts.encrypt);
  status::set_box_checked(status::kBoxRecompress, a.opts.recompress);
  g729::init_codec();
  a.initialised = true;
}

namespace {
std::atomic<bool> g_start_on_first_call{false};
std::once_flag g_started_once;
std::atomic<bool> g_started{false};
}  // namespace

void set_start_on_first_call(bool on) { g_start_on_first_call = on; }

void start_if_first_call() {
  if (!g_start_on_first_call.load()) return;
  std::call_once(g_started_once, [] {
    library_startup();
    g_started = true;
  });
}

void end_if_started() {
  if (g_started.exchange(false)) library_end();
}

void library_end() {
  VidhostApp& a = app();
  // The host normally stopped the server before; a host that did not gets it
  // stopped here, quietly: no log line and nothing posted while it unloads.
  if (a.running.exchange(false)) stop_worker();
  close_server_sockets();
  // Everything is released: the slots (without the notices a release posts
  // while serving) and their compressors.
  for (auto& s : a.slots) {
    std::lock_guard lk(s.mu);
    s.in_use = false;
    s.channel = -1;
    s.light_switched = false;
    intake::close_compressor(s);
  }
  status::window_end(a.status_window);  // the timer, the talk player
  status::clear_client_list();
  registration::reset();
  std::lock_guard lk(a.mu);
  for (auto& p : a.pictures) p = PictureBufferInfo{};
  if (a.status_window != 0) plat::destroy_window(a.status_window);
  a.status_window = 0;
  a.initialised = false;
  a.host_window = 0;
}

}  // namespace vidhost
