// The search chain over recording trees on temporary drives: roots, servers,
// cameras, dates, the found list and the grid.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "reeldesk/search/recording_search.h"
#include "reeldesk/tests/quiet_search_hooks.h"

using namespace reeldesk;
namespace fs = std::filesystem;

namespace {

class CountingHooks : public reeldesk::testing::QuietSearchHooks {
 public:
  std::string computer_name() override { return "HOST"; }
  void set_panels_enabled(bool on) override {
    depth += on ? -1 : 1;
    enabled = on;
  }
  void set_busy(bool b) override { busy = b; }
  int depth = 0;
  bool enabled = true;
  bool busy = false;
};

class Search : public ::testing::Test {
 protected:
  void SetUp() override { root_.make_drive('D'); }
  void file(char drive, const std::string& camera, const std::string& day, const std::string& name) {
    const std::string dir = std::string(1, drive) + ":\\Vql-Video\\Image\\HOST\\" + camera + "\\" + day;
    ASSERT_TRUE(plat::create_directories(dir));
    ASSERT_TRUE(plat::append_file(dir + "\\" + name, "x"));
  }
  // The chain as the user walks it: local source, camera, date.
  void choose(const std::string& camera, const std::string& date) {
    s.LocalFormCreate(true, 1);
    s.VidiconComboBoxChange(camera);
    s.DateComboBoxChange(date);
  }
  std::vector<std::string> names(int channel = 1) const {
    std::vector<std::string> out;
    const auto& g = s.ch[channel].grid;
    for (size_t i = 1; i < g.rows.size(); ++i)
      if (!g.rows[i][0].empty()) out.push_back(g.rows[i][0]);
    return out;
  }
  vqltest::TempRoot root_;
  CountingHooks hooks;
  RecordingSearch s{&hooks};
};

using Names = std::vector<std::string>;

TEST_F(Search, SourcesListServersCamerasAndRealDateFolders) {
  file('C', "Gate", "20261213", "A-100000-100500-00125.avi");
  file('D', "Gate", "20261214", "A-100000-100500-00125.avi");
  file('D', "Yard", "20261214", "A-100000-100500-00125.avi");
  for (const char* not_a_day : {"20261340", "2026121", "notadate", "2026-1-1"})
    ASSERT_TRUE(plat::create_directories(std::string("D:\\Vql-Video\\Image\\HOST\\Gate\\") + not_a_day));
  ASSERT_TRUE(plat::append_file("D:\\Vql-Video\\Image\\HOST\\Gate\\20261215", "a file, not a day"));
  ASSERT_TRUE(plat::create_directories("D:\\Vql-Video\\Image\\OTHER"));

  s.LocalFormCreate(true, 1);
  EXPECT_EQ(s.ch[1].roots, (Names{"c:\\vql-video\\image\\", "d:\\vql-video\\image\\"}));
  EXPECT_EQ(s.server_combo.items, (Names{"HOST", "OTHER"}));
  EXPECT_EQ(s.server_combo.text, "HOST");
  EXPECT_EQ(s.vidicon_combo.items, (Names{"Gate", "Yard"}));
  EXPECT_EQ(s.ch[2].cameras, (Names{"Gate", "Yard"})) << "mode 1 copies the sources to the other channels";

  s.VidiconComboBoxChange("Gate");
  EXPECT_EQ(s.date_combo.items, (Names{"2026/12/13", "2026/12/14", "All"}));
  EXPECT_TRUE(s.date_combo.text.empty());

  // A camera without days gets no "All".
  ASSERT_TRUE(plat::create_directories("D:\\Vql-Video\\Image\\HOST\\Empty"));
  s.LocalFormCreate(true, 1);
  s.VidiconComboBoxChange("Empty");
  EXPECT_TRUE(s.date_combo.items.empty());
  EXPECT_EQ(hooks.depth, 0);
  EXPECT_TRUE(hooks.enabled);
}

TEST_F(Search, ARecordingIsFoundOnTheDayItStarts) {
  file('D', "Gate", "20261214", "A-235000-001500-00375.avi");
  file('D', "Gate", "20261215", "S-010000-011000-00250.avi");
  choose("Gate", "2026/12/14");
  ASSERT_EQ(names(), Names{"A-235000-001500-00375.avi"});
  const auto& row = s.ch[1].grid.rows[1];
  EXPECT_EQ(row[1], "2026/12/14 23:50:00");
  EXPECT_EQ(row[2], "ALM");
  EXPECT_EQ(row[3], "2026/12/14");
  EXPECT_EQ(row[4], "00:25:00");
  EXPECT_EQ(row[5], "D");
  EXPECT_EQ(s.file_count_label, "1");
  EXPECT_EQ(s.timeline_start, "2026-12-14 23:50:00");
  EXPECT_EQ(s.timeline_end, "2026-12-15 00:15:00");
  EXPECT_EQ(s.Find_Synchro_Reco(1, 1), "D:\\vql-video\\image\\HOST\\Gate\\20261214\\A-235000-001500-00375.avi");

  s.DateComboBoxChange("2026/12/15");
  EXPECT_EQ(names(), Names{"S-010000-011000-00250.avi"}) << "not found on the next day";
  EXPECT_EQ(hooks.depth, 0);
}

TEST_F(Search, UnfinishedShortAndZeroCountNamesAreLeftOut) {
  for (const char* n : {"A-120000-120500-00000.avi", "A-120000.avi", "A-12000-120500-00125.avi",
                        "A-121000-121500-0012x.avi", "X-121500-122000-00125.avi", "R-123000-123500-00001.AVI"})
    file('D', "Gate", "20261214", n);
  choose("Gate", "2026/12/14");
  EXPECT_EQ(names(), Names{"R-123000-123500-00001.AVI"});
}

// A recording of more than 99,999 pictures carries a longer count, as the
// recorder, the remote client and check and repair all write it: every such
// name is listed, played from its path, narrowed by the time window and
// appended live; a count of zeros of any length is not.
TEST_F(Search, NamesWithMoreThanFiveCountDigitsAreListed) {
  plat::LocalTime noon;
  noon.year = 2026, noon.month = 12, noon.day = 14, noon.hour = 12;
  plat::VirtualClock clock(plat::from_local(noon));
  plat::set_clock(&clock);
  for (const char* n : {"S-000000-010640-100002.AVI", "a-020000-030000-090000.avi", "R-040000-050000-0000000.avi",
                        "R-050000-060000-12345678901.avi"})
    file('D', "Gate", "20261214", n);
  choose("Gate", "2026/12/14");
  ASSERT_EQ(names(), (Names{"S-000000-010640-100002.AVI", "a-020000-030000-090000.avi"}));
  const auto& row = s.ch[1].grid.rows[1];
  EXPECT_EQ(row[1], "2026/12/14 00:00:00");
  EXPECT_EQ(row[2], "SCH");
  EXPECT_EQ(row[4], "01:06:40");
  EXPECT_EQ(s.entry_path(1, s.ch[1].found[0]),
            "d:\\vql-video\\image\\HOST\\Gate\\20261214\\S-000000-010640-100002.AVI");
  EXPECT_EQ(s.Find_Synchro_Reco(1, 1), "D:\\vql-video\\image\\HOST\\Gate\\20261214\\S-000000-010640-100002.AVI");
  EXPECT_EQ(s.timeline_end, "2026-12-14 03:00:00");
  // The time window narrows the found list by the start times.
  s.ClearStringGridSig(1);
  s.FindRecordList("2026-12-14 01:00:00", "2026-12-14 23:59:59", 1);
  EXPECT_EQ(names(), Names{"a-020000-030000-090000.avi"});
  // Finished after the search: appended from the last listed one's end.
  file('D', "Gate", "20261214", "A-030000-040000-0090000.avi");
  s.ClearStringGridSig(1);
  s.FindRecordList("2026-12-14 00:00:00", "2026-12-14 23:59:59", 1);
  s.AppendVideoFile(1);
  EXPECT_EQ(names(), (Names{"S-000000-010640-100002.AVI", "a-020000-030000-090000.avi", "A-030000-040000-0090000.avi"}));
  EXPECT_EQ(s.timeline_end, "2026-12-14 04:00:00");
  plat::set_clock(nullptr);
}

TEST_F(Search, RangeStartAndEndAreInclusiveToTheSecond) {
  for (const char* n : {"A-115959-120500-00125.avi", "A-120000-120500-00125.avi", "A-130000-130500-00125.avi",
                        "A-130001-130500-00125.avi"})
    file('D', "Gate", "20261214", n);
  choose("Gate", "2026/12/14");
  s.ClearAllRecord_Sig(4, 1, false, s.play_mode);
  s.FindSpecifiedCondFile("2026-12-14 12:00:00", "2026-12-14 13:00:00", 1);
  EXPECT_EQ(names(), (Names{"A-120000-120500-00125.avi", "A-130000-130500-00125.avi"}));
}

TEST_F(Search, AllCoversTheFirstToTheLastDay) {
  file('D', "Gate", "20261212", "A-100000-100500-00125.avi");
  file('D', "Gate", "20261213", "A-100000-100500-00125.avi");
  file('D', "Gate", "20261214", "S-100000-100500-00125.avi");
  choose("Gate", "All");
  EXPECT_EQ(s.date_combo.items.back(), "All");
  EXPECT_EQ(names().size(), 3u);
  EXPECT_EQ(s.ch[1].grid.rows[1][3], "2026/12/12");
  EXPECT_EQ(s.ch[1].grid.rows[3][3], "2026/12/14");
}

TEST_F(Search, EventLettersFilterTheList) {
  for (const char* n : {"A-100000-100500-00125.avi", "P-101000-101500-00125.avi", "R-102000-102500-00125.avi",
                        "S-103000-103500-00125.avi"})
    file('D', "Gate", "20261214", n);
  choose("Gate", "2026/12/14");
  ASSERT_EQ(names().size(), 4u);
  EXPECT_EQ(s.ch[1].grid.rows[2][2], "PRE");
  EXPECT_EQ(s.ch[1].grid.rows[4][2], "SCH");

  // Narrowing by letters re-filters the found list without reading folders.
  plat::delete_file("D:\\Vql-Video\\Image\\HOST\\Gate\\20261214\\A-100000-100500-00125.avi");
  s.event_filter = "AR";
  s.ClearStringGridSig(1);
  s.FindRecordList("2026-12-14 00:00:00", "2026-12-14 23:59:59", 1);
  EXPECT_EQ(names(), (Names{"A-100000-100500-00125.avi", "R-102000-102500-00125.avi"}));
  EXPECT_EQ(s.file_count_label, "2");
  s.ClearStringGridSig(1);
  s.FindRecordList("2026-12-14 10:05:00", "2026-12-14 23:59:59", 1);
  EXPECT_EQ(names(), Names{"R-102000-102500-00125.avi"});

  s.ch[1].found.clear();
  s.FindTermFile(s.search_key(1, "2026-12-14 00:00:00", "-000000-00000.avi"),
                 s.search_key(1, "2026-12-14 23:59:59", "-235959-99999.avi"), "AR", 1);
  ASSERT_EQ(s.ch[1].found.size(), 1u);
  EXPECT_EQ(s.ch[1].found[0], "HOST\\Gate\\20261214\\R-102000-102500-00125.avidR");
}

// Gate's recordings of two days, all listed: `first` on the 13th, then A
// 10:00, R 10:30 and S 11:00 on the 14th.
class TwoDays : public Search {
 protected:
  const std::string day13 = "D:\\vql-video\\image\\HOST\\Gate\\20261213\\";
  const std::string day14 = "D:\\vql-video\\image\\HOST\\Gate\\20261214\\";
  void two_days(const char* first) {
    file('D', "Gate", "20261213", first);
    for (const char* n : {"A-100000-100500-00125.avi", "R-103000-103500-00125.avi", "S-110000-110500-00125.avi"})
      file('D', "Gate", "20261214", n);
    choose("Gate", "All");
    ASSERT_EQ(names().size(), 4u);
  }
};

// The row of a recording that played, wherever the list now holds it (a run
// of rows goes on from there): by its day and name, also where another day
// has a recording of the same name; one the list no longer holds gives the
// last row that starts before it, none before all rows 0.
TEST_F(TwoDays, TheRowOfARecordingIsFoundWhereverTheListHoldsIt) {
  ASSERT_NO_FATAL_FAILURE(two_days("A-100000-100500-00125.avi"));
  ASSERT_EQ(s.Find_Synchro_Reco(1, 2), day14 + "A-100000-100500-00125.avi");
  const struct {
    const char* what;
    std::string path;
    int all, without_r;
  } cases[] = {
      {"the first day's", day13 + "A-100000-100500-00125.avi", 1, 1},
      {"the same name a day later", day14 + "A-100000-100500-00125.avi", 2, 2},
      {"one the letters leave out", day14 + "R-103000-103500-00125.avi", 3, 2},
      {"the last", day14 + "S-110000-110500-00125.avi", 4, 3},
      {"one after all rows", day14 + "S-120000-120500-00125.avi", 4, 3},
      {"one before all rows", "D:\\vql-video\\image\\HOST\\Gate\\20261212\\S-120000-120500-00125.avi", 0, 0},
      {"no recording's name", day14 + "notes.txt", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(s.row_of_recording(1, c.path), c.all) << c.what;
  s.event_filter = "AS";
  s.ClearStringGridSig(1);
  s.FindRecordList("2026-12-13 00:00:00", "2026-12-14 23:59:59", 1);
  ASSERT_EQ(names().size(), 3u);
  for (const auto& c : cases) EXPECT_EQ(s.row_of_recording(1, c.path), c.without_r) << c.what << ", without R";
}

// The recording a run of rows plays after one that ended: the day's next
// with the letters of the event filter, whatever part of the day the grid
// lists; the grid's row of a recording only where it lists that very one.
TEST_F(TwoDays, TheNextRecordingIsTheDaysWhateverTheGridLists) {
  ASSERT_NO_FATAL_FAILURE(two_days("S-230000-235959-00125.avi"));
  // Magnify's window holds the first of the 14th alone.
  s.ClearStringGridSig(1);
  s.FindRecordList("2026-12-14 09:00:00", "2026-12-14 10:10:00", 1);
  ASSERT_EQ(names(), Names{"A-100000-100500-00125.avi"});
  const struct {
    const char* what;
    std::string after, next, next_without_r;
  } cases[] = {
      {"over midnight", day13 + "S-230000-235959-00125.avi", day14 + "A-100000-100500-00125.avi",
       day14 + "A-100000-100500-00125.avi"},
      {"the one listed", day14 + "A-100000-100500-00125.avi", day14 + "R-103000-103500-00125.avi",
       day14 + "S-110000-110500-00125.avi"},
      {"one not listed", day14 + "R-103000-103500-00125.avi", day14 + "S-110000-110500-00125.avi",
       day14 + "S-110000-110500-00125.avi"},
      {"one the day no longer holds", day14 + "S-104000-104500-00125.avi", day14 + "S-110000-110500-00125.avi",
       day14 + "S-110000-110500-00125.avi"},
      {"the last", day14 + "S-110000-110500-00125.avi", "", ""},
      {"no recording's name", day14 + "notes.txt", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(s.next_recording(1, c.after), c.next) << c.what;
  s.event_filter = "AS";
  for (const auto& c : cases) EXPECT_EQ(s.next_recording(1, c.after), c.next_without_r) << c.what << ", without R";
  EXPECT_EQ(s.listed_row(1, day14 + "A-100000-100500-00125.avi"), 1);
  EXPECT_EQ(s.listed_row(1, day14 + "S-110000-110500-00125.avi"), 0);
  EXPECT_EQ(s.listed_row(1, "D:\\vql-video\\image\\HOST\\Gate\\20261215\\A-100000-100500-00125.avi"), 0)
      << "the same name on another day";
  // An unlisted recording's row as the grid would show it.
  const auto row = s.grid_row_of(day14 + "S-110000-110500-00125.avi", 1);
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)[1], "2026/12/14 11:00:00");
  EXPECT_EQ((*row)[4], "00:05:00");
  EXPECT_FALSE(s.grid_row_of(day14 + "notes.txt", 1));
}

TEST_F(Search, TwoRootsWithTheSameSecondAreBothListedInRootOrder) {
  file('D', "Gate", "20261214", "A-100000-100500-00125.avi");
  file('C', "Gate", "20261214", "R-100000-100400-00100.avi");
  choose("Gate", "2026/12/14");
  ASSERT_EQ(s.ch[1].found.size(), 2u);
  EXPECT_EQ(s.ch[1].found[0], "HOST\\Gate\\20261214\\R-100000-100400-00100.avicR");
  EXPECT_EQ(s.ch[1].found[1], "HOST\\Gate\\20261214\\R-100000-100500-00125.avidA");
  EXPECT_EQ(names(), (Names{"R-100000-100400-00100.avi", "A-100000-100500-00125.avi"}));
  EXPECT_EQ(s.ch[1].grid.rows[1][5], "C");
  EXPECT_EQ(s.ch[1].grid.rows[2][5], "D");
  EXPECT_EQ(s.entry_path(1, s.ch[1].found[1]), "d:\\vql-video\\image\\HOST\\Gate\\20261214\\A-100000-100500-00125.avi");
}

// The found list is in time order whatever order the folders list their
// names in (letters first), and whatever the case of the letter; a name in
// two cases is one recording; a folder named like a recording is no
// recording, a link to one is.
TEST_F(Search, FoundListIsInTimeOrderWhateverOrderTheFoldersGive) {
  file('C', "Gate", "20261214", "R-100000-100400-00100.avi");
  for (const char* n : {"A-120000-120500-00125.avi", "p-113000-113500-00125.avi", "R-100000-100500-00125.avi",
                        "r-100000-100500-00125.avi", "R-110000-110500-00125.avi"})
    file('D', "Gate", "20261214", n);
  const fs::path day = root_.path() / "D" / "Vql-Video" / "Image" / "HOST" / "Gate" / "20261214";
  fs::create_directory(day / "R-090000-090500-00125.avi");
  ASSERT_TRUE(plat::append_file("C:\\elsewhere.avi", "x"));
  fs::create_symlink(root_.path() / "C" / "elsewhere.avi", day / "S-130000-130500-00125.avi");

  choose("Gate", "2026/12/14");
  const std::string d = "HOST\\Gate\\20261214\\";
  EXPECT_EQ(s.ch[1].found, (Names{d + "R-100000-100400-00100.avicR", d + "R-100000-100500-00125.avidR",
                                  d + "R-110000-110500-00125.avidR", d + "R-113000-113500-00125.avidp",
                                  d + "R-120000-120500-00125.avidA", d + "R-130000-130500-00125.avidS"}));
  EXPECT_EQ(names(), (Names{"R-100000-100400-00100.avi", "R-100000-100500-00125.avi", "R-110000-110500-00125.avi",
                            "p-113000-113500-00125.avi", "A-120000-120500-00125.avi",
                            "S-130000-130500-00125.avi"}));

  // A search over the same day again merges into the list: nothing twice.
  s.FindTermFile(s.search_key(1, "2026-12-14 00:00:00", "-000000-00000.avi"),
                 s.search_key(1, "2026-12-14 23:59:59", "-235959-99999.avi"), "APRS", 1);
  EXPECT_EQ(s.ch[1].found.size(), 6u);
}

TEST_F(Search, RemoteRowsResolveToTheShareOfTheirDevice) {
  auto& c = s.ch[1];
  c.is_remote = true;
  c.server_name = "REC1";
  c.camera_name = "Gate";
  c.roots = {"\\\\REC1\\VQL-VIDEO\\image\\", "\\\\REC1\\VQL-VIDEOD\\image\\", "\\\\REC1\\VQL-VIDEOE\\image\\"};
  s.AddToStringGrid("\\\\REC1\\VQL-VIDEOD\\image\\REC1\\Gate\\20261214\\A-100000-100500-00125.avi", 1);
  s.AddToStringGrid("\\\\REC1\\VQL-VIDEO\\image\\REC1\\Gate\\20261214\\R-110000-110500-00125.avi", 1);
  s.AddToStringGrid("\\\\REC1\\VQL-VIDEOF\\image\\REC1\\Gate\\20261214\\S-120000-120500-00125.avi", 1);
  ASSERT_EQ(c.grid.data_rows(), 3);
  EXPECT_EQ(c.grid.rows[1][5], "D");
  EXPECT_EQ(c.grid.rows[2][5], "C");
  EXPECT_EQ(c.grid.rows[3][5], "F");
  EXPECT_EQ(s.Find_Synchro_Reco(1, 1), "\\\\REC1\\VQL-VIDEOD\\image\\REC1\\Gate\\20261214\\A-100000-100500-00125.avi");
  EXPECT_EQ(s.Find_Synchro_Reco(1, 2), "\\\\REC1\\VQL-VIDEO\\image\\REC1\\Gate\\20261214\\R-110000-110500-00125.avi");
  EXPECT_EQ(s.Find_Synchro_Reco(1, 3), "") << "no share of drive F among the roots";
  // A name of another length adds no row.
  s.AddToStringGrid("\\\\REC1\\VQL-VIDEO\\image\\REC1\\Gate\\20261214\\R-110000.avi", 1);
  EXPECT_EQ(c.grid.data_rows(), 3);
}

TEST_F(Search, ResetCascadeClearsTheLaterLinks) {
  file('D', "Gate", "20261214", "A-100000-100500-00125.avi");
  choose("Gate", "2026/12/14");
  ASSERT_EQ(names().size(), 1u);
  s.ServerComboBoxChange("OTHER");
  for (int c = 1; c <= 4; ++c) {
    EXPECT_TRUE(s.ch[c].cameras.empty());
    EXPECT_TRUE(s.ch[c].dates.empty());
    EXPECT_TRUE(s.ch[c].found.empty());
    EXPECT_FALSE(s.ch[c].grid.has_data());
  }
  EXPECT_EQ(s.file_count_label, "0");
  EXPECT_EQ(hooks.depth, 0);
}

TEST_F(Search, LiveAppendAddsRecordingsFinishedAfterTheSearch) {
  plat::LocalTime noon;
  noon.year = 2026, noon.month = 12, noon.day = 14, noon.hour = 12;
  plat::VirtualClock clock(plat::from_local(noon));
  plat::set_clock(&clock);
  file('D', "Gate", "20261214", "A-100000-100500-00125.avi");
  choose("Gate", "2026/12/14");
  ASSERT_EQ(names().size(), 1u);
  // Recorded meanwhile: one after the last listed, one that began before its end.
  file('D', "Gate", "20261214", "R-110000-111000-00250.avi");
  file('D', "Gate", "20261214", "R-100400-100600-00050.avi");
  s.AppendVideoFile(1);
  EXPECT_EQ(names(), (Names{"A-100000-100500-00125.avi", "R-110000-111000-00250.avi"}));
  EXPECT_EQ(s.file_count_label, "2");
  EXPECT_EQ(s.timeline_end, "2026-12-14 11:10:00");
  EXPECT_EQ(hooks.depth, 0);
  plat::set_clock(nullptr);
}

TEST(NextDay, CrossesMonthsAndYears) {
  EXPECT_EQ(NextDayFolder("HOST\\Gate\\20261231"), "HOST\\Gate\\20270101");
  EXPECT_EQ(NextDayFolder("HOST\\Gate\\20240228"), "HOST\\Gate\\20240229");
  EXPECT_EQ(NextDayFolder("HOST\\Gate\\20230228"), "HOST\\Gate\\20230301");
  EXPECT_EQ(NextDayFolder("HOST\\Gate\\2023022x"), "HOST\\Gate\\2023022x");
}

}  // namespace
