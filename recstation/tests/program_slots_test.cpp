// Program launching and the window slots: command line goldens, the camera
// masks, real child programs standing in for the started programs (their
// argument lists, the answers that fill the slots, a killed program's slot
// cleared, WM_CLOSE at shut-down), and the settings re-read after a
// configuration tool ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "recstation/state/message_ids.h"
#include "recstation/app/program_slots.h"
#include "recstation/state/registry_options.h"
#include "recstation/state/shared_routines.h"
#include "recstation/tests/helpers/null_seams.h"

namespace {

using namespace rec;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(ProgramCommandLines, Goldens) {
  const std::string f = "C:\\Vql-Video";
  struct Case {
    std::string line;
    const char* want;
  };
  const Case cases[] = {
      {PlaybackCommandLine(f, 123, "SUPER"), "C:\\Vql-Video\\Reeldesk.exe 123 1325 4 SUPER"},
      {SettingsCommandLine(SettingsProgram::Lensdesk, f, 77, -2147483645, "SUPER", 1),
       "C:\\Vql-Video\\Lensdesk.exe 77 -2147483645 1325 1 SUPER 64 1 0 0"},
      {SettingsCommandLine(SettingsProgram::Tapeplan, f, 77, 5, "SUPER", 0),
       "C:\\Vql-Video\\Tapeplan.exe 77 5 1325 2 SUPER 64 0 0 0"},
      {SettingsCommandLine(SettingsProgram::Prefdesk, f, 77, 5, "SUPER", 0),
       "C:\\Vql-Video\\Prefdesk.exe 77 5 1325 3 SUPER 64 0 0 0"},
      {HousekeepingCommandLine(f), "C:\\Vql-Video\\Housekeeping.exe Kos"},
      {TiltpadServerCommandLine(f), "C:\\Vql-Video\\TiltpadServer.exe"},
      {TiltpadCommandLine(f, "TKX5100"), "C:\\Vql-Video\\Tiltpad.exe TKX5100"},
      {SirenlineCommandLine(f, 4294967295u), "C:\\Vql-Video\\Sirenline.exe 4294967295"},
      // Blanks and quotes reach the program inside their one argument.
      {PlaybackCommandLine("C:\\Program Files\\Vql", 9, "Night Shift"),
       "\"C:\\Program Files\\Vql\\Reeldesk.exe\" 9 1325 4 \"Night Shift\""},
      // No operator: the playback program sees three arguments; a settings
      // program keeps its later arguments in place.
      {PlaybackCommandLine(f, 9, ""), "C:\\Vql-Video\\Reeldesk.exe 9 1325 4 "},
      {SettingsCommandLine(SettingsProgram::Lensdesk, f, 9, 1, "", 0),
       "C:\\Vql-Video\\Lensdesk.exe 9 1 1325 1 \"\" 64 0 0 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, c.want);
  EXPECT_EQ(plat::split_command_line(SettingsCommandLine(SettingsProgram::Tapeplan, f, 9, 1, "", 2)),
            (Args{"C:\\Vql-Video\\Tapeplan.exe", "9", "1", "1325", "2", "", "64", "2", "0", "0"}));
  EXPECT_EQ(plat::split_command_line(PlaybackCommandLine(f, 9, "")).size(), 4u);
  EXPECT_EQ(std::string(kControlPanelCommandLine), "VqlCfg.exe");
}

TEST(ProgramCommandLines, QuotedArgumentsSplitBackWhole) {
  for (std::string arg : {"plain", "two words", "tab\there", "say \"hi\"", "end\\", "dir\\ with\\",
                          "\\\\\"", "", ";$(rm -rf x) `y` *", "\xD6\xD0\xCE\xC4"}) {
    const std::string line = "C:\\Vql-Video\\Reeldesk.exe " + quote_argument(arg) + " next";
    EXPECT_EQ(plat::split_command_line(line), (Args{"C:\\Vql-Video\\Reeldesk.exe", arg, "next"}))
        << line;
  }
}

TEST(ProgramCommandLines, CameraMasks) {
  std::array<uint8_t, 65> state{};
  state.fill(2);
  state[1] = state[2] = state[32] = 1;
  state[33] = 4;
  state[40] = 5;  // card absent: not offered
  auto masks = SettingsCameraMasks([&](int n) { return state[size_t(n)]; });
  EXPECT_EQ(masks.first, -2147483645);
  EXPECT_EQ(masks.second, 1);
  state.fill(1);
  masks = SettingsCameraMasks([&](int n) { return state[size_t(n)]; });
  EXPECT_EQ(masks.first, -1);
  EXPECT_EQ(masks.second, -1);
}

struct RecordingHooks : rec::testing::NullLauncherHooks {
  std::string op = "SUPER";
  std::array<uint8_t, 65> state{};
  std::vector<std::string> events;
  std::string operator_name() override { return op; }
  uint8_t camera_state(int camera) override { return state[size_t(camera)] ? state[size_t(camera)] : 2; }
  void write_journal(int n) override { events.push_back("journal " + std::to_string(n)); }
  void free_overlay() override { events.push_back("overlay 90"); }
  void restore_overlay() override { events.push_back("overlay 91"); }
  void park_listen_card() override { events.push_back("park listen"); }
  void restore_listen_card() override { events.push_back("restore listen"); }
  void alarm_call_button_enabled(bool on) override { events.push_back(on ? "alarm button on" : "alarm button off"); }
  void make_topmost(plat::Hwnd) override { events.push_back("topmost"); }
  void apply_time_stamp(int camera, bool on) override {
    events.push_back("stamp " + std::to_string(camera) + (on ? " on" : " off"));
  }
};

class ProgramLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));  // the program folder
    bin_ = root_.path() / "bin";
    fs::create_directories(bin_);
    for (const char* part : {"reeldesk", "sirenline", "lensdesk", "tapeplan", "prefdesk", "tiltpad",
                             "tiltpadserver", "snapshelf", "vqlcfg", "housekeeping"}) {
      fs::create_symlink(PROGRAM_STANDIN, bin_ / part);
      plat::register_program(part, (bin_ / part).string());
    }
    main_ = plat::create_window("Kos_TKX5100_8Q", "", [this](const plat::Msg& m) -> plat::LResult {
      received_.push_back(m);
      if (m.message == WM_RECORDER_NOTIFY) launcher_->HandleRecorderNotify(m);
      if (m.message == WM_CFG_NOTIFY) launcher_->HandleCfgNotify(m);
      if (m.message == WM_ALARM_CALLER) launcher_->HandleAlarmCaller(m);
      if (m.message == WM_MAP_NOTIFY) launcher_->HandleMapNotify(m);
      return 0;
    });
    ASSERT_NE(main_, 0u);
    launcher_ = std::make_unique<ProgramLauncher>(slots_, config_, hooks_, main_);
    launcher_->set_program_folder("C:\\Vql-Video");
  }
  void TearDown() override {
    for (int pid : started_)
      if (plat::child_running(pid)) {
        ::kill(pid, SIGKILL);
        plat::wait_for_exit(pid, 10000);
      }
    for (const char* part : {"reeldesk", "sirenline", "lensdesk", "tapeplan", "prefdesk", "tiltpad",
                             "tiltpadserver", "snapshelf", "vqlcfg", "housekeeping"})
      plat::register_program(part, "");
    plat::destroy_window(main_);
  }
  int started(std::optional<int> pid) {
    EXPECT_TRUE(pid.has_value());
    if (pid) started_.push_back(*pid);
    return pid.value_or(-1);
  }
  // Dispatches the main window's messages until done() or 20 s.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    plat::Msg m;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (plat::peek_message(m, 20)) plat::dispatch_message(m);
    }
    return true;
  }
  bool got(uint32_t message, uint64_t w) const {
    for (const auto& m : received_)
      if (m.message == message && m.wparam == w) return true;
    return false;
  }
  Args args_of(const std::string& part) {
    const fs::path p = root_.path() / ("standin-" + part + ".args");
    if (!pump_until([&] { return fs::exists(p); })) return {"<never started>"};
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    Args a;
    std::string cur;
    for (char c : ss.str()) {
      if (c == '\0') {
        a.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    return a;
  }
  std::string messages_of(const std::string& part) {
    std::ifstream f(root_.path() / ("standin-" + part + ".msgs"));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool ended(int pid) {
    return pump_until([&] { return !plat::child_running(pid); });
  }
  plat::Hwnd wait_window(const char* cls, const char* title) {
    plat::Hwnd h = 0;
    pump_until([&] { return (h = plat::find_window(cls, title)) != 0; });
    return h;
  }

  vqltest::TempRoot root_;
  fs::path bin_;
  ConfigStore config_;
  ProgramWindowSlots slots_;
  RecordingHooks hooks_;
  plat::Hwnd main_ = 0;
  std::unique_ptr<ProgramLauncher> launcher_;
  std::vector<plat::Msg> received_;
  std::vector<int> started_;
};

TEST_F(ProgramLaunchTest, PlaybackFillsSlotTwoAndClosesAtShutDown) {
  hooks_.op = "Night Shift";
  const int pid = started(launcher_->StartPlayback());
  EXPECT_EQ(args_of("reeldesk"), (Args{std::to_string(main_), "1325", "4", "Night Shift"}));
  ASSERT_TRUE(pump_until([&] { return slots_.live(kSlotReeldesk); }));
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"park listen", "journal 94", "overlay 90"}));
  // Its answer (4, 1): four-channel play allowed.
  ASSERT_TRUE(pump_until([&] { return messages_of("reeldesk").find("1325 4 1\n") != std::string::npos; }));

  hooks_.events.clear();
  launcher_->ClosePrograms();
  ASSERT_TRUE(ended(pid));
  EXPECT_NE(messages_of("reeldesk").find("16 0 0\n"), std::string::npos);
  // Its close report empties the slot and gives back the listen card and
  // the overlay.
  ASSERT_TRUE(pump_until([&] { return got(WM_RECORDER_NOTIFY, 5); }));
  EXPECT_EQ(slots_.get(kSlotReeldesk), 0u);
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"restore listen", "overlay 91"}));
}

