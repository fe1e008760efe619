// Alarm actions: inputs numbered across cards of each kind, the defend
// switch, the notices to the alarm-calling and map windows, video loss, the
// outputs mask, the sound timeline on virtual time, and the watchdog's
// start, feed and starvation with its Thread.ini trace.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/sound.h"
#include "platform/testing/temp_root.h"
#include "recstation/state/message_ids.h"
#include "recstation/devices/alarm_actions.h"
#include "recstation/devices/channel_control.h"
#include "recstation/devices/controller_link.h"
#include "recstation/state/resource_module.h"
#include "recstation/tests/fake_cardlink_fixture.h"
#include "recstation/tests/helpers/null_seams.h"

namespace {

using namespace rec;

// Cards answering from tables: chip registers, controller inputs, scripted
// failures, and a log of every call.
struct FakeDevices : AlarmDevices {
  std::map<int, std::map<int32_t, int32_t>> chip;  // card -> register -> value
  std::map<int, uint8_t> controller_inputs;
  std::map<int, int32_t> fail;                     // card -> result of every call
  std::map<int, int32_t> blue;                     // card*10+channel -> state
  std::vector<std::string> log;

  int32_t result(int card) const {
    auto f = fail.find(card);
    return f == fail.end() ? 0 : f->second;
  }
  int32_t ChipRead(int card, int32_t reg, int32_t* value) override {
    log.push_back("ChipRead " + std::to_string(card) + " " + std::to_string(reg));
    if (result(card) != 0) return result(card);
    *value = chip[card][reg];
    return 0;
  }
  int32_t ChipWrite(int card, int32_t reg, int32_t value) override {
    log.push_back("ChipWrite " + std::to_string(card) + " " + std::to_string(reg) + " " +
                  std::to_string(value));
    return result(card);
  }
  int32_t ReadAlarmInputs(int card, uint8_t* bits) override {
    log.push_back("ReadAlarmInputs " + std::to_string(card));
    if (result(card) != 0) return result(card);
    *bits = controller_inputs[card];
    return 0;
  }
  int32_t SetAlarmOutputs(int card, uint8_t bits) override {
    log.push_back("SetAlarmOutputs " + std::to_string(card) + " " + std::to_string(bits));
    return result(card);
  }
  int32_t StartControllerWatchdog(int card, uint8_t time) override {
    log.push_back("StartControllerWatchdog " + std::to_string(card) + " " + std::to_string(time));
    return result(card);
  }
  int32_t StopControllerWatchdog(int card) override {
    log.push_back("StopControllerWatchdog " + std::to_string(card));
    return result(card);
  }
  int32_t FeedControllerWatchdog(int card) override {
    log.push_back("FeedControllerWatchdog " + std::to_string(card));
    return result(card);
  }
  int32_t VideoBlueState(uint16_t card, uint16_t channel) override {
    auto b = blue.find(card * 10 + channel);
    return b == blue.end() ? 0 : b->second;
  }
  std::vector<std::string> take_log() { return std::exchange(log, {}); }
};

struct FakeAlarmHooks : rec::testing::NullAlarmHooks {
  std::array<uint8_t, kCameras + 1> state{};
  bool starved = false;
  bool suspended = false;
  std::vector<std::string> events;
  uint8_t camera_state(int camera) override { return state[size_t(camera)] ? state[size_t(camera)] : 2; }
  void set_video_mask(int camera, bool on) override {
    events.push_back("mask " + std::to_string(camera) + (on ? " on" : " off"));
  }
  bool capture_starved() override { return starved; }
  void show_watchdog_image(int n) override { events.push_back("image " + std::to_string(n)); }
  bool feed_suspended() override { return suspended; }
};

// The decision calls the alarm actions on its transitions.
struct ForwardHooks : rec::testing::NullDecisionHooks {
  CardAlarms* alarms = nullptr;
  void alarm_begin(int camera, AlarmKind k) override { alarms->AlarmBegin(camera, k); }
  void alarm_end(int camera, AlarmKind k) override { alarms->AlarmEnd(camera, k); }
};

struct Posted {
  uint32_t message;
  uint64_t w;
  int64_t l;
  bool operator==(const Posted&) const = default;
};

class CardAlarmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VQL_SOUND", "null", 1);
    plat::LocalTime t;
    t.year = 2004; t.month = 5; t.day = 6; t.hour = 9;
    clock_ = std::make_unique<plat::VirtualClock>(plat::from_local(t));
    plat::set_clock(clock_.get());
    plat::create_directories("C:\\Vql-Video");
    cards_.CardCount = 0;
    config_.publish(Configuration{});
    alarms_ = std::make_unique<CardAlarms>(devices_, cards_, states_, rings_, config_, slots_, hooks_);
    auto record = [this](const char* who) {
      return [this, who](const plat::Msg& m) -> plat::LResult {
        (std::string(who) == "siren" ? siren_ : map_).push_back({m.message, m.wparam, m.lparam});
        return 0;
      };
    };
    siren_window_ = plat::create_window("SirenlineFrm", "Sirenline", record("siren"));
    map_window_ = plat::create_window("MapFrm", "Map", record("map"));
    ASSERT_NE(siren_window_, 0u);
  }
  void TearDown() override {
    plat::stop_sound();
    plat::destroy_window(siren_window_);
    plat::destroy_window(map_window_);
    plat::set_clock(nullptr);
  }
  // Adds cards 1..n with their alarm I/O kinds; all capable of everything.
  void add_cards(std::vector<int32_t> kinds) {
    cards_.CardCount = int(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
      CardRecord& r = cards_.cards[i + 1];
      r.present = true;
      r.alarm_io_capable = r.watchdog_capable = true;
      devices_.chip[int(i + 1)][kChipKind] = kinds[i];
    }
    alarms_->ReadAlarmIoKinds();
  }
  void options(const std::function<void(Configuration&)>& f) { config_.update(f); }
  void pump() {
    plat::Msg m;
    while (plat::peek_message(m, 0)) plat::dispatch_message(m);
  }
  void register_slots() {
    slots_.set(kSlotSirenline, siren_window_);
    slots_.set(kSlotMap, map_window_);
  }
  std::vector<uint8_t> levels(int from, int to) const {
    std::vector<uint8_t> v;
    for (int n = from; n <= to; ++n) v.push_back(states_[size_t(n)].SensorLevel.load());
    return v;
  }
  // The start-up pause of 10 ms runs on virtual time.
  void start_watchdogs() {
    std::thread t([this] {
      if (clock_->await_waiters(1)) clock_->advance(std::chrono::milliseconds(10));
    });
    alarms_->StartWatchdogsAndOutputs();
    t.join();
  }
  std::string thread_ini(const char* section, const char* key) const {
    return plat::get_private_profile_string(section, key, "", kThreadIniFile);
  }

  vqltest::TempRoot root_;
  std::unique_ptr<plat::VirtualClock> clock_;
  FakeDevices devices_;
  FakeAlarmHooks hooks_;
  CardScanState cards_;
  ChannelRecordStates states_;
  RecordRings rings_;
  ConfigStore config_;
  ProgramWindowSlots slots_;
  std::unique_ptr<CardAlarms> alarms_;
  plat::Hwnd siren_window_ = 0, map_window_ = 0;
  std::vector<Posted> siren_, map_;
};

