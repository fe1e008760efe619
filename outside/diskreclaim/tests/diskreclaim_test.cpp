// The disk-space library on a small drive image (drive D of 5,000 MB whose
// free space is what its files leave): filling the drive erases the oldest
// day's recordings first, by start time, until reserve + circular space is
// free again; the file being written and, unless allowed, alarm recordings
// stay; every erasure is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "outside/diskreclaim/diskreclaim.h"
#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "platform/tree_nofollow.h"

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMB = 1048576;
constexpr uint32_t kDriveD = 1u << 3;
const std::string kTree = "D:\\Vql-Video\\Image\\SHOP1\\";

class DiskreclaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('D');
    ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
    plat::override_disk_quota('D', 5000 * kMB);
  }
  void TearDown() override {
    Space_UnInitDll();
    plat::clear_drive_overrides();
  }
  // A recording of mb megabytes (sparse: it takes its size from the image
  // without writing it).
  void record(const std::string& camera_day_name, uint64_t mb) {
    const std::string path = kTree + camera_day_name;
    ASSERT_TRUE(plat::create_directories(plat::path_parent(path)));
    auto f = plat::File::open(path, plat::File::Mode::CreateAlways);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->truncate(mb * kMB));
  }
  bool exists(const std::string& camera_day_name) const {
    return plat::file_exists(kTree + camera_day_name);
  }
  uint64_t free_mb() const { return plat::disk_space('D')->free / kMB; }
  std::vector<std::string> report_lines() const {
    std::ifstream in(root_.path() / "C" / "Vql-Video" / "Diskreclaim.txt", std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line.substr(20));  // after the time
    }
    return out;
  }

  vqltest::TempRoot root_;
};

TEST_F(DiskreclaimTest, OldestDayGoesFirstWhileTheWrittenFileAndAlarmsStay) {
  record("Camera 1\\20040501\\S-090000-100000-09000.AVI", 300);
  record("Camera 2\\20040501\\S-080000-100000-09000.AVI", 300);
  record("Camera 2\\20040501\\A-070000-070100-00150.AVI", 100);
  record("Camera 1\\20040502\\S-090000-100000-09000.AVI", 300);
  record("Camera 2\\20040502\\R-080000-100000-09000.AVI", 300);
  record("Camera 1\\20040503\\S-090000-100000-09000.AVI", 300);
  record("Camera 2\\20040503\\S-080000-100000-09000.AVI", 300);
  ASSERT_EQ(free_mb(), 3100u);

  EXPECT_EQ(Space_EraseLongTimeFile(), 0);  // not initialised
  ASSERT_EQ(Space_InitDll(kDriveD, 0, 2000, 1000), 1);
  EXPECT_EQ(Space_EraseLongTimeFile(), 0);  // enough room

  // The file being written, held by its writer.
  record("Camera 1\\20040504\\S-090000.AVI", 200);
  auto writer = plat::File::open(kTree + "Camera 1\\20040504\\S-090000.AVI", plat::File::Mode::ReadWrite);
  ASSERT_TRUE(writer && writer->lock_write());
  ASSERT_EQ(free_mb(), 2900u);

  // 100 MB short: the earliest file of the oldest day is enough.
  EXPECT_EQ(Space_EraseLongTimeFile(), 1);
  EXPECT_FALSE(exists("Camera 2\\20040501\\S-080000-100000-09000.AVI"));
  EXPECT_TRUE(exists("Camera 1\\20040501\\S-090000-100000-09000.AVI"));
  EXPECT_EQ(free_mb(), 3200u);
  EXPECT_EQ(report_lines(), (std::vector<std::string>{
                                "Erased " + kTree + "Camera 2\\20040501\\S-080000-100000-09000.AVI (" +
                                std::to_string(300 * kMB) + " bytes)"}));

  // The writer fills the drive: every old non-alarm file goes, oldest day
  // first; the alarm file and the open file stay, and the shortage that
  // remains is reported once.
  ASSERT_TRUE(writer->truncate(2600 * kMB));
  EXPECT_EQ(Space_EraseLongTimeFile(), 5);
  EXPECT_EQ(Space_EraseLongTimeFile(), 0);
  EXPECT_TRUE(exists("Camera 2\\20040501\\A-070000-070100-00150.AVI"));
  EXPECT_TRUE(exists("Camera 1\\20040504\\S-090000.AVI"));
  EXPECT_FALSE(plat::directory_exists(kTree + "Camera 1\\20040501"));  // left empty, gone
  EXPECT_TRUE(plat::directory_exists(kTree + "Camera 2\\20040501"));
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[1].find("Camera 1\\20040501\\S-090000"), std::string::npos);
  EXPECT_NE(lines[2].find("Camera 2\\20040502\\R-080000"), std::string::npos);
  EXPECT_NE(lines[3].find("Camera 1\\20040502\\S-090000"), std::string::npos);
  EXPECT_NE(lines[4].find("Camera 2\\20040503\\S-080000"), std::string::npos);
  EXPECT_NE(lines[5].find("Camera 1\\20040503\\S-090000"), std::string::npos);
  EXPECT_EQ(lines[6], "Drive D: still short of space: 2300 MB free, 3000 MB wanted");

  // Allowed now: the alarm file goes too; the open file still stays.
  ASSERT_EQ(Space_InitDll(kDriveD, 1, 2000, 1000), 1);
  EXPECT_EQ(Space_EraseLongTimeFile(), 1);
  EXPECT_FALSE(exists("Camera 2\\20040501\\A-070000-070100-00150.AVI"));
  EXPECT_TRUE(exists("Camera 1\\20040504\\S-090000.AVI"));
  writer->unlock();
}

