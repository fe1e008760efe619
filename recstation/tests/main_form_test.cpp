// The main window in-process: the card controller on the simulated PCI bus,
// the stand-in capture-card library recording every guarded call, a private
// site of 4 cameras on card 1. Start-up and close as a golden call trace; the
// InitMem answers; the crash flag; the message table message by message; the
// two timers on virtual time.
#include "recstation/app/main_form.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <sstream>
#include <vector>

#include "pcimem/library.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/msgbox.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "recstation/app/operators.h"
#include "recstation/app/window_lookup.h"
#include "recstation/state/config.h"
#include "recstation/state/journal.h"
#include "recstation/state/logs.h"
#include "recstation/devices/comm.h"
#include "recstation/state/registry_options.h"
#include "recstation/tests/main_window_site.h"
#include "simhw/card_controller.h"
#include "simhw/pci_bus.h"
#include "recstation/tests/helpers/null_seams.h"

namespace {

using rec::TMainFrm;
using rectest::Peer;
using rectest::pump;

struct Box {
  std::string text, caption;
  unsigned flags;
};

class TestScreen final : public rec::testing::NullMainScreen {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    boxes.push_back({text, caption, flags});
    return plat::IDOK;
  }
  void SetClock(const std::string& t) override { clock = t; }
  void SequenceStep() override { steps.push_back(plat::clock().monotonic()); }
  bool MotionOrMaskDialogOpen() override { return dialog_open; }
  void Wake() override { ++wakes; }
  void SetStateLamp(int b) override { lamps.push_back(b); }
  std::vector<Box> boxes;
  std::string clock;
  std::vector<plat::SteadyTime> steps;
  bool dialog_open = false;
  int wakes = 0;
  std::vector<int> lamps;
};

class TestAlarms final : public rec::testing::NullAlarmActions {
 public:
  void AlarmSoundPass(uint64_t, bool) override {
    ++sound_passes;
    if (throw_next) {
      throw_next = false;
      throw std::runtime_error("sound device gone");
    }
  }
  void SetListenOutput(int card, bool on) override { listen.push_back((on ? "on " : "off ") + std::to_string(card)); }
  void FeedCardWatchdogs() override { ++feeds; }
  bool StartCardWatchdogs() override { return watchdog; }
  int sound_passes = 0;
  bool throw_next = false;
  std::vector<std::string> listen;
  int feeds = 0;
  bool watchdog = false;
};

class TestPrograms final : public rec::testing::NullProgramActions {
 public:
  bool WriteJournalExtract(int32_t date, int days) override {
    extracts.push_back(std::to_string(date) + "+" + std::to_string(days));
    return true;
  }
  bool WriteSettingsDump() override { return dump_ok; }
  void ReloadToolSettings(int kind) override { tools.push_back(kind); }
  bool RereadsToolSettings() const override { return rereads; }
  std::vector<std::string> extracts;
  std::vector<int> tools;
  bool dump_ok = true;
  bool rereads = false;
};

class TestThread final : public rec::RecordingThreadControl {
 public:
  explicit TestThread(std::vector<std::string>& log) : log_(log) {}
  void Start() override { log_.push_back("Start"); }
  void Terminate() override { log_.push_back("Terminate"); }
  void WaitFor() override { log_.push_back("WaitFor"); }
  void StopRecording(int camera) override { log_.push_back("StopRecording " + std::to_string(camera)); }
  void WmFastRecFileDone(int32_t, int32_t) override {}

 private:
  std::vector<std::string>& log_;
};

// The disk-space library's calls, counted.
class CountingDisk final : public rec::DiskSpaceLibrary {
 public:
  void Space_InitDll(int32_t, uint8_t, int32_t, int16_t) override { ++inits; }
  void Space_EraseLongTimeFile() override { ++erases; }
  void Space_UnInitDll() override {}
  int inits = 0, erases = 0;
};

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

plat::WallTime at(int h, int m, int s, int day = 14) {
  plat::LocalTime t;
  t.year = 2026;
  t.month = 12;
  t.day = day;
  t.hour = h;
  t.minute = m;
  t.second = s;
  return plat::from_local(t);
}

class MainFormTest : public rectest::MainWindowSiteTest {
 protected:
  // Camera 2 with motion detection; every other setting at its default.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_site([](int n) {
      return std::string("MotionDetectionEnable=") + (n == 2 ? "1" : "0") + "\r\n";
    }));
  }
  void TearDown() override {
    form_.reset();
    plat::set_clock(nullptr);
    drop_site();
  }
  rec::Configuration options() {
    rec::Configuration c;
    rec::LoadRegistryOptions(c.options, c.cameras);
    return c;
  }
  bool create() {
    rec::MainFormParts p;
    p.calls = fake_.calls.get();
    p.link = &link_;
    p.alarms = &alarms_;
    p.programs = &programs_;
    p.screen = &screen_;
    p.view = &view_;
    p.disk = &disk_;
    p.make_recording_thread = [this](TMainFrm&) { return std::make_unique<TestThread>(thread_log_); };
    form_ = std::make_unique<TMainFrm>(p, options());
    return form_->Create();
  }
  plat::LResult send(uint32_t msg, plat::WParam w, plat::LParam l) {
    return form_->WndProc(plat::Msg{form_->Handle(), msg, w, l});
  }
  std::string take_log() {
    std::string l = fake_.log();
    fake_.reset();
    return l;
  }
  // Virtual time from now on; start and last tick as given.
  void virtual_time(plat::WallTime start, plat::WallTime now) {
    clock_ = std::make_unique<plat::VirtualClock>(now);
    plat::set_clock(clock_.get());
    form_->StartTime = start;
    form_->LastTickTime = now;
  }
  void tick(int seconds = 1, bool dispatch = true) {
    clock_->advance(std::chrono::seconds(seconds));
    form_->MainTimerTimer();
    if (dispatch) pump();
  }

  TestScreen screen_;
  TestAlarms alarms_;
  TestPrograms programs_;
  rec::HeadlessView view_;
  CountingDisk disk_;
  std::vector<std::string> thread_log_;
  std::unique_ptr<TMainFrm> form_;
  std::unique_ptr<plat::VirtualClock> clock_;
};

