// The live audio monitor over the platform's sound output, here the WAV
// device on virtual time: which channel plays, the queue limit, decoding of
// the G.729A frames, the decoded PCM of the block and its bounds, stop and
// tear-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "encboard/audio_out.h"
#include "encboard/logs.h"
#include "encboard/processor_record.h"
#include "platform/clock.h"
#include "platform/sound.h"
#include "platform/testing/temp_root.h"
#include "simhw/speech_codec.h"

namespace {

using namespace encboard;
namespace fs = std::filesystem;

// A "01wb" chunk of G.729A frames.
std::vector<uint8_t> speech_chunk(const uint8_t* frames, size_t bytes) {
  std::vector<uint8_t> c = {'0', '1', 'w', 'b', 0, 0, 0, 0};
  uint32_t n = static_cast<uint32_t>(bytes);
  std::memcpy(c.data() + 4, &n, 4);
  c.insert(c.end(), frames, frames + bytes);
  return c;
}

class AudioOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wav_ = root_.path() / "monitor.wav";
    ::setenv("VQL_SOUND", ("wav:" + wav_.string()).c_str(), 1);
    plat::set_clock(&clock_);
    library().sample_rate.store(0);
    // Channels 2 and 4 (processors 1 and 3) count as running; no processor
    // program is needed for the player.
    record(1)->running.store(true);
    record(3)->running.store(true);
    block_ = std::make_unique<DspSharedBlock>();
    std::memset(block_.get(), 0, sizeof(DspSharedBlock));
  }
  void TearDown() override {
    StopSAudioOut();
    record(1)->running.store(false);
    record(3)->running.store(false);
    plat::set_clock(nullptr);
    ::unsetenv("VQL_SOUND");
    set_box_handler(nullptr);
  }

  // Lets the virtual time run until every queued buffer has been played.
  void drain() {
    for (int i = 0; i < 2000 && audio_out_state().queued > 0; ++i) {
      clock_.advance(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(audio_out_state().queued, 0);
  }

  std::optional<plat::Wave> written() {
    return plat::parse_wav(enctest::read_host_file(wav_));
  }

  vqltest::TempRoot root_;
  plat::VirtualClock clock_;
  fs::path wav_;
  std::unique_ptr<DspSharedBlock> block_;
};

TEST_F(AudioOutTest, HandlesAndStops) {
  EXPECT_EQ(StopSAudioOut(), 0);  // never started
  EXPECT_EQ(StartSAudioOut(0, 1), -19);
  EXPECT_EQ(StartSAudioOut(1, 1), -19);   // processor 0 is not running
  EXPECT_EQ(StartSAudioOut(40, 1), -19);  // beyond the table
  EXPECT_EQ(audio_out_channel(), -1);
  EXPECT_EQ(StartSAudioOut(2, 0x101), 1);  // only the low byte of the flag counts
  EXPECT_TRUE(audio_out_state().raw);
  EXPECT_EQ(StopSAudioOut(), 0);
  EXPECT_EQ(StopSAudioOut(), 0);
  EXPECT_FALSE(audio_out_state().open);
  EXPECT_EQ(StartSAudioOut(2, 0x100), 1);
  EXPECT_FALSE(audio_out_state().raw);
  // Bring-down of the library closes the player too.
  DeInitDSPs();
  EXPECT_FALSE(audio_out_state().open);
  EXPECT_EQ(audio_out_channel(), -1);
}

TEST_F(AudioOutTest, PlaysTheRequestedChannelAndDropsTheEighthWhileSevenWait) {
  // Speech as the processor codes it: 10-byte frames and their decoding.
  simhw::SpeechCodec codec;
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<uint8_t> expected;
  for (int c = 0; c < 8; ++c) {
    std::vector<uint8_t> frames;
    for (int f = 0; f < 4; ++f) {
      int16_t in[simhw::kSpeechFrameSamples], out[simhw::kSpeechFrameSamples];
      uint8_t frame[simhw::kSpeechFrameBytes];
      simhw::speech_source(3, static_cast<uint64_t>(c * 4 + f) * simhw::kSpeechFrameSamples, in,
                           simhw::kSpeechFrameSamples);
      codec.code(in, frame, out);
      frames.insert(frames.end(), frame, frame + sizeof frame);
      if (c < 7) {
        auto* b = reinterpret_cast<const uint8_t*>(out);
        expected.insert(expected.end(), b, b + sizeof out);
      }
    }
    chunks.push_back(speech_chunk(frames.data(), frames.size()));
  }

  ASSERT_EQ(StartSAudioOut(4, 1), 1);
  EXPECT_EQ(audio_out_channel(), 3);  // the channel asked for, not processor 0
  // Another channel's speech is not played.
  EXPECT_FALSE(audio_out_feed(1, chunks[0].data(), static_cast<uint32_t>(chunks[0].size()),
                              block_.get()));
  EXPECT_FALSE(audio_out_feed(0, chunks[0].data(), static_cast<uint32_t>(chunks[0].size()),
                              block_.get()));
  // Time stands still, so nothing comes back: seven wait, the eighth is dropped.
  for (int c = 0; c < 8; ++c)
    EXPECT_EQ(audio_out_feed(3, chunks[c].data(), static_cast<uint32_t>(chunks[c].size()),
                             block_.get()),
              c < 7)
        << c;
  AudioOutState s = audio_out_state();
  EXPECT_EQ(s.queued, 7);
  EXPECT_EQ(s.written, 7u);
  EXPECT_EQ(s.dropped, 1u);
  drain();
  EXPECT_EQ(audio_out_state().returned, 7u);
  auto w = written();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->format, (plat::WaveFormat{8000, 1, 16}));
  EXPECT_EQ(w->pcm, expected);  // the decoded speech of the seven chunks
  EXPECT_EQ(StopSAudioOut(), 0);
}

