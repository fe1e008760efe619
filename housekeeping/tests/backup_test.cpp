// Backups on real drives: numbered sets with verified copies, sources kept or
// deleted, the overwrite question, the same file reached by another name; a
// CD image written by xorriso and read back; the recorder's pause record.
#include "housekeeping/logic/backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#include <cerrno>
#include <fstream>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/testing/temp_root.h"

namespace {
using namespace housekeeping;
namespace fs = std::filesystem;

class HousekeepingBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('D');
    root_.make_drive('E');
    add("Gate", "20030415", "A-120000-121500-00375.AVI", 3000);
    add("Gate", "20030415", "S-130000-131500-00375.AVI", 5000);
    add("Yard", "20030416", "R-090000-091500-00100.AVI", 7000);
    RecordingTree t(plat::DriveType::Fixed);
    lines_ = t.Files("SRV", "All", "All", "ARPS");
    ASSERT_EQ(lines_.size(), 3u);
  }
  void TearDown() override { plat::clear_drive_overrides(); }
  static void add(const std::string& cam, const std::string& day, const std::string& name, size_t n) {
    const std::string dir = "D:\\Vql-Video\\Image\\SRV\\" + cam + "\\" + day;
    ASSERT_TRUE(plat::create_directories(dir));
    std::string body(n, '\0');
    for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>(name[0] + i * 7);
    ASSERT_TRUE(plat::replace_file_atomic(dir + "\\" + name, body));
  }
  std::string set_file(const FileLine& l, const std::string& set = "SRVBackup_001") {
    return "E:\\Vql-Video\\Image\\" + set + "\\" + l.camera + "\\" + l.folder + "\\" + l.name;
  }
  vqltest::TempRoot root_;
  std::vector<FileLine> lines_;
};

TEST_F(HousekeepingBackupTest, NumberedSetVerifiedAndSourcesPruned) {
  EXPECT_EQ(BaseServerName("serverbackup_002"), "server");
  EXPECT_EQ(BaseServerName("SRV"), "SRV");
  BackupOptions o{.target = 'E', .set_name = "SRVBackup_001", .keep_sources = true};
  std::vector<int64_t> progress;
  o.progress = [&](int64_t kb) { progress.push_back(kb); };
  BackupReport r = BackupToDisk(lines_, o);
  EXPECT_EQ(r.copied, 3);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_EQ(progress.back(), 2 + 4 + 6);
  for (const auto& l : lines_) EXPECT_EQ(plat::read_file(set_file(l), 64u << 20), plat::read_file(l.file_path(), 64u << 20));
  EXPECT_EQ(SetNumbers('E', "srvBackup_"), (std::vector<std::string>{"001"}));

  // Into a second set without keeping the sources: every copy is verified,
  // then the sources go and their folders with them.
  o.set_name = "SRVBackup_002";
  o.keep_sources = false;
  r = BackupToDisk(lines_, o);
  EXPECT_EQ(r.copied, 3);
  EXPECT_TRUE(r.failures.empty());
  for (const auto& l : lines_) {
    EXPECT_FALSE(plat::file_exists(l.file_path()));
    EXPECT_EQ(plat::file_size(set_file(l, "SRVBackup_002")), l.size);
  }
  EXPECT_FALSE(plat::directory_exists("D:\\Vql-Video\\Image\\SRV"));
  EXPECT_EQ(SetNumbers('E', "SRVBACKUP_"), (std::vector<std::string>{"001", "002"}));
}

