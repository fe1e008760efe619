// SIGTERM ends the recorder in order while it records 16 cameras and serves
// four viewers on a clock 60 times faster: exit 0, the close journalled, every
// file it opened finished and named.
#include "recstation/tests/stop_run_support.h"

namespace {

using namespace siterun;

TEST_F(SiteStop, SigtermEndsARecorderWithSixteenCamerasAndFourViewersInOrder) {
  ASSERT_NO_FATAL_FAILURE(write_site(16));
  ASSERT_NO_FATAL_FAILURE(run_once(0, 16, 4, false));
  expect_every_file_named();
}

}  // namespace
