// The main window's frame: creation, the first show with the settings and the
// launch line, menus and their states, the clock timer, resizing and close.
#include <cstdio>

#include "outside/kzg729a/kz_g729a.h"
#include "outside/ravclient/ravclient.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/sound.h"
#include "remoteview/app/remote_client.h"

namespace remoteview {

// The window must exist first: its handle is what timers, socket notices and posted messages are
// addressed to. The read buffer's 8192 bytes equal kReadChunk, the most on_read_event asks the
// socket for in one read, so the two sizes must change together.
RemoteClient::RemoteClient(ClientDialogs& dialogs)
    : dialogs_(dialogs), parser_(*this), read_buffer_(new uint8_t[8192]) {
  // The callback holds a bare this, so the object must stay at one address until the destructor
  // has destroyed the window.
  window_ = plat::create_window(kWindowClass, "Remoteview", [this](const plat::Msg& m) { return window_proc(m); });
  kz_g729a_init_decoder();
  kz_g729a_init_encoder();
  build_menu();
}

// Teardown runs from the sources of events to the window: the alive flag drops first, then sound,
// timers and sockets go, and the window is destroyed last because kill_timer still needs its
// handle.
RemoteClient::~RemoteClient() {
  *alive_ = false;
  if (wave_in_) wave_in_->stop();
  wave_in_.reset();
  wave_out_.reset();
  // Timer ids start at 1, so slot 0 is skipped, and only timers marked as running are killed.
  for (uint32_t id = 1; id < timers_.size(); ++id)
    if (timers_[id]) plat::kill_timer(window_, id);
  video_.close();
  lookup_.close();
  if (window_) plat::destroy_window(window_);
}

// The revision rises before the listener runs, so a listener that reads the model already finds
// the new number.
void RemoteClient::changed() {
  ++model_.revision;
  if (listener_) listener_();
}

// Starts or stops one timer and keeps timers_ in step with it. An id beyond timers_ is ignored.
// Stopping a timer that is not running does nothing, while starting one that runs sets it again.
void RemoteClient::set_timer_state(uint32_t id, bool on) {
  if (id >= timers_.size()) return;
  // Indexed by timer id, in milliseconds: id 3 fires once a minute, id 5 every five seconds. The
  // bounds check above looks at timers_, not at this table, so a new timer needs an entry in both.
  static const uint32_t intervals[] = {0, 1000, 1000, 60000, 1000, 5000};
  if (on)
    plat::set_timer(window_, id, intervals[id]);
  else if (timers_[id])
    plat::kill_timer(window_, id);
  timers_[id] = on;
  // check_relink_tick reads this copy: once the link timer runs again, it stops asking for further
  // relinks.
  if (id == kLinkTimer) st_.link_timer_on = on;
}

// Handled messages end in changed(), even when a stale socket notice was dropped; others return 0
// without touching the revision. An exception from a handler ends here as a line in the model's
// info and does not leave the window callback.
plat::LResult RemoteClient::window_proc(const plat::Msg& m) {
  try {
    switch (m.message) {
      case WM_RV_VIDEO_SOCKET:
        // connect_server replaces the socket, and notices of the old one may still be queued.
        // Comparing the id keeps a late close of the old link from ending the new one.
        if (video_.valid() && m.wparam == video_.id()) on_video_socket(m.lparam);
        break;
      case WM_RV_PARSE_MORE:
        // Cleared before the read, because on_read_event posts the next turn only while this flag
        // is false. Cleared afterwards, it would lose track of a turn just posted.
        parse_more_posted_ = false;
        on_read_event();
        break;
      case WM_RV_LOOKUP_SOCKET:
        if (lookup_.valid() && m.wparam == lookup_.id()) on_lookup_socket(m.lparam);
        break;
      case WM_RV_RECORD_FAILED:
        say_record_failed();
        break;
      case WM_RV_TALK_BUFFER:
        on_talk_buffer();
        break;
      case WM_RV_PLAY_DONE:
        fill_output();
        break;
      case plat::WM_TIMER:
        on_timer(uint32_t(m.wparam));
        break;
      case ReloginMessage:
        // video_param posts this with 1 when the stream parameters carry no codec. Posting it, not
        // calling relogin directly, lets the packet's handler return before the login dialog
        // opens.
        if (m.wparam == 1) relogin();
        break;
      case RavClientMessage:
        log(std::to_string(m.wparam) + " " + std::to_string(m.lparam));
        break;
      default:
        return 0;
    }
  } catch (const std::exception& e) {
    app_exception(e.what());
  }
  changed();
  return 0;
}

void RemoteClient::on_timer(uint32_t id) {
  switch (id) {
    case kLinkTimer: link_tick(); break;
    case kReLinkTimer: relink_tick(); break;
    case kCheckRelinkTimer: check_relink_tick(); break;
    case kTimer1: timer1_tick(); break;
    case kXgTimer: patrol_tick(); break;
    default: break;
  }
}

// Replaces the info line with the text behind a time stamp; an earlier message there is lost. A
// stamp such as "2024-01-02 03:04:05 " takes 20 characters and a NUL, well within the buffer.
void RemoteClient::app_exception(const std::string& what) {
  const plat::LocalTime t = plat::local_time();
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute, t.second);
  model_.info = b + what;
}

