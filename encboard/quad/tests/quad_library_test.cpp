// The four-port build's exports on the simulated four-port processors:
// bring-up counts four channels a processor, handle 0 and handles of a
// processor that is not running are closed channels, notices and the
// stream callback name the port, each port records into its own file, and a
// processor that falls silent is restarted with each port's own encoder word
// and bit rate, and a processor slow to come up is tried again until it
// answers.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "encboard/aviformat/testing/chunk_tally.h"
#include "encboard/encboard.h"
#include "encboard/host_calls.h"
#include "encboard/logs.h"
#include "encboard/osd.h"
#include "encboard/overlay.h"
#include "encboard/quad/quad_host.h"
#include "encboard/tests/record_support.h"
#include "encboard/tests/running_clock.h"
#include "encboard/tests/text_counts.h"
#include "encboard/bringup_retry.h"
#include "encboard/settings.h"
#include "encboard/timeouts.h"
#include "platform/ini.h"
#include "platform/testing/children.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/recording_faults.h"
#include "platform/clock.h"
#include "platform/testing/slowdown.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/tmpfs_drive.h"
#include "simhw/processor_manager.h"
#include "simhw/sim_config.h"

extern "C" {
int32_t SwapAudioIn(int32_t handle1, int32_t handle2);
int32_t ResetAudioInDir(int32_t handle);
int32_t SendSignalToWatchDog(void);
int32_t SetPrepRecodeTime(int32_t handle, int32_t seconds);
int32_t AviStreamCaptureStart(int32_t handle, const char* file_name);
int32_t AviStreamCaptureCut(int32_t handle);
}

namespace {

using namespace encboard;
using namespace encboard::quad;
using vqltest::kSlowdown;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

std::mutex g_streams_mu;
std::vector<uint32_t> g_stream_numbers;
void on_stream(uint32_t number, uint32_t, const void*, int32_t, int32_t) {
  std::lock_guard lk(g_streams_mu);
  g_stream_numbers.push_back(number);
}

// A processor whose program is started again comes back healthy: its fault
// is taken away just before the start.
std::atomic<bool> g_heal{false};
tmmanStatus start_healed(tmmanHandle dsp) {
  if (g_heal.load()) simhw::set_processor_faults(0, {});
  return tmmanDSPStart(dsp);
}

class QuadLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_host_calls();
    g_heal.store(false);
    host_calls().DSPStart = start_healed;  // before any thread reads the table
    Timeouts t;
    t.stop_ms = 3000 * kSlowdown;
    t.snapshot_ms = 3000 * kSlowdown;
    t.detect_ms = 3000 * kSlowdown;
    set_timeouts_for_tests(t);
    // The bring-up wait is the product's: a processor's first answer may be
    // late on a loaded machine, and only a processor that fails waits it out.
    set_quad_timeouts_for_tests({1500u * kSlowdown, 9000u * kSlowdown});
    config_.source = "pattern";
    std::lock_guard lk(g_streams_mu);
    g_stream_numbers.clear();
  }
  void TearDown() override {
    DeInitDSPs();
    RegStreamReadCallback(nullptr);
    RegisterMessageNotifyHandle(0, 0);
    set_quad_timeouts_for_tests({});
    reset_timeouts_for_tests();
    set_verbose(false);
    plat::set_message_box_log(nullptr);
    plat::set_clock(nullptr);
    reset_host_calls();
    simhw::set_sim_config_for_test(std::nullopt);
  }
  int init(int processors) {
    config_.processors = processors;
    simhw::set_sim_config_for_test(config_);
    return InitDSPs();
  }
  // Brings up `processors` healthy processors and stops the test at once when
  // one did not come up in time (a loaded machine), before anything uses its
  // host.
  void up(int processors) {
    ASSERT_EQ(init(processors), 4 * processors);
    ASSERT_EQ(GetTotalChannels(), 4 * processors) << "a processor did not come up within the bring-up wait";
    for (int p = 0; p < processors; ++p) ASSERT_NE(running_host(p), nullptr) << p;
  }
  // The block in use, read as the channel operations read it: under the
  // block lock that a restart takes when it replaces the block.
  static PortBlock& port_block(int processor, int port) {
    QuadHost* h = quad_host(processor);
    std::shared_lock lk(h->block_mutex);
    return h->block()->ports[port];
  }

  // The ports the library's notices (message 5024) name, in the order they
  // were posted to a window of the test's own, which goes with it.
  struct ServedPorts {
    ~ServedPorts() {
      if (window != 0) plat::destroy_window(window);
    }
    std::mutex mu;
    std::vector<uint32_t> ports;
    plat::Hwnd window = 0;
    // Dispatches the notices waiting and says how many have come so far.
    size_t count() {
      plat::Msg m;
      while (plat::peek_message(m, 10)) plat::dispatch_message(m);
      std::lock_guard lk(mu);
      return ports.size();
    }
  };
  // Gives `served` its window, registers it for the notices and starts
  // motion detection on the four ports of processor 0: from then on each
  // wake with data posts one notice.
  static void watch_motion(ServedPorts& served, const char* window_class) {
    served.window = plat::create_window(window_class, "", [&served](const plat::Msg& m) -> plat::LResult {
      if (m.message == 5024) {
        std::lock_guard lk(served.mu);
        served.ports.push_back(uint32_t(m.wparam));
      }
      return 0;
    });
    ASSERT_NE(served.window, 0u);
    RegisterMessageNotifyHandle(served.window, 5024);
    for (int h = 1; h <= 4; ++h) ASSERT_EQ(StartMotionDetection(h), 0);
  }

  vqltest::TempRoot root_;
  simhw::SimConfig config_;
};

