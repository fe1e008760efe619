// The playback program's main window as a user meets it on the screen it is
// made for (1024 x 768) and on a larger one (1280 x 1024), at start and with
// a recording found and playing: its frame lies inside the screen, no
// control lies under another or out of what holds it. The fuller build
// fills the screen and its menu line and control strip widen with it; the
// stand-alone build opens at 760 x 599 with every control inside. The fuller
// build does not keep itself above other programs' windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/testing/desktop.h"
#include "reeldesk/tests/desktop_recording.h"

namespace vqltest {
namespace {

constexpr int kSoloWidth = 760, kSoloHeight = 599;

// The control named `name` (object name, text or class) among a window's controls.
std::optional<Control> find(const std::vector<Control>& controls, const std::string& name) {
  for (const auto& c : controls)
    if (c.is(name)) return c;
  return std::nullopt;
}

class PlaybackGeometry : public DesktopScreenTest {
 protected:
  void SetUp() override {
    DesktopScreenTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_.make_drive('D');
    ASSERT_NO_FATAL_FAILURE(
        record_stripes("D:\\Vql-Video\\Image\\" + plat::net::computer_name() + "\\Camera 1\\20040506", 200, 40));
  }
  // The control's place in the window; fails when the window has none.
  QRect where(XWindow w, const std::string& name) {
    const auto c = find(desk_.controls(w), name);
    EXPECT_TRUE(c) << name;
    return c ? c->rect : QRect();
  }
  // The control's place in the widget that holds it.
  QRect in_parent(XWindow w, const std::string& name) {
    const auto all = desk_.controls(w);
    const auto c = find(all, name);
    EXPECT_TRUE(c) << name;
    if (!c) return QRect();
    for (const auto& p : all)
      if (p.id == c->parent) return c->rect.translated(-p.rect.topLeft());
    return c->rect;
  }
  // Camera 1, its day (each combo's first entry, one turn of the wheel over
  // it), then the first recording opened: the file list shows, then the
  // recording plays.
  void open_recording(XWindow w) {
    for (const char* combo : {"VidiconComboBox", "DateComboBox"}) {
      const QRect r = where(w, combo);
      ASSERT_FALSE(r.isNull());
      desk_.click(w, r.center().x(), r.center().y(), 5);
      ASSERT_TRUE(desk_.ping(w));
    }
    ASSERT_TRUE(wait_until([&] { return find(desk_.controls(w), "QTableWidget").has_value(); }))
        << "the file list did not show";
    ASSERT_TRUE(geometry_fits(desk_, w)) << "with the file list";
    const QRect open = where(w, "OpenOneSpeedButton");
    desk_.click(w, open.center().x(), open.center().y());
    ASSERT_TRUE(wait_until([&] {
      const auto all = desk_.controls(w);
      return find(all, "ChannelPanel1") && !find(all, "QTableWidget");
    })) << "the recording did not open";
    ASSERT_TRUE(desk_.ping(w));
  }
};

TEST_P(PlaybackGeometry, TheFullerBuildFillsTheScreenAndItsStripWidensWithIt) {
  const XWindow w = start_only({program_path("reeldesk/reeldesk")}).window({.title = "Video Player"});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; })) << prog_->output();
  ASSERT_TRUE(desk_.ping(w));
  const QRect client = desk_.state(w).client;
  EXPECT_EQ(desk_.state(w).frame, QRect(0, 0, desk_.width(), desk_.height()));
  EXPECT_TRUE(geometry_fits(desk_, w)) << "at start";
  // The menu line and the search row are as wide as the window; the
  // timeline takes what the window has beyond 1024 pixels, and what stands
  // right of it and of the position slider stays at the right edge.
  EXPECT_EQ(where(w, "QMenuBar").width(), client.width());
  EXPECT_EQ(where(w, "SearchControlPanel").width(), client.width());
  EXPECT_EQ(where(w, "FileStatusImage").width(), client.width() - 503);
  EXPECT_EQ(where(w, "DurationPanel").right(), client.width() - 5);
  EXPECT_EQ(where(w, "EndTimePicker").right(), client.width() - 3);
  EXPECT_EQ(where(w, "Mousebar1").width(), client.width() - 270);
  ASSERT_NO_FATAL_FAILURE(open_recording(w));
  EXPECT_TRUE(geometry_fits(desk_, w)) << "playing";
  // Four channels each on its own: four pictures with their caption strips.
  const QRect four = where(w, "FourPlSpeedButton");
  desk_.click(w, four.center().x(), four.center().y());
  ASSERT_TRUE(wait_until([&] { return find(desk_.controls(w), "ChannelPanel4").has_value(); }));
  EXPECT_TRUE(geometry_fits(desk_, w)) << "four channels";
}

