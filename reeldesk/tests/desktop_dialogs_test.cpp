// The playback program's real binaries on a desktop with a window manager:
// the File menu's print set-up, opened by its keys, closed by Escape and
// again by its frame's close button. Where a printer is installed that is
// the page set-up dialog; where none is, the printer notice that says so
// (captioned with the main window's title). Either way the main window
// stays as it was.
#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

struct Build {
  const char* program;
  const char* title;  // the main window's title at start
};

class PrintSetup : public ::testing::TestWithParam<Build> {};

TEST_P(PrintSetup, ClosesByEscapeAndByItsCloseButtonAndLeavesTheMainWindow) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path(std::string("reeldesk/") + GetParam().program)});
  const XWindow w = prog.window({.title = GetParam().title});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  ASSERT_TRUE(desk.ping(w));
  const QRect frame = desk.state(w).frame;
  for (const char* way : {"Escape", "close button"}) {
    SCOPED_TRACE(way);
    ASSERT_TRUE(desk.key(w, "alt+f"));  // the menu "&File"
    ASSERT_TRUE(desk.key("r"));         // its entry "P&rint Setup..."
    XWindow d = 0;
    const auto deadline = std::chrono::steady_clock::now() + desktop_deadline();
    while (!d && std::chrono::steady_clock::now() < deadline) {
      for (XWindow c : desk.find_windows({.pid = prog.pid()}))
        if (c != w && desk.state(c).viewable) d = c;
      if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(d, 0u) << prog.output();
    EXPECT_EQ(desk.transient_for(d), w);
    // the notice carries the main window's title; the page set-up its own
    const std::string t = desk.title(d);
    EXPECT_TRUE(t == GetParam().title || t == "Page Setup") << t;
    if (std::string(way) == "Escape") {
      ASSERT_TRUE(desk.key(d, "Escape"));
    } else {
      ASSERT_TRUE(desk.ping(d));
      ASSERT_TRUE(desk.click_close_button(d));
    }
    ASSERT_TRUE(desk.wait_closed(d)) << desk.title(d) << prog.output();
    ASSERT_TRUE(desk.ping(w));
    EXPECT_TRUE(prog.running());
    EXPECT_TRUE(desk.state(w).viewable);
    EXPECT_EQ(desk.state(w).frame, frame);
    EXPECT_EQ(desk.title(w), GetParam().title);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, PrintSetup,
                         ::testing::Values(Build{"reeldesk", "Video Player--Local"},
                                           Build{"reelsolo", "视频播放器--Local"}),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
}  // namespace vqltest
