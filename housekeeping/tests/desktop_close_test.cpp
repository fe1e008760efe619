// The housekeeping program's real binary on a desktop with a window manager:
// the close button of its window ends it, also while a disk tool that
// ignores the request to end runs; the notice of a backup with no target
// drive chosen closes by Escape and by its close button.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/testing/desktop.h"
#include "platform/testing/process.h"

namespace vqltest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTitle = "House Keeping Ver 1.1";

class HousekeepingDesktop : public DesktopTest {
 protected:
  XWindow start() { return DesktopTest::start({program_path("housekeeping/housekeeping"), "Kos"}, {.title = kTitle}); }
};

TEST_F(HousekeepingDesktop, TheCloseButtonEndsTheProgram) {
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  // The designed height; the designed width, or wider where the file lists
  // need room for a whole line.
  EXPECT_EQ(desk_.state(w).client.height(), 353);
  EXPECT_GE(desk_.state(w).client.width(), 650);
  EXPECT_TRUE(close_button_ends(w));
}

// "Start" on the Back Up page with no backup drive chosen only says so (a
// notice under the program's name); the notice goes by Escape or by its
// close button, and the window stays.
TEST_F(HousekeepingDesktop, TheNoTargetNoticeClosesByEscapeAndByItsCloseButton) {
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  // "Start" and "Cancel" sit at the fixed window's lower right.
  const int width = desk_.state(w).client.width();
  ASSERT_NO_FATAL_FAILURE(close_each_way(w, {.open = [&](CloseWay) { desk_.click(w, width - 141, 326); },  // "Start"
                                             .dialog = {.title_regex = "^House Keeping$"}}));
  // and its "Cancel" ends the program
  desk_.click(w, width - 61, 326);
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
}

// Every process a disk tool started ends with the window, whether the tool
// still runs and ignores the request to end (SIGTERM), or has ended by
// itself and left a worker that ignores it: the window goes at once, the
// program ends within the tool's short grace, and the tool and what it
// started are gone.
TEST_F(HousekeepingDesktop, ClosingEndsEveryProcessAToolStarted) {
  const fs::path pid_file = root_.path() / "tool.pid";
  const fs::path child_file = root_.path() / "child.pid";
  struct Case {
    const char* name;
    std::string script;  // the tool: writes its worker's number, then its own
    bool tool_ends;      // it ends by itself, leaving its worker
  } cases[] = {
      {"a tool that ignores the request to end",
       "trap '' TERM; sleep 600 & echo $! > " + child_file.string() + "; echo $$ > " + pid_file.string() +
           "; wait; wait",
       false},
      {"a tool that ended, leaving a worker that ignores it",
       "(trap '' TERM; exec sleep 600) & echo $! > " + child_file.string() + "; echo $$ > " + pid_file.string(),
       true},
  };
  auto read_pid = [](const fs::path& f) {
    std::ifstream in(f);
    int pid = 0;
    in >> pid;
    return pid;
  };
  auto ended = [](int pid) { return no_longer_running(pid); };
  root_.make_drive('E');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    fs::remove(child_file);
    std::ofstream(root_.path() / "platform.ini")
        << "[DiskTools]\nScanDisk=sh -c \"" << c.script << "\" %d\n[Devices]\nE=/dev/fake5p1\n";
    const XWindow w = start();
    ASSERT_NE(w, 0u);
    // "Disk Manage", then drive E: (the last of the format list), then "Run..." of "Scans Disk".
    ASSERT_TRUE(desk_.key(w, "ctrl+Tab"));
    ASSERT_TRUE(desk_.key(w, "ctrl+Tab"));
    ASSERT_TRUE(desk_.ping(w));
    auto centre_of = [&](const std::string& name) {
      QPoint at;
      wait_until([&] {
        for (const Control& ctl : desk_.controls(w))
          if (ctl.name == name) at = ctl.rect.center();
        return !at.isNull();
      });
      return at;
    };
    const QPoint drives = centre_of("FormatDiskComb");
    ASSERT_FALSE(drives.isNull());
    ASSERT_TRUE(open_menu(w, drives.x(), drives.y()));
    ASSERT_TRUE(desk_.key("End"));
    ASSERT_TRUE(desk_.key("Return"));
    ASSERT_TRUE(desk_.ping(w));
    const QPoint run = centre_of("ScanDiskBtn");
    ASSERT_FALSE(run.isNull());
    desk_.click(w, run.x(), run.y());
    ASSERT_TRUE(wait_until([&] { return read_pid(pid_file) > 0 && read_pid(child_file) > 0; }))
        << prog_->output();
    const int tool = read_pid(pid_file), child = read_pid(child_file);
    ASSERT_EQ(::kill(child, 0), 0);
    if (c.tool_ends) {
      // Its end is told in a box, which the user closes.
      const XWindow box = shown_besides(w);
      ASSERT_NE(box, 0u);
      ASSERT_TRUE(ended(tool));
      ASSERT_TRUE(desk_.key(box, "Escape"));
      ASSERT_TRUE(desk_.wait_closed(box));
      ASSERT_EQ(::kill(child, 0), 0);
    } else {
      ASSERT_EQ(::kill(tool, 0), 0);
    }

    ASSERT_TRUE(desk_.click_close_button(w));
    EXPECT_TRUE(desk_.wait_closed(w));
    EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
    EXPECT_TRUE(wait_until([&] { return ended(tool) && ended(child); }));
    if (!ended(child)) ::kill(child, SIGKILL);
  }
}

