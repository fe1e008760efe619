// The remote client's real binary on a desktop with a window manager: the
// close button of its main window, and its server dialog closed by Escape
// and by its close button.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/children.h"
#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

// The settings give the viewer's place: TOP 100, LEFT 200.
class RemoteviewDesktop : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    std::ofstream out(option_file(), std::ios::binary);
    out << "[SYS]\r\nTOP=100\r\nLEFT=200\r\n";
  }
  std::filesystem::path option_file() const { return root_.path() / "C" / "Windows" / "HOST_Option.Ini"; }
  // The viewer's window once it is shown at the place the settings give; 0
  // when it is not.
  XWindow start_at_saved_place() {
    const XWindow w = start({program_path("remoteview/remoteview")}, {.wm_class = "remoteview"});
    if (!w || !desk_.ping(w)) return 0;
    const bool placed = desk_.wait_state(w, [](const WindowState& s) { return s.client.topLeft() == QPoint(200, 100); });
    EXPECT_TRUE(placed) << desk_.state(w).client.x() << "," << desk_.state(w).client.y();
    return placed ? w : 0;
  }
  void expect_place(const char* top, const char* left) const {
    const std::string ini = read_text(option_file());
    EXPECT_NE(ini.find(top), std::string::npos) << ini;
    EXPECT_NE(ini.find(left), std::string::npos) << ini;
  }
};

// Closed where it opened, the viewer keeps the same place: the next start
// shows it where this one did, not a title bar's height higher each time.
TEST_F(RemoteviewDesktop, TheCloseButtonEndsTheViewerAndItsPlaceStaysTheSameFromStartToStart) {
  QRect first;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const XWindow w = start_at_saved_place();
    ASSERT_NE(w, 0u);
    if (run == 0) first = desk_.state(w).frame;
    EXPECT_EQ(desk_.state(w).frame.topLeft(), first.topLeft());
    EXPECT_TRUE(close_button_ends(w));
    expect_place("TOP=100\r\n", "LEFT=200\r\n");
  }
}

// Dragged by its title bar and closed, the viewer keeps where it was left.
TEST_F(RemoteviewDesktop, AWindowDraggedAndClosedKeepsItsNewPlace) {
  const XWindow w = start_at_saved_place();
  ASSERT_NE(w, 0u);
  const QRect before = desk_.state(w).frame;
  // a hand drags the title bar 50 pixels right and 30 down
  const QPoint grip(before.left() + 60, before.top() + (desk_.state(w).client.top() - before.top()) / 2);
  ASSERT_TRUE(desk_.drag(grip, grip + QPoint(50, 30),
                         [&] { return desk_.state(w).client.topLeft() == QPoint(250, 130); }))
      << desk_.state(w).client.x() << "," << desk_.state(w).client.y();
  EXPECT_TRUE(close_button_ends(w));
  expect_place("TOP=130\r\n", "LEFT=250\r\n");
}

// "remoteview 0" opens the server dialog at first show; leaving it by
// Escape or by its close button connects nowhere and leaves the viewer open.
class ServerDialog : public DesktopTestWithParam<CloseWay> {};

TEST_P(ServerDialog, ClosesByEscapeAndByItsCloseButton) {
  const XWindow d = start({program_path("remoteview/remoteview"), "0"}, {.title = "视频服务器"});
  ASSERT_NE(d, 0u);
  const XWindow w = prog_->window({.title = "Remoteview"});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(close_by(desk_, d, GetParam())) << prog_->output();
  ASSERT_TRUE(stays(w));
  EXPECT_EQ(desk_.title(w), "Remoteview");
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerDialog, ::testing::ValuesIn(kCloseWays), way_name);

}  // namespace
}  // namespace vqltest
