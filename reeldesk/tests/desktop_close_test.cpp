// The playback program's real binaries on a desktop with a window manager:
// what the close button of the main window does, and how its dialogs close
// by Escape and by their close button.
#include <gtest/gtest.h>

#include "platform/testing/desktop.h"
#include "reeldesk/tests/desktop_builds.h"

namespace vqltest {
namespace {

// Either build: the window closes and the process ends, whatever the build.
class MainWindowClose : public DesktopTestWithParam<Build> {};

TEST_P(MainWindowClose, TheCloseButtonEndsTheProgram) {
  const XWindow w = start({program_path(std::string("reeldesk/") + GetParam().program)}, {.title = GetParam().title});
  ASSERT_NE(w, 0u);
  EXPECT_EQ(desk_.title(w), GetParam().title);
  EXPECT_TRUE(close_button_ends(w));
}

INSTANTIATE_TEST_SUITE_P(Builds, MainWindowClose, ::testing::ValuesIn(kBuilds), build_name);

using PlaybackDesktop = DesktopTest;

TEST_F(PlaybackDesktop, TheFullerBuildOpensMaximisedAndTheStandAloneBuildAtItsDesignedSize) {
  const XWindow w = start_only({program_path("reeldesk/reeldesk")}).window({.title = "Video Player"});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; }))
      << prog_->output();
  EXPECT_EQ(desk_.state(w).frame, QRect(0, 0, 1280, 1024));

  DesktopProgram solo(desk_, {program_path("reeldesk/reelsolo")});
  // the two builds are one program: the second start only wakes the first
  EXPECT_EQ(solo.wait_exit(), std::optional<int>(0)) << solo.output();
  prog_->kill();
  const XWindow s = start({program_path("reeldesk/reelsolo")}, {.title = "视频播放器"});
  ASSERT_NE(s, 0u);
  ASSERT_TRUE(desk_.ping(s));
  const WindowState st = desk_.state(s);
  EXPECT_FALSE(st.maximized);
  EXPECT_LT(st.client.width(), 1280);
  EXPECT_LT(st.client.height(), 1024);
}

// Started in remote mode, the server choice opens first; leaving it by
// Escape or by its close button is its cancel: the channel goes back to the
// local recordings, and the window's title says so.
class ServerChoice : public DesktopTestWithParam<CloseWay> {};

TEST_P(ServerChoice, ClosedByEscapeOrItsCloseButtonReturnsToTheLocalSource) {
  const XWindow d =
      start({program_path("reeldesk/reeldesk"), "0", "1325", "4", "OPERATOR1", "x", "0"}, {.title = "Input Server"});
  ASSERT_NE(d, 0u);
  const XWindow w = prog_->window({.title = "Video Player"});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(close_by(desk_, d, GetParam())) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(w, [&](const WindowState&) { return desk_.title(w) == "Video Player -- Local"; }))
      << desk_.title(w);
  EXPECT_TRUE(prog_->running());
  EXPECT_TRUE(desk_.state(w).viewable);
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerChoice, ::testing::ValuesIn(kCloseWays), way_name);

// The stand-alone build's check and repair, from its menu: Escape and the
// close button close it and leave the main window open.
TEST_F(PlaybackDesktop, TheStandAloneCheckAndRepairClosesByEscapeAndByItsCloseButton) {
  const XWindow w = start({program_path("reeldesk/reelsolo")}, {.title = "视频播放器"});
  ASSERT_NE(w, 0u);
  ASSERT_NO_FATAL_FAILURE(close_each_way(w, {.open =
                                                 [&](CloseWay) {
                                                   ASSERT_TRUE(desk_.key(w, "alt+r"));  // the menu "修复(&R)"
                                                   ASSERT_TRUE(desk_.key("Return"));    // its entry "检查并修复"
                                                 },
                                             .dialog = {.title = "检查并修复"}}));
}

}  // namespace
}  // namespace vqltest
