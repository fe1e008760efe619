// The program as the recorder starts it: "Housekeeping.exe Kos" through the
// launcher; without the word, or with it in another case, it ends at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/testing/temp_root.h"

namespace {

TEST(HousekeepingProgram, RunsOnlyWithTheLaunchWord) {
  vqltest::TempRoot root;
  root.make_drive('C');
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const char* line : {"C:\\Vql-Video\\Housekeeping.exe", "C:\\Vql-Video\\Housekeeping.exe kos",
                           "C:\\Vql-Video\\Housekeeping.exe KOS x"}) {
    auto pid = plat::win_exec(line);
    ASSERT_TRUE(pid) << line;
    EXPECT_EQ(plat::wait_for_exit(*pid, 60000), 0) << line;
    EXPECT_FALSE(plat::file_exists("C:\\Vql-Video\\VqlSystem.ini")) << line;  // no window was made
  }
  // The recorder's own command line: the window comes up (it writes the
  // CD-writer key back when it is made) and stays until it is closed.
  auto pid = plat::win_exec("C:\\Vql-Video\\Housekeeping.exe Kos");
  ASSERT_TRUE(pid);
  for (int i = 0; i < 600 && !plat::file_exists("C:\\Vql-Video\\VqlSystem.ini"); ++i)
    plat::wait_for_exit(*pid, 100);
  EXPECT_TRUE(plat::file_exists("C:\\Vql-Video\\VqlSystem.ini"));
  EXPECT_TRUE(plat::child_running(*pid));
  ::kill(*pid, SIGTERM);
  plat::wait_for_exit(*pid, 60000);
}

// A second start while the first copy writes a CD (its staged copies in
// C:\DVRTemp, the recorder paused by HousekeepingPause.ini with the cameras'
// Active at 0) ends without touching any of it; the first copy runs on.
TEST(HousekeepingProgram, ASecondStartLeavesTheRunningCopysWorkAlone) {
  vqltest::TempRoot root;
  root.make_drive('C');
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const char* line = "C:\\Vql-Video\\Housekeeping.exe Kos";
  auto first = plat::win_exec(line);
  ASSERT_TRUE(first);
  // Up once its window is made (it writes the CD-writer key back then).
  for (int i = 0; i < 600 && !plat::file_exists("C:\\Vql-Video\\VqlSystem.ini"); ++i)
    plat::wait_for_exit(*first, 100);
  ASSERT_TRUE(plat::child_running(*first));

  // What the first copy's CD backup holds while it writes.
  const char* staged[] = {"C:\\DVRTemp\\Vql-Video\\Image\\S\\C1\\D\\a.AVI",
                          "C:\\DVRTemp\\Vql-Video\\Image\\S\\C1\\D\\b.AVI",
                          "C:\\DVRTemp\\Vql-Video\\Image\\S\\C2\\D\\c.AVI"};
  ASSERT_TRUE(plat::create_directories("C:\\DVRTemp\\Vql-Video\\Image\\S\\C1\\D"));
  ASSERT_TRUE(plat::create_directories("C:\\DVRTemp\\Vql-Video\\Image\\S\\C2\\D"));
  for (const char* f : staged) ASSERT_TRUE(plat::replace_file_atomic(f, "staged"));
  const std::string pause = "[Saved]\r\nCamera_1=1\r\nCamera_2=1\r\n";
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\HousekeepingPause.ini", pause));
  for (const char* cam : {"Camera_1", "Camera_2"})
    ASSERT_TRUE(plat::write_private_profile_string(cam, "Active", "0", "C:\\Vql-Video\\VqlCamera.ini"));

  auto second = plat::win_exec(line);
  ASSERT_TRUE(second);
  // It ends by itself; a copy that ran its start-up clean-up would stay with
  // its window (and is ended here once it has emptied the staging folder).
  std::optional<int> ended;
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = plat::wait_for_exit(*second, 100);
    if (!plat::file_exists("C:\\Vql-Video\\HousekeepingPause.ini")) break;
  }
  if (!ended) {
    ::kill(*second, SIGTERM);
    plat::wait_for_exit(*second, 60000);
  }
  EXPECT_EQ(ended, std::optional<int>(0)) << "the second start ends by itself";
  for (const char* f : staged) EXPECT_TRUE(plat::file_exists(f)) << f;
  EXPECT_EQ(plat::read_file("C:\\Vql-Video\\HousekeepingPause.ini", 64u << 20), std::optional<std::string>(pause));
  for (const char* cam : {"Camera_1", "Camera_2"})
    EXPECT_EQ(plat::get_private_profile_int(cam, "Active", -1, "C:\\Vql-Video\\VqlCamera.ini"), 0) << cam;
  EXPECT_TRUE(plat::child_running(*first));
  ::kill(*first, SIGTERM);
  plat::wait_for_exit(*first, 60000);
}

}  // namespace
