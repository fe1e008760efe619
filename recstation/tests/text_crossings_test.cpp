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
#include "housekeeping/logic/recordings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"
#include "recstation/app/operator_record.h"
#include "recstation/app/operators.h"
#include "recstation/app/remote_dump.h"
#include "recstation/recording/record_control.h"
#include "recstation/state/config.h"
#include "recstation/state/journal.h"
#include "recstation/state/journal_viewer.h"
#include "reeldesk/shared/rename_queue.h"
#include "snapshelf/logic/photo_list.h"
#include "vqlcfg/app/applet.h"

namespace {

// n bytes of code page 936 exactly: a digit first when n is odd.
std::string filling(size_t n) {
  std::string s = n % 2 ? "1" : "";
  for (size_t i = 0; i < n / 2; ++i) s += "门";
  return s;
}

// A finished recording in a day folder whose final rename failed: queued by
// the recorder, applied by the playback program at its start. True when the
// file has its final name.
bool renamed_through_the_queue(const std::string& day_folder, const std::string& working_stem,
                               const std::string& final_tail) {
  EXPECT_TRUE(plat::create_directories(day_folder));
  const std::string working = day_folder + "\\" + working_stem + ".AVI";
  const std::string final_name = day_folder + "\\" + working_stem + final_tail;
  EXPECT_TRUE(plat::replace_file_atomic(working, "avi"));
  rec::AddRenameQueue(working, final_name);
  reeldesk::ProcessRenameQueue(rec::kRenameTxt);
  return plat::file_exists(final_name) && !plat::file_exists(working);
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
         char name[32];
         std::snprintf(name, sizeof name, "A-1000%02d", ++serial);
         return renamed_through_the_queue("D:\\Vql-Video\\Image\\HOST\\" + t + "\\20261214", name, "-100100-00025.AVI")
                    ? t
                    : std::string("(not renamed)");
       }},
      // An operator's record in the registry -> the recorder's login and the
      // applet's logon (the password pad holds 8 bytes).
      {"operator name and password in the registry", 8,
       [](const std::string& t) {
         auto ops = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
         const auto b = rec::MakeOperatorRecord(1, plat::utf8_to_cp936(t)).bytes();
         EXPECT_TRUE(ops && ops->write_binary(t, b.data(), b.size()));
         const bool recorder = rec::CheckOperatorPassword(t, rec::TypedPassword(t).value_or("?"));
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
  const std::string log = plat::read_file(rec::kErrorTxt, 64u << 20).value_or("");
  EXPECT_NE(log.find(plat::utf8_to_cp936(error) + " ErrCode:5\r\n"), std::string::npos);
  EXPECT_EQ(rec::lost_log_lines(), 0u);
}

// What became of a text at a boundary: what the reader got (UTF-8), or, for
// a text the boundary cannot carry, what was said in its place.
struct Arrival {
  std::string got;
  std::string said;
};

struct Boundary {
  const char* what;
  // What the reader must get of a text: whole, or cut at a whole character
  // where the boundary has a limit; '?' for a character code page 936 has no
  // code for where the boundary travels in it and people read it.
  std::function<std::string(const std::string&)> expected;
  // Whether the boundary may refuse the text instead, saying so.
  std::function<bool(const std::string&)> may_refuse;
  std::function<Arrival(const std::string&)> carry;
};

std::string through_cp936(const std::string& t) { return plat::cp936_to_utf8(plat::utf8_to_cp936(t)); }
bool cp936_holds(const std::string& t) { return through_cp936(t) == t; }

TEST_F(TextCrossings, OddLongAndForeignTitlesArriveWholeOrAreSaid) {
  root_.make_drive('E');
  int serial = 0;
  const std::string day = "20261214";
  const auto never = [](const std::string&) { return false; };
  const std::vector<Boundary> boundaries = {
      // The camera settings -> the recorder (UTF-8 ini file, no field).
      {"camera title: VqlCamera.ini -> recorder", [](const std::string& t) { return t; }, never,
       [](const std::string& t) {
         EXPECT_TRUE(plat::write_private_profile_string("Camera_1", "CameraTitle", t, rec::kCameraIni));
         rec::Configuration c;
         rec::LoadCameraSettings(c);
         return Arrival{c.cameras[1].CameraTitle, ""};
       }},
      // The camera settings -> the remote dump "system.opt", code page 936
      // throughout, read by people.
      {"camera title: VqlCamera.ini -> system.opt", through_cp936, never,
       [](const std::string& t) {
         EXPECT_TRUE(plat::replace_file_atomic(rec::kCameraIni, "[Camera_1]\r\nCameraTitle=" + t + "\r\n"));
         const std::string dump =
             rec::BuildRemoteDump(1, 0, 0, rec::RecorderOptions{}, rec::OperateJournalIndex{}).value_or("");
         const std::string key = "CameraTitle=";
         const size_t at = dump.find(key);
         if (at == std::string::npos) return Arrival{"(no line)", ""};
         const size_t end = dump.find("\r\n", at);
         return Arrival{plat::cp936_to_utf8(dump.substr(at + key.size(), end - at - key.size())), ""};
       }},
      // The camera settings -> the photo manager's title (255 characters).
      {"camera title: VqlCamera.ini -> photo manager",
       [](const std::string& t) { return std::string(plat::first_characters(t, 255)); },
       never,
       [](const std::string& t) {
         EXPECT_TRUE(plat::write_private_profile_string("Camera_1", "CameraTitle", t, rec::kCameraIni));
         return Arrival{snapshelf::CameraTitle("1"), ""};
       }},
      // The recorder's camera folder -> housekeeping's file list: the line's
      // camera column (20 bytes of code page 936, "..." after a cut), and
      // the listed line still names its file.
      {"camera folder -> housekeeping's file list",
       [](const std::string& t) {
         const std::string folder = through_cp936(rec::CameraFolderName(t, 1));
         const std::string cp = plat::utf8_to_cp936(folder);
         return cp.size() <= 20 ? folder : plat::cp936_to_utf8(plat::cut_cp936(cp, 17)) + "...";
       },
       never,
       [&](const std::string& t) {
         const std::string folder = rec::CameraFolderName(t, 1);
         const std::string dir = "E:\\Vql-Video\\Image\\HK\\" + folder + "\\" + day;
         EXPECT_TRUE(plat::create_directories(dir));
         EXPECT_TRUE(plat::replace_file_atomic(dir + "\\A-100000-100100-00025.AVI", "avi"));
         const auto files = housekeeping::RecordingTree(plat::DriveType::Fixed).Files("HK", folder, "2026/12/14", "A");
         EXPECT_TRUE(plat::delete_file(dir + "\\A-100000-100100-00025.AVI"));
         if (files.size() != 1) return Arrival{"(not listed)", ""};
         if (files[0].file_path() != dir + "\\A-100000-100100-00025.AVI") return Arrival{"(names another file)", ""};
         std::string shown = files[0].line.substr(0, 21);
         while (!shown.empty() && shown.back() == ' ') shown.pop_back();
         return Arrival{plat::cp936_to_utf8(shown), ""};
       }},
      // The recorder's rename queue -> the playback program's repair: the
      // recording in the camera's folder gets its final name, or the queue
      // refuses a path code page 936 cannot hold and the error log says so.
      {"camera folder: Rename.txt -> playback", [](const std::string& t) { return rec::CameraFolderName(t, 1); },
       [](const std::string& t) { return !cp936_holds(rec::CameraFolderName(t, 1)); },
       [&](const std::string& t) {
         const std::string folder = rec::CameraFolderName(t, 1);
         char name[32];
         std::snprintf(name, sizeof name, "S-1100%02d", ++serial);
         plat::delete_file(rec::kErrorTxt);
         if (renamed_through_the_queue("D:\\Vql-Video\\Image\\HOST\\" + folder + "\\" + day, name, "-110100-00025.AVI"))
           return Arrival{folder, ""};
         return Arrival{"(not renamed)", plat::cp936_to_utf8(plat::read_file(rec::kErrorTxt, 64u << 20).value_or(""))};
       }},
      // A recorder's alarm record (40 bytes) -> the alarm receiver.
      {"user in an alarm record", [](const std::string& t) { return plat::cp936_to_utf8(plat::cp936_field(t, 40)); },
       never,
       [](const std::string& t) {
         bellwatch::AlarmFields f;
         f.user = plat::cp936_field(t, 40);
         return Arrival{plat::cp936_to_utf8(bellwatch::take_alarm_view(bellwatch::make_alarm_packet(f)).user), ""};
       }},
  };
  std::string long_title;
  for (int i = 0; i < 254; ++i) long_title += "门";
  const std::vector<std::string> titles = {
      "1门门门",                 // 7 bytes of code page 936, 10 of UTF-8
      "1" + long_title.substr(0, 15 * 3),  // 31 bytes of code page 936
      "门🚪𠀀X",                 // two characters code page 936 has no code for
      long_title,                // 254 characters
      "1" + long_title.substr(3),  // 254 characters, 507 bytes of code page 936
      "Émile 大门 2",            // a letter code page 936 lacks beside Chinese
  };
  for (const Boundary& b : boundaries) {
    SCOPED_TRACE(b.what);
    for (const std::string& t : titles) {
      SCOPED_TRACE(t.substr(0, 40));
      const Arrival a = b.carry(t);
      EXPECT_TRUE(plat::is_utf8(a.got)) << "cut inside a character";
      if (!a.said.empty()) {
        EXPECT_TRUE(b.may_refuse(t)) << a.said;
        continue;
      }
      EXPECT_FALSE(b.may_refuse(t)) << "refused without a word";
      EXPECT_EQ(a.got, b.expected(t));
    }
  }
}

}  // namespace
