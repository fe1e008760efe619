// The simulated four-port processor served as the four-port library serves
// it: the host gathers the shared video and audio rings on each notice,
// splits the video into its ports' files and routes the two audio inputs;
// the files decode with ffmpeg and each carries its own camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/quad/four_port.h"
#include "encboard/quad/gather.h"
#include "encboard/quad/port_recorder.h"
#include "encboard/tests/record_support.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/testing/temp_root.h"
#include "simhw/sim_config.h"
#include "simhw/tmman.h"

namespace {

using namespace encboard::quad;

class QuadProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<plat::VirtualClock>(plat::WallTime{} + std::chrono::hours(24 * 365 * 30));
    plat::set_clock(clock_.get());
    simhw::SimConfig cfg;
    cfg.processors = 1;
    simhw::set_sim_config_for_test(cfg);
  }
  void TearDown() override {
    if (b_) {
      store_word(reinterpret_cast<uint32_t&>(b_->exit_word), uint32_t(-1));
      tmmanEventSignal(ev_);
    }
    if (shm_) tmmanSharedMemoryDestroy(shm_);
    if (started_) tmmanDSPStop(dsp_);
    if (rt_) cruntimeDestroy(rt_, nullptr);
    if (ev_) tmmanEventDestroy(ev_);
    if (dsp_) tmmanDSPClose(dsp_);
    simhw::set_sim_config_for_test(std::nullopt);
    plat::set_clock(nullptr);
  }

  bool wait_signal(int real_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (msg_.wait(0)) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return false;
  }
  // The next frame notice: virtual time moves on a frame period at a time
  // until the processor answers.
  bool next_notice() {
    for (int i = 0; i < 200; ++i) {
      clock_->advance(std::chrono::milliseconds(40));
      if (wait_signal(50)) return true;
    }
    return false;
  }

  void bring_up() {
    ASSERT_EQ(tmmanDSPOpen(0, &dsp_), TMOK);
    ASSERT_EQ(tmmanEventCreate(dsp_, "Message0", &msg_, 2, &ev_), TMOK);
    ASSERT_EQ(tmmanDSPLoad(dsp_, TMMAN_DEFAULT_ADDRESS, "EncboardQuad.386"), TMOK);
    args_ = {"EncboardQuad.386", "Message0", "ExitMessage0", "Memory0", "RA0ST0.txt"};
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(a.data());
    tmmanCruntimeIo io{0x10, 0, 1, 2, 0, 1, &exit_, 0};
    ASSERT_EQ(cruntimeCreate(0, 5, argv.data(), &io, &rt_), 1);
    ASSERT_EQ(tmmanDSPStart(dsp_), TMOK);
    started_ = true;
    ASSERT_TRUE(wait_signal(10000));
    void* addr = nullptr;
    ASSERT_EQ(tmmanSharedMemoryCreate(dsp_, "Memory0", kQuadSharedBlockSize, &addr, &shm_), TMOK);
    b_ = static_cast<QuadSharedBlock*>(addr);
    tmmanEventSignal(ev_);
    ASSERT_TRUE(wait_signal(10000));
    tmmanEventSignal(ev_);
  }

  vqltest::TempRoot root_;
  std::unique_ptr<plat::VirtualClock> clock_;
  tmmanHandle dsp_ = 0, ev_ = 0, shm_ = 0, rt_ = 0;
  plat::Event msg_{false, false};
  plat::Event exit_{false, false};
  std::vector<std::string> args_;
  QuadSharedBlock* b_ = nullptr;
  bool started_ = false;
};

int count_chunks(const std::string& win_path, uint32_t id) {
  int n = 0;
  for (const auto& c : aviformat::walk_chunks(win_path))
    if (c.id == id && c.size > 0) ++n;
  return n;
}

