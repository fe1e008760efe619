// Recording control and the recording thread on virtual time, against the
// stand-in capture-card library and a private drive D (100,000 MB, 50,000
// free): the exact file tree, the library calls of every start, stop and
// switch, the final names, failed renames and their retry, start failures and
// their log lines, the two notices, the drive choice, and names that cross
// midnight.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/recording_names.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/sequencing.h"
#include "recstation/devices/channel_control.h"
#include "recstation/recording/main_thread.h"
#include "recstation/recording/record_control.h"
#include "recstation/recording/record_decision.h"
#include "recstation/state/config_store.h"
#include "recstation/tests/fake_cardlink_fixture.h"
#include "recstation/tests/helpers/null_seams.h"

namespace {

namespace fs = std::filesystem;
using namespace rec;

constexpr int kRecordVideo = 16;
constexpr int kUnRecordVideo = 17;
constexpr uint64_t kMB = 1048576;
constexpr int kCam = 3;
const char* const kDay = "D:\\Vql-Video\\Image\\SHOP1\\Camera 3\\20040506";

plat::LocalTime at(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  plat::LocalTime t;
  t.year = y; t.month = mo; t.day = d; t.hour = h; t.minute = mi; t.second = s;
  t.millisecond = ms;
  return t;
}
// 2004-05-06 is a Thursday.
plat::LocalTime thursday(int h, int mi, int s = 0, int ms = 0) {
  return at(2004, 5, 6, h, mi, s, ms);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(s);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

class RecordControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<plat::VirtualClock>(plat::from_local(thursday(9, 59, 50)));
    plat::set_clock(clock_.get());
    root_.make_drive('D');
    ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
    plat::override_disk_space('D', {100000 * kMB, 50000 * kMB});
    fake_.load();

    Configuration c;
    c.options.Drive = 1 << 3;  // D only
    CameraSettings& cam = c.cameras[kCam];
    cam.Card = 1;
    cam.Channel = 3;
    cam.Active = true;  // untitled
    store_.publish(c);

    channels_ = std::make_unique<ChannelControl>(*fake_.calls, store_, states_, view_);
    CardList cards;
    cards.count = 1;
    cards.present[1] = true;
    cards.channels[1] = 0x1E;  // channels 1..4
    channels_->set_cards(cards);
    decision_ = std::make_unique<RecordDecision>(states_, rings_, fake_.calls.get(), hooks_);
    control_ = std::make_unique<RecordControl>(*fake_.calls, store_, states_, *channels_);
    control_->set_computer_name("SHOP1");
    control_->set_cards_found(1);
    control_->set_close_wait([] {});
    main_ = plat::create_window("Kos_TKX5100_8Q", "", [this](const plat::Msg& m) -> plat::LResult {
      if (m.message == WM_RECORDER_NOTIFY) notices_.push_back(int(m.wparam));
      return 0;
    });
    ASSERT_NE(main_, 0u);
    control_->set_main_window(main_);
    thread_ = std::make_unique<TMainThread>(store_, *decision_, *control_, *channels_,
                                            [this] { return logged_in_; });
    fake_.reset();
  }
  void TearDown() override {
    thread_.reset();
    control_.reset();
    decision_.reset();
    channels_.reset();
    plat::destroy_window(main_);
    fake_.unload();
    plat::clear_drive_overrides();
    plat::set_clock(nullptr);
  }

