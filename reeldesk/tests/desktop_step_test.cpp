// Forward one (|>) on the fuller build's real binary, over a recording of
// the recorder's writer whose pictures came late: its index holds empty fill
// frames between them. From the first picture, each press moves the position
// slider on and shows the last picture at or before the new frame; the last
// press reaches the total, and the slider stays there.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <string>
#include <vector>

#include "encboard/aviformat/testing/recording.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

// Picture i shows a bright bar at x = kBarLeft + kBarStep * i on a dark ground.
constexpr int kPictures = 40, kBarLeft = 20, kBarStep = 8;

// Writes the recording; returns the frame (from 0) of each picture.
std::vector<int> record_late_pictures(const std::string& day) {
  const auto pics = avitest::mpeg4_cif_pictures(kPictures, 25, 600000, [](AVFrame& f, int i) {
    avitest::paint_cif(f, [i](int x, int) {
      const int left = kBarLeft + kBarStep * i;
      return uint8_t(x >= left && x < left + kBarStep ? 235 : 16);
    }, 128, 128);
  });
  EXPECT_EQ(pics.size(), size_t(kPictures));
  EXPECT_TRUE(plat::create_directories(day));
  aviformat::AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  EXPECT_EQ(w.open(day + "\\S-100000-100001-00045.AVI"), 1);
  std::vector<int> frames;
  int frame = 1;
  for (int i = 0; i < kPictures; ++i) {
    if (i == 10) frame += 3;  // three frames without a picture
    if (i == 25) frame += 2;  // two more
    EXPECT_TRUE(avitest::add_picture(w, pics[size_t(i)], frame));
    frames.push_back(frame - 1);
    ++frame;
  }
  EXPECT_EQ(w.close(), 1);
  return frames;
}

QRect rect_of(const Desktop& desk, XWindow w, const std::string& name) {
  for (const auto& c : desk.controls(w))
    if (c.is(name)) return c.rect;
  ADD_FAILURE() << "no control " << name;
  return {};
}

void click_control(const Desktop& desk, XWindow w, const std::string& name, int button = 1) {
  const QPoint at = rect_of(desk, w, name).center();
  desk.click(w, at.x(), at.y(), button);
}

// The picture the channel's panel shows: the index of its bright bar, -1
// when none shows.
int shown_picture(const Desktop& desk, XWindow w, const QRect& panel) {
  const QImage img = desk.grab(w).copy(panel);
  if (img.isNull()) return -1;
  int best = -1, best_sum = 0;
  for (int x = 0; x < img.width(); ++x) {
    int sum = 0;
    for (int y = img.height() / 4; y < img.height() * 3 / 4; y += 4) sum += qGray(img.pixel(x, y));
    if (sum > best_sum) best = x, best_sum = sum;
  }
  if (best < 0 || best_sum < 150 * (img.height() / 8)) return -1;
  return (best - kBarLeft) / kBarStep;
}

// How far the position slider's groove is filled: the rightmost pixel of
// the highlight colour on its middle row.
int slider_fill(const Desktop& desk, XWindow w, const QRect& slider) {
  const QImage img = desk.grab(w).copy(slider);
  int end = -1;
  for (int x = 0; x < img.width(); ++x) {
    const QColor c = img.pixelColor(x, img.height() / 2);
    if (c.blue() > 120 && c.blue() > c.red() + 60) end = x;
  }
  return end;
}

using PlaybackStep = DesktopTest;

TEST_F(PlaybackStep, ForwardOnePassesTheFillFramesFromTheFirstPictureToTheTotal) {
  root_.make_drive('D');
  const std::vector<int> frames =
      record_late_pictures("D:\\Vql-Video\\Image\\" + plat::net::computer_name() + "\\Camera 1\\20040506");
  ASSERT_FALSE(HasFailure());
  const int total = frames.back() + 1;
  ASSERT_EQ(total, 45);
  const XWindow w = start_only({program_path("reeldesk/reeldesk")}).window({.title = "Video Player"});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; }));
  ASSERT_TRUE(desk_.ping(w));
  for (const char* combo : {"VidiconComboBox", "DateComboBox"}) {
    click_control(desk_, w, combo, 5);  // its first entry: one turn of the wheel
    ASSERT_TRUE(desk_.ping(w));
  }
  click_control(desk_, w, "OpenOneSpeedButton");
  // It plays to its end and stops there, at the last picture.
  ASSERT_TRUE(wait_until([&] { return !desk_.controls(w).empty() && rect_of(desk_, w, "ChannelPanel1").isValid(); }));
  const QRect panel = rect_of(desk_, w, "ChannelPanel1");
  const QRect slider = rect_of(desk_, w, "Mousebar1");
  ASSERT_TRUE(wait_until([&] { return shown_picture(desk_, w, panel) == kPictures - 1; }))
      << "shows picture " << shown_picture(desk_, w, panel);
  ASSERT_TRUE(desk_.ping(w));

  click_control(desk_, w, "OnFirstSpeedButton");
  ASSERT_TRUE(wait_until([&] { return shown_picture(desk_, w, panel) == 0; }))
      << "shows picture " << shown_picture(desk_, w, panel);
  int fill = slider_fill(desk_, w, slider);
  for (int at = 1; at <= total; ++at) {
    SCOPED_TRACE("frame " + std::to_string(at));
    click_control(desk_, w, "NextFrameSpeedButton");
    // the last picture at or before the frame
    const int expected = int(std::upper_bound(frames.begin(), frames.end(), at) - frames.begin()) - 1;
    ASSERT_TRUE(wait_until([&] { return shown_picture(desk_, w, panel) == expected; }))
        << "shows picture " << shown_picture(desk_, w, panel) << ", not " << expected;
    // and the slider further on
    ASSERT_TRUE(wait_until([&] { return slider_fill(desk_, w, slider) > fill; }))
        << "the slider stays at " << fill;
    fill = slider_fill(desk_, w, slider);
  }
  // At the total the slider stands at its end, and another press keeps it there.
  EXPECT_GT(fill, slider.width() - 30) << "of " << slider.width();
  click_control(desk_, w, "NextFrameSpeedButton");
  ASSERT_TRUE(desk_.ping(w));
  EXPECT_EQ(shown_picture(desk_, w, panel), kPictures - 1);
  EXPECT_EQ(slider_fill(desk_, w, slider), fill);
  EXPECT_TRUE(prog_->running());
}

}  // namespace
}  // namespace vqltest
