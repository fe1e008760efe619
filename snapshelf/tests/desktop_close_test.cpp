// The photo manager's real binary on a desktop with a window manager: the
// close button and the menu's Exit end it; the report's preview (or, on a
// machine without a printer, the notice that says so) closes by Escape and
// by its close button.
#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

struct Way {
  const char* name;
  bool close_button;  // else the menu's "Exit(&x)"
};

class PhotoManagerEnd : public ::testing::TestWithParam<Way> {};

TEST_P(PhotoManagerEnd, EndsTheProgram) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("snapshelf/snapshelf")});
  const XWindow w = prog.window({.title_regex = "^Snapshelf$"});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  ASSERT_TRUE(desk.ping(w));
  if (GetParam().close_button) {
    // the window covers the screen with its frame, so its close button is
    // on the screen
    ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return s.frame == QRect(0, 0, 1280, 1024); }))
        << desk.state(w).frame.x() << "," << desk.state(w).frame.y() << " " << desk.state(w).frame.width() << "x"
        << desk.state(w).frame.height();
    ASSERT_TRUE(desk.ping(w));
    const QRect button = desk.frame_buttons(w).close;
    ASSERT_TRUE(QRect(0, 0, 1280, 1024).contains(button)) << button.x() << "," << button.y();
    ASSERT_TRUE(desk.click_close_button(w));
  } else {
    ASSERT_TRUE(desk.key(w, "alt+f"));
    ASSERT_TRUE(desk.key("x"));
  }
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
  EXPECT_TRUE(desk.wait_closed(w));
}

INSTANTIATE_TEST_SUITE_P(Ways, PhotoManagerEnd,
                         ::testing::Values(Way{"CloseButton", true}, Way{"MenuExit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PhotoManagerDesktop, ThePrintPreviewClosesByEscapeAndByItsCloseButton) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("snapshelf/snapshelf")});
  const XWindow w = prog.window({.title_regex = "^Snapshelf$"});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  for (const char* way : {"Escape", "close button"}) {
    SCOPED_TRACE(way);
    ASSERT_TRUE(desk.key(w, "alt+f"));
    ASSERT_TRUE(desk.key("v"));  // "Print View(&v)"
    // the preview, or where no printer is installed the notice "Error"
    XWindow d = 0;
    const auto deadline = std::chrono::steady_clock::now() + desktop_deadline();
    while (!d && std::chrono::steady_clock::now() < deadline) {
      for (XWindow c : desk.find_windows({.pid = prog.pid()}))
        if (c != w && desk.state(c).viewable) d = c;
      if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(d, 0u) << prog.output();
    if (std::string(way) == "Escape") {
      ASSERT_TRUE(desk.key(d, "Escape"));
    } else {
      ASSERT_TRUE(desk.ping(d));
      ASSERT_TRUE(desk.click_close_button(d));
    }
    ASSERT_TRUE(desk.wait_closed(d)) << desk.title(d) << prog.output();
    ASSERT_TRUE(desk.ping(w));
    EXPECT_TRUE(desk.state(w).viewable);
    EXPECT_TRUE(prog.running());
  }
}

}  // namespace
}  // namespace vqltest
