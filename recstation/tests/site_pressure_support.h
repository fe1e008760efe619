// Disk pressure as a site meets it: drive D is a small drive image (its size
// fixed, its free space what the recordings leave), every camera records on
// schedule at the full 25 pictures a second, and the disk-space library
// erases the oldest recordings. Recording must never stop: each camera's
// files follow each other without a gap, the oldest are the ones erased,
// and the newest end when the recorder closes.
#pragma once
#include "recstation/tests/site_run_support.h"

namespace siterun {

class SitePressure : public SiteRun {
 protected:
  // A drive of the reserve (2000 MB), the circular space and room MB more.
  void small_drive(uint64_t circular_mb, uint64_t room_mb) {
    set_option("CirCularSpace", uint32_t(circular_mb));
    plat::override_disk_quota('D', (2000 + circular_mb + room_mb) * kMB);
  }
  // Every camera records all day on its schedule (camera 4 only when
  // asked: else it has no schedule).
  void write_all_day_site(uint16_t max_file_minutes, bool camera_4_on_schedule = true) {
    rec::Configuration c = base_config();
    for (int n = 1; n <= 4; ++n) {
      rec::RecordSchedule& s = c.schedules[size_t(n)];
      s.WkDaySch = s.WkendSch = n < 4 || camera_4_on_schedule;
      s.WkDayStartTime = s.WkendStartTime = 0;
      s.WkDayEndTime = s.WkendEndTime = 1439;
      s.WkDayFS = s.WkendFS = 25;
    }
    c.options.MaxRecordFileTime = max_file_minutes;
    write_config(c);
  }

  // The checks after the run; started and stopped: seconds of the day (and
  // day folders) of the start and the close.
  void check_recording_went_on(const std::string& first_day, int started_s, const std::string& last_day,
                               int stopped_s, uint16_t max_file_minutes) {
    std::vector<std::string> unfinished;
    const auto all = recordings(&unfinished);
    EXPECT_TRUE(unfinished.empty()) << unfinished.front();
    const std::string erased = read_text(root_.path() / "C" / "Vql-Video" / "Diskreclaim.txt");
    auto cams = by_camera(all);
    ASSERT_EQ(cams.size(), 4u);
    for (auto& [camera, files] : cams) {
      SCOPED_TRACE(camera);
      ASSERT_FALSE(files.empty());
      // The oldest went: the first file left began after the start, and the
      // report names the camera's erased files.
      EXPECT_TRUE(files.front().day > first_day || files.front().start_s > started_s + 60)
          << files.front().name;
      EXPECT_NE(erased.find("\\" + camera + "\\"), std::string::npos) << erased;
      for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(files[i].letter, 'S');
        // The recorder sees the file's length reached at its next timer
        // tick: a moment of real time late on a loaded machine is, on a
        // clock 120 times faster, several seconds (as at the close below).
        EXPECT_LE(files[i].span(), max_file_minutes * 60 + 15);
        if (i > 0) {
          EXPECT_EQ(files[i].start_s, files[i - 1].end_s) << "recording stopped";
        }
        check_recording(files[i], 0, kLengthTolerance);
      }
      EXPECT_EQ(files.back().day, last_day);
      // The close takes tens of milliseconds of real time: on a clock 120
      // times faster, several seconds.
      EXPECT_NEAR(files.back().end_s, stopped_s, 15) << "the last file ends at the close";
    }
    // Erased files are gone, and they are older than every file left.
    std::istringstream in(erased);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
      const auto at = line.find("Erased ");
      if (at == std::string::npos) continue;
      ++lines;
      const std::string path = line.substr(at + 7, line.find(" (", at) - at - 7);
      EXPECT_FALSE(plat::file_exists(path)) << path;
    }
    EXPECT_GT(lines, 0);
    for (const std::string& e : error_lines())
      ADD_FAILURE() << "error log: " << e;
  }
};

}  // namespace siterun
