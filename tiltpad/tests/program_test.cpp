// The built keypad as a program: a second copy from the same executable
// brings the first to the front and ends; a copy from another folder runs
// beside it; WM_CLOSE from another program ends it with its places kept.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "tiltpad/app/keypad.h"

namespace {

namespace fs = std::filesystem;
using namespace tiltpad;

struct KeypadProgram : ::testing::Test {
  vqltest::TempRoot root;
  std::vector<int> pids;

  void SetUp() override { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  void TearDown() override {
    for (int pid : pids)
      if (plat::child_running(pid)) {
        ::kill(pid, SIGKILL);
        plat::wait_for_exit(pid, 10000);
      }
  }
  int start(const std::string& bin) {
    // Local mode: no dialog waits for an answer.
    auto pid = plat::spawn_process({bin, plat::net::computer_name()});
    EXPECT_TRUE(pid);
    if (pid) pids.push_back(*pid);
    return pid.value_or(-1);
  }
  // The keypad window of a process, waited for (real time: another process).
  static plat::Hwnd window_of(int pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      for (plat::Hwnd h : plat::find_windows(kWindowClass, kWindowTitle))
        if (plat::window_process_id(h) == pid) return h;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
};

TEST_F(KeypadProgram, OneCopyPerFolder) {
  const int first = start(TILTPAD_BIN);
  const plat::Hwnd h = window_of(first);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(plat::process_image_path(first), fs::canonical(TILTPAD_BIN).string());

  // Same executable: it wakes the first and ends at once.
  const int second = start(TILTPAD_BIN);
  EXPECT_EQ(plat::wait_for_exit(second, 20000), 0);
  EXPECT_TRUE(plat::child_running(first));

  // Another folder: it runs beside the first.
  const fs::path other = root.path() / "other" / "tiltpad";
  fs::create_directories(other.parent_path());
  fs::copy_file(TILTPAD_BIN, other);
  const int third = start(other.string());
  ASSERT_NE(window_of(third), 0u);
  EXPECT_EQ(plat::find_windows(kWindowClass, kWindowTitle).size(), 2u);
  // The first closes as the recorder closes it.
  ASSERT_TRUE(plat::post_message(h, plat::WM_CLOSE, 0, 0));
  EXPECT_EQ(plat::wait_for_exit(first, 20000), 0);
  EXPECT_TRUE(plat::child_running(third));
  auto k = plat::RegKey::open(plat::RegRoot::Users, kSetupKey, false);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->read_dword("xmodeplant"), uint32_t(kDefaultExpandedX));
  EXPECT_EQ(k->read_dword("ymodeplant"), uint32_t(kDefaultExpandedY));
  // The closing message of the keypad's own programs ends it too.
  ASSERT_TRUE(plat::post_message(window_of(third), WM_TILTPAD_CLOSE, 0, 0));
  EXPECT_EQ(plat::wait_for_exit(third, 20000), 0);
}

}  // namespace
