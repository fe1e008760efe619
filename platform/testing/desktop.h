// Tests of a program's real binary on a real desktop: an X server (Xvfb) with
// a window manager (openbox) on a display of its own, the program started
// on it with the test's private $VQL_ROOT, and a user's hands: clicks, keys,
// the frame's close button and the window manager's close request. What only
// a desktop shows (a window manager closing a window, full screen, a screen
// larger than the program's design) is checked here.
//
//   vqltest::TempRoot root;
//   vqltest::Desktop desk;                      // Xvfb 1280x1024 + openbox
//   VQL_REQUIRE_DESKTOP(desk);                  // skips where no X server starts
//   vqltest::DesktopProgram prog(desk, {vqltest::program_path("snapshelf/snapshelf")});
//   vqltest::XWindow w = prog.window({.wm_class = "snapshelf"});
//   ASSERT_NE(w, 0u) << prog.output();
//   ASSERT_TRUE(desk.wait_viewable(w));
//   ASSERT_TRUE(desk.click_close_button(w));
//   EXPECT_EQ(prog.wait_exit(), 0) << prog.output();
//
// A program's tests take those steps from the fixture DesktopTest below.
//
// Every wait is a poll against a generous deadline (scaled by kSlowdown):
// nothing here asserts on speed, and a loaded machine only makes it slower.
#pragma once
#include <sys/types.h>

#include <QImage>
#include <QRect>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_root.h"

// Skips the test, with the reason, only where no X server can start; any
// other failure to set up the desktop fails it.
#define VQL_REQUIRE_DESKTOP(desk)                                                   \
  do {                                                                               \
    if ((desk).no_server()) GTEST_SKIP() << "no X server can start: " << (desk).problem(); \
    ASSERT_TRUE((desk).ok()) << (desk).problem();                                    \
  } while (0)

namespace vqltest {

// An X window id (the X server's number, not the platform's window handle).
using XWindow = unsigned long;

// How long a desktop wait lasts at most before it gives up: `seconds`
// grown by the build's slowdown.
std::chrono::milliseconds desktop_deadline(int seconds = 60);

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

// A widget of a program's window as the program lays it out, described by
// the geometry probe of every program started on the desktop
// (platform/qt/geometry_probe.h).
struct Control {
  int id = 0;             // 0 is the window itself
  int parent = -1;        // the id of the widget that holds it
  std::string cls;        // the widget's class ("QPushButton")
  std::string name;       // its object name, "" when it has none
  std::string text;       // what it shows (a button's or label's text, a title)
  bool internal = false;  // a part of a composite control that Qt lays out itself
  QRect rect;             // in the window's own coordinates
  // "QPushButton 'name' "text" at x,y w×h", for a failure's message.
  std::string describe() const;
  // Whether `what` names it: its object name, its text or its class; "*"
  // names every control.
  bool is(const std::string& what) const;
};

// The buttons of a window's title bar, in screen coordinates; empty where
// the window manager shows none (a window that may not be closed has no
// close button).
struct FrameButtons {
  QRect minimize, maximize, close;
};

// The title-bar buttons a window asks its window manager for (the Motif
// hints' functions); a window that asks nothing leaves all three to the
// window manager.
struct AskedButtons {
  bool minimize = true, maximize = true, close = true;
  bool move = true;  // the window may be moved by its title bar
  bool operator==(const AskedButtons&) const = default;
};
inline void PrintTo(const AskedButtons& a, std::ostream* os) {
  *os << "{minimize " << a.minimize << ", maximize " << a.maximize << ", close " << a.close << ", move " << a.move
      << "}";
}

class Desktop {
 public:
  // Starts Xvfb with one screen of width x height x 24 on a display no other
  // server uses, and openbox on it; returns when openbox manages windows.
  explicit Desktop(int width = 1280, int height = 1024);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // False when no X server could be started (then problem() says why) or
  // when the window manager did not come up.
  bool ok() const { return ok_; }
  // True when the X server itself could not start (the only reason to skip).
  bool no_server() const { return no_server_; }
  const std::string& problem() const { return problem_; }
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
  // Asks the window manager to give the window the focus and raise it (as a
  // click on its task button would); waits until it has.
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
};

// A program's real binary running on the desktop. Its standard output and
// error are collected; the destructor kills it (and what it started) when
// it still runs.
class DesktopProgram {
 public:
  // argv[0] is a path (program_path) or a name on PATH; `env` entries
  // "NAME=value" are added to or replace the test's environment. The
  // program gets DISPLAY, QT_QPA_PLATFORM=xcb, the test's VQL_ROOT and
  // VQL_RUNTIME_DIR (a TempRoot's), VQL_SOUND=null and VQL_SOUND_IN=null
  // unless `env` says otherwise.
  DesktopProgram(const Desktop& desk, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env = {});
  ~DesktopProgram();
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Everything it wrote so far, standard output and error together.
  std::string output() const;
  // True while it has not exited.
  bool running();
  // Waits for it to exit: its exit code, 128+signal when a signal ended it,
  // nothing when it still ran at the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = desktop_deadline());
  // Kills it and everything it started (its process group) and reaps it.
  void kill();
  // Its first managed window that matches `q` (restricted to its pid); 0 at
  // once when it has ended.
  XWindow window(WindowQuery q = {}, std::chrono::milliseconds timeout = desktop_deadline()) const;

