// A run of rows ("+") from the middle of a day, on the real binary of each
// build, with Reset or Magnify pressed while a recording plays: the picture
// goes on, the timeline's label still names the recording that plays, and
// when it ends the run plays the recording after it, not one after the list's
// first row; also when Magnify leaves the recording that plays, or the one
// after it, out of the list. The day is not today (VQL_CLOCK_START), so no
// live append joins.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "encboard/aviformat/testing/recording.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/testing/desktop.h"
#include "reeldesk/tests/desktop_builds.h"
#include "reeldesk/tests/desktop_run_fixture.h"
#include "reeldesk/tests/desktop_recording.h"

namespace vqltest {
namespace {

constexpr int kRows = 8;  // 10:00:00 to 10:07:10, one a minute, ten seconds each

class PlaybackRunRelisted : public PlaybackRunTest {
 protected:
  // "10:04" while the recording of 10:04 plays (its caption strip shows a
  // time within it), else "".
  std::string playing() const {
    const std::string now = text("ChannelCaptionPanel1");
    const std::string head = "     1. " + plat::net::computer_name() + " Camera 1 10(s) 2026-12-15 ";
    if (now.rfind(head, 0) != 0 || now.size() != head.size() + 8) return "";
    return now.substr(head.size(), 5);
  }

  // The day's eight recordings, the program started on the next day, and
  // Camera 1 and the day chosen as a hand chooses them.
  void open_day() {
    root_.make_drive('D');
    const std::string day = "D:\\Vql-Video\\Image\\" + plat::net::computer_name() + "\\Camera 1\\20261215";
    for (int m = 0; m < kRows; ++m) {
      char n[32];
      std::snprintf(n, sizeof n, "S-10%02d00-10%02d10-00250.AVI", m, m);
      ASSERT_NO_FATAL_FAILURE(record_ten_seconds(day, n));
    }
    w_ = start({program_path(std::string("reeldesk/") + build().program)}, {.title = build().title},
               {"VQL_CLOCK_START=2026-12-16 10:30:00"});
    ASSERT_NE(w_, 0u);
    ASSERT_TRUE(desk_.ping(w_));
    for (const char* combo : {"VidiconComboBox", "DateComboBox"}) {
      const auto c = control(combo);
      ASSERT_TRUE(c) << combo;
      desk_.click(w_, c->rect.center().x(), c->rect.center().y(), 5);  // one turn of the wheel: the first entry
      ASSERT_TRUE(desk_.ping(w_));
    }
    ASSERT_TRUE(wait_until([&] { return text("AllFileNumLabel") == files(kRows); })) << text("AllFileNumLabel");
  }

  // The recording of 10:0<minute> chosen on the whole day's timeline, which
  // spans 10:00:00 to 10:07:10: a click 5 s into it, of the 430 seconds.
  void choose(int minute) {
    const auto timeline = control("FileStatusImage");
    ASSERT_TRUE(timeline);
    ASSERT_NO_FATAL_FAILURE(click("FileStatusImage", timeline->rect.width() * (60 * minute + 5) / 430));
    const std::string start = "2026/12/15 10:0" + std::to_string(minute) + ":00";
    ASSERT_TRUE(wait_until([&] { return text("DateTimeShowPanel") == start; })) << text("DateTimeShowPanel");
  }

