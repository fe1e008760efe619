// A day of recording on a small drive, on a clock 60 times faster (24
// minutes), across midnight: the oldest recordings are erased, date folders
// empty out, and recording never stops.
#include "recstation/tests/site_pressure_support.h"

namespace {

using namespace siterun;

TEST_F(SitePressure, ADayOnASmallDriveErasesTheOldestAndNeverStopsRecording) {
  if (fast_clock_outruns_the_cards()) GTEST_SKIP() << "the fast clock outruns the simulated cards here";
  small_drive(20, 100);
  write_all_day_site(15);
  start(60, "2026-12-14 12:00:00");
  at(12, 0, 0, 1);
  ASSERT_EQ(stop(), 0);
  if (const std::string why = why_the_machine_was_too_busy_for_the_fast_clock(); !why.empty())
    GTEST_SKIP() << "the machine grew too busy for the fast clock: " << why;
  check_recording_went_on("20261214", seconds_of(12, 0, 0), "20261215", seconds_of(12, 0, 0), 15);
  // The first day's folders that emptied went with their files.
}

}  // namespace
