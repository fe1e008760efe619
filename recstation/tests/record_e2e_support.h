// The recording thread end to end on the simulated cards: the real
// capture-card library (bound by ordinal, as the recorder binds it) over the
// real encoder-board library, video server and physical-memory library on
// one simulated card of four processors showing the test pattern with its
// moving square. The test thread stands in for the recorder's main window:
// it hands the boards' data notices to the library, and every 300 ms reads
// the card controller's alarm inputs over the PCI access library into the
// cameras' input levels, as the alarm timer does.
//
// Cameras: 1 records by schedule (the whole day), 2 on its alarm input
// (input 2 of the card's controller, pre-record 2 s), 3 on motion in the
// scene, 4 by the operator's button. Recordings go to drive D.
//
// After the run every file of the tree must have its final name, a start and
// end time that span its pictures, a frame count that is the number of
// pictures the file holds (ffprobe counts the same), and a sound recording
// file: fixed header, the chunks, an index over all of them, a key picture
// first.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/testing/chunk_tally.h"
#include "pcimem/library.h"
#include "platform/clock.h"
#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/testing/process.h"
#include "platform/testing/slowdown.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/sequencing.h"
#include "recstation/devices/card_calls.h"
#include "recstation/devices/channel_control.h"
#include "recstation/devices/controller_link.h"
#include "recstation/recording/main_thread.h"
#include "recstation/recording/record_control.h"
#include "recstation/recording/record_decision.h"
#include "recstation/state/config_store.h"
#include "recstation/tests/finished_names.h"
#include "simhw/card_controller.h"
#include "recstation/tests/helpers/null_seams.h"

namespace rece2e {

namespace fs = std::filesystem;
using namespace rec;

inline constexpr uint32_t kCardStream = 5024;
inline constexpr uint64_t kMB = 1048576;
inline constexpr uint8_t kAlarmInputOfCamera2 = 0x02;

// Motion detection as the motion dialogs' routines start and stop it: the
// whole picture watched.
class MotionHooks : public rec::testing::NullDecisionHooks {
 public:
  MotionHooks(CardCalls& calls, ChannelRecordStates& states, ConfigStore& config, plat::Hwnd window)
      : calls_(calls), states_(states), config_(config), window_(window) {}
  void start_motion_detection(int camera) override {
    const CameraSettings& cam = config_.snapshot()->cameras[size_t(camera)];
    MotionAreaMask all;
    all.fill(1);
    calls_.Set_VideoCheck_Option(cam.Card, cam.Channel, cam.Sensitivity, 0, all, window_, 1327);
    calls_.Check_Video(cam.Card, cam.Channel);
    states_[size_t(camera)].MotionDetectOn = true;
  }
  void stop_motion_detection(int camera) override {
    const CameraSettings& cam = config_.snapshot()->cameras[size_t(camera)];
    calls_.UnCheck_Video(cam.Card, cam.Channel);
    states_[size_t(camera)].MotionDetectOn = false;
  }