// ---- Start-up and close ----

TEST_F(MainFormTest, StartAndCloseMakeTheGuardedCardCallsInOrder) {
  ASSERT_TRUE(create()) << form_->exit_code();
  const std::string h = std::to_string(form_->Handle());
  const std::vector<std::string> start = {
      "InitMem()",
      // Smoothing of the tool routines, each camera on its own channel.
      "Set_Video_Parameter(1,1,92,0,0,0,0,\"\")", "Set_Video_Parameter(1,2,92,0,0,0,0,\"\")",
      "Set_Video_Parameter(1,3,92,0,0,0,0,\"\")", "Set_Video_Parameter(1,4,92,0,0,0,0,\"\")",
      // Every channel opened and closed once.
      "Start_Capture(1,1,352,288)", "Stop_Capture(1,1)", "Start_Capture(1,2,352,288)", "Stop_Capture(1,2)",
      "Start_Capture(1,3,352,288)", "Stop_Capture(1,3)", "Start_Capture(1,4,352,288)", "Stop_Capture(1,4)",
      "Set_Video_Disp_Option(1,1,0)", "Set_Video_Disp_Option(1,2,0)", "Set_Video_Disp_Option(1,3,0)",
      "Set_Video_Disp_Option(1,4,0)",
      "Set_Form_Hwnd(" + h + ")",
      "Video_Server()",
      // Per camera: motion settings, mask, server title, smoothing (and motion
      // detection on camera 2, whose channel then runs).
      "Set_VideoCheck_Option(1,1,90,30,ptr," + h + ",1327)", "Set_VideoMask_Option(1,1,ptr,0,0,0)",
      "Set_Video_Server_Option(1,1,1,\"Camera 1\")", "Set_Video_Parameter(1,1,92,0,0,0,0,\"\")",
      "Set_VideoCheck_Option(1,2,90,30,ptr," + h + ",1327)", "Start_Capture(1,2,352,288)",
      "Check_Video(1,2)", "Set_VideoMask_Option(1,2,ptr,0,0,0)",
      "Set_Video_Server_Option(2,1,2,\"Camera 2\")", "Set_Video_Parameter(1,2,92,0,0,0,0,\"\")",
      "Set_VideoCheck_Option(1,3,90,30,ptr," + h + ",1327)", "Set_VideoMask_Option(1,3,ptr,0,0,0)",
      "Set_Video_Server_Option(3,1,3,\"Camera 3\")", "Set_Video_Parameter(1,3,92,0,0,0,0,\"\")",
      "Set_VideoCheck_Option(1,4,90,30,ptr," + h + ",1327)", "Set_VideoMask_Option(1,4,ptr,0,0,0)",
      "Set_Video_Server_Option(4,1,4,\"Camera 4\")", "Set_Video_Parameter(1,4,92,0,0,0,0,\"\")",
  };
  auto log = lines(take_log());
  // Audio and the picture set per present card follow; their number is the
  // scan's card count.
  ASSERT_GE(log.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + long(start.size())), start);
  std::vector<std::string> rest(log.begin() + long(start.size()), log.end());
  ASSERT_GE(rest.size(), 3u);
  EXPECT_EQ(rest[0], "Enable_Audio_Space(1)");
  EXPECT_EQ(rest[1], "Listen_Audio(1)");
  EXPECT_EQ(rest[2], "Set_Audio_Volume(1,5)");
  EXPECT_TRUE(form_->timers_running());
  EXPECT_FALSE(form_->recording_thread_running()) << "the recording thread starts in FormShow";

  form_->FormShow();
  EXPECT_EQ(thread_log_, (std::vector<std::string>{"Start"}));
  EXPECT_FALSE(form_->logged_in());

  form_->RequestExit(rec::kExitProgram);
  EXPECT_TRUE(form_->closed());
  EXPECT_FALSE(form_->timers_running());
  EXPECT_EQ(thread_log_, (std::vector<std::string>{"Start", "Terminate", "WaitFor"}));
  log = lines(take_log());
  // Camera 2's capture still runs for its motion check: it is closed, then
  // audio per card, then UnInitMem last.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "Stop_Capture(1,2)");
  EXPECT_EQ(log[1], "UnListen_Audio(1)");
  EXPECT_EQ(log[2], "Disable_Audio_Space(1)");
  EXPECT_EQ(log.back(), "UnInitMem()");
  // The run mark is cleared and the crash flag reset.
  EXPECT_EQ(plat::RegKey::open(plat::RegRoot::Users, rec::kOptionsKey, false)->read_dword("ExceptExit"),
            std::optional<uint32_t>(0));
  const auto journal = plat::read_file(rec::OperateJournalPath(1), 64u << 20);
  ASSERT_TRUE(journal);
  EXPECT_NE(journal->find("Recorder started."), std::string::npos);
  EXPECT_NE(journal->find("Recorder closed."), std::string::npos);
  EXPECT_FALSE(plat::last_power_request()) << "exit kind 3 leaves the power alone";
}