TEST_F(QuadLibraryTest, FourChannelsAProcessorAndHandleZeroIsAClosedChannel) {
  ASSERT_NO_FATAL_FAILURE(up(2));
  EXPECT_EQ(GetTotalDSPs(), 8);
  EXPECT_EQ(GetTotalChannels(), 8);
  EXPECT_EQ(GetChannelInfo(1), 20);
  EXPECT_EQ(GetChannelHandle(5), 6);
  EXPECT_EQ(GetChannelHandle(8), 0) << "processor 2 is not running: 0, not -1";
  EXPECT_EQ(SendSignalToWatchDog(), -1);

  // Every channel operation answers handle 0, and a handle of a processor
  // that is not running (9: processor 2), as a closed channel.
  uint8_t buf[152064];
  uint32_t len = 0, type = 0, standard = 0;
  int32_t v = 0;
  uint16_t st = 0;
  ChannelRect rect{0, 0, 352, 288};
  OsdLineRecord line;
  const std::vector<std::pair<const char*, std::function<int32_t(int32_t)>>> ops = {
      {"ChannelClose", [](int32_t h) { return ChannelClose(h); }},
      {"StartVideoPreview", [&](int32_t h) { return StartVideoPreview(h, 0, &rect, 0, 0, 0); }},
      {"StopVideoPreview", [](int32_t h) { return StopVideoPreview(h); }},
      {"SetVideoPara", [](int32_t h) { return SetVideoPara(h, 1, 2, 3, 4); }},
      {"GetVideoPara", [&](int32_t h) { return GetVideoPara(h, &standard, &v, &v, &v, &v); }},
      {"GetVideoSignal", [](int32_t h) { return GetVideoSignal(h); }},
      {"SetStreamType", [](int32_t h) { return SetStreamType(h, 3); }},
      {"GetStreamType", [&](int32_t h) { return GetStreamType(h, &st); }},
      {"StartMotionDetection", [](int32_t h) { return StartMotionDetection(h); }},
      {"SetIBPMode", [](int32_t h) { return SetIBPMode(h, 25, 0, 0, 25); }},
      {"SetupBitrateControl", [](int32_t h) { return SetupBitrateControl(h, 1000); }},
      {"SetOsdDisplayMode", [&](int32_t h) { return SetOsdDisplayMode(h, 0, 0, 0, &line, &line); }},
      {"StartNetVideoCapture", [](int32_t h) { return StartNetVideoCapture(h); }},
      {"StopNetVideoCapture", [](int32_t h) { return StopNetVideoCapture(h); }},
      {"ReadStreamData", [&](int32_t h) { return ReadStreamData(h, buf, &len, &type); }},
      {"SetRotateAngle", [](int32_t h) { return SetRotateAngle(h, 90); }},
      {"ZoomViewPset", [](int32_t h) { return ZoomViewPset(h, 0, 0, 100, 100); }},
      {"HightdefinitionSet", [](int32_t h) { return HightdefinitionSet(h); }},
      {"SetRecMode", [](int32_t h) { return SetRecMode(h, 1); }},
      {"iicRead", [&](int32_t h) { return iicRead(h, 0x40, 0, &v); }},
      {"SnapBitMap", [](int32_t h) { return SnapBitMap(h, "C:\\snap.bmp"); }},
      {"ReInitDsp", [](int32_t h) { return ReInitDsp(h); }},
  };
  for (int32_t handle : {0, 9, -3}) {
    for (const auto& [name, op] : ops) EXPECT_EQ(op(handle), -19) << name << " handle " << handle;
    EXPECT_EQ(ReadBitStreamData(handle, buf, &len), 0) << handle;
    EXPECT_EQ(AviStreamCaptureCut(handle), 0) << handle;
    EXPECT_EQ(SetVideoCover(handle, buf), 1) << handle;
    EXPECT_EQ(FrDetect(handle), 1) << handle;
    EXPECT_EQ(SwapAudioIn(handle, 1), -1) << handle;
    EXPECT_EQ(ResetAudioInDir(handle), -1) << handle;
    EXPECT_EQ(DspTestSend(handle), 0) << handle;
  }
  EXPECT_FALSE(plat::file_exists("C:\\snap.bmp"));

  // Index 5 is processor 1, port 1.
  EXPECT_EQ(ChannelOpen(5), 6);
  EXPECT_EQ(load_word(quad_host(1)->block()->port_open_mask), 0x2u);
  EXPECT_EQ(ChannelOpen(9), 0);
  EXPECT_EQ(ChannelClose(6), 0);
  EXPECT_EQ(load_word(quad_host(1)->block()->port_open_mask), 0u);

  // Brightness and the motion precision are one setting for the four ports.
  ASSERT_EQ(SetVideoPara(2, 40, 50, 60, 70), 0);
  int32_t b = 0, c = 0, s = 0, h = 0;
  ASSERT_EQ(GetVideoPara(4, &standard, &b, &c, &s, &h), 0);
  EXPECT_EQ(b, 40);
  EXPECT_EQ(c, 50);
  EXPECT_EQ(s, 60);
  EXPECT_EQ(h, 70);
  EXPECT_EQ(standard, kStdCodePal);
  // The audio bit of the stream type switches port 0's audio encoding.
  ASSERT_EQ(SetStreamType(3, 1), 0);
  EXPECT_EQ(load_word(port_block(0, 0).command) & PortAudioOn, 0u);
  ASSERT_EQ(SetStreamType(3, 3), 0);
  EXPECT_EQ(load_word(port_block(0, 0).command) & PortAudioOn, uint32_t(PortAudioOn));
  ASSERT_EQ(GetStreamType(3, &st), 0);
  EXPECT_EQ(st, 3);
}

