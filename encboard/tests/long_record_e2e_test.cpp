// Long recordings of simulated channels: a minute of video that outside
// players read with the right count and length, and a processor that never
// sends the key picture the recorder waits for.
#include <gtest/gtest.h>

#include <thread>

#include "encboard/tests/board_fixture.h"
#include "encboard/tests/record_support.h"
#include "encboard/stream_recorder.h"

namespace {

using namespace std::chrono_literals;

class LongRecordE2E : public enctest::BoardTest {
 protected:
  void start_board() {
    apply_config();
    ASSERT_EQ(InitDSPs(), config_.processors);
    // Started channels, as the capture-card library opens them before it
    // records: only they encode.
    for (int i = 0; i < config_.processors; ++i) ASSERT_EQ(ChannelOpen(i), i + 1);
    ASSERT_TRUE(plat::create_directories("C:\\rec"));
  }
};

TEST_F(LongRecordE2E, AMinuteOfVideoOpensInOutsidePlayers) {
  if (!vqltest::have_program("ffprobe")) GTEST_SKIP() << "no ffprobe";
  config_.processors = 1;
  start_board();
  const char* path = "C:\\rec\\R-100000.AVI";
  int32_t pictures = 0;
  ASSERT_NO_FATAL_FAILURE(enctest::record_channel_1(25, 0, 2s, path, 60s, pictures));
  auto rec = enctest::read_recording(path);
  EXPECT_EQ(rec.pictures, uint32_t(pictures));
  EXPECT_TRUE(rec.first_is_key);
  EXPECT_EQ(rec.decode_errors, 0);
  // 25 pictures a second, give or take a loaded machine's scheduling.
  EXPECT_GE(rec.pictures + rec.fill_frames, 59u * 25);
  EXPECT_LE(rec.pictures + rec.fill_frames, 62u * 25);
  // No picture lost or doubled between the processor and the file.
  for (size_t i = 1; i < rec.counters.size(); ++i)
    ASSERT_EQ(rec.counters[i], rec.counters[i - 1] + 1) << "at picture " << i;

  auto s = aviformat::read_summary(path);
  ASSERT_TRUE(s);
  auto probe = enctest::ffprobe(path);
  ASSERT_TRUE(probe.ok) << probe.output;
  EXPECT_NE(probe.output.find("nb_frames=" + std::to_string(s->total_frames)), std::string::npos) << probe.output;
  char duration[64];
  std::snprintf(duration, sizeof duration, "duration=%.6f", s->total_frames / 25.0);
  EXPECT_NE(probe.output.find(duration), std::string::npos) << probe.output;
  EXPECT_EQ(enctest::ffmpeg_decode_errors(path), "");
}

TEST_F(LongRecordE2E, AProcessorThatIgnoresKeyRequestsGivesTheResetAndItsLogLine) {
  config_.processors = 1;
  simhw::ProcessorFaults f;
  f.ignores_key_requests = true;
  set_faults(0, f);
  start_board();
  ASSERT_EQ(SetPrepRecodeTime(1, 0), 0);
  // A first recording turns the stream on; it stays on after the cut. Its
  // first picture is the only key picture the processor ever makes.
  ASSERT_EQ(AviStreamCaptureStart(1, "C:\\rec\\first.AVI"), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_GT(AviStreamCaptureCut(1), 0);
  // Long enough for the recorder's ring to lose that key picture.
  std::this_thread::sleep_for(30s);
  const char* path = "C:\\rec\\A-100000.AVI";
  ASSERT_EQ(AviStreamCaptureStart(1, path), 0);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(AviStreamCaptureCut(1), 0);
  const std::string log = current_folder_file("ErAvfEvent0.txt");
  EXPECT_NE(log.find("Er:FWFaluCou="), std::string::npos) << log;
}

}  // namespace
