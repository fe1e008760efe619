// The per-channel player: the routines over a recording stand-in of the
// player library (to see which calls they make and in what order), over the
// real RavPlayM4 for opening container files, and over the media engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/avi_writer.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"
#include "reeldesk/player/channel_player.h"
#include "reeldesk/player/loading.h"
#include "reeldesk/repair/avi_index.h"
#include "reeldesk/shared/media_type.h"
#include "reeldesk/tests/recording_fixture.h"
#include "tools/mzq4gen/mzq4_writer.h"

using namespace reeldesk;

namespace {

// ---- a player library that records its calls ----
struct Fake {
  // Holds one entry per logged call, in call order: the function's name, then for some calls the
  // port or value. Tests compare whole lists, so changing the text of a log entry breaks them.
  std::vector<std::string> calls;
  int accept_from = 0;       // SetCurrentFrameNum accepts frames >= this ...
  int accept_to = 1 << 30;   // ... and <= this
  bool play_ok = true;
  bool sound_ok = true;
  uint32_t file_time = 10;
  std::string bmp_target;
  int bmp_calls = 0;
  // Counts entries that begin with the prefix, because rfind with position 0 can match only at the
  // start. A short prefix takes in longer names too: "Play" would also count "PlaySound 1".
  int count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
};
// The library entries below are lambdas without captures, so they reach the current test's Fake
// through this pointer. It is set only while a FakePlayer fixture is alive.
Fake* g_fake = nullptr;
void log(const std::string& s) { g_fake->calls.push_back(s); }

// Builds the call table over g_fake. Entries that act log first and then answer 1 or the flag the
// test has set. The queries (file time, total frames, current frame, last error) and the bitmap
// writer do not log, so they never show up in the expected call lists.
PlayerLibrary fake_library() {
  PlayerLibrary l{};
  l.CloseFile = [](int32_t p) { return log("CloseFile " + std::to_string(p)), 1; };
  l.OpenFile = [](int32_t p, const char*) { return log("OpenFile " + std::to_string(p)), 1; };
  l.SetFileRefCallBack = [](int32_t, PLAYM4_FileRefCallBack, uint32_t) { return log("SetFileRefCallBack"), 1; };
  l.GetFileTime = [](int32_t) { return g_fake->file_time; };
  l.GetFileTotalFrames = [](int32_t) { return 250u; };
  l.Play = [](int32_t p, PLAYM4_HWND) { return log("Play " + std::to_string(p)), int(g_fake->play_ok); };
  l.Pause = [](int32_t p, uint32_t f) { return log("Pause " + std::to_string(p) + " " + std::to_string(f)), 1; };
  l.Stop = [](int32_t p) { return log("Stop " + std::to_string(p)), 1; };
  l.PlaySound = [](int32_t p) { return log("PlaySound " + std::to_string(p)), int(g_fake->sound_ok); };
  l.StopSound = []() { return log("StopSound"), 1; };
  l.Fast = [](int32_t) { return log("Fast"), 1; };
  l.Slow = [](int32_t) { return log("Slow"), 1; };
  l.ThrowBFrameNum = [](int32_t, uint32_t n) { return log("ThrowB " + std::to_string(n)), 1; };
  // Logs before it decides, so refused frames are recorded as well. The seek test depends on this
  // to count attempts.
  l.SetCurrentFrameNum = [](int32_t, uint32_t f) {
    log("Set " + std::to_string(f));
    return int(int(f) >= g_fake->accept_from && int(f) <= g_fake->accept_to);
  };
  l.GetCurrentFrameNum = [](int32_t) { return 17u; };
  l.RefreshPlay = [](int32_t) { return log("Refresh"), 1; };
  l.OneByOne = [](int32_t) { return log("OneByOne"), 1; };
  l.OneByOneBack = [](int32_t) { return log("OneByOneBack"), 1; };
  l.GetLastError = [](int32_t) { return 0u; };
  l.SetDisplayCallBack = [](int32_t, PLAYM4_DisplayCallBack) { return log("SetDisplayCallBack"), 1; };
  l.SetFileEndMsg = [](int32_t, PLAYM4_HWND, uint32_t m) { return log("SetFileEndMsg " + std::to_string(m)), 1; };
  l.ConvertToBmpFile = [](char*, int32_t, int32_t, int32_t, int32_t, const char* name) {
    g_fake->bmp_target = name;
    ++g_fake->bmp_calls;
    return 1;
  };
  return l;
}

class FakePlayer : public ::testing::Test {
 protected:
  // The body runs after u is constructed, and the destructor clears g_fake before u is destroyed.
  // Neither the constructor nor the destructor of MediaPlayUnit may therefore call a logging
  // entry, which would go through a null pointer.
  FakePlayer() {
    g_fake = &fake;
    // Channels are numbered from 1. The container type sends their calls to the player library
    // instead of the media engine.
    for (int c = 1; c <= 4; ++c) u.ChannelMediaType[size_t(c)] = kMediaContainer;
  }
  ~FakePlayer() override { g_fake = nullptr; }
  Fake fake;
  MediaPlayUnit u{fake_library()};
};

// Eleven speed steps map onto nine levels: steps 1 and 2 share level 2, and steps 10 and 11 share
// level 10. Step 6 is normal speed, level 6 at rate 1.
TEST(SpeedSteps, LevelsAndRates) {
  const int levels[] = {2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10};
  const double rates[] = {0.1, 0.2, 0.4, 0.6, 0.8, 1, 2, 3, 4, 5, 6};
  for (int s = 1; s <= 11; ++s) {
    EXPECT_EQ(speed_level(s), levels[s - 1]) << s;
    EXPECT_NEAR(speed_rate(s), rates[s - 1], 1e-9) << s;
  }
}

// The library can only go one level faster or slower per call, so a change costs as many calls as
// the levels differ. From 11 to 1 is level 10 to 2, eight Slow calls; from 10 to 11 the level
// stays 10 and neither is called. The ThrowB call is made in each case, even when the level stays
// the same.
TEST_F(FakePlayer, SpeedChangesMoveByLevels) {
  const struct {
    int from, to, fast, slow;
    const char* throw_b;
  } cases[] = {{11, 1, 0, 8, "ThrowB 0"}, {1, 2, 0, 0, "ThrowB 0"}, {10, 11, 0, 0, "ThrowB 2"},
               {6, 9, 3, 0, "ThrowB 2"},  {9, 6, 0, 3, "ThrowB 0"}};
  for (const auto& c : cases) {
    // The stored level is the starting point of the move, so it is set by hand to what the `from`
    // step would have left.
    u.ChannelPlayerLevel[1] = speed_level(c.from);
    fake.calls.clear();
    u.SetChannelSpeed(1, c.to);
    EXPECT_EQ(fake.count("Fast"), c.fast) << c.from << "->" << c.to;
    EXPECT_EQ(fake.count("Slow"), c.slow) << c.from << "->" << c.to;
    EXPECT_EQ(fake.calls.front(), c.throw_b);
    EXPECT_EQ(u.ChannelPlayerLevel[1], speed_level(c.to));
  }
}

TEST_F(FakePlayer, PlayResumesOrStartsWithSoundAndSpeed) {
  u.ChannelFileTime[1] = 10;
  u.ChannelSpeed[1] = 8;
  u.ChannelPlayState[1] = 6;  // freshly loaded
  u.ChannelPlayControl(1, 1);
  // Step 8 is level 8, two above the normal 6, hence two Fast calls after Play. StopSound comes
  // before PlaySound because sound moves from one channel to another. Starting sends no ThrowB,
  // unlike SetChannelSpeed.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"Pause 1 0", "Play 1", "StopSound", "PlaySound 1", "Fast", "Fast"}));
  EXPECT_EQ(u.GetChannelPlayState(1), 2);
  EXPECT_EQ(u.ChannelSoundOn[1], 1);

  u.ChannelPlayControl(1, 2);
  // Control codes and states are numbered differently: control 1 plays and gives state 2, control
  // 2 pauses and gives state 1, control 3 stops and gives state 0.
  EXPECT_EQ(u.GetChannelPlayState(1), 1);
  fake.calls.clear();
  u.ChannelPlayControl(1, 1);  // resume: no speed, no sound change
  EXPECT_EQ(fake.calls, std::vector<std::string>{"Pause 1 0"});
  EXPECT_EQ(u.GetChannelPlayState(1), 2);

  // Sound follows the channel last started: one channel at a time.
  u.ChannelFileTime[2] = 10;
  u.ChannelPlayControl(2, 1);
  EXPECT_EQ(u.ChannelSoundOn[1], 0);
  EXPECT_EQ(u.ChannelSoundOn[2], 1);

  fake.calls.clear();
  u.ChannelPlayControl(2, 3);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"Stop 2", "StopSound"}));
  EXPECT_EQ(u.ChannelSoundOn[2], 0);
  EXPECT_EQ(u.GetChannelPlayState(2), 0);

  // A file shorter than a second plays but reports stopped; a failed play too.
  u.ChannelFileTime[3] = 0;
  u.ChannelPlayControl(3, 1);
  EXPECT_EQ(u.GetChannelPlayState(3), 0);
  // The file time of 5 below rules out the short-file case, so only the refused Play can explain
  // state 0.
  fake.play_ok = false;
  u.ChannelFileTime[4] = 5;
  u.ChannelPlayControl(4, 1);
  EXPECT_EQ(u.GetChannelPlayState(4), 0);
}

