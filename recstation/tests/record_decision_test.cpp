// The recording decision: schedule, sensor and motion rules against virtual
// time, the event rings (order, one code per pass, overflow), the mode table,
// the defend switch, logout and the notices posted to the main window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/testing/temp_root.h"
#include "recstation/recording/record_decision.h"
#include "recstation/tests/fake_cardlink_fixture.h"
#include "recstation/tests/helpers/null_seams.h"

namespace {

using namespace rec;

constexpr int kGetVideoCheckState = 98;

plat::LocalTime at(int y, int mo, int d, int h, int mi, int s = 0) {
  plat::LocalTime t;
  t.year = y; t.month = mo; t.day = d; t.hour = h; t.minute = mi; t.second = s;
  return t;
}
// 2004-05-06 is a Thursday; 2004-05-08 a Saturday, 2004-05-09 a Sunday.
plat::LocalTime thursday(int h, int mi, int s = 0) { return at(2004, 5, 6, h, mi, s); }

struct FakeHooks : rec::testing::NullDecisionHooks {
  explicit FakeHooks(ChannelRecordStates& s) : states(s) {}
  bool motion_dialog_open(int camera) override { return dialog_open[size_t(camera)]; }
  void start_motion_detection(int camera) override {
    events.push_back("start " + std::to_string(camera));
    states[size_t(camera)].MotionDetectOn = true;
  }
  void stop_motion_detection(int camera) override {
    events.push_back("stop " + std::to_string(camera));
    states[size_t(camera)].MotionDetectOn = false;
  }
  void alarm_begin(int camera, AlarmKind k) override {
    events.push_back(std::string(k == AlarmKind::Sensor ? "sensor" : "motion") + " begin " +
                     std::to_string(camera));
  }
  void alarm_end(int camera, AlarmKind k) override {
    events.push_back(std::string(k == AlarmKind::Sensor ? "sensor" : "motion") + " end " +
                     std::to_string(camera));
  }
  ChannelRecordStates& states;
  std::array<bool, kCameras + 1> dialog_open{};
  std::vector<std::string> events;
};

class RecordDecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<plat::VirtualClock>(plat::from_local(thursday(9, 0)));
    plat::set_clock(clock_.get());
    fake_.load();
    for (int c = 1; c <= kCameras; ++c) {
      config_.cameras[size_t(c)].Card = uint16_t((c - 1) / 4 + 1);
      config_.cameras[size_t(c)].Channel = uint16_t((c - 1) % 4 + 1);
      config_.cameras[size_t(c)].Active = true;
    }
    decision_ = std::make_unique<RecordDecision>(states_, rings_, fake_.calls.get(), hooks_);
    apply();
  }
  void TearDown() override {
    decision_.reset();
    fake_.unload();
    plat::set_clock(nullptr);
  }
  void apply() { decision_->set_configuration(std::make_shared<const Configuration>(config_)); }
  void set_time(const plat::LocalTime& t) { clock_->set_wall(plat::from_local(t)); }
  void advance_s(int s) { clock_->advance(std::chrono::seconds(s)); }
  // One pass for the camera: queue, then decide.
  ChannelRecordMode pass(int camera) {
    decision_->QueueRecordEvents(camera);
    return decision_->DecideRecordMode(camera);
  }
  // Passes until the ring is empty; the mode after the last.
  ChannelRecordMode settle(int camera) {
    ChannelRecordMode m = pass(camera);
    for (int i = 0; i < 60; ++i) {
      const RecordEventRing r = rings_.snapshot(camera);
      if (r.ReadPos == r.WritePos) break;
      m = pass(camera);
    }
    return m;
  }

  vqltest::TempRoot root_;
  std::unique_ptr<plat::VirtualClock> clock_;
  rectest::FakeCardlink fake_;
  Configuration config_;
  ChannelRecordStates states_;
  RecordRings rings_;
  FakeHooks hooks_{states_};
  std::unique_ptr<RecordDecision> decision_;
};