  void configure(const std::function<void(Configuration&)>& change) { store_.update(change); }
  void set_time(const plat::LocalTime& t) { clock_->set_wall(plat::from_local(t)); }
  // One pass of the recording thread at t.
  void pass_at(const plat::LocalTime& t) {
    set_time(t);
    thread_->RunPass(plat::local_time());
    pump();
  }
  // Passes every step_ms from the current time up to and including t.
  void passes_until(const plat::LocalTime& t, int step_ms = 1000) {
    const auto end = plat::from_local(t);
    while (clock_->wall() < end) {
      clock_->advance(std::chrono::milliseconds(step_ms));
      thread_->RunPass(plat::local_time());
    }
    pump();
  }
  void pump() {
    plat::Msg m;
    while (plat::peek_message(m, 0)) plat::dispatch_message(m);
  }
  // Files of the day folder, sorted.
  std::vector<std::string> day_files(const std::string& day = "20040506") const {
    std::vector<std::string> out;
    const fs::path dir = root_.path() / "D" / "Vql-Video" / "Image" / "SHOP1" / "Camera 3" / day;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> error_lines() const {
    return lines_of(read_text(root_.path() / "C" / "Vql-Video" / "Error.txt"));
  }
  // Creates the file a started recording would write (the library writes it).
  void touch(const std::string& win_path) const {
    ASSERT_TRUE(plat::replace_file_atomic(win_path, "RIFF"));
  }
  // The short file the library was asked to record (what Record_Video got).
  void write_started_file(const std::string& name) const {
    touch(std::string(kDay) + "\\" + name);
  }
  std::string log_and_reset() {
    std::string l = fake_.log();
    fake_.reset();
    return l;
  }

  vqltest::TempRoot root_;
  std::unique_ptr<plat::VirtualClock> clock_;
  rectest::FakeCardlink fake_;
  ConfigStore store_;
  ChannelRecordStates states_;
  RecordRings rings_;
  rec::testing::NullDecisionHooks hooks_;
  rec::HeadlessView view_;
  std::unique_ptr<ChannelControl> channels_;
  std::unique_ptr<RecordDecision> decision_;
  std::unique_ptr<RecordControl> control_;
  std::unique_ptr<TMainThread> thread_;
  plat::Hwnd main_ = 0;
  std::vector<int> notices_;
  bool logged_in_ = true;
};

// The calls of one start of camera 3 (card 1, channel 3) after its capture
// runs: pre-record, rate, quality, FOURCC "MP42", data rate, quantiser, no
// sound, then the file.
std::string start_calls(int pre, int rate, int quality, const std::string& file, int kind) {
  return "Set_PrepRecode_Time(1,3," + std::to_string(pre) + ")\n" +
         "Set_Frame_Rate(1,3," + std::to_string(rate) + ")\n" +
         "Set_RecMode(1,3," + std::to_string(quality) + ")\n" +
         "Set_Compression(1,3,842289229)\n"
         "Set_DataRate(1,3,500)\n"
         "Set_Compress(1,3,7)\n"
         "Set_Record_Audio_Option(1,3,0,0)\n"
         "Record_Video(1,3,\"" + std::string(kDay) + "\\" + file + "\"," + std::to_string(kind) +
         ")\n";
}

TEST_F(RecordControlTest, WeekdayScheduleStartsChangesFileAndStopsWithFinalNames) {
  configure([](Configuration& c) {
    RecordSchedule& s = c.schedules[kCam];
    s.WkDaySch = true;
    s.WkDayStartTime = 600;  // 10:00
    s.WkDayEndTime = 1080;   // 18:00
    s.WkDayFS = 12;
    s.WkDayImgQua = 1;
    c.options.MaxRecordFileTime = 60;
  });
  pass_at(thursday(9, 59, 59));
  EXPECT_EQ(fake_.log(), "Get_VideoCheck_State(1,3)\n");
  fake_.reset();

  pass_at(thursday(10, 0, 0));
  EXPECT_EQ(log_and_reset(), "Get_VideoCheck_State(1,3)\n"
                             "Start_Capture(1,3,352,288)\n" +
                                 start_calls(0, 12, 1, "S-100000.AVI", 0));
  EXPECT_TRUE(states_[kCam].Recording);
  EXPECT_EQ(states_[kCam].Mode, kModeSchedule);
  write_started_file("S-100000.AVI");
  // The liveness stamp.
  EXPECT_EQ(plat::get_private_profile_string("Run", "MainThreadIn", "", "c:\\Vql-Video\\Thread.ini"),
            "05-06 10:00:00");

  // At 18:00 the file has run its time: the library closes it with its frame
  // count, it gets its final name, and the next file starts with kind 1.
  fake_.set_out(kUnRecordVideo, 4500);
  pass_at(thursday(18, 0, 0));
  EXPECT_EQ(log_and_reset(), "Get_VideoCheck_State(1,3)\n"
                             "UnRecord_Video(1,3,ptr)\n" +
                                 start_calls(0, 12, 1, "S-180000.AVI", 1));
  write_started_file("S-180000.AVI");
  EXPECT_EQ(day_files(), (std::vector<std::string>{"S-100000-180000-04500.AVI", "S-180000.AVI"}));

  // 18:01 is outside the window: the schedule code ends the recording.
  fake_.set_out(kUnRecordVideo, 1500);
  pass_at(thursday(18, 1, 0));
  EXPECT_EQ(log_and_reset(), "Get_VideoCheck_State(1,3)\n"
                             "UnRecord_Video(1,3,ptr)\n"
                             "Stop_Capture(1,3)\n");
  EXPECT_FALSE(states_[kCam].Recording);
  EXPECT_EQ(states_[kCam].Mode, kModeNone);
  EXPECT_EQ(day_files(), (std::vector<std::string>{"S-100000-180000-04500.AVI",
                                                   "S-180000-180100-01500.AVI"}));
  EXPECT_EQ(plat::get_private_profile_string("Run", "MainThreadIn", "", "c:\\Vql-Video\\Thread.ini"),
            "05-06 18:01:00");
  EXPECT_TRUE(notices_.empty());
  EXPECT_FALSE(fs::exists(root_.path() / "C" / "Vql-Video" / "Error.txt"));
}

TEST_F(RecordControlTest, FileChangesAtTheFirstPassAfterMaxRecordFileTimeLessOneSecond) {
  configure([](Configuration& c) {
    c.schedules[kCam].WkDaySch = true;  // whole day (start = end)
    c.options.MaxRecordFileTime = 15;
  });
  pass_at(thursday(10, 0, 0));
  write_started_file("S-100000.AVI");
  passes_until(thursday(10, 0, 5), 500);
  pass_at(thursday(10, 14, 50));
  passes_until(thursday(10, 14, 58), 500);
  fake_.reset();
  EXPECT_EQ(day_files(), (std::vector<std::string>{"S-100000.AVI"}));
  fake_.set_out(kUnRecordVideo, 22475);
  passes_until(thursday(10, 14, 59), 500);
  EXPECT_NE(fake_.log().find("Record_Video(1,3,\"" + std::string(kDay) + "\\S-101459.AVI\",1)"),
            std::string::npos)
      << fake_.log();
  EXPECT_EQ(day_files(), (std::vector<std::string>{"S-100000-101459-22475.AVI"}));
  EXPECT_EQ(states_[kCam].FileName, std::string(kDay) + "\\S-101459");
}

TEST_F(RecordControlTest, SensorAlarmWithPreRecordRunsUntilTheHoldTimeIsOver) {
  configure([](Configuration& c) {
    RecordSchedule& s = c.schedules[kCam];
    s.AlarmOn = true;
    s.AlarmRecordingSec = 5;
    s.PreAlarmOn = true;
    s.PreAlarmSec = 3;
    s.AlarmFs = 25;
    s.AlarmImgQua = 0;
  });
  pass_at(thursday(13, 45, 9));
  fake_.reset();
  states_[kCam].SensorLevel = 1;
  pass_at(thursday(13, 45, 10));
  EXPECT_EQ(log_and_reset(), "Get_VideoCheck_State(1,3)\n"
                             "Start_Capture(1,3,352,288)\n" +
                                 start_calls(3, 25, 0, "A-134510.AVI", 0));
  write_started_file("A-134510.AVI");
  pass_at(thursday(13, 45, 11));  // still in alarm
  states_[kCam].SensorLevel = 0;
  fake_.set_out(kUnRecordVideo, 150);
  passes_until(thursday(13, 45, 15), 100);
  EXPECT_TRUE(states_[kCam].Recording);
  passes_until(thursday(13, 45, 16), 100);
  EXPECT_FALSE(states_[kCam].Recording);
  EXPECT_EQ(day_files(), (std::vector<std::string>{"A-134510-134516-00150.AVI"}));
}

TEST_F(RecordControlTest, ManualRecordingUsesTheInstantSettings) {
  configure([](Configuration& c) {
    c.schedules[kCam].InstantFs = 6;
    c.schedules[kCam].InstantImgQua = 1;
    c.schedules[kCam].Audio = 10;  // card 1's input
    c.schedules[kCam].Compression = 2;
  });
  pass_at(thursday(11, 0, 0));
  fake_.reset();
  rings_.PushRecordEvent(kCam, kEvManualOn);
  pass_at(thursday(11, 0, 1));
  const std::string log = log_and_reset();
  EXPECT_NE(log.find("Set_Frame_Rate(1,3,6)\nSet_RecMode(1,3,1)\n"
                     "Set_Compression(1,3,878070084)\n"),  // "DIV4"
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Set_Record_Audio_Option(1,3,1,1)\nRecord_Video(1,3,\"" + std::string(kDay) +
                     "\\R-110001.AVI\",0)\n"),
            std::string::npos)
      << log;
  write_started_file("R-110001.AVI");
  rings_.PushRecordEvent(kCam, kEvManualOff);
  fake_.set_out(kUnRecordVideo, 123456);
  pass_at(thursday(11, 2, 3));
  EXPECT_EQ(day_files(), (std::vector<std::string>{"R-110001-110203-123456.AVI"}));
}

TEST_F(RecordControlTest, BlockedRenameIsQueuedAndRetriedUntilItWorks) {
  std::vector<std::string> reports;
  control_->set_report([&](const std::string& line) { reports.push_back(line); });
  rings_.PushRecordEvent(kCam, kEvManualOn);
  pass_at(thursday(12, 0, 0));
  write_started_file("R-120000.AVI");
  // Something already holds the final name: the rename must not replace it.
  touch(std::string(kDay) + "\\R-120000-120500-00042.AVI");
  fake_.set_out(kUnRecordVideo, 42);
  rings_.PushRecordEvent(kCam, kEvManualOff);
  pass_at(thursday(12, 5, 0));
  EXPECT_EQ(read_text(root_.path() / "D" / "Vql-Video" / "Image" / "SHOP1" / "Camera 3" /
                      "20040506" / "R-120000-120500-00042.AVI"),
            "RIFF");
  const std::string old_path = std::string(kDay) + "\\R-120000.AVI";
  const std::string new_path = std::string(kDay) + "\\R-120000-120500-00042.AVI";
  EXPECT_EQ(read_text(root_.path() / "C" / "Vql-Video" / "Rename.txt"),
            old_path + "=" + new_path + "\r\n");
  auto errors = error_lines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "2004-05-06 12:05:00Rename error." + old_path + " ErrCode:0");
  // The file is not finished yet: its final name waits.
  EXPECT_EQ(reports, (std::vector<std::string>{"camera 3 records into " + old_path,
                                               "camera 3 closed " + old_path + " (42 pictures); its final name waits: " +
                                                   new_path}));
  ASSERT_EQ(control_->pending_renames(kCam).size(), 1u);
  EXPECT_EQ(states_[kCam].PendingOldName, std::string(kDay) + "\\R-120000");