TEST_F(ProgramLaunchTest, KilledPlaybackIsNoticedByTheTimerCheck) {
  const int pid = started(launcher_->StartPlayback());
  ASSERT_TRUE(pump_until([&] { return slots_.live(kSlotReeldesk); }));
  EXPECT_FALSE(launcher_->CheckPlaybackGone());
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(plat::wait_for_exit(pid, 20000).has_value());
  hooks_.events.clear();
  // The one-second check finds the window gone and acts as a close report.
  ASSERT_TRUE(pump_until([&] { return launcher_->CheckPlaybackGone(); }));
  EXPECT_EQ(slots_.get(kSlotReeldesk), 0u);
  ASSERT_TRUE(pump_until([&] { return got(WM_RECORDER_NOTIFY, 5); }));
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"restore listen", "overlay 91"}));
  EXPECT_FALSE(launcher_->CheckPlaybackGone());

  // A registration with a handle that is no window fills the slot but
  // neither frees the overlay nor answers.
  hooks_.events.clear();
  launcher_->HandleRecorderNotify({main_, WM_RECORDER_NOTIFY, 4, 0x7FFFFFF0});
  EXPECT_EQ(slots_.get(kSlotReeldesk), 0x7FFFFFF0u);
  EXPECT_TRUE(hooks_.events.empty());
}

