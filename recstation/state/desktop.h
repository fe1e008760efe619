// The screen the recorder runs on and the desktop lock.
//
// The display is a virtual one (the machine's real screen is not ours to
// change): it starts at 1024 x 768 at 16 bits per pixel, and tests can set
// another mode or make mode changes fail. The recorder needs 1024 pixels
// across at 16 bits per pixel; SetDisplayMode switches to 1024 x 768 x 16
// when the screen differs and RestoreDisplayMode puts the saved mode back.
//
// The desktop lock does what a user program can: it asks the main window to
// cover the screen and stay on top, and writes VqlSystem.ini [System]
// "EnableCtrl_Alt_Del" ("0" locked, "1" unlocked) for an outside component.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace rec {

struct DisplayMode {
  uint32_t width = 1024, height = 768, bits = 16;
  bool operator==(const DisplayMode&) const = default;
};

class VirtualDisplay {
 public:
  static VirtualDisplay& instance();
  DisplayMode current() const;
  void set_current(DisplayMode m);       // tests: the screen as found
  void set_fail_changes(bool fail);      // tests: every change fails
  bool change(DisplayMode m);            // ChangeDisplaySettings

 private:
  mutable std::mutex mu_;
  DisplayMode mode_;
  bool fail_ = false;
};

class DisplayModeKeeper {
 public:
  explicit DisplayModeKeeper(VirtualDisplay& display = VirtualDisplay::instance())
      : display_(display) {}
  // True when the screen is 1024 wide at 16 bits (the height is not tested)
  // or was switched to 1024 x 768 x 16.
  bool SetDisplayMode();
  // Puts the saved mode back when SetDisplayMode changed it.
  void RestoreDisplayMode();
  bool changed() const { return changed_; }

 private:
  VirtualDisplay& display_;
  bool changed_ = false;
  DisplayMode saved_;
};

class DesktopLock {
 public:
  explicit DesktopLock(std::string system_ini = "C:\\Vql-Video\\VqlSystem.ini")
      : ini_(std::move(system_ini)) {}
  // Called with true to cover the screen and stay on top, false to undo.
  std::function<void(bool)> on_full_screen;
  // Both do nothing unless the "DisableWindow" option is on.
  void LockDesktop(bool disable_window_option);
  void UnlockDesktop(bool disable_window_option);
  bool locked() const { return locked_; }

 private:
  std::string ini_;
  bool locked_ = false;
};

}  // namespace rec