TEST_F(CardAlarmsTest, InputsAreNumberedAcrossCardsByTheirKind) {
  struct Case {
    const char* name;
    std::vector<int32_t> kinds;
    std::map<int, int32_t> fail;
    int first_input_of_last_card;
    int inputs_of_last_card;
  };
  const std::vector<Case> cases = {
      {"two six-input chips then an eight-input chip", {2, 2, 1}, {}, 13, 8},
      {"controller card then a chip", {0, 2}, {}, 9, 6},
      // A failed controller read still takes its eight numbers.
      {"failed controller read keeps its numbers", {5, 1}, {{1, -2}}, 9, 8},
      {"failed chip read keeps its numbers", {2, 2}, {{1, -1}}, 7, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cards_ = CardScanState{};
    devices_ = FakeDevices{};
    for (auto& s : states_) s.SensorLevel = 0;
    add_cards(c.kinds);
    // The kinds are read before the failures start.
    devices_.fail = c.fail;
    // Every input of every card reads as set.
    for (int card = 1; card <= int(c.kinds.size()); ++card) {
      devices_.chip[card][kChipInputs] = 0xFF;
      devices_.controller_inputs[card] = 0xFF;
    }
    alarms_->AlarmInputPass();
    const int last = c.first_input_of_last_card;
    EXPECT_EQ(levels(last, last + c.inputs_of_last_card - 1), std::vector<uint8_t>(size_t(c.inputs_of_last_card), 1));
    EXPECT_EQ(states_[size_t(last + c.inputs_of_last_card)].SensorLevel.load(), 0);
  }

  // The first example in full: 1..6, 7..12, 13..20, each card's own bits.
  cards_ = CardScanState{};
  devices_ = FakeDevices{};
  add_cards({2, 2, 1});
  devices_.chip[1][kChipInputs] = 0b000001;
  devices_.chip[2][kChipInputs] = 0b100000;
  devices_.chip[3][kChipInputs] = 0b10000001;
  alarms_->AlarmInputPass();
  EXPECT_EQ(levels(1, 21), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  //
                                                 1, 0, 0, 0, 0, 0, 0, 1, 0}));
  // A failed read leaves the inputs at their last level.
  devices_.fail[2] = -1;
  devices_.chip[1][kChipInputs] = 0;
  alarms_->AlarmInputPass();
  EXPECT_EQ(levels(1, 1), std::vector<uint8_t>{0});
  EXPECT_EQ(levels(12, 12), std::vector<uint8_t>{1});
}