TEST_F(ProgramLaunchTest, SettingsProgramsGetTheirMasksAndReportBack) {
  hooks_.state[1] = hooks_.state[2] = hooks_.state[32] = 1;
  hooks_.state[33] = 4;
  struct Case {
    SettingsProgram which;
    const char* part;
    const char* kind;
    int journal;
  };
  const Case cases[] = {{SettingsProgram::Lensdesk, "lensdesk", "1", 97},
                        {SettingsProgram::Tapeplan, "tapeplan", "2", 98},
                        {SettingsProgram::Prefdesk, "prefdesk", "3", 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    hooks_.events.clear();
    const int pid = started(launcher_->StartSettingsProgram(c.which));
    EXPECT_EQ(args_of(c.part), (Args{std::to_string(main_), "-2147483645", "1325", c.kind, "SUPER", "64",
                                     "1", "0", "0"}));
    EXPECT_EQ(hooks_.events, (std::vector<std::string>{"journal " + std::to_string(c.journal)}));
    ASSERT_TRUE(pump_until([&] { return got(WM_RECORDER_NOTIFY, uint64_t(std::atoi(c.kind))); }));
    EXPECT_TRUE(ended(pid));
  }
}

TEST_F(ProgramLaunchTest, StartUpProgramsRegisterAndCloseAtShutDown) {
  config_.update([](Configuration& c) {
    c.options.PTZ = true;
    c.options.AlarmAlert = true;
  });
  launcher_->StartupPrograms();
  EXPECT_EQ(args_of("tiltpadserver"), Args{});
  EXPECT_EQ(args_of("tiltpad"), Args{ReadComputerName()});
  EXPECT_EQ(args_of("sirenline"), Args{std::to_string(main_)});
  // The alarm-calling program registers: slot 5, kept on top, button on.
  ASSERT_TRUE(pump_until([&] { return slots_.live(kSlotSirenline); }));
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"topmost", "alarm button on"}));
  // The keypad and its server have no later registration: a window not yet
  // there when looked for after the start leaves its slot empty, and the
  // shut-down looks again. (Emptied here, as on a machine too busy for the
  // look after the start.)
  ASSERT_NE(wait_window("", kTiltpadTitle), 0u);
  ASSERT_NE(wait_window("", kTiltpadServerTitle), 0u);
  slots_.set(kSlotTiltpad, 0);
  slots_.set(kSlotTiltpadServer, 0);
  // The photo manager and the applet's form.
  started(launcher_->StartPhotoManager());
  ASSERT_NE(wait_window(kPhotoManagerClass, ""), 0u);
  EXPECT_FALSE(launcher_->BringControlPanelFront()) << "no applet runs yet";
  started(launcher_->StartControlPanel());
  EXPECT_EQ(args_of("vqlcfg"), Args{});
  ASSERT_TRUE(pump_until([&] { return slots_.live(kSlotConfigForm); }));
  // While it runs, its registered form is asked to the front instead.
  EXPECT_TRUE(launcher_->BringControlPanelFront());
  ASSERT_TRUE(pump_until([&] {
    return messages_of("vqlcfg").find(std::to_string(plat::WM_PLAT_SHOW) + " " +
                                      std::to_string(plat::kShowBringToFront) + " 0\n") != std::string::npos;
  })) << messages_of("vqlcfg");
  // A map program registers and is hidden at once.
  std::vector<plat::Msg> map_got;
  const plat::Hwnd map = plat::create_window("TMapFrm", "Map", [&](const plat::Msg& m) -> plat::LResult {
    map_got.push_back(m);
    return 0;
  });
  launcher_->HandleMapNotify({main_, WM_MAP_NOTIFY, 2, map});
  EXPECT_EQ(slots_.get(kSlotMap), map);
  ASSERT_TRUE(pump_until([&] { return !map_got.empty(); }));
  EXPECT_EQ(map_got[0].message, plat::WM_PLAT_SHOW);
  EXPECT_EQ(map_got[0].wparam, plat::kShowHide);
  map_got.clear();

  launcher_->ClosePrograms();
  // Every started program ends on its WM_CLOSE; the alarm-calling program
  // is told (0, 0); the applet reports its close.
  for (const char* part : {"tiltpad", "tiltpadserver", "snapshelf", "sirenline", "vqlcfg"})
    ASSERT_TRUE(pump_until([&] {
      const std::string m = messages_of(part);
      return m.find("16 0 0\n") != std::string::npos || m.find("6582 0 0\n") != std::string::npos;
    })) << part;
  ASSERT_TRUE(pump_until([&] { return !map_got.empty(); }));
  EXPECT_EQ(map_got[0].message, WM_MAP_NOTIFY);
  EXPECT_EQ(map_got[0].wparam, 3u);
  plat::destroy_window(map);
  for (int pid : started_) EXPECT_TRUE(ended(pid));
  ASSERT_TRUE(pump_until([&] { return got(WM_CFG_NOTIFY, 3); }));
  EXPECT_EQ(slots_.get(kSlotConfigForm), 0u);
}