TEST_F(AudioOutTest, DecodedPcmComesFromTheBlockAndNeverBeyondIt) {
  library().sample_rate.store(16000);
  for (uint32_t i = 0; i < kSpeechPcmSize; ++i) block_->SpeechPcm[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(StartSAudioOut(2, 0), 1);
  std::vector<uint8_t> frames(20, 0x55);
  auto small = speech_chunk(frames.data(), frames.size());
  ASSERT_TRUE(audio_out_feed(1, small.data(), static_cast<uint32_t>(small.size()), block_.get()));
  // 300 speech bytes would stand for 4,800 bytes of PCM; the block holds 4,096.
  std::vector<uint8_t> many(300, 0x55);
  auto large = speech_chunk(many.data(), many.size());
  ASSERT_TRUE(audio_out_feed(1, large.data(), static_cast<uint32_t>(large.size()), block_.get()));
  // Heads alone carry nothing; no block, nothing to play.
  EXPECT_FALSE(audio_out_feed(1, small.data(), 8, block_.get()));
  EXPECT_FALSE(audio_out_feed(1, small.data(), static_cast<uint32_t>(small.size()), nullptr));
  drain();
  auto w = written();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->format, (plat::WaveFormat{16000, 1, 16}));
  std::vector<uint8_t> expected(block_->SpeechPcm, block_->SpeechPcm + 320);
  expected.insert(expected.end(), block_->SpeechPcm, block_->SpeechPcm + kSpeechPcmSize);
  EXPECT_EQ(w->pcm, expected);
}

TEST_F(AudioOutTest, StopDropsWhatWaitsAndAStartAfterwardsPlays) {
  std::vector<uint8_t> frames(40, 0);
  auto chunk = speech_chunk(frames.data(), frames.size());
  ASSERT_EQ(StartSAudioOut(4, 1), 1);
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(audio_out_feed(3, chunk.data(), static_cast<uint32_t>(chunk.size()), block_.get()));
  EXPECT_EQ(audio_out_state().queued, 7);
  EXPECT_EQ(StopSAudioOut(), 0);
  AudioOutState s = audio_out_state();
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.queued, 0);
  EXPECT_FALSE(audio_out_feed(3, chunk.data(), static_cast<uint32_t>(chunk.size()), block_.get()));
  // A new start begins with an empty queue.
  ASSERT_EQ(StartSAudioOut(4, 1), 1);
  EXPECT_TRUE(audio_out_feed(3, chunk.data(), static_cast<uint32_t>(chunk.size()), block_.get()));
  EXPECT_EQ(audio_out_state().queued, 1);
}

TEST_F(AudioOutTest, NoSoundDeviceAnswersZeroWithItsBox) {
  ::setenv("VQL_SOUND", "none", 1);
  std::vector<std::string> boxes;
  set_box_handler([&](std::string_view text, std::string_view caption) {
    boxes.push_back(std::string(text) + "|" + std::string(caption));
  });
  EXPECT_EQ(StartSAudioOut(2, 1), 0);
  EXPECT_EQ(boxes, std::vector<std::string>{"un|msg"});
  EXPECT_EQ(audio_out_channel(), -1);
  EXPECT_FALSE(audio_out_state().open);
}

// With processors: the service thread of the played channel feeds the
// player; the speech heard is the processor's own decoded speech.
class AudioOutBoardTest : public enctest::BoardTest {
 protected:
  void TearDown() override {
    StopSAudioOut();
    ::unsetenv("VQL_SOUND");
    BoardTest::TearDown();
  }
};

TEST_F(AudioOutBoardTest, TheChannelsServiceThreadFeedsThePlayer) {
  fs::path wav = root_.path() / "live.wav";
  ::setenv("VQL_SOUND", ("wav:" + wav.string()).c_str(), 1);
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  ASSERT_EQ(ChannelOpen(2), 3);  // the played channel speaks once it is started
  ASSERT_EQ(StartSAudioOut(3, 0), 1);
  ASSERT_TRUE(enctest::eventually([] { return audio_out_state().returned >= 5; }));
  EXPECT_EQ(StopSAudioOut(), 0);
  auto w = plat::parse_wav(enctest::read_host_file(wav));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->format, (plat::WaveFormat{8000, 1, 16}));
  // At least the five buffers played (the stop may cut one short), not silence.
  ASSERT_GE(w->pcm.size(), 160u * 5);
  EXPECT_NE(std::count(w->pcm.begin(), w->pcm.end(), 0), static_cast<long>(w->pcm.size()));
}

}  // namespace
