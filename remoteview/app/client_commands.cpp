// The dialogs around the connection, the address look-up and dial-up, the
// second server kind, the patrol and the remote commands.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <cstring>

#include "outside/ravclient/ravclient.h"
#include "platform/text.h"
#include "remoteview/app/lookup_answer.h"
#include "remoteview/app/remote_client.h"
#include "vidhost/vidlink/video_link.h"

namespace remoteview {

using namespace vidlink;

namespace {

// Carries out the client's commands around a connection: finding and choosing a server, changing
// what it sends, patrol recording and remote switches. A server choice either connects at once or
// starts a look-up, which tries the rows of lookup_rows_ in turn through socket messages until one
// gives an address. The second server kind runs through its own library between init_and_link_sdk
// and unlink_sdk, with sdk_linked_ marking that span. These paths share st_, where naming a server
// by server_address clears host_name and the other way round.
constexpr size_t kLookupRequestSize = 48;

// The fixed width and leading zeros matter: patrol_tick compares these strings with those of the
// patrol rows, and text order equals date order only in this form.
std::string date_text(const plat::LocalTime& t) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", t.year, t.month, t.day);
  return b;
}
// Zero-padded for the same reason: "09:30:00" sorts before "10:00:00", while "9:30:00" would sort
// after it.
std::string time_text(const plat::LocalTime& t) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return b;
}

}  // namespace

// --- Look-up -------------------------------------------------------------------

void RemoteClient::start_lookup(const std::string& name) {
  // Begins at the first server row and moves on through next_lookup_server. The index only grows
  // during a look-up, so each row is tried at most once.
  lookup_mode_ = true;
  log("启动网上查找功能!");
  st_.lookup_name = name;
  st_.host_name.clear();
  lookup_index_ = 1;
  // Row 0 holds the titles; the servers are rows 1 and up.
  lookup_rows_ = read_lookup_servers(kBuiltinLookupServer);
  lookup_rows_.insert(lookup_rows_.begin(), LookupServer{"注册IP", "注册端口"});
  // The title row is already in, so a size below 2 means that no server was read. An empty key
  // counts as the end of the list, here and in next_lookup_server.
  if (lookup_rows_.size() < 2 || lookup_rows_[1].key.empty()) {
    log("没有可用的注册服务可启动网上查找功能!");
    return;
  }
  if (lookup_open_) lookup_.close();
  lookup_open_ = false;
  open_lookup_row(1);
}

// Exactly one of lookup_address_ and lookup_host_ is filled, and restart_lookup resolves the host
// when the address is empty.
void RemoteClient::open_lookup_row(size_t row) {
  const LookupServer& r = lookup_rows_[row];
  log("正在" + r.key + "上查找..");
  if (is_ip_string(r.key)) {
    lookup_address_ = r.key;
    lookup_host_.clear();
  } else {
    lookup_address_.clear();
    lookup_host_ = r.key;
  }
  const auto port = parse_int(r.port);
  // An empty, unreadable or out-of-range port, such as "0" or "70000", falls back to
  // default_lookup_port_. The range check comes before the cast, which would otherwise turn 70000
  // into 4464.
  lookup_port_ = r.port.empty() || !port || *port <= 0 || *port > 65535 ? default_lookup_port_ : uint16_t(*port);
  restart_lookup();
}