// A port's zoom rectangle is clamped to the picture before its corners are
// put in order, as on the main build; an empty one is refused and leaves the
// port's zoom words as they were.
TEST_F(QuadLibraryTest, AZoomRectangleIsClampedThenOrderedAndAnEmptyOneRefused) {
  ASSERT_NO_FATAL_FAILURE(up(1));
  struct Case {
    int32_t l, t, r, b;
    int32_t rc;
    std::array<int32_t, 4> zoom;
  };
  const Case cases[] = {
      {100, 50, 900, 700, 0, {100, 50, 704, 576}},
      {300, 200, 100, 80, 0, {100, 80, 300, 200}},
      {-20, -5, 50, 60, 0, {0, 0, 50, 60}},
      {800, 10, 900, 90, 0, {704, 10, 800, 90}},  // only right is clamped, then exchanged
      {704, 10, 900, 90, -2, {704, 10, 800, 90}},  // right clamps onto left
      {10, 90, 20, 90, -2, {704, 10, 800, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.l << "," << c.t << "," << c.r << "," << c.b);
    ASSERT_EQ(ZoomViewPset(3, c.l, c.t, c.r, c.b), c.rc);
    const PortBlock& b = port_block(0, 2);
    std::array<int32_t, 4> zoom;
    for (int i = 0; i < 4; ++i) zoom[size_t(i)] = int32_t(load_word(reinterpret_cast<const uint32_t&>(b.zoom[i])));
    EXPECT_EQ(zoom, c.zoom);
  }
}

TEST_F(QuadLibraryTest, NoProcessorComingUpStillCountsFourChannelsEach) {
  simhw::ProcessorFaults f;
  f.fails_to_load = true;
  config_.faults = {f, f};
  ASSERT_EQ(init(2), 8);
  EXPECT_EQ(GetTotalChannels(), 0);
  EXPECT_EQ(GetChannelInfo(0), -5);
  EXPECT_EQ(ChannelOpen(0), 0);
  EXPECT_FALSE(overlay_exists());
}

// The verbose files of this build: only when [Msg] "tp0" counts down at
// bring-up; error lines in "c:\DspSta.Log", one "tt%d.txt" line per service
// thread; the [Msg] switches read as eight-character texts.
TEST_F(QuadLibraryTest, VerboseFilesAndTextSwitches) {
  const auto file = [&](const char* name) { return vqltest::read_text(root_.path() / "C" / name); };
  simhw::ProcessorFaults fails;
  fails.fails_to_load = true;
  config_.faults = {{}, fails};
  ASSERT_EQ(init(2), 8);
  DeInitDSPs();
  EXPECT_EQ(file("tt0.txt"), "");
  EXPECT_EQ(file("DspSta.Log"), "");

  ASSERT_TRUE(plat::write_private_profile_string("Msg", "tp0", "2", kSettingsFile));
  ASSERT_EQ(init(2), 8);
  EXPECT_TRUE(verbose());
  EXPECT_EQ(plat::get_private_profile_string("Msg", "tp0", "", kSettingsFile), "1");
  EXPECT_EQ(file("tt0.txt").rfind("TmmanDspInfo[0].ThreadHandle(", 0), 0u) << file("tt0.txt");
  // The line names the service thread that runs: its identifier is never 0.
  EXPECT_EQ(file("tt0.txt").find("ThreadId(0)"), std::string::npos) << file("tt0.txt");
  EXPECT_NE(file("tt0.txt").find("ThreadId("), std::string::npos) << file("tt0.txt");
  EXPECT_EQ(file("tt1.txt"), "");
  const std::string log = file("DspSta.Log");
  EXPECT_NE(log.find("\nMessage      FInitDsp(1) Faild:Code [..[-5]..]\n("), std::string::npos) << log;
  EXPECT_NE(log.find("InitDsp(1) Faild:Code [..[-5]..]"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "C" / "Windows" / "DspSta.txt"));

  const std::vector<std::pair<const char*, bool>> switches = {
      {"00000000", false}, {"0", true}, {"1", true}, {"abc", true}, {"000000001", false}};
  for (const auto& [text, on] : switches) {
    ASSERT_TRUE(plat::write_private_profile_string("Msg", "tp1", text, kSettingsFile));
    EXPECT_EQ(msg_switch("tp1"), on) << text;
  }
}

// A snapshot that cannot be written (a drive that fills before the header
// is out or in the middle of the pixels, a folder that is not there)
// answers -1, says why in the error log, once, and leaves no cut picture:
// an older snapshot under the asked name stays byte for byte as it was. The
// next one is whole.
TEST_F(QuadLibraryTest, ASnapshotThatCannotBeWrittenLeavesTheNameAsItWasAndIsLogged) {
  ASSERT_EQ(init(1), 4);
  plat::create_directory("C:\\Snap");
  const std::filesystem::path host = root_.path() / "C" / "Snap" / "cut.bmp";
  constexpr size_t kNoFault = SIZE_MAX;
  struct Case {
    const char* what;
    const char* name;
    size_t allow;  // bytes the drive takes before it is full
    int error;
    const char* older;  // what the name held before, if anything
  };
  const Case cases[] = {
      {"nothing written", "C:\\Snap\\cut.bmp", 0, ENOSPC, nullptr},
      {"header only", "C:\\Snap\\cut.bmp", 54, ENOSPC, nullptr},
      {"pixels cut", "C:\\Snap\\cut.bmp", 54 + 10000, ENOSPC, nullptr},
      {"pixels cut over an older snapshot", "C:\\Snap\\cut.bmp", 54 + 10000, ENOSPC, "an older snapshot"},
      {"nothing written over an older snapshot", "C:\\Snap\\cut.bmp", 0, ENOSPC, "an older snapshot"},
      {"no such folder", "C:\\NoSnap\\cut.bmp", kNoFault, ENOENT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(host);
    if (c.older != nullptr) std::ofstream(host, std::ios::binary) << c.older;
    std::atomic<size_t> taken{0};
    // Every file of the folder, the asked name or any other, is on the full
    // drive.
    plat::set_write_fault([&](int fd, size_t n) -> std::optional<plat::WriteFault> {
      std::error_code ec;
      const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
      if (ec || c.allow == kNoFault || target.parent_path() != host.parent_path()) return std::nullopt;
      const size_t before = taken.fetch_add(n);
      if (before + n <= c.allow) return std::nullopt;
      return plat::WriteFault{before < c.allow ? c.allow - before : 0, ENOSPC};
    });
    const int32_t r = SnapBitMap(2, c.name);
    plat::set_write_fault(nullptr);
    EXPECT_EQ(r, -1);
    if (c.older != nullptr) EXPECT_EQ(vqltest::read_text(host), c.older);
    else EXPECT_FALSE(std::filesystem::exists(host));
    // Nothing else is left in the folder (no part of the picture under
    // another name).
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(host.parent_path())) ++entries;
    EXPECT_EQ(entries, c.older != nullptr ? 1u : 0u);
    const std::string log = vqltest::read_text(root_.path() / "C" / "DspSta.Log");
    const std::string said = "\nMessage      SnapBitMap(2): " + std::string(c.name) + " not written, " +
                             std::string(std::strerror(c.error)) + "(";
    EXPECT_EQ(enctest::count_of(log, said), 1u) << log;
    // The log starts again for the next case.
    std::filesystem::remove(root_.path() / "C" / "DspSta.Log");
  }

  // Whole over the older one.
  ASSERT_EQ(SnapBitMap(2, "C:\\Snap\\cut.bmp"), 0);
  EXPECT_EQ(std::filesystem::file_size(host), 54u + 352u * 288u * 2u);
  EXPECT_EQ(vqltest::read_text(host).substr(0, 2), "BM");
}

// A recording start whose file cannot be made (its folder is not there, a
// drive out of inodes, a drive remounted read-only) answers -1, as the main
// build does: the writer has told the system's reason before the call
// returns, no file is left and the port does not record. Once the drive can
// take the file, the same start records. (The drive of its own needs the
// right to mount; without it only the missing folder is tried.)
TEST_F(QuadLibraryTest, ARecordingStartWhoseFileCannotBeMadeFailsWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(up(1));
  vqltest::TmpfsDrive drive(root_.path() / "E", 64u << 20, 256);
  std::mutex mu;
  std::vector<int> not_made;
  plat::set_recording_loss_reporter([&](const plat::RecordingLoss& l) {
    std::lock_guard lk(mu);
    if (l.kind == plat::RecordingLoss::Kind::NotMade) not_made.push_back(l.error);
  });
  struct Case {
    const char* what;
    int error;
    bool needs_drive;
    std::function<bool()> fault;
    std::function<void()> mend;
  };
  const Case cases[] = {
      {"its folder is not there", ENOENT, false, [] { return true; },
       [] { ASSERT_TRUE(plat::create_directory("E:\\quad")); }},
      {"the drive is out of inodes", ENOSPC, true, [&] { return drive.take_inodes() > 0; },
       [&] { drive.give_back_inodes(); }},
      {"the drive is read-only", EROFS, true, [&] { return drive.set_read_only(true); },
       [&] { ASSERT_TRUE(drive.set_read_only(false)); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_drive && !drive.mounted()) {
      std::printf("not tried (%s): %s\n", c.what, drive.why_not().c_str());
      continue;
    }
    const std::string name = "E:\\quad\\" + std::to_string(++n) + ".avi";
    ASSERT_TRUE(c.fault());
    {
      std::lock_guard lk(mu);
      not_made.clear();
    }
    EXPECT_EQ(AviStreamCaptureStart(2, name.c_str()), -1);
    {
      std::lock_guard lk(mu);
      EXPECT_EQ(not_made, std::vector<int>{c.error});
    }
    EXPECT_FALSE(plat::file_exists(name));
    EXPECT_FALSE(quad_host(0)->recorder->recording(1));
    EXPECT_EQ(AviStreamCaptureCut(2), 0);
    ASSERT_NO_FATAL_FAILURE(c.mend());
    ASSERT_EQ(AviStreamCaptureStart(2, name.c_str()), 0);
    const uint64_t from = quad_host(0)->wakes.load();
    ASSERT_TRUE(eventually([&] { return quad_host(0)->wakes.load() > from + 30; }));
    const int32_t pictures = AviStreamCaptureCut(2);
    EXPECT_GT(pictures, 0);
    const auto r = enctest::read_recording(name);
    EXPECT_EQ(r.pictures, uint32_t(pictures));
    EXPECT_EQ(r.decode_errors, 0);
  }
  plat::set_recording_loss_reporter({});
}

TEST_F(QuadLibraryTest, PortsRecordTheirOwnFilesAndNoticesNameProcessorTimesFourPlusPort) {
  ASSERT_NO_FATAL_FAILURE(up(2));
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint32_t>> notices;
  const plat::Hwnd window = plat::create_window("QuadNotices", "", [&](const plat::Msg& m) -> plat::LResult {
    if (m.message == 5024) {
      std::lock_guard lk(mu);
      notices.emplace_back(uint32_t(m.wparam), uint32_t(m.lparam));
    }
    return 0;
  });
  ASSERT_NE(window, 0u);
  RegisterMessageNotifyHandle(window, 5024);
  RegStreamReadCallback(on_stream);
  // Handle 6: processor 1, port 1 streams to the network.
  ASSERT_EQ(ChannelOpen(5), 6);
  ASSERT_EQ(StartNetVideoCapture(6), 0);
  plat::create_directory("C:\\quad");
  const char* files[4] = {"C:\\quad\\1.avi", "C:\\quad\\2.avi", "C:\\quad\\3.avi", "C:\\quad\\4.avi"};
  for (int port = 0; port < 4; ++port) {
    ASSERT_EQ(ChannelOpen(port), port + 1);
    ASSERT_EQ(SetIBPMode(port + 1, 10, 0, 0, 25), 0);
    ASSERT_EQ(AviStreamCaptureStart(port + 1, files[port]), 0);
  }
  auto count_notices = [&] {
    plat::Msg m;
    while (plat::peek_message(m, 10)) plat::dispatch_message(m);
    std::lock_guard lk(mu);
    return notices.size();
  };
  ASSERT_TRUE(eventually([&] { return count_notices() >= 10; }));
  {
    std::lock_guard lk(mu);
    for (auto [w, l] : notices) {
      EXPECT_EQ(w, 5u);
      EXPECT_EQ(l, 6u);
    }
  }
  // The recordings run until each has a few seconds of pictures.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(g_streams_mu);
    return g_stream_numbers.size() >= 40;
  }));
  {
    std::lock_guard lk(g_streams_mu);
    for (uint32_t n : g_stream_numbers) EXPECT_EQ(n, 6u) << "the callback names the port by its handle";
  }
  for (int port = 0; port < 4; ++port) {
    const int32_t pictures = AviStreamCaptureCut(port + 1);
    EXPECT_GT(pictures, 10) << port;
    const auto r = enctest::read_recording(files[port]);
    EXPECT_EQ(r.pictures, uint32_t(pictures)) << port;
    EXPECT_TRUE(r.first_is_key) << port;
    EXPECT_EQ(r.decode_errors, 0) << port;
    EXPECT_EQ(enctest::ffmpeg_decode_errors(files[port]), "") << port;
  }
  plat::destroy_window(window);
}

