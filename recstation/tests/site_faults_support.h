// The site recording on schedule on every camera at 25 pictures a second,
// and what the fault and viewer tests look at: the file a camera records
// into now and its size.
#pragma once
#include "recstation/tests/site_run_support.h"

namespace siterun {

class SiteFaults : public SiteRun {
 protected:
  void write_schedule_site() {
    rec::Configuration c = base_config();
    for (int n = 1; n <= 4; ++n) {
      rec::RecordSchedule& s = c.schedules[size_t(n)];
      s.WkDaySch = s.WkendSch = true;
      s.WkDayFS = s.WkendFS = 25;
    }
    c.options.MaxRecordFileTime = 60;
    write_config(c);
  }
  // The file a camera records into now (its first name, no end yet).
  std::optional<fs::path> open_file(const std::string& camera) const {
    const std::regex open_name(R"([ARS]-\d{6}\.AVI)");
    const fs::path dir = root_.path() / "D" / "Vql-Video" / "Image";
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
      if (e.is_regular_file() && std::regex_match(e.path().filename().string(), open_name) &&
          e.path().parent_path().parent_path().filename() == camera)
        return e.path();
    return std::nullopt;
  }
  uint64_t open_size(const std::string& camera) const {
    auto p = open_file(camera);
    std::error_code ec;
    return p ? fs::file_size(*p, ec) : 0;
  }
  // Waits (real time) until every camera records.
  void wait_all_recording() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    auto all = [&] {
      for (const char* c : {"Gate", "Back door", "Yard", "Till"})
        if (!open_file(c)) return false;
      return true;
    };
    while (!all() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(all()) << "the cameras did not start recording";
  }
  double clock_seconds() const {
    return std::chrono::duration<double>(plat::clock().monotonic().time_since_epoch()).count();
  }
};

}  // namespace siterun