TEST_F(CardAlarmsTest, InputsPastSixtyFourAreDroppedAndIncapableCardsSkipped) {
  add_cards({1, 1, 1, 1, 1, 1, 1, 1, 1});  // 72 inputs
  cards_.cards[2].alarm_io_capable = false;
  for (int card = 1; card <= 9; ++card) devices_.chip[card][kChipInputs] = 0xFF;
  devices_.take_log();
  alarms_->AlarmInputPass();
  const std::vector<std::string> log = devices_.take_log();
  // Card 2 is skipped; cards 1, 3..9 give inputs 1..64 exactly.
  EXPECT_EQ(log.size(), 8u);
  EXPECT_EQ(log.front(), "ChipRead 1 1");
  EXPECT_EQ(log.back(), "ChipRead 9 1");
  EXPECT_EQ(levels(1, 64), std::vector<uint8_t>(64, 1));
}

TEST_F(CardAlarmsTest, DefendSwitchHoldsBackBeginsButNeverEnds) {
  register_slots();
  options([](Configuration& c) {
    c.defend = {true, 3, false};
    c.options.CancelVideoMaskInAlarm = true;
  });
  states_[3].SensorLevel = 1;  // input 3 not at NOpen: the switch holds
  EXPECT_FALSE(alarms_->DefendAllows());
  alarms_->AlarmBegin(5, AlarmKind::Sensor);
  alarms_->AlarmEnd(5, AlarmKind::Sensor);
  pump();
  EXPECT_EQ(siren_, (std::vector<Posted>{{WM_ALARM_CALLER, 0x20000, 5}}));
  EXPECT_EQ(map_, (std::vector<Posted>{{WM_MAP_NOTIFY, 1, 5}}));
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"mask 5 on"}));

  siren_.clear(); map_.clear(); hooks_.events.clear();
  states_[3].SensorLevel = 0;
  EXPECT_TRUE(alarms_->DefendAllows());
  alarms_->AlarmBegin(5, AlarmKind::Motion);
  alarms_->AlarmEnd(5, AlarmKind::Motion);
  pump();
  EXPECT_EQ(siren_, (std::vector<Posted>{{WM_ALARM_CALLER, 0x10001, 5}, {WM_ALARM_CALLER, 0x20001, 5}}));
  EXPECT_EQ(map_, (std::vector<Posted>{{WM_MAP_NOTIFY, 4, 5}, {WM_MAP_NOTIFY, 1, 5}}));
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"mask 5 off", "mask 5 on"}));

  // The option of each kind gates the alarm-calling program, not the map.
  siren_.clear(); map_.clear();
  options([](Configuration& c) { c.options.OutAlarmCaller = false; });
  alarms_->AlarmBegin(7, AlarmKind::Sensor);
  alarms_->AlarmBegin(7, AlarmKind::Motion);
  pump();
  EXPECT_EQ(siren_, (std::vector<Posted>{{WM_ALARM_CALLER, 0x10001, 7}}));
  EXPECT_EQ(map_.size(), 2u);

  // Dead windows receive nothing and cost nothing.
  siren_.clear(); map_.clear();
  slots_.set(kSlotSirenline, 0xFFFFFF0);
  slots_.set(kSlotMap, 0);
  alarms_->AlarmEnd(7, AlarmKind::Motion);
  pump();
  EXPECT_TRUE(siren_.empty());
  EXPECT_TRUE(map_.empty());
}