// Opens a fresh socket for the current row. The outcome of connecting arrives later at
// on_lookup_socket as a window message, including failures known right here, so there is one place
// that moves on to the next server.
void RemoteClient::restart_lookup() {
  lookup_.close();
  lookup_open_ = false;
  auto s = plat::net::Socket::tcp();
  if (!s) return;
  lookup_ = std::move(*s);
  std::string address = lookup_address_;
  if (address.empty()) {
    // The name is resolved within this call, so the caller waits for the answer.
    auto r = plat::net::resolve_ipv4(lookup_host_);
    address = r ? *r : "";
  }
  // Asked for before connect, so that the connect notice has a window to go to.
  lookup_.async_select(window_, WM_RV_LOOKUP_SOCKET, plat::net::FD_CONNECT | plat::net::FD_READ | plat::net::FD_CLOSE);
  if (address.empty()) {
    // Posts the message a failed connect would give: the event in the low 16 bits, the error in
    // the high 16. Posting rather than calling on_lookup_socket lets this call finish first and
    // keeps a row of bad names from nesting calls.
    plat::post_message(window_, WM_RV_LOOKUP_SOCKET, lookup_.id(),
                       plat::LParam(plat::net::FD_CONNECT | (uint32_t(plat::net::WSAEHOSTUNREACH) << 16)));
    return;
  }
  // WSAEWOULDBLOCK is the normal result of a connect still under way, and its FD_CONNECT follows.
  // Other errors are posted as a failed connect.
  if (!lookup_.connect(address, lookup_port_) && lookup_.last_error() != plat::net::WSAEWOULDBLOCK)
    plat::post_message(window_, WM_RV_LOOKUP_SOCKET, lookup_.id(),
                       plat::LParam(plat::net::FD_CONNECT | (uint32_t(lookup_.last_error()) << 16)));
}

// A look-up is one exchange: FD_CONNECT sends the request, then FD_READ and FD_CLOSE gather the
// answer. A failed connect goes on to the next server, but a name that is too long ends the
// look-up, as it would not fit the request to another server either.
void RemoteClient::on_lookup_socket(plat::LParam l) {
  const uint32_t ev = plat::net::select_event(l);
  const int err = plat::net::select_error(l);
  if (ev == plat::net::FD_CONNECT) {
    if (err != 0) {
      log(std::string("查找服务器时发生:连接错误!错误编号(") + std::to_string(err) + ")!");
      app_exception("连接错误!错误编号(" + std::to_string(err) + ")!");
      next_lookup_server();
      return;
    }
    // From here lookup_timeout_check watches this exchange; before this point a failure shows as
    // an FD_CONNECT error.
    lookup_open_ = true;
    // The request has a fixed size and is zeroed first, so the unused bytes after the command and
    // the name are zero.
    uint8_t req[kLookupRequestSize] = {};
    std::memcpy(req, "FINDIP", 6);
    // A registered name longer than the field is refused, not cut.
    const std::string name = plat::utf8_to_cp936(st_.lookup_name);
    // The limit counts code page 936 bytes, not characters: 40 bytes from offset 8 end exactly at
    // 48, and 20 Chinese characters of two bytes each already fill it.
    if (name.size() > 40) {
      log("注册名称过长!");
      lookup_.close();
      lookup_open_ = false;
      return;
    }
    std::memcpy(req + 8, name.data(), name.size());
    lookup_.send(req, sizeof req);
    // Drops bytes left by an earlier server, which would otherwise be read as the start of this
    // answer.
    lookup_answer_.clear();
    // The deadline covers the whole answer; later reads do not extend it.
    lookup_deadline_ = plat::clock().monotonic() + std::chrono::seconds(10);
    return;
  }
  if (ev == plat::net::FD_READ || ev == plat::net::FD_CLOSE) {
    // The answer is read whole: bytes collect until the answer's size (or
    // the peer's end) is reached.
    uint8_t buf[kLookupAnswerMax];
    for (;;) {
      // Asks for no more than the room left, so the collected answer cannot pass kLookupAnswerMax.
      // With 0 or an error the loop ends and the bytes so far wait for the next message.
      const int n = lookup_.recv(buf, int(kLookupAnswerMax - lookup_answer_.size()));
      if (n <= 0) break;
      lookup_answer_.insert(lookup_answer_.end(), buf, buf + n);
      if (lookup_answer_.size() >= kLookupAnswerMax) break;
    }
    // On FD_CLOSE the check is told that no more will come, so it can judge a short answer by what
    // is there.
    if (!lookup_answer_complete(lookup_answer_, ev == plat::net::FD_CLOSE)) return;
    handle_lookup_answer();
  }
}