  // Retried every pass, silently, while the blocker stays.
  passes_until(thursday(12, 5, 3), 10);
  EXPECT_EQ(error_lines().size(), 1u);
  EXPECT_EQ(control_->pending_renames(kCam).size(), 1u);

  // A start in the same second onto the old short name waits.
  rings_.PushRecordEvent(kCam, kEvManualOn);
  set_time(thursday(12, 0, 0));
  fake_.reset();
  EXPECT_FALSE(control_->StartRecording(kCam, kModeManual, thursday(12, 0, 0)));
  EXPECT_EQ(("\n" + fake_.log()).find("\nRecord_Video("), std::string::npos);
  rings_.Reset(kCam);

  // The blocker goes: the next pass renames.
  fs::remove(root_.path() / "D" / "Vql-Video" / "Image" / "SHOP1" / "Camera 3" / "20040506" /
             "R-120000-120500-00042.AVI");
  pass_at(thursday(12, 5, 4));
  EXPECT_EQ(day_files(), (std::vector<std::string>{"R-120000-120500-00042.AVI"}));
  EXPECT_TRUE(control_->pending_renames(kCam).empty());
  EXPECT_TRUE(states_[kCam].PendingOldName.empty());
  // Now it is finished, under its final name.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), "camera 3 finished " + new_path + " (42 pictures)");
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                          [](const std::string& r) { return r.find(" finished ") != std::string::npos; }),
            1);
}

