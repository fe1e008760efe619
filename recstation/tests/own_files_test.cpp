// The recorder's logs, each with a link (to a file of the tester's own) or a
// second name (a hard link of that file) in its place: the real writers run
// twice; the file in the way stays as it was, the writer goes on, the
// refusal is said once, and a journal line refused is logged in Error.txt
// with the system's code of the refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "recstation/state/journal.h"

namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Row {
  const char* name;
  bool second_name;  // else a link
  std::string win_path;
  std::function<void(rec::Journal&)> write;
  std::string error_line;  // what Error.txt then holds ("" when it is the file in the way)
};

std::vector<Row> rows() {
  const std::string journal = rec::OperateJournalPath(1);
  auto journal_line = [](rec::Journal& j) { j.WriteJournalLine("U", "a line"); };
  auto error_line = [](rec::Journal&) { rec::WriteErrorText("#1 Capture Error.", -10); };
  auto rename_line = [](rec::Journal&) { rec::AddRenameQueue("D:\\a.AVI", "D:\\b.AVI"); };
  return {
      {"journal link", false, journal, journal_line,
       "2004-05-06 13:45:10Journal write error. FN:" + journal + " ErrCode:" + std::to_string(ELOOP) + "\r\n"},
      {"journal second name", true, journal, journal_line,
       "2004-05-06 13:45:10Journal write error. FN:" + journal + " ErrCode:" + std::to_string(EMLINK) + "\r\n"},
      {"error log link", false, rec::kErrorTxt, error_line, ""},
      {"error log second name", true, rec::kErrorTxt, error_line, ""},
      {"rename queue link", false, rec::kRenameTxt, rename_line, ""},
      {"rename queue second name", true, rec::kRenameTxt, rename_line, ""},
  };
}

class RecorderLogs : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    plat::create_directory("C:\\Vql-Video");
    plat::create_directories(rec::JournalDir());
    plat::LocalTime t;
    t.year = 2004, t.month = 5, t.day = 6, t.hour = 13, t.minute = 45, t.second = 10;
    clock_ = std::make_unique<plat::VirtualClock>(plat::from_local(t));
    plat::set_clock(clock_.get());
  }
  void TearDown() override { plat::set_clock(nullptr); }
  vqltest::TempRoot root_;
  std::unique_ptr<plat::VirtualClock> clock_;
};

TEST_P(RecorderLogs, WhatStandsInTheLogsPlaceIsLeftAloneAndSaidOnce) {
  const Row row = rows()[GetParam()];
  SCOPED_TRACE(row.name);
  const fs::path place = *plat::host_path(row.win_path);
  const fs::path kept = root_.path() / "kept.txt";
  const std::string before = "the tester's own file\r\n";
  { std::ofstream(kept, std::ios::binary) << before; }
  if (row.second_name) fs::create_hard_link(kept, place);
  else fs::create_symlink(kept, place);
  rec::Journal j(rec::LoadJournalIndex(), 2, rec::kVqlSystemIni);
  ::testing::internal::CaptureStderr();
  row.write(j);
  row.write(j);
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string reason =
      row.second_name ? "the file has a second name (another link to it)" : "a symbolic link stands in its place";
  EXPECT_EQ(count_of(said, row.win_path + " is not written: " + reason + " (" + place.string() + ")"), 1u) << said;
  EXPECT_EQ(slurp(kept), before);
  struct stat st {};
  ASSERT_EQ(::lstat(place.c_str(), &st), 0);
  if (row.second_name) EXPECT_EQ(st.st_nlink, 2u);
  else EXPECT_TRUE(S_ISLNK(st.st_mode));
  if (!row.error_line.empty()) {
    // One line for the lines lost, with the code of the refusal; the journal goes on counting.
    EXPECT_EQ(plat::read_file(rec::kErrorTxt, 64u << 20).value_or("<missing>"), row.error_line);
    EXPECT_EQ(j.lost_lines(), 2u);
  }
}

// The journal's index (its keys in the system settings) with a link in the
// settings file's place: the journal lines are still written, the linked file
// stays as it was, and Error.txt says the index was not written once, with
// the system's code, however many lines follow.
TEST_F(RecorderLogs, AJournalIndexThatCannotBeWrittenIsSaidOnceWithItsCode) {
  const fs::path place = *plat::host_path(rec::kVqlSystemIni);
  const fs::path kept = root_.path() / "kept.ini";
  const std::string before = "[Operate]\r\nLastFile=1\r\n";
  { std::ofstream(kept, std::ios::binary) << before; }
  fs::create_symlink(kept, place);
  rec::Journal j(rec::LoadJournalIndex(), 2, rec::kVqlSystemIni);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    j.WriteJournalLine("U", "line " + std::to_string(i));
    clock_->advance(std::chrono::minutes(1));
  }
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(kept), before);
  EXPECT_EQ(j.lost_lines(), 0u);
  EXPECT_EQ(count_of(plat::read_file(rec::OperateJournalPath(1), 64u << 20).value_or(""), "line "), 3u);
  EXPECT_EQ(plat::read_file(rec::kErrorTxt, 64u << 20).value_or("<missing>"),
            "2004-05-06 13:45:10Journal index write error. FN:" + std::string(rec::kVqlSystemIni) +
                " ErrCode:" + std::to_string(ELOOP) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Table, RecorderLogs, ::testing::Range<size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           std::string n;
                           for (char c : std::string(rows()[i.param].name)) n += c == ' ' ? '_' : c;
                           return n;
                         });

}  // namespace
