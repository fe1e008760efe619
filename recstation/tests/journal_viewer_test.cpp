// The journal viewer's day: which journals are read, which lines count,
// their order, and how the viewed day moves.
#include "recstation/state/journal_viewer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"

namespace {

// Plants journal files for chosen dates, asks for one day's lines together with an index of the
// operation journals' date spans, and compares the returned texts. A returned line has lost its
// date and keeps the time, the user and the text. The span decides whether an operation journal is
// read, while the tool journals are read without one. The last two tests cover the choice of the
// day as an offset from today; they pass in the current date and time points themselves, so no
// clock has to be installed.
plat::LocalTime day_at(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  plat::LocalTime t;
  t.year = y;
  t.month = m;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return t;
}

class JournalViewerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plat::create_directories(rec::JournalDir())); }
  void write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(plat::replace_file_atomic(plat::path_join(rec::JournalDir(), name), bytes));
  }
  // Uses the formatter that the recorder's journal writes with, so padding and code page match
  // real files.
  static std::string line(const plat::LocalTime& t, const std::string& user, const std::string& text) {
    return rec::FormatJournalLine(t, user, text);
  }
  // An index whose journal k covers [from, to].
  static rec::OperateJournalIndex index_with(int k, const plat::LocalTime& from, const plat::LocalTime& to,
                                             int last = 1) {
    rec::OperateJournalIndex idx;
    idx.LastFile = uint8_t(last);
    // Every other journal gets the epoch as its span, so only journal k can cover the viewed day.
    // Entries count from 1, and the array's element 0 is left alone.
    for (int i = 1; i <= rec::kJournalFiles; ++i) idx.StartTime[size_t(i)] = idx.EndTime[size_t(i)] = rec::journal_epoch();
    idx.StartTime[size_t(k)] = rec::date_only(from);
    idx.EndTime[size_t(k)] = rec::date_only(to);
    return idx;
  }
  vqltest::TempRoot root_;
};

TEST_F(JournalViewerTest, LinesOfTheDayFromEveryJournalSortedByTimeOfDay) {
  const auto day = day_at(2026, 3, 9);
  // The latest line comes first in its file and the earliest last, so neither file order nor line
  // order could give the expected result.
  write("Operate2.drv", line(day_at(2026, 3, 9, 23, 59, 59), "SUPER", "late") +
                            line(day_at(2026, 3, 8, 12, 0, 0), "SUPER", "other day") +
                            line(day_at(2026, 3, 9, 0, 0, 1), "SUPER", "early"));
  write("Lensdesk.drv", line(day_at(2026, 3, 9, 12, 30, 0), "OPERATOR", "camera 3 renamed"));
  write("CFGJournal.drv", line(day_at(2026, 3, 9, 6, 0, 0), "SUPER", "tool"));
  const auto items = rec::CollectJournalDay(day, index_with(2, day, day));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], "[00:00:01][SUPER     ]early");
  EXPECT_EQ(items[1], "[06:00:00][SUPER     ]tool");
  EXPECT_EQ(items[2], "[12:30:00][OPERATOR  ]camera 3 renamed");
  EXPECT_EQ(items[3], "[23:59:59][SUPER     ]late");
}

TEST_F(JournalViewerTest, ToolJournalStopsAtTheFirstLineOfALaterDay) {
  const auto day = day_at(2026, 3, 9);
  // The last line belongs to the viewed day but stands behind one of March 10, where reading has
  // already stopped; so one item is expected, not two.
  write("Option.drv", line(day_at(2026, 3, 8, 9, 0, 0), "SUPER", "before") +
                          line(day_at(2026, 3, 9, 9, 0, 0), "SUPER", "shown") +
                          line(day_at(2026, 3, 10, 9, 0, 0), "SUPER", "next day") +
                          line(day_at(2026, 3, 9, 10, 0, 0), "SUPER", "out of order"));
  // The 1990 span covers no viewed day, yet Option.drv is read: the index has no say over tool
  // journals.
  const auto items = rec::CollectJournalDay(day, index_with(1, day_at(1990, 1, 1), day_at(1990, 1, 1)));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], "[09:00:00][SUPER     ]shown");
}

TEST_F(JournalViewerTest, OperationJournalIsReadOnlyForDaysItsSpanCovers) {
  const auto today = day_at(2026, 3, 9);
  const std::string bytes = line(day_at(2026, 3, 8, 8, 0, 0), "SUPER", "yesterday") +
                            line(day_at(2026, 3, 9, 8, 0, 0), "SUPER", "today");
  write("Operate4.drv", bytes);
  // Begun two days ago and still written today: read for yesterday.
  const auto idx = index_with(4, day_at(2026, 3, 7), today, 4);
  auto items = rec::CollectJournalDay(day_at(2026, 3, 8), idx);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], "[08:00:00][SUPER     ]yesterday");
  // A span that ends before the day: not read although the file holds lines.
  items = rec::CollectJournalDay(today, index_with(4, day_at(2026, 3, 7), day_at(2026, 3, 8), 4));
  EXPECT_TRUE(items.empty());
}