TEST_F(RecordControlTest, PendingRenamesAreKeptPerFileAndDroppedWhenTheFileIsGone) {
  for (int k = 0; k < 2; ++k) {
    const plat::LocalTime start = thursday(12, 10 * k, 0);
    const plat::LocalTime stop = thursday(12, 10 * k + 5, 0);
    rings_.PushRecordEvent(kCam, kEvManualOn);
    pass_at(start);
    const std::string name = "R-12" + std::string(k == 0 ? "00" : "10") + "00";
    write_started_file(name + ".AVI");
    touch(std::string(kDay) + "\\" + name + "-12" + (k == 0 ? "05" : "15") + "00-00000.AVI");
    rings_.PushRecordEvent(kCam, kEvManualOff);
    pass_at(stop);
  }
  ASSERT_EQ(control_->pending_renames(kCam).size(), 2u);
  EXPECT_EQ(lines_of(read_text(root_.path() / "C" / "Vql-Video" / "Rename.txt")).size(), 2u);
  // The playback program applied the first line elsewhere; the file is gone.
  fs::remove(root_.path() / "D" / "Vql-Video" / "Image" / "SHOP1" / "Camera 3" / "20040506" /
             "R-120000.AVI");
  pass_at(thursday(12, 20, 0));
  ASSERT_EQ(control_->pending_renames(kCam).size(), 1u);
  EXPECT_EQ(control_->pending_renames(kCam)[0].old_name, std::string(kDay) + "\\R-121000");
}

TEST_F(RecordControlTest, RecordVideoFailingEveryPassLogsOnceThenAtTheTwentyFirstThenNothing) {
  configure([](Configuration& c) { c.schedules[kCam].WkDaySch = true; });
  fake_.set_result(kRecordVideo, -7);
  set_time(thursday(10, 0, 0));
  thread_->RunPass(plat::local_time());
  passes_until(thursday(10, 0, 40), 1000);  // 41 passes
  auto errors = error_lines();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "2004-05-06 10:00:00Start Record Error. FN:" + std::string(kDay) +
                           "\\S-100000.AVI ErrCode:-7");
  EXPECT_EQ(errors[1], "2004-05-06 10:00:20Post Record Error 20s. FN:" + std::string(kDay) +
                           "\\S-100020.AVI ErrCode:-7");
  EXPECT_EQ(states_[kCam].StartFailCount, kStartFailLimit);
  EXPECT_FALSE(states_[kCam].Recording);

  // A start that works resets the count; the next failure is logged again.
  fake_.set_result(kRecordVideo, 0);
  pass_at(thursday(10, 1, 0));
  EXPECT_TRUE(states_[kCam].Recording);
  EXPECT_EQ(states_[kCam].StartFailCount, 0);
  write_started_file("S-100100.AVI");
  ASSERT_TRUE(control_->StopRecording(kCam, thursday(10, 1, 1)));
  fake_.set_result(kRecordVideo, -3);
  pass_at(thursday(10, 1, 2));
  errors = error_lines();
  ASSERT_EQ(errors.size(), 3u) << read_text(root_.path() / "C" / "Vql-Video" / "Error.txt");
  EXPECT_EQ(errors[2], "2004-05-06 10:01:02Start Record Error. FN:" + std::string(kDay) +
                           "\\S-100102.AVI ErrCode:-3");
}

TEST_F(RecordControlTest, SwitchKeepsTheFailureCountAndAFailingStopIsLoggedOncePerMinute) {
  states_[kCam].StartFailCount = 5;
  rings_.PushRecordEvent(kCam, kEvManualOn);
  pass_at(thursday(10, 0, 0));
  ASSERT_TRUE(states_[kCam].Recording);
  write_started_file("R-100000.AVI");
  states_[kCam].StartFailCount = 5;
  EXPECT_EQ(control_->SwitchRecording(kCam, kModeManual, 0, thursday(10, 0, 1)), 0);
  EXPECT_EQ(states_[kCam].StartFailCount, 5);

  // Files would change after a minute: not while the stop keeps failing.
  configure([](Configuration& c) { c.options.MaxRecordFileTime = 1; });
  fake_.reset();
  fake_.set_result(kUnRecordVideo, -4);
  rings_.PushRecordEvent(kCam, kEvManualOff);
  set_time(thursday(10, 0, 2));
  thread_->RunPass(plat::local_time());
  passes_until(thursday(10, 1, 30), 10);  // 8,800 passes
  auto errors = error_lines();
  ASSERT_EQ(errors.size(), 2u) << read_text(root_.path() / "C" / "Vql-Video" / "Error.txt");
  EXPECT_EQ(errors[0], "2004-05-06 10:00:02Stop Record error. FN:" + std::string(kDay) +
                           "\\R-100001.AVI ErrCode:-4");
  EXPECT_EQ(errors[1].substr(0, 19), "2004-05-06 10:01:02");
  // Mode 0 with the file still open: no file change into an R file.
  EXPECT_EQ(("\n" + fake_.log()).find("\nRecord_Video("), std::string::npos);
  fake_.set_result(kUnRecordVideo, 0);
  pass_at(thursday(10, 1, 31));
  EXPECT_FALSE(states_[kCam].Recording);
}