// A result ends the look-up, even when its address is no IP string; a text or unknown answer moves
// on to the next server.
void RemoteClient::handle_lookup_answer() {
  const LookupAnswer a = parse_lookup_answer(lookup_answer_);
  lookup_answer_.clear();
  if (a.kind == LookupAnswer::kResult) {
    st_.server_address = is_ip_string(a.address) ? a.address : "";
    st_.host_name.clear();
    log("成功查出服务器:" + a.name);
    log("IP地址:" + a.address);
    log("地址更新时间:" + a.updated);
    log("注册IP:" + a.registered_from);
    // The look-up socket is closed and its flag cleared before connecting, so lookup_timeout_check
    // cannot start another server while the found one is being reached.
    lookup_.close();
    lookup_open_ = false;
    if (st_.server_address.empty()) {
      log("未知的查询结果!");
      return;
    }
    if (launch_.record_folder)
      start_recording();
    else
      connect_server();
    return;
  }
  if (a.kind == LookupAnswer::kText) {
    log("域名解析服务返回:" + a.text);
  } else {
    log("未知的查询结果!");
  }
  next_lookup_server();
}

void RemoteClient::lookup_timeout_check() {
  // With lookup_open_ false there is no request waiting, and the deadline may be left from an
  // earlier server.
  if (!lookup_open_ || plat::clock().monotonic() < lookup_deadline_) return;
  log("查找服务器时发生:接收错误!错误编号(" + std::to_string(plat::net::WSAETIMEDOUT) + ")!");
  next_lookup_server();
}

void RemoteClient::next_lookup_server() {
  // Closing first ends the old exchange even when no row is left to open.
  lookup_.close();
  lookup_open_ = false;
  ++lookup_index_;
  if (lookup_index_ < lookup_rows_.size() && !lookup_rows_[lookup_index_].key.empty()) {
    open_lookup_row(lookup_index_);
  } else {
    log("没能在网上查到该主机!");
  }
}

// --- The second server kind ----------------------------------------------------

void RemoteClient::init_and_link_sdk(const std::string& address, int channel) {
  MP4_ClientSetNetPort(5050, 6050);
  if (!MP4_ClientStartup(RavClientMessage, window_)) {
    log("初始化错误!");
    return;
  }
  // Kept in members for two reasons: li.server_address points into sdk_address_, which outlives
  // this call, and full_screen_command links again with the same values.
  sdk_address_ = address;
  sdk_channel_ = channel;
  // Set before MP4_ClientStart and kept even when that fails, because the library has been started
  // and unlink_sdk must still clean it up.
  sdk_linked_ = true;
  MP4_ClientSetShowMode(0, 0);
  MP4_ClientSetTTL(64);
  ClientLinkInfo li{};
  li.channel = uint8_t(channel);
  li.link_mode = 1;
  li.server_address = sdk_address_.c_str();
  li.window = picture_window();
  sdk_handle_ = MP4_ClientStart(&li, [](int32_t, const uint8_t*, uint32_t, uint32_t) {});
  if (sdk_handle_ >= 0) {
    MP4_ClientSetBufferNum(sdk_handle_, 0);
    MP4_ClientSetPlayDelay(sdk_handle_, 0);
  }
  if (recording_on_) {
    sdk_capture_ = true;
    recorder_.frame_index = 0;
    // The file is named after the server's name, or its address when it has none.
    const std::string server = st_.server_name.empty() ? st_.server_address : st_.server_name;
    const std::string path = new_record_file(opts_.record_disk, server, st_.camera_name, st_.camera,
                                             launch_.record_folder, plat::local_time());
    MP4_ClientStartCaptureFile(sdk_handle_, path.c_str());
  }
  if (launch_.server_sound) {
    server_sound_command();
    if (video_open_) {
      send_message(MsgAudioSend, 1);
      item(item::kServerSound).caption = "关闭服务器音频发送";
    }
  }
  if (launch_.listen) listen_command();
}

void RemoteClient::unlink_sdk() {
  // Makes a second call do nothing, so each successful start in init_and_link_sdk is matched by
  // one cleanup. The stream is stopped before the library is closed, and a negative handle means
  // there is no stream to stop.
  if (!sdk_linked_) return;
  sdk_linked_ = false;
  if (sdk_handle_ >= 0) MP4_ClientStop(sdk_handle_);
  MP4_ClientCleanup();
}

// --- Server dialog, camera, picture size, compression, login ------------------