TEST(RecordDecisionTables, CodesSetAndClearTheirFlagsAndModesFollowPriority) {
  struct Case { uint16_t before; uint8_t code; uint16_t after; };
  const Case cases[] = {
      {0, 1, 2}, {0, 2, 4}, {0, 3, 8}, {0, 4, 16},
      {30, 11, 28}, {30, 12, 26}, {30, 13, 22}, {30, 14, 14},
      {30, 0, 30}, {30, 5, 30}, {30, 15, 30}, {30, 255, 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(apply_event_code(c.before, c.code), c.after) << int(c.code);
  EXPECT_EQ(mode_of_flags(0), kModeNone);
  EXPECT_EQ(mode_of_flags(kSrcSchedule), kModeSchedule);
  EXPECT_EQ(mode_of_flags(kSrcSchedule | kSrcManual), kModeManual);
  EXPECT_EQ(mode_of_flags(kSrcManual | kSrcSensor), kModeAlarm);
  EXPECT_EQ(mode_of_flags(kSrcMotion), kModeAlarm);
}

TEST(RecordDecisionTables, WholeSecondsSurviveTheDayFraction) {
  const double a = to_date_time(at(2004, 5, 6, 10, 0, 0));
  for (int s = 0; s < 60; ++s)
    EXPECT_EQ(whole_seconds_between(a, to_date_time(at(2004, 5, 6, 10, 0, s))), s);
  EXPECT_EQ(whole_seconds_between(to_date_time(at(2004, 5, 7, 0, 0, 1)),
                                  to_date_time(at(2004, 5, 6, 23, 59, 59))), 2);
  // 1899-12-30 is day 0; 1900-01-01 day 2.
  EXPECT_DOUBLE_EQ(to_date_time(at(1900, 1, 1, 12, 0, 0)), 2.5);
}

TEST_F(RecordDecisionTest, WeekdayScheduleIncludesItsLastMinute) {
  RecordSchedule& s = config_.schedules[1];
  s.WkDaySch = true;
  s.WkDayStartTime = 600;
  s.WkDayEndTime = 1080;
  apply();
  set_time(thursday(9, 59, 59));
  EXPECT_EQ(pass(1), kModeNone);
  set_time(thursday(10, 0));
  EXPECT_EQ(pass(1), kModeSchedule);
  set_time(thursday(18, 0, 59));
  EXPECT_EQ(pass(1), kModeSchedule);
  set_time(thursday(18, 1));
  EXPECT_EQ(pass(1), kModeNone);
  EXPECT_EQ(rings_.snapshot(1).WritePos, 3);  // 3 and 13 only: transitions cost codes
}

TEST_F(RecordDecisionTest, ScheduleWindowsAcrossMidnightAndAllDay) {
  struct Case { uint16_t start, end; bool second; plat::LocalTime now; bool active; };
  const Case cases[] = {
      {1320, 360, false, thursday(23, 30), true},
      {1320, 360, false, thursday(5, 59), true},
      {1320, 360, false, thursday(6, 0), true},
      {1320, 360, false, thursday(6, 1), false},
      {1320, 360, false, thursday(21, 59), false},
      {700, 700, false, thursday(3, 0), true},   // equal ends: whole day
      {1320, 360, true, thursday(23, 30), true},  // the second window alone
      {1320, 360, true, thursday(12, 0), false},
  };
  for (const Case& c : cases) {
    RecordSchedule s;
    if (c.second) {
      s.WkDaySch_s = true;
      s.WkDayStartTime_s = c.start;
      s.WkDayEndTime_s = c.end;
    } else {
      s.WkDaySch = true;
      s.WkDayStartTime = c.start;
      s.WkDayEndTime = c.end;
    }
    config_.schedules[1] = s;
    apply();
    set_time(c.now);
    EXPECT_EQ(decision_->ScheduleActive(1), c.active)
        << c.start << "-" << c.end << " at " << c.now.hour << ":" << c.now.minute;
  }
}

TEST_F(RecordDecisionTest, WeekendsUseOnlyTheWeekendKeys) {
  RecordSchedule& s = config_.schedules[1];
  s.WkDaySch = true;  // all day on weekdays
  apply();
  set_time(at(2004, 5, 8, 12, 0));  // Saturday
  EXPECT_FALSE(decision_->ScheduleActive(1));
  set_time(at(2004, 5, 9, 12, 0));  // Sunday
  EXPECT_FALSE(decision_->ScheduleActive(1));
  set_time(at(2004, 5, 10, 12, 0));  // Monday
  EXPECT_TRUE(decision_->ScheduleActive(1));

  s = RecordSchedule{};
  s.WkendSch_s = true;
  s.WkendStartTime_s = 480;
  s.WkendEndTime_s = 720;
  apply();
  set_time(at(2004, 5, 8, 12, 0));
  EXPECT_TRUE(decision_->ScheduleActive(1));
  set_time(at(2004, 5, 8, 12, 1));
  EXPECT_FALSE(decision_->ScheduleActive(1));
  set_time(at(2004, 5, 7, 12, 0));  // Friday
  EXPECT_FALSE(decision_->ScheduleActive(1));
}

TEST_F(RecordDecisionTest, SensorHoldsFiveSecondsAfterTheLastPassInAlarm) {
  RecordSchedule& s = config_.schedules[2];
  s.AlarmOn = true;
  s.AlarmRecordingSec = 5;
  s.AlarmNOpen = false;
  apply();
  set_time(thursday(10, 0, 0));
  EXPECT_EQ(pass(2), kModeNone);
  states_[2].SensorLevel = 1;
  EXPECT_EQ(pass(2), kModeAlarm);
  EXPECT_EQ(hooks_.events, std::vector<std::string>{"sensor begin 2"});
  advance_s(2);  // still in alarm at 10:00:02: the trigger time follows
  EXPECT_EQ(pass(2), kModeAlarm);
  states_[2].SensorLevel = 0;
  for (int s2 = 3; s2 <= 6; ++s2) {
    advance_s(1);
    EXPECT_EQ(pass(2), kModeAlarm) << "10:00:0" << s2;
  }
  advance_s(1);  // 10:00:07: five whole seconds after 10:00:02
  EXPECT_EQ(pass(2), kModeNone);
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"sensor begin 2", "sensor end 2"}));

  // With a hold of 0 the alarm ends on the first pass at rest.
  config_.schedules[2].AlarmRecordingSec = 0;
  apply();
  states_[2].SensorLevel = 1;
  EXPECT_EQ(pass(2), kModeAlarm);
  states_[2].SensorLevel = 0;
  EXPECT_EQ(pass(2), kModeNone);

  // A normally-open input is in alarm at level 0.
  config_.schedules[2].AlarmNOpen = true;
  apply();
  states_[2].SensorLevel = 0;
  EXPECT_TRUE(decision_->SensorActive(2));
  states_[2].SensorLevel = 1;
  EXPECT_FALSE(decision_->SensorActive(2));
}