TEST_F(RecordControlTest, NoUsableDriveAndBlockedDateFolderPostTheirNoticeOncePerRun) {
  configure([](Configuration& c) { c.schedules[kCam].WkDaySch = true; });
  plat::override_disk_space('D', {100000 * kMB, 2000 * kMB});  // not above the reserve
  set_time(thursday(10, 0, 0));
  thread_->RunPass(plat::local_time());
  passes_until(thursday(10, 0, 5));
  EXPECT_EQ(notices_, (std::vector<int>{9}));
  EXPECT_FALSE(states_[kCam].Recording);
  // The camera that cannot start for lack of space is said once per spell.
  const std::string no_room = " cannot start a file for lack of space: no recording drive has more than the 2000 MB "
                              "reserve free (D: ";
  auto no_room_lines = [&] {
    std::vector<std::string> out;
    for (const std::string& l : error_lines())
      if (l.find(no_room) != std::string::npos) out.push_back(l);
    return out;
  };
  ASSERT_EQ(no_room_lines().size(), 1u);
  // (an untitled camera is named by its number alone)
  EXPECT_NE(no_room_lines()[0].find("Camera 3" + no_room + "2000 MB free) ErrCode:28"), std::string::npos)
      << no_room_lines()[0];

  // Room again: the start works.
  plat::override_disk_space('D', {100000 * kMB, 50000 * kMB});
  pass_at(thursday(10, 0, 6));
  ASSERT_TRUE(states_[kCam].Recording);
  ASSERT_TRUE(control_->StopRecording(kCam, thursday(10, 0, 7)));

  // A file stands where the date folder of the next day would go.
  touch("D:\\Vql-Video\\Image\\SHOP1\\Camera 3\\20040507");
  set_time(at(2004, 5, 7, 10, 0, 0));
  thread_->RunPass(plat::local_time());
  passes_until(at(2004, 5, 7, 10, 0, 5));
  EXPECT_EQ(notices_, (std::vector<int>{9, 10}));
  EXPECT_EQ(states_[kCam].FileName, kMkdirError);

  // No drive again after a start that worked: the notice was given this run.
  plat::override_disk_space('D', {100000 * kMB, 1000 * kMB});
  passes_until(at(2004, 5, 7, 10, 0, 8));
  EXPECT_EQ(notices_, (std::vector<int>{9, 10}));
  EXPECT_FALSE(states_[kCam].Recording);
  // A new spell, said once more.
  ASSERT_EQ(no_room_lines().size(), 2u);
  EXPECT_NE(no_room_lines()[1].find(no_room + "1000 MB free) ErrCode:28"), std::string::npos) << no_room_lines()[1];
}

TEST_F(RecordControlTest, AStartAtTheLastTenthOfTheDayNamesFolderAndFileFromOneReading) {
  rings_.PushRecordEvent(kCam, kEvManualOn);
  pass_at(thursday(23, 59, 59, 900));
  EXPECT_EQ(states_[kCam].FileName, std::string(kDay) + "\\R-235959");
  write_started_file("R-235959.AVI");
  fake_.set_out(kUnRecordVideo, 125);
  rings_.PushRecordEvent(kCam, kEvManualOff);
  pass_at(at(2004, 5, 7, 0, 0, 5));
  // The file stays in its start day's folder; the end time is smaller.
  EXPECT_EQ(day_files(), (std::vector<std::string>{"R-235959-000005-00125.AVI"}));
  EXPECT_TRUE(day_files("20040507").empty());
}

TEST_F(RecordControlTest, LogoutStopsRecordingAndUnusableCamerasNeverRecord) {
  configure([](Configuration& c) { c.schedules[kCam].WkDaySch = true; });
  pass_at(thursday(10, 0, 0));
  ASSERT_TRUE(states_[kCam].Recording);
  write_started_file("S-100000.AVI");
  logged_in_ = false;
  pass_at(thursday(10, 0, 1));
  EXPECT_FALSE(states_[kCam].Recording);
  EXPECT_EQ(rings_.snapshot(kCam).SourceFlags, 0);
  configure([](Configuration& c) { c.options.RLogoutContinue = true; });
  pass_at(thursday(10, 0, 2));
  EXPECT_TRUE(states_[kCam].Recording);
  ASSERT_TRUE(control_->StopRecording(kCam, thursday(10, 0, 3)));
  configure([](Configuration& c) { c.cameras[kCam].Active = false; });
  fake_.reset();
  passes_until(thursday(10, 0, 10));
  EXPECT_FALSE(states_[kCam].Recording);
  EXPECT_EQ(("\n" + fake_.log()).find("\nRecord_Video("), std::string::npos);
}

TEST_F(RecordControlTest, FolderNamesAreCleanedAndValidNamesStayAsTheyAre) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"Front door", "Front door"},
      {"Gate 1/2", "Gate 1_2"},
      {"a\\b:c*d?e\"f<g>h|i=j", "a_b_c_d_e_f_g_h_i_j"},
      {"tab\there", "tab_here"},
      {"Lobby. ", "Lobby"},
      {"", "Camera 3"},
      {".", "Camera 3"},
      {"..", "Camera 3"},
      {" . ", "Camera 3"},
      {"大门", "大门"},
      {"x.y", "x.y"},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::clean_folder_name(c.in, "Camera 3"), c.out) << c.in;

  configure([](Configuration& c) { c.cameras[kCam].CameraTitle = "Yard: east/west"; });
  control_->set_computer_name("SHOP1?");
  EXPECT_EQ(control_->BuildRecordingFileName(kCam, kModeAlarm, thursday(9, 8, 7)),
            "D:\\Vql-Video\\Image\\SHOP1_\\Yard_ east_west\\20040506\\A-090807");
  EXPECT_TRUE(plat::directory_exists("D:\\Vql-Video\\Image\\SHOP1_\\Yard_ east_west\\20040506"));
}

// A title longer than a folder name can hold is shortened on a whole
// character and ends in the camera's number, so that two cameras whose long
// titles begin alike keep folders of their own; the camera records. (The
// table of names, the same for the remote client's recordings, is in
// remoteview/tests/recording_folder_names_test.cpp.)
TEST_F(RecordControlTest, ATitleTooLongForAFolderNameIsShortenedAndKeptApart) {
  const std::string yard(300, 'y');
  EXPECT_NE(CameraFolderName(yard, 3), CameraFolderName(yard, 4));
  EXPECT_EQ(CameraFolderName("", 3), "Camera 3");

  configure([yard](Configuration& c) {
    c.cameras[kCam].CameraTitle = yard;
    c.schedules[kCam].WkDaySch = true;
  });
  pass_at(thursday(10, 0, 0));
  ASSERT_TRUE(states_[kCam].Recording);
  const std::string folder = "D:\\Vql-Video\\Image\\SHOP1\\" + std::string(253, 'y') + "~3\\20040506";
  EXPECT_EQ(states_[kCam].FileName, folder + "\\S-100000");
  EXPECT_TRUE(plat::directory_exists(folder));
  EXPECT_TRUE(notices_.empty());
}