// A backup to disk copies on the window's thread: while it copies, the
// window still answers the window manager's ping, so that the window
// manager does not take it for hung ("Not Responding", End Process).
TEST_F(HousekeepingDesktop, ABackupToDiskAnswersTheWindowManagerWhileItCopies) {
  root_.make_drive('D');
  root_.make_drive('E');
  constexpr int kFiles = 30;
  const fs::path day = root_.path() / "D" / "Vql-Video" / "Image" / "SRV" / "Gate" / "20030415";
  fs::create_directories(day);
  const std::string body(4 << 20, 'a');
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "A-%02d0000-%02d0500-00010.AVI", i, i);
    std::ofstream(day / name) << body;
  }
  const fs::path set = root_.path() / "E" / "Vql-Video" / "Image" / "SRVBackup_001" / "Gate" / "20030415";
  auto copies = [&] {
    int whole = 0, begun = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(set, ec)) {
      ++begun;
      if (e.path().extension() == ".AVI") ++whole;
    }
    return std::pair{whole, begun};
  };
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  ASSERT_NO_FATAL_FAILURE(pick_in_box(w, "CameraBComb", 1));  // Gate
  ASSERT_NO_FATAL_FAILURE(pick_in_box(w, "DateBComb", 1));    // 2003/04/15
  const QPoint all = control_centre(w, "SelectAllChk");
  desk_.click(w, all.x(), all.y());
  ASSERT_NO_FATAL_FAILURE(pick_in_box(w, "BackupDisk", 3));  // C:, D:, E:
  const QPoint start_at = control_centre(w, "StartBtn");
  desk_.click(w, start_at.x(), start_at.y());
  const XWindow sure = shown({.title_regex = "^House Keeping$"});  // "Please affirm again!"
  ASSERT_NE(sure, 0u);
  ASSERT_TRUE(desk_.key(sure, "Return"));
  // Once the copy has begun, the window answers before it has ended.
  ASSERT_TRUE(wait_until([&] { return copies().second > 0; })) << prog_->output();
  ASSERT_TRUE(desk_.ping(w));
  EXPECT_LT(copies().first, kFiles);
  const XWindow box = shown({.title_regex = "^House Keeping$"});  // "Data backup finished!"
  ASSERT_NE(box, 0u);
  EXPECT_EQ(copies(), std::pair(kFiles, kFiles));
  ASSERT_TRUE(desk_.key(box, "Escape"));
  EXPECT_TRUE(desk_.wait_closed(box));
  EXPECT_TRUE(stays(w));
}

}  // namespace
}  // namespace vqltest
