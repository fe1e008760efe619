// The housekeeping program's real binary on a desktop with a window manager:
// the close button of its window ends it; the notice of a backup with no
// target drive chosen closes by Escape and by its close button.
#include <gtest/gtest.h>

#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

constexpr const char* kTitle = "House Keeping Ver 1.1";

TEST(HousekeepingDesktop, TheCloseButtonEndsTheProgram) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("housekeeping/housekeeping"), "Kos"});
  const XWindow w = prog.window({.title = kTitle});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  EXPECT_EQ(desk.state(w).client.size(), QSize(650, 353));
  ASSERT_TRUE(desk.ping(w));
  ASSERT_TRUE(desk.click_close_button(w));
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
  EXPECT_TRUE(desk.wait_closed(w));
}

// "Start" on the Back Up page with no backup drive chosen only says so (a
// notice under the program's name); the notice goes by Escape or by its
// close button, and the window stays.
TEST(HousekeepingDesktop, TheNoTargetNoticeClosesByEscapeAndByItsCloseButton) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("housekeeping/housekeeping"), "Kos"});
  const XWindow w = prog.window({.title = kTitle});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  for (const char* way : {"Escape", "close button"}) {
    SCOPED_TRACE(way);
    desk.click(w, 509, 326);  // "Start", in the fixed window's lower right
    const XWindow d = prog.window({.title_regex = "^House Keeping$"});
    ASSERT_NE(d, 0u) << prog.output();
    ASSERT_TRUE(desk.wait_viewable(d));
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
  }
  // and its "Cancel" ends the program
  desk.click(w, 589, 326);
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
}

}  // namespace
}  // namespace vqltest
