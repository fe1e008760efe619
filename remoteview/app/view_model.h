// What the main window shows, as plain data: the log memo over the picture
// area, the detail panel's labels, the status bar's panels, the caption, the
// menu items' states and the last picture. The client logic writes it; the
// window (or a test) reads it. `revision` grows with every change.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "remoteview/media/display.h"

namespace remoteview {

struct MenuState {
  bool visible = true;
  bool enabled = true;
  bool checked = false;
  std::string caption;
};

// Menu item ids (the window builds its menus from them).
namespace item {
constexpr const char* kServer = "server";
constexpr const char* kRecordStart = "record.start";
constexpr const char* kRecordStop = "record.stop";
constexpr const char* kPlayback = "record.playback";
constexpr const char* kCameraMenu = "camera";
constexpr const char* kSizeMenu = "size";
constexpr const char* kCompress = "compress";
constexpr const char* kPatrolMenu = "patrol";
constexpr const char* kPatrolStart = "patrol.start";
constexpr const char* kPatrolStop = "patrol.stop";
constexpr const char* kPatrolSetup = "patrol.setup";
constexpr const char* kAbout = "about";
constexpr const char* kLogin = "login";
constexpr const char* kDisplayMenu = "display";
constexpr const char* kHideStatus = "display.status";
constexpr const char* kHideDetail = "display.detail";
constexpr const char* kLiveStats = "display.live";
constexpr const char* kAudioMenu = "audio";
constexpr const char* kListen = "audio.listen";
constexpr const char* kTalk = "audio.talk";
constexpr const char* kAudioCompressMenu = "audio.compress";
constexpr const char* kCompressG729 = "audio.compress.g729";
constexpr const char* kCompressDsp = "audio.compress.dsp";
constexpr const char* kCompressZip = "audio.compress.zip";
constexpr const char* kCompressStop = "audio.compress.stop";
constexpr const char* kClearSound = "audio.clear";
constexpr const char* kServerSound = "audio.serversound";
constexpr const char* kFullScreen = "fullscreen";
constexpr const char* kRemoteMenu = "remote";
constexpr const char* kFetch = "remote.fetch";
constexpr const char* kState = "remote.state";
constexpr const char* kSendSizes = "remote.sendsizes";
constexpr const char* kEvenRate = "remote.evenrate";
constexpr const char* kLight = "remote.light";
constexpr const char* kLock = "remote.lock";
constexpr const char* kDisconnect = "disconnect";
constexpr const char* kCloseWindow = "close";
// The hidden diagnostic submenu of the other server kind's library.
constexpr const char* kDiagMenu = "diag";
constexpr const char* kDiagInit = "diag.init";
constexpr const char* kDiagStart = "diag.start";
constexpr const char* kDiagState = "diag.state";
constexpr const char* kDiagStop = "diag.stop";
constexpr const char* kDiagCleanup = "diag.cleanup";
// "camera.1" .. "camera.64", "size.1" .. "size.5"
inline std::string camera(int n) { return "camera." + std::to_string(n); }
inline std::string size(int tag) { return "size." + std::to_string(tag); }
}  // namespace item

struct ViewModel {
  std::string caption;
  std::vector<std::string> log;  // the memo's lines
  bool memo_enabled = true;
  // Detail panel.
  std::string packet_status, server_label, camera_label, connected_label, info;
  int gauge = 0;  // 0..4096
  bool status_bar_visible = true;
  bool detail_visible = false;
  // Status bar panels 1..8 (index 0 unused); 2 and 4 name the values of 3 and 5.
  std::array<std::string, 9> panels{"", "", "帧大小", "", "帧数", "", "", "", ""};
  bool status_red = false;  // while talking
  std::map<std::string, MenuState> menu;
  // The picture drawn over the picture area, when one has been shown.
  bool has_picture = false;
  ShownPicture picture;
  std::string no_signal_text;  // drawn in red over the picture when not empty
  // The state dialog's entries.
  std::vector<std::string> state_entries;
  // Window geometry the logic asks for.
  int window_top = 0, window_left = 0;
  bool minimized = false;
  std::string full_screen_caption;
  bool full_screen = false;
  // Raised each time the picture area is to take the requested picture size
  // (FitVideoArea): the window then changes its size until it does.
  uint64_t fit_requests = 0;
  uint64_t revision = 0;
};

}  // namespace remoteview
