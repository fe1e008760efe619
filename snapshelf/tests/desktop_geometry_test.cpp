// The photo manager's window on the screen it is made for and on a larger
// one, with photos listed: it covers the screen with its frame inside it, no
// control lies under another or is cut by its container, and the first photo
// is centred in the view as "Restore" centres it.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

namespace fs = std::filesystem;

using PhotoManagerGeometry = DesktopScreenTest;

TEST_P(PhotoManagerGeometry, TheWindowFitsTheScreen) {
  const fs::path folder = root_.path() / "C" / "vql-video" / "photo";
  fs::create_directories(folder);
  QImage img(352, 288, QImage::Format_RGB888);
  img.fill(Qt::darkCyan);
  for (const char* name : {"1-20030415-120000.bmp", "2-20030415-120500.bmp"})
    ASSERT_TRUE(img.save(QString::fromStdString((folder / name).string()), "BMP"));
  // Camera titles longer than the thumbnails' column, the selected one's too.
  std::ofstream(root_.path() / "C" / "vql-video" / "VQLCamera.ini")
      << "[Camera_1]\r\nCameraTitle=Car park entrance north, barrier side, looking east\r\n"
      << "[Camera_2]\r\nCameraTitle=Car park entrance north, barrier side\r\n";
  const XWindow w = start({program_path("snapshelf/snapshelf")}, {.title_regex = "^Snapshelf$"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; }));
  ASSERT_TRUE(desk_.ping(w));
  // The large view's mouse surface (Image2) lies over the picture (Image1),
  // and the selection frame (Shape1) is drawn around the selected thumbnail
  // (the first) with its labels, the long title's too: the check holds it
  // to surrounding them.
  GeometryRules rules{.overlaps = {{"Image1", "Image2", "the view's mouse surface lies over its picture"}}};
  for (const char* part : {"MiniPanel0", "MiniTitle0", "MiniTime0"})
    rules.overlaps.push_back({"Shape1", part, "the selection frame surrounds a thumbnail", GeometryRules::Lay::Surrounds});
  EXPECT_TRUE(geometry_fits(desk_, w, rules));
  // The first photo stands where "Restore" puts it: centred in the view the
  // window has on this screen.
  QRect view, picture;
  for (const Control& c : desk_.controls(w)) {
    if (c.name == "Image2") view = c.rect;
    if (c.name == "Image1") picture = c.rect;
  }
  ASSERT_FALSE(view.isEmpty());
  EXPECT_EQ(picture, QRect(view.x() + (view.width() - 352) / 2, view.y() + (view.height() - 288) / 2, 352, 288));
}

INSTANTIATE_TEST_SUITE_P(Screens, PhotoManagerGeometry, ::testing::ValuesIn(kScreens), screen_name);

}  // namespace
}  // namespace vqltest
