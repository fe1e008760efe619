// The recording lists and file lines over real folders written with the
// recorder's naming, and the safe deletion of recordings.
#include "housekeeping/logic/recordings.h"

#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"

namespace {
using namespace housekeeping;
namespace fs = std::filesystem;

class HousekeepingTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('D');
    root_.make_drive('E');
  }
  void TearDown() override { plat::clear_drive_overrides(); }
  static std::string rec(char d, const std::string& srv, const std::string& cam,
                         const std::string& day, const std::string& name, size_t size = 2048) {
    std::string dir = std::string(1, d) + ":\\Vql-Video\\Image\\" + srv + "\\" + cam + "\\" + day;
    EXPECT_TRUE(plat::create_directories(dir));
    std::string p = dir + "\\" + name;
    EXPECT_TRUE(plat::replace_file_atomic(p, std::string(size, 'x')));
    return p;
  }
  vqltest::TempRoot root_;
};

TEST(HousekeepingLineTest, ColumnsAndParsing) {
  EXPECT_EQ(FormatDateFolder("20030415"), "2003/04/15");
  EXPECT_EQ(FormatDateFolder("2003041"), "");
  EXPECT_EQ(PadField(" ab ", 5, true), "ab    ");
  EXPECT_EQ(PadField("ab", 5, false), "    ab");
  EXPECT_EQ(PadField("abcde", 5, true), "abcde ");
  EXPECT_EQ(PadField("abcdef", 5, true), "ab... ");
  // Cut at a whole character of code page 936 (门 is C3 C5), the field's
  // width kept: a 25-character Chinese title in the 20-byte camera column.
  std::string door25, door25_utf8;
  for (int i = 0; i < 25; ++i) door25 += "\xC3\xC5", door25_utf8 += "门";
  EXPECT_EQ(PadField(door25, 20, true), door25.substr(0, 16) + "...  ");
  EXPECT_EQ(PadField("1" + door25, 20, true), "1" + door25.substr(0, 16) + "... ");
  const std::string cn = FormatFileLine('D', door25_utf8, "20030415", 1024, "A-120000-121500-00375.AVI");
  EXPECT_EQ(cn.substr(0, 21), door25.substr(0, 16) + "...  ");
  EXPECT_EQ(cn.substr(21, 10), "2003/04/15");
  // A 5,120,000-byte file: 5000 KB ending in column 84, the drive in column 90.
  const std::string name = "A-120000-121500-00375.AVI";
  const std::string l = FormatFileLine('d', "Gate", "20030415", 5120000, name);
  ASSERT_EQ(l.size(), 95u);
  EXPECT_EQ(l.substr(80, 7), "5000 KB");
  EXPECT_EQ(l[83], '0');
  EXPECT_EQ(l[89], 'D');
  EXPECT_EQ(l.substr(21, 10), "2003/04/15");
  EXPECT_EQ(l.substr(65, 3), "ALM");
  EXPECT_EQ(LineSizeKB(l), 5000);
  // A camera name of exactly 20 characters keeps the date in column 22.
  const std::string l20 = FormatFileLine('E', "Camera-Twenty-Chars1", "20030415", 1024, name);
  EXPECT_EQ(l20[20], ' ');
  EXPECT_EQ(l20.substr(21, 10), "2003/04/15");
  ParsedLine p = ParseFileLine(" SERVER ", l);
  EXPECT_EQ(p.camera, "Gate");
  EXPECT_EQ(p.folder, "20030415");
  EXPECT_EQ(p.name, name);
  EXPECT_EQ(p.drive, 'D');
  EXPECT_EQ(p.path, ":\\Vql-Video\\Image\\SERVER\\Gate\\20030415\\");
  EXPECT_EQ(ParseFileLine("S", l, true).path, "\\Vql-Video\\Image\\S\\Gate\\20030415\\");
  for (auto [c, t] : {std::pair{'A', "ALM"}, {'P', "PRE"}, {'R', "REC"}, {'S', "SCH"}, {'X', "OTH"}})
    EXPECT_EQ(EventText(c), t);
  EXPECT_EQ(EventLetters(true, true, true, true), "ARPS");
  EXPECT_EQ(EventLetters(false, true, false, true), "PS");
}

