// A processor that falls silent is restarted by its service thread with its
// channel's settings restored; ReInitDsp restarts on the caller's thread
// without disturbing the service thread; restarts are bounded.
#include <atomic>
#include <vector>

#include "board_fixture.h"
#include "simhw/camera.h"

namespace {

using namespace encboard;
using enctest::BoardTest;
using enctest::eventually;

std::atomic<int> g_notices[kMaxProcessors];

void count_notice(ProcessorRecord& rec, const plat::LocalTime&) {
  // The block is there while the handler runs (no restart can replace it).
  DspSharedBlock* b = rec.block();
  if (b != nullptr) word_store(b->DatSavlen, 0u);
  g_notices[rec.DspIndex].fetch_add(1);
}

// A processor whose program is started again comes back healthy: its fault
// is taken away just before the start.
std::atomic<int> g_heal{-1};
tmmanStatus start_healed(tmmanHandle dsp) {
  int p = g_heal.load();
  if (p >= 0 && record(p)->processor_handle == dsp) simhw::set_processor_faults(p, {});
  return tmmanDSPStart(dsp);
}

class RestartTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    for (auto& n : g_notices) n.store(0);
    set_data_notice_handler(count_notice);
    g_heal.store(-1);
    host_calls().DSPStart = start_healed;  // before any thread reads the table
  }

  // Waits short enough for a test to see a silent processor restarted.
  static void set_restart_waits(uint32_t signal_ms, uint32_t silence_ms, int attempts) {
    Timeouts t = timeouts();
    t.signal_ms = signal_ms;
    t.silence_ms = silence_ms;
    t.restart_attempts = attempts;
    set_timeouts_for_tests(t);
  }

  // Gives processor p the settings that channel operations would have made.
  static void set_channel_settings(int p) {
    ProcessorRecord& r = *record(p);
    std::lock_guard lk(r.settings_mutex);
    r.preview_on = true;
    r.clleft = 100;
    r.cltop = 51;
    r.preview_width = 352;
    r.preview_height = 288;
    r.net_capture = true;
    r.bitrate_copy = 768000;
    r.audio_on = 1;
    r.motion_on = true;
    r.record_mode = true;
    r.rotation = 90;
    r.encoder_word_copy = (5u << reg_statu::kQualityShift) | (25u << reg_statu::kFrameRateShift) |
                          (7u << reg_statu::kQuantShift);
  }

  static void expect_settings_restored(int p) {
    DspSharedBlock& b = *record(p)->block();
    uint32_t flags = comm_flags(b);
    EXPECT_EQ(flags & PreviewOn, PreviewOn);
    EXPECT_EQ(flags & StreamOn, StreamOn);
    EXPECT_EQ(flags & AudioEncodeOn, AudioEncodeOn);
    EXPECT_EQ(flags & MotionDetectOn, MotionDetectOn);
    EXPECT_EQ(flags & RecModeOn, RecModeOn);
    EXPECT_EQ(word_load(b.POffice), 51u * 2048 + 100 * 2);
    EXPECT_EQ(word_load(b.PreviewWidth), 352);
    EXPECT_EQ(word_load(b.PreviewHeight), 288);
    EXPECT_EQ(word_load(b.Bitrat), 768000);
    EXPECT_EQ(word_load(b.ResiveFlag2), 90);
    EXPECT_EQ(word_load(b.RegStatu) & ~reg_statu::kStandardMask,
              (5u << reg_statu::kQualityShift) | (25u << reg_statu::kFrameRateShift) |
                  (7u << reg_statu::kQuantShift));
    EXPECT_EQ(word_load(b.Dstride), 2048);
    EXPECT_EQ(word_load(b.DPhyAdr), library().overlay_phys_addr.load());
  }
};

TEST_F(RestartTest, SilentProcessorIsRestartedWithItsSettings) {
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  set_channel_settings(2);
  ASSERT_TRUE(eventually([] { return g_notices[2].load() > 3; }));
  const uint32_t starts = simhw::processor_start_count(2);
  const uint32_t generation = record(2)->restart_generation.load();

  g_heal.store(2);
  simhw::ProcessorFaults silent;
  silent.silent_after_s = 1;
  simhw::set_processor_faults(2, silent);
  // The restart starts the program again (which forgets the live fault).
  ASSERT_TRUE(eventually([&] { return record(2)->restart_generation.load() > generation; }));
  EXPECT_EQ(simhw::processor_start_count(2), starts + 1);
  EXPECT_TRUE(record(2)->is_running());
  EXPECT_EQ(GetChannelHandle(2), 3);
  EXPECT_EQ(GetChannelInfo(2), 20);
  expect_settings_restored(2);
  // The service thread serves the new block.
  int before = g_notices[2].load();
  EXPECT_TRUE(eventually([&] { return g_notices[2].load() > before + 3; }));
  // The others were never disturbed.
  for (int i : {0, 1, 3}) EXPECT_EQ(record(i)->restart_generation.load(), 0u) << i;
  EXPECT_EQ(DeInitDSPs(), 4);
  expect_nothing_left();
}

