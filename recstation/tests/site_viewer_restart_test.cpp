// A remote viewer while the site records (a clock 10 times faster) and the
// processor of the camera it watches falls silent and is restarted.
#include "platform/testing/slowdown.h"
#include "recstation/tests/site_viewer_support.h"
#include "simhw/processor_manager.h"

namespace {

using namespace siterun;

// The processor of the viewed camera falls silent; the board library
// restarts it after 10 s of silence. The viewer's pictures come back, each a
// picture of the camera: the restart neither stops the network stream nor
// hands the server an empty picture to send.
TEST_F(SiteFaults, AViewersPicturesComeBackWholeAfterItsCamerasProcessorIsRestarted) {
  write_schedule_site();
  start(10, "2026-12-14 11:00:00");
  wait_all_recording();
  Viewer v;
  ASSERT_TRUE(v.connect(port_, 2));  // camera 2, "Back door", on processor 1
  // Limits on the test's clock, for a loaded machine.
  const std::chrono::seconds kWait = 120s * vqltest::kSlowdown;
  ASSERT_TRUE(v.read_until([&] { return v.decoded >= 10; }, kWait)) << v.pictures << " pictures, " << v.decoded
                                                                  << " decoded";
  EXPECT_EQ(v.empty, 0);

  const uint32_t starts = simhw::processor_start_count(1);
  simhw::ProcessorFaults f = simhw::live_faults(1);
  f.silent_after_s = 1;
  simhw::set_processor_faults(1, f);
  // Silence, then the restart, which starts the processor's program again.
  ASSERT_TRUE(v.read_until([&] { return simhw::processor_start_count(1) > starts; }, kWait))
      << "the silent processor was not restarted";
  const int before = v.decoded;
  EXPECT_TRUE(v.read_until([&] { return v.decoded >= before + 10; }, kWait))
      << "the viewer got " << v.decoded - before << " pictures after the restart";
  EXPECT_EQ(v.empty, 0) << "pictures of nothing reached the viewer";
  v.leave();
  ASSERT_EQ(stop(), 0);
}

}  // namespace