// The file a camera records into is looked for twice a second of the clock:
// deleted with its folder while recording, it is said in the error log and
// the recording goes on in a new file in the folder made again, within a
// second. The deleted file gets no final name, no retry and no line in
// Rename.txt, and no "finished" is reported for it.
TEST_F(RecordControlTest, AFileDeletedWhileRecordingGoesOnInANewFileWithinASecond) {
  std::vector<std::string> reports;
  control_->set_report([&](const std::string& line) { reports.push_back(line); });
  configure([](Configuration& c) { c.schedules[kCam].WkDaySch = true; });
  pass_at(thursday(10, 0, 0));
  write_started_file("S-100000.AVI");
  passes_until(thursday(10, 0, 3), 100);
  fake_.reset();
  ASSERT_EQ(reports, (std::vector<std::string>{"camera 3 records into " + std::string(kDay) + "\\S-100000.AVI"}));

  fs::remove_all(root_.path() / "D" / "Vql-Video");
  fake_.set_out(kUnRecordVideo, 75);
  // Passes a tenth of a second apart until the recording changes files: at
  // the first look after the deletion, within a second.
  int passes = 0;
  while (passes < 10 && states_[kCam].FileName == std::string(kDay) + "\\S-100000") {
    clock_->advance(std::chrono::milliseconds(100));
    thread_->RunPass(plat::local_time());
    ++passes;
  }
  pump();
  EXPECT_LE(passes, 5);
  // A new file of the same recording, named from the second it started in.
  const std::string log = fake_.log();
  EXPECT_NE(log.find("UnRecord_Video(1,3,ptr)\n" + start_calls(0, 25, 0, "S-100003.AVI", 1)), std::string::npos)
      << log;
  EXPECT_TRUE(states_[kCam].Recording);
  EXPECT_EQ(states_[kCam].FileName, std::string(kDay) + "\\S-100003");
  EXPECT_TRUE(plat::directory_exists(kDay));
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "camera 3 records into " + std::string(kDay) + "\\S-100000.AVI",
                         "camera 3 lost " + std::string(kDay) + "\\S-100000.AVI (75 pictures): it was deleted while recording",
                         "camera 3 records into " + std::string(kDay) + "\\S-100003.AVI",
                     }));
  EXPECT_EQ(error_lines(), (std::vector<std::string>{"2004-05-06 10:00:03Record file deleted while recording. FN:" +
                                                     std::string(kDay) + "\\S-100000.AVI ErrCode:0"}));
  EXPECT_TRUE(control_->pending_renames(kCam).empty());
  EXPECT_FALSE(fs::exists(root_.path() / "C" / "Vql-Video" / "Rename.txt"));

  // The new file is there: the recording goes on in it, unchanged.
  write_started_file("S-100003.AVI");
  fake_.reset();
  passes_until(thursday(10, 0, 10), 100);
  EXPECT_EQ(("\n" + fake_.log()).find("\nRecord_Video("), std::string::npos) << fake_.log();
  EXPECT_EQ(error_lines().size(), 1u);
}

// A recording's file that is no longer at its name when the camera looks is
// said truthfully: deleted (alone or with its folder) when it has no name
// left, moved away (with where it is now) when it still has one: its date
// folder put aside and a new one made in its place, or the file alone moved
// out of the drives.
TEST_F(RecordControlTest, AFileGoneFromItsNameIsSaidDeletedOrMovedWithWhereItIs) {
  const fs::path day = root_.path() / "D" / "Vql-Video" / "Image" / "SHOP1" / "Camera 3" / "20040506";
  const fs::path elsewhere = root_.path() / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> take_away;
    std::string line;  // after the time
  };
  const std::string old_file = std::string(kDay) + "\\S-100000.AVI";
  const Case cases[] = {
      {"deleted with its folder", [&] { fs::remove_all(day); },
       "Record file deleted while recording. FN:" + old_file + " ErrCode:0"},
      {"deleted alone", [&] { fs::remove(day / "S-100000.AVI"); },
       "Record file deleted while recording. FN:" + old_file + " ErrCode:0"},
      {"its date folder put aside and another made",
       [&] {
         fs::rename(day, day.parent_path() / "20040506.old");
         fs::create_directory(day);
       },
       "Record file moved away while recording. FN:" + old_file +
           " (now D:\\Vql-Video\\Image\\SHOP1\\Camera 3\\20040506.old\\S-100000.AVI) ErrCode:0"},
      {"the file alone moved out of the drives",
       [&] {
         fs::create_directories(elsewhere);
         fs::rename(day / "S-100000.AVI", elsewhere / "kept.avi");
       },
       "Record file moved away while recording. FN:" + old_file + " (now " + (elsewhere / "kept.avi").string() +
           ") ErrCode:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    control_->StopRecording(kCam, plat::local_time());
    fs::remove_all(root_.path() / "D" / "Vql-Video");
    fs::remove_all(elsewhere);
    fs::remove(root_.path() / "C" / "Vql-Video" / "Error.txt");
    configure([](Configuration& cfg) { cfg.schedules[kCam].WkDaySch = true; });
    pass_at(thursday(10, 0, 0));
    ASSERT_TRUE(states_[kCam].Recording);
    write_started_file("S-100000.AVI");
    passes_until(thursday(10, 0, 2), 100);
    c.take_away();
    passes_until(thursday(10, 0, 3), 100);
    EXPECT_EQ(control_->FileNameOf(kCam), std::string(kDay) + "\\S-100002");
    EXPECT_EQ(error_lines(), (std::vector<std::string>{"2004-05-06 10:00:02" + c.line}));
  }
}

