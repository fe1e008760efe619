// The playback program's shared routines on real files in a private root:
// media type detection, the container head, the rename queue and pending
// list, the playback journal merge and the text routines.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"
#include "ravplaym4/container_format.h"
#include "reeldesk/shared/journal.h"
#include "reeldesk/shared/media_type.h"
#include "reeldesk/shared/rename_queue.h"
#include "reeldesk/shared/text_routines.h"

using namespace reeldesk;

namespace {

std::string bytes_at(size_t size, std::initializer_list<std::pair<size_t, std::string>> parts) {
  std::string s(size, '\0');
  for (const auto& [off, text] : parts) s.replace(off, text.size(), text);
  return s;
}

bool put(std::string_view path, std::string_view bytes) {
  plat::delete_file(path);
  return plat::append_file(path, bytes);
}

const std::string kAsf("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"
                       "\x50\x02\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x01\x02\xA1\xDC",
                       32);

// A block head (key picture, one video sub-block) and its sub-block head.
std::string headless_stream() {
  mzq4::PlayM4BlockHead b{};
  b.sync = 1;
  b.block_type = mzq4::kBlockKey;
  b.sub_block_count = 1;
  b.frame_rate = 25;
  mzq4::bias(b);
  mzq4::PlayM4SubBlockHead sb{};
  sb.type = mzq4::kSubVideoA;
  sb.length = 100;
  std::string s(sizeof b + sizeof sb + 100, '\x5a');
  std::memcpy(s.data(), &b, sizeof b);
  std::memcpy(s.data() + sizeof b, &sb, sizeof sb);
  return s;
}

TEST(MediaType, DetectsByTheFirstBytes) {
  vqltest::TempRoot root;
  std::string asf_other_size = kAsf;
  asf_other_size[16] = '\x51';
  const struct {
    const char* what;
    std::string bytes;
    uint8_t type;
  } cases[] = {
      {"recorder AVI", bytes_at(2048, {{0, "RIFF"}, {8, "AVI "}, {112, "WPKZ"}}), MediaWpkzAvi},
      {"MP42 AVI", bytes_at(300, {{0, "RIFF"}, {112, "MP42"}}), MediaMp42Avi},
      {"other RIFF", bytes_at(300, {{0, "RIFF"}, {112, "XVID"}}), MediaOther},
      {"RIFF cut before 112", bytes_at(100, {{0, "RIFF"}}), MediaOther},
      {"WPKZ at 112 without RIFF", bytes_at(300, {{112, "WPKZ"}}), MediaOther},
      {"ORVN", bytes_at(10, {{0, "ORVN"}}), MediaOrvnFile},
      {"ASF", kAsf + std::string(100, '\0'), MediaAsf},
      {"ASF of another header size", asf_other_size + std::string(100, '\0'), MediaOther},
      {"container", bytes_at(40, {{0, "4MZQ"}}), MediaContainer},
      {"headless stream", headless_stream(), MediaOther},
      {"empty", "", MediaOther},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(put("C:\\f.bin", c.bytes)) << c.what;
    EXPECT_EQ(DetectMediaType("C:\\f.bin"), c.type) << c.what;
  }
  EXPECT_EQ(DetectMediaType("C:\\missing.bin"), MediaOther);
}

TEST(MediaType, HeadGoesOnlyInFrontOfAHeadlessStream) {
  vqltest::TempRoot root;
  ASSERT_TRUE(plat::create_directories("C:\\rec"));
  const std::string stream = headless_stream();
  ASSERT_TRUE(put("C:\\rec\\s.mp4", stream));
  ASSERT_TRUE(PrependStreamHeader("C:\\rec\\s.mp4"));
  auto got = plat::read_file("C:\\rec\\s.mp4", 64u << 20);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 40 + stream.size());
  EXPECT_EQ(got->substr(40), stream);
  const auto head = mzq4::standard_file_head();
  EXPECT_EQ(got->substr(0, 40), std::string(reinterpret_cast<const char*>(&head), 40));
  EXPECT_EQ(got->substr(0, 8), std::string("4MZQ\xFE\xB3\xD0\xD6", 8));
  EXPECT_EQ(DetectMediaType("C:\\rec\\s.mp4"), MediaContainer);
  // Nothing is left beside it.
  EXPECT_EQ(plat::list_directory("C:\\rec").size(), 1u);