// The wanted frame is tried once, then a backward pass starts at that frame again and asks for up
// to 25 frames, then a forward pass asks for up to 25 later ones. With 97 as the last accepted
// frame the calls are 100, 100, 99, 98, 97. With 110 as the first, they are 100, then 100 down to
// 76, then 101 to 110: 36 calls. For frame 10 the backward pass ends at 0 after 11 calls.
TEST_F(FakePlayer, SeekTakesTheNearestAcceptedFrameEarlierFirst) {
  const struct {
    int wanted, from, to;
    bool ok;
    int attempts;
    int landed;
  } cases[] = {
      {100, 0, 1 << 30, true, 2, 100},   // accepted at once (asked twice)
      {100, 0, 97, true, 5, 97},         // three back
      {100, 110, 200, true, 1 + 25 + 10, 110},
      {100, 200, 300, false, 51, -1},    // nothing near: 51 attempts
      {10, 40, 300, false, 1 + 11 + 25, -1},  // no frames before 0 are asked for
  };
  for (const auto& c : cases) {
    fake.calls.clear();
    fake.accept_from = c.from, fake.accept_to = c.to;
    EXPECT_EQ(u.SeekChannelFrame(1, c.wanted), c.ok) << c.wanted;
    EXPECT_EQ(int(fake.calls.size()), c.attempts) << c.wanted;
    if (c.ok) {
      // The search stops at the first accepted frame, so the last logged call is where it landed.
      EXPECT_EQ(fake.calls.back(), "Set " + std::to_string(c.landed));
    }
  }
}

