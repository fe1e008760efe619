// The fixture of the desktop test layer (desktop.h): a program's real
// binary started on the desktop, and what a desktop test of a program does
// (DesktopTest: a private $VQL_ROOT, a desktop, the program under test).
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/desktop_display.h"
#include "platform/testing/desktop_geometry.h"
#include "platform/testing/desktop_windows.h"
#include "platform/testing/temp_root.h"

namespace vqltest {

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
  // `wm_env` goes to the window manager's environment (desktop_display.h).
  DesktopTest(int width, int height, std::vector<std::string> wm_env) : desk_(width, height, std::move(wm_env)) {}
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
  // `w`'s control called `name` (the last one when several are); an empty
  // one (no name, an empty rectangle) when `w` has none.
  Control control_named(XWindow w, const std::string& name) const;
  // The centre of `w`'s control called `name`, in `w`'s coordinates; a null
  // point when `w` has no such control.
  QPoint control_centre(XWindow w, const std::string& name) const;
  // Opens the drop-down box called `name` by a click on it, goes `down`
  // lines down with the arrow key and takes the line with Return, as a hand
  // picks it. A fatal failure ends it: call it inside ASSERT_NO_FATAL_FAILURE.
  void pick_in_box(XWindow w, const std::string& name, int down);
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

}  // namespace vqltest