TEST_F(DiskreclaimTest, OnlyRecordingsOfTheTreeOnDrivesOfTheMaskAreErased) {
  record("Camera 1\\20040501\\S-090000-100000-09000.AVI", 2500);
  record("Camera 1\\20040501\\notes.AVI", 100);           // not a recording's name
  record("Camera 1\\2004050\\S-090000-100000-09000.AVI", 100);  // not a date folder
  ASSERT_TRUE(plat::create_directories("D:\\Other"));  // outside the tree
  ASSERT_TRUE(plat::replace_file_atomic("D:\\Other\\S-080000-100000-09000.AVI", "x"));
  ASSERT_LT(free_mb(), 3000u);

  ASSERT_EQ(Space_InitDll(1u << 4, 0, 2000, 1000), 1);  // E only
  EXPECT_EQ(Space_EraseLongTimeFile(), 0);
  EXPECT_TRUE(exists("Camera 1\\20040501\\S-090000-100000-09000.AVI"));

  ASSERT_EQ(Space_InitDll(kDriveD, 0, 2000, 1000), 1);
  EXPECT_EQ(Space_EraseLongTimeFile(), 1);
  EXPECT_FALSE(exists("Camera 1\\20040501\\S-090000-100000-09000.AVI"));
  EXPECT_TRUE(exists("Camera 1\\20040501\\notes.AVI"));
  EXPECT_TRUE(exists("Camera 1\\2004050\\S-090000-100000-09000.AVI"));
  EXPECT_TRUE(plat::file_exists("D:\\Other\\S-080000-100000-09000.AVI"));

  Space_UnInitDll();
  record("Camera 1\\20040502\\S-090000-100000-09000.AVI", 2500);
  EXPECT_EQ(Space_EraseLongTimeFile(), 0);
}