// The PTZ option with the real keypad: it comes up under the title the
// recorder looks it up by, in local mode (the computer's name is its one
// argument, so no login dialog waits), and ends on the recorder's WM_CLOSE
// at shut-down, keeping its places in the registry.
TEST_F(ProgramLaunchTest, PtzOptionStartsTheKeypad) {
  plat::register_program("tiltpad", TILTPAD_BIN);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  config_.update([](Configuration& c) { c.options.PTZ = true; });
  launcher_->StartupPrograms();
  EXPECT_EQ(args_of("tiltpadserver"), Args{});
  const plat::Hwnd keypad = wait_window("#32770", kTiltpadTitle);
  ASSERT_NE(keypad, 0u);
  const auto pid = plat::window_process_id(keypad);
  ASSERT_TRUE(pid);
  started_.push_back(*pid);
  EXPECT_EQ(plat::process_image_path(*pid), fs::canonical(TILTPAD_BIN).string());
  slots_.set(kSlotTiltpad, keypad);
  launcher_->ClosePrograms();
  ASSERT_TRUE(ended(*pid));
  auto k = plat::RegKey::open(plat::RegRoot::Users, ".DEFAULT\\software\\VQL\\PTZ\\Setup", false);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->read_dword("xmodeplant"), 982u);
}

