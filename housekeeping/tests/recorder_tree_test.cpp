// The housekeeping lists over a tree the real recorder wrote: `recstation
// --headless` on the simulated cards of the demonstration site, recording on
// schedule. While it writes, its working file is neither listed nor deleted;
// once it has ended, its finished recordings are listed, their lines parse
// back into their paths, and they back up into a verified set.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "housekeeping/logic/backup.h"
#include "housekeeping/logic/recordings.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/testing/children.h"
#include "platform/testing/temp_root.h"

namespace {
using namespace housekeeping;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every file below D:\Vql-Video\Image as Windows paths.
std::vector<std::string> recordings() {
  std::vector<std::string> out;
  RecordingTree t(plat::DriveType::Fixed);
  for (const auto& s : t.Servers())
    for (const auto& c : t.Cameras(s)) {
      if (c == kAll) continue;
      for (const auto& d : t.Dates(s, c)) {
        if (d == kAll) continue;
        const std::string dir = "D:\\Vql-Video\\Image\\" + s + "\\" + c + "\\" + DateFolderOf(d);
        for (const auto& e : plat::list_directory(dir, "*.AVI")) out.push_back(dir + "\\" + e.name);
      }
    }
  return out;
}

TEST(HousekeepingRecorderTree, ListsWhatTheRecorderWroteAndLeavesItsWorkingFile) {
  vqltest::TempRoot root;
  root.make_drive('D');
  root.make_drive('E');
  const uint16_t port = vqltest::free_port();
  ASSERT_NE(port, 0);
  ASSERT_NO_FATAL_FAILURE(vqltest::write_demo_site(root, DEMO_SITE, port));
  plat::SpawnOptions ro;
  ro.stdout_path = (root.path() / "rec.out").string();
  ro.stderr_path = (root.path() / "rec.err").string();
  auto pid = plat::spawn_process({RECSTATION, "--headless"}, ro);
  ASSERT_TRUE(pid);
  auto stop = [&] {
    if (plat::child_running(*pid)) {
      ::kill(*pid, SIGTERM);
      if (!plat::wait_for_exit(*pid, 60000)) {
        ::kill(*pid, SIGKILL);
        plat::wait_for_exit(*pid, 30000);
      }
    }
  };

  // The recorder's working file: a short name, held for writing.
  std::string working;
  for (auto end = Clock::now() + std::chrono::seconds(90); Clock::now() < end && working.empty();) {
    for (const auto& p : recordings())
      if (plat::path_name(p).size() == 12 && plat::is_write_locked(p)) working = p;
    if (working.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (working.empty()) {
    stop();
    FAIL() << vqltest::read_text(root.path() / "rec.out") << vqltest::read_text(root.path() / "rec.err");
  }
  RecordingTree tree(plat::DriveType::Fixed);
  const std::string server = tree.Servers().at(0);
  for (const auto& l : tree.Files(server, kAll, kAll, "ARPS")) EXPECT_NE(l.file_path(), working);
  EXPECT_EQ(DeleteRecording(working), DeleteResult::InUse);
  EXPECT_TRUE(plat::file_exists(working));
  stop();

  // Ended: the recordings carry their final names and are listed.
  std::vector<FileLine> lines = tree.Files(server, kAll, kAll, "ARPS");
  ASSERT_FALSE(lines.empty()) << "no finished recording";
  for (const auto& l : lines) {
    const ParsedLine p = ParseFileLine(server, l.line);
    EXPECT_EQ(std::string(1, p.drive) + p.path + p.name, l.file_path());
    EXPECT_EQ(l.name.size(), 25u);
    EXPECT_EQ(LineSizeKB(l.line), l.kb());
  }
  BackupOptions o{.target = 'E', .set_name = BaseServerName(server) + "Backup_001", .keep_sources = true};
  if (!ValidSetName(o.set_name)) o.set_name = "RecorderBackup_001";
  const BackupReport r = BackupToDisk(lines, o);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_EQ(r.copied, int(lines.size()));
  for (const auto& l : lines)
    EXPECT_EQ(plat::file_size("E:\\Vql-Video\\Image\\" + o.set_name + "\\" + l.camera + "\\" + l.folder + "\\" + l.name),
              l.size);
}

}  // namespace