TEST_F(CardAlarmsTest, VideoLossIsAnnouncedOnlyWhenTheConditionsHold) {
  register_slots();
  options([](Configuration& c) {
    c.cameras[1].Card = 1; c.cameras[1].Channel = 1;
    c.cameras[2].Card = 1; c.cameras[2].Channel = 2;
  });
  hooks_.state[1] = hooks_.state[2] = 1;
  devices_.blue[11] = 1;
  EXPECT_TRUE(alarms_->ScanVideoLoss());
  EXPECT_TRUE(alarms_->video_lost(1));
  EXPECT_FALSE(alarms_->video_lost(2));
  // Camera 2 loses its video while the option is off: marked, never told.
  options([](Configuration& c) { c.options.BlueDetectAlarm = false; });
  devices_.blue[12] = 1;
  EXPECT_TRUE(alarms_->ScanVideoLoss());
  // Both come back with the option on: both ends are told.
  options([](Configuration& c) { c.options.BlueDetectAlarm = true; });
  devices_.blue.clear();
  EXPECT_FALSE(alarms_->ScanVideoLoss());
  pump();
  EXPECT_EQ(siren_, (std::vector<Posted>{{WM_ALARM_CALLER, 0x10002, 1},
                                         {WM_ALARM_CALLER, 0x20002, 1},
                                         {WM_ALARM_CALLER, 0x20002, 2}}));
  // Cameras that are not usable are not asked.
  hooks_.state[1] = 4;
  devices_.blue[11] = 1;
  EXPECT_FALSE(alarms_->ScanVideoLoss());
}

