// The one port with sound: handing it from port to port, and the share
// calls that leave it alone. The sound output itself is replaced by a
// recorder of the switch calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravplaym4/player_port.h"
#include "ravplaym4/ravplaym4.h"
#include "ravplaym4/services.h"

namespace {

std::vector<std::string> g_calls;
bool g_off_fails = false;

bool fake_on(ravplay::PlayerPort& p) {
  g_calls.push_back("on " + std::to_string(p.index));
  p.sound_on = true;
  return true;
}
bool fake_off(ravplay::PlayerPort& p) {
  g_calls.push_back("off " + std::to_string(p.index));
  if (g_off_fails) return false;
  p.sound_on = false;
  return true;
}

class PlayerSoundPort : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ravplay::sound_switch();
    ravplay::sound_switch() = {fake_on, fake_off};
    for (int i : {1, 2, 3}) {
      ravplay::port(i).playing = true;
      ravplay::port(i).audio_present = i != 3;  // port 3 plays a file without sound
    }
    g_calls.clear();
    g_off_fails = false;
  }
  void TearDown() override {
    g_off_fails = false;
    Rav_PlayM4_StopSound();
    for (int i : {1, 2, 3}) {
      ravplay::port(i).playing = false;
      ravplay::port(i).audio_present = false;
    }
    ravplay::sound_switch() = saved_;
  }
  ravplay::SoundSwitch saved_{};
};

TEST_F(PlayerSoundPort, PlaySoundHandsTheSoundOverAndStopSoundEndsIt) {
  EXPECT_TRUE(Rav_PlayM4_PlaySound(1));
  EXPECT_TRUE(Rav_PlayM4_PlaySound(1));  // it has it already
  EXPECT_TRUE(Rav_PlayM4_PlaySound(2));
  EXPECT_EQ(ravplay::g_sound_port, 2);
  EXPECT_FALSE(ravplay::port(1).sound_on);
  EXPECT_TRUE(Rav_PlayM4_StopSound());
  EXPECT_EQ(ravplay::g_sound_port, -1);
  EXPECT_TRUE(Rav_PlayM4_StopSound());  // nobody has it: nothing to do
  EXPECT_EQ(g_calls, (std::vector<std::string>{"on 1", "off 1", "on 2", "off 2"}));
}

TEST_F(PlayerSoundPort, APortWithoutSoundIsRefusedAndTheHolderKeepsIt) {
  ASSERT_TRUE(Rav_PlayM4_PlaySound(1));
  EXPECT_FALSE(Rav_PlayM4_PlaySound(3));
  EXPECT_EQ(Rav_PlayM4_GetLastError(3), uint32_t(PLAYM4_ORDER_ERROR));
  EXPECT_EQ(ravplay::g_sound_port, 1);
  // When the holder cannot be silenced, the sound stays where it was.
  g_off_fails = true;
  EXPECT_FALSE(Rav_PlayM4_PlaySound(2));
  EXPECT_EQ(ravplay::g_sound_port, 1);
  EXPECT_FALSE(ravplay::port(2).sound_on);
}

TEST_F(PlayerSoundPort, ShareCallsLeaveTheSoundPortAloneAndStopReleasesIt) {
  ASSERT_TRUE(Rav_PlayM4_PlaySound(1));
  EXPECT_TRUE(Rav_PlayM4_PlaySoundShare(2));
  EXPECT_TRUE(ravplay::port(1).sound_on);
  EXPECT_TRUE(ravplay::port(2).sound_on);
  EXPECT_TRUE(Rav_PlayM4_StopSoundShare(2));
  EXPECT_EQ(ravplay::g_sound_port, 1);
  EXPECT_TRUE(Rav_PlayM4_Stop(1));
  EXPECT_EQ(ravplay::g_sound_port, -1);
  EXPECT_FALSE(ravplay::port(1).sound_on);
}

}  // namespace