TEST_F(QuadProcessorTest, ThreePortsRecordIntoTheirOwnFilesWithTheirAudioInputs) {
  ASSERT_NO_FATAL_FAILURE(bring_up());
  EXPECT_EQ(b_->ports[2].encoder_word & 7u, 1u);  // the processor reports PAL
  plat::create_directory("C:\\quad");
  PortRecorder rec(0);
  AudioRouting routes;
  const char* files[4] = {"C:\\quad\\p0.avi", "C:\\quad\\p1.avi", nullptr, "C:\\quad\\p3.avi"};
  for (int port : {0, 1, 3}) {
    PortRecordingSetup setup;
    setup.audio = true;
    ASSERT_TRUE(rec.start(port, files[port], setup));
    set_bits(b_->ports[port].command, PortCaptureOn);
  }
  set_bits(b_->ports[0].command, PortAudioOn);

  std::vector<uint8_t> video(kHostVideoBufferSize), audio_a(kHostAudioBufferSize), audio_b(kHostAudioBufferSize);
  uint32_t video_read = 0, audio_read = 0;
  constexpr int kFrames = 40;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(next_notice()) << i;
    const plat::LocalTime wake = plat::local_time();
    const uint32_t n = gather_video(*b_, video_read, video.data());
    if (n > 0) {
      ASSERT_TRUE(rec.hand_video(video.data(), n, wake)) << i;
      store_word(b_->video_ready, 0);
    }
    const uint32_t len = gather_audio(*b_, audio_read, audio_a.data(), audio_b.data());
    if (len > 0 && len + 8 < kQuadAudioRingSize) {
      route_audio(routes, 0, audio_a.data(), audio_b.data(), [&](int, int port, const uint8_t* block) {
        rec.hand_audio(block, len + 8, port);
      });
    }
  }
  for (int port : {0, 1, 3}) {
    const uint32_t pictures = rec.cut(port);
    EXPECT_GE(pictures, uint32_t(kFrames - 2)) << port;
    const auto r = enctest::read_recording(files[port]);
    EXPECT_EQ(r.pictures, pictures) << port;
    EXPECT_TRUE(r.first_is_key) << port;
    EXPECT_EQ(r.decode_errors, 0) << port;
    EXPECT_EQ(enctest::ffmpeg_decode_errors(files[port]), "") << port;
    EXPECT_GT(count_chunks(files[port], aviformat::fourcc("01wb")), 0) << port;
  }
}

// A host that takes the ring slowly: it reads the write position, and the
// processor writes several more frames before the host clears the ready
// word. Those frames are still the host's to take, so the processor must not
// write over them while it waits for the host's next turn: what the host then
// takes is a whole run of chunks, each with its head and its port trailer.
TEST_F(QuadProcessorTest, FramesWrittenWhileTheHostTookTheRingAreNotWrittenOver) {
  simhw::SimConfig cfg;
  cfg.processors = 1;
  cfg.replay = true;
  simhw::set_sim_config_for_test(cfg);
  ASSERT_NO_FATAL_FAILURE(bring_up());
  for (auto& port : b_->ports) set_bits(port.command, PortCaptureOn);
  std::vector<uint8_t> video(kHostVideoBufferSize);
  uint32_t video_read = 0;
  // The host reads the write position and copies up to it...
  ASSERT_TRUE(next_notice());
  ASSERT_GT(gather_video(*b_, video_read, video.data()), 0u);
  // ...while the processor goes on for a while (its ring fills: it drops
  // what does not fit), and only then clears the ready word.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(next_notice()) << i;
  store_word(b_->video_ready, 0);
  // The processor goes on again until its ring is full once more.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(next_notice()) << i;
  const uint32_t n = gather_video(*b_, video_read, video.data());
  ASSERT_GT(n, 0u);
  uint32_t pos = 0, chunks = 0;
  while (pos + 8 <= n) {
    const uint32_t id = aviformat::rd32(&video[pos]);
    ASSERT_TRUE(id == aviformat::fourcc("00db") || id == aviformat::fourcc("00dc")) << "chunk " << chunks << " at " << pos;
    const uint32_t length = aviformat::rd32(&video[pos + 4]);
    ASSERT_GE(length, 4u);
    ASSERT_LE(pos + 8 + length, n) << "chunk " << chunks << " at " << pos;
    EXPECT_LT(video[pos + 8 + length - 4], 4u) << "the port of chunk " << chunks;
    pos += 8 + length;
    ++chunks;
  }
  EXPECT_EQ(pos, n);
  EXPECT_GT(chunks, 4u);
}

}  // namespace