TEST_F(CardAlarmsTest, OutputsMaskFollowsSensorMotionAndAlarmSound) {
  rectest::FakeCardlink fake;
  fake.load();
  ForwardHooks forward;
  forward.alarms = alarms_.get();
  RecordDecision decision(states_, rings_, fake.calls.get(), forward);
  register_slots();
  options([](Configuration& c) {
    c.schedules[1].AlarmOn = true;
    c.cameras[2].Card = 1; c.cameras[2].Channel = 2;
    c.cameras[2].MotionDetectionEnable = true;
    c.cameras[3].Card = 1; c.cameras[3].Channel = 3;
    c.options.Alm_BlueVideo = true;
  });
  decision.set_configuration(config_.snapshot());
  add_cards({0, 1});  // the controller card is the first that can take outputs
  devices_.controller_inputs[1] = 0b1;  // input 1: camera 1's sensor
  fake.set_result(98, 1);              // Get_VideoCheck_State: motion on every channel
  alarms_->AlarmInputPass();
  decision.QueueRecordEvents(1);
  EXPECT_EQ(alarms_->UpdateAlarmOutputs(false), 3u);
  decision.QueueRecordEvents(2);
  devices_.take_log();
  EXPECT_EQ(alarms_->UpdateAlarmOutputs(false), 7u);
  EXPECT_EQ(devices_.take_log(), (std::vector<std::string>{"SetAlarmOutputs 1 7"}));
  // An unchanged mask is not written again.
  EXPECT_EQ(alarms_->UpdateAlarmOutputs(false), 7u);
  EXPECT_TRUE(devices_.take_log().empty());
  pump();
  EXPECT_EQ(siren_, (std::vector<Posted>{{WM_ALARM_CALLER, 0x10000, 1}, {WM_ALARM_CALLER, 0x10001, 2}}));
  EXPECT_EQ(map_, (std::vector<Posted>{{WM_MAP_NOTIFY, 4, 1}, {WM_MAP_NOTIFY, 4, 2}}));

  // Video loss with its sound on: the alarm sound adds outputs 4 and 1.
  hooks_.state[3] = 1;
  devices_.blue[13] = 1;
  EXPECT_EQ(alarms_->UpdateAlarmSound(100000, false), kSoundAlarm);
  EXPECT_EQ(alarms_->UpdateAlarmOutputs(false), 15u);
  // Clearing writes 0 whatever is active.
  EXPECT_EQ(alarms_->UpdateAlarmOutputs(true), 0u);
  EXPECT_EQ(devices_.take_log().back(), "SetAlarmOutputs 1 0");
  EXPECT_EQ(alarms_->output_mask(), 0u);

  // A chip card first in line takes the mask on its output register.
  cards_.cards[1].alarm_io_capable = false;
  EXPECT_EQ(alarms_->UpdateAlarmOutputs(false), 15u);
  EXPECT_EQ(devices_.take_log(), (std::vector<std::string>{"ChipWrite 2 2 15"}));
  plat::stop_sound();
  fake.unload();
}

TEST_F(CardAlarmsTest, SoundTimelineOnVirtualTime) {
  const std::string wav = plat::make_wav(plat::WaveFormat{}, std::vector<uint8_t>(1600, 0));
  ASSERT_TRUE(plat::replace_file_atomic(kWillFullWav, wav));
  ASSERT_TRUE(plat::replace_file_atomic(kDiskFullWav, wav));
  options([](Configuration& c) {
    c.options.BackupMode = 1;
    c.options.EnabHDMinSpace = true;
    c.options.HDMinSpace = 100;
    c.options.Alm_LoginError = true;
  });
  auto second = [&](uint64_t free_mb, bool login_failed = false) {
    AlarmSoundState s = alarms_->UpdateAlarmSound(free_mb, login_failed);
    clock_->advance(std::chrono::seconds(1));
    return int(s);
  };
  // 95 MB: the nearly-full sound for 30 s, then silence for the run.
  std::vector<int> seen;
  for (int i = 0; i < 32; ++i) seen.push_back(second(95));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 2), 30);
  EXPECT_EQ(seen.front(), 2);
  EXPECT_EQ(seen.back(), 0);
  EXPECT_FALSE(plat::sound_playing());
  EXPECT_EQ(second(95), 0);
  EXPECT_EQ(second(500), 0);
  EXPECT_EQ(second(95), 0) << "the nearly-full warning sounds once per run";
  // 80 MB: the disk-full sound loops until space returns.
  EXPECT_EQ(second(80), 3);
  EXPECT_TRUE(plat::sound_playing());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(second(80), 3);
  // A failed login wins over the disk sounds.
  EXPECT_EQ(second(80, true), 1);
  EXPECT_EQ(second(80), 3);
  EXPECT_EQ(second(2000), 0);
  EXPECT_FALSE(plat::sound_playing());
  // BackupMode 0 turns the disk sounds off.
  options([](Configuration& c) { c.options.BackupMode = 0; });
  EXPECT_EQ(second(10), 0);
}

