// The app bar's logic: its sixteen buttons (command, picture, hint, group,
// Tag) and their places, the rights each command needs (the bar checks the
// operator's rights itself, since nothing updates its buttons after
// creation), the listen menu, the window-list menu and the items' actions.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "recstation/app/dialog_services.h"
#include "recstation/app/program_slots.h"

namespace rec {

enum class AppBarCommand {
  ZoomIn,
  ZoomOut,
  RestoreZoom,
  Select,
  Snapshot,
  Listen,
  Volume,
  Quality,
  Journal,
  MaskToggle,
  Desktop,
  ConfigApplet,
  PhotoManager,
  Map,
  WindowList,
  Help,
};

struct AppBarButton {
  AppBarCommand command;
  int bitmap;  // resource module bitmap number
  int images;  // glyphs in the bitmap
  int hint;    // text number
  int group;   // 0: none; buttons of a group are all-up toggles, one down at a time
  int tag;
};
inline constexpr int kAppBarButtons = 16;
const std::array<AppBarButton, kAppBarButtons>& AppBarButtons();
inline constexpr int kAppBarFirstLeft = 400;
inline constexpr int kLockButtonHint = 43;

struct AppBarGeometry {
  std::array<int, kAppBarButtons> left{};
  int top = 0;
  int width = 0;  // the form: the help button's left + 32
};
// Buttons side by side from left 400, each at the previous left + width.
AppBarGeometry AppBarLayout(const std::array<int, kAppBarButtons>& widths);

// The right a command needs (0: none).
uint32_t AppBarRight(AppBarCommand command);
bool AppBarAllows(AppBarCommand command, uint32_t rights);

struct ListenMenuItem {
  std::string caption;
  int tag = 0;
  bool enabled = true;
  bool checked = false;
};
// Per card 1..count "<text 42> <k>" (disabled when the card is absent), then
// "<text 53>" with Tag 0, checked.
std::vector<ListenMenuItem> ListenMenuItems(const CardList& cards);

inline constexpr uint32_t kWmVidhostControl = 6581;
inline constexpr uint32_t kWmAlarmCaller = 6582;
// The slots of ProgramWindowSlots (program_slots.h): 4 the server's status
// window, 5 the alarm-calling program, 6 the configuration applet.
inline constexpr int kSlotAlarmCaller = kSlotSirenline;

struct WindowListItem {
  enum Kind { VidHost, DvrCfg, AlarmCall } kind = VidHost;
  std::string caption;
  plat::Hwnd window = 0;
  int image = 0;
};
// The first item (text 210, image 0), then the configuration applet's
// window (slot 6, image 2) when it exists, then the alarm-calling program's
// (slot 5, image 1) when "Alarm Alert" is on and it exists; captions are the
// windows' titles, at most 256 characters.
std::vector<WindowListItem> AppBarWindowList(const RecorderServices& services);
// What a click on an item does.
void WindowListItemClick(const RecorderServices& services, const WindowListItem& item);

// The commands that start programs.
inline constexpr const char* kAppBarConfigApplet = "VqlCfg.exe";  // the applet program (no control panel here)
inline constexpr const char* kAppBarPhotoManager = "Snapshelf.Exe";
inline constexpr const char* kAppBarHelpFile = "TKX5100.hlp";
void StartConfigApplet(const RecorderServices& services);
void StartPhotoManager(const RecorderServices& services);
void OpenHelpFile(const RecorderServices& services);

}  // namespace rec