  // An AVI, an ASF, a text and a file that already has its head stay as they are.
  for (const std::string& other : {bytes_at(4000, {{0, "RIFF"}, {112, "WPKZ"}}), kAsf + std::string(500, 'x'),
                                   std::string(500, 't'), *got}) {
    ASSERT_TRUE(put("C:\\rec\\o.bin", other));
    EXPECT_FALSE(PrependStreamHeader("C:\\rec\\o.bin"));
    EXPECT_EQ(plat::read_file("C:\\rec\\o.bin", 64u << 20), other);
  }
}

class RenameQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('D');
    ASSERT_TRUE(plat::create_directories(kDay));
    ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  }
  static constexpr const char* kDay = "D:\\Vql-Video\\Image\\HOST\\Gate\\20261214";
  static std::string in_day(const std::string& name) { return std::string(kDay) + "\\" + name; }
  vqltest::TempRoot root_;
};

TEST_F(RenameQueue, LinesAreAppliedDroppedKeptOrRefused) {
  const std::string queue = "C:\\Vql-Video\\Rename.txt";
  // A camera title in Chinese: the recorder writes its lines in code page 936.
  const std::string cn_day = "D:\\Vql-Video\\Image\\HOST\\大门\\20261214";
  ASSERT_TRUE(plat::create_directories(cn_day));
  for (const char* n : {"A-120000.AVI", "S-130000.AVI", "R-140000.AVI", "A-150000.AVI", "R-160000.AVI"})
    ASSERT_TRUE(put(in_day(n), "avi"));
  ASSERT_TRUE(put(cn_day + "\\A-100000.AVI", "avi"));
  ASSERT_TRUE(put("C:\\Vql-Video\\A-120000.AVI", "not in a recording tree"));
  ASSERT_TRUE(put(in_day("R-140000-141000-00100.AVI"), "exists"));  // a rename that never replaces
  ASSERT_TRUE(put(in_day("A-080000-080500-00125.AVI"), "renamed by the recorder's retry"));
  auto writing = plat::File::open(in_day("A-150000.AVI"), plat::File::Mode::ReadWrite);
  ASSERT_TRUE(writing && writing->lock_write());
  // Another day folder is a link to a folder elsewhere holding a recording.
  const std::string linked_day = "D:\\Vql-Video\\Image\\HOST\\Gate\\20261213";
  const std::filesystem::path elsewhere = root_.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  ASSERT_TRUE(put("D:\\S-080000.AVI", "outside"));
  std::filesystem::rename(*plat::host_path("D:\\S-080000.AVI"), elsewhere / "S-080000.AVI");
  std::filesystem::create_directory_symlink(elsewhere, *plat::host_path(linked_day));

  const struct {
    const char* what;
    std::string line;
    // Dropped lines name no file and are said; Done lines name a file that
    // already has its new name and go quietly.
    enum { Applied, Dropped, Done, Kept, Refused } outcome;
  } cases[] = {
      {"finished name", in_day("A-120000.AVI") + "=" + in_day("A-120000-120500-00125.AVI"), cases[0].Applied},
      {"code page 936 path", plat::utf8_to_cp936(cn_day + "\\A-100000.AVI=" + cn_day + "\\A-100000-100100-00025.AVI"),
       cases[0].Applied},
      {"old file gone", in_day("A-110000.AVI") + "=" + in_day("A-110000-110500-00125.AVI"), cases[0].Dropped},
      {"no equals sign", in_day("S-130000.AVI"), cases[0].Dropped},
      // What a title with characters outside code page 936 once left.
      {"a path with '?' for characters", plat::utf8_to_cp936("D:\\Vql-Video\\Image\\HOST\\门🚪𠀀X\\20261214\\S-175528.AVI=D:"
                                                            "\\Vql-Video\\Image\\HOST\\门🚪𠀀X\\20261214\\S-175528-180000-00100.AVI"),
       cases[0].Dropped},
      {"already renamed", in_day("A-080000.AVI") + "=" + in_day("A-080000-080500-00125.AVI"), cases[0].Done},
      {"target exists", in_day("R-140000.AVI") + "=" + in_day("R-140000-141000-00100.AVI"), cases[0].Kept},
      {"still written", in_day("A-150000.AVI") + "=" + in_day("A-150000-151000-00100.AVI"), cases[0].Kept},
      {"injected: other folder", in_day("S-130000.AVI") + "=C:\\Vql-Video\\VqlSystem.ini", cases[0].Refused},
      {"injected: climbs out", in_day("S-130000.AVI") + "=" + std::string(kDay) + "\\..\\S-130000-131000-00100.AVI",
       cases[0].Refused},
      {"injected: not a finished name", in_day("R-160000.AVI") + "=" + in_day("evil.exe"), cases[0].Refused},
      {"injected: outside a recording tree", "C:\\Vql-Video\\A-120000.AVI=C:\\Vql-Video\\A-120000-120500-00125.AVI",
       cases[0].Refused},
      {"day folder a link", linked_day + "\\S-080000.AVI=" + linked_day + "\\S-080000-081000-00100.AVI",
       cases[0].Refused},
  };
  std::string text;
  int applied = 0, dropped = 0, unmatched = 0, kept = 0, refused = 0;
  for (const auto& c : cases) {
    text += c.line + "\r\n";
    applied += c.outcome == c.Applied, dropped += c.outcome == c.Dropped || c.outcome == c.Done;
    unmatched += c.outcome == c.Dropped;
    kept += c.outcome == c.Kept, refused += c.outcome == c.Refused;
  }
  ASSERT_TRUE(put(queue, text));
  // An earlier run's pending line whose file has meanwhile been renamed by hand.
  ASSERT_TRUE(put(pending_rename_list(), in_day("P-090000.AVI") + "=" + in_day("P-090000-091000-00100.AVI") + "\r\n"));
  ++dropped, ++unmatched;

  testing::internal::CaptureStderr();
  auto r = ProcessRenameQueue(queue);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.applied, applied);
  EXPECT_EQ(r.dropped, dropped);
  EXPECT_EQ(r.unmatched, unmatched);
  for (const auto& c : cases)
    EXPECT_EQ(said.find(": " + plat::cp936_to_utf8(c.line) + "\n") != std::string::npos, c.outcome == c.Dropped) << c.what;
  EXPECT_NE(said.find("Playback: a rename queue line names no file and is dropped: " + in_day("P-090000.AVI")),
            std::string::npos);
  EXPECT_EQ(r.kept, kept);
  EXPECT_EQ(r.refused, refused);
  EXPECT_FALSE(plat::file_exists(queue));
  EXPECT_FALSE(plat::file_exists(rename_scratch()));
  EXPECT_TRUE(plat::file_exists(in_day("A-120000-120500-00125.AVI")));
  EXPECT_TRUE(plat::file_exists(cn_day + "\\A-100000-100100-00025.AVI"));
  EXPECT_TRUE(plat::file_exists(in_day("S-130000.AVI")));
  EXPECT_EQ(plat::read_file(in_day("R-140000-141000-00100.AVI"), 64u << 20), "exists");
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "S-080000.AVI")) << "nothing is renamed through a link";
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "S-080000-081000-00100.AVI"));
  const auto journal = plat::read_file(plat::fonts_dir() + "\\Sys\\JPlayBack.drv", 64u << 20);
  ASSERT_TRUE(journal);
  EXPECT_NE(journal->find("]Not renamed, a link on its way: " + linked_day + "\\S-080000.AVI\r\n"), std::string::npos) << *journal;
  EXPECT_TRUE(plat::file_exists("C:\\Vql-Video\\Rename.txt") == false);
  EXPECT_EQ(plat::read_file(pending_rename_list(), 64u << 20),
            in_day("R-140000.AVI") + "=" + in_day("R-140000-141000-00100.AVI") + "\r\n" + in_day("A-150000.AVI") +
                "=" + in_day("A-150000-151000-00100.AVI") + "\r\n");

  // The next start: the recorder has closed its file and queued one more.
  writing->unlock();
  writing.reset();
  ASSERT_TRUE(put(in_day("R-170000.AVI"), "avi"));
  ASSERT_TRUE(put(queue, in_day("R-170000.AVI") + "=" + in_day("R-170000-171000-00100.AVI") + "\r\n"));
  r = ProcessRenameQueue(queue);
  EXPECT_EQ(r.applied, 2);
  EXPECT_EQ(r.kept, 1);
  EXPECT_TRUE(plat::file_exists(in_day("A-150000-151000-00100.AVI")));
  EXPECT_TRUE(plat::file_exists(in_day("R-170000-171000-00100.AVI")));
}

