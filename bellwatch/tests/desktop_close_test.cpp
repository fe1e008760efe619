// The alarm receiver's real binary on a desktop with a window manager (and
// no tray): the close button of its main window only puts it away, and its
// options window closes by Escape and by its close button without a change.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/children.h"
#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

constexpr const char* kTitle = "Alarm Recive V1.1";

// A root whose alarm port is a free one, so receivers of tests running side
// by side do not meet.
void move_alarm_port(const TempRoot& root) {
  std::ofstream out(root.path() / "platform.ini", std::ios::binary);
  out << "[Ports]\r\n9002=" << free_port() << "\r\n";
}

// Where the desktop has no tray, the receiver starts minimised; brought up,
// its close button refuses to end it and puts it away again (minimised, the
// tray's place here): it keeps listening.
TEST(BellwatchDesktop, TheCloseButtonPutsTheWindowAwayAndTheReceiverRunsOn) {
  TempRoot root;
  move_alarm_port(root);
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("bellwatch/bellwatch")});
  const XWindow w = prog.window({.title = kTitle});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return s.minimized; })) << prog.output();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(desk.activate(w));
    ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return s.viewable && !s.minimized; }));
    ASSERT_TRUE(desk.ping(w));
    if (round == 0) ASSERT_TRUE(desk.click_close_button(w));
    else desk.request_close(w);
    ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return s.minimized && !s.viewable; }));
    ASSERT_TRUE(desk.ping(w));
    EXPECT_TRUE(prog.running());
    EXPECT_TRUE(desk.state(w).exists);
  }
}

// "Option" opens the options window; Escape and its close button leave it as
// its Cancel does: the options file stays as it was.
TEST(BellwatchDesktop, TheOptionsWindowClosesByEscapeAndByItsCloseButtonWithoutAChange) {
  TempRoot root;
  move_alarm_port(root);
  const auto ini = root.path() / "C" / "Windows" / "Alarm_Option.Ini";
  const std::string before = "[ALARM]\r\nAuto_Link=0\r\nCAN_SEND=0\r\nSEND_WINS=-\r\n";
  {
    std::ofstream out(ini, std::ios::binary);
    out << before;
  }
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("bellwatch/bellwatch")});
  const XWindow w = prog.window({.title = kTitle});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.activate(w));
  ASSERT_TRUE(desk.wait_viewable(w));
  for (const char* way : {"Escape", "close button"}) {
    SCOPED_TRACE(way);
    // "Option" is the last of the buttons at the bottom right
    const QRect c = desk.state(w).client;
    desk.click(w, c.width() - 30, c.height() - 20);
    const XWindow d = prog.window({.title = "Alarm Recive Option"});
    ASSERT_NE(d, 0u) << prog.output();
    ASSERT_TRUE(desk.wait_viewable(d));
    if (std::string(way) == "Escape") {
      ASSERT_TRUE(desk.key(d, "Escape"));
    } else {
      ASSERT_TRUE(desk.ping(d));
      ASSERT_TRUE(desk.click_close_button(d));
    }
    ASSERT_TRUE(desk.wait_closed(d)) << prog.output();
    ASSERT_TRUE(desk.ping(w));
    EXPECT_TRUE(desk.state(w).viewable);
    EXPECT_EQ(read_text(ini), before);
  }
  EXPECT_TRUE(prog.running());
}

}  // namespace
}  // namespace vqltest
