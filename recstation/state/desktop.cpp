/*
 * Holds the virtual screen's mode under a mutex, switches it to the mode the recorder needs and
 * back, and locks or unlocks the desktop. The keeper notes the mode it found when it tries a
 * switch, so a restore without one does nothing. The desktop lock pairs a window callback with an
 * ini key.
 */
#include "recstation/state/desktop.h"

#include "platform/ini.h"
#include "recstation/state/journal.h"

namespace rec {

VirtualDisplay& VirtualDisplay::instance() {
  static VirtualDisplay d;
  return d;
}

DisplayMode VirtualDisplay::current() const {
  std::lock_guard lk(mu_);
  return mode_;
}

void VirtualDisplay::set_current(DisplayMode m) {
  std::lock_guard lk(mu_);
  mode_ = m;
}

void VirtualDisplay::set_fail_changes(bool fail) {
  std::lock_guard lk(mu_);
  fail_ = fail;
}

bool VirtualDisplay::change(DisplayMode m) {
  std::lock_guard lk(mu_);
  // A refused change leaves the present mode as it was.
  if (fail_ || m.width == 0 || m.height == 0 || m.bits == 0) return false;
  mode_ = m;
  return true;
}

bool DisplayModeKeeper::SetDisplayMode() {
  changed_ = false;
  const DisplayMode now = display_.current();
  if (now.width == 1024 && now.bits == 16) return true;
  changed_ = true;
  saved_ = now;
  return display_.change(DisplayMode{1024, 768, 16});
}

void DisplayModeKeeper::RestoreDisplayMode() {
  if (!changed_) return;
  display_.change(saved_);
  changed_ = false;
}

void DesktopLock::LockDesktop(bool disable_window_option) {
  if (!disable_window_option) return;
  if (on_full_screen) on_full_screen(true);
  if (!plat::IniFile(ini_).write_string("System", "EnableCtrl_Alt_Del", "0"))
    WriteErrorText("Ini write error. FN:" + ini_, 0);
  // Set even when the ini write failed: that failure is logged and the window is already covering
  // the screen.
  locked_ = true;
}

void DesktopLock::UnlockDesktop(bool disable_window_option) {
  if (!disable_window_option) return;
  if (on_full_screen) on_full_screen(false);
  if (!plat::IniFile(ini_).write_string("System", "EnableCtrl_Alt_Del", "1"))
    WriteErrorText("Ini write error. FN:" + ini_, 0);
  locked_ = false;
}

}  // namespace rec
