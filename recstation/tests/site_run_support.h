// The recorder as a site runs it, inside the test process: tools/demo-site
// writes the site, the test writes its own cameras and schedules over it with
// the recorder's writers, and the recorder's own start-up (RunRecstation,
// headless) runs on a thread of its own, on the simulated cards, with the
// real capture-card, board, video server and disk-space libraries, real
// files and the video server on a loopback port. The clock runs faster
// (ScaledClock) so that an hour or a day passes in seconds or minutes.
//
// The test thread plays the world around the recorder: it changes the alarm
// inputs on the simulated card controller, lets the scene's square move or
// stand still, and plays the operator (log in and out, the record button)
// through small helpers that run the main window's routines on its thread.
//
// After the run, every file of the recording tree is checked: its final
// name, the recording-file checks (fixed header, chunks, an index over all of
// them, a key picture first, the name's frame count), and its length against
// the span its name says, also as ffprobe reads it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/testing/chunk_tally.h"
#include "pcimem/library.h"
#include "platform/clock.h"
#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "platform/testing/children.h"
#include "platform/testing/process.h"
#include "platform/testing/slowdown.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/main_form.h"
#include "recstation/state/message_ids.h"
#include "recstation/app/program.h"
#include "recstation/recording/record_decision.h"
#include "recstation/state/config.h"
#include "recstation/tests/camera_site.h"
#include "recstation/tests/finished_names.h"
#include "recstation/tests/recording_checks.h"
#include "simhw/card_controller.h"
#include "simhw/sim_config.h"

namespace siterun {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr uint64_t kMB = 1048576;

using vqltest::free_port;
using vqltest::read_text;

inline int seconds_of(int h, int m, int s) { return h * 3600 + m * 60 + s; }

// What the hour's configuration implies for one camera: its files, in order,
// each a letter with a start and end (seconds of the day), allowing slack
// seconds for the recorder's reaction (the alarm input is read every 300 ms,
// motion needs a few pictures to show).
struct Expected {
  char letter;
  int start_s, end_s;
  int slack;
};

inline void expect_files(const std::vector<Recording>& got, const std::vector<Expected>& want, int pre_seconds,
                  const std::string& camera) {
  SCOPED_TRACE(camera);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(got[i].name);
    EXPECT_EQ(got[i].letter, want[i].letter);
    EXPECT_NEAR(got[i].start_s, want[i].start_s, want[i].slack);
    EXPECT_NEAR(got[i].end_s, want[i].end_s, want[i].slack);
    if (i > 0 && want[i].start_s == want[i - 1].end_s) {
      EXPECT_EQ(got[i].start_s, got[i - 1].end_s) << "a file change leaves no gap";
    }
    check_recording(got[i], pre_seconds, kLengthTolerance);
  }
}

// A recording of start..end cut into files of at most max_seconds (the
// recorder changes files when one has run MaxRecordFileTime minutes less a
// second), each beginning where the last ended.
inline void add_span(std::vector<Expected>& out, char letter, int start_s, int end_s, int max_seconds,
                     int slack) {
  for (int s = start_s; s < end_s; s += max_seconds) out.push_back({letter, s, std::min(s + max_seconds, end_s), slack});
}

// Files of a recording from start to end that changes files whenever one
// has run max_seconds: the first begins near start (slack seconds, the
// recorder's reaction on a fast clock), each follows the last without a
// gap, each but the last runs max_seconds, the last ends near end.
inline void expect_span_files(const std::vector<Recording>& got, char letter, int start_s, int end_s,
                              int max_seconds, int slack, const std::string& camera, int pre_seconds = 0) {
  SCOPED_TRACE(camera);
  ASSERT_FALSE(got.empty());
  EXPECT_NEAR(got.front().start_s, start_s, slack);
  EXPECT_NEAR(got.back().end_s, end_s, slack);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].name);
    EXPECT_EQ(got[i].letter, letter);
    if (i > 0) {
      EXPECT_EQ(got[i].start_s, got[i - 1].end_s) << "a file change leaves no gap";
    }
    if (i + 1 < got.size()) {
      EXPECT_NEAR(got[i].span(), max_seconds, 3);
    } else {
      EXPECT_LE(got[i].span(), max_seconds + 3);
    }
    check_recording(got[i], i == 0 ? pre_seconds : 0, kLengthTolerance);
  }
  const int expected = (got.front().span() + (end_s - got.front().end_s) + max_seconds - 1) / max_seconds;
  EXPECT_NEAR(int(got.size()), expected, 1);
}

