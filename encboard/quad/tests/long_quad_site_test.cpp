// The four-port site on the fast clock (×60) for a whole real minute: eight
// viewers are served pictures in every stretch of five real seconds, with
// the eight cameras of two processors, and with sixty-four cameras on
// sixteen processors (the viewers on the video server's sixteen channels,
// spread over their four processors and each port). The
// processors signal far more often than the recorder's window can take one
// notice a picture; a window's queue that filled would leave every viewer
// without pictures after a few seconds.
#include <vector>

#include "encboard/quad/tests/quad_site_support.h"

namespace {

using namespace quadsite;

constexpr int kMinuteOfSlices = 12;  // of five real seconds each

TEST_F(QuadSite, OnTheFastClockEightViewersOfEightCamerasAreServedForAMinute) {
  std::vector<int> cameras;
  for (int c = 1; c <= kCameras; ++c) cameras.push_back(c);
  viewers_served_throughout(cameras, kMinuteOfSlices);
}

class QuadSiteOfSixtyFourCameras : public QuadSite {
 protected:
  QuadSiteOfSixtyFourCameras() { cameras_ = 64; }
};

TEST_F(QuadSiteOfSixtyFourCameras, OnTheFastClockEightViewersAreServedForAMinute) {
  // The server's channels are the first sixteen cameras: each of their four
  // processors, each port twice.
  viewers_served_throughout({1, 3, 6, 8, 9, 12, 14, 16}, kMinuteOfSlices);
}

}  // namespace
