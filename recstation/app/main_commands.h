// The main window's commands as plain logic: the login button, the page
// buttons, the pane tools and their cursors, the volume steps, the desktop
// lock button, cell editing of the motion-area and mask grids with
// drag-paint and undo, the hidden time-label gestures, the keyboard filter
// of the desktop lock, the owner-drawn menu items and the watchdog test.
// The screen (Qt) turns clicks into these calls and shows what they decide;
// what they need of the recorder is reached through MainCommandHost.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recstation/app/login.h"
#include "recstation/app/main_rights.h"

namespace rec {

// ---- volume ----
inline constexpr int kVolumeStep = 6000;
inline constexpr int kVolumeMin = 4096;
inline constexpr int kVolumeMax = 65535;
// The wave-out volume after a volume button: Tag 1 louder, Tag 2 quieter,
// kept within 4096..65535; nullopt for any other Tag (the volume form).
std::optional<uint16_t> VolumeAfterStep(uint16_t volume, int tag);

// ---- pages ----
// Tag 1: one page back, from 0 round to 3; Tag 2: one on, from 3 to 0.
int PageAfterStep(int page, int tag);

// ---- pane tools ----
enum class PaneCursor { Default, Switch, ZoomIn, ZoomOut, HandPoint, NoDrop, Capture };
inline constexpr int kNoTool = 5;
struct ToolChoice {
  int tool = kNoTool;
  std::optional<PaneCursor> cursor;  // nullopt: cursors stay as they are
};
// A MonitorControl button pressed (down) or released with its Tag.
ToolChoice ChooseDisplayTool(int tag, bool down);
// The registered cursor names ("SWITCH", "ZOOMIN", ...); "" for the others.
const char* PaneCursorName(PaneCursor c);

// ---- cell editing ----
inline constexpr int kGridColumns = 32;
inline constexpr int kGridRows = 24;
using CellGrid = std::array<uint8_t, kGridColumns * kGridRows>;  // row-major, 1 = set
inline uint8_t& GridCell(CellGrid& g, int row, int column) { return g[size_t((row - 1) * kGridColumns + column - 1)]; }
inline uint8_t GridCell(const CellGrid& g, int row, int column) {
  return g[size_t((row - 1) * kGridColumns + column - 1)];
}

// A pane's picture rectangle in its client area (right and bottom are the
// left and top plus the picture's size).
struct PictureRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};
struct Cell {
  int row = 0, column = 0;
  bool operator==(const Cell&) const = default;
};
// The grid cell under (x, y): the screen grid is 32 x 24 (24 x 32 for a
// camera turned by 90, whose grid cell is then column := screen row, row :=
// 25 - screen column). Outside the rectangle: nullopt, or with clamp the
// nearest edge cell. A point on the far edges counts as the last cell; an
// empty picture gives nullopt.
std::optional<Cell> CellAtPoint(const PictureRect& r, uint16_t eddy_angle, int x, int y, bool clamp);

class CellEditor {
 public:
  // Mouse-down: starts editing at the cell under (x, y) and toggles it (1
  // becomes 0, anything else 1); the new value is the paint value and the
  // grid as it was is kept for undo. nullopt (no editing) outside the
  // picture.
  std::optional<Cell> MouseDown(int camera, CellGrid& grid, const PictureRect& r, uint16_t eddy_angle, int x, int y);
  // Mouse-move while editing this camera: the rectangle between the start
  // cell and the (clamped) current cell takes the paint value, every other
  // cell its kept value. Returns the cells that changed.
  std::vector<Cell> MouseMove(int camera, CellGrid& grid, const PictureRect& r, uint16_t eddy_angle, int x, int y);
  void MouseUp() { active_ = false; }
  bool active() const { return active_; }
  int camera() const { return camera_; }

 private:
  bool active_ = false;
  int camera_ = 0;
  Cell start_;
  uint8_t paint_ = 0;
  CellGrid saved_{};
};

// ---- time-label gestures ----
class LabelGesture {
 public:
  enum Action { kNone, kPutBack, kMoveHere };
  // Times in whole seconds (any clock that counts up).
  Action CameraStatMouseDown(int64_t now);
  void CameraStatMouseUp(int64_t now);
  Action PaneMouseDown(int64_t now);
  void PaneMouseUp(int64_t now);
  int state() const { return state_; }
  int64_t stamp() const { return stamp_; }

 private:
  int state_ = 0;
  int64_t stamp_ = 0;
};

// ---- keyboard filter ----
inline constexpr uint32_t kVkTab = 0x09;
inline constexpr uint32_t kVkEscape = 0x1B;
inline constexpr uint32_t kVkLWin = 91;
inline constexpr uint32_t kVkRWin = 92;
inline constexpr uint32_t kLlkhfAltDown = 0x20;
// The low-level keyboard procedure's test: true when the key is swallowed
// (Ctrl+Esc, Alt+Tab, Alt+Esc, either Windows key) for code 0.
bool SwallowKey(int code, uint32_t vk, bool ctrl_down, uint32_t flags);
// The hook's state: installed by the desktop lock, removed by the unlock.
class KeyboardHook {
 public:
  bool InstallKeyboardHook(bool on) {
    installed_ = on;
    return installed_;
  }
  bool installed() const { return installed_; }
  // A key while the hook is installed: true when swallowed.
  bool Filter(uint32_t vk, bool ctrl_down, uint32_t flags) const {
    return installed_ && SwallowKey(0, vk, ctrl_down, flags);
  }

 private:
  bool installed_ = false;
};

// ---- owner-drawn menu items ----
struct MenuItemLook {
  uint32_t fill = 0, frame = 0;        // COLORREF $00BBGGRR
  bool frame_drawn = false;
  uint32_t caption = 0;                 // the caption's (first) colour
  std::optional<uint32_t> raised;       // drawn again one pixel up and left
  bool bold = false;
  bool system_colours = false;          // disabled: clBtnHighlight, then clBtnShadow
};
inline constexpr int kMenuItemHeight = 20;
inline constexpr int kMenuItemExtraWidth = 55;
MenuItemLook MenuItemAppearance(bool disabled, bool selected, bool checked);

// ---- watchdog test ----
// A double click at (x, y) in the main window's client area tests the
// watchdog only in the top-left corner.
inline bool WatchdogTestPoint(int x, int y) { return x < 20 && y < 20; }

// ---- the login button ----
// What the login button needs of the main window.
class LoginHost {
 public:
  virtual ~LoginHost() = default;
  virtual bool LoggedIn() = 0;                   // the Tag of LoginBtn
  virtual int ShowLoginForm() = 0;               // modal; kModalOk with the name
  virtual std::string AcceptedName() = 0;
  virtual void LogIn(const std::string& name) = 0;   // Tag 1, rights, journal 118
  virtual void LogOut() = 0;                          // Tag 0, logout state, journal 119
  virtual void SetLoginHint(const std::string& hint) = 0;
};
void LoginBtnClick(LoginHost& host);

// ---- the desktop lock button ----
class DesktopHost {
 public:
  virtual ~DesktopHost() = default;
  virtual uint32_t CurrentRights() = 0;
  virtual int ShowPasswordForm() = 0;  // modal: kModalOk or kModalNo
  virtual void Unlock() = 0;           // journal 129, desktop unlocked, hint 130
  virtual void Lock() = 0;             // journal 130, desktop locked, hint 129
};
// The button pressed down (unlock) or released (lock); false when an unlock
// was refused (the button pops back up).
bool DesktopControlClick(DesktopHost& host, bool down);

}  // namespace rec