// The cards fall as far behind on a machine whose runnable threads outnumber
// its processors by half again (seen at twice: files a seventh short, named
// from pictures a minute late): such a run proves nothing about the recorder.
// The processors are those the test may run on: a CPU set (a container's,
// or taskset's) can give it fewer than the machine has.
inline bool machine_too_busy_for_the_fast_clock() {
  double load = 0;
  std::ifstream f("/proc/loadavg");
  if (!(f >> load)) return false;
  unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = unsigned(std::max(1, CPU_COUNT(&set)));
  return load > 1.5 * double(cpus);
}

// The scripted runs check file lengths against their names on a clock 60 to
// 120 times faster: under the sanitizers the simulated cards fall behind
// such a clock by many seconds, so those runs are left to the plain build.
inline bool fast_clock_outruns_the_cards() {
  return vqltest::kSlowdown > 1 || machine_too_busy_for_the_fast_clock();
}

class SiteRun : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    ASSERT_NE(port_, 0);
    // The simulated cards replay stored pictures: the run measures the
    // recorder, not the encoder.
    sim_ini_ = rectest::sim_cards_ini(4);
    ASSERT_NO_FATAL_FAILURE(vqltest::write_demo_site(root_, DEMO_SITE, port_));
    plat::register_library("Cardlink.DLL", CARDLINK_SO);
    plat::register_library("Encboard4.DLL", ENCBOARD_SO);
    plat::register_library("Vidhost.DLL", VIDHOST_SO);
    plat::register_library("kzio.DLL", KZIO_SO);
    plat::register_library("Diskreclaim.DLL", DISKRECLAIM_SO);
    simhw::card_controllers_reset();
    // The PCI access library as the recorder binds it at load.
    ASSERT_TRUE(pcimem::load());
  }

  void TearDown() override {
    if (runner_.joinable()) stop();
    pcimem::unload();
    plat::set_clock(nullptr);
    simhw::set_sim_config_for_test(std::nullopt);
    plat::clear_drive_overrides();
    simhw::card_controllers_reset();
  }

  // A registry value of the recorder's key, set as an operator's tool does.
  void set_option(const std::string& name, uint32_t value) {
    auto r = vqltest::run_program({WREG, "set", "HKEY_USERS\\.Default\\Software\\Orvn\\TKX5100-8Q", name,
                                   "dword", std::to_string(value)});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }

  // The site's configuration: the demo's four cameras on card 1, nothing
  // recording yet; the test sets schedules, alarms and motion.
  static rec::Configuration base_config() {
    rec::Configuration c;
    const char* titles[] = {"", "Gate", "Back door", "Yard", "Till"};
    for (int n = 1; n <= 4; ++n) {
      rec::CameraSettings& cam = c.cameras[size_t(n)];
      cam.Card = 1;
      cam.Channel = uint16_t(n);
      cam.CameraTitle = titles[n];
      cam.Active = true;
      cam.ShowTimeLabel = true;
      rec::RecordSchedule& s = c.schedules[size_t(n)];
      // Few pictures a second: the clock runs fast, the files stay small;
      // fill frames keep their time. A key picture comes every 25 pictures,
      // so a file may begin up to five seconds before or after its name.
      s.WkDayFS = s.WkendFS = s.AlarmFs = s.InstantFs = 5;
    }
    c.options.RLogoutContinue = true;
    c.options.AutoStartLogon = false;
    return c;
  }

  void write_config(const rec::Configuration& c) {
    for (int n = 1; n <= 4; ++n) {
      ASSERT_TRUE(rec::SaveCameraSettings(c, n));
      ASSERT_TRUE(rec::SaveRecorderSettings(c, n));
      ASSERT_TRUE(rec::SaveMotionArea(c, n));
    }
    ASSERT_TRUE(rec::SaveSystemSettings(c));
    ASSERT_TRUE(plat::write_private_profile_string("VidHost", "Port", std::to_string(port_), rec::kSystemIni));
    config_ = c;
  }

  // The upper half of the picture: the band in which the square moves, not
  // the burnt-in box of the lower right corner.
  static rec::CellMask upper_half() {
    rec::CellMask m{};
    for (int row = 0; row < 12; ++row)
      for (int col = 0; col < 32; ++col) m[size_t(row * 32 + col)] = 1;
    return m;
  }

  // The scripted runs' alarm and motion cameras: Back door records on its
  // alarm input (input 2) until ten seconds after the input falls quiet;
  // Yard on motion in the upper half of the picture, its scene (processor 2)
  // standing still until the script moves it.
  void alarm_and_motion_cameras(rec::Configuration& c) {
    c.schedules[2].AlarmOn = true;
    c.schedules[2].AlarmRecordingSec = 10;
    c.cameras[3].MotionDetectionEnable = true;
    c.cameras[3].Sensitivity = 60;
    c.cameras[3].DyncDelay = 5;
    c.cameras[3].MotionArea = upper_half();
    sim_ini_ += "[Dsp2]\r\nStillScene=1\r\n";
  }

  // Starts the recorder on a clock rate times faster whose wall clock shows
  // local_start ("yyyy-mm-dd hh:mm:ss"); returns once it records.
  void start(int rate, const std::string& local_start) {
    {
      std::ofstream f(root_.path() / "simhw.ini", std::ios::binary | std::ios::trunc);
      f << sim_ini_;
    }
    auto t = plat::parse_local_time(local_start);
    ASSERT_TRUE(t);
    clock_ = std::make_unique<plat::ScaledClock>(rate, *t);
    clock_origin_ = *t;
    cpu_wait_at_start_ = cpu_wait_us();
    started_real_ = std::chrono::steady_clock::now();
    plat::set_clock(clock_.get());
    form_ = nullptr;
    driver_ = 0;
    made_ = false;
    ended_ = false;
    runner_ = std::thread([this] {
      rec::ProgramOptions o;
      o.headless = true;
      o.form_made = [this](rec::TMainFrm& f) {
        form_ = &f;
        // The test's hand on the main thread: runs what it is sent.
        driver_ = plat::create_window("VqlSiteDriver", "", [](const plat::Msg& m) -> plat::LResult {
          if (m.message == kRunHere) (*reinterpret_cast<std::function<void()>*>(m.lparam))();
          return 0;
        });
        made_ = true;
      };
      exit_code_ = rec::RunRecstation(o);
      if (driver_) plat::destroy_window(driver_);
      driver_ = 0;
      made_ = true;
      ended_ = true;
    });
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!made_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(made_ && form_ && driver_) << "the recorder did not start";
    bool up = false;
    while (!up && !ended_ && std::chrono::steady_clock::now() < end) {
      on_main([&] { up = form_.load()->recording_thread_running(); });
      if (!up) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(up) << "the recording thread did not start (exit code " << exit_code_ << ")";
  }

  // Closes the recorder as SIGTERM does; its exit code.
  int stop() {
    if (!runner_.joinable()) return exit_code_;
    if (form_) plat::post_message(form_.load()->Handle(), rec::kWmExitRequest, 0, 0);
    runner_.join();
    form_ = nullptr;
    return exit_code_;
  }

  // Runs f on the recorder's main thread and waits for it.
  void on_main(std::function<void()> f) {
    ASSERT_TRUE(plat::send_message(driver_, kRunHere, 0, reinterpret_cast<plat::LParam>(&f), 0xFFFFFFFFu));
  }

  // ---- The world around the recorder ----

  // Waits (in real time) until the recorder's clock shows h:m:s of the day
  // `day` days after the start's day.
  void at(int h, int m, int s, int day = 0) {
    const plat::LocalTime start = plat::to_local(clock_start());
    plat::LocalTime target = start;
    target.hour = h;
    target.minute = m;
    target.second = s;
    target.millisecond = 0;
    const plat::WallTime when = plat::from_local(target) + std::chrono::hours(24) * day;
    while (plat::clock().wall() < when) {
      const auto left = when - plat::clock().wall();
      const auto real = std::chrono::duration_cast<std::chrono::microseconds>(left) / clock_->rate();
      std::this_thread::sleep_for(std::min<std::chrono::microseconds>(real, 20ms));
    }
  }
  // A script of the world around the recorder: each step's act at h:m:s of
  // the day `day` days after the start's day, in order.
  struct Step {
    int day, h, m, s;
    std::function<void()> act;
  };
  void play(const std::vector<Step>& script) {
    for (const Step& s : script) {
      at(s.h, s.m, s.s, s.day);
      s.act();
    }
  }
  plat::WallTime clock_start() const { return clock_origin_ ? *clock_origin_ : plat::WallTime{}; }

  // The operator. Log-in and log-out go through the main window's routines
  // (what its log-in dialog and its log-out button call).
  void operator_logs_in(const std::string& user) {
    on_main([&] { form_.load()->LogIn(user); });
  }
  void operator_logs_out() {
    on_main([&] { form_.load()->LogOut(); });
  }
  // The record button of a camera, on and off.
  void record_button(int camera, bool on) {
    on_main([&] { form_.load()->rings().PushRecordEvent(camera, on ? rec::kEvManualOn : rec::kEvManualOff); });
  }
  // The alarm inputs of card 1's controller (bit n-1 for input n). A change
  // is held until the recorder has read it twice: on the fast clock a short
  // pulse lasts a few real milliseconds, which a busy machine can let pass
  // between two of the recorder's reads. The run checks what the recorder
  // does with the inputs it reads, not the machine's pace.
  static void alarm_inputs(uint8_t bits) {
    simhw::CardController& c = simhw::card_controller(1);
    c.clear_log();
    c.set_inputs(bits);
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      int reads = 0;
      for (const simhw::ControllerTransaction& t : c.log())
        if (t.received.size() == 2 && t.received[0] == 0x00 && t.received[1] == 0x02 && t.reply.size() == 1 &&
            t.reply[0] == bits)
          ++reads;
      if (reads >= 2) return;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the recorder did not read the alarm inputs " << int(bits);
  }
  // The scene of a processor: its square moving or standing still.
  static void scene_moving(int processor, bool moving) {
    simhw::ProcessorFaults f = simhw::live_faults(processor);
    f.still_scene = !moving;
    simhw::set_processor_faults(processor, f);
  }

  // ---- Afterwards ----

  std::vector<Recording> recordings(std::vector<std::string>* unfinished = nullptr) const {
    std::vector<Recording> out;
    const fs::path base = root_.path() / "D" / "Vql-Video" / "Image";
    rectest::walk_finished(base, unfinished, [&](const fs::path& p, const rectest::FinishedName& n) {
      Recording f = recording_at(root_.path() / "D", p, n);
      out.push_back(f);
    });
    std::sort(out.begin(), out.end(), [](const Recording& a, const Recording& b) {
      if (a.camera_folder != b.camera_folder) return a.camera_folder < b.camera_folder;
      if (a.day != b.day) return a.day < b.day;
      return a.start_s < b.start_s;
    });
    return out;
  }
  std::map<std::string, std::vector<Recording>> by_camera(const std::vector<Recording>& all) const {
    std::map<std::string, std::vector<Recording>> m;
    for (const Recording& r : all) m[r.camera_folder].push_back(r);
    return m;
  }

  std::string journal() const {
    return read_text(root_.path() / "C" / "Windows" / "Fonts" / "Sys" / "Operate1.Drv");
  }
  // The error log's lines that nothing explains. Explained: the serial
  // peripheral's port (COMM, "COM1") does not exist on these machines, so
  // its open may fail and is logged.
  std::vector<std::string> error_lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_text(root_.path() / "C" / "Vql-Video" / "Error.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line.find("Serial port open error. Port:COM1") != std::string::npos) continue;
      out.push_back(line);
    }
    return out;
  }

  // On a clock 60 to 120 times faster, a moment of a loaded machine is
  // minutes of the clock: a simulated processor left silent past its limit
  // is restarted by the board library, one slow to start opens no channel
  // in its time, and the cards fall behind the clock. The load average, a
  // minute's mean taken at one moment, can miss such a spell; two things
  // seen over the run itself say it: the time runnable tasks waited for a
  // processor (the kernel's pressure figure, where it has one), and the
  // error log's lines for a processor that does not run (capture and
  // channel opens refused with -10, recordings with -19).
  std::string a_processor_fell_behind_the_fast_clock() const {
    for (const std::string& e : error_lines()) {
      const bool refused =
          e.find("its processor does not run") != std::string::npos ||
          e.find("Capture Error. ErrCode:-10") != std::string::npos ||
          (e.find("ErrCode:-19") != std::string::npos && (e.find("Start record error.FN:") != std::string::npos ||
                                                          e.find("Start Record Error. FN:") != std::string::npos ||
                                                          e.find("Post Record Error 20s. FN:") != std::string::npos));
      if (refused) return "a simulated processor fell behind the fast clock: " + e;
    }
    return "";
  }
  // The share of the run's real time in which some task waited for a
  // processor; over a third of it and the cards can fall behind the clock.
  std::string processors_were_crowded_during_the_run() const {
    const auto now_wait = cpu_wait_us();
    if (!now_wait || !cpu_wait_at_start_) return "";
    const double real_us =
        double(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_real_)
                   .count());
    const double share = real_us > 0 ? double(*now_wait - *cpu_wait_at_start_) / real_us : 0;
    if (share <= 1.0 / 3) return "";
    return "tasks waited for a processor " + std::to_string(int(share * 100)) + " % of the run's time";
  }
  // Empty when the run had the machine it needs; else why not.
  std::string why_the_machine_was_too_busy_for_the_fast_clock() const {
    if (machine_too_busy_for_the_fast_clock()) return "the load average is over one and a half per processor";
    if (auto why = processors_were_crowded_during_the_run(); !why.empty()) return why;
    return a_processor_fell_behind_the_fast_clock();
  }
  // The kernel's count of microseconds in which some runnable task waited
  // for a processor; none where the kernel keeps no such count.
  static std::optional<uint64_t> cpu_wait_us() {
    std::ifstream f("/proc/pressure/cpu");
    std::string word;
    while (f >> word)
      if (word.rfind("total=", 0) == 0) return std::stoull(word.substr(6));
    return std::nullopt;
  }

  static constexpr uint32_t kRunHere = plat::WM_USER + 0x7A0;
  vqltest::TempRoot root_;
  uint16_t port_ = 0;
  std::string sim_ini_;
  rec::Configuration config_;
  std::unique_ptr<plat::ScaledClock> clock_;
  std::optional<plat::WallTime> clock_origin_;
  std::optional<uint64_t> cpu_wait_at_start_;
  std::chrono::steady_clock::time_point started_real_{};
  std::thread runner_;
  std::atomic<bool> made_{false};
  std::atomic<bool> ended_{false};
  std::atomic<rec::TMainFrm*> form_{nullptr};
  std::atomic<plat::Hwnd> driver_{0};
  int exit_code_ = -1;
};

}  // namespace siterun