TEST_F(RenameQueue, ALeftoverScratchCopyIsNotLost) {
  // A run stopped after taking the queue: its scratch copy is merged first,
  // and the recorder's new queue still gets taken.
  ASSERT_TRUE(plat::create_directories(plat::temp_dir()));
  ASSERT_TRUE(put(in_day("A-120000.AVI"), "1"));
  ASSERT_TRUE(put(in_day("A-130000.AVI"), "2"));
  ASSERT_TRUE(put(rename_scratch(), in_day("A-120000.AVI") + "=" + in_day("A-120000-121000-00100.AVI")));
  ASSERT_TRUE(put("C:\\Vql-Video\\Rename.txt", in_day("A-130000.AVI") + "=" + in_day("A-130000-131000-00100.AVI")));
  auto r = ProcessRenameQueue("C:\\Vql-Video\\Rename.txt");
  EXPECT_EQ(r.applied, 2);
  EXPECT_TRUE(plat::file_exists(in_day("A-120000-121000-00100.AVI")));
  EXPECT_TRUE(plat::file_exists(in_day("A-130000-131000-00100.AVI")));
  // No queue at all: nothing happens.
  r = ProcessRenameQueue("C:\\Vql-Video\\Rename.txt");
  EXPECT_EQ(r.applied + r.dropped + r.kept + r.refused, 0);
}