TEST_F(CardAlarmsTest, AlarmSoundPlaysTheResourceWave) {
  ResourceBundle b;
  b.add("WAVE", "ALARM", plat::make_wav(plat::WaveFormat{}, std::vector<uint8_t>(1600, 0)));
  b.add("ABOUT", kAboutEntry, "about");
  auto file = ScrambleResourceFile(b.serialise());
  ASSERT_TRUE(file);
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Vql.Dat", *file));
  ResourceModule module;
  ASSERT_TRUE(module.load_file("C:\\Vql-Video\\Vql.Dat"));
  CardAlarms alarms(devices_, cards_, states_, rings_, config_, slots_, hooks_, &module);
  options([](Configuration& c) { c.options.Alm_LoginError = true; });
  EXPECT_EQ(alarms.UpdateAlarmSound(0, true), kSoundAlarm);
  EXPECT_TRUE(plat::sound_playing());
  EXPECT_EQ(alarms.UpdateAlarmSound(0, false), kSoundSilent);
  EXPECT_FALSE(plat::sound_playing());
}

TEST_F(CardAlarmsTest, WatchdogStartFeedStarvationAndStop) {
  // Off: nothing starts and nothing is fed.
  add_cards({1, 0, 2});
  EXPECT_FALSE(alarms_->StartCardWatchdogs());
  EXPECT_FALSE(alarms_->FeedCardWatchdogs());
  options([](Configuration& c) {
    c.options.DogEnable = true;
    c.options.ResponseTime = 9;
  });
  devices_.fail[3] = -2;  // card 3 refuses its start: it is no longer fed
  devices_.take_log();
  start_watchdogs();
  EXPECT_TRUE(alarms_->watchdog_running());
  EXPECT_EQ(devices_.take_log(), (std::vector<std::string>{
                                     "ChipWrite 1 3 9", "StartControllerWatchdog 2 9", "ChipWrite 3 3 9",
                                     "ChipWrite 1 2 0"}));  // every output off
  EXPECT_FALSE(cards_.cards[3].watchdog_capable);
  devices_.fail.clear();

  // A kick at most every 4 seconds; the stamp at every pass.
  EXPECT_TRUE(alarms_->FeedCardWatchdogs());
  EXPECT_EQ(devices_.take_log(), (std::vector<std::string>{"ChipWrite 1 4 0", "FeedControllerWatchdog 2"}));
  EXPECT_EQ(thread_ini("Thread", "WatchDog"), "05-06 09:00:00");
  clock_->advance(std::chrono::milliseconds(3900));
  EXPECT_FALSE(alarms_->FeedCardWatchdogs());
  EXPECT_EQ(thread_ini("Thread", "WatchDog"), "05-06 09:00:03");
  clock_->advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(alarms_->FeedCardWatchdogs());
  devices_.take_log();

  struct Case {
    const char* name;
    uint8_t record_fails;
    bool capture_starved;
    const char* key;  // written instead of a kick; nullptr: kicked
  };
  const Case cases[] = {
      {"19 failed recording starts still kick", 19, false, nullptr},
      {"20 failed recording starts starve", 20, false, "RecordError"},
      {"21 failed recording starts starve", 21, false, "RecordError"},
      {"five failed capture starts starve", 0, true, "CaptureError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::write_private_profile_string("Error", std::nullopt, std::nullopt, kThreadIniFile);
    states_[40].StartFailCount = c.record_fails;
    hooks_.starved = c.capture_starved;
    clock_->advance(std::chrono::seconds(5));
    const std::string now = FormatThreadStamp(plat::local_time());
    EXPECT_EQ(alarms_->FeedCardWatchdogs(), c.key == nullptr);
    EXPECT_EQ(thread_ini("Thread", "WatchDog"), now);
    if (c.key != nullptr) {
      EXPECT_EQ(thread_ini("Error", c.key), now);
      EXPECT_TRUE(devices_.take_log().empty());
      // Every pass writes it again while the failures last.
      clock_->advance(std::chrono::milliseconds(300));
      EXPECT_FALSE(alarms_->FeedCardWatchdogs());
      EXPECT_EQ(thread_ini("Error", c.key), FormatThreadStamp(plat::local_time()));
    } else {
      EXPECT_EQ(devices_.take_log().size(), 2u);
    }
  }
  states_[40].StartFailCount = 0;
  hooks_.starved = false;

  // The watchdog test message suspends the kicks but not the stamp.
  hooks_.suspended = true;
  clock_->advance(std::chrono::seconds(5));
  EXPECT_FALSE(alarms_->FeedCardWatchdogs());
  EXPECT_EQ(thread_ini("Thread", "WatchDog"), FormatThreadStamp(plat::local_time()));
  hooks_.suspended = false;

  // Indicator: 4 at a kick, and on the next pass 3 (or 5 after an
  // abnormal end). The last kick above left it at 4.
  hooks_.events.clear();
  clock_->advance(std::chrono::seconds(5));
  alarms_->AlarmTimePass(true);
  alarms_->AlarmTimePass(true);
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"image 5", "image 4", "image 5"}));
  hooks_.events.clear();
  clock_->advance(std::chrono::seconds(5));
  alarms_->AlarmTimePass(false);
  alarms_->AlarmTimePass(false);
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"image 4", "image 3"}));
  devices_.take_log();

  EXPECT_TRUE(alarms_->StopCardWatchdogs());
  EXPECT_EQ(devices_.take_log(), (std::vector<std::string>{"ChipWrite 1 3 0", "StopControllerWatchdog 2"}));
}