// A recording whose drive has no room has the oldest recordings erased at
// once, not at the next pass of the main timer; not with a backup mode,
// where the recorder erases nothing.
TEST_F(MainFormTest, AWriteWithoutRoomErasesTheOldestRecordingsAtOnce) {
  ASSERT_TRUE(create()) << form_->exit_code();
  const int before = disk_.erases;
  EXPECT_GE(before, 1) << "the start erases once";
  send(rec::kWmRecordSpaceFailed, 1, 0);
  EXPECT_EQ(disk_.erases, before + 1);
  rec::Configuration c = options();
  c.options.BackupMode = 1;
  form_->config().publish(c);
  send(rec::kWmRecordSpaceFailed, 1, 0);
  EXPECT_EQ(disk_.erases, before + 1);
}

TEST_F(MainFormTest, InitMemAnswers) {
  struct Case {
    int32_t result;
    bool starts;
  };
  for (Case k : {Case{0, true}, Case{-215, true}, Case{-3, false}, Case{-99, false}}) {
    SCOPED_TRACE(k.result);
    fake_.reset();
    screen_.boxes.clear();
    fake_.set_result(cardlink::ord::InitMem, k.result);
    EXPECT_EQ(create(), k.starts);
    if (!k.starts) {
      EXPECT_EQ(form_->exit_code(), 3);
      ASSERT_EQ(screen_.boxes.size(), 1u);
      EXPECT_EQ(screen_.boxes[0].text, rec::TextByNumber(78) + std::to_string(k.result));
      EXPECT_EQ(screen_.boxes[0].caption, rec::TextByNumber(207));
      EXPECT_EQ(screen_.boxes[0].flags & plat::MB_ICONMASK, plat::MB_ICONERROR);
      EXPECT_EQ(take_log(), "InitMem()\n") << "nothing after the failed start";
      EXPECT_FALSE(form_->timers_running());
      EXPECT_EQ(simhw::card_controller(0).state().run_mark, 0) << "controller released";
    } else {
      EXPECT_TRUE(screen_.boxes.empty());
      form_->RequestExit(rec::kExitProgram);
    }
    form_.reset();
  }
}

TEST_F(MainFormTest, NoCardEndsWithTextSeventyNine) {
  link_.ReleaseCardDevices();
  pcimem::unload();
  simhw::set_pci_bus_config_for_test(simhw::PciBusConfig{});
  ASSERT_TRUE(pcimem::load());
  EXPECT_FALSE(create());
  EXPECT_EQ(form_->exit_code(), 2);
  ASSERT_EQ(screen_.boxes.size(), 1u);
  EXPECT_EQ(screen_.boxes[0].text, rec::TextByNumber(79));
  EXPECT_EQ(screen_.boxes[0].caption, rec::TextByNumber(66));
  EXPECT_EQ(take_log(), "") << "InitMem is not called without a card";
}

TEST_F(MainFormTest, ACrashFlagLeftSetIsJournaledAtTheNextStart) {
  set_option("ExceptExit", 1);
  ASSERT_TRUE(create());
  const auto journal = plat::read_file(rec::OperateJournalPath(1), 64u << 20);
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->find(rec::TextByNumber(139)) != std::string::npos ||
              journal->find(rec::TextByNumber(140).substr(0, 20)) != std::string::npos)
      << *journal;
  EXPECT_TRUE(form_->LastRunAbnormal);
}

// An operator whose name code page 936 cannot hold whole ("a😀", journaled
// as "a?" like "a🚪") is not logged in automatically either.
TEST_F(MainFormTest, AutomaticLoginNeedsTheNameAmongTheOperators) {
  auto ops = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
  const auto rec12 = rec::MakeOperatorRecord(0x3FF, "demo").bytes();
  const std::string face = "a\xF0\x9F\x98\x80";
  for (const std::string& name : {std::string("DEMO"), face, std::string("张三")})
    ops->write_binary(name, rec12.data(), rec12.size());
  plat::write_private_profile_string("System", "AutoStartLogon", "1", rec::kSystemIni);
  for (const std::string& user : {std::string("GHOST"), std::string("DEMO"), face, std::string("张三")}) {
    SCOPED_TRACE(user);
    const bool in = user == "DEMO" || user == "张三";
    plat::write_private_profile_string("System", "AutoLoginUser", user, rec::kSystemIni);
    ASSERT_TRUE(create());
    form_->FormShow();
    EXPECT_EQ(form_->logged_in(), in);
    EXPECT_EQ(form_->CurrentRights, in ? 0x3FFu : 0u);
    form_->RequestExit(rec::kExitProgram);
    form_.reset();
  }
  const auto journal = plat::read_file(rec::OperateJournalPath(1), 64u << 20);
  ASSERT_TRUE(journal);
  EXPECT_NE(journal->find("[" + plat::utf8_to_cp936("张三")), std::string::npos);
  EXPECT_EQ(journal->find("[a?"), std::string::npos);
  EXPECT_TRUE(rec::CheckOperatorPassword("DEMO", "demo"));
  EXPECT_FALSE(rec::CheckOperatorPassword("DEMO", "demO"));
}

