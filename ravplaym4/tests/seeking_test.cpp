// The key-frame index, its lookups and the seeks: to a frame number, one
// picture back, to a time with and without the index.
#include <atomic>

#include "ravplaym4/seeking.h"
#include "ravplaym4/tests/playback_fixture.h"

namespace {

using playtest::PlayerRig;
using ravplay::port;

// Atomic so that the callback may store its values from a thread other than the one that runs the
// test body.
std::atomic<uint32_t> g_index_entries{0};
std::atomic<uint32_t> g_index_user{0};
void on_index(uint32_t entries, uint32_t user) {
  g_index_entries = entries;
  g_index_user = user;
}

class PlayerSeeking : public PlayerRig {
 protected:
  // Waits for a decoded picture before the tick, since a tick on an empty queue has nothing to
  // show. A failed ASSERT leaves only this helper: the timer is then not fired, and the calling
  // test goes on to its own checks.
  void tick_with_picture(int n) {
    ASSERT_TRUE(wait_for([&] { return port(n).ready_queue.count() > 0; }, 10));
    timer_.load()->fire();
  }
};

TEST_F(PlayerSeeking, IndexThreadCountsKeyBlocksAndLookupsFindThem) {
  // 600 blocks, a key block every 5: 120 key blocks, one every 0.2 s.
  mzq4gen::GenOptions o;
  o.blocks = 600;
  o.key_interval = 5;
  o.video_bytes = 200;
  ASSERT_TRUE(Rav_PlayM4_SetFileRefCallBack(1, on_index, 99));
  // Cleared before the open, because opening the file with a callback registered is what starts
  // the indexing.
  g_index_entries = 0;
  ASSERT_TRUE(Rav_PlayM4_OpenFile(1, make(o).c_str()));
  ASSERT_TRUE(wait_for([] { return port(1).index_ready.load(); }));
  // Read straight after the flag, so this also requires the callback to have run before
  // index_ready turns true.
  EXPECT_EQ(g_index_entries, 120u);
  EXPECT_EQ(g_index_user, 99u);
  EXPECT_TRUE(Rav_PlayM4_CreateRef(1));  // ready already

  PLAYM4_KEY_FRAME_POS pos;
  // 1,000 ms is 64 units: the key block of frame 25 is there; 990 ms (63
  // units) finds the one of frame 20 at 51 units.
  ASSERT_TRUE(Rav_PlayM4_GetKeyFramePos(1, 1000, 2, &pos));
  EXPECT_EQ(pos.frame_number, 25u);
  EXPECT_EQ(pos.time_ms, 1000u);
  ASSERT_TRUE(Rav_PlayM4_GetKeyFramePos(1, 990, 2, &pos));
  EXPECT_EQ(pos.frame_number, 20u);
  // Frame 20 lies at 800 ms, which is 51.2 units and is kept as 51; turned back into milliseconds
  // that gives 796, not 800.
  EXPECT_EQ(pos.time_ms, (51u * 1000) >> 6);
  // The third argument picks what the value means: 1 a frame number, 2 a time in milliseconds.
  // Frame 0 is found at offset 40, right behind the 40-byte file head.
  ASSERT_TRUE(Rav_PlayM4_GetKeyFramePos(1, 0, 1, &pos));
  EXPECT_EQ(pos.file_offset, 40u);
  EXPECT_EQ(pos.frame_number, 0u);
  // The two lookups round in opposite directions: the next key block from 21 is 25, while the
  // plain lookup from 24 goes back to 20.
  ASSERT_TRUE(Rav_PlayM4_GetNextKeyFramePos(1, 21, 1, &pos));
  EXPECT_EQ(pos.frame_number, 25u);
  ASSERT_TRUE(Rav_PlayM4_GetKeyFramePos(1, 24, 1, &pos));
  EXPECT_EQ(pos.frame_number, 20u);
  // The last of the 120 key blocks is frame 119 * 5 = 595, so nothing follows 596.
  EXPECT_FALSE(Rav_PlayM4_GetNextKeyFramePos(1, 596, 1, &pos));
  EXPECT_EQ(Rav_PlayM4_GetLastError(1), uint32_t(PLAYM4_PARA_OVER));
  EXPECT_FALSE(Rav_PlayM4_GetKeyFramePos(1, 10, 3, &pos));
  EXPECT_EQ(Rav_PlayM4_GetLastError(1), uint32_t(PLAYM4_PARA_OVER));
  EXPECT_EQ(pos.frame_number, 0u);  // zeroed before the lookup
  EXPECT_FALSE(Rav_PlayM4_GetKeyFramePos(1, 10, 1, nullptr));
  // Times far past what 32 bits of (ms << 6) hold still compare right.
  ASSERT_TRUE(Rav_PlayM4_GetKeyFramePos(1, 0xFFFFFFF0u, 2, &pos));
  // A time behind the end is no error for the backward lookup; it yields the last key block.
  EXPECT_EQ(pos.frame_number, 595u);
}

// 20,000 blocks with 10,000 key blocks make the indexing long enough that the close is likely to
// come in the middle of it; five rounds on one port also show that the port can be opened again
// afterwards.
TEST_F(PlayerSeeking, CloseEndsAnIndexThreadStillAtWork) {
  mzq4gen::GenOptions o;
  o.blocks = 20000;
  o.key_interval = 2;
  o.video_bytes = 100;
  const std::string name = make(o);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Rav_PlayM4_SetFileRefCallBack(2, on_index, 0));
    ASSERT_TRUE(Rav_PlayM4_OpenFile(2, name.c_str()));
    EXPECT_TRUE(Rav_PlayM4_CloseFile(2));
    // Closing must have joined the thread by the time it returns, or the next round would open the
    // port over a running one.
    EXPECT_FALSE(port(2).index_thread.joinable());
  }
}

