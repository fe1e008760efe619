// Full screen of the playback program's real binaries on a desktop with a
// window manager: the full-screen button takes the picture over the whole
// screen with no controls drawn over it, and the right button on the picture
// brings the window back, maximised in the fuller build; the stand-alone
// build comes back at its designed size where it was, or maximised when it
// was maximised.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <string>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/testing/desktop.h"
#include "reeldesk/tests/desktop_recording.h"

namespace vqltest {
namespace {

// The stand-alone build's designed size (it opens at it).
constexpr int kDesignedWidth = 760, kDesignedHeight = 599;

// The centre of a control of the window (by its object name), in the
// window's own area.
QPoint centre_of(const Desktop& desk, XWindow w, const std::string& name) {
  for (const auto& c : desk.controls(w))
    if (c.is(name)) return c.rect.center();
  ADD_FAILURE() << "no control " << name;
  return {};
}

void click_control(const Desktop& desk, XWindow w, const std::string& name, int button = 1) {
  const QPoint at = centre_of(desk, w, name);
  desk.click(w, at.x(), at.y(), button);
}

// Chooses the first entry of a combo of the search row as a hand can do
// without opening its list: one turn of the mouse wheel over it.
void choose_first(const Desktop& desk, XWindow w, const std::string& combo) {
  click_control(desk, w, combo, 5);
  ASSERT_TRUE(desk.ping(w));
}

// Camera 1, its day, and the first recording of the day opened.
void open_recording(const Desktop& desk, XWindow w) {
  ASSERT_NO_FATAL_FAILURE(choose_first(desk, w, "VidiconComboBox"));
  ASSERT_NO_FATAL_FAILURE(choose_first(desk, w, "DateComboBox"));
  click_control(desk, w, "OpenOneSpeedButton");
  // The picture area shows the dark recording where the file list was.
  ASSERT_TRUE(desk.wait_state(w, [&](const WindowState& s) {
    const QImage img = desk.grab(w);
    return !img.isNull() && qGray(img.pixel(s.client.width() / 2, s.client.height() / 3)) < 100;
  })) << "the recording did not open";
}

// Pixels of an image that are bright: the controls, the menu bar and their
// texts' background (the recording's pictures are dark).
int bright_pixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += qGray(img.pixel(x, y)) > 160;
  return n;
}

// Waits until the whole screen is the dark picture area: no control, menu
// or caption strip is drawn over the full-screen picture.
bool screen_all_picture(const Desktop& desk, XWindow w) {
  return desk.wait_state(w, [&](const WindowState& s) {
    return s.fullscreen && s.client == QRect(0, 0, desk.width(), desk.height()) && bright_pixels(desk.grab()) == 0;
  });
}

void click_full_screen_button(const Desktop& desk, XWindow w) { click_control(desk, w, "FullScreenButton"); }

// The control strip under the pictures shows: its bottom rows are bright.
bool controls_shown(const Desktop& desk, XWindow w) {
  const QRect c = desk.state(w).client;
  const QImage strip = desk.grab(QRect(c.left(), c.bottom() - 100, c.width(), 100));
  return bright_pixels(strip) > strip.width() * strip.height() / 2;
}

// The computer's camera 1 has a dark recording of a day.
class PlaybackFullScreen : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_.make_drive('D');
    // Dark: the picture stays dark whatever shows of it.
    ASSERT_NO_FATAL_FAILURE(
        record_stripes("D:\\Vql-Video\\Image\\" + plat::net::computer_name() + "\\Camera 1\\20040506", 80, 20));
  }
};

TEST_F(PlaybackFullScreen, FullerBuildRoundTripsFromMaximisedToFullScreenAndBackTwice) {
  const XWindow w = start_only({program_path("reeldesk/reeldesk")}).window({.title = "Video Player"});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; })) << prog_->output();
  ASSERT_TRUE(desk_.ping(w));
  ASSERT_TRUE(desk_.wait_state(w, [&](const WindowState&) { return controls_shown(desk_, w); }));
  ASSERT_NO_FATAL_FAILURE(open_recording(desk_, w));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    click_full_screen_button(desk_, w);
    ASSERT_TRUE(screen_all_picture(desk_, w)) << "bright pixels on the full-screen picture: " << bright_pixels(desk_.grab());
    ASSERT_TRUE(desk_.ping(w));
    EXPECT_EQ(bright_pixels(desk_.grab()), 0) << "still nothing over the picture once the program caught up";
    // The right button on the picture leaves full screen: maximised again.
    desk_.click(w, desk_.width() / 2, desk_.height() / 2, 3);
    const QRect screen(0, 0, desk_.width(), desk_.height());
    ASSERT_TRUE(desk_.wait_state(w, [&](const WindowState& s) { return s.maximized && !s.fullscreen && s.frame == screen; }))
        << "maximised " << desk_.state(w).maximized << ", full screen " << desk_.state(w).fullscreen;
    ASSERT_TRUE(desk_.ping(w));
    EXPECT_TRUE(desk_.wait_state(w, [&](const WindowState&) { return controls_shown(desk_, w); }));
  }
  EXPECT_TRUE(prog_->running());
}

