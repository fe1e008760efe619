// Operation journals, their rotation and index, the error log and the rename
// queue, on real files under a private root and on virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"
#include "recstation/state/journal.h"

namespace {

// Writes journal, error-log and rename-queue lines through the recorder's own functions, then
// reads the files and the index in the ini back and compares them byte for byte. The fixture
// installs a clock that stands at 2004-05-06 13:45:10 until a test advances it, so the expected
// time stamps can be spelled out as fixed strings. Tests prepare a state by planting files of an
// exact size or index keys in the ini before they load the index and write the next line.
plat::LocalTime at(int y, int mo, int d, int h, int mi, int s) {
  plat::LocalTime t;
  t.year = y; t.month = mo; t.day = d; t.hour = h; t.minute = mi; t.second = s;
  return t;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two folders are made parent first, one level per call.
    plat::create_directory("C:\\Vql-Video");
    plat::create_directory(rec::JournalDir());
    clock_ = std::make_unique<plat::VirtualClock>(plat::from_local(at(2004, 5, 6, 13, 45, 10)));
    plat::set_clock(clock_.get());
  }
  // The clock is installed as a raw pointer, so it is taken out here, before the fixture's members
  // and clock_ with them are destroyed.
  void TearDown() override { plat::set_clock(nullptr); }
  // A file that cannot be read compares as "<missing>", so the test fails with a readable text
  // instead of using an empty optional.
  std::string read(std::string_view path) { return plat::read_file(path, 64u << 20).value_or("<missing>"); }
  std::string ini(std::string_view key) {
    return plat::get_private_profile_string("Operate", key, "<none>", rec::kVqlSystemIni);
  }
  // A journal file of exactly n bytes.
  void fill(int k, size_t n) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(plat::replace_file_atomic(rec::OperateJournalPath(k), std::string(n, 'x')));
  }

  vqltest::TempRoot root_;
  std::unique_ptr<plat::VirtualClock> clock_;
};

