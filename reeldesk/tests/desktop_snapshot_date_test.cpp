// A snapshot on the fuller build's real binary, of a recording that crossed
// midnight (ten seconds from 23:59:56 on 2004/05/06): the date panel and the
// name Save suggests carry the date of the picture's own time, on either
// side of midnight. (The printed report, which needs a printer, is checked
// on the window's own classes with a PDF printer: playback_window_test.)
#include <gtest/gtest.h>

#include <string>

#include "platform/net.h"
#include "platform/testing/desktop.h"
#include "reeldesk/tests/desktop_recording.h"

namespace vqltest {
namespace {

std::string text_of(const Desktop& desk, XWindow w, const std::string& name) {
  for (const auto& c : desk.controls(w))
    if (c.is(name)) return c.text;
  return "";
}

void click_control(const Desktop& desk, XWindow w, const std::string& name, int button = 1) {
  for (const auto& c : desk.controls(w))
    if (c.is(name)) return desk.click(w, c.rect.center().x(), c.rect.center().y(), button);
  ADD_FAILURE() << "no control " << name;
}

using PlaybackSnapshotDate = DesktopTest;

TEST_F(PlaybackSnapshotDate, ThePanelAndTheSaveNameCarryThePicturesOwnDate) {
  root_.make_drive('D');
  ASSERT_NO_FATAL_FAILURE(record_ten_seconds(
      "D:\\Vql-Video\\Image\\" + plat::net::computer_name() + "\\Camera 1\\20040506", "S-235956-000006-00250.AVI"));
  const XWindow w = start({program_path("reeldesk/reeldesk")}, {.title = "Video Player"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; }));
  ASSERT_TRUE(desk_.ping(w));
  for (const char* combo : {"VidiconComboBox", "DateComboBox"}) {
    click_control(desk_, w, combo, 5);  // its first entry: one turn of the wheel
    ASSERT_TRUE(desk_.ping(w));
  }
  ASSERT_TRUE(wait_until([&] { return text_of(desk_, w, "AllFileNumLabel") == "Files: 1"; }));
  click_control(desk_, w, "OpenOneSpeedButton");
  ASSERT_TRUE(wait_until([&] { return text_of(desk_, w, "DispLenPanel") == "00:00:10"; }))
      << text_of(desk_, w, "DispLenPanel");
  click_control(desk_, w, "PlaySpeedButton");  // paused: the picture stays where it is put
  struct Case {
    const char* button;
    const char *time, *date, *save;
  };
  const Case cases[] = {
      {"OnFirstSpeedButton", "23:59:56", "2004/05/06", "Camera 1-050604-235956.bmp"},
      {"OnLastSpeedButton", "00:00:06", "2004/05/07", "Camera 1-050704-000006.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    click_control(desk_, w, "VideoModeSpeedButton");  // back to the video (nothing while it shows)
    click_control(desk_, w, c.button);
    ASSERT_TRUE(wait_until([&] { return text_of(desk_, w, "DispTimePanel") == c.time; }))
        << text_of(desk_, w, "DispTimePanel");
    click_control(desk_, w, "ShootSpeedButton");
    ASSERT_TRUE(desk_.ping(w));
    EXPECT_EQ(text_of(desk_, w, "DispDatePanel"), c.date);
    EXPECT_EQ(text_of(desk_, w, "DispTimePanel"), c.time);
    click_control(desk_, w, "SaveSpeedButton");
    const XWindow d = shown_besides(w);
    ASSERT_NE(d, 0u);
    ASSERT_TRUE(desk_.ping(d));
    EXPECT_EQ(text_of(desk_, d, "fileNameEdit"), c.save);
    ASSERT_TRUE(close_by(desk_, d, CloseWay::Escape));
  }
  EXPECT_TRUE(stays(w));
}

}  // namespace
}  // namespace vqltest