// The window's line keeps camera and name as they are on disk in the columns
// of the code page 936 line: a title code page 936 holds shows the same, one
// it cannot hold shows whole, never as '?'.
TEST(HousekeepingLineTest, ShownLinesKeepTitlesOutsideCodePage936) {
  std::string door25;
  for (int i = 0; i < 25; ++i) door25 += "门";
  const struct {
    const char* camera;
    const char* name;
    std::string shown_camera;  // the first 21 columns as the window shows them
  } cases[] = {
      {"Gate", "A-120000-121500-00375.AVI", "Gate                 "},
      {"大门 2", "A-120000-121500-00375.AVI", "大门 2               "},
      {door25.c_str(), "A-120000-121500-00375.AVI", door25.substr(0, 8 * 3) + "...  "},
      {"Émile", "A-120000-121500-00375.AVI", "Émile                "},
      {"Émile and Zoë at the north door", "A-120000-121500-00375.AVI", "Émile and Zoë at ... "},
      {"x\U0001F6AA", "S-130000-131500-00375.AVI", "x\U0001F6AA" + std::string(19, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera);
    FileLine l;
    l.drive = 'D';
    l.server = "SRV";
    l.camera = c.camera;
    l.folder = "20030415";
    l.name = c.name;
    l.size = 5120000;
    const std::string line = FormatFileLine(l.drive, l.camera, l.folder, l.size, l.name);
    const std::string shown = ShownFileLine(l);
    // Past the camera column the two are one text.
    EXPECT_EQ(shown.substr(c.shown_camera.size()), plat::cp936_to_utf8(line.substr(21)));
    EXPECT_EQ(shown.substr(0, c.shown_camera.size()), c.shown_camera);
    if (plat::cp936_to_utf8(plat::utf8_to_cp936(c.camera)) == c.camera) EXPECT_EQ(shown, plat::cp936_to_utf8(line));
  }
  // A file name code page 936 cannot hold keeps its column too.
  FileLine l{"", 'D', "SRV", "Gate", "20030415", "Émile-120000.AVI", 2048};
  // Camera 21 columns, date 13: the name's 31 columns begin at byte 34.
  EXPECT_EQ(ShownFileLine(l).substr(34, 32), "Émile-120000.AVI" + std::string(15, ' '));
}

TEST(HousekeepingLineTest, SetNames) {
  EXPECT_TRUE(ValidSetName("SERVERBackup_001"));
  EXPECT_TRUE(ValidSetName("a-b_9"));
  // What the system names server folders: an address, a computer name with blanks.
  for (const char* good : {"192.168.1.20Backup_001", "Front Office PCBackup_7", "a.b"})
    EXPECT_TRUE(ValidSetName(good)) << good;
  for (const char* bad : {"", "..", "a..b", "a\\b", "x/..", "C:", "a*", "a|b", "a\tb", " a", "a ", "a."})
    EXPECT_FALSE(ValidSetName(bad)) << bad;
  // The reason, in the user's words.
  const std::pair<const char*, const char*> faults[] = {
      {"", "it is empty"},
      {"a..b", "it holds \"..\""},
      {"a\\b", "it holds \"\\\", which no folder name may hold"},
      {"a|b", "it holds \"|\", which no folder name may hold"},
      {"a\tb", "it holds a control character"},
      {" a", "it begins or ends with a blank"},
      {"a.", "it ends with a dot"},
      {"192.168.1.20Backup_001", ""},
  };
  for (const auto& [name, why] : faults) EXPECT_EQ(SetNameFault(name), why) << name;
}

TEST_F(HousekeepingTreeTest, ChainedListsMergeDrivesAndSkipUnfinished) {
  rec('D', "SRV", "Gate", "20030415", "A-120000-121500-00375.AVI");
  rec('D', "SRV", "Gate", "20030415", "S-130000-131500-00375.AVI");
  rec('D', "SRV", "Gate", "20030415", "R-140000.AVI");  // still being written
  rec('D', "SRV", "Yard", "20030416", "R-090000-091500-00100.AVI");
  rec('E', "SRV", "Gate", "20030417", "P-100000-101500-00010.AVI", 5120000);
  rec('E', "OTHER", "Door", "20030417", "A-100000-101500-00010.AVI");
  rec('C' + 0, "CSRV", "Cam", "20030417", "A-100000-101500-00010.AVI");  // C is fixed too
  // E is a removable disk, as the site set it up.
  std::ofstream(root_.path() / "platform.ini") << "[Drives]\nE=Removable\n";

  RecordingTree fixed(plat::DriveType::Fixed);
  EXPECT_EQ(fixed.Servers(), (std::vector<std::string>{"CSRV", "SRV"}));
  EXPECT_EQ(fixed.Cameras("SRV"), (std::vector<std::string>{"Gate", "Yard", "All"}));
  EXPECT_EQ(fixed.Dates("SRV", "All"), (std::vector<std::string>{"2003/04/15", "2003/04/16", "All"}));
  auto files = fixed.Files("SRV", "All", "All", "ARPS");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "A-120000-121500-00375.AVI");
  EXPECT_EQ(files[2].camera, "Yard");
  EXPECT_TRUE(fixed.Files("SRV", "All", "All", "").empty());
  EXPECT_EQ(fixed.Files("SRV", "Gate", "2003/04/15", "S").size(), 1u);

  // Both drives fixed: the server is listed once, D's lines before E's.
  std::ofstream(root_.path() / "platform.ini") << "[Drives]\nE=Fixed\n";
  EXPECT_EQ(fixed.Servers(), (std::vector<std::string>{"CSRV", "SRV", "OTHER"}));
  EXPECT_EQ(fixed.Dates("SRV", "Gate"),
            (std::vector<std::string>{"2003/04/15", "2003/04/17", "All"}));
  files = fixed.Files("SRV", "Gate", "All", "ARPS");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2].drive, 'E');
  EXPECT_EQ(files[2].kb(), 5000);
  // The line parses back into the file's own path.
  ParsedLine p = ParseFileLine("SRV", files[2].line);
  EXPECT_EQ(std::string(1, p.drive) + p.path + p.name, files[2].file_path());
  EXPECT_TRUE(plat::file_exists(files[2].file_path()));
}