// Links put into the tree lead elsewhere: to a folder holding files named
// like recordings, or to such a file itself. A full drive erases the tree's
// own recordings and nothing a link leads to; each link is reported once.
TEST_F(DiskreclaimTest, LinksInTheTreeAreReportedOnceAndNeverFollowed) {
  const fs::path elsewhere = root_.path() / "elsewhere";
  fs::create_directories(elsewhere / "20200101");
  for (const char* name : {"S-000000-000100-00010.AVI", "20200101/S-000000-000100-00010.AVI"})
    std::ofstream(elsewhere / name) << "not a recording here";
  record("Camera 4\\20200102\\S-000000-000100-00010.AVI", 2500);
  const fs::path tree = root_.path() / "D" / "Vql-Video" / "Image" / "SHOP1";
  struct Link {
    const char* in_tree;
    fs::path to;
  };
  const Link links[] = {
      {"Camera 4/20200101", elsewhere / "20200101"},                              // a date folder
      {"Camera 5", elsewhere},                                                    // a camera folder
      {"Camera 4/20200102/S-000001-000100-00010.AVI", elsewhere / "S-000000-000100-00010.AVI"},  // a file
  };
  for (const Link& l : links) {
    if (fs::is_directory(l.to)) fs::create_directory_symlink(l.to, tree / l.in_tree);
    else fs::create_symlink(l.to, tree / l.in_tree);
  }
  ASSERT_LT(free_mb(), 3000u);

  ASSERT_EQ(Space_InitDll(kDriveD, 1, 2000, 1000), 1);
  EXPECT_EQ(Space_EraseLongTimeFile(), 1);
  EXPECT_FALSE(exists("Camera 4\\20200102\\S-000000-000100-00010.AVI"));
  record("Camera 4\\20200103\\S-000000-000100-00010.AVI", 2500);
  EXPECT_EQ(Space_EraseLongTimeFile(), 1);  // the links again: not reported again

  for (const char* name : {"S-000000-000100-00010.AVI", "20200101/S-000000-000100-00010.AVI"})
    EXPECT_TRUE(fs::exists(elsewhere / name)) << name;
  for (const Link& l : links) EXPECT_TRUE(fs::is_symlink(tree / l.in_tree)) << l.in_tree;
  const std::string shop = kTree.substr(0, kTree.size() - 1);
  EXPECT_EQ(report_lines(), (std::vector<std::string>{
                                "Link not followed: " + shop + "\\Camera 5",
                                "Link not followed: " + kTree + "Camera 4\\20200101",
                                "Link not followed: " + kTree + "Camera 4\\20200102\\S-000001-000100-00010.AVI",
                                "Erased " + kTree + "Camera 4\\20200102\\S-000000-000100-00010.AVI (" +
                                    std::to_string(2500 * kMB) + " bytes)",
                                "Erased " + kTree + "Camera 4\\20200103\\S-000000-000100-00010.AVI (" +
                                    std::to_string(2500 * kMB) + " bytes)",
                            }));
}

