// The playback program's real binaries on a desktop with a window manager:
// what the close button of the main window does, and how its dialogs close
// by Escape and by their close button.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encboard/aviformat/testing/recording.h"
#include "platform/files.h"
#include "platform/net.h"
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
  EXPECT_EQ(desk_.state(w).frame, QRect(0, 0, desk_.width(), desk_.height()));

  DesktopProgram solo(desk_, {program_path("reeldesk/reelsolo")});
  // the two builds are one program: the second start only wakes the first
  EXPECT_EQ(solo.wait_exit(), std::optional<int>(0)) << solo.output();
  prog_->kill();
  const XWindow s = start({program_path("reeldesk/reelsolo")}, {.title = "视频播放器"});
  ASSERT_NE(s, 0u);
  ASSERT_TRUE(desk_.ping(s));
  const WindowState st = desk_.state(s);
  EXPECT_FALSE(st.maximized);
  EXPECT_EQ(st.client.width(), 760);
  EXPECT_EQ(st.client.height(), 599);
  EXPECT_TRUE(QRect(0, 0, desk_.width(), desk_.height()).contains(st.frame)) << "inside the screen";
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

// The stand-alone build's question about an empty recording: in the
// build's language, its buttons Yes, No, No to All, Yes to All from left to
// right, over the check-and-repair dialog. "Yes to All" deletes the three
// empty recordings with one question and leaves the one that holds
// pictures, which gets its final name.
TEST_F(PlaybackDesktop, TheStandAloneDeleteQuestionAsksInItsLanguageAndYesToAllTakesTheRest) {
  root_.make_drive('D');
  const std::string day = "D:\\Vql-Video\\Image\\" + plat::net::computer_name() + "\\Camera 1\\20040506";
  ASSERT_TRUE(plat::create_directories(day));
  const auto pics = avitest::mpeg4_cif_pictures(25, 25, 300000, [](AVFrame& f, int i) {
    avitest::paint_cif(f, [i](int x, int) { return uint8_t((x + i) % 200); }, 128, 128);
  });
  const std::vector<std::string> empty = {day + "\\A-100000.AVI", day + "\\R-110000.AVI", day + "\\S-120000.AVI"};
  for (const std::string& path : std::vector<std::string>{empty[0], empty[1], empty[2], day + "\\P-103000.AVI"}) {
    aviformat::AviWriter w;
    w.prepare(true, false, 352, 288, 8000, true);
    ASSERT_EQ(w.open(path), 1);
    if (path.find("P-103000") != std::string::npos) {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(avitest::add_picture(w, pics[size_t(i)], i + 1));
    }
    ASSERT_EQ(w.close(), 1);
  }
  const XWindow w = start({program_path("reeldesk/reelsolo")}, {.title = "视频播放器"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.key(w, "alt+r"));  // the menu "修复(&R)"
  ASSERT_TRUE(desk_.key("Return"));    // its entry "检查并修复"
  const XWindow d = shown({.title = "检查并修复"});
  ASSERT_NE(d, 0u);
  ASSERT_TRUE(desk_.ping(d));
  for (const auto& c : desk_.controls(d))
    if (c.text == "开始查找") desk_.click(d, c.rect.center().x(), c.rect.center().y());
  // The question: a window of the program over the dialog.
  XWindow q = 0;
  ASSERT_TRUE(wait_until([&] {
    for (XWindow o : desk_.find_windows({.pid = prog_->pid()}))
      if (o != w && o != d && desk_.state(o).viewable) q = o;
    return q != 0;
  })) << "no question came";
  EXPECT_EQ(desk_.transient_for(q), d);
  EXPECT_TRUE(geometry_fits(desk_, q));
  std::vector<Control> buttons;
  for (const auto& c : desk_.controls(q))
    if (c.cls == "QPushButton") buttons.push_back(c);
  std::sort(buttons.begin(), buttons.end(), [](const Control& a, const Control& b) { return a.rect.x() < b.rect.x(); });
  std::vector<std::string> texts;
  for (const auto& b : buttons) texts.push_back(b.text);
  ASSERT_EQ(texts, (std::vector<std::string>{"是(&Y)", "否(&N)", "全部否(&O)", "全部是(&A)"}));
  for (const auto& c : desk_.controls(q))
    if (c.cls == "QLabel" && !c.text.empty()) {
      EXPECT_NE(c.text.find("文件修复失败，是否删除？"), std::string::npos) << c.text;
    }
  desk_.click(q, buttons[3].rect.center().x(), buttons[3].rect.center().y());
  ASSERT_TRUE(wait_until([&] {
    return std::none_of(empty.begin(), empty.end(), [](const std::string& e) { return plat::file_exists(e); });
  })) << "the empty recordings were not deleted";
  EXPECT_TRUE(wait_until([&] { return plat::file_exists(day + "\\P-103000-103001-00025.AVI"); }))
      << "the recording with pictures gets its final name";
  ASSERT_TRUE(desk_.ping(d));
  for (XWindow o : desk_.find_windows({.pid = prog_->pid()}))
    EXPECT_TRUE(o == w || o == d || !desk_.state(o).viewable) << "a second question: \"" << desk_.title(o) << "\"";
  EXPECT_TRUE(close_by(desk_, d, CloseWay::Escape));
  EXPECT_TRUE(stays(w));
}

}  // namespace
}  // namespace vqltest
