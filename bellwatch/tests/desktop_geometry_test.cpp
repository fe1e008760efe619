// The alarm receiver's main window on the screen it is made for and on a
// larger one: brought out of its place (no tray here), it lies inside the
// screen with no control under another or cut by its container.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/children.h"
#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

class BellwatchGeometry : public DesktopScreenTest {
 protected:
  void SetUp() override {
    DesktopScreenTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream out(root_.path() / "platform.ini", std::ios::binary);
    out << "[Ports]\r\n9002=" << free_port() << "\r\n";
  }
};

TEST_P(BellwatchGeometry, TheMainWindowFitsTheScreen) {
  const XWindow w = start_only({program_path("bellwatch/bellwatch")}).window({.title = "Alarm Recive V1.1"});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.activate(w));
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && !s.minimized; }));
  ASSERT_TRUE(desk_.ping(w));
  EXPECT_TRUE(geometry_fits(desk_, w));
}

INSTANTIATE_TEST_SUITE_P(Screens, BellwatchGeometry, ::testing::ValuesIn(kScreens), screen_name);

}  // namespace
}  // namespace vqltest
