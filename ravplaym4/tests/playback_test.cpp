// Playing a file: the read and decode thread fills the picture queues, the
// display tick shows them at the period of the speed level, the sound clock
// lets lagging pictures through, the play controls and the end message.
// Time is the test's: the display timer ticks when the test fires it and
// the sound device plays when the test says so.
#include <cmath>
#include <limits>
#include <vector>

#include "platform/messages.h"
#include "ravplaym4/playback.h"
#include "ravplaym4/tests/playback_fixture.h"

namespace {

using playtest::PlayerRig;
using ravplay::port;

class PlayerPlayback : public PlayerRig {
 protected:
  // Fires one tick once a picture waits.
  void tick_with_picture(int n) {
    ASSERT_TRUE(wait_for([&] { return port(n).ready_queue.count() > 0; }, 5))
        << "free " << port(n).free_queue.count() << " shown " << presented() << " decoded "
        << port(n).decoded_picture_count << " end " << !port(n).not_at_end << " err " << Rav_PlayM4_GetLastError(n);
    timer_.load()->fire();
  }
};

TEST_F(PlayerPlayback, PlayShowsDecodedPicturesAtEachTickAndStopEndsTheThreads) {
  ASSERT_TRUE(Rav_PlayM4_OpenFile(1, make(coded(40)).c_str()));
  ASSERT_TRUE(Rav_PlayM4_Play(1, 77));
  ASSERT_NE(timer_.load(), nullptr);
  EXPECT_EQ(timer_.load()->period(), 40u);
  EXPECT_EQ(Rav_PlayM4_GetDisplayBuf(1), 15u);
  for (int i = 0; i < 5; ++i) tick_with_picture(1);
  EXPECT_EQ(presented(), 5u);
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(1), 4u);
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameRate(1), 25u);
  EXPECT_GE(Rav_PlayM4_GetPlayedFrames(1), 5u);
  {
    std::lock_guard lk(log_->mu);
    EXPECT_EQ(log_->width, 176);
    EXPECT_EQ(log_->height, 144);
    EXPECT_EQ(log_->last.size(), size_t(176) * 144 * (log_->format == 7 ? 4 : 2));
  }
  EXPECT_TRUE(Rav_PlayM4_Stop(1));
  EXPECT_FALSE(port(1).read_thread);
  EXPECT_FALSE(port(1).playing);
  // Play again: from the first block, waiting for a key block.
  ASSERT_TRUE(Rav_PlayM4_Play(1, 77));
  tick_with_picture(1);
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(1), 0u);
  // Play on a playing port is SpeedNormal.
  ASSERT_TRUE(Rav_PlayM4_Fast(1));
  EXPECT_TRUE(Rav_PlayM4_Play(1, 77));
  EXPECT_EQ(port(1).speed_level, 0);
}

