// The remote client's real binary on a desktop with a window manager: at
// start its window is fitted to the picture size, so that the first picture
// it receives is shown at its own proportions, not squeezed into whatever
// room the window's layout first gave the picture area.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>

#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

// The picture area is the window's only white region (the detail panel is
// black, the menu and status bars grey): its size is the longest run of
// white pixels across a row and down a column.
QSize white_area(const QImage& img) {
  auto white = [&](int x, int y) { return (img.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF; };
  int width = 0, height = 0;
  for (int y = 0; y < img.height(); ++y) {
    int run = 0;
    for (int x = 0; x < img.width(); ++x) width = std::max(width, run = white(x, y) ? run + 1 : 0);
  }
  for (int x = 0; x < img.width(); ++x) {
    int run = 0;
    for (int y = 0; y < img.height(); ++y) height = std::max(height, run = white(x, y) ? run + 1 : 0);
  }
  return QSize(width, height);
}

using RemoteviewFirstSize = DesktopTest;

TEST_F(RemoteviewFirstSize, ThePictureAreaHasThePictureSizeFromTheStart) {
  const XWindow w = start({program_path("remoteview/remoteview")}, {.wm_class = "remoteview"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  // The default picture size of the client: 384 x 288.
  ASSERT_TRUE(desk_.wait_state(w, [&](const WindowState&) { return white_area(desk_.grab(w)) == QSize(384, 288); }))
      << white_area(desk_.grab(w)).width() << "x" << white_area(desk_.grab(w)).height();
  ASSERT_TRUE(desk_.ping(w));
  EXPECT_EQ(white_area(desk_.grab(w)), QSize(384, 288));
}

}  // namespace
}  // namespace vqltest