// One wake serves one port, in turn: with motion detection on all four
// ports, each wake posts one motion notice, for ports 0, 1, 2, 3, 0, ...
TEST_F(QuadLibraryTest, EachWakeServesTheNextPort) {
  ASSERT_NO_FATAL_FAILURE(up(1));
  ServedPorts served;
  ASSERT_NO_FATAL_FAILURE(watch_motion(served, "QuadMotion"));
  // The notices posted once all four ports watch.
  const size_t from = served.count();
  ASSERT_TRUE(eventually([&] { return served.count() >= from + 12; }));
  std::lock_guard lk(served.mu);
  const std::vector<uint32_t>& ports = served.ports;
  for (size_t i = ports.size() - 8; i < ports.size(); ++i)
    EXPECT_EQ(ports[i], (ports[i - 1] + 1) % 4) << i;
  // A notice's motion grid is read with the port's handle.
  uint8_t grid[412];
  uint32_t len = sizeof grid, type = 0;
  ASSERT_EQ(ReadStreamData(int32_t(ports.back()) + 1, grid, &len, &type), 0);
  EXPECT_EQ(type, 16u);
  EXPECT_EQ(len, 412u);
  for (int h = 1; h <= 4; ++h) ASSERT_EQ(StopMotionDetection(h), 0);
}

