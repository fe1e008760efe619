// The connection to the video server: connect and disconnect, the socket's
// events, the packets the parser hands on, and the link supervision timers.
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/text.h"
#include "remoteview/app/remote_client.h"
#include "vidhost/vidlink/video_link.h"

namespace remoteview {

using namespace vidlink;

namespace {

constexpr uint32_t kReadChunk = 8192;

std::string date_time_text(const plat::LocalTime& t) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return b;
}

// A text of the server (code page 936) up to its first NUL, CR or LF.
std::string peer_text(const uint8_t* p, size_t field) {
  size_t n = 0;
  while (n < field && p[n] != 0 && p[n] != '\r' && p[n] != '\n') ++n;
  return plat::cp936_to_utf8(std::string(reinterpret_cast<const char*>(p), n));
}

const char* socket_event_kind(int kind) {
  static const char* kinds[] = {"普通", "发送", "接收", "连接", "断开", "接受"};
  return kind >= 0 && kind < 6 ? kinds[kind] : kinds[0];
}

}  // namespace

bool RemoteClient::send_bytes(const uint8_t* p, size_t n) {
  if (!video_open_) return false;
  size_t off = 0;
  int waits = 0;
  while (off < n) {
    const int k = video_.send(p + off, int(n - off));
    if (k > 0) {
      off += size_t(k);
      continue;
    }
    // The socket cannot take more yet: try again a little later, for a
    // bounded while.
    if (video_.last_error() != plat::net::WSAEWOULDBLOCK || ++waits > 500) return false;
    plat::real_clock().sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool RemoteClient::send_message(uint16_t code, uint8_t flag, uint8_t sub, uint16_t w0, uint16_t w1) {
  MessagePacket m;
  m.set_code(code);
  m.set_flag(flag);
  m.set_sub(sub);
  m.set_word(0, w0);
  m.set_word(1, w1);
  return send_bytes(m.bytes.data(), m.bytes.size());
}

void RemoteClient::send_login() {
  // The fields take 16 bytes each; LoginPacket cuts them at a whole character.
  // A name or password with a character code page 936 does not hold is
  // refused by the server, never taken for another.
  LoginPacket l{plat::utf8_to_cp936_or_unmatchable(st_.user), plat::utf8_to_cp936_or_unmatchable(st_.password)};
  const auto b = l.build();
  send_bytes(b.data(), b.size());
}

void RemoteClient::send_channel_request(bool stop) {
  ChannelRequest r;
  r.fourcc = fourcc("MP42");
  r.width = st_.picture_width;
  r.height = st_.picture_height;
  put_i32(&r.client_values[0], 15);
  put_i32(&r.client_values[4], 300);
  put_i32(&r.client_values[8], 8500);
  r.codec_state_size = 120;
  uint8_t* cs = r.codec_state.data();  // bytes [40..160)
  put_u32(cs + 0, 0x534D0003u);
  put_i32(cs + 28, 7000);
  put_i32(cs + 100, 5000);
  if (stop) {
    r.channel = 17;
    put_u32(cs + 12, 0x40A77000u);
    put_i32(cs + 16, 75);
    put_i32(cs + 20, 1);
  } else {
    r.channel = st_.camera - 1;
    put_u32(cs + 12, data_rate(opts_.rate).word);
    put_i32(cs + 16, opts_.quality);
    put_i32(cs + 20, opts_.key);
  }
  const auto b = r.build();
  send_bytes(b.data(), b.size());
}

bool RemoteClient::require_connection() {
  if (video_open_) return true;
  log("TCP未连接中!");
  return false;
}

void RemoteClient::connect_server() {
  // While the login dialog asks for a name and a password, the window makes
  // no connection of its own (a relink, a new recording file): the dialog's
  // answer decides what is tried next.
  if (login_dialog_shown_) return;
  st_.connected_once = true;
  disconnect_server();
  auto s = plat::net::Socket::tcp();
  if (!s) {
    log("失败.");
    return;
  }
  video_ = std::move(*s);
  std::string address = st_.server_address;
  if (address.empty()) {
    auto r = plat::net::resolve_ipv4(st_.host_name);
    address = r ? *r : "";
  }
  st_.connecting = true;
  st_.verified = false;
  set_window_visible();
  log("连接主机:(" + st_.server_name + ") IP:(" + st_.server_address + ")...");
  video_.async_select(window_, WM_RV_VIDEO_SOCKET,
                      plat::net::FD_CONNECT | plat::net::FD_READ | plat::net::FD_CLOSE | plat::net::FD_WRITE);
  const uint16_t port = server_port_ ? server_port_ : VideoLinkPort;
  if (address.empty() || (!video_.connect(address, port) && video_.last_error() != plat::net::WSAEWOULDBLOCK)) {
    on_connect_event(address.empty() ? plat::net::WSAEHOSTUNREACH : video_.last_error());
  }
  changed();
}

void RemoteClient::disconnect_server() {
  if (sdk_linked_) unlink_sdk();
  st_.user_disconnect = true;
  if (recording_on_ && recorder_.active()) {
    recorder_.stop(plat::local_time());
  }
  if (talking_) {
    if (video_open_) send_message(MsgTalkStop);
    stop_talk_input();
    set_item(item::kTalk, std::nullopt, std::nullopt, std::string("发话"));
    model_.status_red = false;
  }
  talk_compress_ = false;
  for (const char* id : {item::kCompressG729, item::kCompressDsp, item::kCompressZip})
    set_item(id, true, std::nullopt, std::nullopt, false);
  set_item(item::kCompressStop, false);
  if (video_open_) {
    send_channel_request(true);
    // A graceful close delivers the stop request before the end of the stream.
    video_.shutdown_send();
  }
  video_.close();
  video_open_ = false;
  read_held_ = false;
  end_catch_up();
  await_key_ = false;
  st_.connecting = false;
  speech_.playback.reset();
  if (dialled_) dialled_ = false;  // the dial-up line is hung up
  set_timer_state(kLinkTimer, false);
  changed();
}

void RemoteClient::on_video_socket(plat::LParam l) {
  const uint32_t ev = plat::net::select_event(l);
  const int err = plat::net::select_error(l);
  if (ev == plat::net::FD_CONNECT) {
    on_connect_event(err);
  } else if (ev == plat::net::FD_READ) {
    if (err) on_socket_error(2, err);
    on_read_event();
  } else if (ev == plat::net::FD_CLOSE) {
    on_disconnect_event();
  }
}

void RemoteClient::on_connect_event(int error) {
  if (error != 0) {
    st_.connecting = false;
    append_log("失败.");
    app_exception(std::string(socket_event_kind(3)) + "错误!错误编号(" + std::to_string(error) + ")!");
    video_.close();
    video_open_ = false;
    changed();
    return;
  }
  video_open_ = true;
  st_.user_disconnect = false;
  append_log("成功.");
  st_.first_entry = true;
  reset_camera_menu(1);
  st_.connecting = false;
  parser_.reset();
  read_held_ = false;
  send_login();
  // Without "保存口令(&S)" the login dialog forgets what was typed; the
  // window itself keeps it for its own reconnects (a camera change, a new
  // recording file, a relink) for as long as it runs.
  if (!st_.keep_login) st_.login_fields_forgotten = true;
  send_channel_request(false);
  model_.memo_enabled = false;
  send_message(MsgServerInfo);
  // Until its first stream parameters come, the server has TimeOut seconds
  // from now, however it fills them (the link timer watches).
  st_.awaiting_param = true;
  st_.connected_time = st_.last_data_time = plat::clock().monotonic();
  st_.file_requested = st_.talk_requested = false;
  set_timer_state(kLinkTimer, true);
  changed();
}

void RemoteClient::on_read_event() {
  if (!video_open_) return;
  // The ring is never overwritten: when it has too little room, the bytes
  // already there are parsed first, and no more is taken than fits.
  int rounds = 0;
  while (parser_.ring().room() < kReadChunk && rounds++ < 100) {
    const uint32_t before = parser_.ring().available();
    parser_.parse();
    if (parser_.ring().available() == before) break;
  }
  const uint32_t want = std::min<uint32_t>(kReadChunk, parser_.ring().room());
  if (want == 0) {
    if (parser_.parsing()) {
      // A handler holds the parse (its message box is open). What does not
      // fit stays in the socket, and the server's own pacing holds its
      // stream, until the parse goes on; the read goes on after it. No read
      // notice comes meanwhile (only a read asks for the next), so nothing
      // spins while the box is open.
      read_held_ = true;
      return;
    }
    // The parse ran and freed nothing: the stream cannot be trusted. That is
    // a fault of the link, not the user's end of it: reconnect.
    log("接收缓冲已满!");
    relink_after_fault();
    return;
  }
  read_held_ = false;
  // Catching up already when this read was made: it reads what waited while
  // the parse was held, not something read before the hold.
  const bool catching_at_read = catching_up_;
  const int n = video_.recv(read_buffer_.get(), int(want));
  if (n > 0) {
    static const char spin[] = "-\\|/";
    model_.panels[1] = std::string(1, spin[spinner_++ % 4]);
    parser_.ring().append(read_buffer_.get(), uint32_t(n));
  }
  // Packets left from an earlier turn are parsed whether or not this read
  // brought more.
  parser_.parse();
  // The parser takes a bounded number of packets per turn. What is left in
  // the ring is parsed at the next turn of the message loop, not when more
  // data happens to arrive: a read notice stands for all the data waiting,
  // so none may come. The turn comes by a message of its own (socket
  // notices are taken only with the socket's id), and one waits at a time.
  // A read held while a handler held the parse goes on the same way, once
  // the parse is free again.
  if ((parser_.ran_out_of_turns() || read_held_) && !parser_.parsing() && !parse_more_posted_)
    parse_more_posted_ = plat::post_message(window_, WM_RV_PARSE_MORE, 0, 0);
  if (catching_up_ && !parser_.parsing() && !parser_.ran_out_of_turns() && !read_held_) {
    // The ring is parsed. A read that did not fill its buffer found the
    // socket empty: the stream is read up to now. Otherwise the socket may
    // hold more, read at the next turn of the loop.
    if (catching_at_read && n < int(want))
      finish_catch_up();
    else if (!parse_more_posted_)
      parse_more_posted_ = plat::post_message(window_, WM_RV_PARSE_MORE, 0, 0);
  }
  changed();
}

void RemoteClient::on_disconnect_event() {
  if (sdk_linked_) unlink_sdk();
  if (received_file_) abandon_file("");
  video_.close();
  video_open_ = false;
  append_log("");
  log("断开.");
  model_.memo_enabled = true;
  set_timer_state(kLinkTimer, false);
  if (output_running_) {
    set_item(item::kListen, std::nullopt, std::nullopt, std::string("开始监听"));
    listen_requested_ = false;
    stop_listening();
  }
  if (!st_.user_disconnect) {
    set_timer_state(kReLinkTimer, true);
    set_timer_state(kCheckRelinkTimer, true);
    ++st_.retries;
    st_.consecutive_retries = 0;
  }
  changed();
}

void RemoteClient::on_socket_error(int kind, int code) {
  log(std::string(socket_event_kind(kind)) + "错误!错误编号(" + std::to_string(code) + ")!");
}

void RemoteClient::unknown_run_too_long() {
  log("数据流无法解析，断开连接!");
  relink_after_fault();
}

void RemoteClient::relink_after_fault() {
  disconnect_server();
  // The link is not to be trusted, but the user did not end it: reconnect,
  // counted in the status bar's retries as every other relink is.
  st_.user_disconnect = false;
  if (st_.keep_trying) {
    set_timer_state(kReLinkTimer, true);
    set_timer_state(kCheckRelinkTimer, true);
    ++st_.retries;
    st_.consecutive_retries = 0;
  }
}

// --- Parser events -----------------------------------------------------------

void RemoteClient::log(std::string_view line) {
  model_.log.emplace_back(line);
  if (model_.log.size() > 5000) model_.log.erase(model_.log.begin(), model_.log.begin() + 1000);
}

void RemoteClient::append_log(std::string_view text) {
  if (model_.log.empty()) model_.log.emplace_back();
  model_.log.back() += text;
}

void RemoteClient::info(std::string_view line) { model_.info = std::string(line); }
void RemoteClient::packet_status(std::string_view text) { model_.packet_status = std::string(text); }
void RemoteClient::data_arrived() { st_.last_data_time = plat::clock().monotonic(); }

void RemoteClient::set_caption_and_labels() {
  const std::string now = date_time_text(plat::local_time());
  model_.caption = st_.server_name + " " + st_.server_address + " " + st_.camera_name + " " + now;
  model_.server_label = st_.server_name + " " + st_.server_address;
  model_.camera_label = st_.camera_name;
  model_.connected_label = now;
}

void RemoteClient::video_param(const uint8_t* p) {
  st_.awaiting_param = false;
  st_.frame_number_mode = false;
  packet_status("视频参数包");
  const auto v = VideoParamPacket::parse(p);
  st_.camera_name = peer_text(p + 24, kVideoParamTitleSize);
  set_caption_and_labels();
  if (v.fourcc == 0) {
    plat::post_message(window_, ReloginMessage, 1, 0);
    return;
  }
  if (p[83] == kAuthInvite) {
    if (video_open_) send_message(MsgAuthRequest);
    if (opts_.reset_option) send_message(MsgSendSizes, 0, 0, uint16_t(opts_.audio_data), uint16_t(opts_.video_buf_size));
  }
  st_.scramble = false;
  // A new stream: pictures kept back or awaited belong to the one before.
  kept_back_.clear();
  await_key_ = false;
  std::string log_text, info_text;
  display_.configure(v.fourcc, int(v.width), int(v.height), log_text, info_text);
  if (!log_text.empty()) log(log_text);
  if (!info_text.empty()) info(info_text);
  stats_ = Stats{0, 0, plat::clock().monotonic()};
  if (live_view_) live_stats_ = Stats{0, 0, plat::clock().monotonic()};
  shown_average_.clear();
  shown_rate_.clear();
  st_.connected_time = st_.last_data_time = plat::clock().monotonic();
  set_timer_state(kLinkTimer, true);
  set_timer_state(kReLinkTimer, false);
  set_timer_state(kCheckRelinkTimer, false);
  if (recording_on_) create_recording();
}

void RemoteClient::dislink() {
  st_.user_disconnect = true;
  st_.keep_trying = false;
}

void RemoteClient::frame_number(uint32_t number) {
  st_.frame_number_mode = true;
  st_.new_frame_number = true;
  st_.frame_number = number;
}

void RemoteClient::message(const uint8_t* p) {
  const auto m = MessagePacket::parse(p);
  switch (m.code()) {
    case MsgServerVersion:
      st_.scramble = m.flag() != 0;
      log(peer_text(&m.bytes[76], kMessageTextSize));
      break;
    case MsgChannelEntry:
      handle_channel_entry(m);
      break;
    case MsgTalkReply:
      // Only the answer to this client's own request counts.
      if (!st_.talk_requested) break;
      st_.talk_requested = false;
      if (m.flag() != 0) {
        if (start_talk_input() != 0) {
          // Granted, but this machine cannot talk: the slot goes back to the
          // server at once (before the box, which may be open a while), and
          // the menu and the status bar stay as they were.
          if (video_open_) send_message(MsgTalkStop);
          plat::message_box("初始化声卡错误！", "", 0);
          break;
        }
        set_item(item::kTalk, std::nullopt, std::nullopt, std::string("停止发话"));
        model_.status_red = true;
      } else {
        plat::message_box("目前有连接正在发话，请稍侯再试！", "", 0);
      }
      break;
    case MsgGetFile:
      // A grant or refusal nobody asked for is dropped: no file is taken
      // and no box is shown for it.
      if (!st_.file_requested) break;
      st_.file_requested = false;
      if (m.flag() == 1) {
        st_.file_granted = true;
        info("请求被许可，请稍候!");
      } else if (m.sub() == 1) {
        plat::message_box("密码错误！请确认后重试!", "", 0);
      } else {
        plat::message_box("目前正有连接在进行请求，请稍候重试", "", 0);
      }
      break;
    case MsgClientList:
      handle_client_list(m);
      break;
    case MsgServerKind:
      handle_server_kind(m);
      break;
    default:
      break;
  }
}

void RemoteClient::handle_channel_entry(const MessagePacket& m) {
  if (st_.first_entry) {
    st_.first_entry = false;
    reset_camera_menu(0);
  }
  const int ch = m.word(0);
  if (ch < 1 || ch > 64) return;
  MenuState& it = item(item::camera(ch));
  it.visible = true;
  it.enabled = m.flag() != 0;
  if (ch == st_.camera) {
    item(item::kAudioMenu).enabled = m.flag2() != 0;
    item(item::kServerSound).caption = m.flag3() != 0 ? "开启服务器音频发送" : "关闭服务器音频发送";
  }
  std::string name = peer_text(&m.bytes[76], kMessageTextSize);
  // The caption goes into ini keys and menus: control bytes are left out.
  for (auto& c : name)
    if (uint8_t(c) < 0x20) c = ' ';
  it.caption = name.empty() ? std::to_string(ch) : name;
  save_host_camera_info(st_.server_address, st_.server_name, it.caption, ch, launch_.keep_titles);
}

void RemoteClient::handle_server_kind(const MessagePacket& m) {
  st_.verified = true;
  st_.keep_trying = true;
  set_window_visible();
  st_.camera_name = peer_text(&m.bytes[76], kMessageTextSize);
  set_caption_and_labels();
  if (m.sub() == 5) init_and_link_sdk(st_.server_address, m.sub2());
}

void RemoteClient::handle_client_list(const MessagePacket& m) {
  char b[160];
  std::string e;
  std::snprintf(b, sizeof b, "编号:%02.2d 通道:%02.2d", m.sub(), m.sub2());
  e += b;
  e += "\r\n IP:" + peer_text(&m.bytes[76], kMessageTextSize);
  std::snprintf(b, sizeof b, "%04.4d-%02.2d-%02.2d %02.2d:%02.2d:%02.2d", m.word(0), m.word(1), m.word(2), m.word(3),
                m.word(4), m.word(5));
  e += "\r\n 连接时间:" + std::string(b);
  e += "\r\n 宽:" + std::to_string(m.value(0)) + " 高:" + std::to_string(m.value(1));
  e += "\r\n 质量:" + std::to_string(m.value(2)) + " 数据率:" + std::to_string(m.value(3)) +
       " 关键帧:" + std::to_string(m.value(4));
  e += m.flag() != 0 ? "\r\n 连接中" : "\r\n 已断开";
  add_state_entry(e);
}

void RemoteClient::add_state_entry(std::string entry) {
  model_.state_entries.push_back(std::move(entry));
  if (model_.state_entries.size() > kMaxStateEntries)
    model_.state_entries.erase(model_.state_entries.begin(),
                               model_.state_entries.begin() + std::ptrdiff_t(model_.state_entries.size() - kMaxStateEntries));
}

void RemoteClient::auth_challenge(const uint8_t* packet, uint32_t total) {
  info("身份验证!");
  const auto answer = answer_challenge(packet + 8, total - 8);
  if (answer) {
    st_.verified = true;
    st_.keep_trying = true;
    set_window_visible();
    const auto b = build_auth(answer->data(), answer->size());
    send_bytes(b.data(), b.size());
  }
  if (launch_.server_sound && video_open_) {
    send_message(MsgAudioSend, 1);
    item(item::kServerSound).caption = "关闭服务器音频发送";
  }
  if (launch_.listen && !listen_requested_) listen_command();
}

// The file is written beside its final name and takes that name whole when
// its last block came, so a transfer that breaks off or oversteps leaves the
// old file as it was.
namespace {
std::string part_name(const char* name) { return std::string(name) + ".part"; }
}  // namespace

void RemoteClient::abandon_file(const std::string& why) {
  received_file_.reset();
  if (st_.file_receiving) plat::delete_file(part_name(fetched_file_name()));
  st_.file_receiving = false;
  st_.file_granted = false;
  if (!why.empty()) info(why);
}

const char* RemoteClient::fetched_file_name() const {
  return st_.requested_file_kind == 1 ? "C:\\vql-Video\\System1.Opt" : "C:\\vql-Video\\Note1.Opt";
}

void RemoteClient::file_block(const uint8_t* head, const uint8_t* data, uint32_t n) {
  const uint32_t block = get_u32(head + 8);
  const uint32_t delivered = get_u32(head + 12);
  const uint32_t size = get_u32(head + 20);
  info(std::to_string(block) + "/" + std::to_string(size));
  // File blocks are taken only after the server granted this client's request,
  // for a file within the size limit and the drive's free space.
  if (block == 0 && st_.file_granted && !st_.file_receiving) {
    const auto space = plat::disk_space('C');
    if (size > kMaxFetchedFile || !space || uint64_t(size) + kMaxFetchedFile > space->free) {
      st_.file_granted = false;
      info("文件过大，不接收!");
      return;
    }
    plat::create_directories("C:\\vql-Video");
    received_file_ = plat::File::open(part_name(fetched_file_name()), plat::File::Mode::CreateAlways);
    if (received_file_) {
      info("开始接收文件!");
      st_.file_receiving = true;
      st_.file_size = size;
      st_.file_written = 0;
    }
  }
  if (!st_.file_receiving || !received_file_) return;
  if (size != st_.file_size || n > st_.file_size - st_.file_written) {
    abandon_file("文件过大，不接收!");
    return;
  }
  if (received_file_->write(data, n) != int64_t(n)) {
    abandon_file("文件写入失败!");
    return;
  }
  st_.file_written += n;
  if (delivered >= size) {
    received_file_.reset();
    const std::string part = part_name(fetched_file_name());
    const auto bytes = plat::read_file(part, kMaxFetchedFile);
    plat::delete_file(part);
    st_.file_receiving = false;
    st_.file_granted = false;
    if (bytes && plat::replace_file_atomic(fetched_file_name(), *bytes)) info("接收完毕，关闭文件!");
    else info("文件写入失败!");
  }
}

bool RemoteClient::ask_login() {
  LoginFields f;
  if (!st_.login_fields_forgotten) {
    f.user = st_.user;
    f.password = st_.password;
  }
  f.keep = st_.keep_login;
  f.panel_line = st_.server_name + " " + st_.server_address;
  login_dialog_shown_ = true;
  const bool ok = dialogs_.login(f);
  login_dialog_shown_ = false;
  if (!ok) return false;
  st_.password = f.password;
  st_.user = f.user;
  st_.keep_login = f.keep;
  st_.login_fields_forgotten = false;
  return true;
}

void RemoteClient::relogin() {
  if (login_dialog_shown_) return;
  if (!ask_login()) {
    // The user would not log in again: the window stops relinking with the
    // name and password the server refused; a camera, the server dialog or
    // a recording connects again.
    st_.keep_trying = false;
    set_timer_state(kReLinkTimer, false);
    set_timer_state(kCheckRelinkTimer, false);
    return;
  }
  connect_server();
}

// --- Timers ------------------------------------------------------------------

void RemoteClient::link_tick() {
  const auto now = plat::clock().monotonic();
  if (parser_.parsing()) {
    // A handler holds the parse (its message box is open): what the server
    // sends waits in the ring and the socket, unread. That is not the
    // server's silence; the silence counts from when the parse goes on.
    st_.last_data_time = now;
    if (st_.awaiting_param) st_.connected_time = now;
    // What waits is old by the time the parse goes on: the client catches
    // up with it instead of playing it.
    catching_up_ = true;
    catch_up_ticks_ = 0;
  } else if (catching_up_ && ++catch_up_ticks_ >= 3) {
    // A stream that comes faster than it is read through is not caught up
    // with: after a few seconds what was kept back is shown all the same.
    finish_catch_up();
  }
  if (st_.awaiting_param) {
    // A server silent, or too slow to send its stream parameters, is dropped.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - st_.connected_time).count() >
        int64_t(opts_.time_out) * 1000) {
      log("系统认为超时!");
      st_.awaiting_param = false;
      disconnect_server();
      st_.user_disconnect = false;
      set_timer_state(kReLinkTimer, true);
      set_timer_state(kCheckRelinkTimer, true);
      ++st_.retries;
      st_.consecutive_retries = 0;
    }
    return;
  }
  const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now - st_.connected_time).count();
  char b[64];
  std::snprintf(b, sizeof b, "%02.2d %02.2d:%02.2d:%02.2d", int(s / 86400), int(s / 3600 % 24), int(s / 60 % 60),
                int(s % 60));
  model_.panels[7] = b;
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - st_.last_data_time).count() >
      int64_t(opts_.time_out) * 1000) {
    log("系统认为超时!");
    set_timer_state(kReLinkTimer, true);
    set_timer_state(kCheckRelinkTimer, true);
    ++st_.retries;
    st_.consecutive_retries = 0;
    set_timer_state(kLinkTimer, false);
  }
}

void RemoteClient::relink_tick() {
  if (!st_.verified && !st_.keep_trying) return;
  set_timer_state(kReLinkTimer, false);
  if (lookup_mode_) {
    log("启动网上查找功能!");
    st_.host_name.clear();
    restart_lookup();
  } else {
    connect_server();
  }
}

void RemoteClient::check_relink_tick() {
  if (st_.link_timer_on) {
    set_timer_state(kCheckRelinkTimer, false);
    return;
  }
  set_timer_state(kReLinkTimer, true);
  ++st_.consecutive_retries;
  if (st_.consecutive_retries > st_.longest_run) st_.longest_run = st_.consecutive_retries;
}

}  // namespace remoteview
