// The remote settings dump: "system.opt" byte for byte against golden files
// (code page 936 throughout, the UTF-8 ini files converted; CR LF lines), the journal extract's day selection,
// journal order and spans, bad dates, the clamp of extra days, and the
// answer to slot 4.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/messages.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"
#include "recstation/state/message_ids.h"
#include "recstation/app/remote_dump.h"

namespace {

using namespace rec;

std::string golden(const char* name) {
  std::ifstream f(std::string(RECSTATION_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string cp936(const char* utf8) { return plat::utf8_to_cp936(utf8); }

std::string line(const char* date_time, const char* user, const char* text) {
  std::string u = user;
  u.resize(10, ' ');
  return "[" + std::string(date_time) + "][" + u + "]" + cp936(text) + "\r\n";
}

plat::LocalTime day(int y, int m, int d) {
  plat::LocalTime t;
  t.year = y; t.month = m; t.day = d;
  return t;
}

class RemoteDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
    ASSERT_TRUE(plat::create_directories(JournalDir()));
    index_.LastFile = 2;
    index_.StartTime.fill(journal_epoch());
    index_.EndTime.fill(journal_epoch());
  }
  std::string dump() const { return plat::read_file(kSystemOptFile, 64u << 20).value_or("<missing>"); }
  void put(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(plat::replace_file_atomic(path, bytes)) << path;
  }
  // Journals for the golden extract of 6 May 2004.
  void write_journals() {
    for (const char* f : {"Lensdesk.drv", "RecordingSet.drv", "Option.drv", "CFGJournal.drv"})
      put(plat::path_join(JournalDir(), f), line("2004-05-05 23:59:59", "SUPER", "old") +
                                                line("2004-05-06 13:45:10", "SUPER", (std::string(f) + " changed").c_str()) +
                                                line("2004-05-07 08:00:00", "SUPER", "next day"));
    // Operate3 is the oldest still in use and spans the day; Operate1's span
    // ends before it (its stray line is not read); Operate2 is current.
    put(OperateJournalPath(3, ".drv"), line("2004-05-05 10:00:00", "SUPER", "x") + line("2004-05-06 08:00:00", "SUPER", "登录"));
    index_.StartTime[3] = day(2004, 5, 1);
    index_.EndTime[3] = day(2004, 5, 6);
    put(OperateJournalPath(1, ".drv"), line("2004-05-06 07:00:00", "SUPER", "outside its span"));
    index_.StartTime[1] = day(2004, 4, 1);
    index_.EndTime[1] = day(2004, 5, 5);
    put(OperateJournalPath(2, ".Drv"), line("2004-05-06 23:59:59", "OPERATOR", "journal 2"));
    index_.StartTime[2] = day(2004, 5, 6);
    index_.EndTime[2] = day(2004, 5, 6);
  }

  vqltest::TempRoot root_;
  RecorderOptions options_;
  OperateJournalIndex index_;
};

TEST_F(RemoteDumpTest, SettingsDumpMatchesGolden) {
  put(kCameraIni, "[Camera_1]\r\nCameraTitle=门口\r\nActive=1\r\n");  // UTF-8, as every ini file
  put(kRecorderIni, "[Defend]\nActive=0\n\nPort=3");  // LF lines, no last line end
  // VqlSystem.ini is missing: its section stays empty.
  options_.AlarmAlert = true;
  options_.DisableWindow = false;
  options_.DeleteAlarmFiles = true;
  options_.PTZ = false;
  options_.Drive = -1;
  options_.CirCularSpace = 1000;
  options_.DogType = 1;
  options_.DogInCard = 3;
  options_.DogEnable = true;
  options_.ResponseTime = 6;
  ASSERT_TRUE(WriteRemoteDump(1, 0, 0, options_, index_));
  EXPECT_EQ(dump(), golden("system_opt_settings.golden"));
  EXPECT_FALSE(WriteRemoteDump(3, 0, 0, options_, index_));
}

TEST_F(RemoteDumpTest, JournalExtractMatchesGolden) {
  write_journals();
  ASSERT_TRUE(WriteRemoteDump(2, 20040506, 0, options_, index_));
  EXPECT_EQ(dump(), golden("system_opt_journal.golden"));
}

TEST_F(RemoteDumpTest, RequestsThroughTheMessageAnswerSlotFour) {
  write_journals();
  std::vector<plat::Msg> got;
  const plat::Hwnd dialog = plat::create_window("TVidhostDlg", "Status", [&](const plat::Msg& m) -> plat::LResult {
    got.push_back(m);
    return 0;
  });
  ProgramWindowSlots slots;
  slots.set(kSlotVidhostStatus, dialog);
  auto fetch = [&](uint64_t w, int64_t l) {
    got.clear();
    const bool written = HandleRemoteFetch({0, WM_REMOTE_FETCH, w, l}, options_, index_, slots);
    plat::Msg m;
    while (plat::peek_message(m, 0)) plat::dispatch_message(m);
    return written;
  };
  // n = 0 and n = 1 both ask for the one day.
  for (uint64_t w : {0x20000u, 0x20001u}) {
    ASSERT_TRUE(fetch(w, 20040506));
    EXPECT_EQ(dump(), golden("system_opt_journal.golden"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_REMOTE_FETCH);
    EXPECT_EQ(got[0].wparam, w);
    EXPECT_EQ(got[0].lparam, 1);
  }
  // Two days take the next day's lines too; the file is written anew.
  ASSERT_TRUE(fetch(0x20002, 20040506));
  EXPECT_NE(dump().find(line("2004-05-07 08:00:00", "SUPER", "next day")), std::string::npos);
  EXPECT_EQ(dump().find(line("2004-05-05 23:59:59", "SUPER", "old")), std::string::npos);
  ASSERT_TRUE(fetch(0x10000, 0));
  EXPECT_EQ(dump().find("2004-05"), std::string::npos);
  EXPECT_EQ(got.size(), 1u);
  // Other requests are ignored.
  for (uint64_t w : {0u, 0x30000u, 0x10001u}) {
    EXPECT_FALSE(fetch(w, 20040506)) << w;
    EXPECT_TRUE(got.empty());
  }
  // No answer when the file cannot be written.
  ASSERT_TRUE(plat::delete_file(kSystemOptFile));
  ASSERT_TRUE(plat::create_directory(kSystemOptFile));
  EXPECT_FALSE(fetch(0x10000, 0));
  EXPECT_TRUE(got.empty());
  plat::destroy_window(dialog);
}

TEST_F(RemoteDumpTest, BadDatesGiveAnEmptyExtract) {
  write_journals();
  ASSERT_TRUE(WriteRemoteDump(2, 20040506, 0, options_, index_));
  const std::string full = dump();
  // The section heads alone.
  std::string heads;
  for (const char* t : {"摄像机设定日志：Lensdesk.drv", "录像设定日志：RecordingSet.drv", "录像设定日志：Option.drv",
                        "控制面板设置日志：CFGJournal.drv", "系统操作日志"})
    heads += std::string(50, '=') + "\r\n" + cp936(t) + "\r\n" + std::string(50, '=') + "\r\n";
  for (int64_t bad : {20040500LL, 20040532LL, 20041306LL, 20040230LL, 20030229LL, 0LL, -20040506LL, 9999999999LL}) {
    ASSERT_TRUE(WriteRemoteDump(2, bad, 3, options_, index_)) << bad;
    EXPECT_EQ(dump(), heads) << bad;
  }
  // A leap day is a date.
  ASSERT_TRUE(WriteRemoteDump(2, 20040229, 0, options_, index_));
}

TEST_F(RemoteDumpTest, ExtraDaysAreClampedTo255) {
  // Day 0 is 2004-01-01; day 255 is 2004-09-12 and day 256 2004-09-13.
  put(plat::path_join(JournalDir(), "Option.drv"),
      line("2004-09-12 12:00:00", "SUPER", "day 255") + line("2004-09-13 12:00:00", "SUPER", "day 256"));
  ASSERT_TRUE(WriteRemoteDump(2, 20040101, 100000, options_, index_));
  EXPECT_NE(dump().find("day 255"), std::string::npos);
  EXPECT_EQ(dump().find("day 256"), std::string::npos);
  // Through the message: n = 0xFFFF asks for 65534 extra days.
  ProgramWindowSlots slots;
  ASSERT_TRUE(HandleRemoteFetch({0, WM_REMOTE_FETCH, 0x2FFFF, 20040101}, options_, index_, slots));
  EXPECT_NE(dump().find("day 255"), std::string::npos);
  EXPECT_EQ(dump().find("day 256"), std::string::npos);
}

TEST_F(RemoteDumpTest, CurrentJournalBegunDaysAgoIsIncluded) {
  // The current journal began on 1 May and was last written today.
  index_.LastFile = 10;
  index_.StartTime[10] = day(2004, 5, 1);
  index_.EndTime[10] = day(2004, 5, 6);
  index_.EndTime[10].hour = 13;
  put(OperateJournalPath(10, ".drv"), line("2004-05-01 09:00:00", "SUPER", "first") +
                                         line("2004-05-06 13:00:00", "SUPER", "today"));
  // The oldest of the turn (Operate1) comes before it.
  index_.StartTime[1] = day(2004, 5, 6);
  index_.EndTime[1] = day(2004, 5, 6);
  put(OperateJournalPath(1, ".drv"), line("2004-05-06 00:00:01", "SUPER", "oldest"));
  ASSERT_TRUE(WriteRemoteDump(2, 20040506, 0, options_, index_));
  const std::string d = dump();
  const size_t oldest = d.find("oldest"), today = d.find("today");
  ASSERT_NE(today, std::string::npos);
  ASSERT_NE(oldest, std::string::npos);
  EXPECT_LT(oldest, today);
  EXPECT_EQ(d.find("first"), std::string::npos);
}

}  // namespace