// A recording after a high-definition one within 50 s is again 704 wide;
// with a pre-record time set a file still begins at the port's next key
// picture (no history is held); a raw picture is read once.
TEST_F(QuadLibraryTest, RecordingSizesPreRecordAndRawPictures) {
  ASSERT_NO_FATAL_FAILURE(up(1));
  plat::create_directory("C:\\quad");
  ASSERT_EQ(SetIBPMode(2, 50, 0, 0, 25), 0);
  ASSERT_EQ(SetRecMode(2, 1), 0);
  ASSERT_EQ(AviStreamCaptureStart(2, "C:\\quad\\d1.avi"), 0);
  ASSERT_TRUE(eventually([] { return quad_host(0)->wakes.load() > 20; }));
  AviStreamCaptureCut(2);
  ASSERT_EQ(SetRecMode(2, 0), 0);
  ASSERT_EQ(SetPrepRecodeTime(2, 10), 0);
  ASSERT_EQ(AviStreamCaptureStart(2, "C:\\quad\\after.avi"), 0);
  const uint64_t from = quad_host(0)->wakes.load();
  ASSERT_TRUE(eventually([&] { return quad_host(0)->wakes.load() > from + 25; }));
  const int32_t pictures = AviStreamCaptureCut(2);
  for (const char* f : {"C:\\quad\\d1.avi", "C:\\quad\\after.avi"}) {
    const auto summary = aviformat::read_summary(f);
    ASSERT_TRUE(summary) << f;
    EXPECT_EQ(summary->width, 704u) << f;
    EXPECT_EQ(summary->height, 576u) << f;
  }
  EXPECT_GT(pictures, 0);
  const auto r = enctest::read_recording("C:\\quad\\after.avi");
  EXPECT_TRUE(r.first_is_key);
  EXPECT_EQ(r.pictures, uint32_t(pictures));

  // Raw pictures of port 3: the flag set means one is ready; the next read
  // without a new picture gives length 0.
  ASSERT_EQ(StartNetVideoCapture(4), 0);
  ASSERT_TRUE(eventually([] { return load_word(quad_host(0)->block()->ports[3].picture_flag) == 1; }));
  ASSERT_EQ(StopNetVideoCapture(4), 0);
  const uint64_t stopped = quad_host(0)->wakes.load();
  ASSERT_TRUE(eventually([&] { return quad_host(0)->wakes.load() > stopped + 2; }));
  std::vector<uint8_t> picture(152064);
  uint32_t len = 0;
  ASSERT_EQ(ReadBitStreamData(4, picture.data(), &len), 1);
  EXPECT_EQ(len, 152064u);
  len = 0;
  ASSERT_EQ(ReadBitStreamData(4, picture.data(), &len), 1);
  EXPECT_EQ(len, 0u);
}