TEST_F(FakePlayer, OpenCloseAndTheEndMessage) {
  u.ChannelVideoPanel[1].hwnd = 77;
  EXPECT_TRUE(u.OpenChannelFile(1, "C:\\x.mp4"));
  // The old file is closed first, and the index callback is set before OpenFile, since the
  // key-frame index is built on open.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"CloseFile 1", "SetFileRefCallBack", "OpenFile 1"}));
  EXPECT_EQ(u.ChannelTotalFrames[1], 250);
  EXPECT_EQ(u.ChannelFileTime[1], 10);
  EXPECT_TRUE(u.GetChannelVisible(1));
  EXPECT_FALSE(u.ChannelControlView[1].visible);
  fake.calls.clear();
  // For a container channel an empty path still closes the port and clears the totals, but returns
  // false because no file was opened.
  EXPECT_FALSE(u.OpenChannelFile(1, ""));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"CloseFile 1", "SetFileRefCallBack"}));
  EXPECT_EQ(u.ChannelTotalFrames[1], 0);

  fake.calls.clear();
  u.SetChannelEndMessage(1, 77, 1057);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"SetDisplayCallBack", "SetFileEndMsg 1057"}));
  EXPECT_EQ(u.GetChannelFrame(1), 17);
}

// The callback is called without an object, so the request made on u has to reach it through
// shared state. A picture from another channel leaves the request pending; the first picture from
// the requested channel uses it up, so the second one writes nothing.
TEST_F(FakePlayer, SnapshotGoesToTheRequestedChannelOnce) {
  char pic[16] = {};
  MediaPlayUnit::SnapshotDisplayCallback(1, pic, 16, 4, 2, 0, 3, 0);
  EXPECT_EQ(fake.bmp_calls, 0) << "nothing requested";
  u.RequestSnapshot("C:\\Vql-Video\\Photo\\snap.bmp", 2);
  MediaPlayUnit::SnapshotDisplayCallback(1, pic, 16, 4, 2, 0, 3, 0);
  EXPECT_EQ(fake.bmp_calls, 0) << "a picture of another channel";
  MediaPlayUnit::SnapshotDisplayCallback(2, pic, 16, 4, 2, 0, 3, 0);
  MediaPlayUnit::SnapshotDisplayCallback(2, pic, 16, 4, 2, 0, 3, 0);
  EXPECT_EQ(fake.bmp_calls, 1);
  EXPECT_EQ(fake.bmp_target, "C:\\Vql-Video\\Photo\\snap.bmp");
  EXPECT_FALSE(u.SnapshotRequested());
}

