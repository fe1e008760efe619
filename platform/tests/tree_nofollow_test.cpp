// Folders made and files found and renamed without following a link: a link
// put anywhere below the drive's folder never leads a call outside it.
#include "platform/tree_nofollow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/testing/temp_root.h"

namespace fs = std::filesystem;

namespace {

class TreeNoFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('D');
    fs::create_directories(outside_);
  }
  fs::path d(const std::string& rel) const { return root_.path() / "D" / rel; }
  vqltest::TempRoot root_;
  fs::path outside_ = root_.path() / "outside";
};

TEST_F(TreeNoFollowTest, MakesTheMissingLevelsAndReplacesALinkAtAnyLevel) {
  struct Case {
    const char* linked;  // the level made a link to the folder outside ("" none)
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"", {}},
      {"Vql-Video", {"D:\\Vql-Video"}},
      {"Vql-Video/Image/PC/Camera 1", {"D:\\Vql-Video\\Image\\PC\\Camera 1"}},
      {"Vql-Video/Image/PC/Camera 1/20261216", {"D:\\Vql-Video\\Image\\PC\\Camera 1\\20261216"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linked);
    fs::remove_all(d("Vql-Video"));
    if (*c.linked) {
      fs::create_directories(d(c.linked).parent_path());
      fs::create_directory_symlink(outside_, d(c.linked));
    }
    std::vector<std::string> said;
    ASSERT_TRUE(plat::make_directories_nofollow("D:\\Vql-Video\\Image\\PC\\Camera 1\\20261216", &said));
    EXPECT_EQ(said, c.said);
    for (fs::path p = d("Vql-Video/Image/PC/Camera 1/20261216"); p != root_.path() / "D"; p = p.parent_path())
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(p))) << p;
    EXPECT_TRUE(fs::is_empty(outside_));
  }
}

TEST_F(TreeNoFollowTest, FindsLevelsWithoutRegardToCaseAndRefusesAFileInTheWay) {
  fs::create_directories(d("VQL-VIDEO/image"));
  std::vector<std::string> said;
  ASSERT_TRUE(plat::make_directories_nofollow("D:\\Vql-Video\\Image\\PC", &said));
  EXPECT_TRUE(fs::is_directory(d("VQL-VIDEO/image/PC")));
  EXPECT_FALSE(fs::exists(d("Vql-Video")));
  std::ofstream(d("VQL-VIDEO/image/PC/day")).close();
  EXPECT_FALSE(plat::make_directories_nofollow("D:\\Vql-Video\\Image\\PC\\day", &said));
  EXPECT_TRUE(said.empty());
}

