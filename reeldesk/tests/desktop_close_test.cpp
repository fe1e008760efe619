// The playback program's real binaries on a desktop with a window manager:
// what the close button of the main window does, and how its dialogs close
// by Escape and by their close button.
#include <gtest/gtest.h>

#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

struct Build {
  const char* program;
  const char* title;  // the main window's title at start
};

// Either build: the window closes and the process ends, whatever the build.
class MainWindowClose : public ::testing::TestWithParam<Build> {};

TEST_P(MainWindowClose, TheCloseButtonEndsTheProgram) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path(std::string("reeldesk/") + GetParam().program)});
  const XWindow w = prog.window({.title = GetParam().title});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  EXPECT_EQ(desk.title(w), GetParam().title);
  ASSERT_TRUE(desk.ping(w));
  ASSERT_TRUE(desk.click_close_button(w));
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
  EXPECT_TRUE(desk.wait_closed(w));
}

INSTANTIATE_TEST_SUITE_P(Builds, MainWindowClose,
                         ::testing::Values(Build{"reeldesk", "Video Player--Local"},
                                           Build{"reelsolo", "视频播放器--Local"}),
                         [](const auto& info) { return std::string(info.param.program); });

TEST(PlaybackDesktop, TheFullerBuildOpensMaximisedAndTheStandAloneBuildAtItsDesignedSize) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("reeldesk/reeldesk")});
  const XWindow w = prog.window({.title = "Video Player"});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; }))
      << prog.output();
  EXPECT_EQ(desk.state(w).frame, QRect(0, 0, 1280, 1024));

  DesktopProgram solo(desk, {program_path("reeldesk/reelsolo")});
  // the two builds are one program: the second start only wakes the first
  EXPECT_EQ(solo.wait_exit(), std::optional<int>(0)) << solo.output();
  prog.kill();
  DesktopProgram solo2(desk, {program_path("reeldesk/reelsolo")});
  const XWindow s = solo2.window({.title = "视频播放器"});
  ASSERT_NE(s, 0u) << solo2.output();
  ASSERT_TRUE(desk.wait_viewable(s));
  ASSERT_TRUE(desk.ping(s));
  const WindowState st = desk.state(s);
  EXPECT_FALSE(st.maximized);
  EXPECT_LT(st.client.width(), 1280);
  EXPECT_LT(st.client.height(), 1024);
}

// Started in remote mode, the server choice opens first; leaving it by
// Escape or by its close button is its cancel: the channel goes back to the
// local recordings, and the window's title says so.
TEST(PlaybackDesktop, TheServerChoiceClosedByEscapeOrItsCloseButtonReturnsToTheLocalSource) {
  for (const char* way : {"Escape", "close button"}) {
    SCOPED_TRACE(way);
    TempRoot root;
    Desktop desk;
    VQL_REQUIRE_DESKTOP(desk);
    DesktopProgram prog(desk, {program_path("reeldesk/reeldesk"), "0", "1325", "4", "OPERATOR1", "x", "0"});
    const XWindow d = prog.window({.title = "Input Server"});
    ASSERT_NE(d, 0u) << prog.output();
    ASSERT_TRUE(desk.wait_viewable(d));
    const XWindow w = prog.window({.title = "Video Player"});
    ASSERT_NE(w, 0u) << prog.output();
    if (std::string(way) == "Escape") {
      ASSERT_TRUE(desk.key(d, "Escape"));
    } else {
      ASSERT_TRUE(desk.ping(d));
      ASSERT_TRUE(desk.click_close_button(d));
    }
    ASSERT_TRUE(desk.wait_closed(d)) << prog.output();
    ASSERT_TRUE(desk.wait_state(w, [&](const WindowState&) { return desk.title(w) == "Video Player -- Local"; }))
        << desk.title(w);
    EXPECT_TRUE(prog.running());
    EXPECT_TRUE(desk.state(w).viewable);
  }
}

// The stand-alone build's check and repair, from its menu: Escape and the
// close button close it and leave the main window open.
TEST(PlaybackDesktop, TheStandAloneCheckAndRepairClosesByEscapeAndByItsCloseButton) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("reeldesk/reelsolo")});
  const XWindow w = prog.window({.title = "视频播放器"});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  for (const char* way : {"Escape", "close button"}) {
    SCOPED_TRACE(way);
    ASSERT_TRUE(desk.key(w, "alt+r"));  // the menu "修复(&R)"
    ASSERT_TRUE(desk.key("Return"));    // its entry "检查并修复"
    const XWindow d = prog.window({.title = "检查并修复"});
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
    EXPECT_TRUE(prog.running());
  }
}

}  // namespace
}  // namespace vqltest
