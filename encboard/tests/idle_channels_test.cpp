// Processors whose channel the host has not started do no encoding work:
// they still send a notice per frame (so the service thread never takes them
// for silent ones), answer requests and two-wire transfers, and give motion
// grids and snapshots. Opening a channel starts its pictures and speech;
// closing it stops them; a restart keeps each channel as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

#include "board_fixture.h"
#include "encboard/channel_ops.h"
#include "encboard/dsp_shared_block.h"
#include "encboard/encboard.h"
#include "encboard/processor_record.h"
#include "encboard/service_thread.h"
#include "platform/files.h"
#include "simhw/processor_program.h"

namespace {

using namespace encboard;
using std::chrono::seconds;

simhw::EncodingCounters work(int p) { return simhw::encoding_counters(static_cast<uint32_t>(p)); }

class IdleChannels : public enctest::BoardTest {
 protected:
  // The test's clock is the open channel's own pictures: waits end after n
  // more of them, however slowly a loaded machine runs the simulation.
  static bool pictures_pass(int open_processor, uint64_t n) {
    const uint64_t from = work(open_processor).pictures_encoded;
    return enctest::eventually(
        [&] { return work(open_processor).pictures_encoded >= from + n; }, seconds(120));
  }
  static bool encodes(int p) {
    const uint64_t from = work(p).pictures_encoded;
    return enctest::eventually([&] { return work(p).pictures_encoded >= from + 5; }, seconds(60));
  }
};

TEST_F(IdleChannels, OnlyAStartedChannelEncodesYetEveryProcessorAnswers) {
  config_.detect_answer = true;
  for (int i = 0; i < 48; ++i) config_.detect_result[i] = uint8_t(0x40 + i);
  simhw::ProcessorFaults no_video;
  no_video.no_signal = true;
  set_faults(3, no_video);
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  std::array<simhw::EncodingCounters, 4> base{};
  for (int p = 0; p < 4; ++p) base[size_t(p)] = work(p);
  for (int p = 0; p < 4; ++p)
    EXPECT_EQ(comm_flags(*record(p)->block()) & kEncodeBits, 0u) << "processor " << p;

  ASSERT_EQ(ChannelOpen(0), 1);
  EXPECT_EQ(comm_flags(*record(0)->block()) & kEncodeBits, kEncodeBits);

  // The idle processors answer what is asked of them meanwhile.
  uint32_t standard = 0;
  int32_t br, co, sa, hu;
  ASSERT_EQ(GetVideoPara(3, &standard, &br, &co, &sa, &hu), 0);
  EXPECT_EQ(standard, kStdCodePal);
  uint8_t result[48] = {};
  EXPECT_EQ(BeDetect(2, result), 1);
  EXPECT_EQ(result[0], 0x40);
  EXPECT_EQ(result[47], 0x40 + 47);
  EXPECT_EQ(FrDetect(4), 1);
  EXPECT_TRUE(enctest::eventually([] { return GetVideoSignal(4) == 1; }));
  EXPECT_EQ(GetVideoSignal(2), 0);
  ASSERT_EQ(SetVideoPara(3, 10, 200, 250, 0), 0);
  EXPECT_TRUE(enctest::eventually([] { return !comm_test(*record(2)->block(), VideoParaChanged); }));
  // Motion grids and snapshots come from a channel that encodes nothing.
  ASSERT_EQ(StartMotionDetection(3), 0);
  EXPECT_TRUE(enctest::eventually([] {
    uint8_t grid[396] = {};
    MotionAnalyzer(3, grid, 0, 0);
    return std::any_of(std::begin(grid), std::end(grid), [](uint8_t v) { return v != 0; });
  })) << "no motion grid from an idle channel";
  EXPECT_EQ(SnapBitMap(3, "C:\\idle3.bmp"), 0);
  EXPECT_TRUE(plat::file_exists("C:\\idle3.bmp"));

  // Two seconds of pictures on the open channel (longer than the silence
  // limit under a sanitizer): the others coded nothing, yet served every
  // frame and were never restarted as silent.
  ASSERT_TRUE(pictures_pass(0, 50 * enctest::kSlowdown));
  for (int p = 1; p < 4; ++p) {
    SCOPED_TRACE("processor " + std::to_string(p));
    const simhw::EncodingCounters now = work(p);
    EXPECT_EQ(now.pictures_encoded, base[size_t(p)].pictures_encoded);
    EXPECT_EQ(now.speech_frames, base[size_t(p)].speech_frames);
    EXPECT_GT(now.frames, base[size_t(p)].frames + 25);
    EXPECT_GT(service_notices(p), 25u);
    EXPECT_EQ(record(p)->restart_generation.load(), 0u);
    EXPECT_TRUE(record(p)->is_running());
  }
  EXPECT_GT(work(0).speech_frames, base[0].speech_frames);

  // Opening a channel later starts its pictures and speech.
  ASSERT_EQ(ChannelOpen(2), 3);
  EXPECT_TRUE(encodes(2));
  const uint64_t speech = work(2).speech_frames;
  EXPECT_TRUE(enctest::eventually([&] { return work(2).speech_frames > speech; }));

  // Closing it stops them (a picture already under way may still come).
  ASSERT_EQ(ChannelClose(3), 0);
  EXPECT_EQ(comm_flags(*record(2)->block()) & kEncodeBits, 0u);
  EXPECT_TRUE(comm_test(*record(2)->block(), MotionDetectOn));  // the rest stays
  const simhw::EncodingCounters closed = work(2);
  ASSERT_TRUE(pictures_pass(0, 10));
  const simhw::EncodingCounters settled = work(2);
  EXPECT_LE(settled.pictures_encoded, closed.pictures_encoded + 1);
  ASSERT_TRUE(pictures_pass(0, 25));
  const simhw::EncodingCounters later = work(2);
  EXPECT_EQ(later.pictures_encoded, settled.pictures_encoded);
  EXPECT_EQ(later.speech_frames, settled.speech_frames);
  EXPECT_GT(later.frames, settled.frames);
  EXPECT_EQ(record(2)->restart_generation.load(), 0u);
  for (int p : {1, 3}) EXPECT_EQ(work(p).pictures_encoded, base[size_t(p)].pictures_encoded) << p;
}

TEST_F(IdleChannels, StreamStartsEncodeOnAChannelNeverOpened) {
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  library().notify_message.store(0);
  ASSERT_EQ(StartNetVideoCapture(2), 0);
  EXPECT_EQ(comm_flags(*record(1)->block()) & kEncodeBits, kEncodeBits);
  EXPECT_TRUE(encodes(1));
  ASSERT_EQ(StopNetVideoCapture(2), 0);
  ASSERT_EQ(ChannelClose(2), 0);  // armed: suspended and stopped
  EXPECT_EQ(comm_flags(*record(1)->block()) & kEncodeBits, 0u);
}

TEST_F(IdleChannels, ARestartKeepsAnOpenChannelEncodingAndAnIdleOneIdle) {
  // Only the restarts asked for here: a long silence limit keeps a stalled
  // machine from restarting a processor of its own accord.
  Timeouts t = timeouts();
  t.silence_ms = 20000;
  set_timeouts_for_tests(t);
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  ASSERT_EQ(ChannelOpen(0), 1);
  ASSERT_TRUE(encodes(0));

  EXPECT_EQ(ReInitDsp(1), 0);
  EXPECT_EQ(ReInitDsp(2), 0);
  EXPECT_EQ(comm_flags(*record(0)->block()) & kEncodeBits, kEncodeBits);
  EXPECT_EQ(word_load(record(0)->block()->Bitrat), 500000);
  EXPECT_EQ(comm_flags(*record(1)->block()) & kEncodeBits, 0u);
  EXPECT_TRUE(encodes(0));
  const simhw::EncodingCounters idle = work(1);
  ASSERT_TRUE(pictures_pass(0, 25));
  EXPECT_EQ(work(1).pictures_encoded, idle.pictures_encoded);
  EXPECT_GT(work(1).frames, idle.frames);
}

}  // namespace