TEST_F(HousekeepingBackupTest, OverwriteQuestionAndFailuresKeepSources) {
  BackupOptions o{.target = 'E', .set_name = "SRVBackup_001", .keep_sources = false};
  ASSERT_TRUE(plat::create_directories("E:\\Vql-Video\\Image\\SRVBackup_001\\Gate\\20030415"));
  ASSERT_TRUE(plat::replace_file_atomic(set_file(lines_[0]), "old"));
  ASSERT_TRUE(plat::replace_file_atomic(set_file(lines_[1]), "old"));
  int asked = 0;
  o.ask_overwrite = [&](const std::string&) { return ++asked == 1 ? Overwrite::No : Overwrite::All; };
  // The third target's folder is a file: its copy fails and is reported.
  ASSERT_TRUE(plat::create_directories("E:\\Vql-Video\\Image\\SRVBackup_001\\Yard"));
  ASSERT_TRUE(plat::replace_file_atomic("E:\\Vql-Video\\Image\\SRVBackup_001\\Yard\\20030416", "f"));
  BackupReport r = BackupToDisk(lines_, o);
  EXPECT_EQ(asked, 1 + 1);
  EXPECT_EQ(r.copied, 1);
  EXPECT_EQ(r.skipped, 1);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_NE(r.failures[0].find(lines_[2].name), std::string::npos);
  EXPECT_EQ(*plat::read_file(set_file(lines_[0]), 64u << 20), "old");   // declined
  EXPECT_TRUE(plat::file_exists(lines_[0].file_path()));        // so its source stays
  EXPECT_FALSE(plat::file_exists(lines_[1].file_path()));       // copied, verified, deleted
  EXPECT_TRUE(plat::file_exists(lines_[2].file_path()));        // failed copy keeps its source

  // A set name that would leave the tree is refused before anything is copied.
  o.set_name = "..\\..\\x";
  r = BackupToDisk(lines_, o);
  EXPECT_EQ(r.copied, 0);
  EXPECT_EQ(r.failures.size(), 1u);
}

// A link named like the copy under way, put in the target set, leads to a
// file outside every tree: the copy goes into a file of its own, the outside
// file is never written, the set holds a real copy, and only then does the
// source go.
TEST_F(HousekeepingBackupTest, ALinkNamedLikeTheCopyUnderWayIsNeverWrittenThrough) {
  ASSERT_TRUE(plat::replace_file_atomic("E:\\precious.dat", "keep me"));
  const std::string dir = "E:\\Vql-Video\\Image\\SRVBackup_001\\" + lines_[0].camera + "\\" + lines_[0].folder;
  ASSERT_TRUE(plat::create_directories(dir));
  fs::create_symlink(*plat::host_path("E:\\precious.dat"), *plat::host_path(set_file(lines_[0]) + ".hk-copy"));
  const auto source = plat::read_file(lines_[0].file_path(), 64u << 20);
  ASSERT_TRUE(source);
  BackupOptions o{.target = 'E', .set_name = "SRVBackup_001", .keep_sources = false};
  const BackupReport r = BackupToDisk(lines_, o);
  EXPECT_EQ(r.copied, 3);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_EQ(*plat::read_file("E:\\precious.dat", 64u << 20), "keep me");
  const fs::path entry = *plat::host_path(set_file(lines_[0]));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
  EXPECT_EQ(plat::read_file(set_file(lines_[0]), 64u << 20), source);
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry.string() + ".hk-copy")));
  EXPECT_FALSE(plat::file_exists(lines_[0].file_path()));
}

TEST_F(HousekeepingBackupTest, SameFileByAnotherNameIsNeitherCopiedNorDeleted) {
  // The target set is the source tree itself, reached through a link.
  fs::create_directories(root_.path() / "E" / "Vql-Video" / "Image");
  fs::create_directory_symlink(*plat::host_path("D:\\Vql-Video\\Image\\SRV"),
                               root_.path() / "E" / "Vql-Video" / "Image" / "SRVBackup_001");
  BackupOptions o{.target = 'E', .set_name = "SRVBackup_001", .keep_sources = false};
  BackupReport r = BackupToDisk(lines_, o);
  EXPECT_EQ(r.copied, 0);
  EXPECT_EQ(r.skipped, 3);
  for (const auto& l : lines_) EXPECT_TRUE(plat::file_exists(l.file_path()));
  EXPECT_TRUE(SameFile(lines_[0].file_path(), set_file(lines_[0])));
}