TEST_F(RestartTest, ReInitDspRestartsOnTheCallersThread) {
  // No processor falls silent here: a long silence limit keeps a machine
  // that stalls the test for a while from causing a restart of its own.
  Timeouts t = timeouts();
  t.silence_ms = 20000;
  set_timeouts_for_tests(t);
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  set_channel_settings(1);
  ASSERT_TRUE(eventually([] { return g_notices[1].load() > 2; }));
  const uint32_t starts = simhw::processor_start_count(1);
  EXPECT_EQ(ReInitDsp(2), 0);
  EXPECT_EQ(simhw::processor_start_count(1), starts + 1);
  EXPECT_EQ(record(1)->restart_generation.load(), 1u);
  EXPECT_TRUE(record(1)->is_running());
  expect_settings_restored(1);
  int before = g_notices[1].load();
  EXPECT_TRUE(eventually([&] { return g_notices[1].load() > before + 3; }));
  // No second restart by the service thread followed.
  EXPECT_EQ(record(1)->restart_generation.load(), 1u);
  EXPECT_EQ(DeInitDSPs(), 4);
  expect_nothing_left();
}

TEST_F(RestartTest, ReInitDspAndTheServiceThreadsRestartAreSerialised) {
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  ASSERT_TRUE(eventually([] { return g_notices[3].load() > 2; }));
  g_heal.store(3);
  simhw::ProcessorFaults silent;
  silent.silent_after_s = 1;
  simhw::set_processor_faults(3, silent);
  // While the service thread notices the silence and restarts, the caller
  // restarts too, several times; each restart runs whole, one at a time.
  std::atomic<int> results{0};
  std::jthread caller([&] {
    for (int i = 0; i < 3; ++i) {
      if (ReInitDsp(4) == 0) results.fetch_add(1);
      plat::sleep_ms(400);
    }
  });
  caller.join();
  ASSERT_TRUE(eventually([] { return record(3)->is_running(); }));
  EXPECT_GE(record(3)->restart_generation.load(), 1u);
  int before = g_notices[3].load();
  EXPECT_TRUE(eventually([&] { return g_notices[3].load() > before + 3; }));
  EXPECT_EQ(DeInitDSPs(), 4);
  expect_nothing_left();
}

// A channel that serves the network keeps doing so through a restart: the
// new block holds no picture yet, so the network reader gets none until the
// processor has stored a camera picture, and the processor goes on storing
// them. (A reader that took the new block's empty picture showed the viewers
// a picture whose bytes are all zero, and no picture after it until they reconnected.)
TEST_F(RestartTest, NetCaptureGetsCameraPicturesAgainAfterARestart) {
  Timeouts t = timeouts();
  t.silence_ms = 20000;  // only the caller's restart below
  set_timeouts_for_tests(t);
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  ASSERT_EQ(StartNetVideoCapture(2), 0);
  std::vector<uint8_t> pic(kRawCifFrameSize);
  std::vector<int64_t> counters;  // the burnt-in counter of each picture read
  auto read = [&] {
    uint32_t len = uint32_t(pic.size());
    EXPECT_EQ(ReadBitStreamData(2, pic.data(), &len), 1);
    if (len == kRawCifFrameSize) counters.push_back(simhw::read_burnt_in_counter(pic.data(), 352, 288));
  };
  ASSERT_TRUE(eventually([&] { read(); return !counters.empty(); }));
  ASSERT_GE(counters.back(), 0);

  counters.clear();
  ASSERT_EQ(ReInitDsp(2), 0);
  EXPECT_TRUE(record(1)->is_running());
  EXPECT_EQ(comm_flags(*record(1)->block()) & RawFrameOn, RawFrameOn);
  EXPECT_TRUE(eventually([&] { read(); return counters.size() >= 3; })) << counters.size();
  for (size_t i = 0; i < counters.size(); ++i) EXPECT_GE(counters[i], 0) << "picture " << i << " after the restart";
  EXPECT_EQ(StopNetVideoCapture(2), 0);
  EXPECT_EQ(DeInitDSPs(), 4);
  expect_nothing_left();
}

