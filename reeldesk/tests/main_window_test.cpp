// The playback window's logic without a display: the launch line, the
// exchange with the recorder's window, and four-channel synchronous play of
// real recordings on a virtual clock (also across midnight).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "reeldesk/app/playback_main.h"
#include "reeldesk/tests/recording_fixture.h"

namespace reeldesk {
namespace {

using namespace std::chrono_literals;

TEST(LaunchLineTable, RecorderArgumentsOperatorAndRemoteMode) {
  struct Case {
    std::vector<std::string> args;
    plat::Hwnd launcher;
    uint32_t message, id;
    const char* op;
    bool remote;
  } cases[] = {
      {{"Reeldesk"}, 0, 0, 0, "UNLOGON", false},
      {{"Reeldesk", "77"}, 0, 0, 0, "UNLOGON", false},
      {{"Reeldesk", "77", "1325"}, 0, 0, 0, "UNLOGON", false},
      {{"Reeldesk", "77", "1325", "4"}, 77, 1325, 4, "", false},  // three arguments: no operator
      {{"Reeldesk", "77", "1325", "4", "OPERATOR1"}, 77, 1325, 4, "OPERATOR1", false},
      {{"Reeldesk", "77", "1325", "4", "OPERATOR1", "x", "0"}, 77, 1325, 4, "OPERATOR1", true},
      {{"Reeldesk", "77", "1325", "4", "OPERATOR1", "x", "1"}, 77, 1325, 4, "OPERATOR1", false},
      {{"Reeldesk", "-5", "abc", "99999999999", "OP"}, 0, 0, 0, "OP", false},  // not numbers: 0
  };
  for (const auto& c : cases) {
    // The first element is the program's own name. The recorder's window, message and id count
    // only when all three are given; with fewer, they stay 0 and the operator is "UNLOGON". The
    // remote mode is set by a "0" as the sixth argument.
    const LaunchLine l = ParseLaunchLine(c.args);
    EXPECT_EQ(l.launcher, c.launcher) << c.args.size();
    EXPECT_EQ(l.message, c.message);
    EXPECT_EQ(l.id, c.id);
    EXPECT_EQ(l.operator_name, c.op);
    EXPECT_EQ(l.remote, c.remote);
  }
}

// Empties the message queue without waiting. A message posted while another is dispatched is
// handled in the same call, so one pump covers both a question and its answer.
void pump() {
  plat::Msg m;
  while (plat::peek_message(m, 0)) plat::dispatch_message(m);
}

TEST(RecorderExchange, AnnouncesAnswersAndFarewellAgainstAFakeRecorder) {
  vqltest::TempRoot root;
  root.make_drive('D');
  std::vector<plat::Msg> got;
  // Captured by reference, so that changing it later changes what the fake recorder answers.
  plat::LParam answer = 1;
  const plat::Hwnd recorder = plat::create_window("TVqlRecorder", "", [&](const plat::Msg& m) -> plat::LResult {
    got.push_back(m);
    // The announcement carries the sender's window in lparam. The reply is posted there with the
    // message and id that the launch line below passes, 1325 and 4; other values would not be
    // taken as an answer.
    if (m.message == WM_RECORDER_NOTIFY && m.wparam == 4) plat::post_message(plat::Hwnd(m.lparam), 1325, 4, answer);
    return 0;
  });
  ASSERT_NE(recorder, 0u);
  {
    PlaybackMain m;
    // A window that only counts how often it is woken.
    struct WakeCounter final : PlaybackWindow {
      int woken = 0;
      void changed() override {}
      void yield() override {}
      void wake() override { ++woken; }
      void message_box(const std::string&, const std::string&) override {}
      void picture() override {}
    } win;
    int& woken = win.woken;
    m.window = &win;
    ASSERT_TRUE(m.Create({"Reeldesk", std::to_string(recorder), "1325", "4", "DEMO"}));
    EXPECT_EQ(m.launch.operator_name, "DEMO");
    // Synchronous play is off until the recorder has answered, even though the launch line named
    // it.
    EXPECT_FALSE(m.FourSyncEnabled);
    m.Activated();
    pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wparam, 4u);
    // The handle must be the playback window's own, as it is the address for the answer.
    EXPECT_EQ(plat::Hwnd(got[0].lparam), m.window_handle());
    EXPECT_TRUE(m.FourSyncEnabled);
    answer = 0;  // any other answer disables four-channel synchronous play
    m.Activated();
    pump();
    EXPECT_FALSE(m.FourSyncEnabled);
    // An answer that was not asked for is taken as well: lparam 1 switches synchronous play on
    // again.
    plat::post_message(m.window_handle(), 1325, 4, 1);
    pump();
    EXPECT_TRUE(m.FourSyncEnabled);
    plat::post_message(m.window_handle(), 1325, 7, 0);  // another id changes nothing
    pump();
    EXPECT_TRUE(m.FourSyncEnabled);
    // A second start finds the window by its class and wakes it.
    EXPECT_TRUE(PlaybackMain::WakeRunningCopy());
    pump();
    EXPECT_EQ(woken, 1);
    // Cleared so that only the farewell is counted below.
    got.clear();
    m.Close();
    pump();
    ASSERT_EQ(got.size(), 1u);
    // The farewell has wparam 5, where the announcement had 4.
    EXPECT_EQ(got[0].wparam, 5u);
    EXPECT_EQ(got[0].lparam, 1);
  }
  // The playback window is gone with its scope, so no running copy is found.
  EXPECT_FALSE(PlaybackMain::WakeRunningCopy());
  plat::destroy_window(recorder);
}

// Writes a recording of `frames` pictures named as the recorder names it.
void record(const std::string& folder, const std::string& name, int frames) {
  // Encoded once and shared by all calls. No recording may be longer than these 300 pictures,
  // which the next check enforces.
  static const auto pics = reeltest::encode_pictures(300);
  ASSERT_GE(int(pics.size()), frames);
  ASSERT_TRUE(plat::create_directories(folder));
  aviformat::AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(folder + "\\" + name), 1);
  for (int i = 0; i < frames; ++i) ASSERT_TRUE(reeltest::add_picture(w, pics[size_t(i)], i + 1));
  // A failed ASSERT leaves this helper only; the calling test goes on and fails later for want of
  // the file.
  ASSERT_EQ(w.close(), 1);
}

