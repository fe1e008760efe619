// The playback program's real binary started over a rename queue of 2 GB (a
// sparse file: a stretch without a line end, then lines): its window comes
// up, the queue's last lines are applied, the rest is kept in the scratch
// copy for later starts and said once in the journal, and the program's peak
// memory stays far below what reading the queue whole would take.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/testing/desktop.h"
#include "reeldesk/shared/rename_queue.h"
#include "reeldesk/tests/desktop_builds.h"

namespace vqltest {
namespace {

// The peak resident memory of a process, in kB (0 when unknown).
long peak_rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

class HugeRenameQueue : public DesktopTest {};

TEST_F(HugeRenameQueue, TheWindowComesUpAndTheQueueIsTakenInParts) {
  root_.make_drive('D');
  const std::string day = "D:\\Vql-Video\\Image\\PC\\Camera 1\\20261215";
  ASSERT_TRUE(plat::create_directories(day));
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  ASSERT_TRUE(plat::append_file(day + "\\S-100000.AVI", "recording"));
  const uint64_t hole = uint64_t(2) << 30;
  std::string lines = "\r\n";
  while (lines.size() < reeldesk::kRenameLinesPerStart * 3 / 2)
    lines += day + "\\S-0" + std::to_string(lines.size() % 100000) + ".AVI=" + day + "\\S-100000.AVI\r\n";
  lines += day + "\\S-100000.AVI=" + day + "\\S-100000-101000-00100.AVI\r\n";
  {
    auto f = plat::File::open("C:\\Vql-Video\\Rename.txt", plat::File::Mode::CreateNew);
    ASSERT_TRUE(f && f->truncate(hole));
    ASSERT_EQ(f->pwrite(lines.data(), lines.size(), hole), int64_t(lines.size()));
  }

  const XWindow w = start({program_path("reeldesk/reeldesk")}, {.title = kBuilds[0].title});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  const long peak = peak_rss_kb(prog_->pid());
  std::printf("peak resident memory of the program: %ld kB (the queue: %llu kB)\n", peak,
              static_cast<unsigned long long>((hole + lines.size()) / 1024));
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 512 * 1024) << "kB at the peak";

  EXPECT_TRUE(plat::file_exists(day + "\\S-100000-101000-00100.AVI")) << "the queue's last line is applied";
  EXPECT_FALSE(plat::file_exists("C:\\Vql-Video\\Rename.txt"));
  const auto kept = plat::file_size(reeldesk::rename_scratch());
  ASSERT_TRUE(kept);
  EXPECT_GT(*kept, hole);
  EXPECT_LT(*kept, hole + lines.size());
  const std::string journal = plat::read_file(plat::fonts_dir() + "\\Sys\\JPlayBack.drv", 1u << 20).value_or("") +
                              plat::read_file(plat::fonts_dir() + "\\Sys\\PBJournal.drv", 1u << 20).value_or("");
  const std::string said = "TmpRename.txt holds more than is taken at once";
  const size_t first = journal.find(said);
  EXPECT_NE(first, std::string::npos) << journal;
  EXPECT_EQ(journal.find(said, first + 1), std::string::npos) << "said once: " << journal;
  EXPECT_TRUE(stays(w));
}

}  // namespace
}  // namespace vqltest