// An empty optional leaves its property as it was. For example, disconnect_server passes true,
// nothing, nothing, false for the compression entries: they become enabled and unchecked, and keep
// their visibility and caption. An unknown id gets a new entry.
void RemoteClient::set_item(const std::string& id, std::optional<bool> enabled, std::optional<bool> visible,
                            std::optional<std::string> caption, std::optional<bool> checked) {
  MenuState& it = model_.menu[id];
  if (enabled) it.enabled = *enabled;
  if (visible) it.visible = *visible;
  if (caption) it.caption = *caption;
  if (checked) it.checked = *checked;
}

void RemoteClient::build_menu() {
  auto add = [&](const std::string& id, const std::string& caption) { model_.menu[id].caption = caption; };
  add(item::kServer, "服务器");
  add(item::kCameraMenu, "摄像机");
  for (int c = 1; c <= 64; ++c) {
    add(item::camera(c), std::to_string(c));
    // All 64 entries exist from the start, but only 1 to 16 show. handle_channel_entry reveals a
    // higher one when the server reports that channel.
    item(item::camera(c)).visible = c <= 16;
  }
  add(item::kRecordStart, "开始");
  add(item::kRecordStop, "停止");
  item(item::kRecordStop).enabled = false;
  add(item::kPlayback, "回放");
  add(item::kSizeMenu, "分辩率");
  // Size entries are keyed by the table's tag, not by the loop index.
  for (int i = 0; i < 5; ++i) add(item::size(picture_sizes()[i].tag), picture_sizes()[i].caption);
  item(item::size(2)).checked = true;
  add(item::kCompress, "压缩");
  add(item::kPatrolMenu, "巡更");
  add(item::kPatrolStart, "开始");
  add(item::kPatrolStop, "停止");
  item(item::kPatrolStop).enabled = false;
  add(item::kPatrolSetup, "设置");
  add(item::kAbout, "关于");
  add(item::kLogin, "登录密码");
  add(item::kDisplayMenu, "显示控制");
  add(item::kHideStatus, "隐藏状态档");
  add(item::kHideDetail, "隐藏详细档");
  add(item::kLiveStats, "显示即时状态");
  add(item::kAudioMenu, "音频控制");
  add(item::kListen, "开始监听");
  add(item::kTalk, "发话");
  add(item::kAudioCompressMenu, "音频压缩");
  add(item::kCompressG729, "G.729A压缩");
  add(item::kCompressDsp, "DSP Group压缩");
  add(item::kCompressZip, "无损压缩");
  add(item::kCompressStop, "停止音频压缩");
  item(item::kCompressStop).enabled = false;
  add(item::kClearSound, "清除语音缓冲");
  add(item::kServerSound, "开启服务器音频发送");
  add(item::kFullScreen, "满屏显示");
  add(item::kRemoteMenu, "远程控制");
  add(item::kFetch, "获取系统设置或系统日志");
  add(item::kState, "获取网络服务当前状态");
  add(item::kSendSizes, "设定网络传送参数");
  item(item::kSendSizes).visible = false;
  add(item::kEvenRate, "音视频匀速发送");
  add(item::kLight, "远程开灯");
  add(item::kLock, "远程开锁");
  add(item::kDisconnect, "断开连接");
  add(item::kCloseWindow, "关闭窗口");
  add(item::kDiagMenu, "测试");
  item(item::kDiagMenu).visible = false;
  add(item::kDiagInit, "初始化");
  add(item::kDiagStart, "开始连接");
  add(item::kDiagState, "获取状态");
  add(item::kDiagStop, "断开连接");
  add(item::kDiagCleanup, "结束");
  set_window_visible();
}

// Enables or disables the entries that need a verified login; it does not show or hide anything.
// It must run after each change of st_.verified, as it does in connect_server, auth_challenge and
// handle_server_kind, or the menu keeps the old state.
void RemoteClient::set_window_visible() {
  for (const char* id : {item::kPlayback, item::kDisplayMenu, item::kAudioMenu, item::kFullScreen, item::kRemoteMenu,
                         item::kPatrolMenu})
    item(id).enabled = st_.verified;
}

