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

}  // namespace