TEST_F(PlayerPlayback, DisplayPeriodFollowsSpeedLevelAndRate) {
  ASSERT_TRUE(Rav_PlayM4_OpenFile(2, make(coded(200)).c_str()));
  ASSERT_TRUE(Rav_PlayM4_Play(2, 1));
  struct Case {
    int fast, slow;
    double rate;
    uint32_t period;  // the display period
    uint32_t timer;   // what the timer runs at (at least the resolution)
  };
  const Case cases[] = {
      {0, 0, 1.0, 40, 40}, {2, 0, 1.0, 10, 10},  {0, 3, 1.0, 320, 320}, {0, 0, 1.5, 60, 60},
      {4, 0, 1.0, 2, 10},  {0, 5, 1.0, 640, 640}, {1, 0, 1.0, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fast << " " << c.slow << " " << c.rate);
    ASSERT_TRUE(Rav_PlayM4_SpeedNormal(2));
    ASSERT_TRUE(Rav_PlayM4_SetDisplayRate(2, c.rate));
    for (int i = 0; i < c.fast; ++i) ASSERT_TRUE(Rav_PlayM4_Fast(2));
    for (int i = 0; i < c.slow; ++i) {
      // From 0 five steps down: the fifth is refused and the level stays -4.
      bool ok = Rav_PlayM4_Slow(2);
      EXPECT_EQ(ok, i < 4);
    }
    tick_with_picture(2);
    EXPECT_EQ(port(2).display_period_ms, c.period);
    EXPECT_EQ(timer_.load()->period(), c.timer);
  }
  // Fast five times from 0: the fifth fails with 1 and the level stays 4.
  ASSERT_TRUE(Rav_PlayM4_SpeedNormal(2));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Rav_PlayM4_Fast(2));
  EXPECT_FALSE(Rav_PlayM4_Fast(2));
  EXPECT_EQ(Rav_PlayM4_GetLastError(2), uint32_t(PLAYM4_PARA_OVER));
  EXPECT_EQ(port(2).speed_level, 4);
  // From single-step mode neither Fast nor Slow is allowed.
  ASSERT_TRUE(Rav_PlayM4_OneByOne(2));
  EXPECT_FALSE(Rav_PlayM4_Slow(2));
  EXPECT_EQ(Rav_PlayM4_GetLastError(2), uint32_t(PLAYM4_PARA_OVER));
  // Rates that are not numbers are refused.
  EXPECT_FALSE(Rav_PlayM4_SetDisplayRate(2, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(Rav_PlayM4_SetDisplayRate(2, std::numeric_limits<double>::infinity()));
  EXPECT_EQ(Rav_PlayM4_GetLastError(2), uint32_t(PLAYM4_PARA_OVER));
}

TEST_F(PlayerPlayback, SingleStepShowsOnePicturePerStepAndPauseHolds) {
  ASSERT_TRUE(Rav_PlayM4_OpenFile(3, make(coded(60)).c_str()));
  ASSERT_TRUE(Rav_PlayM4_Play(3, 1));
  tick_with_picture(3);
  ASSERT_TRUE(Rav_PlayM4_OneByOne(3));
  tick_with_picture(3);
  tick_with_picture(3);  // held: the step showed one picture
  EXPECT_EQ(presented(), 2u);
  ASSERT_TRUE(Rav_PlayM4_OneByOne(3));
  tick_with_picture(3);
  EXPECT_EQ(presented(), 3u);
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(3), 2u);
  ASSERT_TRUE(Rav_PlayM4_SpeedNormal(3));
  ASSERT_TRUE(settled(3));
  // Pause twice: the second call changes nothing; nothing is shown.
  EXPECT_TRUE(Rav_PlayM4_Pause(3, 1));
  EXPECT_TRUE(Rav_PlayM4_Pause(3, 1));
  EXPECT_TRUE(port(3).paused);
  tick_with_picture(3);
  EXPECT_EQ(presented(), 3u);
  // A paused port redraws its picture on request.
  EXPECT_TRUE(Rav_PlayM4_RefreshPlay(3));
  EXPECT_EQ(presented(), 4u);
  EXPECT_TRUE(Rav_PlayM4_Pause(3, 0));
  tick_with_picture(3);
  EXPECT_EQ(presented(), 5u);
  // Running normally, a refresh draws nothing.
  EXPECT_TRUE(Rav_PlayM4_RefreshPlay(3));
  EXPECT_EQ(presented(), 5u);
}

TEST_F(PlayerPlayback, SoundClockLetsPicturesMoreThan12UnitsBehindThrough) {
  for (int64_t lag : {13, 12}) {
    SCOPED_TRACE(lag);
    ASSERT_TRUE(Rav_PlayM4_OpenFile(4, make(coded(120, mzq4::kContentBoth)).c_str()));
    ASSERT_TRUE(Rav_PlayM4_Play(4, 1));
    // Volume before sound: refused, kept, and not applied later.
    EXPECT_FALSE(Rav_PlayM4_SetVolume(4, 0x1234));
    EXPECT_EQ(Rav_PlayM4_GetLastError(4), uint32_t(PLAYM4_SET_VOLUME_ERROR));
    EXPECT_EQ(Rav_PlayM4_GetVolume(4), 0x1234);
    ASSERT_TRUE(Rav_PlayM4_PlaySound(4));
    ASSERT_NE(sound_.load(), nullptr);
    EXPECT_EQ(sound_.load()->volume(), 0xFFFFFFFFu);
    ravplay::PlayerPort& p = port(4);
    // The sound starts once three buffers wait.
    ASSERT_TRUE(wait_for([&] { return !p.sound_waiting; }));
    ASSERT_TRUE(settled(4));
    ASSERT_TRUE(wait_for([&] { return p.ready_queue.count() >= 2; }));
    ravplay::PictureBuffer* a = p.ready_queue.take_head();
    ravplay::PictureBuffer* b = p.ready_queue.take_head();
    ASSERT_GE(b->time - a->time, 2);
    p.ready_queue.put_head(b);
    p.ready_queue.put_head(a);
    p.sound->clock = a->time + lag;
    const uint64_t before = presented();
    timer_.load()->fire();
    EXPECT_EQ(presented() - before, lag == 13 ? 2u : 1u);
    EXPECT_TRUE(Rav_PlayM4_SetVolume(4, 0x2222));
    EXPECT_EQ(sound_.load()->volume(), 0x22222222u);
    EXPECT_TRUE(Rav_PlayM4_CloseFile(4));
    EXPECT_EQ(ravplay::g_sound_port, -1);
  }
}