// Mode 1, on connecting, shows cameras 1 to 16 under plain numbers. Mode 0, at the first channel
// entry, hides them again, so that the entries which follow reveal the channels the server really
// has.
void RemoteClient::reset_camera_menu(int mode) {
  for (int c = 1; c <= 16; ++c) {
    MenuState& it = item(item::camera(c));
    it.visible = mode == 1;
    it.enabled = true;
    it.caption = std::to_string(c);
  }
  // Stored titles are cleared at this point because handle_channel_entry saves the first new title
  // right after this call; clearing later would wipe it.
  if (mode == 0 && launch_.keep_titles) clear_camera_titles(st_.server_address);
}

// The size is remembered even while the full window is up, but the display then keeps the size
// that resize_full_screen_area gave it.
void RemoteClient::resize_picture_area(int width, int height) {
  area_width_ = width;
  area_height_ = height;
  if (full_window_ == 0) display_.set_display_size(width, height);
  changed();
}

void RemoteClient::resize_full_screen_area(int width, int height) {
  if (full_window_ == 0) return;
  display_.set_display_size(width, height);
  changed();
}

void RemoteClient::fit_video_area() {
  // The window layer sizes the picture area to the requested picture size;
  // the logic keeps the size the pictures are fitted to.
  display_.set_display_size(st_.picture_width, st_.picture_height);
  // A counter, not a flag, so a second request for an unchanged size still differs from no
  // request.
  ++model_.fit_requests;
  changed();
}

// Later steps override earlier ones: stored options come first, then the launch line's values, and
// only then is a connection or lookup started, so it already uses the final login, rate and
// quality.
void RemoteClient::first_show(const std::vector<std::string>& args) {
  item(item::kListen).enabled = true;
  item(item::kServerSound).enabled = true;
  if (!display_.open()) log("解压缩程序加载错误！");
  set_timer_state(kTimer1, true);
  opts_ = read_options();
  // One filled field is enough to take over both: a stored user with an empty password also sets
  // the password to empty.
  if (!opts_.default_user.empty() || !opts_.default_pass.empty()) {
    st_.user = opts_.default_user;
    st_.password = opts_.default_pass;
    st_.keep_login = true;
  }
  model_.status_bar_visible = opts_.disp_state;
  model_.detail_visible = opts_.disp_xs_state;
  item(item::kHideStatus).caption = opts_.disp_state ? "隐藏状态档" : "显示状态档";
  item(item::kHideDetail).caption = opts_.disp_xs_state ? "隐藏详细档" : "显示详细档";
  // The window is fitted to the picture size at every start: the picture
  // area's first size comes from the window's layout, not from the pictures.
  fit_video_area();

  launch_ = parse_launch_line(args);
  if (launch_.record_folder) launch_.record_folder = record_folder_long_form(*launch_.record_folder);
  // Only noted here; first_activation opens the dialog.
  server_dialog_at_activation_ = launch_.server_dialog;
  if (launch_.connect) {
    st_.server_address = launch_.address;
    // connect_server resolves the host name only when the address is empty, so an old name must
    // not remain as a fallback.
    st_.host_name.clear();
    st_.camera = launch_.camera;
    model_.full_screen_caption = launch_.full_screen_caption;
  }
  if (launch_.rate) opts_.rate = *launch_.rate;
  if (launch_.quality) opts_.quality = *launch_.quality;
  if (launch_.hide_display_menu) item(item::kDisplayMenu).visible = false;
  if (launch_.lock_close) {
    item(item::kDisconnect).enabled = false;
    item(item::kCloseWindow).enabled = false;
  }
  if (launch_.password) st_.password = *launch_.password;
  if (launch_.user) {
    st_.user = *launch_.user;
    // With keep_login set, on_connect_event does not mark the login fields as forgotten, and the
    // login dialog is filled in with them.
    st_.keep_login = true;
  }
  // A lookup takes precedence over a direct connection: it empties the address set above and turns
  // on lookup_mode_, which skips the connect below and makes relink_tick search again instead of
  // dialling the old address.
  if (launch_.lookup_name) {
    st_.server_address.clear();
    st_.server_name = *launch_.lookup_name;
    lookup_mode_ = true;
    log("启动网上查找功能!");
    st_.lookup_name = *launch_.lookup_name;
    st_.host_name.clear();
    restart_lookup();
  }
  if (!lookup_mode_ && launch_.connect) {
    if (launch_.record_folder)
      start_recording();
    else
      connect_server();
  }
  item(item::kSendSizes).visible = true;
  model_.window_top = opts_.top;
  model_.window_left = opts_.left;
  model_.minimized = launch_.minimized;
  changed();
}

void RemoteClient::first_activation() {
  if (!server_dialog_at_activation_) return;
  // Cleared before the dialog opens, so another activation while or after it is shown does not
  // open it again.
  server_dialog_at_activation_ = false;
  server_command();
}