// The names of the next seconds taken by others (files, a file with a
// second name, links to a file and to nothing, a folder): nothing of theirs
// is touched, the error log says it once for the spell with what holds the
// first name met, and the camera records at once under the first free name.
TEST_F(RecordControlTest, NamesTakenByOthersAreSaidOnceAndTheNextFreeNameIsUsedAtOnce) {
  const fs::path day = root_.path() / "D" / "Vql-Video" / "Image" / "SHOP1" / "Camera 3" / "20040506";
  const fs::path outside = root_.path() / "outside";
  fs::create_directories(outside);
  {
    std::ofstream(outside / "precious.avi") << "precious";
  }
  configure([](Configuration& c) { c.schedules[kCam].WkDaySch = true; });
  pass_at(thursday(10, 0, 0));
  ASSERT_TRUE(states_[kCam].Recording);
  write_started_file("S-100000.AVI");
  passes_until(thursday(10, 0, 2), 100);

  // S-100002 .. S-100011: ten names of the seconds to come.
  const auto name = [](int second) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "S-1000%02d.AVI", second);
    return std::string(buf);
  };
  for (int second = 2; second <= 11; ++second) {
    const fs::path p = day / name(second);
    switch (second % 5) {
      case 2: std::ofstream(p) << "a decoy"; break;
      case 3: fs::create_hard_link(outside / "precious.avi", p); break;
      case 4: fs::create_symlink(outside / "precious.avi", p); break;
      case 0: fs::create_symlink(outside / "nothing.avi", p); break;
      case 1: fs::create_directory(p); break;
    }
  }
  fs::remove(day / "S-100000.AVI");
  // The file change comes at the camera's next look, within a second.
  int passes = 0;
  while (passes < 10 && control_->FileNameOf(kCam) == std::string(kDay) + "\\S-100000") {
    clock_->advance(std::chrono::milliseconds(100));
    thread_->RunPass(plat::local_time());
    ++passes;
  }
  EXPECT_LE(passes, 5);
  EXPECT_TRUE(states_[kCam].Recording);
  EXPECT_EQ(control_->FileNameOf(kCam), std::string(kDay) + "\\S-100012");
  // A second start in the spell meets taken names again (S-100003 on):
  // not said again; the name deleted is free again.
  write_started_file("S-100012.AVI");
  passes_until(thursday(10, 0, 3), 100);
  fs::remove(day / "S-100012.AVI");
  passes_until(thursday(10, 0, 4), 100);
  EXPECT_TRUE(states_[kCam].Recording);
  EXPECT_EQ(control_->FileNameOf(kCam), std::string(kDay) + "\\S-100012");

  std::vector<std::string> taken;
  int deleted = 0;
  for (const std::string& l : error_lines()) {
    if (l.find("Record file name taken") != std::string::npos) taken.push_back(l);
    deleted += l.find("Record file deleted while recording") != std::string::npos;
  }
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(taken, (std::vector<std::string>{"2004-05-06 10:00:02Record file name taken; the next free name is used. FN:" +
                                             std::string(kDay) + "\\S-100002.AVI (a file) ErrCode:0"}));
  EXPECT_EQ(read_text(outside / "precious.avi"), "precious");
  EXPECT_EQ(fs::hard_link_count(outside / "precious.avi"), 3u);  // S-100003 and S-100008
  EXPECT_FALSE(fs::exists(outside / "nothing.avi"));
  EXPECT_EQ(read_text(day / name(2)), "a decoy");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(day / name(6))));
  // Each hold of a name is told by what it is.
  EXPECT_STREQ(NameHolderText(plat::NameHolder::FileWithSecondName), "a file with a second name");
  EXPECT_EQ(plat::name_holder_nofollow(std::string(kDay) + "\\" + name(3)), plat::NameHolder::FileWithSecondName);
  EXPECT_EQ(plat::name_holder_nofollow(std::string(kDay) + "\\" + name(4)), plat::NameHolder::Link);
  EXPECT_EQ(plat::name_holder_nofollow(std::string(kDay) + "\\" + name(5)), plat::NameHolder::DanglingLink);
  EXPECT_EQ(plat::name_holder_nofollow(std::string(kDay) + "\\" + name(6)), plat::NameHolder::Folder);
  EXPECT_EQ(plat::name_holder_nofollow(std::string(kDay) + "\\" + name(13)), plat::NameHolder::None);
}

