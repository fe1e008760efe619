// Settings files with their defaults, the compression tables, and the launch
// line the alarm receiver and the recorder's tools use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/testing/temp_root.h"
#include "remoteview/app/launch_line.h"
#include "remoteview/app/settings.h"

using namespace remoteview;

namespace {

// The drive is made but no file is written on it, so the values come from read_options itself. The
// rate is a table index, not a speed: 90 looks up 2888 kbit/s.
TEST(RemoteviewSettings, WithoutAnOptionFileTheDefaultsHold) {
  vqltest::TempRoot root;
  root.make_drive('C');
  const Options o = read_options();
  EXPECT_EQ(o.quality, 75);
  EXPECT_EQ(o.rate, 90);
  EXPECT_EQ(data_rate(o.rate).kbit, 2888u);
  EXPECT_EQ(o.frames, 100);
  EXPECT_EQ(o.key, 8);
  EXPECT_EQ(o.record_time, 15);
  EXPECT_EQ(o.record_disk, "C:");
  EXPECT_EQ(o.time_out, 10);
  EXPECT_EQ(o.audio_in_buf, 800);
  EXPECT_TRUE(o.disp_state);
  EXPECT_FALSE(o.disp_xs_state);
}

// The password is written straight to its profile key, not through write_compression, and the mode
// check then looks at the file behind the drive-letter path.
TEST(RemoteviewSettings, SavedCompressionIsReadBackAndAPasswordFileIsTheOwners) {
  vqltest::TempRoot root;
  root.make_drive('C');
  Options o;
  o.record_disk = "M:";
  o.quality = 40;
  write_compression(o);
  EXPECT_EQ(read_options().record_disk, "M:");
  EXPECT_EQ(read_options().quality, 40);
  ASSERT_TRUE(plat::write_private_profile_string("SYS", "DEFAULT_PASS", "s3cret", settings_path(kOptionFile)));
  EXPECT_EQ(read_options().default_pass, "s3cret");
  struct stat st{};
  ASSERT_EQ(::stat(plat::host_path(settings_path(kOptionFile))->c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RemoteviewSettings, RateAndFrameTables) {
  struct {
    int index;
    uint32_t kbit, word;
  } rates[] = {{0, 4, 0x40100000u}, {50, 155, 0x40646B01u}, {75, 964, 0x408E9B32u},
               {90, 2888, 0x40A7EF06u}, {100, 6000, 0x40B8CFDCu}};
  for (const auto& r : rates) {
    EXPECT_EQ(data_rate(r.index).kbit, r.kbit) << r.index;
    EXPECT_EQ(data_rate(r.index).word, r.word) << r.index;
  }
  // Every row: a double a little above the kbit/s value.
  for (int i = 1; i < 100; ++i) {
    // The word is the upper half of an IEEE double and the lower half is zero. For index 90,
    // 0x40A7EF06 gives about 3063.5, between 2888 and 2888 * 1.07, about 3090.
    const uint64_t bits = uint64_t(data_rate(i).word) << 32;
    double d;
    // Copying the bytes keeps the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&d, &bits, sizeof d);
    EXPECT_GE(d, data_rate(i).kbit * 1.0) << i;
    EXPECT_LE(d, data_rate(i).kbit * 1.07) << i;
  }
  EXPECT_EQ(frame_rate_label(100), "max");
  EXPECT_EQ(frame_rate_label(50), "2.46f/s");
  // The argument is a slider position from the same scale as the labels, not a rate: position 96
  // stands for 25 pictures a second.
  EXPECT_DOUBLE_EQ(frame_rate(96), 25.0);
  EXPECT_EQ(data_rate_label(90), "2888kb/s");
}

TEST(RemoteviewLaunchLine, TheAlarmReceiversLineViewsTheNextCamera) {
  const auto f = parse_launch_line({"192.168.1.7", "3", "guard", "pw"});
  EXPECT_TRUE(f.connect);
  EXPECT_EQ(f.address, "192.168.1.7");
  // The second word counts cameras from 0 and the field from 1, so "3" gives 4, while the caption
  // keeps the word as it was passed.
  EXPECT_EQ(f.camera, 4);
  EXPECT_FALSE(f.user);  // words without "/" are ignored
  EXPECT_EQ(f.full_screen_caption, "192.168.1.7 3");
}

// A switch's value follows its letter without a space, as in "/a50" for rate 50.
TEST(RemoteviewLaunchLine, Switches) {
  const auto f = parse_launch_line(
      {"10.0.0.2", "x", "/a50", "/B", "/d", "/E", "/hlobby", "/M", "/Ppw", "/q60", "/rD:\\rec", "/s", "/T", "/uguard"});
  EXPECT_EQ(f.camera, 1);  // not a number
  EXPECT_EQ(f.rate, 50);
  // Six bare switches set these six flags; a failure here does not tell which one is missing.
  EXPECT_TRUE(f.keep_titles && f.hide_display_menu && f.lock_close && f.minimized && f.listen && f.server_sound);
  EXPECT_EQ(f.lookup_name, "lobby");
  EXPECT_EQ(f.password, "pw");
  EXPECT_EQ(f.quality, 60);
  EXPECT_EQ(f.record_folder, "D:\\rec");
  EXPECT_EQ(f.user, "guard");
  EXPECT_TRUE(parse_launch_line({"0"}).server_dialog);
  // A name that is not an IP address does not connect by itself, even with a camera after it.
  EXPECT_FALSE(parse_launch_line({"lobby", "1"}).connect);
}

// The test is of shape only: four groups, none empty, with single dots between. "1234.5.6.7"
// passes, so the size of a group is not checked.
TEST(RemoteviewLaunchLine, IpAddressTexts) {
  struct {
    const char* text;
    bool ip;
  } cases[] = {{"1.2.3.4", true},     {"192.168.100.200", true}, {"1..2.3.4", false}, {".1.2.3", false},
               {"1.2.3.", false},     {"1.2.3", false},          {"1.2.3.4.5", false}, {"a.b.c.d", false},
               {"1234.5.6.7", true},  {"12.34..56", false}};
  for (const auto& c : cases) EXPECT_EQ(is_ip_string(c.text), c.ip) << c.text;
}

}  // namespace
