// Stream delivery on one data notice, against a block in host memory: the
// ring rules (positions and lengths outside the rings are refused, never
// read), the runs and chunks the recorder and the stream callback get, and
// the resynchronisation after a refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "encboard/dsp_shared_block.h"
#include "encboard/processor_record.h"
#include "encboard/stream_delivery.h"
#include "encboard/stream_recorder.h"
#include "platform/testing/temp_root.h"

using namespace encboard;

namespace {

constexpr int kProc = 30;  // a record no bring-up uses in this program

std::mutex g_mu;
std::vector<std::vector<uint8_t>> g_runs;

void collect(uint32_t channel, uint32_t bytes, const void* block, int32_t a, int32_t b) {
  EXPECT_EQ(channel, uint32_t(kProc + 1));
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  std::lock_guard lk(g_mu);
  auto* p = static_cast<const uint8_t*>(block);
  g_runs.emplace_back(p, p + bytes);
}

std::vector<uint8_t> chunk(const char* id, uint32_t len, uint8_t fill) {
  std::vector<uint8_t> c(8 + len, fill);
  std::memcpy(c.data(), id, 4);
  std::memcpy(c.data() + 4, &len, 4);
  if (id[3] == 'b' && len >= 4) {  // a key picture starts with the object start code
    c[8] = 0, c[9] = 0, c[10] = 1, c[11] = 0;
  }
  return c;
}

class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = std::make_unique<DspSharedBlock>();
    std::memset(block_.get(), 0, sizeof(DspSharedBlock));
    rec_ = record(kProc);
    rec_->zero();
    rec_->DspIndex = kProc;
    rec_->run_buffer.reset(new uint8_t[kRunBufferSize]);
    rec_->chunk_buffer.reset(new uint8_t[kChunkBufferSize]);
    recorder_ = std::make_unique<StreamRecorder>(kProc);
    recorder_->set_callback(collect, kProc + 1);
    recorder_->set_network(true);
    rec_->recorder = recorder_.get();
    {
      std::lock_guard lk(rec_->settings_mutex);
      rec_->audio_on = 1;
    }
    reset_delivery_state(*rec_);
    std::lock_guard lk(g_mu);
    g_runs.clear();
  }
  void TearDown() override {
    rec_->recorder = nullptr;
    recorder_.reset();
    rec_->zero();
  }

  // Writes bytes into the video ring from pos, wrapping at its end.
  void put_video(uint32_t pos, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) block_->VideoRing[(pos + i) % kVideoRingSize] = bytes[i];
  }
  void put_audio(uint32_t pos, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) block_->AudioRing[(pos + i) % kAudioRingSize] = bytes[i];
  }
  void notice() { deliver_data_notice(*rec_, *block_, plat::local_time()); }
  // The processor has written video up to `write_pos` and the notice comes.
  void notice_video_up_to(uint32_t write_pos) {
    word_store(block_->Enc_len, write_pos);
    word_store(block_->DatSavlen, 1u);
    notice();
  }
  // The processor has written speech up to `write_pos` and the notice comes.
  void notice_speech_up_to(uint32_t write_pos) {
    word_store(block_->Au_Enc_len, write_pos);
    notice();
  }
  // Nothing was delivered, and both sides of the video ring start again at 0.
  void expect_video_ring_reset() {
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(rec_->video_read_pos, 0u);
    EXPECT_EQ(word_load(block_->Enc_len), 0u);
    EXPECT_EQ(word_load(block_->DatSavlen), 0u);
  }
  std::vector<std::vector<uint8_t>> runs() {
    std::lock_guard lk(g_mu);
    return g_runs;
  }

  vqltest::TempRoot root_;
  std::unique_ptr<DspSharedBlock> block_;
  ProcessorRecord* rec_ = nullptr;
  std::unique_ptr<StreamRecorder> recorder_;
};

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(DeliveryTest, VideoRunsAreTakenWholeAlsoAcrossTheRingEnd) {
  // A plain run of a key picture and another picture.
  auto run1 = cat({chunk("00db", 100, 0x11), chunk("00dc", 60, 0x22)});
  put_video(0, run1);
  word_store(block_->Enc_len, uint32_t(run1.size()));
  word_store(block_->DatSavlen, uint32_t(run1.size()));
  notice();
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], run1);
  EXPECT_EQ(rec_->video_read_pos, run1.size());
  EXPECT_EQ(word_load(block_->DatSavlen), 0u);

  // A run that wraps past the ring's end arrives as one run.
  const uint32_t start = kVideoRingSize - 50;
  rec_->video_read_pos = start;
  auto run2 = cat({chunk("00dc", 120, 0x33), chunk("00dc", 40, 0x44)});
  put_video(start, run2);
  const uint32_t end = uint32_t((start + run2.size()) % kVideoRingSize);
  notice_video_up_to(end);
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_EQ(runs()[1], run2);
  EXPECT_EQ(rec_->video_read_pos, end);
  EXPECT_EQ(word_load(block_->ResetDatBuffl), 0u);
}