TEST_F(QuadLibraryTest, ASilentProcessorRestartsWithEachPortsOwnEncoderWordAndBitRate) {
  ASSERT_NO_FATAL_FAILURE(up(1));
  plat::create_directory("C:\\quad");
  // Port 2 records; each port is given a bit rate, a key interval and frame
  // rate, and a quantiser of its own.
  ASSERT_EQ(AviStreamCaptureStart(3, "C:\\quad\\r.avi"), 0);
  struct PortSetting {
    int32_t bit_rate, key_interval, frame_rate, quantiser;
  };
  const PortSetting settings[4] = {{256000, 25, 25, 4}, {384000, 50, 12, 9}, {768000, 30, 12, 7}, {1024000, 10, 5, 15}};
  std::array<uint32_t, 4> words{};
  for (int port = 0; port < 4; ++port) {
    const PortSetting& s = settings[port];
    ASSERT_EQ(SetupBitrateControl(port + 1, s.bit_rate), 0);
    ASSERT_EQ(SetIBPMode(port + 1, s.key_interval, 0, 0, s.frame_rate), 0);
    ASSERT_EQ(SetDefaultQuant(port + 1, s.quantiser, 0, 0), 0);
    words[size_t(port)] = load_word(port_block(0, port).encoder_word);
    EXPECT_EQ((words[size_t(port)] >> 6) & 0x1F, uint32_t(s.frame_rate)) << port;
    EXPECT_EQ((words[size_t(port)] >> 11) & 0xFF, uint32_t(s.key_interval)) << port;
    EXPECT_EQ((words[size_t(port)] >> 20) & 0x1F, uint32_t(s.quantiser)) << port;
  }
  ASSERT_TRUE(eventually([] { return quad_host(0)->wakes.load() > 25; }));

  g_heal.store(true);
  const uint32_t starts = simhw::processor_start_count(0);
  simhw::ProcessorFaults silent;
  silent.silent_after_s = 1;
  simhw::set_processor_faults(0, silent);
  ASSERT_TRUE(eventually([&] { return simhw::processor_start_count(0) > starts; }));
  ASSERT_TRUE(eventually([] {
    QuadHost* h = quad_host(0);
    return h->running.load() && simhw::processor_running(0) && h->wakes.load() > 0;
  }));
  ASSERT_TRUE(eventually([] { return GetVideoSignal(1) == 0; }));
  // The processor records (port 2), so every port captures again, each
  // with its own word and bit rate.
  for (int port = 0; port < 4; ++port) {
    SCOPED_TRACE(port);
    PortAccess a(port + 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(load_word(a.port_block().encoder_word) & ~7u, words[size_t(port)] & ~7u);
    EXPECT_EQ(load_word(a.port_block().bit_rate), uint32_t(settings[port].bit_rate));
    EXPECT_NE(load_word(a.port_block().command) & PortCaptureOn, 0u);
  }
  // Port 2's recording goes on in its file after the restart.
  const uint64_t before = quad_host(0)->wakes.load();
  ASSERT_TRUE(eventually([&] { return quad_host(0)->wakes.load() > before + 50; }));
  const int32_t pictures = AviStreamCaptureCut(3);
  EXPECT_GT(pictures, 5);
  const auto r = enctest::read_recording("C:\\quad\\r.avi");
  EXPECT_EQ(r.pictures, uint32_t(pictures));
  EXPECT_EQ(r.decode_errors, 0);
  EXPECT_EQ(enctest::ffmpeg_decode_errors("C:\\quad\\r.avi"), "");
}

// A restart keeps a processor running: its ports open while the restart
// holds the block (the recorder's start-up does not give up on them), those
// of a processor that never came up do not.
TEST_F(QuadLibraryTest, PortsOfARestartingProcessorOpenThoseOfAFailedBringUpDoNot) {
  simhw::ProcessorFaults fails;
  fails.fails_to_load = true;
  config_.faults = {{}, fails};
  ASSERT_EQ(init(2), 8);
  EXPECT_EQ(ChannelOpen(4), 0) << "processor 1 never came up";
  // Processor 0 falls silent and the program its restart loads does not
  // answer: the restart holds it.
  simhw::ProcessorFaults never;
  never.never_answers = true;
  config_.faults = {never, fails};
  simhw::set_sim_config_for_test(config_);
  const uint32_t starts = simhw::processor_start_count(0);
  simhw::ProcessorFaults silent;
  silent.silent_after_s = 1;
  simhw::set_processor_faults(0, silent);
  ASSERT_TRUE(
      eventually([&] { return simhw::processor_start_count(0) > starts && !quad_host(0)->running.load(); }));
  for (int index = 0; index < 4; ++index) EXPECT_EQ(ChannelOpen(index), index + 1) << index;
  EXPECT_EQ(GetVideoSignal(2), kErrChannelNotOpen) << "no block during the restart";
  EXPECT_EQ(ChannelOpen(5), 0);
  // It answers again: the ports act on the new block.
  config_.faults = {{}, fails};
  simhw::set_sim_config_for_test(config_);
  ASSERT_TRUE(eventually([] { return quad_host(0)->running.load(); }));
  EXPECT_EQ(ChannelOpen(1), 2);
  EXPECT_EQ(GetVideoSignal(2), 0);
}

// "C:\DspSta.R" shows the "Reset Dsp" box on every restart, in verbose mode
// or not, through the platform's message boxes (headless: logged and
// answered OK); without the file no box.
TEST_F(QuadLibraryTest, TheMarkerFileShowsTheResetBoxOnEveryRestart) {
  struct Case {
    bool marker, verbose;
    std::vector<std::string> boxes;
  };
  const std::vector<Case> cases = {
      {true, false, {"message box [Message] Reset Dsp {OK} -> OK (default)"}},
      {true, true, {"message box [Message] Reset Dsp {OK} -> OK (default)"}},
      {false, true, {}},
  };
  std::mutex mu;
  std::vector<std::string> boxes;
  plat::set_message_box_log([&](const std::string& line) {
    std::lock_guard lk(mu);
    boxes.push_back(line);
  });
  // Only the test restarts the processor: its service thread, whose waits
  // the restart's own waits may starve, does not time out.
  set_quad_timeouts_for_tests({600000u, 3000u * kSlowdown});
  ASSERT_NO_FATAL_FAILURE(up(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "marker " << c.marker << ", verbose " << c.verbose);
    if (c.marker) ASSERT_TRUE(plat::replace_file_atomic("C:\\DspSta.R", ""));
    else plat::delete_file("C:\\DspSta.R");
    set_verbose(c.verbose);
    {
      std::lock_guard lk(mu);
      boxes.clear();
    }
    EXPECT_EQ(ReInitDsp(3), 0);
    ASSERT_TRUE(eventually([] { return quad_host(0)->running.load() && simhw::processor_running(0); }));
    std::lock_guard lk(mu);
    EXPECT_EQ(boxes, c.boxes);
  }
}

// A wait that times out advances the served port as a wake does when the
// restart fails or [Msg] "tp1" is set: after the timeout on port k the next
// wake serves port k + 2. A restart that succeeds without "tp1" serves the
// same port again. Seen in the motion notices, one per wake with data.
TEST_F(QuadLibraryTest, ATimedOutWaitAdvancesTheServedPort) {
  struct Case {
    const char* tp1;
    uint32_t step_over_restart;
  };
  for (const Case& c : {Case{"1", 2}, Case{"00000000", 1}}) {
    SCOPED_TRACE(std::string("tp1 = ") + c.tp1);
    ASSERT_TRUE(plat::write_private_profile_string("Msg", "tp1", c.tp1, kSettingsFile));
    g_heal.store(false);
    ASSERT_NO_FATAL_FAILURE(up(1));
    ServedPorts served;
    ASSERT_NO_FATAL_FAILURE(watch_motion(served, "QuadTimeout"));
    ASSERT_TRUE(eventually([&] { return served.count() >= 8; }));
    // The processor falls silent; its program comes back healthy at the
    // restart.
    const uint32_t starts = simhw::processor_start_count(0);
    g_heal.store(true);
    simhw::ProcessorFaults silent;
    silent.silent_after_s = 1;
    simhw::set_processor_faults(0, silent);
    ASSERT_TRUE(eventually([&] { return simhw::processor_start_count(0) > starts; }));
    const size_t at_restart = served.count();
    ASSERT_TRUE(eventually([&] { return served.count() >= at_restart + 12; }));
    {
      std::lock_guard lk(served.mu);
      const std::vector<uint32_t>& ports = served.ports;
      // Every step is to the next port but the one over the restart.
      std::vector<uint32_t> steps;
      for (size_t i = 1; i < ports.size(); ++i) {
        const uint32_t step = (ports[i] + 4 - ports[i - 1]) % 4;
        if (step != 1) steps.push_back(step);
      }
      // (A slow machine may time out once more after the restart: each
      // such timeout skips one port too.)
      if (c.step_over_restart == 1) EXPECT_TRUE(steps.empty()) << ::testing::PrintToString(ports);
      else EXPECT_FALSE(steps.empty()) << ::testing::PrintToString(ports);
      for (uint32_t step : steps) EXPECT_EQ(step, c.step_over_restart) << ::testing::PrintToString(ports);
    }
    for (int h = 1; h <= 4; ++h) ASSERT_EQ(StopMotionDetection(h), 0);
    RegisterMessageNotifyHandle(0, 0);
    DeInitDSPs();
  }
}

// The real clock with a wall clock the test moves: the processors and
// waits run in real time, the recordings' age is read on the moved clock.
class MovedWallClock : public plat::Clock {
 public:
  plat::SteadyTime monotonic() override { return plat::real_clock().monotonic(); }
  plat::WallTime wall() override { return plat::real_clock().wall() + std::chrono::seconds(offset_s.load()); }
  void sleep_for(std::chrono::nanoseconds d) override { plat::real_clock().sleep_for(d); }
  bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk, plat::SteadyTime deadline,
                  const std::function<bool()>& pred) override {
    return plat::real_clock().wait_until(cv, lk, deadline, pred);
  }
  std::atomic<int64_t> offset_s{0};
};