TEST_F(JournalViewerTest, OddLinesAreBoundedAndAnUnfinishedLineIsNotShown) {
  const auto day = day_at(2026, 3, 9);
  // The first two lines hold the date and nothing after it, so all that is left of each is the
  // opening bracket. The last one has no line end, as if its writer were still busy, and is left
  // out.
  write("Operate1.drv", std::string("[2026-03-09\r\n") + "2026-03-09\n" +
                            line(day_at(2026, 3, 9, 7, 0, 0), "SUPER", "whole") +
                            "[2026-03-09 07:00:01][SUPER     ]being writ");
  // "x" is too short to hold a date, and the second line is unfinished, so this file adds nothing.
  write("RecordingSet.drv", "x\r\n[2026-03-09");
  const auto items = rec::CollectJournalDay(day, index_with(1, day, day));
  ASSERT_EQ(items.size(), 3u);
  // A lone "[" is the beginning of every other item and therefore sorts before them.
  EXPECT_EQ(items[0], "[");
  EXPECT_EQ(items[1], "[");
  EXPECT_EQ(items[2], "[07:00:00][SUPER     ]whole");
}

TEST_F(JournalViewerTest, ChineseTextComesBackAsUtf8) {
  const auto day = day_at(2026, 3, 9);
  // The formatter turns the UTF-8 text into code page 936 for the file, and the viewer turns it
  // back. The name was padded as four bytes, so its six spaces remain although it is six bytes
  // long again in UTF-8.
  write("Operate1.drv", line(day_at(2026, 3, 9, 7, 0, 0), "\xE6\x93\x8D\xE4\xBD\x9C", "\xE5\xBD\x95\xE5\x83\x8F"));
  const auto items = rec::CollectJournalDay(day, index_with(1, day, day));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], "[07:00:00][\xE6\x93\x8D\xE4\xBD\x9C      ]\xE5\xBD\x95\xE5\x83\x8F");
}

TEST(JournalViewerDaysTest, DayButtonsAndPickerAgree) {
  using namespace std::chrono;
  const auto now = day_at(2026, 3, 1, 10, 0, 0);
  rec::JournalViewerDays days;
  EXPECT_FALSE(days.Next());  // today: nothing to load
  EXPECT_EQ(days.DayOffset(), 0);
  // Three steps back from March 1 pass February 28 and 27 and end on the 26th, as 2026 is not a
  // leap year.
  for (int i = 0; i < 3; ++i) days.Previous();
  const auto by_buttons = days.Day(now);
  EXPECT_EQ(rec::journal_day_text(by_buttons), "2026-02-26");

  rec::JournalViewerDays picked;
  const steady_clock::time_point t0{};
  // The first pick has no earlier one to repeat, so it is taken at once.
  ASSERT_TRUE(picked.Picked(day_at(2026, 2, 26), now, t0));
  EXPECT_EQ(picked.DayOffset(), -3);
  EXPECT_EQ(rec::journal_day_text(picked.Day(now)), rec::journal_day_text(by_buttons));
  // The picker's repeated report of one change is ignored.
  EXPECT_FALSE(picked.Picked(day_at(2026, 2, 20), now, t0 + milliseconds(499)));
  EXPECT_EQ(picked.DayOffset(), -3);
  ASSERT_TRUE(picked.Picked(day_at(2026, 2, 20), now, t0 + milliseconds(1000)));
  EXPECT_EQ(picked.DayOffset(), -9);
  // Never after today.
  ASSERT_TRUE(picked.Picked(day_at(2026, 3, 5), now, t0 + milliseconds(2000)));
  EXPECT_EQ(picked.DayOffset(), 0);
  // The object moved by the buttons still stood at -3, so one step forward is possible and gives
  // -2.
  EXPECT_TRUE(days.Next());
  EXPECT_EQ(days.DayOffset(), -2);
}

TEST(JournalViewerDaysTest, DayArithmeticCrossesMonthsYearsAndLeapDays) {
  EXPECT_EQ(rec::journal_day_text(rec::add_days(day_at(2024, 3, 1), -1)), "2024-02-29");
  EXPECT_EQ(rec::journal_day_text(rec::add_days(day_at(2026, 1, 1), -1)), "2025-12-31");
  // The two times are two minutes apart but midnight lies between them; calendar days are counted,
  // not spans of 24 hours.
  EXPECT_EQ(rec::days_between(day_at(2025, 12, 31, 23, 59), day_at(2026, 1, 1, 0, 1)), 1);
  // day_at leaves the weekday unset, so adding zero days also works it out, with Monday as 1.
  EXPECT_EQ(rec::add_days(day_at(2026, 12, 14), 0).weekday, 1);  // a Monday
}

}  // namespace