// Links in the tree lead out of it, and a name holding a backslash cannot be
// told from a folder and its file: none of them is listed, so none is backed
// up or offered for deletion.
TEST_F(HousekeepingTreeTest, LinksAndBackslashNamesAreLeftOutOfTheLists) {
  const std::string real = rec('D', "SRV", "Gate", "20030415", "A-120000-121500-00375.AVI");
  rec('D', "SRV", "Gate", "20030415", "A-101500-101600-00001.AVI");
  ASSERT_TRUE(plat::replace_file_atomic("D:\\outside.dat", "outside"));
  const fs::path day = *plat::host_path("D:\\Vql-Video\\Image\\SRV\\Gate\\20030415");
  fs::create_symlink(*plat::host_path("D:\\outside.dat"), day / "S-130000-131500-00375.AVI");
  // A file literally named "A\A-101500-101600-001.AVI" (as long as a
  // finished recording's name) beside the "A" folder's file of that name.
  fs::create_directories(day / "A");
  { std::ofstream(day / "A" / "A-101500-101600-001.AVI") << "inner"; }
  { std::ofstream(day / "A\\A-101500-101600-001.AVI") << "odd"; }
  // A camera folder and a date folder that are links.
  fs::create_directories(root_.path() / "D" / "elsewhere" / "20030415");
  { std::ofstream(root_.path() / "D" / "elsewhere" / "20030415" / "R-090000-091500-00100.AVI") << "x"; }
  fs::create_directory_symlink(root_.path() / "D" / "elsewhere",
                               *plat::host_path("D:\\Vql-Video\\Image\\SRV") / "Linked");
  fs::create_directory_symlink(root_.path() / "D" / "elsewhere" / "20030415", day.parent_path() / "20030416");

  RecordingTree t(plat::DriveType::Fixed);
  EXPECT_EQ(t.Cameras("SRV"), (std::vector<std::string>{"Gate", "All"}));
  EXPECT_EQ(t.Dates("SRV", "Gate"), (std::vector<std::string>{"2003/04/15", "All"}));
  std::vector<std::string> names;
  for (const auto& l : t.Files("SRV", "All", "All", "ARPS")) names.push_back(l.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A-101500-101600-00001.AVI", "A-120000-121500-00375.AVI"}));
  EXPECT_TRUE(plat::file_exists(real));
}

TEST_F(HousekeepingTreeTest, DeletionStaysInsideTheTreeAndPrunes) {
  const std::string a = rec('D', "SRV", "Gate", "20030415", "A-120000-121500-00375.AVI");
  const std::string b = rec('D', "SRV", "Gate", "20030415", "S-130000-131500-00375.AVI");
  const std::string keep = rec('D', "SRV", "Gate", "20030416", "S-130000-131500-00375.AVI");
  const std::string live = rec('D', "SRV", "Yard", "20030416", "R-090000-091500-00100.AVI");
  // A file outside every tree, reached through a link inside one.
  ASSERT_TRUE(plat::replace_file_atomic("D:\\precious.dat", "keep me"));
  const fs::path host_day = *plat::host_path("D:\\Vql-Video\\Image\\SRV\\Yard\\20030416");
  fs::create_symlink(*plat::host_path("D:\\precious.dat"), host_day / "A-000000-000001-00001.AVI");
  fs::create_directories(root_.path() / "D" / "outside");
  ASSERT_TRUE(plat::replace_file_atomic("D:\\outside\\A-000000-000001-00001.AVI", "x"));
  fs::create_directory_symlink(root_.path() / "D" / "outside", host_day.parent_path() / "20030417");

  EXPECT_EQ(DeleteRecording("D:\\Vql-Video\\Image\\SRV\\Yard\\20030416"), DeleteResult::OutsideTree);
  EXPECT_EQ(DeleteRecording("D:\\precious.dat"), DeleteResult::OutsideTree);
  EXPECT_EQ(DeleteRecording("D:\\Vql-Video\\Image\\SRV\\Yard\\20030416\\A-000000-000001-00001.AVI"),
            DeleteResult::OutsideTree);
  EXPECT_EQ(DeleteRecording("D:\\Vql-Video\\Image\\SRV\\Yard\\20030417\\A-000000-000001-00001.AVI"),
            DeleteResult::OutsideTree);
  EXPECT_TRUE(plat::file_exists("D:\\outside\\A-000000-000001-00001.AVI"));
  EXPECT_EQ(*plat::read_file("D:\\precious.dat", 64u << 20), "keep me");

  {  // A recording the recorder still writes stays.
    auto f = plat::File::open(live, plat::File::Mode::ReadWrite);
    ASSERT_TRUE(f && f->lock_write());
    EXPECT_EQ(DeleteRecording(live), DeleteResult::InUse);
  }
  EXPECT_TRUE(plat::file_exists(live));

  EXPECT_EQ(DeleteRecording(a), DeleteResult::Deleted);
  PruneEmptyFolders("D:\\Vql-Video\\Image\\SRV\\Gate\\20030415\\");
  EXPECT_TRUE(plat::directory_exists("D:\\Vql-Video\\Image\\SRV\\Gate\\20030415"));
  EXPECT_EQ(DeleteRecording(b), DeleteResult::Deleted);
  EXPECT_EQ(DeleteRecording(b), DeleteResult::Missing);
  PruneEmptyFolders("D:\\Vql-Video\\Image\\SRV\\Gate\\20030415\\");
  EXPECT_FALSE(plat::directory_exists("D:\\Vql-Video\\Image\\SRV\\Gate\\20030415"));
  EXPECT_TRUE(plat::directory_exists("D:\\Vql-Video\\Image\\SRV\\Gate"));  // holds another date
  EXPECT_EQ(DeleteRecording(keep), DeleteResult::Deleted);
  PruneEmptyFolders("D:\\Vql-Video\\Image\\SRV\\Gate\\20030416\\");
  EXPECT_FALSE(plat::directory_exists("D:\\Vql-Video\\Image\\SRV\\Gate"));
  EXPECT_TRUE(plat::directory_exists("D:\\Vql-Video\\Image\\SRV"));  // Yard stays

  // The last recording of a server: date, camera and server go, Image stays.
  rec('E', "ONE", "Cam", "20030415", "A-120000-121500-00375.AVI");
  EXPECT_EQ(DeleteRecording("E:\\Vql-Video\\Image\\ONE\\Cam\\20030415\\A-120000-121500-00375.AVI"),
            DeleteResult::Deleted);
  PruneEmptyFolders("E:\\Vql-Video\\Image\\ONE\\Cam\\20030415\\");
  EXPECT_FALSE(plat::directory_exists("E:\\Vql-Video\\Image\\ONE"));
  EXPECT_TRUE(plat::directory_exists("E:\\Vql-Video\\Image"));
}

}  // namespace