TEST_F(RecordDecisionTest, AlarmWindowsBlockSensorAndMotion) {
  RecordSchedule& s = config_.schedules[3];
  s.AlarmOn = true;
  s.AlmSchOn = true;
  s.AlmSchStartTime1 = 480;
  s.AlmSchEndTime1 = 1020;
  s.AlmSchStartTime2 = 1320;
  s.AlmSchEndTime2 = 60;
  config_.cameras[3].MotionDetectionEnable = true;
  apply();
  states_[3].SensorLevel = 1;
  fake_.set_result(kGetVideoCheckState, 1);
  struct Case { plat::LocalTime now; bool allowed; };
  for (const Case& c : {Case{thursday(7, 59), false}, Case{thursday(8, 0), true},
                        Case{thursday(17, 0), true}, Case{thursday(17, 1), false},
                        Case{thursday(23, 0), true}, Case{thursday(0, 30), true},
                        Case{thursday(1, 1), false}}) {
    set_time(c.now);
    EXPECT_EQ(decision_->SensorActive(3), c.allowed) << c.now.hour << ":" << c.now.minute;
    EXPECT_EQ(decision_->MotionActive(3), c.allowed) << c.now.hour << ":" << c.now.minute;
  }
  // Leaving the window stops a running motion detection.
  EXPECT_FALSE(states_[3].MotionDetectOn.load());
  EXPECT_EQ(hooks_.events.back(), "stop 3");

  // Equal ends in both alarm windows: never.
  s.AlmSchStartTime1 = s.AlmSchEndTime1 = 600;
  s.AlmSchStartTime2 = s.AlmSchEndTime2 = 600;
  apply();
  set_time(thursday(10, 0));
  EXPECT_FALSE(decision_->SensorActive(3));
  EXPECT_FALSE(decision_->MotionActive(3));
}

TEST_F(RecordDecisionTest, MotionHoldsForDyncDelayAndTheDialogVetoes) {
  CameraSettings& cam = config_.cameras[5];  // card 2, channel 1
  cam.MotionDetectionEnable = true;
  cam.DyncDelay = 5;
  apply();
  set_time(thursday(11, 0, 0));
  EXPECT_EQ(pass(5), kModeNone);
  EXPECT_TRUE(states_[5].MotionDetectOn.load());  // started on the first pass
  fake_.set_result(kGetVideoCheckState, 1);
  EXPECT_EQ(pass(5), kModeAlarm);
  fake_.set_result(kGetVideoCheckState, 0);
  advance_s(4);
  EXPECT_EQ(pass(5), kModeAlarm);
  advance_s(1);
  EXPECT_EQ(pass(5), kModeNone);
  EXPECT_EQ(hooks_.events,
            (std::vector<std::string>{"start 5", "motion begin 5", "motion end 5"}));

  // The motion-area dialog ends an alarm at once and keeps new ones away.
  fake_.set_result(kGetVideoCheckState, 1);
  EXPECT_EQ(pass(5), kModeAlarm);
  hooks_.dialog_open[5] = true;
  EXPECT_EQ(pass(5), kModeNone);
  EXPECT_EQ(rings_.snapshot(5).MotionOn, false);
  EXPECT_EQ(pass(5), kModeNone);
  hooks_.dialog_open[5] = false;
  EXPECT_EQ(pass(5), kModeAlarm);

  // The library is asked on every pass, also with detection disabled (it
  // clears its flag when asked); a fault counts as no motion.
  config_.cameras[5].MotionDetectionEnable = false;
  apply();
  fake_.reset();
  fake_.set_result(kGetVideoCheckState, 1);
  EXPECT_EQ(settle(5), kModeNone);
  EXPECT_NE(fake_.log().find("Get_VideoCheck_State(2,1)"), std::string::npos);
  config_.cameras[5].MotionDetectionEnable = true;
  apply();
  fake_.set_throw(kGetVideoCheckState, -1);
  advance_s(10);
  EXPECT_FALSE(decision_->MotionActive(5));
}