// Pictures decoded before the sound was turned on are left in the ready
// queue, as a block that is being read when PlaySound flushes the queue
// leaves its picture without its sound. The display must start with the
// first sound heard all the same and keep every picture on the sound's
// clock: picture and sound of one block carry the same time.
TEST_F(PlayerPlayback, DisplayStartsWithTheSoundWhateverTheQueueHeld) {
  for (int stale : {0, 1, 3}) {
    SCOPED_TRACE(stale);
    ASSERT_TRUE(Rav_PlayM4_OpenFile(14, make(coded(120, mzq4::kContentBoth)).c_str()));
    ASSERT_TRUE(Rav_PlayM4_Play(14, 1));
    ravplay::PlayerPort& p = port(14);
    ASSERT_TRUE(settled(14));
    {
      // The reader holds off between blocks while the queue is arranged.
      std::lock_guard hold(*p.decode_lock);
      std::vector<ravplay::PictureBuffer*> newest;
      for (int i = 0; i < stale; ++i) newest.push_back(p.ready_queue.take_tail());
      ASSERT_TRUE(Rav_PlayM4_PlaySound(14));
      EXPECT_EQ(p.ready_queue.count(), 0u);
      for (ravplay::PictureBuffer* b : newest) {
        ASSERT_NE(b, nullptr);
        p.ready_queue.put_head(b);
      }
    }
    ASSERT_TRUE(wait_for([&] { return !p.sound_waiting; }));
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(settled(14));
      ASSERT_EQ(sound_.load()->play(1), 1u);
      const uint64_t before = presented();
      timer_.load()->fire();
      EXPECT_EQ(presented() - before, 1u) << i;
      EXPECT_EQ(p.last_shown_time, p.sound->clock.load()) << i;
    }
    EXPECT_TRUE(Rav_PlayM4_CloseFile(14));
  }
}

TEST_F(PlayerPlayback, PlayedTimeOfAPictureAt100Units) {
  auto o = coded(40);
  o.fps = 16;  // 4 units a picture: frame 25 is at 100
  ASSERT_TRUE(Rav_PlayM4_OpenFile(5, make(o).c_str()));
  ASSERT_TRUE(Rav_PlayM4_Play(5, 1));
  ASSERT_TRUE(Rav_PlayM4_OneByOne(5));
  while (Rav_PlayM4_GetCurrentFrameNum(5) < 25) {
    ASSERT_TRUE(Rav_PlayM4_OneByOne(5));
    tick_with_picture(5);
  }
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(5), 25u);
  EXPECT_EQ(Rav_PlayM4_GetPlayedTimeEx(5), 1562u);
  EXPECT_EQ(Rav_PlayM4_GetPlayedTime(5), 1u);
}

// A picture format and time stamp come to the display callback; the
// picture can be written as a snapshot from inside it.
std::atomic<int> g_display_calls{0};
std::atomic<int> g_display_kind{0};
std::atomic<bool> g_snapshot_ok{false};
void on_display(int32_t, char* data, int32_t size, int32_t w, int32_t h, int32_t, int32_t kind,
                int32_t) {
  ++g_display_calls;
  g_display_kind = kind;
  g_snapshot_ok = Rav_PLayM4_ConvertToBmpFile(data, size, w, h, kind, "C:\\snap.bmp") != 0;
}

TEST_F(PlayerPlayback, DisplayCallbackGetsEveryPictureShownAndCanTakeASnapshot) {
  ASSERT_TRUE(Rav_PlayM4_OpenFile(6, make(coded(20)).c_str()));
  ASSERT_TRUE(Rav_PlayM4_SetDisplayCallBack(6, on_display));
  ASSERT_TRUE(Rav_PlayM4_Play(6, 1));
  tick_with_picture(6);
  tick_with_picture(6);
  EXPECT_EQ(g_display_calls, 2);
  EXPECT_EQ(g_display_kind, port(6).picture_format);
  EXPECT_TRUE(g_snapshot_ok);
  EXPECT_EQ(plat::file_size("C:\\snap.bmp").value_or(0), 176u * 144 * 4 + 54);
}