  // The recording of 10:0<minute> plays and the timeline's label names it.
  void expect_plays(int minute) {
    const std::string at = "10:0" + std::to_string(minute);
    ASSERT_TRUE(wait_until([&] { return !playing().empty() && playing() >= at; })) << text("ChannelCaptionPanel1");
    EXPECT_EQ(playing(), at) << text("ChannelCaptionPanel1");
    EXPECT_TRUE(wait_until([&] { return text("DateTimeShowPanel") == "2026/12/15 " + at + ":00"; }))
        << text("DateTimeShowPanel");
  }
};

TEST_P(PlaybackRunRelisted, TheRunGoesOnAfterTheRecordingThatPlayed) {
  const ListAction during = std::get<1>(GetParam());
  ASSERT_NO_FATAL_FAILURE(open_day());
  ASSERT_NO_FATAL_FAILURE(choose(4));  // row 5, 10:04:00 to 10:04:10
  ASSERT_NO_FATAL_FAILURE(click("OpenMuchSpeedButton"));
  ASSERT_TRUE(wait_until([&] { return playing() == "10:04"; })) << text("ChannelCaptionPanel1");

  // While it plays: the whole day again, or the time around the recording.
  ASSERT_NO_FATAL_FAILURE(click(during == ListAction::Reset ? "ReSumeSpeedButton" : "ZoomSpeedButton"));
  if (during == ListAction::Magnify)
    ASSERT_TRUE(wait_until([&] { return text("AllFileNumLabel") == files(3); })) << text("AllFileNumLabel");
  else
    EXPECT_EQ(text("AllFileNumLabel"), files(kRows));
  EXPECT_EQ(text("DateTimeShowPanel"), "2026/12/15 10:04:00") << "the label names the recording that plays";
  EXPECT_EQ(playing(), "10:04") << "the picture goes on: " << text("ChannelCaptionPanel1");

  // When it ends, the next recording of the day plays and the label names it.
  ASSERT_TRUE(wait_until([&] { return !playing().empty() && playing() != "10:04"; })) << text("ChannelCaptionPanel1");
  EXPECT_EQ(playing(), "10:05") << text("ChannelCaptionPanel1");
  EXPECT_TRUE(wait_until([&] { return text("DateTimeShowPanel") == "2026/12/15 10:05:00"; }))
      << text("DateTimeShowPanel");
  EXPECT_TRUE(stays(w_));
}

// Magnify pressed while a run of rows plays, where the list it makes leaves
// out the recording that plays or the one after it: the run goes on with the
// day's next recording all the same, and the label names each as it plays.
class PlaybackRunMagnified : public PlaybackRunRelisted {};

// The run moved on to the next row by itself, then Magnify twice: the window
// centres on the recording that plays (10:02, listed alone), and at its end
// 10:03, outside the window, plays.
TEST_P(PlaybackRunMagnified, MagnifyAfterTheRunMovedOnCentresOnTheRecordingThatPlays) {
  ASSERT_NO_FATAL_FAILURE(open_day());
  ASSERT_NO_FATAL_FAILURE(choose(1));
  ASSERT_NO_FATAL_FAILURE(click("OpenMuchSpeedButton"));
  ASSERT_TRUE(wait_until([&] { return playing() == "10:01"; })) << text("ChannelCaptionPanel1");
  ASSERT_NO_FATAL_FAILURE(click("ZoomSpeedButton"));  // 09:59:13 to 10:02:48
  ASSERT_TRUE(wait_until([&] { return text("AllFileNumLabel") == files(3); })) << text("AllFileNumLabel");
  ASSERT_NO_FATAL_FAILURE(expect_plays(2));
  for (int press = 0; press < 2; ++press) ASSERT_NO_FATAL_FAILURE(click("ZoomSpeedButton"));
  EXPECT_EQ(text("AllFileNumLabel"), files(1));
  EXPECT_EQ(text("DateTimeShowPanel"), "2026/12/15 10:02:00") << "the label names the recording that plays";
  EXPECT_EQ(playing(), "10:02") << text("ChannelCaptionPanel1");
  ASSERT_NO_FATAL_FAILURE(expect_plays(3));
  EXPECT_EQ(text("AllFileNumLabel"), files(1)) << "the window stays as Magnify made it";
  EXPECT_TRUE(stays(w_));
}

// Magnify three times on the recording that plays (10:01, listed alone): at
// its end the run goes on to 10:02 and then 10:03, neither of them listed;
// a shift of the window meanwhile, Pause and Play keep to 10:02.
TEST_P(PlaybackRunMagnified, TheRunGoesOnPastTheMagnifiedWindow) {
  ASSERT_NO_FATAL_FAILURE(open_day());
  ASSERT_NO_FATAL_FAILURE(choose(1));
  ASSERT_NO_FATAL_FAILURE(click("OpenMuchSpeedButton"));
  ASSERT_TRUE(wait_until([&] { return playing() == "10:01"; })) << text("ChannelCaptionPanel1");
  for (int press = 0; press < 3; ++press) ASSERT_NO_FATAL_FAILURE(click("ZoomSpeedButton"));
  ASSERT_TRUE(wait_until([&] { return text("AllFileNumLabel") == files(1); })) << text("AllFileNumLabel");
  EXPECT_EQ(playing(), "10:01") << text("ChannelCaptionPanel1");
  ASSERT_NO_FATAL_FAILURE(expect_plays(2));
  // The window shifted a little earlier lists 10:01 alone again: the label
  // still names 10:02, and Pause then Play go on with it.
  ASSERT_NO_FATAL_FAILURE(click("LeftMoveSpeedButton"));
  EXPECT_EQ(text("DateTimeShowPanel"), "2026/12/15 10:02:00");
  ASSERT_NO_FATAL_FAILURE(click("PlaySpeedButton"));
  ASSERT_NO_FATAL_FAILURE(click("PlaySpeedButton"));
  EXPECT_EQ(playing(), "10:02") << text("ChannelCaptionPanel1");
  EXPECT_EQ(text("DateTimeShowPanel"), "2026/12/15 10:02:00");
  ASSERT_NO_FATAL_FAILURE(expect_plays(3));
  EXPECT_EQ(text("AllFileNumLabel"), files(1));
  EXPECT_TRUE(stays(w_));
}

INSTANTIATE_TEST_SUITE_P(Builds, PlaybackRunMagnified,
                         ::testing::Combine(::testing::ValuesIn(kBuilds), ::testing::Values(ListAction::Magnify)),
                         build_and_action_name);

INSTANTIATE_TEST_SUITE_P(Builds, PlaybackRunRelisted,
                         ::testing::Combine(::testing::ValuesIn(kBuilds), ::testing::Values(ListAction::Reset, ListAction::Magnify)),
                         build_and_action_name);

}  // namespace
}  // namespace vqltest
