// Kept alarm recordings on a small drive (a clock 60 times faster): drive D
// holds 2048 MB, so the 2000 MB reserve leaves 48 MB for recordings, and the
// alarm recordings kept there (DeleteAlarmFiles off, the default) take 57 MB
// of it. No camera can start a file. The recorder says so, never silently:
// each camera that cannot start a file once per spell, and once per spell,
// in the error log and in the disk-space library's report, the drive, the
// room the alarm recordings take and the cameras that cannot record. The
// alarm recordings go (the operator erases them) and every camera records
// again; they come back and the next spell is said again. Drive E, smaller
// than the reserve, is said once with its reason.
//
// A 2500 MB drive, whose circular space it cannot hold: the disk-space
// library keeps 2250 MB free and leaves 250 MB for recordings, 249 MB of
// them kept alarm recordings. Every camera starts its files, and each
// finished file is erased at once. That is said too, once per spell, with
// the drive and the cameras whose recordings cannot be kept. A camera that
// starts recording later in that spell comes to lose its files too: it is
// said by itself, once. A camera still asked to record whose files cannot
// be made for a while stays in its spell.
#include "platform/ini.h"
#include "platform/recording_names.h"
#include "recstation/recording/main_thread.h"
#include "recstation/recording/record_control.h"
#include "recstation/state/shared_routines.h"
#include "recstation/tests/site_pressure_support.h"