// ---- real files ----

class RealPlayer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plat::create_directories("C:\\rec")); }
  // Declared before u and so destroyed after it: the player goes first, while the temporary root
  // still exists.
  vqltest::TempRoot root_;
  MediaPlayUnit u;
};

// Returns the bytes of a generated container file with 100 coded pictures, 25 a second. With
// `head` false the file head is left out, which makes it 40 bytes shorter.
std::string container_file(bool head) {
  mzq4gen::GenOptions o;
  o.blocks = 100;  // 4 s
  o.write_head = head;
  o.encode = true;  // real coded pictures, so the player can decode and seek
  std::string out;
  mzq4gen::generate(o, out);
  return out;
}

TEST_F(RealPlayer, ContainerFilesOpenOnTheirPortAndAHeadlessOneGetsItsHead) {
  ASSERT_TRUE(reeltest::write_bytes("C:\\rec\\a.mp4", container_file(true)));
  ASSERT_TRUE(FileNameMediaPlayer(u, "C:\\rec\\a.mp4", 1, true));
  EXPECT_EQ(u.ChannelMediaType[1], kMediaContainer);
  EXPECT_EQ(u.ChannelPlayState[1], 6);
  EXPECT_EQ(u.ChannelTotalFrames[1], 100);
  EXPECT_EQ(u.ChannelFileTime[1], 3);  // whole seconds: the last picture is at 3.96 s
  EXPECT_EQ(u.GetChannelTotalFrames(1), 100);

  // The same file in another channel is left alone.
  EXPECT_FALSE(FileNameMediaPlayer(u, "C:\\REC\\A.MP4", 3, true));
  // The path given for channel 3 differs from channel 1's only in letter case and still counts as
  // the same file.
  EXPECT_EQ(u.ChannelFileName[3], "");
  EXPECT_EQ(u.ChannelTotalFrames[3], 0);

  // A stream file without its head: refused with error 17, given the head, opened.
  const std::string headless = container_file(false);
  ASSERT_TRUE(reeltest::write_bytes("C:\\rec\\b.mp4", headless));
  ASSERT_EQ(DetectMediaType("C:\\rec\\b.mp4"), MediaOther);
  ASSERT_TRUE(FileNameMediaPlayer(u, "C:\\rec\\b.mp4", 2, false));
  EXPECT_EQ(DetectMediaType("C:\\rec\\b.mp4"), MediaContainer);
  // The head is added to the file on disk, not just to a copy in memory, so loading makes the file
  // 40 bytes longer.
  EXPECT_EQ(plat::file_size("C:\\rec\\b.mp4"), headless.size() + 40);
  EXPECT_EQ(u.ChannelTotalFrames[2], 100);

  // Unloading: an empty path closes the port.
  ASSERT_TRUE(FileNameMediaPlayer(u, "", 1, false));
  EXPECT_EQ(u.ChannelTotalFrames[1], 0);
  EXPECT_EQ(u.ChannelFileName[1], "");
}