// A recording begun less than 50 seconds after the processor's last
// high-definition cut is again 704 x 576; from 50 seconds on, 352 x 288.
TEST_F(QuadLibraryTest, TheHighDefinitionHoldEndsFiftySecondsAfterTheCut) {
  MovedWallClock clock;
  plat::set_clock(&clock);
  ASSERT_NO_FATAL_FAILURE(up(1));
  plat::create_directory("C:\\quad");
  struct Case {
    int64_t seconds_after_cut;
    uint32_t width, height;
  };
  const std::vector<Case> cases = {{0, 704, 576}, {45, 704, 576}, {50, 352, 288}, {120, 352, 288}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds_after_cut << " s after the cut");
    const std::string d1 = "C:\\quad\\d1_" + std::to_string(n) + ".avi";
    const std::string after = "C:\\quad\\after_" + std::to_string(n++) + ".avi";
    ASSERT_EQ(SetRecMode(2, 1), 0);
    ASSERT_EQ(AviStreamCaptureStart(2, d1.c_str()), 0);
    uint64_t from = quad_host(0)->wakes.load();
    ASSERT_TRUE(eventually([&] { return quad_host(0)->wakes.load() > from + 8; }));
    AviStreamCaptureCut(2);
    ASSERT_EQ(SetRecMode(2, 0), 0);
    clock.offset_s.fetch_add(c.seconds_after_cut);
    ASSERT_EQ(AviStreamCaptureStart(2, after.c_str()), 0);
    from = quad_host(0)->wakes.load();
    ASSERT_TRUE(eventually([&] { return quad_host(0)->wakes.load() > from + 8; }));
    AviStreamCaptureCut(2);
    const auto summary = aviformat::read_summary(after);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->width, c.width);
    EXPECT_EQ(summary->height, c.height);
  }
  DeInitDSPs();
}

// Audio routed across processors reaches the recording of the port it is
// routed to. Processor 1 is muted (its port 0 asks for no audio), so speech in
// a file of processor 1 can only come from processor 0. Handle 1 is
// processor 0's port 0, handle 6 processor 1's port 1.
TEST_F(QuadLibraryTest, SoundRoutedToAnotherProcessorIsRecordedInThatPortsFile) {
  ASSERT_NO_FATAL_FAILURE(up(2));
  plat::create_directory("C:\\quad");
  ASSERT_EQ(SetStreamType(5, 1), 0);
  const uint64_t muted = quad_host(1)->wakes.load();
  ASSERT_TRUE(eventually([&] { return quad_host(1)->wakes.load() > muted + 8; }));
  struct Case {
    const char* name;
    std::function<int32_t()> route;
    bool speech_in_1, speech_in_6;
  };
  const std::vector<Case> cases = {
      {"own inputs", [] { return 0; }, true, false},
      {"1 and 6 swapped", [] { return SwapAudioIn(1, 6); }, false, true},
      {"6 given its own input back", [] { return ResetAudioInDir(6); }, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.route(), 0);
    const std::string f1 = "C:\\quad\\h1_" + std::to_string(n) + ".avi";
    const std::string f6 = "C:\\quad\\h6_" + std::to_string(n++) + ".avi";
    ASSERT_EQ(AviStreamCaptureStart(1, f1.c_str()), 0);
    ASSERT_EQ(AviStreamCaptureStart(6, f6.c_str()), 0);
    const uint64_t a = quad_host(0)->wakes.load(), b = quad_host(1)->wakes.load();
    ASSERT_TRUE(eventually(
        [&] { return quad_host(0)->wakes.load() > a + 30 && quad_host(1)->wakes.load() > b + 30; }));
    const int32_t pictures1 = AviStreamCaptureCut(1), pictures6 = AviStreamCaptureCut(6);
    for (const auto& [file, pictures, speech] :
         {std::tuple{f1, pictures1, c.speech_in_1}, std::tuple{f6, pictures6, c.speech_in_6}}) {
      SCOPED_TRACE(file);
      const auto tally = vqltest::tally_chunks(aviformat::walk_chunks(file));
      EXPECT_GT(pictures, 5);
      EXPECT_EQ(tally.pictures, uint32_t(pictures));
      if (speech) EXPECT_GT(tally.speech, 0u);
      else EXPECT_EQ(tally.speech, 0u);
      EXPECT_EQ(enctest::read_recording(file).decode_errors, 0);
      EXPECT_EQ(enctest::ffmpeg_decode_errors(file), "");
    }
  }
}