// The user field is padded to ten bytes but never cut in these cases: twelve letters stay twelve.
// Padding is counted after the conversion to the code page, so a name of six UTF-8 bytes that
// becomes four gets six spaces, not four.
TEST_F(JournalTest, LineBytes) {
  struct Case {
    std::string user, text, line;
  };
  const std::vector<Case> cases = {
      {"SUPER", "Recorder started.", "[2004-05-06 13:45:10][SUPER     ]Recorder started.\r\n"},
      {"ABCDEFGHIJ", "t", "[2004-05-06 13:45:10][ABCDEFGHIJ]t\r\n"},
      {"ABCDEFGHIJKL", "t", "[2004-05-06 13:45:10][ABCDEFGHIJKL]t\r\n"},
      {"", "", "[2004-05-06 13:45:10][          ]\r\n"},
      // Control characters cannot forge a second line.
      {"a\r\nb", "x\r\n[2004-01-01 00:00:00][SUPER     ]y", "[2004-05-06 13:45:10][ab        ]x[2004-01-01 00:00:00][SUPER     ]y\r\n"},
      // Code page 936 names are padded by their byte width: two characters, four bytes.
      {"\xE5\xBC\xA0\xE4\xB8\x89", "t", "[2004-05-06 13:45:10][\xD5\xC5\xC8\xFD      ]t\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rec::FormatJournalLine(plat::local_time(), c.user, c.text), c.line) << c.user;

  rec::Journal j(rec::LoadJournalIndex());
  j.WriteJournalLine("UNLOGIN", "Recorder started.");
  clock_->advance(std::chrono::seconds(1));
  j.WriteJournalLine("SUPER", "Main window shown.");
  EXPECT_EQ(read(rec::OperateJournalPath(1)),
            "[2004-05-06 13:45:10][UNLOGIN   ]Recorder started.\r\n"
            "[2004-05-06 13:45:11][SUPER     ]Main window shown.\r\n");
  // The ini keeps only the date of the last line, while the index in memory keeps its time too:
  // the second line was written at 13:45:11, hence second 11.
  EXPECT_EQ(ini("EndTime_1"), "2004-05-06");
  EXPECT_EQ(j.index().EndTime[1].second, 11);
}

TEST_F(JournalTest, RotatesAtMaxLogSize) {
  rec::Journal j(rec::LoadJournalIndex(), 2);
  // The limit of 2 means 2 * 1048576 = 2097152 bytes. One byte below it the file still takes a
  // whole line and ends up larger than the limit, so the size is tested before the write and the
  // line's own length does not count.
  fill(1, 2097151);
  j.WriteJournalLine("U", "one more");
  EXPECT_EQ(j.index().LastFile, 1);
  EXPECT_GT(*plat::file_size(rec::OperateJournalPath(1)), 2097152u);
  EXPECT_FALSE(plat::file_exists(rec::OperateJournalPath(2)));

  // At exactly the limit the next line goes to journal 2. The clock moves a day first, so that
  // StartTime_2 can only read 2004-05-07 if the rotation set it.
  fill(1, 2097152);
  clock_->advance(std::chrono::hours(24));
  // Text left in the next file from an earlier round must be gone after the rotation, not appended
  // to.
  plat::replace_file_atomic(rec::OperateJournalPath(2, ".drv"), "old contents\r\n");
  j.WriteJournalLine("U", "next file");
  EXPECT_EQ(j.index().LastFile, 2);
  EXPECT_EQ(read(rec::OperateJournalPath(2, ".drv")), "[2004-05-07 13:45:10][U         ]next file\r\n");
  EXPECT_EQ(ini("LastFile"), "2");
  EXPECT_EQ(ini("StartTime_2"), "2004-05-07");
  EXPECT_EQ(ini("EndTime_2"), "2004-05-07");
  // The rotated file is spelled with the lower-case extension.
  bool lower = false;
  // The directory listing gives the name as it is stored, so the spelling of the extension is
  // compared exactly.
  for (const auto& e : plat::list_directory(rec::JournalDir(), "Operate2.*"))
    lower = lower || e.name == "Operate2.drv";
  EXPECT_TRUE(lower);

  // A larger limit lets the full file take lines again.
  j.set_max_log_size(3);
  // 2097152 bytes are below the new limit of 3145728, so journal 2 stays the current one.
  fill(2, 2097152);
  j.WriteJournalLine("U", "x");
  EXPECT_EQ(j.index().LastFile, 2);
}

TEST_F(JournalTest, WrapsFromTenToOneAndDropsTheOldestFile) {
  // The index is loaded from the ini, so the key must be there before the Journal is built.
  plat::write_private_profile_string("Operate", "LastFile", "10", rec::kVqlSystemIni);
  rec::Journal j(rec::LoadJournalIndex(), 1);
  fill(10, 1048576);
  // Journal 1 holds 5000 old bytes. Reading back exactly one line shows they were dropped when the
  // numbering returned to it.
  fill(1, 5000);
  j.WriteJournalLine("U", "wrapped");
  EXPECT_EQ(j.index().LastFile, 1);
  EXPECT_EQ(read(rec::OperateJournalPath(1)), "[2004-05-06 13:45:10][U         ]wrapped\r\n");
  EXPECT_EQ(ini("LastFile"), "1");
  EXPECT_EQ(ini("StartTime_1"), "2004-05-06");
  EXPECT_EQ(ini("EndTime_1"), "2004-05-06");
  // A rotation stores the start as a bare date: the hour is 0 although the line was written at
  // 13:45.
  EXPECT_EQ(j.index().StartTime[1].hour, 0);
}

TEST_F(JournalTest, IndexIsReadWithItsDefaults) {
  // Journal numbers run from 1 to 10, so 0, 11, a negative number and plain text all fall back to
  // 1.
  for (const char* bad : {"0", "11", "-1", "x"}) {
    plat::write_private_profile_string("Operate", "LastFile", bad, rec::kVqlSystemIni);
    EXPECT_EQ(rec::LoadJournalIndex().LastFile, 1) << bad;
  }
  plat::write_private_profile_string("Operate", "LastFile", "7", rec::kVqlSystemIni);
  plat::write_private_profile_string("Operate", "StartTime_3", "2003-12-31", rec::kVqlSystemIni);
  // This date has the right shape but is not in the calendar; it gets the same 1990 default as
  // entry 9, which was never written.
  plat::write_private_profile_string("Operate", "EndTime_3", "2003-02-30", rec::kVqlSystemIni);
  auto ix = rec::LoadJournalIndex();
  EXPECT_EQ(ix.LastFile, 7);
  EXPECT_EQ(ix.StartTime[3].year, 2003);
  EXPECT_EQ(ix.StartTime[3].month, 12);
  EXPECT_EQ(ix.EndTime[3].year, 1990);  // malformed date: the default
  EXPECT_EQ(ix.StartTime[9].year, 1990);
}

TEST_F(JournalTest, ErrorAndRenameLines) {
  // The card number appears as "#2" in the text, and the text follows the time stamp without a
  // separator.
  rec::WriteErrorText(rec::CardErrorText(rec::kCaptureErrorText, 2), -10);
  rec::AddRenameQueue("D:\\Vql-Video\\Image\\PC\\Cam\\20040506\\A-134510.AVI",
                      "D:\\Vql-Video\\Image\\PC\\Cam\\20040506\\A-134510-134610-00250.AVI");
  // A second pair shows that the queue is appended to, one "old=new" line for each call.
  rec::AddRenameQueue("a", "b");
  // The queue is code page 936: a Chinese title is queued in it; one with
  // characters it has no code for is not queued (the line would name no
  // file) and the error log says so.
  rec::AddRenameQueue("D:\\Vql-Video\\Image\\PC\\大门\\20040506\\A-134510.AVI",
                      "D:\\Vql-Video\\Image\\PC\\大门\\20040506\\A-134510-134610-00250.AVI");
  rec::AddRenameQueue("D:\\Vql-Video\\Image\\PC\\门🚪𠀀X\\20040506\\S-175528.AVI",
                      "D:\\Vql-Video\\Image\\PC\\门🚪𠀀X\\20040506\\S-175528-180000-00250.AVI");
  rec::AddRenameQueue("D:\\Vql-Video\\Image\\PC\\Émile\\20040506\\S-175528.AVI",
                      "D:\\Vql-Video\\Image\\PC\\Émile\\20040506\\S-175528-180000-00250.AVI");
  EXPECT_EQ(read(rec::kErrorTxt),
            "2004-05-06 13:45:10#2 Capture Error. ErrCode:-10\r\n" +
                plat::utf8_to_cp936("2004-05-06 13:45:10Rename queue cannot hold the name; not queued. "
                                    "FN:D:\\Vql-Video\\Image\\PC\\门??X\\20040506\\S-175528.AVI ErrCode:0\r\n"
                                    "2004-05-06 13:45:10Rename queue cannot hold the name; not queued. "
                                    "FN:D:\\Vql-Video\\Image\\PC\\?mile\\20040506\\S-175528.AVI ErrCode:0\r\n"));
  // Three of the five pairs are in the queue; the two refused ones leave no partial line behind.
  EXPECT_EQ(read(rec::kRenameTxt),
            "D:\\Vql-Video\\Image\\PC\\Cam\\20040506\\A-134510.AVI="
            "D:\\Vql-Video\\Image\\PC\\Cam\\20040506\\A-134510-134610-00250.AVI\r\na=b\r\n" +
                plat::utf8_to_cp936("D:\\Vql-Video\\Image\\PC\\大门\\20040506\\A-134510.AVI="
                                    "D:\\Vql-Video\\Image\\PC\\大门\\20040506\\A-134510-134610-00250.AVI\r\n"));
}

TEST_F(JournalTest, LostLinesNeverFailTheCallerAndAreReportedOnce) {
  // The journal folder disappears: it is made again.
  ASSERT_TRUE(plat::remove_directory(rec::JournalDir()));
  rec::Journal j(rec::LoadJournalIndex());
  j.WriteJournalLine("U", "after the folder went");
  EXPECT_EQ(read(rec::OperateJournalPath(1)), "[2004-05-06 13:45:10][U         ]after the folder went\r\n");
  EXPECT_EQ(j.lost_lines(), 0u);

  // A journal that cannot be written (a folder in its place) loses its lines:
  // counted, and one Error.txt line says so.
  rec::Journal k(rec::LoadJournalIndex(), 2, rec::kVqlSystemIni);
  // The file has to go first, because a folder cannot be created under a name that is taken.
  ASSERT_TRUE(plat::delete_file(rec::OperateJournalPath(1)));
  ASSERT_TRUE(plat::create_directory(rec::OperateJournalPath(1)));
  k.WriteJournalLine("U", "lost");
  k.WriteJournalLine("U", "lost too");
  // Both lines are counted, yet Error.txt, which did not exist before in this test's root, holds a
  // single line: only the first loss is reported.
  EXPECT_EQ(k.lost_lines(), 2u);
  const std::string errors = read(rec::kErrorTxt);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("Journal write error."), std::string::npos);

  // Error.txt and Rename.txt without their folder: nothing raised, counted.
  std::filesystem::remove_all(root_.path() / "C" / "Vql-Video");
  // The counter is not tied to a Journal object and may already hold losses from other tests, so
  // only its increase is checked.
  const uint64_t before = rec::lost_log_lines();
  rec::WriteErrorText("x", 1);
  rec::AddRenameQueue("a", "b");
  EXPECT_EQ(rec::lost_log_lines(), before + 3);  // the rename loss is reported to the lost error log
}

// Two threads share one Journal and mix lines of over 300 bytes with short ones, so a torn or
// interleaved write would break the line patterns. The other two threads append to the error log
// and the rename queue at the same time.
TEST_F(JournalTest, ConcurrentAppendsStayWholeLines) {
  rec::Journal j(rec::LoadJournalIndex());
  constexpr int kEach = 200;
  const std::string long_text(300, 'z');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (t == 0) j.WriteJournalLine("T0", long_text);
        else if (t == 1) rec::WriteErrorText(long_text, i);
        else if (t == 2) rec::AddRenameQueue(long_text, "n" + std::to_string(i));
        else j.WriteJournalLine("T3", "short " + std::to_string(i));
      }
    });
  // All writers must have ended before the files are read, or the line counts would vary.
  for (auto& t : threads) t.join();
  // Checks every line with the given test and returns how many there were, so a lost line is
  // noticed as well as a damaged one. getline removes only the "\n", which is why the exact
  // comparison below still ends in "\r".
  auto check = [&](std::string_view path, auto&& is_good) {
    std::istringstream in(read(path));
    int n = 0;
    for (std::string line; std::getline(in, line); ++n) EXPECT_TRUE(is_good(line)) << line;
    return n;
  };
  // The clock stands still, so all lines carry the same stamp. Two writers with 200 lines each
  // make 400; their order does not matter.
  EXPECT_EQ(check(rec::OperateJournalPath(1), [&](const std::string& l) {
              return l == "[2004-05-06 13:45:10][T0        ]" + long_text + "\r" ||
                     l.rfind("[2004-05-06 13:45:10][T3        ]short ", 0) == 0;
            }),
            2 * kEach);
  EXPECT_EQ(check(rec::kErrorTxt,
                  [&](const std::string& l) {
                    return l.rfind("2004-05-06 13:45:10" + long_text + " ErrCode:", 0) == 0;
                  }),
            kEach);
  EXPECT_EQ(check(rec::kRenameTxt,
                  [&](const std::string& l) { return l.rfind(long_text + "=n", 0) == 0; }),
            kEach);
}

}  // namespace