TEST_F(MainFormTest, ExitDialogOffersFourButtonsOnlyWithTheDesktopRight) {
  const auto four = rec::ExitDialogButtons(rec::RightDesktop);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[0].tag, rec::kExitPowerOff);
  EXPECT_TRUE(four[0].is_default);
  EXPECT_EQ(four[1].tag, rec::kExitReboot);
  EXPECT_EQ(four[2].tag, rec::kExitProgram);
  EXPECT_EQ(four[3].left, 422);
  EXPECT_FALSE(four[3].ok);
  const auto two = rec::ExitDialogButtons(rec::RightExit);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].text, 39);
  EXPECT_EQ(two[0].left, 152);
  EXPECT_EQ(two[1].left, 374);
  // Cancel leaves everything running; leaving the program only touches no power.
  ASSERT_TRUE(create());
  rec::ExitDialogChoice(*form_, four[3]);
  EXPECT_FALSE(form_->closed());
  rec::ExitDialogChoice(*form_, four[2]);
  EXPECT_TRUE(form_->closed());
  EXPECT_FALSE(plat::last_power_request());
}

// ---- Message table ----

TEST_F(MainFormTest, ViewingNoticesSetTheMaskOnlyForPresentCardsAndAlwaysReachTheLibrary) {
  ASSERT_TRUE(create());
  take_log();
  send(rec::WM_VIDHOST_VIEWING, 1, 13);
  EXPECT_EQ(form_->channels().card_use(1).viewing, 1 << 3);
  EXPECT_EQ(take_log(), "Start_Capture(1,3,352,288)\nNetSend_Msg_Proc(ptr)\n");
  for (plat::LParam key : {3, 173, 999}) {  // card 0, card 17, card 99
    SCOPED_TRACE(key);
    send(rec::WM_VIDHOST_VIEWING, 1, key);
    EXPECT_EQ(take_log(), "NetSend_Msg_Proc(ptr)\n");
  }
  send(rec::WM_VIDHOST_VIEWING, 0, 13);
  EXPECT_EQ(form_->channels().card_use(1).viewing, 0);
  EXPECT_EQ(take_log(), "Stop_Capture(1,3)\nNetSend_Msg_Proc(ptr)\n");
}

// A viewer who comes while the library cannot start the channel's stream
// (the channel closed, or its processor restarting) is not left without
// pictures: the start is tried every tick until it succeeds, and no longer
// once the last viewer has gone.
TEST_F(MainFormTest, AStreamThatCouldNotStartIsTriedEachTickUntilItStartsOrItsViewerGoes) {
  ASSERT_TRUE(create());
  virtual_time(plat::clock().wall() - std::chrono::hours(1), plat::clock().wall());
  take_log();
  fake_.set_call_result("NetSend_Msg_Proc(ptr)", -19, 3);
  send(rec::WM_VIDHOST_VIEWING, 1, 13);
  EXPECT_EQ(take_log(), "Start_Capture(1,3,352,288)\nNetSend_Msg_Proc(ptr)\n");
  fake_.set_call_result("NetSend_Msg_Proc(ptr)", -19, 1);
  auto net_sends = [](const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find("NetSend_Msg_Proc"); at != std::string::npos; at = log.find("NetSend_Msg_Proc", at + 1)) ++n;
    return n;
  };
  tick(1, false);
  EXPECT_EQ(net_sends(take_log()), 1u) << "tried again at the next tick, and refused again";
  tick(1, false);
  EXPECT_EQ(net_sends(take_log()), 1u) << "tried again and started";
  tick(1, false);
  EXPECT_EQ(net_sends(take_log()), 0u) << "a started stream is not started again";
  // A viewer whose stream does not start, until the viewer goes. (Taking
  // the log resets the library's scripted answers.)
  fake_.set_call_result("NetSend_Msg_Proc(ptr)", -19, 100);
  send(rec::WM_VIDHOST_VIEWING, 1, 14);
  tick(1, false);
  tick(1, false);
  EXPECT_EQ(net_sends(take_log()), 3u);
  fake_.set_call_result("NetSend_Msg_Proc(ptr)", -19, 100);
  send(rec::WM_VIDHOST_VIEWING, 0, 14);
  take_log();
  tick(1, false);
  EXPECT_EQ(net_sends(take_log()), 0u) << "the viewer has gone: nothing is tried";
}

TEST_F(MainFormTest, CardNoticesPassToTheLibraryUntilTheCardsGoDown) {
  ASSERT_TRUE(create());
  take_log();
  send(rec::WM_CARD_STREAM, 2, 3);
  send(rec::WM_CARD_EVENT1, 0, 0);
  send(rec::WM_CARD_EVENT2, 0, 0);
  EXPECT_EQ(take_log(), "Stream_Msg_Proc(ptr)\nCard_Msg_Proc_1(ptr)\nCard_Msg_Proc_2(ptr)\n");
  form_->RequestExit(rec::kExitProgram);
  take_log();
  // Notices still queued behind the close find no card.
  send(rec::WM_CARD_STREAM, 2, 3);
  send(rec::WM_VIDHOST_VIEWING, 1, 12);
  send(rec::WM_CARD_EVENT1, 0, 0);
  send(rec::WM_RECORDER_NOTIFY, 5, 0);
  EXPECT_EQ(take_log(), "");
}

