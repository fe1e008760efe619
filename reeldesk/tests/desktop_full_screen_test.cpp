// Full screen of the playback program's real binaries on a desktop with a
// window manager: the full-screen button takes the picture over the whole
// screen with no controls drawn over it, and the right button on the picture
// brings the window back, maximised in the fuller build and at its designed
// size in the stand-alone build.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <string>

#include "encboard/aviformat/testing/recording.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

// The full-screen button, from the bottom left of the window's own area: in
// the row of the mode buttons, 35 pixels above the bottom; the stand-alone
// build moves it left into the place of the hidden mode buttons.
constexpr int kFullScreenButtonFromBottom = 35;
constexpr int kFullerFullScreenButtonX = 303, kSoloFullScreenButtonX = 111;
// The window's designed size (the stand-alone build opens at it).
constexpr int kDesignedWidth = 1024, kDesignedHeight = 768;

// Positions in the window's own area, from its bottom left: the camera and
// date combos of the search row, the Open button of the transport row.
constexpr int kSearchRowFromBottom = 12, kCameraComboX = 427, kDateComboX = 574;
constexpr int kOpenButtonFromBottom = 59, kOpenButtonX = 490;

// A dark recording of the recorder's writer in the day folder of this
// computer's camera 1: the picture stays dark whatever shows of it.
void record_dark(const std::string& day) {
  const auto pics = avitest::mpeg4_cif_pictures(50, 25, 300000, [](AVFrame& f, int i) {
    avitest::paint_cif(f, [i](int x, int) { return uint8_t(((x + i * 3) % 352) < 40 ? 80 : 20); }, 128, 128);
  });
  ASSERT_EQ(pics.size(), 50u);
  ASSERT_TRUE(plat::create_directories(day));
  aviformat::AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(day + "\\S-100000-100002-00050.AVI"), 1);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(avitest::add_picture(w, pics[size_t(i)], i + 1));
  ASSERT_EQ(w.close(), 1);
}

// Chooses the first entry of a combo of the search row as a hand can do
// without opening its list: one turn of the mouse wheel over it.
void choose_first(const Desktop& desk, XWindow w, int x) {
  desk.click(w, x, desk.state(w).client.height() - kSearchRowFromBottom, 5);
  ASSERT_TRUE(desk.ping(w));
}

// Camera 1, its day, and the first recording of the day opened.
void open_recording(const Desktop& desk, XWindow w) {
  ASSERT_NO_FATAL_FAILURE(choose_first(desk, w, kCameraComboX));
  ASSERT_NO_FATAL_FAILURE(choose_first(desk, w, kDateComboX));
  desk.click(w, kOpenButtonX, desk.state(w).client.height() - kOpenButtonFromBottom);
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

// The computer's camera 1 has a dark recording of a day.
class PlaybackFullScreen : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_.make_drive('D');
    ASSERT_NO_FATAL_FAILURE(
        record_dark("D:\\Vql-Video\\Image\\" + plat::net::computer_name() + "\\Camera 1\\20040506"));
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
    click_full_screen_button(desk_, w, kFullerFullScreenButtonX);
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

// The stand-alone build opens at its designed size; maximised by the frame's
// button and then taken to full screen, it comes back at its designed size
// where it was, with every control inside the window.
TEST_F(PlaybackFullScreen, StandAloneBuildComesBackAtItsDesignedSizeWithItsControls) {
  const XWindow w = start({program_path("reeldesk/reelsolo")}, {.title = "视频播放器"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  const QRect designed = desk_.state(w).client;
  ASSERT_EQ(designed.size(), QSize(kDesignedWidth, kDesignedHeight));
  ASSERT_NO_FATAL_FAILURE(open_recording(desk_, w));

  // From the designed size.
  click_full_screen_button(desk_, w, kSoloFullScreenButtonX);
  ASSERT_TRUE(screen_all_picture(desk_, w)) << "bright pixels on the full-screen picture: " << bright_pixels(desk_.grab());
  desk_.click(w, desk_.width() / 2, desk_.height() / 2, 3);
  ASSERT_TRUE(desk_.wait_state(w, [&](const WindowState& s) { return !s.fullscreen && s.client == designed; }))
      << desk_.state(w).client.x() << "," << desk_.state(w).client.y() << " " << desk_.state(w).client.width() << "x"
      << desk_.state(w).client.height() << " full screen " << desk_.state(w).fullscreen << ", maximised "
      << desk_.state(w).maximized;
  ASSERT_TRUE(desk_.ping(w));
  EXPECT_TRUE(desk_.wait_state(w, [&](const WindowState&) { return controls_shown(desk_, w); }));

  // From maximised: back at the designed size, at the maximised window's place.
  ASSERT_TRUE(desk_.click_maximize_button(w));
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.maximized; }));
  ASSERT_TRUE(desk_.ping(w));
  const QPoint maximised_at = desk_.state(w).client.topLeft();
  click_full_screen_button(desk_, w, kSoloFullScreenButtonX);
  ASSERT_TRUE(screen_all_picture(desk_, w)) << "bright pixels on the full-screen picture: " << bright_pixels(desk_.grab());
  desk_.click(w, desk_.width() / 2, desk_.height() / 2, 3);
  const QRect back(maximised_at, QSize(kDesignedWidth, kDesignedHeight));
  ASSERT_TRUE(desk_.wait_state(w, [&](const WindowState& s) { return !s.fullscreen && !s.maximized && s.client == back; }))
      << desk_.state(w).client.x() << "," << desk_.state(w).client.y() << " " << desk_.state(w).client.width() << "x"
      << desk_.state(w).client.height() << " full screen " << desk_.state(w).fullscreen << ", maximised "
      << desk_.state(w).maximized;
  ASSERT_TRUE(desk_.ping(w));
  EXPECT_EQ(desk_.state(w).client, back) << "and it stays there";
  EXPECT_TRUE(desk_.wait_state(w, [&](const WindowState&) { return controls_shown(desk_, w); }));
  EXPECT_TRUE(prog_->running());
}

}  // namespace
}  // namespace vqltest