TEST_F(RecordDecisionTest, ManualDuringAnAlarmWaitsForTheAlarmToEnd) {
  config_.schedules[4].AlarmOn = true;
  config_.schedules[4].AlarmRecordingSec = 0;
  apply();
  states_[4].SensorLevel = 1;
  EXPECT_EQ(pass(4), kModeAlarm);
  rings_.PushRecordEvent(4, kEvManualOn);  // the operator, on the main thread
  EXPECT_EQ(pass(4), kModeAlarm);
  EXPECT_EQ(rings_.snapshot(4).SourceFlags, kSrcSensor | kSrcManual);
  states_[4].SensorLevel = 0;
  EXPECT_EQ(pass(4), kModeManual);  // code 11 queued and consumed
  rings_.PushRecordEvent(4, kEvManualOff);
  EXPECT_EQ(pass(4), kModeNone);
}

TEST_F(RecordDecisionTest, CodesAreConsumedOnePerPassInTheirOrder) {
  config_.schedules[6].WkDaySch = true;  // all day
  apply();
  // [3,2]: the schedule's code is written first in the pass.
  decision_->QueueRecordEvents(6);
  rings_.PushRecordEvent(6, kEvManualOn);
  EXPECT_EQ(decision_->DecideRecordMode(6), kModeSchedule);
  EXPECT_EQ(pass(6), kModeManual);

  // [2,3]: manual first; the schedule's code then changes nothing visible.
  decision_->ResetRing(6);
  rings_.PushRecordEvent(6, kEvManualOn);
  decision_->QueueRecordEvents(6);
  EXPECT_EQ(decision_->DecideRecordMode(6), kModeManual);
  EXPECT_EQ(decision_->DecideRecordMode(6), kModeManual);
  EXPECT_EQ(rings_.snapshot(6).SourceFlags, kSrcManual | kSrcSchedule);
  rings_.PushRecordEvent(6, kEvManualOff);
  EXPECT_EQ(pass(6), kModeSchedule);

  // Out-of-range cameras are ignored.
  rings_.PushRecordEvent(0, kEvManualOn);
  rings_.PushRecordEvent(65, kEvManualOn);
  EXPECT_EQ(decision_->DecideRecordMode(65), kModeNone);
}

TEST_F(RecordDecisionTest, DefendSwitchSilencesBeginsButNotEnds) {
  config_.defend.Active = true;
  config_.defend.Port = 5;
  config_.defend.NOpen = false;
  for (int c : {5, 7}) {
    config_.schedules[size_t(c)].AlarmOn = true;
    config_.schedules[size_t(c)].AlarmRecordingSec = 0;
  }
  apply();
  states_[5].SensorLevel = 1;  // the arming input off its NOpen level
  EXPECT_FALSE(decision_->DefendAllows());
  EXPECT_EQ(pass(5), kModeNone);  // the arming input never records its own camera
  states_[7].SensorLevel = 1;
  EXPECT_EQ(pass(7), kModeAlarm);  // still records
  states_[7].SensorLevel = 0;
  EXPECT_EQ(settle(7), kModeNone);
  EXPECT_EQ(hooks_.events, std::vector<std::string>{"sensor end 7"});

  states_[5].SensorLevel = 0;  // armed
  EXPECT_TRUE(decision_->DefendAllows());
  states_[7].SensorLevel = 1;
  EXPECT_EQ(pass(7), kModeAlarm);
  EXPECT_EQ(hooks_.events.back(), "sensor begin 7");
}

