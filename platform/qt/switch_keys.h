// The window manager's switching keys held back while a program locks the
// desktop: Alt+Tab, Alt+Shift+Tab and Alt+Escape, Ctrl+Escape and the
// Windows keys reach neither the window manager nor any program.
//
// A window manager holds its bindings (Alt+Tab among them) as grabs on the
// root window, and X lets no second program grab the same key there. So the
// Alt keys themselves are grabbed, with the keyboard held still after each
// key: while Alt is down, Tab and Escape are dropped, Alt+F4 becomes the
// window manager's close request for the active window (as its binding
// does), and any other key is let through, with Alt, to the focused window
// (a menu's Alt+letter), which ends Alt's grab. The keyboard is then taken
// again until Alt is released: Tab and Escape are still dropped, and every
// other key is handed on to the focused window. The Windows keys and
// Ctrl+Escape are grabbed outright. A grab another program holds already is
// left to it.
//
// The grabs live on a thread of their own with its own connection to the X
// server, so that a busy program never keeps the keyboard waiting.
#pragma once
#include <memory>

namespace plat::qt {

class SwitchKeyBlock {
 public:
  SwitchKeyBlock();
  ~SwitchKeyBlock();
  SwitchKeyBlock(const SwitchKeyBlock&) = delete;
  SwitchKeyBlock& operator=(const SwitchKeyBlock&) = delete;

  // Holds the keys back (true) or lets them go (false). Does nothing where
  // the program does not run on an X server's display.
  void set(bool on);
  bool on() const { return thread_ != nullptr; }

 private:
  struct Grabber;
  std::unique_ptr<Grabber> thread_;
};

}  // namespace plat::qt