void RemoteClient::timer1_tick() {
  const plat::LocalTime t = plat::local_time();
  char b[64];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  model_.panels[6] = b;
  rotation_check();
  lookup_timeout_check();
  model_.panels[8] = "重试:" + std::to_string(st_.retries) + " 最长中止:" + std::to_string(st_.longest_run);
  if (sdk_linked_) {
    // The other server kind's library reports its state; while it records,
    // each second counts as one frame of the file's final name.
    const int32_t s = MP4_ClientGetState(sdk_handle_);
    if (s == 1 || s == 2) {
      static const char spin[] = "-\\|/";
      // Shares spinner_ with on_read_event; modulo 4 picks the next of the four characters.
      model_.panels[1] = std::string(1, spin[spinner_++ % 4]);
      if (sdk_capture_) ++recorder_.frame_index;
    }
  }
}

void RemoteClient::close() {
  st_.closing = true;
  // Position and state are saved before the link, the recording and the display are shut down, in
  // that order. disconnect_server already stops an active recorder, and stop_recording follows if
  // recording is still switched on.
  write_position(model_.window_top, model_.window_left);
  set_timer_state(kTimer1, false);
  disconnect_server();
  if (recording_on_) stop_recording();
  display_.close();
  changed();
}

// Runs a menu entry by its id without looking at the entry's enabled state, which is why several
// branches test st_.verified themselves. An unknown id does nothing except raise the revision.
void RemoteClient::command(const std::string& id) {
  try {
    if (id == item::kServer) server_command();
    else if (id.rfind("camera.", 0) == 0) camera_command(std::stoi(id.substr(7)));
    else if (id.rfind("size.", 0) == 0) picture_size_command(std::stoi(id.substr(5)));
    else if (id == item::kRecordStart) start_recording();
    else if (id == item::kRecordStop) stop_recording();
    else if (id == item::kPlayback) {
      if (st_.verified) plat::win_exec("REELSOLO.EXE");
    }
    else if (id == item::kCompress) compression_command();
    else if (id == item::kPatrolStart) patrol_start();
    else if (id == item::kPatrolStop) patrol_stop();
    else if (id == item::kPatrolSetup) { if (st_.verified) dialogs_.patrol_setup(); }
    else if (id == item::kAbout) dialogs_.about();
    else if (id == item::kLogin) login_command();
    else if (id == item::kHideStatus) layout_command(true);
    else if (id == item::kHideDetail) layout_command(false);
    else if (id == item::kLiveStats) {
      live_view_ = !live_view_;
      item(item::kLiveStats).checked = live_view_;
      // The live figures start from zero at every switch, so they cover only the time since then.
      live_stats_ = Stats{0, 0, plat::clock().monotonic()};
    }
    else if (id == item::kListen) { if (st_.verified) listen_command(); }
    else if (id == item::kTalk) { if (st_.verified) talk_command(); }
    else if (id == item::kCompressG729) { if (st_.verified) talk_compress_command(3); }
    else if (id == item::kCompressDsp) { if (st_.verified) talk_compress_command(1); }
    else if (id == item::kCompressZip) { if (st_.verified) talk_compress_command(2); }
    else if (id == item::kCompressStop) { if (st_.verified) stop_talk_compress(); }
    else if (id == item::kClearSound) { if (st_.verified) speech_.playback.skip_to_end(); }
    else if (id == item::kServerSound) { if (st_.verified) server_sound_command(); }
    else if (id == item::kFullScreen) full_screen_command();
    else if (id == item::kFetch) fetch_command();
    else if (id == item::kState) state_command();
    else if (id == item::kSendSizes) send_sizes_command();
    else if (id == item::kEvenRate) even_rate_command();
    else if (id == item::kLight) light_command();
    else if (id == item::kLock) lock_command();
    else if (id.rfind("diag.", 0) == 0) diagnostic_command(id);
    else if (id == item::kDisconnect) {
      // Clearing keep_trying is not enough by itself, since relink_tick also goes on while
      // st_.verified is set. Both relink timers must stop too, or the window would reconnect after
      // the user left.
      st_.keep_trying = false;
      set_timer_state(kReLinkTimer, false);
      set_timer_state(kCheckRelinkTimer, false);
      disconnect_server();
    }
  } catch (const std::exception& e) {
    app_exception(e.what());
  }
  changed();
}

void RemoteClient::layout_command(bool status_bar) {
  if (status_bar) {
    model_.status_bar_visible = !model_.status_bar_visible;
    // The caption names what the next click does, so it is the opposite of the present state: a
    // visible bar offers to hide.
    item(item::kHideStatus).caption = model_.status_bar_visible ? "隐藏状态档" : "显示状态档";
  } else {
    model_.detail_visible = !model_.detail_visible;
    item(item::kHideDetail).caption = model_.detail_visible ? "隐藏详细档" : "显示详细档";
  }
  write_layout(model_.status_bar_visible, model_.detail_visible);
  fit_video_area();
}

}  // namespace remoteview
