// Recordings of simulated channels, end to end: the processor encodes, the
// service thread feeds the stream recorder, the writer writes the file, and
// outside players read it.
#include <gtest/gtest.h>

#include <thread>

#include "encboard/tests/board_fixture.h"
#include "encboard/tests/record_support.h"
#include "encboard/stream_recorder.h"

namespace {

using namespace std::chrono_literals;

class RecordE2E : public enctest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_EQ(init_processors(1), 1);
    ASSERT_EQ(ChannelOpen(0), 1);  // started, as before any recording: it encodes
    ASSERT_TRUE(plat::create_directories("C:\\rec"));
  }
};

TEST_F(RecordE2E, PrerecordFileStartsAtAKeyPictureSecondsBeforeTheStart) {
  if (!vqltest::have_program("ffprobe")) GTEST_SKIP() << "no ffprobe";
  const char* path = "C:\\rec\\A-100000.AVI";
  int32_t pictures = 0;
  // Seven seconds before the start: more than five key pictures in hand.
  ASSERT_NO_FATAL_FAILURE(enctest::record_channel_1(25, 5, 7s, path, 3s, pictures));
  ASSERT_GT(pictures, 0);

  auto rec = enctest::read_recording(path);
  EXPECT_EQ(rec.pictures, uint32_t(pictures));
  EXPECT_TRUE(rec.first_is_key);
  EXPECT_EQ(rec.decode_errors, 0);
  ASSERT_FALSE(rec.counters.empty());
  EXPECT_GE(rec.counters.front(), 0);  // the counter was readable
  for (size_t i = 1; i < rec.counters.size(); ++i) ASSERT_GT(rec.counters[i], rec.counters[i - 1]);

  // The file covers about five seconds (five or six key pictures back)
  // before the start, then three seconds of recording. Pictures sit at the
  // frame positions their arrival times give (fill frames where the
  // simulator, slowed by a loaded machine, left some out), so the frame
  // count measures the time covered.
  auto s = aviformat::read_summary(path);
  ASSERT_TRUE(s);
  EXPECT_GE(s->total_frames, uint32_t((5 + 3 - 1) * 25)) << rec.counters.front() << " .. " << rec.counters.back();
  EXPECT_LE(s->total_frames, uint32_t((6 + 3 + 2) * 25)) << rec.counters.front() << " .. " << rec.counters.back();
  auto probe = enctest::ffprobe(path);
  ASSERT_TRUE(probe.ok) << probe.output;
  EXPECT_NE(probe.output.find("nb_frames=" + std::to_string(s->total_frames)), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("codec_tag_string=WPKZ"), std::string::npos) << probe.output;
  EXPECT_EQ(s->total_frames, rec.pictures + rec.fill_frames);
  EXPECT_EQ(enctest::ffmpeg_decode_errors(path), "");
}

TEST_F(RecordE2E, TwelveFramesASecondLeaveFillFrames) {
  const char* path = "C:\\rec\\S-100000.AVI";
  int32_t pictures = 0;
  ASSERT_NO_FATAL_FAILURE(enctest::record_channel_1(12, 0, 1500ms, path, 3s, pictures));
  auto rec = enctest::read_recording(path);
  EXPECT_EQ(rec.pictures, uint32_t(pictures));
  EXPECT_GT(rec.fill_frames, rec.pictures / 2);
  auto s = aviformat::read_summary(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->total_frames, rec.pictures + rec.fill_frames);
}

TEST_F(RecordE2E, SwitchedToDOneWhileRecordingTheFileClosesWithADOneHeader) {
  ASSERT_EQ(SetStreamType(1, 1), 0);  // video only: one stream
  ASSERT_EQ(SetPrepRecodeTime(1, 0), 0);
  std::this_thread::sleep_for(1500ms);
  const char* path = "C:\\rec\\A-110000.AVI";
  ASSERT_EQ(AviStreamCaptureStart(1, path), 0);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(HightdefinitionSet(1), 0);
  std::this_thread::sleep_for(1s);
  ASSERT_GT(AviStreamCaptureCut(1), 0);
  auto s = aviformat::read_summary(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 704u);
  EXPECT_EQ(s->height, 576u);
  EXPECT_EQ(s->streams, 1u);
  EXPECT_FALSE(s->has_speech_stream);
  auto head = plat::read_file(path, 64u << 20);
  ASSERT_TRUE(head && head->size() > 2048);
  const auto* h = reinterpret_cast<const uint8_t*>(head->data());
  EXPECT_EQ(aviformat::rd32(h + 176), 704u);  // the bitmap header
  EXPECT_EQ(aviformat::rd32(h + 180), 576u);
  EXPECT_EQ(aviformat::rd32(h + 192), 704u * 576 * 2);
  EXPECT_EQ(aviformat::rd32(h + 212), aviformat::fourcc("JUNK"));
}

TEST_F(RecordE2E, ABadFileNameFailsTheStartAndACutAfterItCountsNothing) {
  EXPECT_EQ(AviStreamCaptureStart(1, "C:\\no\\such\\folder\\x.avi"), -1);
  EXPECT_EQ(AviStreamCaptureCut(1), 0);
  EXPECT_EQ(AviStreamCaptureStart(0, "C:\\rec\\x.avi"), -19);
  EXPECT_EQ(AviStreamCaptureStart(2, "C:\\rec\\x.avi"), -19);
}

}  // namespace
