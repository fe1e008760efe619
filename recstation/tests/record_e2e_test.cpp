// A short run of the recording thread on the simulated cards: a schedule, an
// alarm input, motion in the scene and the operator's button each give their
// files, named, finished and sound. The three-minute run with file changes
// is long_record_e2e_test.cpp.
#include "recstation/tests/record_e2e_support.h"

namespace {

using namespace rece2e;

TEST_F(RecorderE2E, ScheduleAlarmMotionAndManualGiveTheirFiles) {
  ASSERT_TRUE(thread_->Start());
  pump_for(std::chrono::seconds(2));
  rings_.PushRecordEvent(4, kEvManualOn);
  pump_for(std::chrono::seconds(1));
  set_alarm_input(kAlarmInputOfCamera2);
  pump_for(std::chrono::seconds(3));
  set_alarm_input(0);
  pump_for(std::chrono::seconds(4));
  rings_.PushRecordEvent(4, kEvManualOff);
  pump_for(std::chrono::seconds(3));
  EXPECT_FALSE(states_[2].Recording) << "the alarm recording ended";
  EXPECT_FALSE(states_[4].Recording) << "the manual recording ended";
  thread_->Stop();
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(control_->StopRecording(n, plat::local_time()));

  std::vector<std::string> unfinished;
  const auto files = finished_files(&unfinished);
  EXPECT_TRUE(unfinished.empty()) << unfinished.front();
  std::map<int, std::string> letters;
  for (const FinishedFile& f : files) letters[f.camera] += f.letter;
  EXPECT_EQ(letters[1], "S");
  EXPECT_EQ(letters[2], "A");
  EXPECT_EQ(letters[3].substr(0, 1), "A") << "motion of the moving square";
  EXPECT_EQ(letters[4], "R");
  for (const FinishedFile& f : files) check_file(f, f.camera == 2 ? 2 : 0);
  EXPECT_TRUE(notices_.empty());
  EXPECT_FALSE(plat::file_exists("C:\\Vql-Video\\Error.txt"))
      << plat::read_file("C:\\Vql-Video\\Error.txt", 64u << 20).value_or("");
}

}  // namespace
