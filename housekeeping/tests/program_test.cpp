// The program as the recorder starts it: "Housekeeping.exe Kos" through the
// launcher; without the word, or with it in another case, it ends at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "platform/files.h"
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

}  // namespace