TEST_F(MainFormTest, PlaybackProgramReportsFillAndClearSlotTwo) {
  ASSERT_TRUE(create());
  take_log();
  // A handle that is no window: kept, but no overlay change and no answer.
  send(rec::WM_RECORDER_NOTIFY, 4, 0x7FFF0001);
  EXPECT_EQ(form_->Slots.get(2), 0x7FFF0001u);
  EXPECT_EQ(take_log(), "");
  Peer playback("Kos_REELSOLO", "Reeldesk");
  send(rec::WM_RECORDER_NOTIFY, 4, playback.h);
  pump();
  EXPECT_EQ(take_log(), "Set_Video_Parameter(1,1,90,0,0,0,0,\"\")\n");
  EXPECT_TRUE(playback.has(rec::WM_RECORDER_NOTIFY, 4, 1));
  form_->ParkedListenCard = 2;
  send(rec::WM_RECORDER_NOTIFY, 5, 1);
  EXPECT_EQ(form_->Slots.get(2), 0u);
  EXPECT_EQ(form_->ListenCard, 2);
  EXPECT_EQ(take_log(), "Set_Video_Parameter(1,1,91,0,0,0,0,\"\")\n");
  // Codes 9 and 10: the boxes of the recording start's problems.
  send(rec::WM_RECORDER_NOTIFY, 9, 0);
  send(rec::WM_RECORDER_NOTIFY, 10, 0);
  ASSERT_EQ(screen_.boxes.size(), 2u);
  EXPECT_EQ(screen_.boxes[0].caption, "Recording drives");
  EXPECT_EQ(screen_.boxes[0].text, "No recording drive is usable. Check the recording drives in the recording settings.");
  EXPECT_EQ(screen_.boxes[1].caption, "Information");
  EXPECT_EQ(screen_.boxes[1].text, "A recording folder could not be created. Check the camera titles and the recording drives.");
  // Codes 0, 6, 7 and above 10 do nothing.
  for (plat::WParam code : {0, 6, 7, 11, 400}) send(rec::WM_RECORDER_NOTIFY, code, 0);
  EXPECT_EQ(screen_.boxes.size(), 2u);
  EXPECT_EQ(take_log(), "");
}

TEST_F(MainFormTest, RegistrationsFillTheirSlots) {
  ASSERT_TRUE(create());
  Peer applet, status, caller, map;
  send(rec::WM_CFG_NOTIFY, 1, applet.h);
  send(rec::WM_VIDHOST_CONTROL, 3, status.h);
  send(rec::WM_ALARM_CALLER, 0, caller.h);
  send(rec::WM_MAP_NOTIFY, 2, map.h);
  send(rec::WM_ALARM_CALLER, 7, 12345);  // other codes: nothing
  send(rec::WM_MAP_NOTIFY, 9, 12345);
  EXPECT_EQ(form_->Slots.get(6), applet.h);
  EXPECT_EQ(form_->Slots.get(4), status.h);
  EXPECT_EQ(form_->Slots.get(5), caller.h);
  EXPECT_EQ(form_->Slots.get(7), map.h);
  pump();
  EXPECT_TRUE(map.has(plat::WM_PLAT_SHOW, plat::kShowHide, 0)) << "the map window is hidden";
  send(rec::WM_CFG_NOTIFY, 3, 0);
  EXPECT_EQ(form_->Slots.get(6), 0u);
  // A tool's end report: kinds 1, 5, 9, 14 re-read their settings.
  set_option("Poweroff", 10000 + 8 * 60 + 15);
  send(rec::WM_CFG_NOTIFY, 2, 0x100 + 14);  // only the low byte counts
  send(rec::WM_CFG_NOTIFY, 2, 10);
  EXPECT_EQ(programs_.tools, (std::vector<int>{14}));
  EXPECT_TRUE(form_->config().snapshot()->options.PowerOffOn);
  EXPECT_EQ(form_->config().snapshot()->options.PowerOffMinute, 8 * 60 + 15);
  // A launcher that re-reads on its own sees the settings as they were
  // before the tool: the window leaves the registry to it.
  programs_.rereads = true;
  set_option("Poweroff", 10000 + 9 * 60);
  send(rec::WM_CFG_NOTIFY, 2, 14);
  EXPECT_EQ(programs_.tools, (std::vector<int>{14, 14}));
  EXPECT_EQ(form_->config().snapshot()->options.PowerOffMinute, 8 * 60 + 15);
  // WM_NCHITTEST is always client area; the end of the session may close.
  EXPECT_EQ(send(rec::WM_NCHITTEST, 0, 0), rec::HTCLIENT);
  EXPECT_FALSE(form_->CloseAllowed);
  send(rec::WM_QUERYENDSESSION, 0, 0);
  EXPECT_TRUE(form_->CloseAllowed);
}

