// Shared routines: schedule time tests, snapshot names and the snapshot
// call, the display mode, the desktop lock, the volume and power actions.
#include <gtest/gtest.h>

#include <memory>

#include "platform/clock.h"
#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/power.h"
#include "platform/sound.h"
#include "platform/testing/temp_root.h"
#include "recstation/devices/card_calls.h"
#include "recstation/state/desktop.h"
#include "recstation/state/shared_routines.h"

namespace {

// The weekday is taken as passed, not worked out from the date; the default 4 is right for 6 May
// 2004, a Thursday when Sunday counts as 0.
plat::LocalTime at(int y, int mo, int d, int h, int mi, int s, int weekday = 4) {
  plat::LocalTime t;
  t.year = y; t.month = mo; t.day = d; t.hour = h; t.minute = mi; t.second = s; t.weekday = weekday;
  return t;
}

TEST(SharedRoutines, InTimeWindow) {
  struct Case {
    uint16_t start, end;
    bool equal_case;
    int hour, minute;
    bool in;
  };
  // Start and end are minutes of the day, and both ends count as inside. 1320 to 360 runs from
  // 22:00 over midnight to 06:00, so 6:00 is in and 6:01 is out. When start equals end, as in 600
  // to 600, equal_case alone gives the answer, whatever the time.
  const Case cases[] = {
      {1320, 360, false, 23, 0, true},  {1320, 360, false, 5, 0, true},
      {1320, 360, false, 12, 0, false}, {1320, 360, false, 6, 0, true},
      {1320, 360, false, 6, 1, false},  {600, 600, false, 10, 0, false},
      {600, 600, false, 3, 0, false},   {600, 600, true, 18, 30, true},
      {480, 1080, false, 8, 0, true},   {480, 1080, false, 18, 0, true},
      {480, 1080, false, 18, 1, false}, {480, 1080, true, 7, 59, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rec::InTimeWindow(c.start, c.end, c.equal_case, at(2004, 5, 6, c.hour, c.minute, 0)), c.in)
        << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute;
  // The date stays the same for all seven days, so the answer has to come from the weekday field:
  // 0 and 6 are the weekend.
  for (int wd = 0; wd < 7; ++wd) EXPECT_EQ(rec::IsWeekend(at(2004, 5, 6, 0, 0, 0, wd)), wd == 0 || wd == 6);
}

TEST(SharedRoutines, NamesAndFolders) {
  vqltest::TempRoot root;
  // The camera number is not padded, while month, day and time fill two digits each: midnight and
  // nine seconds gives 000009.
  EXPECT_EQ(rec::SnapshotFileName(7, at(2004, 5, 6, 13, 45, 10)), "C:\\Vql-Video\\Photo\\7-20040506-134510.bmp");
  EXPECT_EQ(rec::SnapshotFileName(64, at(2004, 12, 31, 0, 0, 9)), "C:\\Vql-Video\\Photo\\64-20041231-000009.bmp");
  EXPECT_EQ(rec::SpecialFolderPath(20), "C:\\Windows\\Fonts");
  EXPECT_EQ(rec::SpecialFolderPath(99), "");
  const std::string name = rec::ReadComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 16u);
}

TEST(SharedRoutines, SnapshotMakesThePhotoFolderAndCallsTheCard) {
  vqltest::TempRoot root;
  // Only the parent folder is made here, so finding the photo folder later shows that TakeSnapshot
  // created it.
  plat::create_directory("C:\\Vql-Video");
  // The stopped clock fixes the file name. Going through from_local makes the expected local time
  // hold in whatever zone the test runs.
  plat::VirtualClock clock(plat::from_local(at(2004, 5, 6, 13, 45, 10)));
  plat::set_clock(&clock);
  // The name has to point at the fake before CardCalls::load looks it up.
  plat::register_library(rec::kCardlinkLibrary, FAKE_CARDLINK_SO);
  std::string error;
  auto calls = rec::CardCalls::load(&error);
  ASSERT_NE(calls, nullptr) << error;
  auto fake = plat::Module::load(rec::kCardlinkLibrary);
  auto log = reinterpret_cast<const char* (*)()>(fake->symbol("fake_log"));
  auto reset = reinterpret_cast<void (*)()>(fake->symbol("fake_reset"));
  // Clears what loading may have logged, since the log is compared whole below.
  reset();
  rec::TakeSnapshot(*calls, 7, 2, 3);
  EXPECT_TRUE(plat::directory_exists(rec::kPhotoDir));
  EXPECT_EQ(rec::last_snapshot(), "C:\\Vql-Video\\Photo\\7-20040506-134510.bmp");
  // The 2 and 3 reach the card call in that order; the 7 appears only in the file name.
  EXPECT_EQ(std::string(log()), "Save_Video_To_Bmp(2,3,\"C:\\Vql-Video\\Photo\\7-20040506-134510.bmp\")\n");
  reset();
  plat::register_library(rec::kCardlinkLibrary, "");
  // The clock is a local object, so the global pointer to it must be dropped before the test
  // returns.
  plat::set_clock(nullptr);
}

TEST(SharedRoutines, DisplayMode) {
  rec::VirtualDisplay display;
  struct Case {
    rec::DisplayMode found;
    bool fail;
    bool ok;
    rec::DisplayMode after;
  };
  // Width and colour depth decide whether a change is needed. The third case shows that no change
  // is tried when both fit: it succeeds although changes are set to fail. In the last one the
  // change is refused, and the mode found stays.
  const Case cases[] = {
      {{1024, 768, 16}, false, true, {1024, 768, 16}},
      {{1024, 600, 16}, false, true, {1024, 600, 16}},   // the height is not tested
      {{1024, 600, 16}, true, true, {1024, 600, 16}},    // nothing to change
      {{800, 600, 32}, false, true, {1024, 768, 16}},
      {{1024, 768, 32}, false, true, {1024, 768, 16}},
      {{800, 600, 32}, true, false, {800, 600, 32}},
  };
  for (const auto& c : cases) {
    display.set_current(c.found);
    display.set_fail_changes(c.fail);
    rec::DisplayModeKeeper keeper(display);
    EXPECT_EQ(keeper.SetDisplayMode(), c.ok) << c.found.width << "x" << c.found.bits;
    EXPECT_EQ(display.current(), c.after);
    // Changes work again before the restore, so each case must end in the mode it began with.
    display.set_fail_changes(false);
    keeper.RestoreDisplayMode();
    EXPECT_EQ(display.current(), c.found);
  }
}

TEST(SharedRoutines, DesktopLockWritesItsKeyOnlyWhenTheOptionIsOn) {
  vqltest::TempRoot root;
  plat::create_directory("C:\\Vql-Video");
  rec::DesktopLock lock;
  std::vector<bool> full_screen;
  lock.on_full_screen = [&](bool on) { full_screen.push_back(on); };
  auto key = [] {
    return plat::get_private_profile_string("System", "EnableCtrl_Alt_Del", "<none>",
                                            "C:\\Vql-Video\\VqlSystem.ini");
  };
  lock.LockDesktop(false);
  EXPECT_EQ(key(), "<none>");
  EXPECT_FALSE(lock.locked());
  lock.LockDesktop(true);
  EXPECT_EQ(key(), "0");
  EXPECT_TRUE(lock.locked());
  lock.UnlockDesktop(true);
  EXPECT_EQ(key(), "1");
  // Two entries for three calls: the call with the option off did not report a change of full
  // screen either.
  EXPECT_EQ(full_screen, (std::vector<bool>{true, false}));
}

TEST(SharedRoutines, VolumeReportsTheMixersResultAndPowerGoesThroughThePlatform) {
  vqltest::TempRoot root;
  // The machine may have no mixer, so this first result sets what the rest expects. Both halves
  // start at 0x1000, so reading 0x8000 below cannot be a leftover.
  const bool mixer = plat::set_wave_out_volume(0x10001000u);
  EXPECT_EQ(rec::SetWaveOutVolume(0x8000), mixer);
  if (mixer) {
    EXPECT_EQ(rec::GetWaveOutVolume(), 0x8000);
  } else {
    EXPECT_EQ(rec::GetWaveOutVolume(), 0);
  }
  // This must stay a fatal check ahead of the calls below: without the dry run they could restart
  // or switch off the machine running the tests.
  ASSERT_TRUE(plat::power_dry_run());
  EXPECT_TRUE(rec::EnableShutdownPrivilege());
  EXPECT_TRUE(rec::RebootMachine());
  EXPECT_EQ(plat::last_power_request()->action, plat::PowerAction::Reboot);
  EXPECT_TRUE(rec::PowerOffMachine());
  EXPECT_EQ(plat::last_power_request()->action, plat::PowerAction::PowerOff);
}

}  // namespace
