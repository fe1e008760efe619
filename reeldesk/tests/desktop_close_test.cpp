// The playback program's real binaries on a desktop with a window manager:
// what the close button of the main window does, the size each build opens
// at, how its dialogs close by Escape and by their close button, and the
// stand-alone build's question about an empty recording.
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

// Recordings in the day folder of this computer's camera 1: provisional
// names, each empty or holding 25 pictures.
void record_provisional(const std::string& day, const std::vector<std::pair<std::string, bool>>& files) {
  ASSERT_TRUE(plat::create_directories(day));
  const auto pics = avitest::mpeg4_cif_pictures(25, 25, 300000, [](AVFrame& f, int i) {
    avitest::paint_cif(f, [i](int x, int) { return uint8_t((x + i) % 200); }, 128, 128);
  });
  for (const auto& [name, pictures] : files) {
    aviformat::AviWriter w;
    w.prepare(true, false, 352, 288, 8000, true);
    ASSERT_EQ(w.open(day + "\\" + name), 1);
    for (int i = 0; pictures && i < 25; ++i) ASSERT_TRUE(avitest::add_picture(w, pics[size_t(i)], i + 1));
    ASSERT_EQ(w.close(), 1);
  }
}

// The stand-alone build's check and repair, its walk started from its
// Start button, up to the first question about an empty recording.
class DeleteQuestion : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_.make_drive('D');
  }
  const std::string day_ = "D:\\Vql-Video\\Image\\" + plat::net::computer_name() + "\\Camera 1\\20040506";
  XWindow main_ = 0, dialog_ = 0;
  // The question's window; 0, with a failure, when none came.
  XWindow start_walk() {
    main_ = start({program_path("reeldesk/reelsolo")}, {.title = "视频播放器"});
    if (main_ == 0) return 0;
    EXPECT_TRUE(desk_.key(main_, "alt+r"));  // the menu "修复(&R)"
    EXPECT_TRUE(desk_.key("Return"));        // its entry "检查并修复"
    dialog_ = shown({.title = "检查并修复"});
    if (dialog_ == 0 || !desk_.ping(dialog_)) return 0;
    for (const auto& c : desk_.controls(dialog_))
      if (c.text == "开始查找") desk_.click(dialog_, c.rect.center().x(), c.rect.center().y());
    const XWindow q = another();
    EXPECT_NE(q, 0u) << "no question came";
    return q;
  }
  // A window of the program besides the main window and the dialog.
  XWindow another(std::chrono::milliseconds timeout = desktop_deadline()) const {
    XWindow q = 0;
    wait_until([&] {
      for (XWindow o : desk_.find_windows({.pid = prog_->pid()}))
        if (o != main_ && o != dialog_ && desk_.state(o).viewable) q = o;
      return q != 0;
    }, timeout);
    return q;
  }
};

// In the build's language, its buttons Yes, No, No to All, Yes to All from
// left to right, over the check-and-repair dialog. "Yes to All" deletes the
// three empty recordings with one question and leaves the one that holds
// pictures, which gets its final name.
TEST_F(DeleteQuestion, AsksInItsLanguageAndYesToAllTakesTheRest) {
  const std::vector<std::string> empty = {"A-100000.AVI", "R-110000.AVI", "S-120000.AVI"};
  ASSERT_NO_FATAL_FAILURE(
      record_provisional(day_, {{empty[0], false}, {empty[1], false}, {empty[2], false}, {"P-103000.AVI", true}}));
  const XWindow q = start_walk();
  ASSERT_NE(q, 0u);
  EXPECT_EQ(desk_.transient_for(q), dialog_);
  EXPECT_TRUE(geometry_fits(desk_, q));
  std::vector<Control> buttons;
  for (const auto& c : desk_.controls(q))
    if (c.cls == "QPushButton") buttons.push_back(c);
  std::sort(buttons.begin(), buttons.end(), [](const Control& a, const Control& b) { return a.rect.x() < b.rect.x(); });
  std::vector<std::string> texts;
  for (const auto& b : buttons) texts.push_back(b.text);
  ASSERT_EQ(texts, (std::vector<std::string>{"是(&Y)", "否(&N)", "全部否(&O)", "全部是(&A)"}));
  for (const auto& c : desk_.controls(q)) {
    if (c.cls == "QLabel" && !c.text.empty()) {
      EXPECT_NE(c.text.find("文件修复失败，是否删除？"), std::string::npos) << c.text;
    }
  }
  desk_.click(q, buttons[3].rect.center().x(), buttons[3].rect.center().y());
  ASSERT_TRUE(wait_until([&] {
    return std::none_of(empty.begin(), empty.end(), [&](const std::string& e) { return plat::file_exists(day_ + "\\" + e); });
  })) << "the empty recordings were not deleted";
  EXPECT_TRUE(wait_until([&] { return plat::file_exists(day_ + "\\P-103000-103001-00025.AVI"); }))
      << "the recording with pictures gets its final name";
  ASSERT_TRUE(desk_.ping(dialog_));
  for (XWindow o : desk_.find_windows({.pid = prog_->pid()}))
    EXPECT_TRUE(o == main_ || o == dialog_ || !desk_.state(o).viewable) << "a second question: \"" << desk_.title(o) << "\"";
  EXPECT_TRUE(close_by(desk_, dialog_, CloseWay::Escape));
  EXPECT_TRUE(stays(main_));
}

// Escape or the close button answers none of the four: the recording stays
// and the walk goes on to ask about the next one.
class DeleteQuestionClosed : public DeleteQuestion, public ::testing::WithParamInterface<CloseWay> {};

TEST_P(DeleteQuestionClosed, AnswersNoneOfTheFour) {
  ASSERT_NO_FATAL_FAILURE(record_provisional(day_, {{"A-100000.AVI", false}, {"S-120000.AVI", false}}));
  const XWindow q = start_walk();
  ASSERT_NE(q, 0u);
  ASSERT_TRUE(close_by(desk_, q, GetParam()));
  const XWindow next = another();
  ASSERT_NE(next, 0u) << "the walk asks about the next recording";
  EXPECT_NE(next, q);
  ASSERT_TRUE(close_by(desk_, next, GetParam()));
  ASSERT_TRUE(desk_.ping(dialog_));
  EXPECT_EQ(another(std::chrono::milliseconds(500)), 0u) << "two recordings, two questions";
  EXPECT_TRUE(plat::file_exists(day_ + "\\A-100000.AVI"));
  EXPECT_TRUE(plat::file_exists(day_ + "\\S-120000.AVI"));
  EXPECT_TRUE(stays(dialog_));
}

INSTANTIATE_TEST_SUITE_P(Ways, DeleteQuestionClosed, ::testing::ValuesIn(kCloseWays), way_name);

}  // namespace
}  // namespace vqltest