TEST_F(PlayerPlayback, OverlayKeepsItsColourKeyAndShowsPacked422) {
  ASSERT_TRUE(Rav_PlayM4_OpenFile(7, make(coded(20)).c_str()));
  ASSERT_TRUE(Rav_PlayM4_SetOverlayMode(7, 1, 0x102030));
  ASSERT_TRUE(Rav_PlayM4_Play(7, 1));
  EXPECT_FALSE(Rav_PlayM4_SetOverlayMode(7, 0, 0));
  EXPECT_EQ(Rav_PlayM4_GetLastError(7), uint32_t(PLAYM4_ORDER_ERROR));
  tick_with_picture(7);
  std::lock_guard lk(log_->mu);
  EXPECT_TRUE(log_->overlay);
  EXPECT_EQ(log_->color_key, 0x102030u);
  EXPECT_EQ(log_->last.size(), 176u * 144 * 2);
  EXPECT_EQ(Rav_PlayM4_GetColorKey(7), 0x102030u);
}

TEST_F(PlayerPlayback, SmallBufferCountsStillDecode) {
  for (uint32_t count : {1u, 3u, 5u}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(Rav_PlayM4_OpenFile(8, make(coded(20)).c_str()));
    ASSERT_TRUE(Rav_PlayM4_SetDisplayBuf(8, count));
    ASSERT_TRUE(Rav_PlayM4_Play(8, 1));
    EXPECT_EQ(Rav_PlayM4_GetDisplayBuf(8), count);
    tick_with_picture(8);
    tick_with_picture(8);
    EXPECT_TRUE(Rav_PlayM4_CloseFile(8));
  }
}

TEST_F(PlayerPlayback, DroppingAndRepeatingPictures) {
  ASSERT_TRUE(Rav_PlayM4_OpenFile(9, make(coded(30)).c_str()));
  ASSERT_TRUE(Rav_PlayM4_SubOneFrame(9));  // the adjustment waits for the first picture
  ASSERT_TRUE(Rav_PlayM4_Play(9, 1));
  ravplay::PlayerPort& p = port(9);
  ASSERT_TRUE(wait_for([&] { return p.ready_queue.count() >= 1; }));
  ASSERT_TRUE(Rav_PlayM4_AddOneFrame(9));
  // Take every picture as it comes until the end of the file.
  std::vector<uint32_t> frames;
  ASSERT_TRUE(wait_for([&] {
    while (auto* b = p.ready_queue.take_head()) {
      frames.push_back(b->frame_number);
      p.free_queue.put_tail(b);
    }
    return !p.not_at_end && p.ready_queue.count() == 0;
  }));
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[0], 1u);  // frame 0 was dropped
  // One picture after the add came twice; every other frame once.
  int repeats = 0;
  for (size_t i = 1; i < frames.size(); ++i) repeats += frames[i] == frames[i - 1];
  EXPECT_EQ(repeats, 1);
  EXPECT_EQ(frames.size(), 30u);  // 30 - 1 dropped + 1 repeated
}

