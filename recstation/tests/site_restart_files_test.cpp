// A processor that stops answering and comes back, again and again, while
// the site records on a fast clock: each time it is held down long enough
// that a file change falls inside its restart. Every file keeps a name that
// counts the pictures it holds and an index over all its chunks, and the
// camera records into a new file as soon as its processor answers again.
#include "recstation/tests/site_faults_support.h"

#include "simhw/processor_manager.h"

namespace {

using namespace siterun;

// Slower under the sanitizers: the simulated cards must keep up with the clock.
constexpr int kRate = 10 / int(vqltest::kSlowdown) > 1 ? 10 / int(vqltest::kSlowdown) : 1;
constexpr int kCycles = 3;
// The board library's restart time: 10 s of silence before a restart, and
// 13 s for each wait on the program it starts again. A processor that can
// answer again is back within the wait of the program started just before,
// a new silence if that was the restart's last round, and the new restart's
// wait for the old program's end.
constexpr double kRestartSeconds = 10.0 + 3 * 13.0;

class SiteRestartFiles : public SiteFaults {
 protected:
  void write_sim(bool processor1_answers) {
    std::string ini = sim_ini_;
    if (!processor1_answers) ini += "[Dsp1]\r\nNeverAnswers=1\r\n";
    const fs::path tmp = root_.path() / "simhw.ini.new";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << ini;
    fs::rename(tmp, root_.path() / "simhw.ini");
  }
  // Waits in real time until cond holds or the clock of the recorder has
  // run virtual_seconds; true when it held.
  bool within(double virtual_seconds, const std::function<bool()>& cond) {
    const double from = clock_seconds();
    const auto real_end = std::chrono::steady_clock::now() + 300s;
    while (clock_seconds() - from < virtual_seconds && std::chrono::steady_clock::now() < real_end) {
      if (cond()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return cond();
  }
};

TEST_F(SiteRestartFiles, FilesCutDuringARestartCountTheirPicturesAndTheCameraRecordsAgainWhenItAnswers) {
  rec::Configuration c = base_config();
  for (int n = 1; n <= 4; ++n) {
    rec::RecordSchedule& s = c.schedules[size_t(n)];
    s.WkDaySch = s.WkendSch = true;
  }
  c.options.MaxRecordFileTime = 1;  // a file change every minute
  write_config(c);
  start(kRate, "2026-12-14 10:00:00");
  wait_all_recording();

  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // Its file holds pictures before its processor falls silent.
    ASSERT_TRUE(within(60, [&] { return open_size("Back door") > 40000; })) << "camera 2 records";
    const auto before = open_file("Back door");
    // Processor 1 (camera 2, "Back door") falls silent, and the program
    // that its restarts load does not answer.
    write_sim(false);
    const uint32_t starts = simhw::processor_start_count(1);
    simhw::ProcessorFaults f = simhw::live_faults(1);
    f.silent_after_s = 1;
    simhw::set_processor_faults(1, f);
    ASSERT_TRUE(within(60, [&] { return simhw::processor_start_count(1) > starts; }))
        << "the processor was not restarted";
    // It stays down past a file change: the file is cut while the
    // processor restarts, and no new file can start until it answers.
    ASSERT_TRUE(within(120, [&] { return !open_file("Back door"); })) << "no file change during the restart";
    within(3, [] { return false; });
    EXPECT_FALSE(open_file("Back door"));
    // It answers again: the camera records into a new file.
    write_sim(true);
    const double back_at = clock_seconds();
    ASSERT_TRUE(within(2 * kRestartSeconds * vqltest::kSlowdown, [&] {
      const auto now = open_file("Back door");
      return now && now != before && open_size("Back door") > 20000;
    })) << "camera 2 did not record again";
    const double took = clock_seconds() - back_at;
    std::printf("cycle %d: camera 2 recorded again %.1f s after its processor could answer\n", cycle, took);
    EXPECT_LE(took, kRestartSeconds * vqltest::kSlowdown);
  }
  within(5, [] { return false; });
  ASSERT_EQ(stop(), 0);

  std::vector<std::string> unfinished;
  const auto all = recordings(&unfinished);
  EXPECT_TRUE(unfinished.empty()) << unfinished.size() << " files without their final name";
  auto cams = by_camera(all);
  EXPECT_GE(cams["Back door"].size(), size_t(kCycles + 1));
  for (const Recording& r : all) {
    SCOPED_TRACE(r.host_path);
    auto summary = aviformat::read_summary(r.win_path);
    ASSERT_TRUE(summary) << "no recording header";
    EXPECT_EQ(uint64_t(summary->riff_size) + 8 + aviformat::kTrailerSize, summary->file_size);
    const auto chunks = aviformat::walk_chunks(r.win_path);
    const auto [pictures, fill, speech, first_key] = vqltest::tally_chunks(chunks);
    EXPECT_EQ(uint32_t(r.frames), pictures) << "the name counts the pictures the file holds";
    auto index = aviformat::read_index(r.win_path);
    ASSERT_TRUE(index) << "no index";
    EXPECT_EQ(index->size(), chunks.size());
  }
}

}  // namespace