TEST_F(MainFormTest, ShutdownClosesOnlyLiveWindowsInTheSlots) {
  ASSERT_TRUE(create());
  Peer tiltpad, server, applet, photo("KZC_SNAPSHELF", ""), map;
  form_->Slots.set(0, tiltpad.h);
  form_->Slots.set(1, server.h);
  form_->Slots.set(6, applet.h);
  form_->Slots.set(2, 0x7FFF0002);  // a dead handle stays harmless
  form_->Slots.set(7, map.h);
  // Closing by any other road than the exit dialog is refused.
  send(plat::WM_CLOSE, 0, 0);
  EXPECT_FALSE(form_->closed());
  form_->RequestExit(rec::kExitProgram);
  pump();
  for (Peer* p : {&tiltpad, &server, &applet, &photo})
    EXPECT_TRUE(p->has(plat::WM_CLOSE, 0, 0));
  EXPECT_TRUE(map.has(rec::WM_MAP_NOTIFY, 3, 0));
}

TEST_F(MainFormTest, SerialRingDropsTheTwentyFirstCommand) {
  rec::TComm comm;
  plat::write_private_profile_string("System", "PTZType", "2", rec::kSystemIni);
  rec::MainFormParts p;
  p.calls = fake_.calls.get();
  p.link = &link_;
  p.screen = &screen_;
  p.alarms = &alarms_;
  p.programs = &programs_;
  p.view = &view_;
  p.comm = &comm;
  form_ = std::make_unique<TMainFrm>(p, options());
  ASSERT_TRUE(form_->Create());
  ASSERT_NE(form_->serial(), nullptr);
  for (int i = 1; i <= 21; ++i) send(rec::WM_VIDHOST_CONTROL, 4, rec::serial_command(rec::kLightOn, uint32_t(i)));
  EXPECT_EQ(form_->serial()->ring().size(), 20);
  EXPECT_EQ(form_->serial()->ring().oldest(), rec::serial_command(rec::kLightOn, 1));
}

TEST_F(MainFormTest, RemoteFetchAnswersOnlyWhatWasWritten) {
  ASSERT_TRUE(create());
  Peer status;
  send(rec::WM_VIDHOST_CONTROL, 3, status.h);
  send(rec::WM_REMOTE_FETCH, 0x20000, 20261214);
  send(rec::WM_REMOTE_FETCH, 0x20001, 20261214);
  send(rec::WM_REMOTE_FETCH, 0x20003, 20261201);
  send(rec::WM_REMOTE_FETCH, 0x30000, 20261201);  // not a request
  EXPECT_EQ(programs_.extracts, (std::vector<std::string>{"20261214+0", "20261214+0", "20261201+2"}));
  programs_.dump_ok = false;
  send(rec::WM_REMOTE_FETCH, 0x10000, 0);
  programs_.dump_ok = true;
  send(rec::WM_REMOTE_FETCH, 0x10000, 0);
  pump();
  int dumps = 0;
  for (const auto& m : status.got) dumps += m.message == rec::WM_REMOTE_FETCH && m.wparam == 0x10000;
  EXPECT_EQ(dumps, 1) << "a failed dump sends nothing";
  EXPECT_TRUE(status.has(rec::WM_REMOTE_FETCH, 0x20003, 1));
}

TEST_F(MainFormTest, ServiceHourCheckAgreesUntilTheHourChanges) {
  ASSERT_TRUE(create());
  Peer status;
  send(rec::WM_VIDHOST_CONTROL, 3, status.h);
  virtual_time(at(23, 0, 0), at(23, 59, 59));
  send(rec::WM_VIDHOST_CONTROL, 5, 23);
  clock_->advance(std::chrono::seconds(1));
  send(rec::WM_VIDHOST_CONTROL, 5, 23);
  pump();
  ASSERT_EQ(status.got.size(), 2u);
  EXPECT_EQ(status.got[0].lparam, 1);
  EXPECT_EQ(status.got[1].lparam, 0);
  plat::set_clock(nullptr);
}

TEST_F(MainFormTest, WakeAndWatchdogTest) {
  ASSERT_TRUE(create());
  ASSERT_TRUE(plat::post_message(form_->Handle(), rec::WM_WAKE_INSTANCE, 0, 0));
  pump();
  EXPECT_EQ(screen_.wakes, 1);
  // The watchdog test needs the window's top-left corner, no operator.
  EXPECT_FALSE(form_->WatchdogTest(25, 5));
  EXPECT_TRUE(form_->WatchdogTest(5, 5));
  ASSERT_FALSE(screen_.boxes.empty());
  EXPECT_EQ(screen_.boxes.back().text, "Watchdog will reboot.");
}

