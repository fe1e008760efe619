// The remote client's real binary on a desktop with a window manager: the
// close button of its main window, and its server dialog closed by Escape
// and by its close button.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/testing/children.h"
#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

std::filesystem::path option_file(const TempRoot& root) { return root.path() / "C" / "Windows" / "HOST_Option.Ini"; }

// The viewer's window once it is shown at the place the settings give
// (TOP 100, LEFT 200); 0 when it is not.
XWindow start_at_saved_place(const Desktop& desk, DesktopProgram& prog) {
  const XWindow w = prog.window({.wm_class = "remoteview"});
  EXPECT_NE(w, 0u) << prog.output();
  if (!w || !desk.ping(w)) return 0;
  const bool placed = desk.wait_state(
      w, [](const WindowState& s) { return s.viewable && s.client.topLeft() == QPoint(200, 100); });
  EXPECT_TRUE(placed) << desk.state(w).client.x() << "," << desk.state(w).client.y();
  return placed ? w : 0;
}

void write_place(const TempRoot& root) {
  std::ofstream out(option_file(root), std::ios::binary);
  out << "[SYS]\r\nTOP=100\r\nLEFT=200\r\n";
}

// Closed where it opened, the viewer keeps the same place: the next start
// shows it where this one did, not a title bar's height higher each time.
TEST(RemoteviewDesktop, TheCloseButtonEndsTheViewerAndItsPlaceStaysTheSameFromStartToStart) {
  TempRoot root;
  write_place(root);
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  QRect first;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    DesktopProgram prog(desk, {program_path("remoteview/remoteview")});
    const XWindow w = start_at_saved_place(desk, prog);
    ASSERT_NE(w, 0u);
    if (run == 0) first = desk.state(w).frame;
    EXPECT_EQ(desk.state(w).frame.topLeft(), first.topLeft());
    ASSERT_TRUE(desk.click_close_button(w));
    EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
    EXPECT_TRUE(desk.wait_closed(w));
    const std::string ini = read_text(option_file(root));
    EXPECT_NE(ini.find("TOP=100\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LEFT=200\r\n"), std::string::npos) << ini;
  }
}

// Dragged by its title bar and closed, the viewer keeps where it was left.
TEST(RemoteviewDesktop, AWindowDraggedAndClosedKeepsItsNewPlace) {
  TempRoot root;
  write_place(root);
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("remoteview/remoteview")});
  const XWindow w = start_at_saved_place(desk, prog);
  ASSERT_NE(w, 0u);
  const QRect before = desk.state(w).frame;
  // a hand drags the title bar 50 pixels right and 30 down
  const QPoint grip(before.left() + 60, before.top() + (desk.state(w).client.top() - before.top()) / 2);
  ASSERT_TRUE(desk.drag(grip, grip + QPoint(50, 30),
                        [&] { return desk.state(w).client.topLeft() == QPoint(250, 130); }))
      << desk.state(w).client.x() << "," << desk.state(w).client.y();
  ASSERT_TRUE(desk.ping(w));
  ASSERT_TRUE(desk.click_close_button(w));
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
  const std::string ini = read_text(option_file(root));
  EXPECT_NE(ini.find("TOP=130\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("LEFT=250\r\n"), std::string::npos) << ini;
}

// "remoteview 0" opens the server dialog at first show; leaving it by
// Escape or by its close button connects nowhere and leaves the viewer open.
TEST(RemoteviewDesktop, TheServerDialogClosesByEscapeAndByItsCloseButton) {
  for (const char* way : {"Escape", "close button"}) {
    SCOPED_TRACE(way);
    TempRoot root;
    Desktop desk;
    VQL_REQUIRE_DESKTOP(desk);
    DesktopProgram prog(desk, {program_path("remoteview/remoteview"), "0"});
    const XWindow d = prog.window({.title = "视频服务器"});
    ASSERT_NE(d, 0u) << prog.output();
    ASSERT_TRUE(desk.wait_viewable(d));
    const XWindow w = prog.window({.title = "Remoteview"});
    ASSERT_NE(w, 0u) << prog.output();
    if (std::string(way) == "Escape") {
      ASSERT_TRUE(desk.key(d, "Escape"));
    } else {
      ASSERT_TRUE(desk.ping(d));
      ASSERT_TRUE(desk.click_close_button(d));
    }
    ASSERT_TRUE(desk.wait_closed(d)) << prog.output();
    ASSERT_TRUE(desk.ping(w));
    EXPECT_TRUE(desk.state(w).viewable);
    EXPECT_TRUE(prog.running());
    EXPECT_EQ(desk.title(w), "Remoteview");
  }
}

}  // namespace
}  // namespace vqltest