 private:
  CardCalls& calls_;
  ChannelRecordStates& states_;
  ConfigStore& config_;
  plat::Hwnd window_;
};

// A finished file: what its name reads, where it lies, and its camera.
struct FinishedFile : rectest::FinishedName {
  std::string path;
  std::string name;
  int camera = 0;
};

class RecorderE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::ofstream f(root_.path() / "simhw.ini");
      f << "[Processors]\r\nCount=4\r\n[Video]\r\nStandard=PAL\r\nSource=pattern\r\n";
    }
    root_.make_drive('D');
    // The machine's disk may be small: drive D reports room enough.
    plat::override_disk_space('D', {100000 * kMB, 50000 * kMB});
    ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
    plat::register_library("Cardlink.DLL", CARDLINK_SO);
    plat::register_library("Encboard4.DLL", ENCBOARD_SO);
    plat::register_library("Vidhost.DLL", VIDHOST_SO);
    plat::register_library("kzio.DLL", KZIO_SO);
    std::string error;
    calls_ = CardCalls::load(&error);
    ASSERT_NE(calls_, nullptr) << error;

    window_ = plat::create_window("Kos_TKX5100_8Q", "", [this](const plat::Msg& m) -> plat::LResult {
      if (m.message == kCardStream) {
        TMessage t{m.message, static_cast<int32_t>(m.wparam), static_cast<int32_t>(m.lparam), 0};
        calls_->Stream_Msg_Proc(&t);
      } else if (m.message == WM_RECORDER_NOTIFY) {
        notices_.push_back(int(m.wparam));
      }
      return 0;
    });
    ASSERT_NE(window_, 0u);
    const int32_t init = calls_->InitMem();
    ASSERT_TRUE(init == 0 || init == -215) << init;
    calls_->Set_Form_Hwnd(window_);

    simhw::card_controllers_reset();
    ASSERT_TRUE(pcimem::load());
    ASSERT_EQ(link_.ScanCardDevices(), 0);

    Configuration c;
    c.options.Drive = 1 << 3;
    for (int n = 1; n <= 4; ++n) {
      CameraSettings& cam = c.cameras[size_t(n)];
      cam.Card = 1;
      cam.Channel = uint16_t(n);
      cam.Active = true;
    }
    c.cameras[1].CameraTitle = "Till";
    c.cameras[2].CameraTitle = "Back door";
    c.cameras[3].CameraTitle = "Yard";
    // Camera 4 untitled.
    RecordSchedule& s1 = c.schedules[1];
    s1.WkDaySch = s1.WkendSch = true;  // start = end: the whole day
    RecordSchedule& s2 = c.schedules[2];
    s2.AlarmOn = true;
    s2.AlarmRecordingSec = 2;
    s2.PreAlarmOn = true;
    s2.PreAlarmSec = 2;
    c.cameras[3].MotionDetectionEnable = true;
    c.cameras[3].Sensitivity = 60;
    c.cameras[3].DyncDelay = 3;
    c.options.MaxRecordFileTime = 1;
    config_.publish(c);

    channels_ = std::make_unique<ChannelControl>(*calls_, config_, states_, view_);
    CardList cards;
    cards.count = 1;
    cards.present[1] = true;
    cards.channels[1] = 0x1E;
    channels_->set_cards(cards);
    hooks_ = std::make_unique<MotionHooks>(*calls_, states_, config_, window_);
    decision_ = std::make_unique<RecordDecision>(states_, rings_, calls_.get(), *hooks_);
    control_ = std::make_unique<RecordControl>(*calls_, config_, states_, *channels_);
    control_->set_computer_name("SHOP1");
    control_->set_cards_found(1);
    control_->set_main_window(window_);
    thread_ = std::make_unique<TMainThread>(config_, *decision_, *control_, *channels_,
                                            [] { return true; });
  }

  void TearDown() override {
    if (thread_) thread_->Stop();
    // Shut-down: every open recording stopped and given its final name.
    if (control_)
      for (int n = 1; n <= kCameras; ++n) control_->StopRecording(n, plat::local_time());
    if (calls_) {
      for (uint16_t ch = 1; ch <= 4; ++ch) calls_->Stop_Capture(1, ch);
      calls_->UnInitMem();
    }
    pump_for(std::chrono::milliseconds(0));
    thread_.reset();
    control_.reset();
    decision_.reset();
    channels_.reset();
    link_.ReleaseCardDevices();
    pcimem::unload();
    simhw::card_controllers_reset();
    if (window_ != 0) plat::destroy_window(window_);
    calls_.reset();
    plat::clear_drive_overrides();
  }

  // The main window's part: data notices, and the alarm pass every 300 ms.
  void pump_for(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    plat::Msg m;
    do {
      while (plat::peek_message(m, 0)) plat::dispatch_message(m);
      if (std::chrono::steady_clock::now() >= next_alarm_pass_) alarm_pass();
      if (std::chrono::steady_clock::now() >= until) break;
      if (plat::peek_message(m, 20)) plat::dispatch_message(m);
    } while (std::chrono::steady_clock::now() < until);
  }
  void alarm_pass() {
    next_alarm_pass_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    if (!thread_ || !thread_->running()) return;
    uint8_t bits = 0;
    if (link_.ReadAlarmInputs(1, &bits, 1) != 0) return;
    for (int input = 1; input <= 4; ++input)
      states_[size_t(input)].SensorLevel = uint8_t((bits >> (input - 1)) & 1);
  }
  void set_alarm_input(uint8_t bits) { simhw::card_controller(1).set_inputs(bits); }

  // Every file under the tree, as its final name reads.
  std::vector<FinishedFile> finished_files(std::vector<std::string>* unfinished) const {
    std::vector<FinishedFile> out;
    const fs::path base = root_.path() / "D" / "Vql-Video" / "Image" / "SHOP1";
    const std::map<std::string, int> cameras = {
        {"Till", 1}, {"Back door", 2}, {"Yard", 3}, {"Camera 4", 4}};
    rectest::walk_finished(base, unfinished, [&](const fs::path& p, const rectest::FinishedName& n) {
      FinishedFile f;
      static_cast<rectest::FinishedName&>(f) = n;
      f.name = p.filename().string();
      const std::string camera = p.parent_path().parent_path().filename().string();
      f.camera = cameras.count(camera) ? cameras.at(camera) : 0;
      const std::string day = p.parent_path().filename().string();
      f.path = "D:\\Vql-Video\\Image\\SHOP1\\" + camera + "\\" + day + "\\" + f.name;
      out.push_back(f);
    });
    std::sort(out.begin(), out.end(), [](const FinishedFile& a, const FinishedFile& b) {
      return a.camera != b.camera ? a.camera < b.camera : a.start_s < b.start_s;
    });
    return out;
  }

  // The recording-file checks and the agreement of name and contents.
  static void check_file(const FinishedFile& f, int pre_seconds) {
    SCOPED_TRACE(f.path);
    auto summary = aviformat::read_summary(f.path);
    ASSERT_TRUE(summary) << "no recording header";
    EXPECT_EQ(uint64_t(summary->riff_size) + 8 + aviformat::kTrailerSize, summary->file_size);
    const auto chunks = aviformat::walk_chunks(f.path);
    const auto [pictures, fill, speech, first_key] = vqltest::tally_chunks(chunks);
    EXPECT_TRUE(first_key);
    EXPECT_EQ(pictures, uint32_t(f.frames)) << "the name's frame count";
    EXPECT_EQ(summary->video_length, pictures + fill);
    auto index = aviformat::read_index(f.path);
    ASSERT_TRUE(index) << "no index";
    EXPECT_EQ(index->size(), chunks.size());
    // The pictures span the time between start and end (25 a second), plus
    // the pre-record before the start; a second either side for the
    // one-second resolution of the names. When the machine is loaded the
    // pictures reach the recording thread late, so the held pictures taken at
    // the start reach further back: a second more above, more again under the
    // sanitizers. Stale pictures (a minute of them) still fail. Under the
    // sanitizers the simulated processors also fall behind their frame clock
    // and skip pictures, and a file waits longer for its first key picture:
    // a second less below for each step of the slowdown.
    int span = f.end_s - f.start_s;
    if (span < 0) span += 86400;
    const double seconds = double(pictures + fill) / 25.0;
    const double lag = 1.0 * vqltest::kSlowdown;
    const double short_by = 1.0 * (vqltest::kSlowdown - 1);
    EXPECT_GE(seconds, span - 1.5 - short_by) << pictures << " pictures, " << fill << " fill";
    EXPECT_LE(seconds, span + pre_seconds + 1.5 + lag) << pictures << " pictures, " << fill << " fill";

    if (!vqltest::have_program("ffprobe")) return;
    auto host = plat::host_path(f.path);
    ASSERT_TRUE(host);
    auto r = vqltest::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream=nb_frames", "-of", "default=noprint_wrappers=1",
                                   host->string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("nb_frames=" + std::to_string(pictures + fill)), std::string::npos)
        << r.output << " (" << pictures << " pictures, " << fill << " fill frames)";
  }

  vqltest::TempRoot root_;
  std::unique_ptr<CardCalls> calls_;
  plat::Hwnd window_ = 0;
  std::vector<int> notices_;
  CountingBusTimer bus_timer_;
  PciControllerLink link_{bus_timer_};
  ConfigStore config_;
  ChannelRecordStates states_;
  RecordRings rings_;
  rec::HeadlessView view_;
  std::unique_ptr<MotionHooks> hooks_;
  std::unique_ptr<ChannelControl> channels_;
  std::unique_ptr<RecordDecision> decision_;
  std::unique_ptr<RecordControl> control_;
  std::unique_ptr<TMainThread> thread_;
  std::chrono::steady_clock::time_point next_alarm_pass_{};
};

}  // namespace rece2e
