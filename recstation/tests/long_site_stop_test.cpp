// The recorder at its size on a loaded machine: 32 cameras, 8 viewers and
// busy loops at twice the cores, ten fresh starts each ended by SIGTERM while
// files change: every run ends in order with every file finished and named.
#include "recstation/tests/stop_run_support.h"

namespace {

using namespace siterun;

TEST_F(SiteStop, TenSigtermsEndThirtyTwoCamerasAndEightViewersBesideBusyLoops) {
  ASSERT_NO_FATAL_FAILURE(write_site(32));
  BusyLoops busy(2 * cores());
  for (int run = 0; run < 10; ++run) ASSERT_NO_FATAL_FAILURE(run_once(run, 32, 8, true));
  expect_every_file_named();
}

}  // namespace
