// The desktop of the desktop test layer (desktop.h): an X server with a
// window manager on a display of its own, the window stack it shows, a
// user's hands on it and what the screen shows.
#pragma once
#include <sys/types.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/desktop_geometry.h"
#include "platform/testing/desktop_windows.h"

// Skips the test, with the reason, only where no X server can start; any
// other failure to set up the desktop fails it.
#define VQL_REQUIRE_DESKTOP(desk)                                                   \
  do {                                                                               \
    if ((desk).no_server()) GTEST_SKIP() << "no X server can start: " << (desk).problem(); \
    ASSERT_TRUE((desk).ok()) << (desk).problem();                                    \
  } while (0)

namespace vqltest {

// Its members are built by concern: starting and ending the server and the
// window manager in desktop_fixture.cpp, the window stack and the window
// manager's requests in desktop_windows.cpp, a user's hands in
// desktop_input.cpp, what the screen shows in desktop_grab.cpp, and a
// window's controls in desktop_geometry.cpp.
class Desktop {
 public:
  // Starts Xvfb with one screen of width x height x 24 on a display no other
  // server uses, and openbox on it; returns once openbox runs its event
  // loop (it manages every window mapped from then on). `wm_env` entries
  // ("NAME=value") are added to openbox's environment.
  explicit Desktop(int width = 1280, int height = 1024, std::vector<std::string> wm_env = {});
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // False when no X server could be started (then problem() says why) or
  // when the window manager did not come up.
  bool ok() const { return ok_; }
  // True when the X server itself could not start (the only reason to skip).
  bool no_server() const { return no_server_; }
  const std::string& problem() const { return problem_; }
  // The window manager's process (a child of the test's).
  pid_t window_manager_pid() const { return wm_pid_; }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // --- Windows ------------------------------------------------------------
  // The windows the window manager manages now, oldest first.
  std::vector<XWindow> windows() const;
  // The first managed window that matches, waiting for it up to `timeout`;
  // 0 when none came.
  XWindow find_window(const WindowQuery& q,
                      std::chrono::milliseconds timeout = desktop_deadline()) const;
  // Every managed window that matches now.
  std::vector<XWindow> find_windows(const WindowQuery& q) const;
  // The windows that match `q` but are neither mapped nor managed: made by
  // their program and left on the root window (a window the window manager
  // missed, or one its program has not shown).
  std::vector<XWindow> unmanaged_windows(const WindowQuery& q) const;
  std::string title(XWindow w) const;
  // "instance" and "Class" of WM_CLASS.
  std::pair<std::string, std::string> wm_class(XWindow w) const;
  pid_t pid(XWindow w) const;
  // The window it is transient for (its owner), 0 when none.
  XWindow transient_for(XWindow w) const;
  // The window a user sees it belong to: the window it is transient for
  // when that is a managed window; for a window transient for its
  // program's hidden client leader (Qt's owner of a dialog without a
  // parent), the topmost shown window of the same client below it; 0 when
  // it has none.
  XWindow visible_owner(XWindow w) const;
  // The managed windows from the bottom of the stack to the top.
  std::vector<XWindow> stacking() const;
  // Every visible widget of a program's top-level window, the window first,
  // each widget after the one that holds it; empty when the program's
  // geometry probe did not answer by the deadline.
  std::vector<Control> controls(XWindow w, std::chrono::milliseconds timeout = desktop_deadline()) const;
  WindowState state(XWindow w) const;
  // Waits until the window is destroyed or withdrawn and its frame is gone
  // from the screen (closed as a user sees it). False when it was still
  // there at the deadline.
  bool wait_closed(XWindow w, std::chrono::milliseconds timeout = desktop_deadline()) const;
  // Waits until the window is shown on the screen.
  bool wait_viewable(XWindow w, std::chrono::milliseconds timeout = desktop_deadline()) const;
  // Waits until state(w) satisfies `pred`.
  bool wait_state(XWindow w, const std::function<bool(const WindowState&)>& pred,
                  std::chrono::milliseconds timeout = desktop_deadline()) const;
  // The window that has the focus by the window manager's account.
  XWindow active_window() const;
  // Waits until the window is the window manager's active window and holds
  // the keyboard's focus (as its opening or a click on it gave it); false
  // when it did not by the deadline.
  bool has_keyboard(XWindow w, std::chrono::milliseconds timeout = desktop_deadline()) const;
  // Asks the window manager to give the window the focus and raise it (as a
  // click on its task button would); waits until it has. No user can ask
  // this: tests of a program reach its windows by clicks and keys instead.
  bool activate(XWindow w, std::chrono::milliseconds timeout = desktop_deadline()) const;
  // The managed window that holds the X server's keyboard focus (the
  // window itself or a window inside it); 0 when none does.
  XWindow keyboard_focus() const;
  // The managed window on top of the stacking order (_NET_CLIENT_LIST_STACKING)
  // among those shown on the screen; 0 when none is shown.
  XWindow topmost_viewable() const;
  // Sends _NET_WM_PING to the window's program and waits for its answer:
  // when it returns true, the program has handled every X event sent to it
  // before (a close request, keys, clicks). False at once for a window whose
  // program does not answer pings.
  bool ping(XWindow w, std::chrono::milliseconds timeout = desktop_deadline()) const;