struct SyncCase {
  const char* day;        // yyyymmdd
  const char* slash_day;  // yyyy/mm/dd
  // The outer index is the camera number less one; a camera may have several recordings in a day.
  std::vector<std::vector<std::string>> files;  // per camera 1..4
  double main_start;                            // seconds of day of camera 1's file
};

class SyncPlay : public ::testing::TestWithParam<SyncCase> {};

// Channel 1 is the main one and the other three must follow its time. The test moves the clock and
// calls the timer itself, so the result does not depend on the machine's speed.
TEST_P(SyncPlay, FourCamerasPlayInStepOnAVirtualClock) {
  const SyncCase& sc = GetParam();
  vqltest::TempRoot root;
  root.make_drive('D');
  const std::string base = "D:\\Vql-Video\\Image\\PC\\Camera ";
  for (int c = 1; c <= 4; ++c)
    for (const auto& n : sc.files[size_t(c - 1)]) {
      // The frame count is the five digits at offset 16 of the name: "S-100000-100008-00200.avi"
      // gives 200, which is 8 seconds and agrees with its two times.
      const int frames = std::stoi(n.substr(16, 5));
      record(base + std::to_string(c) + "\\" + sc.day, n, frames);
    }
  plat::VirtualClock clock;
  // Set before the window's logic is made and taken back after it is destroyed, so that no player
  // is left using a clock that no longer exists.
  plat::set_clock(&clock);
  {
    PlaybackMain m;
    ASSERT_TRUE(m.Create({"Reeldesk"}));
    m.FourSyncEnabled = true;  // the recorder's answer
    m.choice.FourSySpeedButtonClick();
    ASSERT_EQ(m.PlayMode, 2);
    m.choice.ChooseServer("PC");
    for (int c = 1; c <= 4; ++c) m.sync.SynChro_Chioce_Vidicon("Camera " + std::to_string(c));
    ASSERT_EQ(m.CameraList2.size(), 4u);
    m.choice.ChooseDate(sc.slash_day);
    m.choice.Chiose_Main_Play_Vidicon(1);
    m.choice.SelectRow(1);
    m.transport.OpenOneSpeedButtonClick();
    ASSERT_EQ(m.unit.GetChannelPlayState(1), 2);
    // Counts the comparisons, so that a run in which nothing played beside channel 1 cannot pass.
    int in_step_checks = 0;
    // Indexed by channel number 1 to 4; element 0 is not used.
    std::array<bool, 5> played{};
    double worst = 0;
    // At most 100 ticks of 100 ms, or 10 seconds, which outlasts the main recording's 8; normally
    // the loop ends when channel 1 stops.
    for (int tick = 0; tick < 100 && m.unit.GetChannelPlayState(1) == 2; ++tick) {
      int playing = 0;
      for (int c = 1; c <= 4; ++c) playing += m.unit.GetChannelPlayState(c) == 2;
      // Waits until as many waiters as there are playing channels stand on the clock. Advancing
      // earlier could let a player that is still busy miss the step.
      clock.await_waiters(playing, 2s);
      clock.advance(100ms);
      // Waits again after the step, so that the players have dealt with the new time before their
      // positions are compared.
      clock.await_waiters(playing, 2s);
      m.transport.SynchroTimerTimer();
      auto main_time = m.sync.PresentedTime(1);
      if (!main_time) break;
      for (int c = 2; c <= 4; ++c) {
        // A camera in a gap between its recordings, or not started yet, is not compared.
        if (m.unit.GetChannelPlayState(c) != 2) continue;
        played[size_t(c)] = true;
        auto t = m.sync.PresentedTime(c);
        ASSERT_TRUE(t);
        worst = std::max(worst, std::fabs(*t - *main_time));
        ++in_step_checks;
      }
    }
    EXPECT_GT(in_step_checks, 20);
    // Two frames are 0.08 seconds, less than one tick, so a channel a whole tick behind fails. The
    // tiny addition only absorbs rounding.
    EXPECT_LE(worst, 2.0 / 25 + 1e-9) << "presented times differ by more than two frames";
    EXPECT_TRUE(played[2]);
    EXPECT_TRUE(played[3]) << "a camera whose recording starts later joins when the time reaches it";
    EXPECT_FALSE(played[4]) << "a recording that ended before the main one does not play";
    for (int c = 1; c <= 4; ++c) m.transport.CloseMediaPlay(c);
  }
  plat::set_clock(nullptr);
}