void RemoteClient::server_command() {
  ServerChoice c;
  // Cancel or an empty entry leaves the current server as it was.
  if (!dialogs_.server(c) || c.typed.empty()) return;
  if (c.list_face) {
    for (const auto& e : read_host_entries())
      if (e.name == c.list_name) chosen_host_ = e;
  }
  if (chosen_host_.dial && !chosen_host_.dialstr.empty()) {
    // No dial-up networking on this system: the attempt is reported and the
    // connection is tried all the same.
    model_.caption = "拨号错误：" + std::to_string(623);
    plat::message_box(model_.caption, "", 0);
  }
  if (is_ip_string(c.typed)) {
    st_.server_address = c.typed;
    st_.host_name.clear();
    st_.server_name.clear();
  } else {
    st_.host_name = c.typed;
    st_.server_name = c.typed;
    st_.server_address.clear();
  }
  // Comes after the branches above so that the name picked from the list replaces the typed one.
  if (c.list_face) st_.server_name = c.list_name;
  // An IP address needs no look-up, even when marked as registered; only a registered name goes
  // through the look-up servers.
  if (!c.registered || is_ip_string(c.typed)) {
    lookup_mode_ = false;
    connect_server();
  } else {
    start_lookup(c.typed);
  }
}

void RemoteClient::camera_command(int camera) {
  if (camera < 1 || camera > 64) return;
  // The server dialog takes the place of the switch here, and the camera asked for is not stored.
  if (!st_.connected_once) {
    server_command();
    return;
  }
  st_.camera = camera;
  connect_server();
}

void RemoteClient::picture_size_command(int tag) {
  if (tag < 1 || tag > 5) return;
  if (tag != st_.size_tag) {
    // The old item is unchecked while st_.size_tag still names it.
    item(item::size(st_.size_tag)).checked = false;
    item(item::size(tag)).checked = true;
    st_.size_tag = tag;
    // Tags run from 1 to 5 and the table from 0, so tag 3 reads entry 2.
    st_.picture_width = picture_sizes()[tag - 1].width;
    st_.picture_height = picture_sizes()[tag - 1].height;
    fit_video_area();
  }
  // Choosing the size already in use changes no state but still reconnects.
  connect_server();
}

void RemoteClient::compression_command() {
  CompressionFields f;
  // The dialog edits a copy, so Cancel leaves opts_ untouched.
  f.values = opts_;
  if (!dialogs_.compression(f)) return;
  opts_ = f.values;
  connect_server();
}

void RemoteClient::login_command() {
  // Takes the name and password without reconnecting.
  if (!login_dialog_shown_) ask_login();
}

void RemoteClient::full_screen_command() {
  // A full_window_ that is not 0 means full screen is already showing; a second entry would
  // overwrite its handle.
  if (!st_.verified || full_window_ != 0) return;
  if (sdk_linked_ && sdk_capture_) {
    plat::message_box("当前正在录像,满屏将影响录像！", "", 0);
    return;
  }
  item(item::kFullScreen).enabled = false;
  full_window_ = plat::create_window(kFullWindowClass, model_.full_screen_caption,
                                     [](const plat::Msg&) -> plat::LResult { return 0; });
  model_.full_screen = true;
  // The other server kind's library draws into the window in use.
  if (sdk_linked_) {
    unlink_sdk();
    init_and_link_sdk(sdk_address_, sdk_channel_);
  }
  changed();
  dialogs_.full_screen();
  plat::destroy_window(full_window_);
  // Cleared before the link below is made again, so that full_window_ no longer names the
  // destroyed window.
  full_window_ = 0;
  model_.full_screen = false;
  // The area is 0 by 0 until it has been laid out, and such a size is not passed to the display.
  if (area_width_ > 0 && area_height_ > 0) display_.set_display_size(area_width_, area_height_);
  item(item::kFullScreen).enabled = true;
  if (sdk_linked_) {
    unlink_sdk();
    init_and_link_sdk(sdk_address_, sdk_channel_);
  }
}