// Lines that name a recording already renamed: applied quietly, dropped.
std::string done_lines(const std::string& day, size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "A-%06d.AVI", i % 1000000);
    out += day + "\\" + name + "=" + day + "\\A-080000-080500-00125.AVI\r\n";
  }
  return out;
}

// The peak memory of this process so far, in kB.
long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A queue of 2 GB (a recorder that failed its renames for years, or a
// damaged file: a 2 GB stretch without a line end) is taken from its end, a
// bounded part at each start; the rest stays in the scratch copy, said once
// a start, and nothing is read whole.
TEST_F(RenameQueue, AHugeQueueIsTakenABoundedPartAtEachStart) {
  ASSERT_TRUE(put(in_day("A-080000-080500-00125.AVI"), "renamed before"));
  ASSERT_TRUE(put(in_day("S-090000.AVI"), "first"));
  ASSERT_TRUE(put(in_day("S-100000.AVI"), "last"));
  const std::string queue = "C:\\Vql-Video\\Rename.txt";
  const uint64_t hole = uint64_t(2) << 30;
  // More lines than one start takes after the stretch: the first of them
  // and the last rename a recording.
  const std::string lines = "\r\n" + in_day("S-090000.AVI") + "=" + in_day("S-090000-091000-00100.AVI") + "\r\n" +
                            done_lines(kDay, kRenameLinesPerStart * 3 / 2) + in_day("S-100000.AVI") + "=" +
                            in_day("S-100000-101000-00100.AVI") + "\r\n";
  {
    auto f = plat::File::open(queue, plat::File::Mode::CreateNew);
    ASSERT_TRUE(f && f->truncate(hole));
    ASSERT_EQ(f->pwrite(lines.data(), lines.size(), hole), int64_t(lines.size()));
  }
  const long peak_before = peak_rss_kb();
  const auto said_kept = [] {
    const std::string journal = plat::read_file(plat::fonts_dir() + "\\Sys\\JPlayBack.drv", 64u << 20).value_or("");
    size_t n = 0;
    for (size_t at = journal.find("holds more than is taken at once"); at != std::string::npos;
         at = journal.find("holds more than is taken at once", at + 1))
      ++n;
    return n;
  };

  // The first start: the last lines, the latest rename with them.
  auto r = ProcessRenameQueue(queue);
  EXPECT_EQ(r.applied, 1);
  EXPECT_TRUE(plat::file_exists(in_day("S-100000-101000-00100.AVI")));
  EXPECT_TRUE(plat::file_exists(in_day("S-090000.AVI")));
  EXPECT_FALSE(plat::file_exists(queue));
  const auto kept = plat::file_size(rename_scratch());
  ASSERT_TRUE(kept);
  EXPECT_GT(*kept, hole);
  EXPECT_LE(*kept, hole + lines.size() - kRenameLinesPerStart + 200);
  EXPECT_EQ(said_kept(), 1u);
  EXPECT_LT(plat::file_size(pending_rename_list()).value_or(0), 1000u) << "the lines applied left the list";

  // The next start: the rest of the lines, up to the stretch.
  r = ProcessRenameQueue(queue);
  EXPECT_EQ(r.applied, 1);
  EXPECT_TRUE(plat::file_exists(in_day("S-090000-091000-00100.AVI")));
  EXPECT_EQ(plat::file_size(rename_scratch()), hole + 2);
  EXPECT_EQ(said_kept(), 2u);

  // Then the stretch, a bounded part at each start, each said.
  r = ProcessRenameQueue(queue);
  EXPECT_EQ(r.applied + r.dropped + r.kept + r.refused, 0);
  EXPECT_EQ(plat::file_size(rename_scratch()), hole + 2 - kRenameLinesPerStart);
  EXPECT_EQ(said_kept(), 3u);
  // Far less than the 2 GB queue (a sanitizer build keeps freed memory a
  // while, so the bound leaves it room): the queue was never read whole.
  EXPECT_LT(peak_rss_kb() - peak_before, 512 * 1024) << "kB more at the peak";
}

// A pending list longer than one start applies (an earlier program's) keeps
// its first part as it is; a line whose rename fails stays in it, and the
// next start applies the rest.
TEST_F(RenameQueue, ALongPendingListIsAppliedInPartsWithoutLosingALine) {
  ASSERT_TRUE(put(in_day("A-080000-080500-00125.AVI"), "renamed before"));
  for (const char* n : {"S-090000.AVI", "S-100000.AVI", "R-110000.AVI", "R-110000-111000-00100.AVI"})
    ASSERT_TRUE(put(in_day(n), n));
  ASSERT_TRUE(plat::create_directories(plat::temp_dir()));
  const std::string failing = in_day("R-110000.AVI") + "=" + in_day("R-110000-111000-00100.AVI") + "\r\n";
  ASSERT_TRUE(put(pending_rename_list(), in_day("S-090000.AVI") + "=" + in_day("S-090000-091000-00100.AVI") + "\r\n" +
                                             done_lines(kDay, kRenameLinesPerStart * 5 / 2) + failing +
                                             in_day("S-100000.AVI") + "=" + in_day("S-100000-101000-00100.AVI") + "\r\n"));
  auto r = ApplyRenameList(pending_rename_list());
  EXPECT_EQ(r.applied, 1);
  EXPECT_EQ(r.kept, 1);
  EXPECT_TRUE(plat::file_exists(in_day("S-100000-101000-00100.AVI")));
  EXPECT_TRUE(plat::file_exists(in_day("S-090000.AVI")));
  auto list = plat::read_file(pending_rename_list(), 64u << 20);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->ends_with("\r\n" + failing)) << list->substr(list->size() - std::min<size_t>(list->size(), 300));

  r = ApplyRenameList(pending_rename_list());
  EXPECT_EQ(r.applied, 1);
  EXPECT_EQ(r.kept, 1);
  EXPECT_TRUE(plat::file_exists(in_day("S-090000-091000-00100.AVI")));
  EXPECT_EQ(plat::read_file(pending_rename_list(), 64u << 20), failing);
}

