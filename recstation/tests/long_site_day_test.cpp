// A scripted day of the recorder on a clock 60 times faster (24 minutes),
// from just before one midnight to just after the next: a weekday schedule
// with a file change every quarter of an hour, the alarm input ringing three
// times, motion in the scene three times (once across midnight), and an
// operator who logs in twice, records by hand and logs out. Afterwards the
// tree holds exactly the files the configuration implies, each sound and of
// the length its name says; the journal holds the operator's actions; the
// error log is empty. The scripted hour is site_hour_test.cpp.
#include "recstation/tests/site_run_support.h"

namespace {

using namespace siterun;

TEST_F(SiteRun, AScriptedDayGivesTheFilesItsConfigurationImplies) {
  if (fast_clock_outruns_the_cards()) GTEST_SKIP() << "the fast clock outruns the simulated cards here";
  rec::Configuration c = base_config();
  // Gate: weekdays 07:00 to 18:59.
  c.schedules[1].WkDaySch = true;
  c.schedules[1].WkDayStartTime = 7 * 60;
  c.schedules[1].WkDayEndTime = 18 * 60 + 59;
  // Back door: its alarm input; Yard: motion.
  alarm_and_motion_cameras(c);
  c.options.MaxRecordFileTime = 15;
  write_config(c);

  // Monday 14 December 23:58:30 to Wednesday 16 December 00:01:00.
  start(60, "2026-12-14 23:58:30");
  play({
      {1, 2, 0, 0, [] { alarm_inputs(0x02); }},
      {1, 2, 0, 20, [] { alarm_inputs(0); }},
      {1, 6, 0, 0, [] { scene_moving(2, true); }},
      {1, 6, 0, 30, [] { scene_moving(2, false); }},
      {1, 8, 0, 0, [this] { operator_logs_in("DEMO"); }},
      {1, 8, 5, 0, [this] { record_button(4, true); }},
      {1, 8, 35, 0, [this] { record_button(4, false); }},
      {1, 9, 0, 0, [this] { operator_logs_out(); }},
      {1, 12, 0, 0, [] { scene_moving(2, true); }},
      {1, 12, 0, 30, [] { scene_moving(2, false); }},
      {1, 13, 30, 0, [] { alarm_inputs(0x02); }},
      {1, 13, 31, 0, [] { alarm_inputs(0); }},
      {1, 17, 0, 0, [this] { operator_logs_in("DEMO"); }},
      {1, 17, 10, 0, [this] { record_button(4, true); }},
      {1, 17, 20, 0, [this] { record_button(4, false); }},
      {1, 17, 30, 0, [this] { operator_logs_out(); }},
      {1, 22, 15, 0, [] { alarm_inputs(0x02); }},
      {1, 22, 15, 5, [] { alarm_inputs(0); }},
      {1, 23, 59, 45, [] { scene_moving(2, true); }},
      {2, 0, 0, 15, [] { scene_moving(2, false); }},
  });
  at(0, 1, 0, 2);
  ASSERT_EQ(stop(), 0);
  if (const std::string why = why_the_machine_was_too_busy_for_the_fast_clock(); !why.empty())
    GTEST_SKIP() << "the machine grew too busy for the fast clock: " << why;

  std::vector<std::string> unfinished;
  const auto all = recordings(&unfinished);
  EXPECT_TRUE(unfinished.empty()) << unfinished.front();
  auto cams = by_camera(all);
  EXPECT_EQ(cams.size(), 4u);
  for (const Recording& r : all) {
    // Every file of the day lies in the Tuesday's folder (the Yard's last
    // began there before midnight).
    EXPECT_EQ(r.day, "20261215") << r.name;
  }
  expect_span_files(cams["Gate"], 'S', seconds_of(7, 0, 0), seconds_of(19, 0, 0), 899, 10, "Gate");
  expect_files(cams["Back door"],
               {{'A', seconds_of(2, 0, 0), seconds_of(2, 0, 30), 8},
                {'A', seconds_of(13, 30, 0), seconds_of(13, 31, 10), 8},
                {'A', seconds_of(22, 15, 0), seconds_of(22, 15, 15), 8}},
               0, "Back door");
  expect_files(cams["Yard"],
               {{'A', seconds_of(6, 0, 0), seconds_of(6, 0, 35), 8},
                {'A', seconds_of(12, 0, 0), seconds_of(12, 0, 35), 8},
                {'A', seconds_of(23, 59, 45), seconds_of(0, 0, 20), 8}},
               0, "Yard");
  ASSERT_GE(cams["Till"].size(), 2u);
  std::vector<Recording> morning(cams["Till"].begin(), cams["Till"].end() - 1);
  expect_span_files(morning, 'R', seconds_of(8, 5, 0), seconds_of(8, 35, 0), 899, 8, "Till, morning",
                    0);
  expect_files({cams["Till"].back()}, {{'R', seconds_of(17, 10, 0), seconds_of(17, 20, 0), 8}}, 0,
               "Till, evening");

  // The journal: two log-ins and two log-outs of DEMO between the
  // recorder's start and close.
  const std::string j = journal();
  int demo_lines = 0;
  for (size_t p = j.find("DEMO"); p != std::string::npos; p = j.find("DEMO", p + 1)) ++demo_lines;
  EXPECT_EQ(demo_lines, 4) << j;
  EXPECT_LT(j.find("Recorder started."), j.find("DEMO")) << j;
  EXPECT_LT(j.rfind("DEMO"), j.find("Recorder closed.")) << j;
  EXPECT_TRUE(error_lines().empty()) << read_text(root_.path() / "C" / "Vql-Video" / "Error.txt");
}

}  // namespace