// Playing a container channel through the library itself. The library's
// playback may be missing from a build (it then answers Play with "not
// built"); the test is skipped there.
TEST_F(RealPlayer, ContainerChannelPlaysSeeksPausesAndStops) {
  ::setenv("VQL_SOUND", "null", 1);
  const plat::Hwnd panel = plat::create_window("ReelTestPanel", "", [](const plat::Msg&) -> plat::LResult { return 0; });
  ASSERT_NE(panel, 0u);
  ASSERT_TRUE(reeltest::write_bytes("C:\\rec\\a.mp4", container_file(true)));
  // Does this build play? Asked on a port the channels do not use.
  ASSERT_TRUE(Rav_PlayM4_OpenFile(9, "C:\\rec\\a.mp4"));
  // Only the "not built" error counts as unable to play. Any other Play failure leaves `plays`
  // true, so the test goes on and can fail instead of being skipped.
  const bool plays = Rav_PlayM4_Play(9, panel) || Rav_PlayM4_GetLastError(9) != uint32_t(PLAYM4_NOT_BUILT);
  Rav_PlayM4_Stop(9);
  Rav_PlayM4_CloseFile(9);
  if (!plays) {
    plat::destroy_window(panel);
    GTEST_SKIP() << "this build of the player library does not play";
  }
  u.ChannelVideoPanel[1].hwnd = panel;
  u.SetChannelEndMessage(1, panel, 1057);
  ASSERT_TRUE(FileNameMediaPlayer(u, "C:\\rec\\a.mp4", 1, false));
  u.ChannelSpeed[1] = 6;
  u.ChannelPlayControl(1, 1);
  EXPECT_EQ(u.GetChannelPlayState(1), 2);
  EXPECT_EQ(u.ChannelSoundOn[1], 1);
  // The key-frame index is built on open (the index callback is set): the
  // seek is accepted once it is ready.
  bool sought = false;
  // Waits up to about five seconds, 500 tries with 10 ms after each refusal. Every try already
  // searches the neighbouring frames.
  for (int i = 0; i < 500 && !sought; ++i) {
    sought = u.SeekChannelFrame(1, 50);
    if (!sought) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(sought);
  // The seek may settle up to 24 frames before or 25 after the wanted one, and playback keeps
  // running meanwhile, so the frame is checked within a range.
  EXPECT_NEAR(int(u.GetChannelFrame(1)), 50, 25);
  u.ChannelPlayControl(1, 2);
  EXPECT_EQ(u.GetChannelPlayState(1), 1);
  u.ChannelPlayControl(1, 1);
  EXPECT_EQ(u.GetChannelPlayState(1), 2);
  u.ChannelPlayControl(1, 3);
  EXPECT_EQ(u.GetChannelPlayState(1), 0);
  EXPECT_EQ(u.ChannelSoundOn[1], 0);
  // Closes the file while its panel window still exists; the window is destroyed only afterwards.
  EXPECT_FALSE(u.OpenChannelFile(1, ""));
  plat::destroy_window(panel);
}

TEST_F(RealPlayer, RecorderAviWithoutIndexIsRepairedAndPlaysInTheEngine) {
  auto pics = reeltest::encode_pictures(50);
  ASSERT_EQ(pics.size(), 50u);
  // A camera titled in Chinese: the journal carries the path in code page 936.
  const std::string path = "C:\\rec\\大门 2\\A-120000.AVI";
  ASSERT_TRUE(plat::create_directories("C:\\rec\\大门 2"));
  {
    aviformat::AviWriter w;
    w.prepare(true, true, 352, 288, 8000, true);
    ASSERT_EQ(w.open(path), 1);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(reeltest::add_picture(w, pics[size_t(i)], i + 1));
    // Read before close(), so these bytes hold no index yet. Cutting 11 bytes from the end breaks
    // the 50th picture, which is why 49 are expected below.
    const std::string cut = reeltest::bytes_of(path);
    // The writer must be closed before the cut bytes are written to the same path, as closing
    // writes the index into the file.
    w.close();
    ASSERT_TRUE(reeltest::write_bytes(path, cut.substr(0, cut.size() - 11)));  // a power loss
  }
  ASSERT_TRUE(AviIndexMissing(path));
  ASSERT_TRUE(FileNameMediaPlayer(u, path, 4, true));
  EXPECT_FALSE(AviIndexMissing(path));
  // The change to the file is journalled.
  const std::string journal = plat::read_file(plat::fonts_dir() + "\\Sys\\JPlayBack.drv", 64u << 20).value_or("");
  // The cut last picture is left out of the count but is not reported as a damaged stretch, hence
  // 49 pictures and 0 stretches.
  EXPECT_NE(journal.find("]" + plat::utf8_to_cp936(path) + ": index rebuilt, 49 pictures, 0 damaged stretches"),
            std::string::npos)
      << journal;
  EXPECT_EQ(u.ChannelMediaType[4], MediaWpkzAvi);
  // An AVI plays through the media engine, so its control view is shown and the video panel
  // hidden, the reverse of a container channel.
  EXPECT_TRUE(u.ChannelControlView[4].visible);
  EXPECT_FALSE(u.ChannelVideoPanel[4].visible);
  EXPECT_EQ(u.GetChannelFileName(4), path);
  EXPECT_EQ(u.GetChannelTotalFrames(4), 49);
  EXPECT_TRUE(u.SeekChannelFrame(4, 30));
  EXPECT_EQ(u.GetChannelFrame(4), 30);
  u.SetChannelSpeed(4, 8);
  // Step 8 has rate 3 in the speed table. The engine takes the rate itself, where the library is
  // moved level by level.
  EXPECT_EQ(u.ChannelMediaControl[4]->rate(), 3);
  u.SetChannelMute(4, true);
  EXPECT_TRUE(u.ChannelMediaControl[4]->mute());
  u.ChannelPlayControl(4, 2);
  EXPECT_EQ(u.GetChannelPlayState(4), 1);
  u.ChannelPlayControl(4, 3);
  EXPECT_EQ(u.GetChannelPlayState(4), 0);

  // A file the engine cannot play does not count as opened; an empty name closes.
  ASSERT_TRUE(reeltest::write_bytes("C:\\rec\\junk.avi", std::string(3000, 'j')));
  // OpenChannelFile is called directly here, without FileNameMediaPlayer, so the channel's type is
  // set by hand to an engine type.
  u.ChannelMediaType[4] = MediaMp42Avi;
  EXPECT_FALSE(u.OpenChannelFile(4, "C:\\rec\\junk.avi"));
  // On an engine channel closing with an empty name returns true, while a container channel
  // returns false for the same call.
  EXPECT_TRUE(u.OpenChannelFile(4, ""));
  EXPECT_EQ(u.GetChannelFileName(4), "");
}

}  // namespace