TEST(PlaybackJournal, PendingLinesMoveToTheJournal) {
  vqltest::TempRoot root;
  const std::string dir = plat::fonts_dir() + "\\Sys";
  ASSERT_TRUE(plat::create_directories(dir));
  const std::string pending = dir + "\\JPlayBack.drv";
  // No journal yet: it is created.
  EXPECT_EQ(MergePlaybackJournal(pending), dir + "\\PBJournal.drv");
  EXPECT_EQ(plat::read_file(dir + "\\PBJournal.drv", 64u << 20), "");

  ASSERT_TRUE(put(pending, "[2026-12-14 10:00:00][UNLOGON   ]Play\r\n[2026-12-14 10:00:05][UNLOGON   ]Stop"));
  MergePlaybackJournal(pending);
  ASSERT_TRUE(put(pending, "[2026-12-14 10:01:00][admin     ]Play\r\n"));
  // A scratch copy left by a run that stopped half-way is merged first.
  ASSERT_TRUE(put(journal_scratch(), "[2026-12-14 10:00:30][UNLOGON   ]Snap\r\n"));
  MergePlaybackJournal(pending);
  EXPECT_EQ(plat::read_file(dir + "\\PBJournal.drv", 64u << 20),
            "[2026-12-14 10:00:00][UNLOGON   ]Play\r\n[2026-12-14 10:00:05][UNLOGON   ]Stop\r\n"
            "[2026-12-14 10:00:30][UNLOGON   ]Snap\r\n[2026-12-14 10:01:00][admin     ]Play\r\n");
  EXPECT_FALSE(plat::file_exists(pending));
  EXPECT_FALSE(plat::file_exists(journal_scratch()));
}