// ---- a processor slow to come up, on virtual time that runs while the test
// waits (a processor that came up is never restarted meanwhile) ----

using enctest::count_of;
using enctest::threads_of_process;

class QuadSlowProcessorTest : public QuadLibraryTest {
 protected:
  void SetUp() override {
    QuadLibraryTest::SetUp();
    set_quad_timeouts_for_tests({3600u * 1000u, 3000u});
    clock_.emplace();
    clock_->run();
  }
  void TearDown() override {
    clock_->run();
    DeInitDSPs();
    clock_.reset();
    QuadLibraryTest::TearDown();
  }
  std::optional<enctest::RunningClock> clock_;
};

// A processor whose first signal comes after the load's wait (slow to come
// up, as under load) is not up after InitDSPs; the library tries it again
// every five seconds of the clock, and once it answers its four ports get
// what the load gives the others and record. The library's log says the
// spell once when it begins and once when it ends, not every try.
TEST_F(QuadSlowProcessorTest, ComesUpWhenTriedAgainAndItsPortsRecordLikeTheOthers) {
  ASSERT_TRUE(plat::write_private_profile_string("Msg", "tp0", "2", kSettingsFile));  // verbose
  ASSERT_TRUE(plat::write_private_profile_string("Quanlity", "Dsp1", "13", kSettingsFile));
  simhw::ProcessorFaults slow;
  slow.answers_after_s = 30;
  config_.faults = {{}, slow};  // the slow one is the last
  ASSERT_EQ(init(2), 8);
  ASSERT_NE(running_host(0), nullptr);
  ASSERT_EQ(running_host(1), nullptr) << "up in the load's wait";
  EXPECT_EQ(ChannelOpen(4), 0);

  ASSERT_TRUE(clock_->within(120s, [] { return running_host(1) != nullptr; }));
  EXPECT_EQ(GetTotalChannels(), 8);
  EXPECT_EQ(GetChannelInfo(1), 20);
  EXPECT_FALSE(quad_host(1)->quality_control);
  EXPECT_NE(vqltest::read_text(root_.path() / "C" / "tt1.txt").find("ThreadId("), std::string::npos);
  for (int index = 4; index < 8; ++index) EXPECT_EQ(ChannelOpen(index), index + 1) << index;

  plat::create_directory("C:\\quad");
  const std::string file = "C:\\quad\\late5.avi";
  ASSERT_EQ(AviStreamCaptureStart(5, file.c_str()), 0);
  clock_->pass(4s);
  const int32_t pictures = AviStreamCaptureCut(5);
  EXPECT_GT(pictures, 5);
  const auto tally = vqltest::tally_chunks(aviformat::walk_chunks(file));
  EXPECT_EQ(tally.pictures, uint32_t(pictures));
  EXPECT_EQ(enctest::read_recording(file).decode_errors, 0);

  const std::string log = vqltest::read_text(root_.path() / "C" / "DspSta.Log");
  EXPECT_EQ(count_of(log, "InitDsp(1) did not come up; it is tried again every 5 s"), 1u) << log;
  EXPECT_EQ(count_of(log, "InitDsp(1) came up when tried again"), 1u) << log;
  EXPECT_EQ(count_of(log, "Message      InitDsp(1) Faild:Code [..[-6]..]"), 1u) << log;
  EXPECT_EQ(count_of(log, "InitDsp(0)"), 0u) << log;
}

// Taken down while a try waits for the processor's first signal, the library
// cuts the try short instead of waiting it out, and leaves no thread behind.
TEST_F(QuadSlowProcessorTest, TakenDownDuringATryCutsItShortAndLeavesNothing) {
  set_quad_timeouts_for_tests({3600u * 1000u, 30000u});
  simhw::ProcessorFaults slow;
  slow.answers_after_s = 3600;
  config_.faults = {slow};
  const size_t threads = threads_of_process();
  ASSERT_EQ(init(1), 4);
  ASSERT_EQ(running_host(0), nullptr);
  ASSERT_FALSE(simhw::processor_running(0));
  // The next try has loaded the program again and waits for its signal.
  ASSERT_TRUE(clock_->within(60s, [] { return simhw::processor_running(0); }));
  const auto from = clock_->now();
  EXPECT_EQ(DeInitDSPs(), 0);
  EXPECT_LT(clock_->now() - from, 30s) << "the try's wait was waited out";
  EXPECT_FALSE(simhw::processor_running(0));
  EXPECT_FALSE(quad_host(0)->up.load());
  EXPECT_FALSE(quad_host(0)->thread.joinable());
  EXPECT_EQ(threads_of_process(), threads);
  // Nothing is tried any more.
  clock_->pass(std::chrono::seconds(2 * kBringUpRetrySeconds));
  EXPECT_FALSE(simhw::processor_running(0));
}

}  // namespace