// A date folder of one camera is a link to a folder elsewhere holding a file
// named like a recording, on a date another camera has for real: the lists
// never reach through the link, a backup that removes its sources neither
// copies nor removes what the link leads to, and the link is said once.
TEST_F(HousekeepingBackupTest, ALinkedDateFolderIsNeitherListedBackedUpNorEmptied) {
  const fs::path elsewhere = root_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  { std::ofstream(elsewhere / "R-100000-101500-00100.AVI") << "not a recording of this tree"; }
  fs::create_directory_symlink(elsewhere, *plat::host_path("D:\\Vql-Video\\Image\\SRV\\Gate") / "20030416");

  RecordingTree t(plat::DriveType::Fixed);
  const auto lines = t.Files("SRV", "All", "All", "ARPS");
  std::vector<std::string> names;
  for (const auto& l : lines) names.push_back(l.camera + "\\" + l.folder + "\\" + l.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Gate\\20030415\\A-120000-121500-00375.AVI",
                                             "Gate\\20030415\\S-130000-131500-00375.AVI",
                                             "Yard\\20030416\\R-090000-091500-00100.AVI"}));
  EXPECT_EQ(t.TakeLinksFound(), (std::vector<std::string>{"D:\\Vql-Video\\Image\\SRV\\Gate\\20030416"}));
  t.Files("SRV", "All", "All", "ARPS");
  EXPECT_TRUE(t.TakeLinksFound().empty()) << "said once";

  BackupOptions o{.target = 'E', .set_name = "SRVBackup_001", .keep_sources = false};
  BackupReport r = BackupToDisk(lines, o);
  EXPECT_EQ(r.copied, 3);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_TRUE(fs::exists(elsewhere / "R-100000-101500-00100.AVI"));
  EXPECT_FALSE(plat::file_exists("E:\\Vql-Video\\Image\\SRVBackup_001\\Gate\\20030416\\R-100000-101500-00100.AVI"));
  EXPECT_TRUE(fs::is_symlink(*plat::host_path("D:\\Vql-Video\\Image\\SRV\\Gate") / "20030416"));
}