TEST_F(PlayerSeeking, SetCurrentFrameNumShowsThatFrameAndOneByOneBackStepsBack) {
  ASSERT_TRUE(Rav_PlayM4_OpenFile(3, make(coded(60)).c_str()));
  ASSERT_TRUE(Rav_PlayM4_Play(3, 1));
  // No index callback was registered for this port, so opening the file built no index, and both
  // seeks that depend on it are refused.
  EXPECT_FALSE(Rav_PlayM4_SetCurrentFrameNum(3, 5));  // no index yet
  EXPECT_EQ(Rav_PlayM4_GetLastError(3), uint32_t(PLAYM4_ORDER_ERROR));
  EXPECT_FALSE(Rav_PlayM4_OneByOneBack(3));
  // The seek follows without a wait, so CreateRef has to return with the index ready.
  ASSERT_TRUE(Rav_PlayM4_CreateRef(3));
  ASSERT_TRUE(Rav_PlayM4_SetCurrentFrameNum(3, 37));
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(3), 37u);
  EXPECT_FALSE(Rav_PlayM4_SetCurrentFrameNum(3, 500));
  EXPECT_EQ(Rav_PlayM4_GetLastError(3), uint32_t(PLAYM4_PARA_OVER));

  ASSERT_TRUE(Rav_PlayM4_SetCurrentFrameNum(3, 10));
  ASSERT_TRUE(Rav_PlayM4_OneByOneBack(3));
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(3), 9u);
  ASSERT_TRUE(Rav_PlayM4_OneByOneBack(3));
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(3), 8u);
  // Seeks and backward steps are checked without a tick, but a forward step shows its picture at
  // the next timer tick, hence the helper: 8 becomes 9.
  ASSERT_TRUE(Rav_PlayM4_OneByOne(3));
  tick_with_picture(3);
  EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(3), 9u);

  ASSERT_TRUE(Rav_PlayM4_SetCurrentFrameNum(3, 0));
  EXPECT_FALSE(Rav_PlayM4_OneByOneBack(3));  // nothing before frame 0
}

// Runs the same seeks twice on one file, first by probing the file, then through the index, and
// expects the same precision from both.
TEST_F(PlayerSeeking, SetPlayedTimeExFindsTheTimeWithAndWithoutTheIndex) {
  auto o = coded(500);
  o.key_interval = 25;
  const std::string name = make(o);
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    ASSERT_TRUE(Rav_PlayM4_OpenFile(4, name.c_str()));
    ASSERT_TRUE(Rav_PlayM4_Play(4, 1));
    if (indexed) ASSERT_TRUE(Rav_PlayM4_CreateRef(4));
    // The last value lies before the one ahead of it, so a backward seek is covered too.
    for (uint32_t ms : {0u, 3000u, 7500u, 12000u, 19000u, 5000u}) {
      SCOPED_TRACE(ms);
      ASSERT_TRUE(Rav_PlayM4_SetPlayedTimeEx(4, ms));
      // File times count 64 units a second: 7,500 ms becomes 480, and the picture shown may lie at
      // 480 to 483.
      const int64_t goal = (int64_t(ms) << 6) / 1000;
      const int64_t shown = port(4).last_shown_time;
      EXPECT_GE(shown, goal);
      EXPECT_LE(shown, goal + 3);  // the first picture at or after the goal
      // Eleven probes are far too few to walk through 500 blocks one after the other, so the
      // search has to jump.
      if (!indexed) EXPECT_LE(port(4).seek_probe_count, 11);
    }
    // Beyond the duration: the goal becomes the duration.
    EXPECT_TRUE(Rav_PlayM4_SetPlayedTimeEx(4, 3600000));
    EXPECT_EQ(port(4).seek_target_time, port(4).duration);
    EXPECT_TRUE(Rav_PlayM4_CloseFile(4));
  }
}

// Each refusal has its own error: a file that is open but not playing gives an order error, a
// playing stream the file-only error.
TEST_F(PlayerSeeking, SeeksRefuseStreamsAndPortsThatDoNotPlay) {
  ASSERT_TRUE(Rav_PlayM4_OpenFile(5, make(coded(20)).c_str()));
  EXPECT_FALSE(Rav_PlayM4_SetPlayedTimeEx(5, 100));
  EXPECT_EQ(Rav_PlayM4_GetLastError(5), uint32_t(PLAYM4_ORDER_ERROR));
  // The port has to be closed before it can take the stream.
  EXPECT_TRUE(Rav_PlayM4_CloseFile(5));
  mzq4::PlayM4FileHead head = mzq4::standard_file_head();
  ASSERT_TRUE(Rav_PlayM4_OpenStream(5, reinterpret_cast<const char*>(&head), 40, 51200));
  ASSERT_TRUE(Rav_PlayM4_Play(5, 1));
  EXPECT_FALSE(Rav_PlayM4_SetPlayedTimeEx(5, 100));
  EXPECT_EQ(Rav_PlayM4_GetLastError(5), uint32_t(PLAYM4_SUPPORT_FILE_ONLY));
  EXPECT_FALSE(Rav_PlayM4_OneByOneBack(5));
  EXPECT_EQ(Rav_PlayM4_GetLastError(5), uint32_t(PLAYM4_SUPPORT_FILE_ONLY));
  EXPECT_EQ(Rav_PlayM4_GetPlayPos(5), 0.0f);
  EXPECT_TRUE(Rav_PlayM4_CloseStream(5));
}

}  // namespace