// What each drive keeps, in two passes (the second erases nothing and says
// nothing new). A drive too small to ever have reserve + circular space free
// keeps the reserve and half its room above it, so the newest recordings
// stay and the recorder, which takes a drive with more than the reserve
// free, goes on recording there; from one megabyte more on, a drive is
// treated as before. A file the recorder still holds to give it its final
// name (its writer has closed it) stays; a file left without its final name
// and held by nobody goes in its turn.
TEST_F(DiskreclaimTest, EachDriveKeepsWhatItCanAndHeldFilesStay) {
  struct File {
    const char* name;
    uint64_t mb;
    bool held;
  };
  struct Case {
    const char* what;
    uint64_t drive_mb;
    std::vector<File> files;
    std::vector<std::string> kept;
    uint64_t free_after;
    std::vector<std::string> said;  // besides the erasures (in the order of the files)
  };
  const std::string small = "Drive D: 2500 MB in all cannot have 3000 MB free (2000 MB reserve + 1000 MB circular "
                            "space): kept at 2250 MB free, the reserve and half the room above it";
  const std::string full = "Drive D: 3000 MB in all cannot have 3000 MB free (2000 MB reserve + 1000 MB circular "
                           "space): kept at 2500 MB free, the reserve and half the room above it";
  const std::string tiny = "Drive D: 2000 MB in all cannot have more than the 2000 MB reserve free: no recording is "
                           "erased there";
  const Case cases[] = {
      {"a drive too small for reserve + circular space keeps its newest recordings",
       2500,
       {{"Camera 1\\20040501\\S-090000-100000-09000.AVI", 60, false},
        {"Camera 1\\20040502\\S-090000-100000-09000.AVI", 60, false},
        {"Camera 1\\20040503\\S-090000-100000-09000.AVI", 60, false},
        {"Camera 1\\20040504\\S-090000-100000-09000.AVI", 60, false},
        {"Camera 1\\20040505\\S-090000-100000-09000.AVI", 60, false}},
       {"Camera 1\\20040502\\S-090000-100000-09000.AVI", "Camera 1\\20040503\\S-090000-100000-09000.AVI",
        "Camera 1\\20040504\\S-090000-100000-09000.AVI", "Camera 1\\20040505\\S-090000-100000-09000.AVI"},
       2260,
       {small}},
      {"a drive of just reserve + circular space",
       3000,
       {{"Camera 1\\20040501\\S-090000-100000-09000.AVI", 100, false},
        {"Camera 1\\20040502\\S-090000-100000-09000.AVI", 200, false},
        {"Camera 1\\20040503\\S-090000-100000-09000.AVI", 300, false}},
       {"Camera 1\\20040502\\S-090000-100000-09000.AVI", "Camera 1\\20040503\\S-090000-100000-09000.AVI"},
       2500,
       {full}},
      {"a drive no larger than the reserve is left alone",
       2000,
       {{"Camera 1\\20040501\\S-090000-100000-09000.AVI", 100, false}},
       {"Camera 1\\20040501\\S-090000-100000-09000.AVI"},
       1900,
       {tiny}},
      {"a held file being finished stays",
       5000,
       {{"Camera 1\\20040501\\S-090000-100000-09000.AVI", 300, false},
        {"Camera 1\\20040502\\S-090000-100000-09000.AVI", 300, false},
        {"\xE5\xA4\xA7\xE9\x97\xA8\\20040503\\S-090000.AVI", 2300, true}},  // camera "大门"
       {"\xE5\xA4\xA7\xE9\x97\xA8\\20040503\\S-090000.AVI"},
       2700,
       {"Drive D: still short of space: 2700 MB free, 3000 MB wanted"}},
      {"an unfinished file held by nobody goes oldest first",
       5000,
       {{"Camera 1\\20040501\\S-080000.AVI", 300, false},
        {"Camera 1\\20040501\\S-090000-100000-09000.AVI", 300, false},
        {"Camera 1\\20040502\\S-090000-100000-09000.AVI", 300, false},
        {"Camera 1\\20040503\\S-090000-100000-09000.AVI", 2000, false}},
       {"Camera 1\\20040503\\S-090000-100000-09000.AVI"},
       3000,
       {}},
      {"a drive one megabyte larger than reserve + circular space is treated as before",
       3001,
       {{"Camera 1\\20040501\\S-090000-100000-09000.AVI", 1, false},
        {"Camera 1\\20040502\\S-090000-100000-09000.AVI", 1, false}},
       {"Camera 1\\20040502\\S-090000-100000-09000.AVI"},
       3000,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::clear_drive_overrides();
    fs::remove_all(root_.path() / "D" / "Vql-Video");
    fs::remove(root_.path() / "C" / "Vql-Video" / "Diskreclaim.txt");
    plat::override_disk_quota('D', c.drive_mb * kMB);
    std::vector<plat::FileHold> holds;
    std::vector<std::string> erased;
    for (const File& f : c.files) {
      record(f.name, f.mb);
      if (f.held) {
        auto h = plat::FileHold::take(kTree + f.name);
        ASSERT_TRUE(h);
        holds.push_back(std::move(*h));
      }
      if (std::find(c.kept.begin(), c.kept.end(), f.name) == c.kept.end())
        erased.push_back("Erased " + kTree + f.name + " (" + std::to_string(f.mb * kMB) + " bytes)");
    }
    ASSERT_EQ(Space_InitDll(kDriveD, 0, 2000, 1000), 1);
    EXPECT_EQ(Space_EraseLongTimeFile(), int32_t(erased.size()));
    EXPECT_EQ(Space_EraseLongTimeFile(), 0);
    for (const File& f : c.files) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), f.name) != c.kept.end();
      EXPECT_EQ(exists(f.name), kept) << f.name;
    }
    EXPECT_EQ(free_mb(), c.free_after);
    // The small drive's target is said before its erasures, a shortage after.
    std::vector<std::string> said;
    const bool short_line = !c.said.empty() && c.said[0].find("still short") != std::string::npos;
    if (!short_line) said = c.said;
    said.insert(said.end(), erased.begin(), erased.end());
    if (short_line) said.insert(said.end(), c.said.begin(), c.said.end());
    EXPECT_EQ(report_lines(), said);
  }
}

}  // namespace