TEST_F(MainFormTest, APTZWindowThatComesUpLateIsStillFound) {
  // The program keeps its window until told to go, also when the look gave
  // up before the window came (then the test fails rather than hangs).
  std::atomic<bool> stop{false};
  std::thread program([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const plat::Hwnd h = plat::create_window("TTiltpad", "Tiltpad", [](const plat::Msg&) -> plat::LResult { return 0; });
    while (plat::is_window(h) && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    plat::destroy_window(h);
  });
  const plat::Hwnd found = rec::FindWindowAfterLaunch("", "Tiltpad");
  EXPECT_NE(found, 0u);
  stop = true;
  program.join();
  EXPECT_EQ(rec::FindWindowAfterLaunch("", "NoSuchProgram", 200), 0u);
}

// ---- Timers on virtual time ----

TEST_F(MainFormTest, DailyPowerActionAfterTheGrace) {
  struct Case {
    const char* name;
    int start_h, start_m, start_s;
    bool power_off, reboot;
    uint8_t kind;  // 0: nothing within the minute
  };
  for (Case k : {Case{"started 08:12:50", 8, 12, 50, true, false, rec::kExitPowerOff},
                 Case{"started 08:14:30, within the grace", 8, 14, 30, true, false, 0},
                 Case{"reboot", 8, 12, 50, false, true, rec::kExitReboot},
                 Case{"both at one minute: power off", 8, 12, 50, true, true, rec::kExitPowerOff}}) {
    SCOPED_TRACE(k.name);
    set_option("Poweroff", k.power_off ? 10000 + 8 * 60 + 15 : 0);
    set_option("Reboot", k.reboot ? 10000 + 8 * 60 + 15 : 0);
    ASSERT_TRUE(create());
    virtual_time(at(k.start_h, k.start_m, k.start_s), at(8, 14, 58));
    tick();  // 08:14:59
    EXPECT_EQ(form_->ExitKind, 0);
    tick(1, false);  // 08:15:00; what it posts is dispatched below
    if (k.kind == 0) {
      pump();
      for (int i = 0; i < 59; ++i) tick();
      EXPECT_EQ(form_->ExitKind, 0);
      EXPECT_FALSE(form_->closed());
    } else {
      EXPECT_EQ(form_->ExitKind, k.kind);
      EXPECT_TRUE(form_->CloseAllowed);
      plat::set_clock(nullptr);  // the close sleeps in real time
      pump();                    // the posted WM_CLOSE
      EXPECT_TRUE(form_->closed());
      const auto req = plat::last_power_request();
      ASSERT_TRUE(req);
      EXPECT_TRUE(req->dry_run);
      EXPECT_EQ(req->action, k.kind == rec::kExitPowerOff ? plat::PowerAction::PowerOff : plat::PowerAction::Reboot);
    }
    plat::set_clock(nullptr);
    form_.reset();
    pump();  // the quit message of the close
    plat::Msg m;
    while (plat::peek_message(m, 0)) {}
  }
}

TEST_F(MainFormTest, StallRestoresTheOverlayUnlessPlaybackRuns) {
  ASSERT_TRUE(create());
  virtual_time(at(10, 0, 0), at(10, 5, 0));
  take_log();
  tick(1);
  EXPECT_EQ(take_log(), "") << "a normal second";
  tick(6);  // the main thread was blocked for 6 seconds
  EXPECT_EQ(take_log(), "Set_Video_Parameter(1,1,91,0,0,0,0,\"\")\n");
  tick(5);
  EXPECT_EQ(take_log(), "") << "5 seconds are no stall";
  Peer playback;
  form_->Slots.set(2, playback.h);
  tick(6);
  EXPECT_EQ(take_log(), "") << "the playback program holds the overlay";
  EXPECT_EQ(screen_.clock, "2026-12-14\r10:05:18");
}

TEST_F(MainFormTest, SequenceStepsComeEveryDwellTime) {
  ASSERT_TRUE(create());
  virtual_time(at(10, 0, 0), at(10, 5, 0));
  form_->Sequence.Pressed(plat::clock().monotonic());
  for (int i = 0; i < 10; ++i) tick();
  ASSERT_GE(screen_.steps.size(), 4u);
  for (size_t i = 1; i < screen_.steps.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::seconds>(screen_.steps[i] - screen_.steps[i - 1]).count();
    EXPECT_TRUE(gap == 2 || gap == 3) << gap;
  }
  // An open motion-area dialog holds the sequence.
  const size_t before = screen_.steps.size();
  screen_.dialog_open = true;
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(screen_.steps.size(), before);
}

TEST_F(MainFormTest, AnExceptionInThePassLeavesTheIdleGuardFree) {
  ASSERT_TRUE(create());
  virtual_time(at(10, 0, 0), at(10, 5, 0));
  alarms_.throw_next = true;
  clock_->advance(std::chrono::seconds(1));
  EXPECT_THROW(form_->MainTimerTimer(), std::runtime_error);
  EXPECT_TRUE(form_->MainTimerIdle);
  tick();
  EXPECT_EQ(alarms_.sound_passes, 2) << "the next pass runs its second half again";
  // Through the window procedure it reaches the exception log instead, and
  // the program goes on.
  alarms_.throw_next = true;
  clock_->advance(std::chrono::seconds(1));
  plat::send_message(form_->Handle(), plat::WM_TIMER, rec::kMainTimerId, 0);
  EXPECT_TRUE(form_->MainTimerIdle);
  const auto except = plat::read_file(rec::kExceptIni, 64u << 20);
  ASSERT_TRUE(except);
  EXPECT_NE(except->find("std::runtime_error:sound device gone="), std::string::npos) << *except;
}

TEST_F(MainFormTest, LostPlaybackProgramIsNoticedWithinASecond) {
  ASSERT_TRUE(create());
  virtual_time(at(10, 0, 0), at(10, 5, 0));
  form_->ParkedListenCard = 1;
  {
    Peer playback;
    form_->Slots.set(2, playback.h);
    tick();
    EXPECT_EQ(form_->Slots.get(2), playback.h);
  }
  take_log();
  tick();  // the pass clears slot 2 and posts code 5, handled at once
  EXPECT_EQ(form_->Slots.get(2), 0u);
  EXPECT_EQ(form_->ListenCard, 1);
  EXPECT_EQ(take_log(), "Set_Video_Parameter(1,1,91,0,0,0,0,\"\")\n");
}

TEST_F(MainFormTest, ListenOutputFollowsTheLastChoice) {
  ASSERT_TRUE(create());
  form_->ListenCard = 1;
  form_->AlarmTimeTimer();
  form_->ListenCard = 2;
  form_->ListenCard = 3;  // twice within one pass: only the last counts
  form_->AlarmTimeTimer();
  EXPECT_EQ(alarms_.listen, (std::vector<std::string>{"on 1", "off 1", "on 3"}));
  // From the close on, the pass stops at once.
  form_->AlarmTimeTag = 1;
  form_->ListenCard = 4;
  form_->AlarmTimeTimer();
  EXPECT_EQ(alarms_.listen.size(), 3u);
}

}  // namespace

