// An hour of recording on a small drive (a clock 120 times faster): the
// oldest recordings are erased and recording never stops. The day on a small
// drive is long_site_disk_pressure_test.cpp.
#include "recstation/tests/site_pressure_support.h"

namespace {

using namespace siterun;

TEST_F(SitePressure, AnHourOnASmallDriveErasesTheOldestAndNeverStopsRecording) {
  if (fast_clock_outruns_the_cards()) GTEST_SKIP() << "the fast clock outruns the simulated cards here";
  // Four cameras write about 60 MB in ten minutes: 40 MB of room fills
  // several times over in the hour.
  small_drive(10, 40);
  write_all_day_site(5);
  start(120, "2026-12-14 09:00:00");
  at(10, 0, 0);
  ASSERT_EQ(stop(), 0);
  if (const std::string why = why_the_machine_was_too_busy_for_the_fast_clock(); !why.empty())
    GTEST_SKIP() << "the machine grew too busy for the fast clock: " << why;
  check_recording_went_on("20261214", seconds_of(9, 0, 0), "20261214", seconds_of(10, 0, 0), 5);
}

}  // namespace
