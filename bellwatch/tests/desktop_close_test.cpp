// The alarm receiver's real binary on a desktop with a window manager (and
// no tray): the close button of its main window only puts it away, and its
// options window closes by Escape and by its close button without a change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/children.h"
#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

constexpr const char* kTitle = "Alarm Recive V1.1";

// A root whose alarm port is a free one, so receivers of tests running side
// by side do not meet.
class BellwatchDesktop : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream out(root_.path() / "platform.ini", std::ios::binary);
    out << "[Ports]\r\n9002=" << free_port() << "\r\n";
  }
};

// Where the desktop has no tray, the receiver starts minimised; brought up,
// its close button refuses to end it and puts it away again (minimised, the
// tray's place here): it keeps listening.
TEST_F(BellwatchDesktop, TheCloseButtonPutsTheWindowAwayAndTheReceiverRunsOn) {
  const XWindow w = start_only({program_path("bellwatch/bellwatch")}).window({.title = kTitle});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.minimized; })) << prog_->output();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(desk_.activate(w));
    ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && !s.minimized; }));
    ASSERT_TRUE(desk_.ping(w));
    if (round == 0) ASSERT_TRUE(desk_.click_close_button(w));
    else desk_.request_close(w);
    ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.minimized && !s.viewable; }));
    ASSERT_TRUE(desk_.ping(w));
    EXPECT_TRUE(prog_->running());
    EXPECT_TRUE(desk_.state(w).exists);
  }
}

// With no tray to hold its menu, a right click on the window offers the
// tray menu's commands; "Exit" ends the program.
TEST_F(BellwatchDesktop, WithoutATrayARightClickOnTheWindowOffersExitWhichEndsTheProgram) {
  const XWindow w = start_only({program_path("bellwatch/bellwatch")}).window({.title = kTitle});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.activate(w));
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && !s.minimized; }));
  // on the "Current Alarm" label at the top left
  ASSERT_TRUE(open_menu(w, 40, 12, 3)) << prog_->output();
  ASSERT_TRUE(desk_.key("Down"));  // "Restore"
  ASSERT_TRUE(desk_.key("Down"));  // "Exit"
  ASSERT_TRUE(desk_.key("Return"));
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
  EXPECT_TRUE(desk_.wait_closed(w));
}

// A site whose root has no Windows folder yet, and a new site's root that
// holds only platform.ini: "Ok" of the options window writes
// C:\Windows\Alarm_Option.Ini, and the next start shows what it holds (its
// "Ok" writes the same again).
TEST_F(BellwatchDesktop, OkInARootWithoutTheWindowsFolderWritesTheOptionsFile) {
  const auto ini = root_.path() / "C" / "Windows" / "Alarm_Option.Ini";
  for (const char* gone : {"C/Windows", "C"}) {
    SCOPED_TRACE(gone);
    std::filesystem::remove_all(root_.path() / gone);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      const XWindow w = start_only({program_path("bellwatch/bellwatch")}).window({.title = kTitle});
      ASSERT_NE(w, 0u) << prog_->output();
      ASSERT_TRUE(desk_.activate(w));
      ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && !s.minimized; }));
      const QRect c = desk_.state(w).client;
      desk_.click(w, c.width() - 30, c.height() - 20);  // "Option"
      const XWindow d = shown({.title = "Alarm Recive Option"});
      ASSERT_NE(d, 0u);
      if (run == 0) {
        // "Only Show Alarm": the arrow key moves the choice from the first radio button
        ASSERT_TRUE(desk_.key(d, "Down"));
      }
      ASSERT_TRUE(desk_.key(d, "Return"));  // "Ok", the default button
      ASSERT_TRUE(desk_.wait_closed(d)) << prog_->output();
      EXPECT_EQ(read_text(ini),
                "[ALARM]\r\nAuto_Link=0\r\nPlay_Alarm_Audio=0\r\nAlarm_Audio_File=\r\nCAN_SEND=0\r\nSEND_WINS=-\r\n");
      prog_->kill();
    }
  }
}

// "Option" opens the options window; Escape and its close button leave it as
// its Cancel does: the options file stays as it was.
TEST_F(BellwatchDesktop, TheOptionsWindowClosesByEscapeAndByItsCloseButtonWithoutAChange) {
  const auto ini = root_.path() / "C" / "Windows" / "Alarm_Option.Ini";
  const std::string before = "[ALARM]\r\nAuto_Link=0\r\nCAN_SEND=0\r\nSEND_WINS=-\r\n";
  {
    std::ofstream out(ini, std::ios::binary);
    out << before;
  }
  const XWindow w = start_only({program_path("bellwatch/bellwatch")}).window({.title = kTitle});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.activate(w));
  ASSERT_TRUE(desk_.wait_viewable(w));
  ASSERT_NO_FATAL_FAILURE(close_each_way(
      w, {.open =
              [&](CloseWay) {
                // "Option" is the last of the buttons at the bottom right
                const QRect c = desk_.state(w).client;
                desk_.click(w, c.width() - 30, c.height() - 20);
              },
          .dialog = {.title = "Alarm Recive Option"},
          .closed = [&](CloseWay) { EXPECT_EQ(read_text(ini), before); }}));
  EXPECT_TRUE(prog_->running());
}

}  // namespace
}  // namespace vqltest
