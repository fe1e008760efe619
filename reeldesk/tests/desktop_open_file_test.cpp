// File > Open on the fuller build's real binary: with a camera and day
// chosen, Ctrl+O shows the open dialog over the main window in that day's
// folder; the recording's name typed into it and Enter play the recording of
// the recorder's writer on the selected channel, as a played row is opened
// (its row's labels shown).
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/testing/desktop.h"
#include "reeldesk/tests/desktop_recording.h"

namespace vqltest {
namespace {

QRect rect_of(const Desktop& desk, XWindow w, const std::string& name) {
  for (const auto& c : desk.controls(w))
    if (c.is(name)) return c.rect;
  return {};
}

std::string text_of(const Desktop& desk, XWindow w, const std::string& name) {
  for (const auto& c : desk.controls(w))
    if (c.is(name)) return c.text;
  return "";
}

// Pixels of the stripe's level in the channel's picture.
int stripe_pixels(const Desktop& desk, XWindow w, const QRect& panel) {
  const QImage img = desk.grab(w).copy(panel);
  int n = 0;
  for (int y = 0; y < img.height(); y += 4)
    for (int x = 0; x < img.width(); x += 4) n += qGray(img.pixel(x, y)) > 180;
  return n;
}

using PlaybackOpenFile = DesktopTest;

TEST_F(PlaybackOpenFile, CtrlOPlaysTheChosenRecordingOnTheSelectedChannel) {
  root_.make_drive('D');
  const std::string day = "D:\\Vql-Video\\Image\\" + plat::net::computer_name() + "\\Camera 1\\20040506";
  ASSERT_NO_FATAL_FAILURE(record_stripes(day, 235, 16));
  const XWindow w = start({program_path("reeldesk/reeldesk")}, {.title = "Video Player"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; }));
  ASSERT_TRUE(desk_.ping(w));
  // The camera and its day chosen (each combo's first entry: one turn of the wheel).
  for (const char* combo : {"VidiconComboBox", "DateComboBox"}) {
    const QRect r = rect_of(desk_, w, combo);
    ASSERT_TRUE(r.isValid()) << combo;
    desk_.click(w, r.center().x(), r.center().y(), 5);
    ASSERT_TRUE(desk_.ping(w));
  }
  ASSERT_TRUE(wait_until([&] { return text_of(desk_, w, "AllFileNumLabel") == "Files: 1"; }));
  ASSERT_TRUE(desk_.key(w, "ctrl+o"));
  const XWindow d = shown_besides(w);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(desk_.transient_for(d), w);
  ASSERT_TRUE(desk_.ping(d));
  // The name field has the keyboard: the recording's bare name (found only
  // in the chosen day's folder, where the dialog starts), then Enter (the
  // first may go to the field's completion list, as a hand finds: it
  // presses again).
  ASSERT_TRUE(desk_.type("S-100000-100002-00050.AVI"));
  ASSERT_TRUE(wait_until([&] { return text_of(desk_, d, "fileNameEdit") == "S-100000-100002-00050.AVI"; }))
      << text_of(desk_, d, "fileNameEdit");
  bool closed = false;
  for (int i = 0; i < 3 && !closed; ++i) {
    ASSERT_TRUE(desk_.key(d, "Return"));
    closed = desk_.wait_closed(d, std::chrono::seconds(10));
  }
  ASSERT_TRUE(closed);
  ASSERT_TRUE(desk_.ping(w));
  QRect panel;
  ASSERT_TRUE(wait_until([&] { return (panel = rect_of(desk_, w, "ChannelPanel1")).isValid(); }));
  ASSERT_TRUE(wait_until([&] { return stripe_pixels(desk_, w, panel) > 20; })) << "the recording's picture shows";
  EXPECT_EQ(text_of(desk_, w, "AllFileNumLabel"), "Files: 1");
  EXPECT_EQ(text_of(desk_, w, "DateTimeShowPanel"), "2004/05/06 10:00:00");
  EXPECT_EQ(text_of(desk_, w, "DurationPanel"), "00:00:02");
  EXPECT_TRUE(stays(w));
}

}  // namespace
}  // namespace vqltest
