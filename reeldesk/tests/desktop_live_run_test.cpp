// A run of rows ("+") on today's last row, on the real binary of each build,
// after Reset and after Magnify, while the recorder's writer finishes a new
// recording of the camera: the run goes on into the new recording, the Date
// box keeps the day, and Open, Play and "+" each play the day's rows again.
// The program's clock says it is 2026-12-16 10:30 (VQL_CLOCK_START), so the
// recordings of 2026-12-16 are today's.
#include <gtest/gtest.h>

#include <QImage>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "encboard/aviformat/testing/recording.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/testing/desktop.h"
#include "reeldesk/tests/desktop_builds.h"
#include "reeldesk/tests/desktop_run_fixture.h"
#include "reeldesk/tests/desktop_recording.h"

namespace vqltest {
namespace {

const char* const kTodayStart = "VQL_CLOCK_START=2026-12-16 10:30:00";

// Finishes a recording as the recorder does: closed, then given its final name.
void finish(aviformat::AviWriter& w, const std::string& day, const std::string& temp, const std::string& final_name) {
  ASSERT_EQ(w.close(), 1);
  ASSERT_TRUE(plat::rename_file(day + "\\" + temp, day + "\\" + final_name));
}

class PlaybackLiveRun : public PlaybackRunTest {
 protected:
  // The caption strip of channel 1 while a recording of the camera is at `time`.
  std::string caption(const std::string& time) const {
    return "     1. " + plat::net::computer_name() + " Camera 1 10(s) 2026-12-16 " + time;
  }
  // The strip shows the recording that begins at `start` ("10:03:00") at its
  // first picture, or past it: it plays.
  bool at_start_of(const std::string& start) const { return text("ChannelCaptionPanel1") == caption(start); }
  bool playing_past(const std::string& start) const {
    const std::string now = text("ChannelCaptionPanel1"), head = caption("");
    return now.rfind(head, 0) == 0 && now.size() == head.size() + 8 && now.substr(head.size(), 5) == start.substr(0, 5) &&
           now.substr(head.size()) > start;
  }
  QImage date_box() const {
    const auto c = control("DateComboBox");
    return c ? desk_.grab(w_).copy(c->rect) : QImage();
  }
  // Stop, then the button: the recording that begins at `start` plays
  // again from its first picture.
  void replays_with(const std::string& button, const std::string& start) {
    SCOPED_TRACE(button);
    ASSERT_NO_FATAL_FAILURE(click("StopSpeedButton"));
    ASSERT_TRUE(wait_until([&] { return at_start_of(start); })) << text("ChannelCaptionPanel1");
    ASSERT_NO_FATAL_FAILURE(click(button));
    ASSERT_TRUE(wait_until([&] { return playing_past(start); })) << text("ChannelCaptionPanel1");
  }

};

TEST_P(PlaybackLiveRun, RunFromTodaysLastRowGoesIntoTheFinishedRecordingAndTheDayStaysChosen) {
  const ListAction before = std::get<1>(GetParam());
  root_.make_drive('D');
  const std::string day = "D:\\Vql-Video\\Image\\" + plat::net::computer_name() + "\\Camera 1\\20261216";
  for (const char* n : {"S-100000-100010-00250.AVI", "A-100100-100110-00250.AVI", "S-100200-100210-00250.AVI"})
    ASSERT_NO_FATAL_FAILURE(record_ten_seconds(day, n));
  w_ = start({program_path(std::string("reeldesk/") + build().program)}, {.title = build().title}, {kTodayStart});
  ASSERT_NE(w_, 0u);
  ASSERT_TRUE(desk_.ping(w_));
  // The camera, then the day (each combo's first entry: one turn of the wheel).
  for (const char* combo : {"VidiconComboBox", "DateComboBox"}) {
    const auto c = control(combo);
    ASSERT_TRUE(c) << combo;
    desk_.click(w_, c->rect.center().x(), c->rect.center().y(), 5);
    ASSERT_TRUE(desk_.ping(w_));
  }
  ASSERT_TRUE(wait_until([&] { return text("AllFileNumLabel") == files(3); })) << text("AllFileNumLabel");
  // The Date box as it shows the day, the pointer away from it.
  const auto timeline = control("FileStatusImage");
  ASSERT_TRUE(timeline);
  desk_.move_pointer(timeline->rect.center().x(), timeline->rect.bottom() + 60);
  ASSERT_TRUE(desk_.ping(w_));
  const QImage day_shown = date_box();
  ASSERT_FALSE(day_shown.isNull());

  // Today's last row chosen on the timeline's right end, with Reset before
  // or Magnify after.
  if (before == ListAction::Reset) {
    ASSERT_NO_FATAL_FAILURE(click("ReSumeSpeedButton"));
  }
  ASSERT_NO_FATAL_FAILURE(click("FileStatusImage", timeline->rect.width() - 2));
  ASSERT_TRUE(wait_until([&] { return text("DateTimeShowPanel") == "2026/12/16 10:02:00"; }))
      << text("DateTimeShowPanel");
  if (before == ListAction::Magnify) {
    ASSERT_NO_FATAL_FAILURE(click("ZoomSpeedButton"));
    ASSERT_TRUE(wait_until([&] { return text("AllFileNumLabel") == files(1); })) << text("AllFileNumLabel");
  } else {
    EXPECT_EQ(text("AllFileNumLabel"), files(3));
  }

  // The recorder records the next file meanwhile; it finishes it while the
  // last row plays.
  aviformat::AviWriter recording;
  ASSERT_NO_FATAL_FAILURE(write_ten_seconds(recording, day, "S-100300.AVI"));
  ASSERT_NO_FATAL_FAILURE(click("OpenMuchSpeedButton"));
  ASSERT_TRUE(wait_until([&] { return playing_past("10:02:00"); })) << text("ChannelCaptionPanel1");
  ASSERT_NO_FATAL_FAILURE(finish(recording, day, "S-100300.AVI", "S-100300-100310-00250.AVI"));

  // The run goes on into it; the list holds the whole day with it.
  ASSERT_TRUE(wait_until([&] { return playing_past("10:03:00"); })) << text("ChannelCaptionPanel1");
  EXPECT_EQ(text("AllFileNumLabel"), files(4));
  EXPECT_EQ(text("DateTimeShowPanel"), "2026/12/16 10:03:00");
  EXPECT_TRUE(date_box() == day_shown) << "the Date box does not show the day any more";
  EXPECT_TRUE(geometry_fits(desk_, w_));

  // Open, Play and "+" each play the new recording again from its start.
  ASSERT_NO_FATAL_FAILURE(replays_with("OpenOneSpeedButton", "10:03:00"));
  ASSERT_NO_FATAL_FAILURE(replays_with("PlaySpeedButton", "10:03:00"));
  ASSERT_NO_FATAL_FAILURE(replays_with("OpenMuchSpeedButton", "10:03:00"));
  EXPECT_TRUE(date_box() == day_shown);
  EXPECT_TRUE(stays(w_));
}

INSTANTIATE_TEST_SUITE_P(Builds, PlaybackLiveRun,
                         ::testing::Combine(::testing::ValuesIn(kBuilds), ::testing::Values(ListAction::Reset, ListAction::Magnify)),
                         build_and_action_name);

}  // namespace
}  // namespace vqltest