 private:
  void reap(bool block) const;
  const Desktop& desk_;
  pid_t pid_ = -1;
  mutable std::optional<int> exit_;
  int out_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  mutable std::mutex mu_;
  std::string out_;
};

// The path of a program in the build tree: program_path("reeldesk/reeldesk").
std::string program_path(const std::string& rel);

// Polls `pred` until it holds; false when it did not by the deadline.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = desktop_deadline());

// --- The geometry check -------------------------------------------------------

// What a window's geometry check allows beyond the rules.
struct GeometryRules {
  // The window it must stand over; 0: the window it is transient for, when
  // it has one (a main window has none).
  XWindow owner = 0;
  // A dialog the program places in the middle of the screen on purpose
  // (the first dialog of a program, shown before the window it belongs to
  // is in use), instead of over its owner: the check holds it to that, its
  // frame over the screen's centre.
  bool screen_centred = false;
  // Two controls that the program lays one over the other on purpose, each
  // named by its object name, text or class ("*": any control, for a
  // picture that lies under all the others), and why. The check holds the
  // program to what it names: the pair must really lie over one another
  // (two controls named by name or text that do not touch are a finding,
  // as the rule has gone stale), and where `a` surrounds `b`, every `b` it
  // lies over must lie wholly inside it.
  enum class Lay {
    Over,       // they share some pixels
    Surrounds,  // a holds the whole of each b it lies over
  };
  struct Overlap {
    std::string a, b, why;
    Lay how = Lay::Over;
  };
  std::vector<Overlap> overlaps{};
};

// The geometry check of a window as a user meets it on this desktop:
// - its frame lies inside the screen (so nothing is taller than the screen
//   and every edge of it can be reached);
// - a dialog or message box stands over its owner (its centre on the
//   owner's frame, or the owner's centre on it when it is the larger); a
//   dialog that Qt makes transient for its program's hidden client-leader
//   window (a dialog without a parent) is held to the program's window
//   below it, as that is the one a user sees it belong to;
// - no window above it (of its program or of any other) covers any of it,
//   but the windows that belong to it (its own dialogs and boxes);
// - no visible control lies under a sibling (a container and what it holds
//   do not count, nor the parts Qt makes inside its controls; what lies in
//   a tab page, a scroll area, a tool bar or a combo box is checked against
//   the siblings there), and none reaches out of the widget that holds it;
// - the overlaps named in the rules are as they are named (see Overlap).
// Each finding is one line of the failure's message.
::testing::AssertionResult geometry_fits(const Desktop& desk, XWindow w, const GeometryRules& rules = {});

// --- What a desktop test of a program does ----------------------------------

// The two ways a hand closes a dialog: Escape, and the frame's close button.
enum class CloseWay { Escape, CloseButton };
inline constexpr CloseWay kCloseWays[] = {CloseWay::Escape, CloseWay::CloseButton};
// "Escape", "CloseButton" (a trace's text and a parameter's name).
const char* name(CloseWay way);
inline void PrintTo(CloseWay way, std::ostream* os) { *os << name(way); }
// For tests over both ways: INSTANTIATE_TEST_SUITE_P(Ways, T, ::testing::ValuesIn(kCloseWays), way_name).
inline std::string way_name(const ::testing::TestParamInfo<CloseWay>& info) { return name(info.param); }

// Closes a window as a hand does: Escape on it, or (once its program
// answers) a click on its frame's close button; then waits until it is gone.
::testing::AssertionResult close_by(const Desktop& desk, XWindow w, CloseWay way);

// A private $VQL_ROOT, a desktop on it (the test skips only where no X
// server starts) and the program under test:
//
//   TEST_F(DesktopTest, ...) {
//     const XWindow w = start({program_path("bellwatch/bellwatch")}, {.title = "..."});
//     ASSERT_NE(w, 0u);
//     ASSERT_NO_FATAL_FAILURE(close_each_way(w, {.open = ..., .dialog = {.title = "..."}}));
//     EXPECT_TRUE(close_button_ends(w));
//   }
class DesktopTest : public ::testing::Test {
 protected:
  // The screen the programs are made for, unless a test asks for another.
  DesktopTest(int width = 1024, int height = 768) : desk_(width, height) {}
  void SetUp() override { VQL_REQUIRE_DESKTOP(desk_); }