// The hidden diagnostic submenu: the library's calls one at a time.
void RemoteClient::diagnostic_command(const std::string& id) {
  if (id == item::kDiagInit) {
    MP4_ClientSetNetPort(5050, 6050);
    if (!MP4_ClientStartup(RavClientMessage, window_)) log("初始化错误!");
  } else if (id == item::kDiagStart) {
    // Uses the address and channel of the last init_and_link_sdk. These diagnostic steps do not
    // change sdk_linked_, so a library started by kDiagInit alone is closed by kDiagCleanup and
    // not by unlink_sdk.
    ClientLinkInfo li{};
    li.channel = uint8_t(sdk_channel_);
    li.link_mode = 1;
    li.server_address = sdk_address_.c_str();
    li.window = picture_window();
    sdk_handle_ = MP4_ClientStart(&li, [](int32_t, const uint8_t*, uint32_t, uint32_t) {});
    log(std::to_string(sdk_handle_));
    if (sdk_handle_ >= 0) {
      MP4_ClientSetBufferNum(sdk_handle_, 30);
      MP4_ClientSetPlayDelay(sdk_handle_, 150);
    }
  } else if (id == item::kDiagState) {
    log(std::to_string(MP4_ClientGetState(sdk_handle_)));
    log(std::to_string(MP4_ClientGetServerChanNum(sdk_address_.c_str())));
  } else if (id == item::kDiagStop) {
    if (sdk_handle_ >= 0) MP4_ClientStop(sdk_handle_);
  } else if (id == item::kDiagCleanup) {
    if (!MP4_ClientCleanup()) log("结束错误!");
  }
}

// --- Patrol ----------------------------------------------------------------------

void RemoteClient::patrol_start() {
  const plat::LocalTime t = plat::local_time();
  // The rows are read once per start; patrol_tick works on this copy, and patrol_active_ is an
  // index into it.
  patrol_ = read_patrol_rows(date_text(t), time_text(t), kDefaultServerAddress);
  item(item::kPatrolStart).enabled = false;
  item(item::kPatrolSetup).enabled = false;
  item(item::kPatrolStop).enabled = true;
  patrol_running_ = true;
  set_timer_state(kXgTimer, true);
}

void RemoteClient::patrol_stop() {
  item(item::kPatrolStart).enabled = true;
  item(item::kPatrolSetup).enabled = true;
  item(item::kPatrolStop).enabled = false;
  patrol_running_ = false;
  set_timer_state(kXgTimer, false);
  // Ends the recording the patrol began, if there is one. Unlike the end of a row in patrol_tick,
  // this does not call disconnect_server.
  if (patrol_active_ >= 0) {
    stop_recording();
    patrol_active_ = -1;
  }
}

// Runs one row at a time. While a row is active the others wait: with rows 08:00:00 to 10:00:00
// and 09:00:00 to 11:00:00, the second starts at a tick after the first has ended.
void RemoteClient::patrol_tick() {
  const plat::LocalTime t = plat::local_time();
  const std::string today = date_text(t), now = time_text(t);
  if (patrol_active_ >= 0) {
    if (now >= patrol_[size_t(patrol_active_)].end_time) {
      stop_recording();
      patrol_active_ = -1;
      disconnect_server();
    }
    return;
  }
  for (size_t i = 0; i < patrol_.size(); ++i) {
    const PatrolRow& r = patrol_[i];
    // A row must begin and end on its own date. One from 22:00:00 to 06:00:00 never matches, since
    // no time is both after its begin and before its end.
    if (r.date != today || r.begin_time > now || r.end_time < now) continue;
    patrol_active_ = int(i);
    if (is_ip_string(r.host)) {
      st_.server_address = r.host;
      st_.host_name.clear();
    } else {
      st_.host_name = r.host;
      st_.server_address.clear();
    }
    const auto cam = parse_int(r.camera);
    // A camera that is no number or outside 1 to 64, such as 0 or 65, becomes camera 1.
    st_.camera = cam && *cam >= 1 && *cam <= 64 ? *cam : 1;
    start_recording();
    return;
  }
}

// --- Remote commands ---------------------------------------------------------------