TEST_F(CardAlarmsTest, FiveFailedCaptureStartsStarveTheWatchdog) {
  // The capture failures counted by the channel control, as the recorder
  // wires them.
  rectest::FakeCardlink fake;
  fake.load();
  struct Starve : FakeAlarmHooks {
    ChannelControl* control = nullptr;
    bool capture_starved() override { return control->WatchdogStarved(); }
  } hooks;
  rec::HeadlessView view;
  options([](Configuration& c) {
    c.cameras[1].Card = 1;
    c.cameras[1].Channel = 1;
    c.cameras[1].Active = true;
    c.options.DogEnable = true;
  });
  ChannelControl control(*fake.calls, config_, states_, view);
  CardList list;
  list.count = 1;
  list.present[1] = true;
  list.channels[1] = 0b10;
  control.set_cards(list);
  hooks.control = &control;
  CardAlarms alarms(devices_, cards_, states_, rings_, config_, slots_, hooks);
  add_cards({1});
  ASSERT_TRUE(alarms.StartCardWatchdogs());
  fake.set_result(11, -3);  // Start_Capture fails
  control.SetRecordUse(1, true);
  devices_.take_log();
  int kicks = 0;
  while (!control.WatchdogStarved()) {
    clock_->advance(std::chrono::seconds(5));
    if (alarms.FeedCardWatchdogs()) ++kicks;
    control.UpdateChannelCapture(1, 1);
    ASSERT_LT(kicks, 10);
  }
  EXPECT_EQ(control.card_use(1).fail_count, kCaptureFailStarvesWatchdog);
  EXPECT_EQ(devices_.take_log().size(), size_t(kicks));
  clock_->advance(std::chrono::seconds(5));
  EXPECT_FALSE(alarms.FeedCardWatchdogs());
  EXPECT_EQ(thread_ini("Error", "CaptureError"), FormatThreadStamp(plat::local_time()));
  EXPECT_TRUE(devices_.take_log().empty());
  // A start that succeeds lets the kicks come back.
  fake.set_result(11, 0);
  control.UpdateChannelCapture(1, 1);
  clock_->advance(std::chrono::seconds(5));
  EXPECT_TRUE(alarms.FeedCardWatchdogs());
  fake.unload();
}