TEST_F(PlayerPlayback, EndOfFilePostsOneMessageAndASeekArmsIt) {
  std::atomic<int> ends{0};
  std::atomic<int64_t> port_param{-1};
  plat::Hwnd w = plat::create_window("PlayerEnd", "", [&](const plat::Msg& m) -> plat::LResult {
    if (m.message == 1057) {
      ++ends;
      port_param = static_cast<int64_t>(m.wparam);
    }
    return 0;
  });
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(Rav_PlayM4_OpenFile(10, make(coded(12)).c_str()));
  ASSERT_TRUE(Rav_PlayM4_SetFileEndMsg(10, w, 1057));
  ASSERT_TRUE(Rav_PlayM4_Play(10, 1));
  ASSERT_TRUE(wait_for([&] {
    timer_.load()->fire();
    return !port(10).not_at_end;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  plat::Msg m;
  while (plat::peek_message(m, 0)) plat::dispatch_message(m);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(port_param, 10);
  // Draining the queue lets the next end through after a seek.
  while (port(10).ready_queue.count() > 0) timer_.load()->fire();
  ASSERT_TRUE(Rav_PlayM4_SetPlayPos(10, 0.0f));
  EXPECT_TRUE(port(10).waiting_for_key || port(10).ready_queue.count() > 0);
  ASSERT_TRUE(wait_for([&] {
    while (plat::peek_message(m, 0)) plat::dispatch_message(m);
    timer_.load()->fire();
    return ends == 2;
  }, 5)) << ends << " " << port(10).not_at_end << " " << port(10).end_reported << " "
         << port(10).ready_queue.count();
  // Stop after the end shows what was decoded, bounded when nobody ticks.
  EXPECT_TRUE(Rav_PlayM4_Stop(10));
  plat::destroy_window(w);
}

std::atomic<int> g_iframes{0};
std::atomic<uint32_t> g_iframe_user{0};
void on_iframe(int32_t, uint32_t user) {
  ++g_iframes;
  g_iframe_user = user;
}
std::atomic<int> g_dec_pictures{0}, g_dec_sounds{0}, g_dec_bad{0};
void on_decoded(int32_t, char*, int32_t size, PLAYM4_FRAME_INFO* info, int32_t, int32_t) {
  if (info->kind == 3 && size == 176 * 144 * 3 / 2 && info->width == 176) {
    ++g_dec_pictures;
  } else if (info->kind == 101 && size == 640) {
    ++g_dec_sounds;
  } else {
    ++g_dec_bad;
  }
}

TEST_F(PlayerPlayback, PausedDecoderCallsTheKeyBlockCallbackAndDecodesNothing) {
  ASSERT_TRUE(Rav_PlayM4_OpenFile(12, make(coded(30)).c_str()));
  ASSERT_TRUE(Rav_PlayM4_PauseDecoder(12, 1));
  ASSERT_TRUE(Rav_PlayM4_SetIFrameCallBack(12, on_iframe, 5));
  g_iframes = 0;
  ASSERT_TRUE(Rav_PlayM4_Play(12, 1));
  ASSERT_TRUE(wait_for([] { return !port(12).not_at_end; }));
  EXPECT_EQ(g_iframes, 3);
  EXPECT_EQ(g_iframe_user, 5u);
  EXPECT_EQ(Rav_PlayM4_GetPlayedFrames(12), 0u);
  EXPECT_EQ(port(12).ready_queue.count(), 0u);
}

TEST_F(PlayerPlayback, DecodedDataCallbackTakesPicturesAndSoundInsteadOfTheOutputs) {
  ASSERT_TRUE(Rav_PlayM4_OpenFile(13, make(coded(20, mzq4::kContentBoth)).c_str()));
  ASSERT_TRUE(Rav_PlayM4_SetDecCallBack(13, on_decoded));
  g_dec_pictures = g_dec_sounds = g_dec_bad = 0;
  ASSERT_TRUE(Rav_PlayM4_Play(13, 0));  // no window needed
  EXPECT_FALSE(Rav_PlayM4_SetDecCallBack(13, on_decoded));
  EXPECT_EQ(Rav_PlayM4_GetLastError(13), uint32_t(PLAYM4_ORDER_ERROR));
  EXPECT_FALSE(Rav_PlayM4_PlaySound(13));  // the callback has the sound
  ASSERT_TRUE(wait_for([] { return g_dec_pictures == 20 && g_dec_sounds == 20; }));
  EXPECT_EQ(g_dec_bad, 0);
  EXPECT_EQ(presented(), 0u);
  EXPECT_TRUE(Rav_PlayM4_Stop(13));
  EXPECT_EQ(port(13).dec_callback.load(), nullptr);  // Stop removes it
}

TEST_F(PlayerPlayback, SetPlayPosChecksItsPosition) {
  ASSERT_TRUE(Rav_PlayM4_OpenFile(11, make(coded(40)).c_str()));
  ASSERT_TRUE(Rav_PlayM4_Play(11, 1));
  for (float bad : {1.5f, -0.1f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
    EXPECT_FALSE(Rav_PlayM4_SetPlayPos(11, bad));
    EXPECT_EQ(Rav_PlayM4_GetLastError(11), uint32_t(PLAYM4_PARA_OVER));
  }
  ASSERT_TRUE(settled(11));
  float before = Rav_PlayM4_GetPlayPos(11);
  EXPECT_GT(before, 0.0f);
  EXPECT_LE(before, 1.0f);
  ASSERT_TRUE(Rav_PlayM4_SetPlayPos(11, 0.0f));
  tick_with_picture(11);
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(11) % 10, 0u);  // a key picture first
}

}  // namespace
