// The photo manager as the recorder meets it: started by its program name
// through the launcher, found by its window class, woken by a second start
// and ended by the WM_CLOSE the recorder posts when it closes; and so
// started and closed by the recorder itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/testing/children.h"
#include "platform/testing/temp_root.h"
#include "snapshelf/tests/recorder_site.h"
#include "snapshelf/ui/main_window.h"

namespace {

plat::Hwnd wait_for_window(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (plat::Hwnd h = plat::find_window("KZC_SNAPSHELF", "")) return h;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// Starts the photo manager as the recorder does (its program name, no
// arguments, its folder) on a private root; its window once it is there.
void start_photo_manager(vqltest::TempRoot& root, std::optional<int>& pid, plat::Hwnd& h) {
  root.make_drive('C');
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video\\Photo"));
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  pid = plat::shell_execute("Snapshelf.Exe", "", "C:\\Vql-Video");
  ASSERT_TRUE(pid);
  h = wait_for_window(std::chrono::seconds(60));
  ASSERT_NE(h, 0u) << "no window of class KZC_SNAPSHELF";
}

TEST(SnapshelfProgram, StartedByNameFoundByClassAndClosedByTheRecorder) {
  vqltest::TempRoot root;
  std::optional<int> pid;
  plat::Hwnd h = 0;
  ASSERT_NO_FATAL_FAILURE(start_photo_manager(root, pid, h));
  // A second start finds the first, wakes it and ends at once.
  auto second = plat::shell_execute("Snapshelf.Exe", "", "C:\\Vql-Video");
  ASSERT_TRUE(second);
  EXPECT_EQ(plat::wait_for_exit(*second, 60000), 0);
  EXPECT_TRUE(plat::child_running(*pid));
  // The recorder's close.
  ASSERT_TRUE(plat::post_message(h, plat::WM_CLOSE, 0, 0));
  EXPECT_EQ(plat::wait_for_exit(*pid, 60000), 0);
  EXPECT_EQ(plat::find_window("KZC_SNAPSHELF", ""), 0u);
}

// A second start's wake and the recorder's close that reach the photo
// manager together (the wake still waiting in its queue when the close comes):
// the close ends it, whichever of the two it takes first.
TEST(SnapshelfProgram, ACloseThatComesWithAWakeStillEndsIt) {
  vqltest::TempRoot root;
  std::optional<int> pid;
  plat::Hwnd h = 0;
  ASSERT_NO_FATAL_FAILURE(start_photo_manager(root, pid, h));
  ASSERT_TRUE(plat::post_message(h, snapshelf::ui::WM_WAKE_INSTANCE, 0, 0));
  ASSERT_TRUE(plat::post_message(h, plat::WM_CLOSE, 0, 0));
  EXPECT_EQ(plat::wait_for_exit(*pid, 60000), 0);
  EXPECT_EQ(plat::find_window("KZC_SNAPSHELF", ""), 0u);
}

// The recorder itself, on the demonstration site with its operator logged
// in: after a snapshot, the photo button starts the photo manager, and the
// recorder's close finds its window by class and closes it, which ends it.
TEST(SnapshelfProgram, TheRecordersPhotoButtonStartsItAndTheRecordersCloseEndsIt) {
  vqltest::TempRoot root;
  ASSERT_NO_FATAL_FAILURE(snapshelftest::write_recorder_site(root));
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Output to a file: the photo manager the recorder starts inherits it, and
  // a pipe would stay open for as long as the photo manager runs.
  plat::SpawnOptions o;
  o.stdout_path = (root.path() / "recorder.txt").string();
  o.stderr_path = o.stdout_path;
  auto pid = plat::spawn_process({snapshelftest::snapshots_program(), "1", "--photo-manager"}, o);
  ASSERT_TRUE(pid);
  const auto code = plat::wait_for_exit(*pid, 600000);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (plat::find_window("KZC_SNAPSHELF", "") != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const plat::Hwnd left = plat::find_window("KZC_SNAPSHELF", "");
  if (left) plat::post_message(left, plat::WM_CLOSE, 0, 0);
  const std::string output = vqltest::read_text(root.path() / "recorder.txt");
  ASSERT_EQ(code, std::optional<int>(0)) << output;
  EXPECT_NE(output.find("the photo manager's window is there"), std::string::npos) << output;
  EXPECT_EQ(left, 0u) << "the recorder's close left the photo manager open";
}

}  // namespace