// A channel that does not open at start is said once with its true reason.
// One on a card the capture-card library formed has a processor that does
// not run yet, even the last one (a processor slow to come up): the main
// timer tries it again every five seconds of the clock, and once it opens
// the camera takes its place. One on a card past those lies beyond the
// processors the board library reports: it is left out for the run.
TEST_F(MainFormTest, AChannelThatDoesNotOpenAtStartIsTriedAgainUnlessItHasNoProcessor) {
  struct Case {
    int camera;
    int card, channel;
    int failures;  // opens that fail, the start's included; -1 every one
    std::string said;
    bool records_later;
  };
  const std::vector<Case> cases = {
      {3, 1, 3, 3,
       "Camera 3 (Camera 3) cannot record yet: card 1 channel 3 opens no channel, its processor does not run; "
       "it is tried again every 5 s",
       true},
      {4, 1, 4, 2,
       "Camera 4 (Camera 4) cannot record yet: card 1 channel 4 opens no channel, its processor does not run; "
       "it is tried again every 5 s",
       true},
      {4, 2, 1, -1,
       "Camera 4 (Camera 4) cannot record: card 2 channel 1 opens no channel, the board library holds no processor "
       "for it",
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.said);
    fake_.reset();
    fake_.set_result(cardlink::ord::Get_Card_Count, 1);
    ASSERT_TRUE(plat::write_private_profile_string("Camera_" + std::to_string(k.camera), "Card",
                                                   std::to_string(k.card), rec::kCameraIni));
    ASSERT_TRUE(plat::write_private_profile_string("Camera_" + std::to_string(k.camera), "Channel",
                                                   std::to_string(k.channel), rec::kCameraIni));
    const std::string open = "Start_Capture(" + std::to_string(k.card) + "," + std::to_string(k.channel) + ",352,288)";
    fake_.set_call_result(open, rec::kNoChannelOpened, k.failures < 0 ? 1000000 : k.failures);
    ASSERT_TRUE(create()) << form_->exit_code();
    // The start ran on the real clock; from here on the clock is virtual and
    // the first retry is due five seconds on.
    const plat::WallTime t0 = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours{11};
    virtual_time(t0, t0);
    form_->NextChannelRetry = t0 + std::chrono::seconds(rec::kChannelRetrySeconds);
    ASSERT_EQ(form_->CannotRecord, std::vector<std::string>{k.said});
    EXPECT_EQ(form_->channels().CameraState(k.camera), rec::kCameraBadCardChannel);
    take_log();  // which clears the script too: the opens still to fail
    fake_.set_result(cardlink::ord::Get_Card_Count, 1);
    fake_.set_call_result(open, rec::kNoChannelOpened, k.failures < 0 ? 1000000 : k.failures - 1);
    // Thirty seconds of the clock, one main-timer pass a second.
    int usable_from = 0;
    for (int s = 1; s <= 30; ++s) {
      tick();
      if (usable_from == 0 && form_->channels().CameraState(k.camera) == rec::kCameraUsable) usable_from = s;
    }
    int opens = 0;
    for (const std::string& l : lines(fake_.log())) opens += l == open ? 1 : 0;
    if (k.records_later) {
      EXPECT_EQ(usable_from, 5 * k.failures) << "tried every 5 s until it opened";
      EXPECT_EQ(opens, k.failures) << "tried by the timer until it opened, then no more";
    } else {
      EXPECT_EQ(usable_from, 0);
      EXPECT_EQ(opens, 0) << "never tried again";
    }
    const auto errors = plat::read_file(rec::kErrorTxt, 64u << 20);
    ASSERT_TRUE(errors);
    EXPECT_NE(errors->find(k.said + " ErrCode:-10"), std::string::npos) << *errors;
    EXPECT_EQ(errors->find("Camera " + std::to_string(k.camera) + " (Camera " + std::to_string(k.camera) +
                           ") can record now: card " + std::to_string(k.card) + " channel " +
                           std::to_string(k.channel) + " opened") != std::string::npos,
              k.records_later)
        << *errors;
    form_.reset();
    plat::set_clock(nullptr);
    clock_.reset();
    ASSERT_TRUE(plat::replace_file_atomic(rec::kErrorTxt, ""));
  }
}