// The bytes of a file on the disc image, extracted by xorriso.
std::string from_disc(const std::string& iso, const std::string& disc_path, const fs::path& to) {
  fs::remove(to);
  plat::SpawnOptions so{.stdout_path = to.string() + ".out", .stderr_path = to.string() + ".err"};
  auto pid = plat::spawn_process({"xorriso", "-osirrox", "on", "-indev", iso, "-extract", disc_path, to.string()}, so);
  if (!pid || plat::wait_for_exit(*pid, 60000) != 0) return "(not on the disc)";
  std::ifstream in(to, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(HousekeepingBackupTest, CdImageHoldsEveryFileAndALaterBackupIsAddedToIt) {
  {
    std::ofstream ini(root_.path() / "platform.ini");
    ini << "[Drives]\nF=CD\n[CdWriter]\nF=" << (root_.path() / "disc.iso").string() << "\n";
  }
  ASSERT_EQ(plat::drive_type('F'), plat::DriveType::CdRom);
  EXPECT_EQ(ReadDisc('F').state, DiscState::Blank);
  BackupReport r = StageForCd({lines_[0], lines_[1]}, 'D', nullptr);
  EXPECT_EQ(r.copied, 2);
  ASSERT_TRUE(plat::replace_file_atomic("D:\\DVRTemp\\AutoRun.inf", "[autorun]\r\n"));
  ASSERT_EQ(WriteCd('D', 'F', CdWrite::Add, false), "");
  RemoveStaging('D');
  const std::string iso = CdOutput('F');
  EXPECT_EQ(iso, (root_.path() / "disc.iso").string());
  DiscContents d = ReadDisc('F');
  EXPECT_EQ(d.state, DiscState::Appendable);
  EXPECT_TRUE(DiscHolds(d, "autorun.INF"));
  EXPECT_FALSE(DiscHolds(d, "Mplayer2.exe"));

  // A second backup adds the third file; the first two stay on the disc.
  r = StageForCd({lines_[2]}, 'E', nullptr);
  ASSERT_EQ(WriteCd('E', 'F', CdWrite::Add, false), "");
  const fs::path out = root_.path() / "extracted";
  for (const auto& l : lines_) {
    const std::string on_disc = "/Vql-Video/Image/SRV/" + l.camera + "/" + l.folder + "/" + l.name;
    EXPECT_EQ(from_disc(iso, on_disc, out), *plat::read_file(l.file_path(), 64u << 20)) << on_disc;
  }
  EXPECT_TRUE(DiscHolds(ReadDisc('F'), "AutoRun.inf"));

  // Written blank first: only the new backup is on the disc.
  ASSERT_EQ(WriteCd('E', 'F', CdWrite::Erase, true), "");
  EXPECT_FALSE(DiscHolds(ReadDisc('F'), "AutoRun.inf"));
  EXPECT_EQ(from_disc(iso, "/Vql-Video/Image/SRV/Gate/20030415/" + lines_[0].name, out), "(not on the disc)");
  EXPECT_TRUE(plat::file_exists(lines_[0].file_path()));
}

// The image the program names itself (no CdWriter setting) with a link or a
// second name in its place: the disc is neither read nor written through it,
// the file in the way stays as it was, and the reason is given; with the
// entry gone the real xorriso makes the image where the program names it.
TEST_F(HousekeepingBackupTest, TheOwnCdImageIsNeverUsedThroughALinkOrASecondName) {
  { std::ofstream(root_.path() / "platform.ini") << "[Drives]\nF=CD\n"; }
  const std::string iso = CdOutput('F');
  EXPECT_EQ(iso, (root_.path() / "cd-F.iso").string());
  const fs::path kept = root_.path() / "kept.txt";
  const std::string before = "the tester's own file\n";
  ASSERT_EQ(StageForCd({lines_[0]}, 'D', nullptr).copied, 1);
  for (const bool second_name : {false, true}) {
    SCOPED_TRACE(second_name ? "second name" : "link");
    { std::ofstream(kept, std::ios::binary | std::ios::trunc) << before; }
    fs::remove(iso);
    if (second_name) fs::create_hard_link(kept, iso);
    else fs::create_symlink(kept, iso);
    const std::string reason = std::system_category().message(second_name ? EMLINK : ELOOP);
    ::testing::internal::CaptureStderr();
    const DiscContents d = ReadDisc('F');
    EXPECT_EQ(d.state, DiscState::Unknown);
    EXPECT_EQ(d.error, "the image file " + iso + " is not used: " + reason);
    EXPECT_EQ(WriteCd('D', 'F', CdWrite::Erase, true), "the image file " + iso + " is not used: " + reason);
    (void)::testing::internal::GetCapturedStderr();
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), before);
  }
  fs::remove(iso);
  EXPECT_EQ(ReadDisc('F').state, DiscState::Blank);
  ASSERT_EQ(WriteCd('D', 'F', CdWrite::Add, false), "");
  EXPECT_EQ(ReadDisc('F').state, DiscState::Appendable);
  RemoveStaging('D');
}

TEST_F(HousekeepingBackupTest, PauseSavesActiveAndResumeRestoresIt) {
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  ASSERT_TRUE(plat::write_private_profile_string("Camera_1", "Active", "1", kCameraIni));
  ASSERT_TRUE(plat::write_private_profile_string("Camera_3", "Active", "1", kCameraIni));
  int pauses = 0;
  plat::Hwnd standby = plat::create_window("Standby", kStandbyTitle, [&](const plat::Msg& m) -> plat::LResult {
    if (m.message == WM_HOUSEKEEP_PAUSE) ++pauses;
    return 0;
  });
  PauseRecorder();
  EXPECT_EQ(pauses, 1);
  EXPECT_TRUE(PauseRecordExists());
  for (int n = 1; n <= 16; ++n)
    EXPECT_EQ(plat::get_private_profile_int("Camera_" + std::to_string(n), "Active", 9, kCameraIni), 0);
  // A second pause (the program died and runs again) keeps the first record.
  PauseRecorder();
  ResumeRecorder();
  EXPECT_EQ(pauses, 3);
  EXPECT_FALSE(PauseRecordExists());
  EXPECT_EQ(plat::get_private_profile_int("Camera_1", "Active", 9, kCameraIni), 1);
  EXPECT_EQ(plat::get_private_profile_int("Camera_2", "Active", 9, kCameraIni), 0);
  EXPECT_EQ(plat::get_private_profile_int("Camera_3", "Active", 9, kCameraIni), 1);
  ResumeRecorder();  // nothing to resume
  EXPECT_EQ(pauses, 3);
  plat::destroy_window(standby);
}

}  // namespace