void RemoteClient::fetch_command() {
  if (!require_connection() || !st_.verified) return;
  if (st_.file_receiving) plat::message_box("正在下载数据，请稍候", "", 0);
  FetchFields f;
  f.kind = 1;
  if (!dialogs_.fetch(f)) return;
  MessagePacket m;
  m.set_code(MsgGetFile);
  m.set_sub(uint8_t(f.kind == 2 ? 2 : 1));
  // The kind and the two flags are set before the request goes out, so they already describe it
  // when the reply comes.
  st_.requested_file_kind = uint8_t(f.kind == 2 ? 2 : 1);
  st_.file_granted = false;
  st_.file_requested = true;
  if (f.kind == 2) {
    m.set_word(0, uint16_t(f.year * 10000 + f.month * 100 + f.day));
    // Keeps the day count within 1 to 365: 0 is sent as 1 and 400 as 365.
    m.set_word(1, uint16_t(std::clamp(f.days, 1, 365)));
  }
  // The administrator password fills at most the 80-byte field.
  const std::string pw = plat::utf8_to_cp936_or_unmatchable(f.password);
  const std::string_view field = plat::cut_cp936(pw, kMessageTextSize);  // whole characters only
  std::memcpy(&m.bytes[76], field.data(), field.size());
  send_bytes(m.bytes.data(), m.bytes.size());
}

void RemoteClient::state_command() {
  if (!st_.verified) return;
  if (video_open_) {
    const plat::LocalTime t = plat::local_time();
    // The entries are added before the dialog opens, so the list it is given includes this query.
    add_state_entry("查看网络状态:" + st_.server_name + " " + st_.server_address);
    add_state_entry("    时间:" + date_text(t) + " " + time_text(t));
    send_message(MsgClientList);
    dialogs_.show_state(model_.state_entries);
    return;
  }
  if (plat::message_box("当前并无任何连接，无法获取!是否查看历史!.", "注意", 1) == 1)
    dialogs_.show_state(model_.state_entries);
}

void RemoteClient::send_sizes_command() {
  if (!st_.verified) return;
  if (!require_connection()) return;
  if (talk_compress_) return;
  std::string a = std::to_string(opts_.audio_data), v = std::to_string(opts_.video_buf_size);
  if (!dialogs_.input("参数输入", "请输入音频发送阀值", a)) return;
  if (!dialogs_.input("参数输入", "请输入视频分割大小", v)) return;
  const auto an = parse_int(a), vn = parse_int(v);
  // Both values are parsed before either is stored, so a bad one leaves opts_ unchanged. The
  // message quotes the first bad value.
  if (!an || !vn) throw std::invalid_argument("'" + (an ? v : a) + "' is not a valid integer value");
  opts_.reset_option = plat::message_box("以后每次连接均自动使用该参数吗？", "注意", 1) == 1;
  opts_.audio_data = *an;
  opts_.video_buf_size = *vn;
  send_message(MsgSendSizes, 0, 0, uint16_t(*an), uint16_t(*vn));
  write_send_sizes(opts_.audio_data, opts_.video_buf_size, opts_.reset_option);
}

// The second argument is the state wanted and the third picks the switch: 1 here, 2 in
// lock_command. light_on_ follows the commands sent, not a report from the server, and the caption
// names what the next click will do.
void RemoteClient::light_command() {
  if (!st_.verified || !require_connection()) return;
  if (light_on_) {
    send_message(MsgRemoteSwitch, 0, 1);
    item(item::kLight).caption = "远程开灯";
  } else {
    send_message(MsgRemoteSwitch, 1, 1);
    item(item::kLight).caption = "远程关灯";
  }
  light_on_ = !light_on_;
}

void RemoteClient::lock_command() {
  if (!st_.verified || !require_connection()) return;
  // The lock keeps no state here: each call sends the same command.
  send_message(MsgRemoteSwitch, 0, 2);
}

void RemoteClient::even_rate_command() {
  if (!st_.verified || !require_connection()) return;
  // Flipped before use, so the message carries the new mode while the caption offers the opposite
  // one.
  even_rate_ = !even_rate_;
  send_message(MsgEvenRate, even_rate_ ? 1 : 0);
  item(item::kEvenRate).caption = even_rate_ ? "音视频正常发送" : "音视频匀速发送";
}

}  // namespace remoteview