  // Starts the program (ending the one started before) and returns its
  // window that matches `main` once it is shown; 0, with a failure that
  // shows the program's output, when none is. `start_only` starts it alone.
  XWindow start(const std::vector<std::string>& argv, const WindowQuery& main,
                const std::vector<std::string>& env = {});
  DesktopProgram& start_only(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  // The program's window that matches `q` once it is shown; 0, with a
  // failure, when none is.
  XWindow shown(const WindowQuery& q) const;
  // A window of the program other than `main` once it is shown (a dialog
  // whose title depends on the machine); 0, with a failure, when none is.
  XWindow shown_besides(XWindow main) const;
  // Clicks a place of `w` that opens a menu (a menu bar's entry, a right
  // click) and waits until the menu is on the screen: the place below and
  // right of the click changes. Keys sent after it reach the menu. False
  // when nothing showed by `timeout`.
  bool open_menu(XWindow w, int x, int y, int button = 1,
                 std::chrono::milliseconds timeout = desktop_deadline()) const;
  // `w` is still on the screen, its program answers and runs.
  ::testing::AssertionResult stays(XWindow w) const;
  // The close button of `w` ends the program: it exits with 0 and the
  // window is gone.
  ::testing::AssertionResult close_button_ends(XWindow w);

  // How a dialog is opened and what is checked of it, for close_each_way.
  struct DialogSteps {
    std::function<void(CloseWay)> open;     // opens it as a hand does
    WindowQuery dialog{};                   // finds it; empty: any other window of the program
    std::function<void(XWindow)> shown{};   // checks while it is on the screen
    std::function<void(CloseWay)> closed{}; // checks once it is gone
    GeometryRules geometry{};               // its geometry check, run while it is shown
    // False for a dialog whose frame has no close button: it asks the window
    // manager for none, and Alt+F4 (the window manager's close) takes the
    // close button's place.
    bool close_box = true;
  };
  // Opens the dialog and closes it by Escape, then opens it again and closes
  // it by its close button (or Alt+F4, see close_box); after each, `main`
  // stays. The first time it is shown, it passes the geometry check. A fatal failure ends
  // it: call it inside ASSERT_NO_FATAL_FAILURE.
  void close_each_way(XWindow main, const DialogSteps& steps);

  TempRoot root_;
  Desktop desk_;
  std::unique_ptr<DesktopProgram> prog_;
};

template <class Param>
class DesktopTestWithParam : public DesktopTest, public ::testing::WithParamInterface<Param> {};

// The screens every program is tried on: the one it is made for, and a
// larger one.
struct Screen {
  int width, height;
};
inline constexpr Screen kScreens[] = {{1024, 768}, {1280, 1024}};
inline void PrintTo(Screen s, std::ostream* os) { *os << s.width << "x" << s.height; }
// For INSTANTIATE_TEST_SUITE_P(Screens, T, ::testing::ValuesIn(kScreens), screen_name).
inline std::string screen_name(const ::testing::TestParamInfo<Screen>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}
// A desktop test run once on each of kScreens.
class DesktopScreenTest : public DesktopTest, public ::testing::WithParamInterface<Screen> {
 protected:
  DesktopScreenTest() : DesktopTest(GetParam().width, GetParam().height) {}
};

// --- A title bar's room -------------------------------------------------------

// Whether the window manager has room on the window's title bar to show its
// title whole: between the window's icon (a square of the title bar's
// height at the frame's left) and the first of its buttons there must be
// room for the title in openbox's bold title font, taken at 7 pixels for a
// character of ASCII and 12 for any other, and the label's margins.
::testing::AssertionResult title_has_room(const Desktop& desk, XWindow w);

}  // namespace vqltest