  // --- A user's hands -------------------------------------------------------
  // Moves the pointer and clicks `button` (1 left, 2 middle, 3 right) at a
  // screen position.
  void click_at(int x, int y, int button = 1) const;
  void double_click_at(int x, int y, int button = 1) const;
  // Clicks at a position inside the window's own area (0,0 is its top left),
  // once its program has handled what was sent before (ping).
  void click(XWindow w, int x, int y, int button = 1) const;
  void move_pointer(int x, int y) const;
  // Drags with button 1 held from one screen point to another, as a hand
  // does: pressed, moved in steps, and held at the end until `arrived` says
  // the drag took effect (a window manager starts a move only once it sees
  // the pointer go), then released. False when it did not by the deadline.
  bool drag(QPoint from, QPoint to, const std::function<bool()>& arrived,
            std::chrono::milliseconds timeout = desktop_deadline()) const;
  void press_button(int button, bool down) const;
  // Presses and releases a key combination on the focused window: "Escape",
  // "Return", "Tab", "alt+F4", "ctrl+shift+s", "space", "a". Modifiers:
  // ctrl, alt, shift, super. False when a name is unknown.
  bool key(const std::string& combo) const;
  // Holds a modifier ("alt", "ctrl", "shift", "super") down over several
  // keys, each pressed and released in turn ("alt" over "b", "Tab", "Tab"),
  // then lets it go. False when a name is unknown or needs Shift.
  bool keys_while_held(const std::string& modifier, const std::vector<std::string>& keys) const;
  // Gives `w` the focus first, then presses the combination.
  bool key(XWindow w, const std::string& combo) const;
  // Types UTF-8 text on the focused window, character by character.
  bool type(const std::string& text) const;

  // --- Closing as a user does ---------------------------------------------
  // The frame's title-bar buttons (openbox decorations) of a managed window.
  FrameButtons frame_buttons(XWindow w) const;
  // What the window asks for (openbox draws its buttons whatever a window
  // asks; other window managers leave out what it does not).
  AskedButtons asked_buttons(XWindow w) const;
  // Clicks the close button on the window's frame. False when the frame
  // shows none (then nothing is clicked).
  bool click_close_button(XWindow w) const;
  // Clicks the minimise button on the window's frame; false when none.
  bool click_minimize_button(XWindow w) const;
  // Clicks the maximise button on the window's frame; false when none.
  bool click_maximize_button(XWindow w) const;
  // The window manager's close request (_NET_CLOSE_WINDOW to the root
  // window): openbox sends the program WM_DELETE_WINDOW.
  void request_close(XWindow w) const;
  // Asks the window manager to set or clear a state: "fullscreen",
  // "maximized" (both ways), "minimized"... as a pager or a key binding
  // would.
  void request_state(XWindow w, const std::string& state, bool on) const;

  // --- Seeing --------------------------------------------------------------
  // The whole screen.
  QImage grab() const;
  // A rectangle of the screen.
  QImage grab(const QRect& r) const;
  // The window's own area, or with its frame.
  QImage grab(XWindow w, bool with_frame = false) const;

  // A private folder for the programs' own runtime files (XDG_RUNTIME_DIR).
  std::string runtime_dir() const { return dir_ + "/xdg-runtime"; }
  // Where the programs' geometry probes write what they describe.
  std::string geometry_dir() const { return dir_ + "/geometry"; }

  // The X connection of the test (a Display*), for what this class lacks.
  void* x_display() const { return dpy_; }

 private:
  bool start_server();
  bool start_window_manager();
  unsigned long atom(const char* name) const;
  bool matches(XWindow w, const WindowQuery& q) const;
  // The window manager's frame around a window (its ancestor just below the
  // root); the window itself when it has none.
  XWindow frame_of(XWindow w) const;
  QRect settled_frame_button(XWindow w, QRect FrameButtons::*which) const;
  void sync() const;
  // Waits until the window manager has handled every event the server gave
  // it before now. A click on a window first goes to the window manager
  // (it focuses and raises on a press), which holds the pointer until it
  // lets the click through; keys and client messages are not held, so
  // without this wait keys typed after a click can reach the program
  // before the click does.
  void window_manager_caught_up() const;
  // Sends the window manager a request it answers only from its event loop
  // and waits for the answer; false when none came within `timeout`.
  bool window_manager_answers(std::chrono::milliseconds timeout) const;

  int width_, height_;
  bool ok_ = false;
  bool no_server_ = false;
  std::string problem_;
  std::string display_;
  std::string dir_;          // private folder: openbox's configuration, the programs' XDG_RUNTIME_DIR
  pid_t server_pid_ = -1;
  pid_t wm_pid_ = -1;
  void* dpy_ = nullptr;      // Display*
  XWindow root_ = 0;
  XWindow asker_ = 0;        // an unmapped window of the test's own, for window manager round trips
  std::string server_log_, wm_log_;
  std::vector<std::string> wm_env_;
};

}  // namespace vqltest