// In the first case camera 2 has a gap from 10:00:04 to 10:00:05, camera 3 joins three seconds
// after the main start, and camera 4 ended five seconds before it. The second case repeats the
// late start and the early end with a main recording from 23:59:58 to 00:00:06.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncPlay,
    ::testing::Values(
        SyncCase{"20040506", "2004/05/06",
                 {{"S-100000-100008-00200.avi"},
                  {"S-095958-100004-00150.avi", "S-100005-100012-00175.avi"},
                  {"S-100003-100010-00175.avi"},
                  {"S-095950-095955-00125.avi"}},
                 36000},
        // Across midnight: the recordings of the day folder run into the next day.
        SyncCase{"20041231", "2004/12/31",
                 {{"S-235958-000006-00200.avi"},
                  {"S-235956-000008-00300.avi"},
                  {"S-235959-000007-00200.avi"},
                  {"S-235950-235955-00125.avi"}},
                 86398}));

}  // namespace
}  // namespace reeldesk

namespace reeldesk {
namespace {

TEST(PlayModes, StateTextsAreSavedAndRestoredAcrossModes) {
  vqltest::TempRoot root;
  root.make_drive('D');
  for (int c = 1; c <= 2; ++c) record("D:\\Vql-Video\\Image\\PC\\Camera " + std::to_string(c) + "\\20040506",
                                      "S-100000-100002-00050.avi", 50);
  PlaybackMain m;
  ASSERT_TRUE(m.Create({"Reeldesk"}));
  m.choice.ChooseServer("PC");
  m.choice.ChooseCamera("Camera 2");
  m.choice.ChooseDate("2004/05/06");
  // The first field is 0 for a local channel; the host name is read from the search because it is
  // not fixed by this test.
  EXPECT_EQ(m.choice.Play_Term_Str_Return(1), "0^1^1^" + m.search.ch[1].host_name + "^PC^Camera 2^2004/05/06^");
  // Mode 2 stays off until the recorder enables it.
  m.choice.FourSySpeedButtonClick();
  EXPECT_EQ(m.PlayMode, 1);
  m.choice.FourPlSpeedButtonClick();
  EXPECT_EQ(m.PlayMode, 3);
  // Leaving mode 1 stores its choices as a state text, whose sixth field is the camera; coming
  // back to mode 1 below restores them.
  EXPECT_EQ(StateField(m.SingleState, 6), "Camera 2");
  m.choice.FourPlSpeedButtonClick();  // the current mode's button does nothing
  EXPECT_EQ(m.PlayMode, 3);
  // The journal tick disables the window-size menu outside mode 1.
  m.Timer1Timer();
  EXPECT_FALSE(m.ZoomMenuEnabled);
  m.choice.RouteSpeedButtonClick();
  EXPECT_EQ(m.PlayMode, 1);
  EXPECT_EQ(m.search.ch[1].camera_name, "Camera 2") << "mode 1 gets its choices back";
  EXPECT_EQ(m.search.ch[1].date, "2004/05/06");
  m.Timer1Timer();
  EXPECT_TRUE(m.ZoomMenuEnabled);
  // The stand-alone build never leaves mode 1.
  PlaybackMain solo(Build::Solo);
  ASSERT_TRUE(solo.Create({"Reelsolo"}));
  // Switched on so that the refusal below comes from the build and not from a missing answer of
  // the recorder.
  solo.FourSyncEnabled = true;
  solo.choice.FourSySpeedButtonClick();
  solo.choice.FourPlSpeedButtonClick();
  EXPECT_EQ(solo.PlayMode, 1);
}

TEST(JournalTrim, KeepsTheNewestLinesAndReplacesAtomically) {
  vqltest::TempRoot root;
  ASSERT_TRUE(plat::create_directories("C:\\Windows\\Fonts\\Sys"));
  const std::string j = "C:\\Windows\\Fonts\\Sys\\PBJournal.drv";
  std::string text;
  // 98 characters and the line end make exactly 100 bytes, which keeps the sums below simple.
  const std::string line(98, 'x');
  for (int i = 0; i < 100005; ++i) {
    std::string l = line;
    const std::string n = std::to_string(i);
    // The number overwrites as many characters as it has digits, so the line's length does not
    // change.
    l.replace(0, n.size(), n);
    text += l + "\r\n";
  }
  ASSERT_TRUE(reeltest::write_bytes(j, text));
  ASSERT_EQ(text.size(), 10000500u);
  TrimJournalFile(j, 10000000, 100);
  const std::string after = reeltest::bytes_of(j);
  EXPECT_EQ(after.size(), 99900u * 100);
  EXPECT_EQ(after.substr(0, 3), "105") << "5 lines cover the excess, 100 more go";
  EXPECT_FALSE(plat::file_exists("C:\\Windows\\Fonts\\Sys\\ptemp.drv"));
  // At or below the limit nothing changes.
  TrimJournalFile(j, after.size(), 100);
  // A file exactly at the limit is left alone; otherwise another 100 lines would have gone.
  EXPECT_EQ(reeltest::bytes_of(j).size(), after.size());
}

}  // namespace
}  // namespace reeldesk

