// Folders made and files found and renamed without following a link: a link
// put anywhere below the drive's folder never leads a call outside it.
#include "platform/tree_nofollow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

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
  // The plain maker and the one that holds what it makes.
  const std::function<bool(const std::string&, std::vector<std::string>*)> makers[] = {
      plat::make_directories_nofollow,
      [](const std::string& dir, std::vector<std::string>* said) {
        return plat::make_directories_held(dir, said).has_value();
      },
  };
  for (const auto& make : makers)
    for (const Case& c : cases) {
      SCOPED_TRACE(c.linked);
      fs::remove_all(d("Vql-Video"));
      if (*c.linked) {
        fs::create_directories(d(c.linked).parent_path());
        fs::create_directory_symlink(outside_, d(c.linked));
      }
      std::vector<std::string> said;
      ASSERT_TRUE(make("D:\\Vql-Video\\Image\\PC\\Camera 1\\20261216", &said));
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

// The disk-space erase removes a file only when nobody is at work on it:
// one its writer holds locked, or its maker holds to finish, stays; a link
// in a file's place stays and so does what it leads to.
TEST_F(TreeNoFollowTest, TheEraseRemovesOnlyFilesNobodyIsAtWorkOn) {
  ASSERT_TRUE(plat::create_directories("D:\\Vql-Video"));
  const std::string plain = "D:\\Vql-Video\\S-080000-081000-00100.AVI";
  const std::string written = "D:\\Vql-Video\\S-090000.AVI";
  const std::string held = "D:\\Vql-Video\\S-091000-092000-00100.AVI";
  const std::string linked = "D:\\Vql-Video\\S-093000-094000-00100.AVI";
  for (const std::string& name : {plain, written, held}) {
    auto f = plat::File::open(name, plat::File::Mode::CreateAlways);
    ASSERT_TRUE(f && f->write("x", 1) == 1);
  }
  auto writer = plat::File::open(written, plat::File::Mode::OpenOrCreate);
  ASSERT_TRUE(writer && writer->lock_write());
  std::optional<plat::FileHold> hold = plat::FileHold::take(held);
  ASSERT_TRUE(hold);
  std::ofstream(outside_ / "kept.AVI") << "kept";
  fs::create_symlink(outside_ / "kept.AVI", d("Vql-Video/S-093000-094000-00100.AVI"));

  EXPECT_EQ(plat::erase_file_if_unused_nofollow(plain), plat::EraseIfUnused::Erased);
  EXPECT_FALSE(fs::exists(d("Vql-Video/S-080000-081000-00100.AVI")));
  EXPECT_EQ(plat::erase_file_if_unused_nofollow(written), plat::EraseIfUnused::InUse);
  EXPECT_EQ(plat::erase_file_if_unused_nofollow(held), plat::EraseIfUnused::InUse);
  EXPECT_EQ(plat::erase_file_if_unused_nofollow(linked), plat::EraseIfUnused::Failed);
  EXPECT_TRUE(fs::is_symlink(d("Vql-Video/S-093000-094000-00100.AVI")));
  EXPECT_TRUE(fs::exists(outside_ / "kept.AVI"));
  EXPECT_EQ(plat::erase_file_if_unused_nofollow("D:\\Vql-Video\\missing.AVI"), plat::EraseIfUnused::Failed);
  // The looks left the writer's lock and the hold as they were.
  EXPECT_TRUE(plat::is_write_locked(written));
  EXPECT_TRUE(plat::is_held(held));
  // Once the writer and the maker are done, both go.
  writer->close();
  hold.reset();
  EXPECT_EQ(plat::erase_file_if_unused_nofollow(written), plat::EraseIfUnused::Erased);
  EXPECT_EQ(plat::erase_file_if_unused_nofollow(held), plat::EraseIfUnused::Erased);
}

// An empty folder goes only while nobody holds it to make a file in it; a
// folder with something in it, a link in its place and a missing one stay
// as they are.
TEST_F(TreeNoFollowTest, AnEmptyFolderIsRemovedOnlyWhileNobodyHoldsIt) {
  const std::string day = "D:\\Vql-Video\\Image\\PC\\Camera 1\\20261216";
  std::optional<plat::FolderHold> hold = plat::make_directories_held(day, nullptr);
  ASSERT_TRUE(hold);
  const std::string camera = plat::path_parent(day);
  struct Case {
    const char* what;
    std::string dir;
    int error;
  };
  fs::create_directory_symlink(outside_, d("Vql-Video/Image/PC/Linked"));
  const Case kept[] = {
      {"held", day, EBUSY},
      {"not empty", camera, EBUSY},  // held as well: the day's hold holds every level
      {"a link", "D:\\Vql-Video\\Image\\PC\\Linked", ENOTDIR},
      {"missing", "D:\\Vql-Video\\Image\\PC\\None", ENOENT},
  };
  for (const Case& c : kept) {
    SCOPED_TRACE(c.what);
    errno = 0;
    EXPECT_FALSE(plat::remove_empty_directory_nofollow(c.dir));
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_TRUE(fs::is_directory(d("Vql-Video/Image/PC/Camera 1/20261216")));
  EXPECT_TRUE(fs::is_symlink(d("Vql-Video/Image/PC/Linked")));
  hold->release();
  errno = 0;
  EXPECT_FALSE(plat::remove_empty_directory_nofollow(camera));
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_TRUE(plat::remove_empty_directory_nofollow(day));
  EXPECT_FALSE(fs::exists(d("Vql-Video/Image/PC/Camera 1/20261216")));
  EXPECT_TRUE(plat::remove_empty_directory_nofollow(camera));
  EXPECT_TRUE(fs::is_directory(d("Vql-Video/Image/PC")));
}

// A maker of a file in a day folder and a clean-up that removes the day and
// camera folders whenever they are empty, on two threads at once: each file
// is made in held folders, so none finds its folder gone.
TEST_F(TreeNoFollowTest, AFileMadeInHeldFoldersNeverFindsItsFolderRemoved) {
  const std::string camera = "D:\\Vql-Video\\Image\\PC\\Camera 1";
  const std::string day = camera + "\\20261216";
  const std::string file = day + "\\S-090000.AVI";
  std::atomic<bool> done{false};
  std::atomic<int> removed{0};
  std::thread cleaner([&] {
    while (!done.load()) {
      if (plat::remove_empty_directory_nofollow(day)) removed.fetch_add(1);
      plat::remove_empty_directory_nofollow(camera);
    }
  });
  int not_made = 0;
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) {
    std::optional<plat::FolderHold> hold = plat::make_directories_held(day, nullptr);
    if (!hold) {
      ++not_made;
      continue;
    }
    auto f = plat::File::open(file, plat::File::Mode::CreateAlways);
    hold.reset();
    if (!f) {
      ++not_made;
      continue;
    }
    f->close();
    ASSERT_TRUE(plat::delete_file_nofollow(file));
  }
  done.store(true);
  cleaner.join();
  EXPECT_EQ(not_made, 0);
  EXPECT_GT(removed.load(), 0) << "the clean-up never found the folder empty";
}

}  // namespace