// The stand-alone build opens at its designed size. Moved and taken to full
// screen, it comes back at its designed size where it was, with every
// control inside the window; maximised by the frame's button and taken to
// full screen, it comes back maximised.
TEST_F(PlaybackFullScreen, StandAloneBuildComesBackWhereItWasWithItsControls) {
  const XWindow w = start({program_path("reeldesk/reelsolo")}, {.title = "视频播放器"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  ASSERT_EQ(desk_.state(w).client.size(), QSize(kDesignedWidth, kDesignedHeight));
  ASSERT_NO_FATAL_FAILURE(open_recording(desk_, w));

  // A hand drags the title bar 40 pixels left and 30 up.
  const QRect frame = desk_.state(w).frame;
  const QPoint to = desk_.state(w).client.topLeft() - QPoint(40, 30);
  const QPoint grip(frame.left() + 60, frame.top() + (desk_.state(w).client.top() - frame.top()) / 2);
  ASSERT_TRUE(desk_.drag(grip, grip - QPoint(40, 30), [&] { return desk_.state(w).client.topLeft() == to; }))
      << desk_.state(w).client.x() << "," << desk_.state(w).client.y();
  const QRect designed(to, QSize(kDesignedWidth, kDesignedHeight));
  ASSERT_TRUE(desk_.ping(w));
  click_full_screen_button(desk_, w);
  ASSERT_TRUE(screen_all_picture(desk_, w)) << "bright pixels on the full-screen picture: " << bright_pixels(desk_.grab());
  desk_.click(w, desk_.width() / 2, desk_.height() / 2, 3);
  ASSERT_TRUE(desk_.wait_state(w, [&](const WindowState& s) { return !s.fullscreen && s.client == designed; }))
      << desk_.state(w).client.x() << "," << desk_.state(w).client.y() << " " << desk_.state(w).client.width() << "x"
      << desk_.state(w).client.height() << " full screen " << desk_.state(w).fullscreen << ", maximised "
      << desk_.state(w).maximized;
  ASSERT_TRUE(desk_.ping(w));
  EXPECT_EQ(desk_.state(w).client, designed) << "and it stays there";
  EXPECT_TRUE(desk_.wait_state(w, [&](const WindowState&) { return controls_shown(desk_, w); }));
  EXPECT_TRUE(geometry_fits(desk_, w));

  // From maximised: maximised again.
  ASSERT_TRUE(desk_.click_maximize_button(w));
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.maximized; }));
  ASSERT_TRUE(desk_.ping(w));
  const QRect maximised = desk_.state(w).client;
  click_full_screen_button(desk_, w);
  ASSERT_TRUE(screen_all_picture(desk_, w)) << "bright pixels on the full-screen picture: " << bright_pixels(desk_.grab());
  desk_.click(w, desk_.width() / 2, desk_.height() / 2, 3);
  ASSERT_TRUE(desk_.wait_state(w, [&](const WindowState& s) {
    return !s.fullscreen && s.maximized && s.client == maximised;
  })) << desk_.state(w).client.x() << "," << desk_.state(w).client.y() << " " << desk_.state(w).client.width() << "x"
      << desk_.state(w).client.height() << " full screen " << desk_.state(w).fullscreen << ", maximised "
      << desk_.state(w).maximized;
  ASSERT_TRUE(desk_.ping(w));
  EXPECT_TRUE(desk_.wait_state(w, [&](const WindowState&) { return controls_shown(desk_, w); }));
  EXPECT_TRUE(geometry_fits(desk_, w));
  EXPECT_TRUE(prog_->running());
}

}  // namespace
}  // namespace vqltest
