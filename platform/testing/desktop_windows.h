// The window stack's data in the desktop test layer (desktop.h): an X
// window's id, what a window must match, what the window manager and the X
// server say of it, the buttons of its title bar; and the deadline every
// desktop wait polls against.
#pragma once
#include <sys/types.h>

#include <QRect>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace vqltest {

// An X window id (the X server's number, not the platform's window handle).
using XWindow = unsigned long;

// How long a desktop wait lasts at most before it gives up: `seconds`
// grown by the build's slowdown.
std::chrono::milliseconds desktop_deadline(int seconds = 60);

// Polls `pred` until it holds; false when it did not by the deadline.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = desktop_deadline());

// What a top-level window must match; fields left empty match anything.
struct WindowQuery {
  std::string wm_class{};     // the instance or the class name of WM_CLASS, exactly
  std::string title{};        // a part of the title
  std::string title_regex{};  // an ECMAScript expression searched in the title
  pid_t pid = 0;              // the process that owns it (_NET_WM_PID)
};

// What the window manager and the X server say of a window.
struct WindowState {
  bool exists = false;      // the window still exists
  bool viewable = false;    // mapped and shown on the screen
  bool maximized = false;   // maximised both ways
  bool fullscreen = false;
  bool minimized = false;   // iconified (_NET_WM_STATE_HIDDEN)
  QRect client;             // the window's own area, screen coordinates
  QRect frame;              // with the window manager's decorations
};

// The buttons of a window's title bar, in screen coordinates; empty where
// the window manager shows none (a window that may not be closed has no
// close button).
struct FrameButtons {
  QRect minimize, maximize, close;
};

// The frame a window asks its window manager for (the Motif hints): the
// title-bar buttons and moving (the functions word), and the title bar,
// border and window menu (the decorations word). What a window leaves
// unasked (no hints, or a word its flags do not name) is left to the window
// manager: all of it.
struct AskedButtons {
  bool minimize = true, maximize = true, close = true;
  bool move = true;  // the window may be moved by its title bar
  bool title = true, border = true, menu = true;
  bool operator==(const AskedButtons&) const = default;
};
inline void PrintTo(const AskedButtons& a, std::ostream* os) {
  *os << "{minimize " << a.minimize << ", maximize " << a.maximize << ", close " << a.close << ", move " << a.move
      << ", title " << a.title << ", border " << a.border << ", menu " << a.menu << "}";
}

}  // namespace vqltest
