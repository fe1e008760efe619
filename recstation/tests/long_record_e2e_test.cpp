// Three minutes of the recording thread on the simulated cards: the schedule
// changes files every minute, the alarm input rings twice, motion goes on in
// the scene, and the operator records twice; every file is named, finished
// and sound, and the schedule's files follow each other second by second.
#include "recstation/tests/record_e2e_support.h"

namespace {

using namespace rece2e;

TEST_F(RecorderE2E, ThreeMinutesOfScheduleAlarmsMotionAndManualRecording) {
  ASSERT_TRUE(thread_->Start());
  auto alarm = [&](int seconds) {
    set_alarm_input(kAlarmInputOfCamera2);
    pump_for(std::chrono::seconds(seconds));
    set_alarm_input(0);
  };
  pump_for(std::chrono::seconds(5));
  rings_.PushRecordEvent(4, kEvManualOn);
  pump_for(std::chrono::seconds(20));
  alarm(4);
  pump_for(std::chrono::seconds(20));
  rings_.PushRecordEvent(4, kEvManualOff);
  pump_for(std::chrono::seconds(40));
  alarm(6);
  pump_for(std::chrono::seconds(30));
  rings_.PushRecordEvent(4, kEvManualOn);
  pump_for(std::chrono::seconds(30));
  rings_.PushRecordEvent(4, kEvManualOff);
  pump_for(std::chrono::seconds(25));
  thread_->Stop();
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(control_->StopRecording(n, plat::local_time()));

  std::vector<std::string> unfinished;
  const auto files = finished_files(&unfinished);
  EXPECT_TRUE(unfinished.empty()) << unfinished.front();
  std::map<int, std::vector<FinishedFile>> by_camera;
  for (const FinishedFile& f : files) by_camera[f.camera].push_back(f);
  // The schedule: one file a minute, each beginning where the last ended.
  ASSERT_GE(by_camera[1].size(), 3u);
  for (size_t i = 0; i < by_camera[1].size(); ++i) {
    EXPECT_EQ(by_camera[1][i].letter, 'S');
    if (i > 0) {
      EXPECT_EQ(by_camera[1][i].start_s, by_camera[1][i - 1].end_s);
    }
  }
  ASSERT_EQ(by_camera[2].size(), 2u);
  for (const FinishedFile& f : by_camera[2]) EXPECT_EQ(f.letter, 'A');
  ASSERT_GE(by_camera[3].size(), 1u);
  for (const FinishedFile& f : by_camera[3]) EXPECT_EQ(f.letter, 'A');
  ASSERT_EQ(by_camera[4].size(), 2u);
  for (const FinishedFile& f : by_camera[4]) EXPECT_EQ(f.letter, 'R');
  for (const FinishedFile& f : files) check_file(f, f.camera == 2 ? 2 : 0);
  EXPECT_TRUE(notices_.empty());
  EXPECT_FALSE(plat::file_exists("C:\\Vql-Video\\Error.txt"))
      << plat::read_file("C:\\Vql-Video\\Error.txt", 64u << 20).value_or("");
}

}  // namespace