TEST_F(RestartTest, RestartThatNeverAnswersIsBoundedAndTriedAgain) {
  set_restart_waits(300, 800, 2);
  ASSERT_EQ(init_processors(2), 2);
  // From now on every start of processor 1 never answers.
  set_faults(1, {.never_answers = true});
  apply_config();
  simhw::ProcessorFaults silent;
  silent.never_answers = true;
  silent.silent_after_s = 1;
  simhw::set_processor_faults(1, silent);
  const uint32_t starts = simhw::processor_start_count(1);
  // Two bounded restarts: each stops after two rounds, and the processor
  // stays down between them.
  ASSERT_TRUE(eventually([&] { return simhw::processor_start_count(1) >= starts + 4; }));
  EXPECT_FALSE(record(1)->is_running());
  EXPECT_EQ(GetChannelHandle(1), -1);
  EXPECT_EQ(ReInitDsp(2), -19);
  EXPECT_EQ(GetChannelHandle(0), 1);
  // A good program again: the next timeout brings it back.
  config_.faults.clear();
  apply_config();
  simhw::set_processor_faults(1, {});
  EXPECT_TRUE(eventually([] { return record(1)->is_running(); }));
  EXPECT_EQ(GetChannelHandle(1), 2);
  // Taken down with everything released, also while down or restarting.
  EXPECT_EQ(DeInitDSPs(), 2);
  expect_nothing_left();
}

std::mutex g_fill_mutex;
std::vector<std::array<int, 7>> g_fills;
bool capture_create(int, int, uint32_t) { return true; }
uint32_t capture_address() { return 0xE0000000u; }
void capture_release() {}
void capture_fill(int, int, int) {}
void capture_fill_rect(int x, int y, int w, int h, int r, int g, int b) {
  std::lock_guard lk(g_fill_mutex);
  g_fills.push_back({x, y, w, h, r, g, b});
}
const OverlayDevice kCaptureDevice{capture_create, capture_address, capture_release, capture_fill,
                                   capture_fill_rect};

TEST_F(RestartTest, ExitWhileDownAfterAFailedRestartReleasesEverything) {
  set_overlay_device_for_tests(&kCaptureDevice);
  set_restart_waits(200, 500, 1);
  ASSERT_EQ(init_processors(1), 1);
  {
    std::lock_guard lk(record(0)->settings_mutex);
    record(0)->preview_on = true;
    record(0)->clleft = 10;
    record(0)->cltop = 20;
    record(0)->preview_width = 100;
    record(0)->preview_height = 50;
  }
  set_faults(0, {.never_answers = true});
  apply_config();
  simhw::ProcessorFaults silent;
  silent.never_answers = true;
  silent.silent_after_s = 1;
  simhw::set_processor_faults(0, silent);
  ASSERT_TRUE(eventually([] { return !record(0)->is_running(); }));
  // The failed restart shows blue in the channel's preview rectangle.
  ASSERT_TRUE(eventually([] {
    std::lock_guard lk(g_fill_mutex);
    return !g_fills.empty();
  }));
  {
    std::lock_guard lk(g_fill_mutex);
    EXPECT_EQ(g_fills.front(), (std::array<int, 7>{10, 20, 100, 50, 0, 0, 255}));
  }
  EXPECT_EQ(DeInitDSPs(), 1);
  expect_nothing_left();
}

TEST_F(RestartTest, MarkerFileShowsTheResetBox) {
  ASSERT_TRUE(plat::replace_file_atomic("C:\\DspSta.R", ""));
  std::mutex m;
  std::vector<std::string> boxes;
  set_box_handler([&](std::string_view text, std::string_view caption) {
    std::lock_guard lk(m);
    boxes.push_back(std::string(caption) + "|" + std::string(text));
  });
  ASSERT_EQ(init_processors(1), 1);
  EXPECT_EQ(ReInitDsp(1), 0);
  {
    std::lock_guard lk(m);
    EXPECT_EQ(boxes, std::vector<std::string>{"Message|Reset Dsp"});
  }
  EXPECT_EQ(DeInitDSPs(), 1);
}

}  // namespace