TEST(RecordDriveChoice, ScoresTiesReserveFallbackAndFirstDriveMode) {
  constexpr int64_t kC = 1000;  // CirCularSpace
  auto drive = [](char l, int64_t percent) {
    // total 102,000 MB: 100,000 above the reserve; free gives the percent.
    return DriveSpaceMB{l, 2000 + percent * 1000, 102000};
  };
  struct Case {
    const char* what;
    std::vector<DriveSpaceMB> drives;
    bool hd;
    char current;
    char want;
  };
  const Case cases[] = {
      {"40% vs 55%", {drive('D', 40), drive('E', 55)}, false, 'C', 'E'},
      {"tie: earlier letter", {drive('D', 55), drive('E', 55)}, false, 'C', 'D'},
      {"score 0 never wins, fall back", {{'D', 3100, 10000000}}, false, 'C', 'D'},
      {"all below reserve+circular, current D", {{'D', 2500, 9000}, {'E', 2600, 9000}}, false, 'D', 'E'},
      {"all below reserve+circular, current E", {{'D', 2500, 9000}, {'E', 2600, 9000}}, false, 'E', 'D'},
      {"wrap includes the current drive", {{'E', 2500, 9000}}, false, 'E', 'E'},
      {"none usable", {{'D', 2000, 9000}, {'E', 1500, 9000}}, false, 'C', 0},
      {"first drive mode", {{'D', 2001, 900000}, drive('E', 90)}, true, 'C', 'D'},
      {"first drive mode, none", {{'D', 2000, 900000}}, true, 'C', 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseRecordDriveFrom(c.drives, c.hd, kC, c.current), c.want) << c.what;
  // Halves to even: 12.5 -> 12, 13.5 -> 14; 0.4 -> 0.
  EXPECT_EQ(DriveScore(2000 + 125, 2000 + 1000), 12);
  EXPECT_EQ(DriveScore(2000 + 135, 2000 + 1000), 14);
  EXPECT_EQ(DriveScore(2000 + 4, 2000 + 1000), 0);
  EXPECT_EQ(DriveScore(2000 + 400, 2000 + 1000), 40);
}

TEST(RecordDriveChoice, OnlyTheDrivesOfTheMaskAreRead) {
  vqltest::TempRoot root;
  for (char l : std::string("CDEF")) {
    root.make_drive(l);
    plat::override_disk_space(l, {100000 * kMB, uint64_t(10000 + (l - 'C') * 10000) * kMB});
  }
  std::string seen;
  for (const DriveSpaceMB& d : ReadRecordDrives(12)) seen += d.letter;  // bits 2 and 3
  EXPECT_EQ(seen, "CD");
  seen.clear();
  for (const DriveSpaceMB& d : ReadRecordDrives(-1)) seen += d.letter;
  EXPECT_EQ(seen, "CDEF");
  EXPECT_EQ(ChooseRecordDriveFrom(ReadRecordDrives(12), false, 1000, 'C'), 'D');
  plat::clear_drive_overrides();
}

TEST(RecordNames, FinalNamesAndLetters) {
  plat::LocalTime t;
  t.hour = 13; t.minute = 48; t.second = 12;
  EXPECT_EQ(FinalRecordingName("X\\A-134510", t, 4500), "X\\A-134510-134812-04500.AVI");
  EXPECT_EQ(FinalRecordingName("X\\A-134510", t, 123456), "X\\A-134510-134812-123456.AVI");
  EXPECT_EQ(RecordingEventLetter(1), 'A');
  EXPECT_EQ(RecordingEventLetter(2), 'R');
  EXPECT_EQ(RecordingEventLetter(3), 'S');
  EXPECT_EQ(RecordingEventLetter(7), 'R');
  EXPECT_EQ(FormatLivenessStamp(t), "01-01 13:48:12");
}

}  // namespace

namespace {

TEST_F(RecordControlTest, TheThreadRunsPassesEveryTenMillisecondsAndEndsByFlagAndJoin) {
  configure([](Configuration& c) { c.schedules[kCam].WkDaySch = true; });
  set_time(thursday(10, 0, 0));
  ASSERT_TRUE(thread_->Start());
  EXPECT_FALSE(thread_->Start());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(clock_->await_waiters(1));
    clock_->advance(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(clock_->await_waiters(1));
  EXPECT_GE(thread_->passes(), 4u);
  thread_->Terminate();
  clock_->advance(std::chrono::milliseconds(10));
  thread_->WaitFor();
  EXPECT_FALSE(thread_->running());
  EXPECT_TRUE(states_[kCam].Recording);
  EXPECT_EQ(plat::get_private_profile_string("Run", "MainThreadIn", "", "c:\\Vql-Video\\Thread.ini"),
            "05-06 10:00:00");
}

}  // namespace

namespace {

TEST_F(RecordControlTest, TheLivenessStampIsWrittenOnlyWhenItsSecondChanges) {
  pass_at(thursday(8, 0, 0, 100));
  const fs::path ini = root_.path() / "C" / "Vql-Video" / "Thread.ini";
  ASSERT_TRUE(fs::exists(ini));
  fs::remove(ini);
  pass_at(thursday(8, 0, 0, 500));  // the same text: nothing written
  EXPECT_FALSE(fs::exists(ini));
  pass_at(thursday(8, 0, 1, 0));
  EXPECT_EQ(plat::get_private_profile_string("Run", "MainThreadIn", "", "c:\\Vql-Video\\Thread.ini"),
            "05-06 08:00:01");
}

TEST_F(RecordControlTest, TheFastRecordReportActsOnTheCameraOfItsCardAndChannel) {
  configure([](Configuration& c) {
    c.cameras[2].Card = 1;  // an earlier camera on the same card
    c.cameras[2].Channel = 2;
    c.cameras[2].Active = true;
  });
  set_time(thursday(9, 0, 0));
  // Channel 3 of card 1 asks for a restart: camera 3 starts, camera 2 not.
  control_->WmFastRecFileDone(13, -1, thursday(9, 0, 0));
  EXPECT_TRUE(states_[kCam].Recording);
  EXPECT_FALSE(states_[2].Recording);
  // A report for a channel no camera has: nothing.
  fake_.reset();
  control_->WmFastRecFileDone(14, -1, thursday(9, 0, 1));
  EXPECT_EQ(fake_.log(), "");
  // A finished-file report without a pending change is ignored.
  control_->WmFastRecFileDone(13, 250, thursday(9, 0, 2));
  EXPECT_EQ(fake_.log(), "");
  EXPECT_TRUE(states_[kCam].Recording);
}

}  // namespace
