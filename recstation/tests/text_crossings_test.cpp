// Texts that cross from one program to another through the recorder's files
// and records, each written by its real writer and read by its real reader:
// a Chinese name, and one that fills its field to the last whole character
// (or, where the file has no field, a long one). Texts are UTF-8 on both
// ends; what lies between is the encoding the boundary table gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bellwatch/app/alarm_record.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"
#include "recstation/app/operator_record.h"
#include "recstation/app/operators.h"
#include "recstation/state/config.h"
#include "recstation/state/journal.h"
#include "recstation/state/journal_viewer.h"
#include "reeldesk/shared/rename_queue.h"
#include "vqlcfg/app/applet.h"

namespace {

// n bytes of code page 936 exactly: a digit first when n is odd.
std::string filling(size_t n) {
  std::string s = n % 2 ? "1" : "";
  for (size_t i = 0; i < n / 2; ++i) s += "门";
  return s;
}

struct Crossing {
  const char* what;
  size_t field;  // bytes of code page 936 the boundary holds; 0: no field
  // Writes the text with the real writer and returns what the real reader
  // makes of it.
  std::function<std::string(const std::string&)> carry;
};

class TextCrossings : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('D');
    ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
    ASSERT_TRUE(plat::create_directories(rec::JournalDir()));
    plat::set_clock(&clock_);
  }
  void TearDown() override { plat::set_clock(nullptr); }

  vqltest::TempRoot root_;
  plat::VirtualClock clock_{plat::from_local(plat::LocalTime{.year = 2026, .month = 12, .day = 14, .weekday = 1, .hour = 10})};
};

TEST_F(TextCrossings, ChineseNamesArriveWholeAtEveryReader) {
  int serial = 0;
  const std::vector<Crossing> crossings = {
      // The camera settings' VqlCamera.ini -> the recorder's configuration.
      {"camera title in VqlCamera.ini", 0,
       [](const std::string& t) {
         EXPECT_TRUE(plat::write_private_profile_string("Camera_1", "CameraTitle", t, rec::kCameraIni));
         rec::Configuration c;
         rec::LoadCameraSettings(c);
         return c.cameras[1].CameraTitle;
       }},
      // The recorder's operation journal -> its journal viewer; the user
      // column is 10 bytes wide.
      {"operator in the operation journal", 10,
       [](const std::string& t) {
         rec::Journal j;
         j.WriteJournalLine(t, "Login");
         const size_t width = plat::utf8_to_cp936(t).size();
         const std::string padded = t + std::string(width < 10 ? 10 - width : 0, ' ');
         for (const std::string& item : rec::CollectJournalDay(rec::date_only(plat::local_time()), j.index()))
           if (item.find("][" + padded + "]Login") != std::string::npos) return t;
         return std::string("(no line)");
       }},
      // The recorder's rename queue -> the playback program's repair: a
      // recording in the camera's folder gets its final name.
      {"camera folder in Rename.txt", 0,
       [&serial](const std::string& t) {
         const std::string day = "D:\\Vql-Video\\Image\\HOST\\" + t + "\\20261214";
         EXPECT_TRUE(plat::create_directories(day));
         char name[32];
         std::snprintf(name, sizeof name, "A-1000%02d", ++serial);
         const std::string working = day + "\\" + name + ".AVI";
         const std::string final_name = day + "\\" + name + "-100100-00025.AVI";
         EXPECT_TRUE(plat::replace_file_atomic(working, "avi"));
         rec::AddRenameQueue(working, final_name);
         const auto r = reeldesk::ProcessRenameQueue(rec::kRenameTxt);
         EXPECT_EQ(r.applied, 1);
         return plat::file_exists(final_name) && !plat::file_exists(working) ? t : std::string("(not renamed)");
       }},
      // An operator's record in the registry -> the recorder's login and the
      // applet's logon (the password pad holds 8 bytes).
      {"operator name and password in the registry", 8,
       [](const std::string& t) {
         auto ops = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
         const auto b = rec::MakeOperatorRecord(1, plat::utf8_to_cp936(t)).bytes();
         EXPECT_TRUE(ops && ops->write_binary(t, b.data(), b.size()));
         const bool recorder = rec::CheckOperatorPassword(t, rec::TypedPassword(t));
         const bool applet = vqlcfg::CheckOperatorPassword(t, t);
         const bool wrong = vqlcfg::CheckOperatorPassword(t, "?");
         return recorder && applet && !wrong ? t : std::string("(refused)");
       }},
      // A recorder's alarm record (40-byte texts) -> the alarm receiver.
      {"user in an alarm record", 40,
       [](const std::string& t) {
         bellwatch::AlarmFields f;
         f.user = plat::utf8_to_cp936(t);
         f.password = plat::utf8_to_cp936(t);
         const auto v = bellwatch::take_alarm_view(bellwatch::make_alarm_packet(f));
         EXPECT_EQ(v.password, f.password);
         return plat::cp936_to_utf8(v.user);
       }},
  };
  const std::vector<std::string> names = {"大门 2", "张三"};
  for (const Crossing& c : crossings) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> texts = names;
    texts.push_back(filling(c.field ? c.field : 48));
    if (c.field % 2 == 0 && c.field) texts.push_back(filling(c.field - 1));
    for (const std::string& t : texts) {
      SCOPED_TRACE(t);
      EXPECT_EQ(c.carry(t), t);
    }
  }
  // The journal and the error log are code page 936 on disk.
  const std::string error = "摄像机 大门 2 录像错误";
  rec::WriteErrorText(error, 5);
  const std::string log = plat::read_file(rec::kErrorTxt).value_or("");
  EXPECT_NE(log.find(plat::utf8_to_cp936(error) + " ErrCode:5\r\n"), std::string::npos);
  EXPECT_EQ(rec::lost_log_lines(), 0u);
}

}  // namespace
