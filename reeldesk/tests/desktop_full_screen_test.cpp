// Full screen of the playback program's real binaries on a desktop with a
// window manager: the full-screen button takes the picture over the whole
// screen with no controls drawn over it, and the right button on the picture
// brings the window back, maximised in the fuller build and at its designed
// size in the stand-alone build.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <string>

#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

// The full-screen button, from the bottom left of the window's own area: in
// the row of the mode buttons, 35 pixels above the bottom; the stand-alone
// build moves it left into the place of the hidden mode buttons.
constexpr int kFullScreenButtonFromBottom = 35;
constexpr int kFullerFullScreenButtonX = 303, kSoloFullScreenButtonX = 111;
// The window's designed size (the stand-alone build opens at it).
constexpr int kDesignedWidth = 1024, kDesignedHeight = 768;

// Pixels of an image that are bright: the controls, the menu bar and their
// texts' background (the picture area without a recording is black and
// dark grey).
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

void click_full_screen_button(const Desktop& desk, XWindow w, int x) {
  const QRect c = desk.state(w).client;
  desk.click(w, x, c.height() - kFullScreenButtonFromBottom);
}

// The control strip under the pictures shows: its bottom rows are bright.
bool controls_shown(const Desktop& desk, XWindow w) {
  const QRect c = desk.state(w).client;
  const QImage strip = desk.grab(QRect(c.left(), c.bottom() - 100, c.width(), 100));
  return bright_pixels(strip) > strip.width() * strip.height() / 2;
}

TEST(PlaybackFullScreen, FullerBuildRoundTripsFromMaximisedToFullScreenAndBackTwice) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("reeldesk/reeldesk")});
  const XWindow w = prog.window({.title = "Video Player"});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; })) << prog.output();
  ASSERT_TRUE(desk.ping(w));
  ASSERT_TRUE(controls_shown(desk, w));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    click_full_screen_button(desk, w, kFullerFullScreenButtonX);
    ASSERT_TRUE(screen_all_picture(desk, w)) << "bright pixels on the full-screen picture: " << bright_pixels(desk.grab());
    ASSERT_TRUE(desk.ping(w));
    EXPECT_EQ(bright_pixels(desk.grab()), 0) << "still nothing over the picture once the program caught up";
    // The right button on the picture leaves full screen: maximised again.
    desk.click(w, desk.width() / 2, desk.height() / 2, 3);
    ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return s.maximized && !s.fullscreen; }))
        << "maximised " << desk.state(w).maximized << ", full screen " << desk.state(w).fullscreen;
    ASSERT_TRUE(desk.ping(w));
    EXPECT_EQ(desk.state(w).frame, QRect(0, 0, desk.width(), desk.height()));
    EXPECT_TRUE(desk.wait_state(w, [&](const WindowState&) { return controls_shown(desk, w); }));
  }
  EXPECT_TRUE(prog.running());
}

// The stand-alone build opens at its designed size; maximised by the frame's
// button and then taken to full screen, it comes back at its designed size
// where it was, with every control inside the window.
TEST(PlaybackFullScreen, StandAloneBuildComesBackAtItsDesignedSizeWithItsControls) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("reeldesk/reelsolo")});
  const XWindow w = prog.window({.title = "视频播放器"});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  ASSERT_TRUE(desk.ping(w));
  const QRect designed = desk.state(w).client;
  ASSERT_EQ(designed.size(), QSize(kDesignedWidth, kDesignedHeight));

  // From the designed size.
  click_full_screen_button(desk, w, kSoloFullScreenButtonX);
  ASSERT_TRUE(screen_all_picture(desk, w)) << "bright pixels on the full-screen picture: " << bright_pixels(desk.grab());
  desk.click(w, desk.width() / 2, desk.height() / 2, 3);
  ASSERT_TRUE(desk.wait_state(w, [&](const WindowState& s) { return !s.fullscreen && s.client == designed; }))
      << desk.state(w).client.x() << "," << desk.state(w).client.y() << " " << desk.state(w).client.width() << "x"
      << desk.state(w).client.height();
  ASSERT_TRUE(desk.ping(w));
  EXPECT_TRUE(desk.wait_state(w, [&](const WindowState&) { return controls_shown(desk, w); }));

  // From maximised: back at the designed size, at the maximised window's place.
  ASSERT_TRUE(desk.click_maximize_button(w));
  ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return s.maximized; }));
  ASSERT_TRUE(desk.ping(w));
  const QPoint maximised_at = desk.state(w).client.topLeft();
  click_full_screen_button(desk, w, kSoloFullScreenButtonX);
  ASSERT_TRUE(screen_all_picture(desk, w)) << "bright pixels on the full-screen picture: " << bright_pixels(desk.grab());
  desk.click(w, desk.width() / 2, desk.height() / 2, 3);
  ASSERT_TRUE(desk.wait_state(w, [&](const WindowState& s) {
    return !s.fullscreen && !s.maximized && s.client.size() == QSize(kDesignedWidth, kDesignedHeight);
  })) << desk.state(w).client.width() << "x" << desk.state(w).client.height();
  ASSERT_TRUE(desk.ping(w));
  EXPECT_EQ(desk.state(w).client.topLeft(), maximised_at);
  EXPECT_TRUE(desk.wait_state(w, [&](const WindowState&) { return controls_shown(desk, w); }));
  EXPECT_TRUE(prog.running());
}

}  // namespace
}  // namespace vqltest
