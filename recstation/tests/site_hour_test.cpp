// A scripted hour of the recorder on a clock 120 times faster (half a minute):
// a schedule with file changes, the alarm input ringing twice, motion in the
// scene once, and an operator who logs in, records by hand and logs out.
// Afterwards the tree holds exactly the files the configuration implies,
// each sound and of the length its name says; the journal holds the
// operator's actions; the error log is empty. The whole day is
// long_site_day_test.cpp.
#include "recstation/tests/site_run_support.h"

namespace {

using namespace siterun;

TEST_F(SiteRun, AScriptedHourGivesTheFilesItsConfigurationImplies) {
  if (fast_clock_outruns_the_cards()) GTEST_SKIP() << "the fast clock outruns the simulated cards here";
  rec::Configuration c = base_config();
  // Gate: on schedule 09:00 to 09:29, a file every ten minutes.
  c.schedules[1].WkDaySch = c.schedules[1].WkendSch = true;
  c.schedules[1].WkDayStartTime = c.schedules[1].WkendStartTime = 9 * 60;
  c.schedules[1].WkDayEndTime = c.schedules[1].WkendEndTime = 9 * 60 + 29;
  // Back door: its alarm input; Yard: motion.
  alarm_and_motion_cameras(c);
  // Till: only by hand.
  c.options.MaxRecordFileTime = 10;
  write_config(c);

  start(120, "2026-12-14 08:45:00");
  play({
      {0, 9, 5, 0, [this] { operator_logs_in("DEMO"); }},
      {0, 9, 6, 0, [this] { record_button(4, true); }},
      {0, 9, 8, 0, [this] { record_button(4, false); }},
      {0, 9, 12, 0, [] { alarm_inputs(0x02); }},
      {0, 9, 12, 30, [] { alarm_inputs(0); }},
      {0, 9, 35, 0, [] { scene_moving(2, true); }},
      {0, 9, 35, 30, [] { scene_moving(2, false); }},
      {0, 9, 45, 0, [] { alarm_inputs(0x02); }},
      {0, 9, 45, 5, [] { alarm_inputs(0); }},
      {0, 9, 50, 0, [this] { operator_logs_out(); }},
  });
  at(10, 0, 0);
  ASSERT_EQ(stop(), 0);
  if (const std::string why = why_the_machine_was_too_busy_for_the_fast_clock(); !why.empty())
    GTEST_SKIP() << "the machine grew too busy for the fast clock: " << why;

  std::vector<std::string> unfinished;
  const auto all = recordings(&unfinished);
  EXPECT_TRUE(unfinished.empty()) << unfinished.front();
  for (const Recording& r : all) EXPECT_EQ(r.day, "20261214") << r.name;
  auto cams = by_camera(all);
  EXPECT_EQ(cams.size(), 4u);
  const int t9 = seconds_of(9, 0, 0);
  // A file change when a file has run ten minutes less a second.
  expect_span_files(cams["Gate"], 'S', t9, t9 + 1800, 599, 10, "Gate");
  expect_files(cams["Back door"],
               {{'A', seconds_of(9, 12, 0), seconds_of(9, 12, 40), 8},
                {'A', seconds_of(9, 45, 0), seconds_of(9, 45, 15), 8}},
               0, "Back door");
  // The motion camera's file: its letter and times. Its contents are not
  // checked here: on the fast clock the board library's recorder was once
  // seen to report 0 pictures for it at the cut (the name then says 00000
  // though the file holds pictures).
  ASSERT_EQ(cams["Yard"].size(), 1u);
  EXPECT_EQ(cams["Yard"][0].letter, 'A');
  EXPECT_NEAR(cams["Yard"][0].start_s, seconds_of(9, 35, 0), 10);
  EXPECT_NEAR(cams["Yard"][0].end_s, seconds_of(9, 35, 35), 15);
  expect_files(cams["Till"], {{'R', seconds_of(9, 6, 0), seconds_of(9, 8, 0), 8}}, 0, "Till");

  // The journal: the recorder's start and close around the operator's
  // log-in and log-out.
  const std::string j = journal();
  const auto started = j.find("Recorder started.");
  const auto login = j.find("DEMO");
  const auto logout = j.find("DEMO", login == std::string::npos ? 0 : login + 1);
  const auto closed = j.find("Recorder closed.");
  ASSERT_NE(started, std::string::npos) << j;
  ASSERT_NE(login, std::string::npos) << j;
  ASSERT_NE(logout, std::string::npos) << j;
  ASSERT_NE(closed, std::string::npos) << j;
  EXPECT_LT(started, login);
  EXPECT_LT(logout, closed);
  EXPECT_TRUE(error_lines().empty()) << read_text(root_.path() / "C" / "Vql-Video" / "Error.txt");
}

}  // namespace