namespace {

using namespace siterun;

const char* const kTitles[] = {"", "Gate", "Back door", "Yard", "Till"};

class SiteKeptAlarms : public SitePressure {
 protected:
  fs::path alarm_day() const {
    return root_.path() / "D" / "Vql-Video" / "Image" / plat::clean_folder_name(rec::ReadComputerName(), "TKX5100") /
           "Back door" / "20261213";
  }
  // Three alarm recordings of 19 MB (or mb) from the day before (sparse:
  // the drive's size counts them whole).
  void alarm_recordings_kept(uint64_t mb = 19) const {
    fs::create_directories(alarm_day());
    for (const char* name : {"A-100000-100500-00100.AVI", "A-110000-110500-00100.AVI", "A-120000-120500-00100.AVI"}) {
      std::ofstream(alarm_day() / name, std::ios::binary | std::ios::trunc);
      fs::resize_file(alarm_day() / name, mb * kMB);
    }
  }
  // The finished schedule files of camera n on the day.
  int finished_files(int n) const {
    const fs::path day = alarm_day().parent_path().parent_path() / kTitles[n] / "20261214";
    std::error_code ec;
    int files = 0;
    for (auto it = fs::directory_iterator(day, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      files += name.rfind("S-", 0) == 0 && name.size() > 12;
    }
    return files;
  }
  std::string error_text() const { return read_text(root_.path() / "C" / "Vql-Video" / "Error.txt"); }
  std::string reclaim_text() const { return read_text(root_.path() / "C" / "Vql-Video" / "Diskreclaim.txt"); }
  // Lets the recorder's clock run for d.
  static void clock_runs(std::chrono::seconds d) {
    const plat::WallTime until = plat::clock().wall() + d;
    while (plat::clock().wall() < until) std::this_thread::sleep_for(20ms);
  }
  // Waits (real time, generously) until done() holds.
  bool wait_until(const std::function<bool()>& done) const {
    const auto end = std::chrono::steady_clock::now() + 120s * vqltest::kSlowdown;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return done();
  }
  // Waits until a pass of the recording thread has run whole since the
  // call: each pass first writes its clock second to Thread.ini, so the
  // second new stamp is written after the first new pass has ended.
  void a_recording_pass_runs() const {
    auto stamp = [] {
      return plat::get_private_profile_string(rec::kThreadRunSection, rec::kMainThreadInKey, "", rec::kThreadIni);
    };
    for (int changes = 0; changes < 2; ++changes) {
      const std::string seen = stamp();
      ASSERT_TRUE(wait_until([&] { return stamp() != seen; })) << "the recording thread runs no pass";
    }
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  static std::string camera_line(int n) {
    return "Camera " + std::to_string(n) + " (" + kTitles[n] + ") cannot start a file for lack of space: " +
           "no recording drive has more than the 2000 MB reserve free (D: ";
  }
  static constexpr const char* kDriveLine =
      "Drive D: kept alarm recordings take 57 MB of the 48 MB it has for recordings above the 2000 MB reserve "
      "and leave less than one span of every recording camera needs; cannot record: ";
  // The 2500 MB drive whose kept alarm recordings (249 MB) leave the
  // cameras' files no room: each finished file is erased at once. Camera 4
  // records on its schedule only when asked.
  void start_on_a_drive_that_erases_at_once(bool camera_4_on_schedule = true) {
    write_all_day_site(1, camera_4_on_schedule);
    set_option("Drive", 1u << 3);
    set_option("CirCularSpace", 1000u);
    plat::override_disk_quota('D', 2500 * kMB);
    alarm_recordings_kept(83);
    start(60, "2026-12-14 09:00:00");
  }
  static constexpr const char* kErasingLine =
      "Drive D: kept alarm recordings take 249 MB of the 250 MB it keeps for recordings and leave less than one "
      "span of every recording camera needs; their finished files are erased at once, recordings cannot be kept: ";
  // The times camera n is named in text as losing its files: by a line of
  // drive D (its names end the line, then the error code in Error.txt) or
  // by a line of its own.
  static int times_named_erasing(const std::string& text, int n) {
    const std::string label = "Camera " + std::to_string(n) + " (" + kTitles[n] + ")";
    int named = count(text, label + " cannot keep its recordings");
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(kErasingLine);
      if (at == std::string::npos) continue;
      std::string names = line.substr(at + std::string(kErasingLine).size());
      if (!names.empty() && names.back() == '\r') names.pop_back();
      const std::string code = " ErrCode:28";
      if (names.size() >= code.size() && names.compare(names.size() - code.size(), code.size(), code) == 0)
        names.resize(names.size() - code.size());
      for (size_t from = 0;;) {
        const size_t comma = names.find(", ", from);
        named += names.substr(from, comma == std::string::npos ? std::string::npos : comma - from) == label;
        if (comma == std::string::npos) break;
        from = comma + 2;
      }
    }
    return named;
  }
  // Every camera is named `spells` times in Error.txt and in the disk-space
  // library's report.
  bool every_camera_named_erasing(int spells) const {
    for (int n = 1; n <= 4; ++n)
      if (times_named_erasing(error_text(), n) != spells || times_named_erasing(reclaim_text(), n) != spells)
        return false;
    return true;
  }
  // Camera 2 alone records all day, in files of a minute, on drive D of
  // 2500 MB, whose kept alarm recordings (249 MB) leave its files no room;
  // with alarm, its alarm input starts alarm files.
  void start_camera_2_alone(bool alarm) {
    rec::Configuration c = base_config();
    rec::RecordSchedule& s = c.schedules[2];
    s.WkDaySch = s.WkendSch = true;
    s.WkDayStartTime = s.WkendStartTime = 0;
    s.WkDayEndTime = s.WkendEndTime = 1439;
    s.WkDayFS = s.WkendFS = 25;
    s.AlarmOn = alarm;
    s.AlarmRecordingSec = 10;
    c.options.MaxRecordFileTime = 1;
    write_config(c);
    set_option("Drive", 1u << 3);
    set_option("CirCularSpace", 1000u);
    plat::override_disk_quota('D', 2500 * kMB);
    alarm_recordings_kept(83);
    start(60, "2026-12-14 09:00:00");
    ASSERT_TRUE(wait_until([&] { return count(error_text(), kKeptLine) == 1; })) << error_text() << reclaim_text();
  }
  static constexpr const char* kKeptLine = "Drive D: kept alarm recordings take ";
  // Stops the recorder: the drive's line was said once per spell in both
  // logs, and camera 2 named once per spell, by it.
  void stop_and_expect_camera_2_said(int spells) {
    ASSERT_EQ(stop(), 0);
    const std::string e = error_text();
    EXPECT_EQ(count(e, kKeptLine), spells) << e;
    EXPECT_EQ(count(reclaim_text(), kKeptLine), spells) << reclaim_text();
    EXPECT_EQ(count(e, "cannot keep its recordings"), 0) << e;
    EXPECT_EQ(times_named_erasing(e, 2), spells) << e;
  }
  // Every camera has a schedule file of the day open or finished.
  bool every_camera_records() const {
    for (int n = 1; n <= 4; ++n) {
      const fs::path day = alarm_day().parent_path().parent_path() / kTitles[n] / "20261214";
      std::error_code ec;
      bool any = false;
      for (auto it = fs::directory_iterator(day, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        any = any || it->path().filename().string().rfind("S-", 0) == 0;
      if (!any) return false;
    }
    return true;
  }
};

TEST_F(SiteKeptAlarms, CamerasWithoutRoomAreNamedOncePerSpell) {
  write_all_day_site(1);
  set_option("Drive", 1u << 3 | 1u << 4);
  root_.make_drive('E');
  plat::override_disk_quota('D', 2048 * kMB);
  plat::override_disk_quota('E', 1500 * kMB);
  alarm_recordings_kept();
  start(60, "2026-12-14 09:00:00");

  // The first spell: from the start no camera can record. The line goes to
  // the error log, then to the disk-space library's report.
  ASSERT_TRUE(wait_until([&] {
    return count(error_text(), kDriveLine) == 1 && count(reclaim_text(), kDriveLine) == 1;
  })) << error_text() << reclaim_text();
  // The drive's line names the cameras refused a file by then, each of
  // which has said so first (all four, unless a loaded machine opened a
  // camera's channel late: that one says its own line after), with the
  // same names in both logs.
  {
    const std::string e = error_text();
    const size_t at = e.find(kDriveLine);
    const size_t end = e.find(" ErrCode:28", at);
    ASSERT_NE(end, std::string::npos) << e;
    const std::string names = e.substr(at + std::string(kDriveLine).size(), end - at - std::string(kDriveLine).size());
    EXPECT_NE(names.find("Camera "), std::string::npos) << e;
    EXPECT_EQ(count(reclaim_text(), kDriveLine + names + "\r\n"), 1) << reclaim_text();
    for (int n = 1; n <= 4; ++n) {
      const std::string label = "Camera " + std::to_string(n) + " (" + kTitles[n] + ")";
      if (names.find(label) != std::string::npos) {
        EXPECT_LT(e.find(camera_line(n)), at) << n << "\n" << e;
      }
    }
  }
  for (int n = 1; n <= 4; ++n) {
    ASSERT_TRUE(wait_until([&] { return count(error_text(), camera_line(n)) >= 1; })) << n << "\n" << error_text();
    EXPECT_EQ(count(error_text(), camera_line(n)), 1) << n << "\n" << error_text();
  }

  // The operator erases the alarm recordings: every camera records again,
  // and the recorder sees them all recording, which ends the spell.
  fs::remove_all(alarm_day());
  ASSERT_TRUE(wait_until([&] { return every_camera_records(); })) << error_text();
  a_recording_pass_runs();

  // They come back; at their next file change the cameras find no room.
  alarm_recordings_kept();
  ASSERT_TRUE(wait_until([&] {
    const std::string e = error_text();
    if (count(e, kDriveLine) != 2) return false;
    for (int n = 1; n <= 4; ++n)
      if (count(e, camera_line(n)) != 2) return false;
    return true;
  })) << error_text();
  // Two clock minutes more, of passes that meet the same want of room.
  clock_runs(std::chrono::minutes(2));
  ASSERT_EQ(stop(), 0);

  const std::string e = error_text();
  EXPECT_EQ(count(e, kDriveLine), 2) << e;
  EXPECT_EQ(count(reclaim_text(), kDriveLine), 2) << reclaim_text();
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(count(e, camera_line(n)), 2) << n << "\n" << e;
  // The drive's line names only cameras that cannot record.
  std::istringstream in(e);
  for (std::string line; std::getline(in, line);) {
    const size_t at_line = line.find(kDriveLine);
    if (at_line == std::string::npos) continue;
    const std::string named = line.substr(at_line + std::string(kDriveLine).size());
    EXPECT_NE(named.find("Camera "), std::string::npos) << line;
  }
  EXPECT_EQ(count(e, "Drive E: is not recorded on: its 1500 MB in all are less than the 2000 MB reserve a "
                     "recording drive keeps free ErrCode:0"),
            1)
      << e;
}

// The cameras start together, but a loaded machine may start one late, or
// slow a file change of one: a camera that comes to lose its files ten clock
// seconds or more after the others is said by a line of its own (as the
// next case shows). Either way each camera is named once per spell.
TEST_F(SiteKeptAlarms, CamerasWhoseFilesAreErasedAtOnceAreNamedOncePerSpell) {
  start_on_a_drive_that_erases_at_once();
  const std::string drive_line = kErasingLine;
  ASSERT_TRUE(wait_until([&] { return count(error_text(), drive_line) == 1 && every_camera_named_erasing(1); }))
      << error_text() << reclaim_text();
  EXPECT_EQ(count(error_text(), drive_line), 1) << error_text();
  EXPECT_EQ(count(reclaim_text(), drive_line), 1) << reclaim_text();

  // The operator erases the alarm recordings: every camera keeps its files.
  fs::remove_all(alarm_day());
  ASSERT_TRUE(wait_until([&] {
    for (int n = 1; n <= 4; ++n)
      if (finished_files(n) < 2) return false;
    return true;
  })) << error_text();
  // Half a clock minute on, the recorder has seen the drive with room (it
  // looks every ten clock seconds while no camera loses its files): the
  // spell has ended. They come back: the next spell is said again, once.
  clock_runs(std::chrono::seconds(30));
  alarm_recordings_kept(83);
  ASSERT_TRUE(wait_until([&] { return count(error_text(), drive_line) == 2 && every_camera_named_erasing(2); }))
      << error_text() << reclaim_text();
  clock_runs(std::chrono::minutes(3));
  ASSERT_EQ(stop(), 0);

  const std::string e = error_text();
  EXPECT_EQ(count(e, drive_line), 2) << e;
  EXPECT_EQ(count(reclaim_text(), drive_line), 2) << reclaim_text();
  // Each line of the drive names at least one camera, with its code.
  std::istringstream in(e);
  for (std::string line; std::getline(in, line);) {
    if (line.find(drive_line) == std::string::npos) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_NE(line.find(drive_line + "Camera "), std::string::npos) << line;
    EXPECT_EQ(line.rfind(" ErrCode:28"), line.size() - std::string(" ErrCode:28").size()) << line;
  }
  // Named once per spell, and never again in three clock minutes more.
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(times_named_erasing(e, n), 2) << n << "\n" << e;
    EXPECT_EQ(times_named_erasing(reclaim_text(), n), 2) << n << "\n" << reclaim_text();
  }
  // Every camera could start its files all along.
  EXPECT_EQ(count(e, "cannot start a file"), 0) << e;
  EXPECT_EQ(count(e, "cannot record: "), 0) << e;
}

TEST_F(SiteKeptAlarms, ACameraThatComesToLoseItsFilesLaterInTheSpellIsSaidByItselfOnce) {
  // Cameras 1 to 3 record all day; camera 4 has no schedule and is started
  // by its record button once the drive's line is said.
  start_on_a_drive_that_erases_at_once(false);
  ASSERT_TRUE(wait_until([&] { return count(error_text(), "Drive D: kept alarm recordings take ") == 1; }))
      << error_text() << reclaim_text();
  EXPECT_EQ(times_named_erasing(error_text(), 4), 0) << error_text();
  record_button(4, true);
  const std::string camera_4 =
      "Camera 4 (Till) cannot keep its recordings: its finished files are erased at once, kept alarm recordings "
      "taking the room kept for recordings";
  ASSERT_TRUE(wait_until([&] { return count(error_text(), camera_4) == 1; })) << error_text();
  // Three clock minutes more of files erased at once: nothing more is said.
  clock_runs(std::chrono::minutes(3));
  ASSERT_EQ(stop(), 0);

  const std::string e = error_text();
  EXPECT_EQ(count(e, "Drive D: kept alarm recordings take "), 1) << e;
  EXPECT_EQ(count(e, camera_4 + " ErrCode:28"), 1) << e;
  EXPECT_EQ(count(reclaim_text(), camera_4), 1) << reclaim_text();
  // Camera 4 by its own line only; the cameras that lost their files from
  // the start once each (the drive's line names those that lost them
  // together, as the case above shows).
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(times_named_erasing(e, n), 1) << n << "\n" << e;
    EXPECT_EQ(times_named_erasing(reclaim_text(), n), 1) << n << "\n" << reclaim_text();
  }
  EXPECT_EQ(count(e, "cannot start a file"), 0) << e;
}

// A camera that switches between alarm and schedule files while the kept
// alarm recordings stay is in one spell: its alarm files are kept whatever
// the room, so that one is still there says nothing of the room its
// schedule files lack. The drive's line is said once.
TEST_F(SiteKeptAlarms, ACameraSwitchingBetweenAlarmAndScheduleFilesStaysInOneSpell) {
  ASSERT_NO_FATAL_FAILURE(start_camera_2_alone(true));
  const fs::path today = alarm_day().parent_path() / "20261214";
  auto alarm_files = [&] {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator(today, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      n += it->path().filename().string().rfind("A-", 0) == 0;
    return n;
  };
  // Two alarms, each an alarm file kept, then schedule files erased at once
  // for three clock minutes. An alarm lasts until the test sees its file;
  // on a loaded machine that can be more than the minute a file may last,
  // so one alarm may leave two files. Each is kept.
  int kept = 0;
  for (int alarm = 1; alarm <= 2; ++alarm) {
    alarm_inputs(0x02);
    ASSERT_TRUE(wait_until([&] { return alarm_files() > kept; })) << error_text();
    alarm_inputs(0);
    clock_runs(std::chrono::minutes(3));
    EXPECT_GE(alarm_files(), kept + 1);
    kept = alarm_files();
  }
  stop_and_expect_camera_2_said(1);
  EXPECT_EQ(alarm_files(), kept);
  EXPECT_GE(kept, 2);
}

// A camera asked to record whose files cannot be made for a while (here
// its day's folder cannot be made: a file has its name) is still in the
// spell: once it records again and its files are erased at once, nothing
// new is said.
TEST_F(SiteKeptAlarms, ACameraWhoseFilesCannotBeMadeForAWhileStaysInItsSpell) {
  ASSERT_NO_FATAL_FAILURE(start_camera_2_alone(false));
  const fs::path today = alarm_day().parent_path() / "20261214";
  fs::rename(today, today.string() + "-moved");
  std::ofstream(today, std::ios::binary).put('x');
  // Half a clock minute without a file: the recorder looks at the drive
  // more than once meanwhile.
  ASSERT_TRUE(wait_until([&] { return count(error_text(), "Record file moved away while recording") >= 1; }))
      << error_text();
  clock_runs(std::chrono::seconds(30));
  a_recording_pass_runs();
  // It records again, and its files are erased at once again.
  const std::string erased = "Erased D:\\Vql-Video\\Image\\" +
                             plat::clean_folder_name(rec::ReadComputerName(), "TKX5100") + "\\Back door\\20261214\\S-";
  const int erased_before = count(reclaim_text(), erased);
  fs::remove(today);
  ASSERT_TRUE(wait_until([&] { return count(reclaim_text(), erased) > erased_before; })) << reclaim_text();
  clock_runs(std::chrono::minutes(2));
  stop_and_expect_camera_2_said(1);
}

// The alarm recordings taken away ends the spell, even before a camera has
// kept two files in a row; when they come back, that is said again, once.
TEST_F(SiteKeptAlarms, AlarmRecordingsTakenAwayForLessThanTwoFilesEndTheSpell) {
  ASSERT_NO_FATAL_FAILURE(start_camera_2_alone(false));
  fs::remove_all(alarm_day());
  // Half a clock minute: the recorder looks at the drive every ten.
  clock_runs(std::chrono::seconds(30));
  a_recording_pass_runs();
  alarm_recordings_kept(83);
  ASSERT_TRUE(wait_until([&] { return count(error_text(), kKeptLine) == 2 && count(reclaim_text(), kKeptLine) == 2; }))
      << error_text() << reclaim_text();
  clock_runs(std::chrono::minutes(2));
  stop_and_expect_camera_2_said(2);
}

}  // namespace