#include "reeldesk/app/remote_servers.h"

namespace reeldesk {
namespace {

TEST(RemoteChoice, MountedSharesOfARecorderBecomeTheChannelsRoots) {
  vqltest::TempRoot root;
  root.make_drive('D');
  for (const char* share : {"VQL-VIDEO", "VQL-VIDEOD", "Music", "VQL-VIDEOC"})
    ASSERT_TRUE(plat::create_directories(std::string("C:\\Network\\REC2\\") + share));
  // The recording lies under the second share only, so finding it shows that every root of the
  // channel is searched, not just the first.
  record("C:\\Network\\REC2\\VQL-VIDEOD\\image\\REC2\\Camera 3\\20040506", "S-100000-100002-00050.avi", 50);
  PlaybackMain m;
  ASSERT_TRUE(m.Create({"Reeldesk"}));
  RemoteServerChoice choice(m);
  choice.FormCreate();
  // Only the two recording shares are returned; "Music" and the share ending in C are left out.
  EXPECT_EQ(choice.Get_Far_Path_Disk("REC2"),
            (std::vector<std::string>{"C:\\Network\\REC2\\VQL-VIDEO\\image\\", "C:\\Network\\REC2\\VQL-VIDEOD\\image\\"}));
  EXPECT_EQ(choice.BrowseComputers(), (std::vector<std::string>{"REC2"}));
  choice.text = "..\\..\\etc";  // a path is not a server's name
  EXPECT_FALSE(choice.EnterButtonClick(1));
  choice.text = "REC2";
  ASSERT_TRUE(choice.EnterButtonClick(1));
  // The caption ends with a separator of four characters and the four of the server's name, hence
  // the 8.
  EXPECT_EQ(m.Caption.substr(m.Caption.size() - 8), " -- REC2");
  EXPECT_EQ(m.RecentServers[0], "REC2");
  EXPECT_TRUE(m.search.ch[1].is_remote);
  m.choice.ChooseServer("REC2");
  m.choice.ChooseCamera("Camera 3");
  m.choice.ChooseDate("2004/05/06");
  ASSERT_TRUE(m.search.ch[1].grid.has_data());
  EXPECT_EQ(m.search.Find_Synchro_Reco(1, 1),
            "C:\\Network\\REC2\\VQL-VIDEOD\\image\\REC2\\Camera 3\\20040506\\S-100000-100002-00050.avi");
  // The first field is now 1, for a remote channel, and the host name is the chosen server.
  EXPECT_EQ(m.choice.Play_Term_Str_Return(1), "1^1^1^REC2^REC2^Camera 3^2004/05/06^");
  // A server without recording shares gets the default root, which finds nothing.
  choice.Far_Path_Find_Result(1, "NOBODY");
  EXPECT_EQ(m.search.ch[1].roots, (std::vector<std::string>{"C:\\Network\\NOBODY\\VQL-VIDEO\\IMAGE\\"}));
  // Cancel returns to the local drives.
  choice.Cancel(1);
  EXPECT_FALSE(m.search.ch[1].is_remote);
  // A share lister in place of the mounted folders.
  choice.lister = [](const std::string& s) {
    return std::vector<std::string>{"\\\\" + s + "\\VQL-VIDEOE", "\\\\" + s + "\\print$"};
  };
  // The lister's network names are turned into the matching folders under C:\Network, and a share
  // that holds no recordings, here print$, is dropped.
  EXPECT_EQ(choice.Get_Far_Path_Disk("REC9"), (std::vector<std::string>{"C:\\Network\\REC9\\VQL-VIDEOE\\image\\"}));
}

}  // namespace
}  // namespace reeldesk
