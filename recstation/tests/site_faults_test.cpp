// A fault while the site records, on the real clock: a simulated processor
// that falls silent is restarted and its camera records again within 15
// seconds, in the same file.
#include "recstation/tests/site_faults_support.h"

namespace {

using namespace siterun;

TEST_F(SiteFaults, ASilentProcessorIsRestartedAndItsCameraRecordsAgainWithin15Seconds) {
  write_schedule_site();
  start(1, "2026-12-14 10:00:00");
  wait_all_recording();
  std::this_thread::sleep_for(3s);
  ASSERT_GT(open_size("Back door"), 0u);
  // Processor 1 (camera 2, "Back door") falls silent now.
  simhw::ProcessorFaults f = simhw::live_faults(1);
  f.silent_after_s = 1;
  simhw::set_processor_faults(1, f);
  const double silent_at = clock_seconds();
  // What was on its way is written within a second; then nothing comes.
  std::this_thread::sleep_for(2s);
  const uint64_t quiet = open_size("Back door");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(open_size("Back door"), quiet) << "the processor did not fall silent";
  // The restart: pictures again in the camera's file.
  double again_at = 0;
  while (clock_seconds() - silent_at < 40) {
    if (open_size("Back door") > quiet + 20000) {
      again_at = clock_seconds();
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(again_at, 0) << "camera 2 never recorded again";
  // The board library restarts a processor silent for 10 s; the stalled
  // program ends as soon as the restart takes its shared block away.
  std::printf("camera 2 recorded again %.1f s after its processor fell silent\n", again_at - silent_at);
  EXPECT_LE(again_at - silent_at, 15.0);
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(stop(), 0);
  std::vector<std::string> unfinished;
  const auto all = recordings(&unfinished);
  EXPECT_TRUE(unfinished.empty());
  auto cams = by_camera(all);
  ASSERT_EQ(cams["Back door"].size(), 1u) << "the recording went on in its file";
  for (const Recording& r : all) check_recording(r, 0, kLengthTolerance);
}

}  // namespace
