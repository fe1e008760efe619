// A ten-minute recording with sound, played to its end on the test's time:
// the sound paces the pictures; then 100 seeks to random times and frames
// that must show the very picture that normal play showed there, and 50
// steps back.
#include <map>
#include <random>
#include <vector>

#include "ravplaym4/playback.h"
#include "ravplaym4/tests/playback_fixture.h"

namespace {

using playtest::PlayerRig;
using ravplay::port;

constexpr uint32_t kGroup = 25;   // key interval
constexpr uint32_t kScenes = 2;   // groups repeat every 50 pictures

using playtest::hash_bytes;

// Pictures of the first two groups as the decoded-data callback gives them.
std::mutex g_planar_mu;
std::vector<std::vector<uint8_t>> g_planar;
size_t planar_count() {
  std::lock_guard lk(g_planar_mu);
  return g_planar.size();
}
void on_decoded(int32_t, char* data, int32_t size, PLAYM4_FRAME_INFO* info, int32_t, int32_t) {
  std::lock_guard lk(g_planar_mu);
  if (info->kind == 3 && g_planar.size() < kGroup * kScenes) {
    g_planar.emplace_back(data, data + size);
  }
}

class PlayerLongRun : public PlayerRig {};

TEST_F(PlayerLongRun, TenMinutesPlayToTheEndSeekAndStepBack) {
  mzq4gen::GenOptions o;
  o.head.picture_size = mzq4::kSizeQuarter;
  o.head.content_kind = mzq4::kContentBoth;
  o.blocks = 25 * 600;
  o.key_interval = kGroup;
  o.scenes = kScenes;
  o.encode = true;
  const std::string name = make(o);

  // The expected display of every picture, by its place in the 50-picture cycle.
  ASSERT_TRUE(Rav_PlayM4_OpenFile(2, name.c_str()));
  ASSERT_TRUE(Rav_PlayM4_SetDecCallBack(2, on_decoded));
  g_planar.clear();
  ASSERT_TRUE(Rav_PlayM4_Play(2, 1));
  ASSERT_TRUE(wait_for([] { return planar_count() >= kGroup * kScenes; }, 60));
  Rav_PlayM4_CloseFile(2);

  ASSERT_TRUE(Rav_PlayM4_OpenFile(1, name.c_str()));
  EXPECT_EQ(Rav_PlayM4_GetFileTime(1), 599u);
  ASSERT_TRUE(Rav_PlayM4_Play(1, 1));
  ravplay::PlayerPort& p = port(1);
  std::vector<uint64_t> expected;
  for (const auto& pic : g_planar) {
    std::vector<uint8_t> out(size_t(p.width) * p.height * 4);
    size_t size;
    if (p.picture_format == 7) {
      ravplay::yv12_to_rgb32(pic.data(), p.width, p.height, out.data());
      size = size_t(p.width) * p.height * 4;
    } else {
      ravplay::yv12_to_uyvy(pic.data(), p.width, p.height, out.data());
      size = size_t(p.width) * p.height * 2;
    }
    expected.push_back(hash_bytes(out.data(), size));
  }
  ASSERT_TRUE(Rav_PlayM4_PlaySound(1));
  ravplay::ManualTimer* timer = timer_.load();
  ravplay::VirtualSoundDevice* sound = sound_.load();

  // Virtual time in ms: the sound device finishes one 40-ms buffer every
  // 40 ms, the display timer fires at its period.
  int64_t now = 0, next_sound = 40, next_tick = timer->period();
  uint64_t shown = 0, wrong = 0, off_pace = 0, checked = 0;
  int64_t worst = 0;
  while (p.not_at_end || p.ready_queue.count() > 0) {
    ASSERT_TRUE(settled(1));
    now = std::min(next_sound, next_tick);
    if (now == next_sound) {
      sound->play(1);
      next_sound += 40;
    }
    if (now == next_tick) {
      const uint64_t before = presented();
      timer->fire();
      next_tick += std::max<uint32_t>(timer->period(), 10);
      if (presented() != before) {
        shown += presented() - before;
        const uint32_t frame = p.current_frame_num;
        if (shown_hash() != expected[frame % (kGroup * kScenes)]) ++wrong;
        if (!p.sound_waiting) {
          // The sound heard now is the buffer after the last one finished.
          const int64_t heard = p.sound->clock + 3;
          const int64_t d = std::llabs(p.last_shown_time - heard);
          worst = std::max(worst, d);
          off_pace += d > 3;  // one frame is 2.56 units
          ++checked;
        }
      }
    }
    ASSERT_LT(now, 3 * 600 * 1000) << "the play does not end";
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(checked, 14000u);
  EXPECT_EQ(off_pace, 0u) << "worst " << worst << " units";
  EXPECT_GE(shown, 14900u);
  // When the sound runs out at the end, the pictures still waiting are let
  // go with it: the last one shown is within a few of the last frame.
  EXPECT_GE(Rav_PlayM4_GetCurrentFrameNum(1), 14990u);

  // 100 seeks: half by time without the index, half by frame with it.
  ASSERT_TRUE(Rav_PlayM4_Stop(1));
  ASSERT_TRUE(Rav_PlayM4_Play(1, 1));
  std::mt19937 rng(7);
  for (int i = 0; i < 50; ++i) {
    const uint32_t ms = std::uniform_int_distribution<uint32_t>(0, 599000)(rng);
    ASSERT_TRUE(Rav_PlayM4_SetPlayedTimeEx(1, ms)) << ms;
    const int64_t goal = (int64_t(ms) << 6) / 1000;
    EXPECT_GE(p.last_shown_time, goal) << ms;
    EXPECT_LE(p.last_shown_time, goal + 3) << ms;
    EXPECT_LE(p.seek_probe_count, 11);
    EXPECT_EQ(shown_hash(), expected[p.current_frame_num % (kGroup * kScenes)]) << ms;
  }
  ASSERT_TRUE(Rav_PlayM4_CreateRef(1));
  for (int i = 0; i < 50; ++i) {
    const uint32_t f = std::uniform_int_distribution<uint32_t>(0, 14999)(rng);
    ASSERT_TRUE(Rav_PlayM4_SetCurrentFrameNum(1, f)) << f;
    EXPECT_EQ(Rav_PlayM4_GetCurrentFrameNum(1), f);
    EXPECT_EQ(shown_hash(), expected[f % (kGroup * kScenes)]) << f;
  }

  // 50 steps back, across key blocks.
  ASSERT_TRUE(Rav_PlayM4_SetCurrentFrameNum(1, 7310));
  for (uint32_t k = 1; k <= 50; ++k) {
    ASSERT_TRUE(Rav_PlayM4_OneByOneBack(1)) << k;
    ASSERT_EQ(Rav_PlayM4_GetCurrentFrameNum(1), 7310 - k);
    EXPECT_EQ(shown_hash(), expected[(7310 - k) % (kGroup * kScenes)]) << k;
  }
}

}  // namespace