TEST_F(ProgramLaunchTest, HousekeepingGetsItsLaunchWord) {
  const int pid = started(launcher_->StartHousekeeping());
  EXPECT_EQ(args_of("housekeeping"), Args{"Kos"});
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"journal 101"}));
  EXPECT_TRUE(ended(pid));
}

// The journal says "started" only when no copy of the program runs; when
// one runs, the start brings it to the front, and the journal says that.
TEST_F(ProgramLaunchTest, AStartJournalsWhetherItBroughtTheRunningCopyFront) {
  const struct {
    const char* name;
    const char* window_class;  // of the running copy, or nullptr
    std::function<std::optional<int>()> start;
    const char* journal;
  } cases[] = {
      {"housekeeping", nullptr, [&] { return launcher_->StartHousekeeping(); }, "journal 101"},
      {"housekeeping running", kHousekeepingClass, [&] { return launcher_->StartHousekeeping(); }, "journal 103"},
      {"playback", nullptr, [&] { return launcher_->StartPlayback(); }, "journal 94"},
      {"playback running", kPlaybackClass, [&] { return launcher_->StartPlayback(); }, "journal 104"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const plat::Hwnd running =
        c.window_class ? plat::create_window(c.window_class, "", [](const plat::Msg&) -> plat::LResult { return 0; })
                       : 0;
    hooks_.events.clear();
    started(c.start());
    const auto& e = hooks_.events;
    EXPECT_NE(std::find(e.begin(), e.end(), c.journal), e.end());
    EXPECT_EQ(std::count_if(e.begin(), e.end(), [](const std::string& s) { return s.rfind("journal", 0) == 0; }), 1);
    if (running) plat::destroy_window(running);
  }
}

TEST_F(ProgramLaunchTest, ToolReportsReReadTheirSettings) {
  auto key = plat::RegKey::open(plat::RegRoot::Users, kOptionsKey, true);
  ASSERT_TRUE(key);
  auto report = [&](int64_t tool) { launcher_->HandleCfgNotify({main_, WM_CFG_NOTIFY, 2, tool}); };

  // Tool 1: "Alarm Alert" switched off tells the alarm-calling program and
  // empties its slot; switched on starts it.
  config_.update([](Configuration& c) { c.options.AlarmAlert = true; });
  const plat::Hwnd fake_siren = plat::create_window("X", "FakeSiren", [this](const plat::Msg& m) -> plat::LResult {
    received_.push_back(m);
    return 0;
  });
  slots_.set(kSlotSirenline, fake_siren);
  key->write_dword("Alarm Alert", 0);
  key->write_dword("OutAlarmCaller", 0);
  report(0x101);  // only the low byte counts
  EXPECT_FALSE(config_.snapshot()->options.AlarmAlert);
  EXPECT_FALSE(config_.snapshot()->options.OutAlarmCaller);
  EXPECT_EQ(slots_.get(kSlotSirenline), 0u);
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"alarm button off"}));
  ASSERT_TRUE(pump_until([&] { return got(WM_ALARM_CALLER, 0); }));
  plat::destroy_window(fake_siren);
  key->write_dword("Alarm Alert", 1);
  key->delete_value("OutAlarmCaller");
  report(1);
  EXPECT_TRUE(config_.snapshot()->options.OutAlarmCaller) << "unreadable: true";
  EXPECT_EQ(args_of("sirenline"), Args{std::to_string(main_)});
  ASSERT_TRUE(pump_until([&] { return slots_.live(kSlotSirenline); }));
  plat::post_message(slots_.get(kSlotSirenline), plat::WM_CLOSE, 0, 0);

  // Tool 9: three bytes of time-stamp flags set cameras 1..24 only.
  config_.update([](Configuration& c) {
    for (auto& cam : c.cameras) cam.ShowTimeLabel = true;
  });
  const uint8_t flags[3] = {0x01, 0x00, 0x80};
  key->write_binary("ShowTimeLabel", flags, 3);
  hooks_.events.clear();
  hooks_.state[1] = hooks_.state[2] = hooks_.state[24] = hooks_.state[30] = 1;
  report(9);
  const auto c = config_.snapshot();
  EXPECT_TRUE(c->cameras[1].ShowTimeLabel);
  EXPECT_FALSE(c->cameras[2].ShowTimeLabel);
  EXPECT_TRUE(c->cameras[24].ShowTimeLabel);
  EXPECT_TRUE(c->cameras[25].ShowTimeLabel);
  EXPECT_EQ(hooks_.events, (std::vector<std::string>{"stamp 1 on", "stamp 2 off", "stamp 24 on", "stamp 30 on"}));

  // Tool 14: values in range switch the daily action on; others leave it.
  struct Power {
    int64_t poweroff;
    bool on;
    uint16_t minute;
  };
  const Power powers[] = {{10000, true, 0}, {11439, true, 1439}, {11440, true, 1439}, {9999, true, 1439}};
  for (const Power& p : powers) {
    key->write_dword("Poweroff", uint32_t(p.poweroff));
    report(14);
    EXPECT_EQ(config_.snapshot()->options.PowerOffOn, p.on) << p.poweroff;
    EXPECT_EQ(config_.snapshot()->options.PowerOffMinute, p.minute) << p.poweroff;
  }
  key->write_dword("Reboot", 10061);
  report(14);
  EXPECT_TRUE(config_.snapshot()->options.RebootOn);
  EXPECT_EQ(config_.snapshot()->options.RebootMinute, 61);

  // Tool 5: PTZ switched on starts both programs; off closes them.
  key->write_dword("PTZ", 1);
  report(5);
  EXPECT_TRUE(config_.snapshot()->options.PTZ);
  slots_.set(kSlotTiltpad, wait_window("", kTiltpadTitle));
  slots_.set(kSlotTiltpadServer, wait_window("", kTiltpadServerTitle));
  ASSERT_TRUE(slots_.live(kSlotTiltpad) && slots_.live(kSlotTiltpadServer));
  key->write_dword("PTZ", 0);
  report(5);
  EXPECT_EQ(slots_.get(kSlotTiltpad), 0u);
  EXPECT_EQ(slots_.get(kSlotTiltpadServer), 0u);
  for (const char* part : {"tiltpad", "tiltpadserver"})
    EXPECT_TRUE(pump_until([&] { return messages_of(part).find("16 0 0\n") != std::string::npos; })) << part;

  // Other tools: nothing.
  const auto before = *config_.snapshot();
  report(2);
  report(15);
  EXPECT_EQ(*config_.snapshot(), before);
}

}  // namespace