TEST_F(CardAlarmsTest, NoticesFromTheRecordingThreadMeetSlotChangesSafely) {
  // The decision sends its notices on the recording thread while the main
  // thread fills and empties the slots and reloads settings.
  register_slots();
  std::atomic<bool> done{false};
  std::thread recording([&] {
    for (int i = 0; i < 2000; ++i) {
      alarms_->AlarmBegin(1 + i % 64, AlarmKind::Sensor);
      alarms_->AlarmEnd(1 + i % 64, AlarmKind::Motion);
    }
    done = true;
  });
  for (int i = 0; i < 200 || !done.load(); ++i) {
    slots_.set(kSlotMap, i % 2 ? map_window_ : 0);
    options([i](Configuration& c) { c.options.OutAlarmCaller = i % 3 != 0; });
    states_[1].SensorLevel = uint8_t(i & 1);
    pump();
  }
  recording.join();
  pump();
  EXPECT_FALSE(siren_.empty());
}

TEST_F(CardAlarmsTest, NoWatchdogShowsIndicatorSix) {
  add_cards({1});
  start_watchdogs();
  EXPECT_FALSE(alarms_->watchdog_running());
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"image 6"}));
  EXPECT_EQ(alarms_->watchdog_image(), 6);
}

TEST_F(CardAlarmsTest, RecorderDevicesGoThroughTheGuardedCardCalls) {
  rectest::FakeCardlink fake;
  fake.load();
  CountingBusTimer timer;
  PciControllerLink link(timer);  // not scanned: no controller answers
  CardAlarmDevices devices(*fake.calls, link);
  fake.reset();
  int32_t v = 0;
  // The alarm chip sits at address 0x30 of the card's bus.
  EXPECT_EQ(devices.ChipRead(2, kChipInputs, &v), 0);
  EXPECT_EQ(devices.ChipWrite(2, kChipOutputs, 7), 0);
  EXPECT_EQ(devices.VideoBlueState(2, 3), 0);
  EXPECT_EQ(fake.log(), "IIC_Read(2,48,1,ptr)\nIIC_Write(2,48,2,7)\nGet_CheckVideo_Blue_State(2,3)\n");
  uint8_t bits = 0;
  EXPECT_EQ(devices.ReadAlarmInputs(1, &bits), -1);

  // A fault inside the library counts as a failed read: a chip card's
  // inputs keep their level and their numbers.
  CardAlarms alarms(devices, cards_, states_, rings_, config_, slots_, hooks_);
  cards_.CardCount = 2;
  for (int c : {1, 2}) {
    cards_.cards[size_t(c)].present = cards_.cards[size_t(c)].alarm_io_capable = true;
    cards_.cards[size_t(c)].AlarmIoKind = 2;
  }
  states_[1].SensorLevel = 1;
  fake.set_throw(213, 1);
  auto module = plat::Module::load(kCardlinkLibrary);
  ASSERT_NE(module, nullptr);
  auto set_out = reinterpret_cast<void (*)(int, int32_t)>(module->symbol("fake_set_out"));
  ASSERT_NE(set_out, nullptr);
  set_out(213, 0b1);
  alarms.AlarmInputPass();
  EXPECT_EQ(states_[1].SensorLevel.load(), 1);
  EXPECT_EQ(states_[7].SensorLevel.load(), 1);
  fake.unload();
}

}  // namespace