TEST_F(TreeNoFollowTest, IdentityAndRenameHoldOnlyForTheFileItself) {
  fs::create_directories(d("v/day"));
  // Held open, as the writer holds its file: a file made in its place can
  // never have its inode.
  std::ofstream writer(d("v/day/A-100000.AVI"));
  writer << "pictures" << std::flush;
  const auto id = plat::file_identity_nofollow("D:\\v\\day\\A-100000.AVI");
  ASSERT_TRUE(id);
  EXPECT_EQ(plat::file_identity_nofollow("D:\\V\\DAY\\a-100000.avi"), id);

  // Deleted and replaced by an empty file of the same name: another file.
  fs::remove(d("v/day/A-100000.AVI"));
  std::ofstream(d("v/day/A-100000.AVI")).close();
  EXPECT_NE(plat::file_identity_nofollow("D:\\v\\day\\A-100000.AVI"), id);
  EXPECT_EQ(plat::rename_identified_file("D:\\v\\day\\A-100000.AVI", "A-100000-100100-00025.AVI", *id),
            plat::IdentifiedRename::NotThere);
  EXPECT_TRUE(fs::exists(d("v/day/A-100000.AVI")));
  EXPECT_FALSE(fs::exists(d("v/day/A-100000-100100-00025.AVI")));

  // The folder a link to a folder outside that holds a file of the name.
  const auto decoy = plat::file_identity_nofollow("D:\\v\\day\\A-100000.AVI");
  ASSERT_TRUE(decoy);
  fs::rename(d("v/day/A-100000.AVI"), outside_ / "A-100000.AVI");
  fs::remove_all(d("v/day"));
  fs::create_directory_symlink(outside_, d("v/day"));
  EXPECT_FALSE(plat::file_identity_nofollow("D:\\v\\day\\A-100000.AVI"));
  EXPECT_EQ(plat::rename_identified_file("D:\\v\\day\\A-100000.AVI", "A-100000-100100-00025.AVI", *decoy),
            plat::IdentifiedRename::NotThere);
  EXPECT_TRUE(fs::exists(outside_ / "A-100000.AVI"));

  // The file itself is renamed, and never over another.
  fs::remove(d("v/day"));
  fs::create_directories(d("v/day"));
  std::ofstream(d("v/day/S-120000.AVI")) << "x";
  std::ofstream(d("v/day/S-120000-120100-00001.AVI")) << "other";
  const auto own = plat::file_identity_nofollow("D:\\v\\day\\S-120000.AVI");
  ASSERT_TRUE(own);
  EXPECT_EQ(plat::rename_identified_file("D:\\v\\day\\S-120000.AVI", "S-120000-120100-00001.AVI", *own),
            plat::IdentifiedRename::Failed);
  EXPECT_EQ(plat::rename_identified_file("D:\\v\\day\\S-120000.AVI", "S-120000-120100-00002.AVI", *own),
            plat::IdentifiedRename::Renamed);
  EXPECT_TRUE(fs::exists(d("v/day/S-120000-120100-00002.AVI")));
}

TEST_F(TreeNoFollowTest, OpenDirectoryStopsAtALink) {
  fs::create_directories(d("v/real"));
  fs::create_directory_symlink(outside_, d("v/link"));
  const int fd = plat::open_directory_nofollow("D:\\v\\real");
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(plat::open_directory_nofollow("D:\\v\\link"), -1);
  EXPECT_EQ(errno, ENOTDIR);
}