TEST(TextRoutines, NthOccurrenceAndDateTimes) {
  const std::string name = "A-120000-120500-00025.AVI";
  EXPECT_EQ(PosNthFromRight(name, "-", 1), 16);
  EXPECT_EQ(PosNthFromLeft(name, "-", 2), 9);
  EXPECT_EQ(PosNthFromLeft("aaa", "aa", 2), 2);
  EXPECT_EQ(PosNthFromRight("aaa", "aa", 2), 1);
  EXPECT_EQ(PosNthFromLeft("x.avi", ".AVI", 1), 2);
  EXPECT_EQ(PosNthFromLeft(name, "-", 4), -1);
  EXPECT_EQ(PosNthFromRight("ab", "abc", 1), -1);
  EXPECT_EQ(PosNthFromLeft("abc", "", 1), -1);

  for (const char* t : {"2026-12-14 23:59:58", "2026/12/14 23:59:58", "2026.12.14 23:59:58"}) {
    auto v = ParseDateTimeText(t);
    ASSERT_TRUE(v) << t;
    EXPECT_EQ(plat::format_time(*v), "2026-12-14 23:59:58") << t;
  }
  for (const char* t : {"", "2026-02-30 00:00:00", "2026-12-14 24:00:00", "2026-12-14", "2026-1-14 10:00:00"})
    EXPECT_FALSE(ParseDateTimeText(t)) << t;

  EXPECT_TRUE(is_date_folder_name("20240229"));
  for (const char* t : {"20230229", "2024022", "2024-2-1", "abcdefgh", "20241301"})
    EXPECT_FALSE(is_date_folder_name(t)) << t;
}

TEST(TextRoutines, ResTextsByNumber) {
  static const std::string long_text(300, 'x');
  static const plat::StringEntry table[] = {{9001, "Play"}, {9003, long_text.c_str()}};
  static plat::StringTableRegistration reg(table, 2);
  EXPECT_EQ(LoadResText(9001), "Play");
  EXPECT_EQ(LoadResText(9003).size(), 199u);
  EXPECT_EQ(LoadResText(9999), "");
}

}  // namespace