TEST_F(RecordDecisionTest, LogoutResetsRingsUnlessRecordingContinues) {
  plat::Msg last;
  std::vector<plat::Msg> got;
  const plat::Hwnd main = plat::create_window("TestMain", "main", [&](const plat::Msg& m) {
    got.push_back(m);
    RecordDecision::HandleNotice(states_, m);
    return plat::LResult(0);
  });
  ASSERT_NE(main, 0u);
  decision_->set_main_window(main);
  auto pump = [&] {
    plat::Msg m;
    while (plat::peek_message(m, 0)) plat::dispatch_message(m);
  };

  config_.schedules[8].WkDaySch = true;
  apply();
  EXPECT_EQ(decision_->EvaluateCamera(8, true, true), kModeSchedule);
  states_[8].ManualOn = true;  // the main thread's mark
  rings_.PushRecordEvent(8, kEvManualOn);
  EXPECT_EQ(decision_->EvaluateCamera(8, true, true), kModeManual);

  // Logged out, RLogoutContinue off: everything stops, manual included.
  EXPECT_EQ(decision_->EvaluateCamera(8, true, false), kModeNone);
  EXPECT_EQ(rings_.snapshot(8).SourceFlags, 0);
  pump();
  EXPECT_FALSE(states_[8].ManualOn.load());
  ASSERT_EQ(got.size(), 4u);  // modes 3, 2, manual cleared, mode 0
  EXPECT_EQ(got[0].message, kWmRecordModeShown);
  EXPECT_EQ(got[0].lparam, kModeSchedule);
  EXPECT_EQ(got[2].message, kWmManualCleared);
  EXPECT_EQ(got[2].wparam, 8u);
  EXPECT_EQ(got[3].lparam, kModeNone);
  // While reset, a steady mode posts nothing more.
  EXPECT_EQ(decision_->EvaluateCamera(8, true, false), kModeNone);
  pump();
  EXPECT_EQ(got.size(), 4u);

  // Logged in again: the schedule resumes at once, manual does not.
  EXPECT_EQ(decision_->EvaluateCamera(8, true, true), kModeSchedule);

  // RLogoutContinue on: recording goes on without an operator.
  config_.options.RLogoutContinue = true;
  apply();
  rings_.PushRecordEvent(8, kEvManualOn);
  EXPECT_EQ(decision_->EvaluateCamera(8, true, false), kModeManual);
  // An unusable camera is reset whatever the login.
  EXPECT_EQ(decision_->EvaluateCamera(8, false, true), kModeNone);
  EXPECT_EQ(rings_.snapshot(8).WritePos, 1);
  plat::destroy_window(main);
}

TEST_F(RecordDecisionTest, AFullRingAppliesItsOldestCodeInsteadOfLosingIt) {
  // An alarm begins, then 60 codes without effect: the begin must not vanish.
  rings_.PushRecordEvent(9, kEvSensorBegin);
  for (int i = 0; i < 60; ++i) rings_.PushRecordEvent(9, 99);
  EXPECT_EQ(rings_.snapshot(9).SourceFlags, kSrcSensor);  // applied early
  EXPECT_GT(rings_.overflow_count(), 0u);
  // The ring still holds 49 unread codes, not zero.
  int consumed = 0;
  for (;;) {
    const RecordEventRing r = rings_.snapshot(9);
    if (r.ReadPos == r.WritePos) break;
    decision_->DecideRecordMode(9);
    ++consumed;
  }
  EXPECT_EQ(consumed, kRingSlots - 1);
  EXPECT_EQ(decision_->DecideRecordMode(9), kModeAlarm);

  // A flapping source: the end code that laps the reader still ends the alarm.
  decision_->ResetRing(9);
  for (int i = 0; i < 40; ++i) {
    rings_.PushRecordEvent(9, kEvSensorBegin);
    rings_.PushRecordEvent(9, kEvSensorEnd);
  }
  ChannelRecordMode m = kModeAlarm;
  for (int i = 0; i < kRingSlots; ++i) m = decision_->DecideRecordMode(9);
  EXPECT_EQ(m, kModeNone);
}

TEST_F(RecordDecisionTest, PushesFromTwoThreadsKeepEveryCode) {
  // The main thread pushes manual codes while the recording thread queues
  // and consumes; every code lands (ring order kept, none torn).
  config_.schedules[10].WkDaySch = true;
  apply();
  std::thread main_thread([&] {
    for (int i = 0; i < 2000; ++i) rings_.PushRecordEvent(10, i % 2 ? kEvManualOff : kEvManualOn);
  });
  for (int i = 0; i < 2000; ++i) pass(10);
  main_thread.join();
  EXPECT_EQ(settle(10), kModeSchedule);  // last code was manual off
}

}  // namespace