// A walk that deletes or moves what it finds: a link at any level below the
// drive's folder, or in the file's place, is listed as a link and never
// leads a delete or a rename to the file outside.
TEST_F(TreeNoFollowTest, ListingDeleteAndRenameNeverGoThroughALink) {
  const char* linked[] = {"Vql-Video", "Vql-Video/Image/PC", "Vql-Video/Image/PC/20200101",
                          "Vql-Video/Image/PC/20200101/S-000000.AVI"};
  const std::string file = "D:\\Vql-Video\\Image\\PC\\20200101\\S-000000.AVI";
  for (const char* l : linked) {
    SCOPED_TRACE(l);
    fs::remove_all(d("Vql-Video"));
    fs::remove_all(outside_);
    fs::create_directories(outside_ / "Image/PC/20200101");
    std::ofstream(outside_ / "S-000000.AVI") << "outside";
    std::ofstream(outside_ / "Image/PC/20200101/S-000000.AVI") << "outside";
    const fs::path link = d(l);
    fs::create_directories(link.parent_path());
    // The link leads to where the rest of the path finds the outside file.
    const fs::path target = std::string(l) == "Vql-Video" ? outside_
                            : link.filename() == "S-000000.AVI" ? outside_ / "S-000000.AVI"
                            : link.filename() == "PC"           ? outside_ / "Image/PC"
                                                                : outside_ / "Image/PC/20200101";
    if (fs::is_directory(target)) fs::create_directory_symlink(target, link);
    else fs::create_symlink(target, link);

    const auto listed = plat::list_directory_nofollow(plat::path_parent("D:\\" + std::string(l)));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].is_link);
    EXPECT_FALSE(listed[0].is_dir);

    errno = 0;
    EXPECT_FALSE(plat::delete_file_nofollow(file));
    EXPECT_EQ(errno, ELOOP);
    errno = 0;
    EXPECT_FALSE(plat::rename_file_nofollow(file, "D:\\Vql-Video\\Image\\PC\\20200101\\S-000000-000100-00010.AVI"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(fs::exists(outside_ / "S-000000.AVI"));
    EXPECT_TRUE(fs::exists(outside_ / "Image/PC/20200101/S-000000.AVI"));
    EXPECT_FALSE(fs::exists(outside_ / "Image/PC/20200101/S-000000-000100-00010.AVI"));
    EXPECT_TRUE(fs::is_symlink(link));
  }

  // In a real tree the file itself is renamed (never over another, a change
  // of case alone renamed too) and deleted.
  fs::remove_all(d("Vql-Video"));
  fs::create_directories(d("Vql-Video/Image/PC/20200101"));
  std::ofstream(d("Vql-Video/Image/PC/20200101/S-000000.AVI")) << "x";
  std::ofstream(d("Vql-Video/Image/PC/20200101/other.avi")) << "y";
  const std::string day = "D:\\vql-video\\image\\pc\\20200101\\";
  EXPECT_FALSE(plat::rename_file_nofollow(day + "s-000000.avi", day + "OTHER.AVI"));
  EXPECT_FALSE(plat::rename_file_nofollow(day + "S-000000.AVI", day + "S-000000.AVI"));
  EXPECT_TRUE(plat::rename_file_nofollow(day + "s-000000.avi", day + "S-000000.avi"));
  EXPECT_TRUE(fs::exists(d("Vql-Video/Image/PC/20200101/S-000000.avi")));
  EXPECT_TRUE(plat::rename_file_nofollow(day + "S-000000.avi", day + "S-000000-000100-00010.AVI"));
  const auto listed = plat::list_directory_nofollow("D:\\Vql-Video\\Image\\PC\\20200101", "*.avi");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].name, "S-000000-000100-00010.AVI");
  EXPECT_EQ(listed[1].size, 1u);
  EXPECT_FALSE(listed[1].is_link);
  errno = 0;
  EXPECT_FALSE(plat::delete_file_nofollow("D:\\Vql-Video\\Image\\PC"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(plat::delete_file_nofollow(day + "s-000000-000100-00010.avi"));
  EXPECT_FALSE(fs::exists(d("Vql-Video/Image/PC/20200101/S-000000-000100-00010.AVI")));
}

// A hold marks its file as held from the moment it is taken, beside the
// writer's own lock, through the writer's close and a rename, until the hold
// ends; a file nobody holds (one left by a program that ended) is not held.
TEST_F(TreeNoFollowTest, AHoldMarksItsFileUntilItEnds) {
  const std::string first = "D:\\Vql-Video\\S-090000.AVI";
  const std::string named = "D:\\Vql-Video\\S-090000-091000-00100.AVI";
  ASSERT_TRUE(plat::create_directories("D:\\Vql-Video"));
  auto writer = plat::File::open(first, plat::File::Mode::CreateAlways);
  ASSERT_TRUE(writer && writer->lock_write());
  EXPECT_FALSE(plat::is_held(first));
  std::optional<plat::FileHold> hold = plat::FileHold::take(first);
  ASSERT_TRUE(hold);
  EXPECT_TRUE(plat::is_held(first));
  EXPECT_TRUE(plat::is_write_locked(first)) << "the writer's lock stays as it was";
  writer->close();
  EXPECT_FALSE(plat::is_write_locked(first));
  EXPECT_TRUE(plat::is_held(first)) << "closed by its writer, still being finished";
  ASSERT_EQ(plat::rename_identified_file(first, plat::path_name(named), hold->identity()),
            plat::IdentifiedRename::Renamed);
  EXPECT_TRUE(plat::is_held(named));
  EXPECT_TRUE(plat::is_held(named)) << "a look leaves the mark as it was";
  hold.reset();
  EXPECT_FALSE(plat::is_held(named));
  EXPECT_FALSE(plat::is_held("D:\\Vql-Video\\missing.AVI"));
}

}  // namespace