TEST_F(DeliveryTest, RefusedVideoPositionsResetBothSidesAndReadNothing) {
  struct Case {
    const char* what;
    uint32_t read_pos, write_pos;
  };
  const Case cases[] = {
      {"write position beyond the ring", 0, kVideoRingSize + 4096},
      {"write position far beyond the ring", 1000, 0xFFFFFFF0u},
      {"write position equal to the read position (a whole ring)", 4000, 4000},
      {"read position 0 and write position 0", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec_->video_read_pos = c.read_pos;
    notice_video_up_to(c.write_pos);
    expect_video_ring_reset();
  }
}

TEST_F(DeliveryTest, NoVideoWithoutNewDataButSpeechIsTaken) {
  put_video(0, chunk("00db", 100, 0x11));
  word_store(block_->Enc_len, 108u);  // DatSavlen stays 0
  std::vector<uint8_t> speech(50, 0x5A);
  put_audio(0, speech);
  notice_speech_up_to(50u);
  auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], cat({std::vector<uint8_t>{'0', '1', 'w', 'b', 50, 0, 0, 0}, speech}));
  EXPECT_EQ(rec_->video_read_pos, 0u);
}

TEST_F(DeliveryTest, SpeechThatWrapsIsOneChunkAndBadPositionsAreRefused) {
  rec_->audio_read_pos = kAudioRingSize - 30;
  std::vector<uint8_t> speech(70);
  for (size_t i = 0; i < speech.size(); ++i) speech[i] = uint8_t(i + 1);
  put_audio(kAudioRingSize - 30, speech);
  notice_speech_up_to(40u);
  auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], cat({std::vector<uint8_t>{'0', '1', 'w', 'b', 70, 0, 0, 0}, speech}));
  EXPECT_EQ(rec_->audio_read_pos, 40u);

  // A write position outside the ring, or more speech than the ring holds.
  for (uint32_t w : {kAudioRingSize + 8, 0x7FFFFFFFu}) {
    rec_->audio_read_pos = 10;
    notice_speech_up_to(w);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(rec_->audio_read_pos, 0u);
    EXPECT_EQ(word_load(block_->Au_Enc_len), 0u);
  }
  rec_->audio_read_pos = 0;
  notice_speech_up_to(kAudioRingSize - 4);  // with its head beyond 4,000
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(word_load(block_->Au_Enc_len), 0u);
}

std::vector<uint8_t> g_monitored;
void monitor(int processor, const uint8_t* chunk, uint32_t bytes) {
  EXPECT_EQ(processor, kProc);
  g_monitored.assign(chunk, chunk + bytes);
}

TEST_F(DeliveryTest, TheMonitoredChannelsSpeechGoesToTheMonitorToo) {
  g_monitored.clear();
  set_speech_monitor(monitor, kProc);
  std::vector<uint8_t> speech(30, 0x42);
  put_audio(0, speech);
  notice_speech_up_to(30u);
  set_speech_monitor(nullptr, -1);
  EXPECT_EQ(g_monitored, cat({std::vector<uint8_t>{'0', '1', 'w', 'b', 30, 0, 0, 0}, speech}));
  // Another channel's monitor gets nothing of this one.
  g_monitored.clear();
  set_speech_monitor(monitor, kProc + 1);
  put_audio(30, speech);
  notice_speech_up_to(60u);
  set_speech_monitor(nullptr, -1);
  EXPECT_TRUE(g_monitored.empty());
}

TEST_F(DeliveryTest, SpeechIsHeldBackWhileAudioIsOff) {
  {
    std::lock_guard lk(rec_->settings_mutex);
    rec_->audio_on = 0;
  }
  put_audio(0, std::vector<uint8_t>(50, 1));
  notice_speech_up_to(50u);
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(rec_->audio_read_pos, 50u);  // taken all the same
}

TEST_F(DeliveryTest, ARunTheRecorderRefusesResynchronisesTheProcessor) {
  // A run whose chunk counts do not fill it exactly.
  auto bad = chunk("00dc", 100, 0x11);
  const uint32_t claimed = 100 + 8 + 40;
  put_video(0, bad);
  notice_video_up_to(claimed);
  expect_video_ring_reset();
  EXPECT_EQ(word_load(block_->ResetDatBuffl), 1u);
}

}  // namespace