// The fuller build stays maximised and whole on the screen whatever the
// window manager is asked: a double click on its title bar, and a request
// that takes the maximised state off.
TEST_P(PlaybackGeometry, TheFullerBuildStaysWholeOnTheScreenWhateverTheWindowManagerIsAsked) {
  const XWindow w = start_only({program_path("reeldesk/reeldesk")}).window({.title = "Video Player"});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; })) << prog_->output();
  ASSERT_TRUE(desk_.ping(w));
  const QRect screen(0, 0, desk_.width(), desk_.height());
  for (const bool by_request : {false, true}) {
    SCOPED_TRACE(by_request ? "asked to leave the maximised state" : "a double click on the title bar");
    const WindowState before = desk_.state(w);
    if (by_request)
      desk_.request_state(w, "maximized", false);
    else
      desk_.double_click_at(before.frame.center().x(), before.frame.top() + (before.client.top() - before.frame.top()) / 2);
    // The window manager takes the state off (for a moment, at most), then
    // the window is whole on the screen again.
    wait_until([&] { return !desk_.state(w).maximized; }, desktop_deadline(5));
    ASSERT_TRUE(desk_.ping(w));
    EXPECT_TRUE(desk_.wait_state(w, [&](const WindowState& s) {
      return s.viewable && s.maximized && screen.contains(s.frame);
    })) << "frame at " << desk_.state(w).frame.x() << "," << desk_.state(w).frame.y() << " "
        << desk_.state(w).frame.width() << "x" << desk_.state(w).frame.height();
    EXPECT_TRUE(geometry_fits(desk_, w));
  }
}

TEST_P(PlaybackGeometry, TheStandAloneBuildOpensAt760x599WithEveryControlInside) {
  // Where the fuller build has its file-list button: in the row of the mode buttons.
  ASSERT_NE(start_only({program_path("reeldesk/reeldesk")}).window({.title = "Video Player"}), 0u);
  const XWindow full = prog_->window({.title = "Video Player"});
  ASSERT_TRUE(desk_.ping(full));
  const QRect full_list = in_parent(full, "FileRecordButton");
  const QRect full_screen = in_parent(full, "FullScreenButton");
  EXPECT_EQ(full_list.top(), in_parent(full, "RouteSpeedButton").top());
  prog_->kill();

  const XWindow w = start({program_path("reeldesk/reelsolo")}, {.title = "视频播放器"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  const WindowState st = desk_.state(w);
  EXPECT_FALSE(st.maximized);
  EXPECT_EQ(st.client.size(), QSize(kSoloWidth, kSoloHeight));
  EXPECT_NEAR(st.client.center().x(), desk_.width() / 2, 2) << "centred";
  EXPECT_TRUE(geometry_fits(desk_, w)) << "at start";
  // The mode buttons are hidden; the file-list and full-screen buttons
  // stand 15 pixels higher in the strip than in the fuller build.
  for (const char* mode : {"RouteSpeedButton", "FourSySpeedButton", "FourPlSpeedButton", "CloseSpeedButton"})
    EXPECT_FALSE(find(desk_.controls(w), mode)) << mode;
  EXPECT_EQ(in_parent(w, "FileRecordButton").top(), full_list.top() - 15);
  EXPECT_EQ(in_parent(w, "FullScreenButton").top(), full_screen.top() - 15);
  ASSERT_NO_FATAL_FAILURE(open_recording(w));
  EXPECT_TRUE(geometry_fits(desk_, w)) << "playing";
}

INSTANTIATE_TEST_SUITE_P(Screens, PlaybackGeometry, ::testing::ValuesIn(kScreens), screen_name);

// Another program's window brought to the front stands over the fuller
// build's maximised window, and the playback window comes back over it the
// same way.
using PlaybackStacking = DesktopTest;

TEST_F(PlaybackStacking, TheFullerBuildDoesNotStayAboveOtherWindows) {
  const XWindow w = start_only({program_path("reeldesk/reeldesk")}).window({.title = "Video Player"});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; }));
  DesktopProgram other(desk_, {program_path("remoteview/remoteview")});
  const XWindow o = other.window({.title = "Remoteview"});
  ASSERT_NE(o, 0u) << other.output();
  auto above = [&](XWindow top, XWindow under) {
    const auto s = desk_.stacking();
    const auto t = std::find(s.begin(), s.end(), top), u = std::find(s.begin(), s.end(), under);
    return t != s.end() && u != s.end() && t > u;
  };
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(desk_.activate(o));
    EXPECT_TRUE(wait_until([&] { return above(o, w); })) << "the other program's window comes to the front";
    ASSERT_TRUE(desk_.activate(w));
    EXPECT_TRUE(wait_until([&] { return above(w, o); })) << "and the playback window again";
  }
}

}  // namespace
}  // namespace vqltest
