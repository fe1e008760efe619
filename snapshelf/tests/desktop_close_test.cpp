// The photo manager's real binary on a desktop with a window manager: the
// close button and the menu's Exit end it; the report's preview (or, on a
// machine without a printer, the notice that says so) closes by Escape and
// by its close button.
#include <gtest/gtest.h>

#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

struct Way {
  const char* name;
  bool close_button;  // else the menu's "Exit(&x)"
};

class PhotoManagerEnd : public DesktopTestWithParam<Way> {};

TEST_P(PhotoManagerEnd, EndsTheProgram) {
  const XWindow w = start({program_path("snapshelf/snapshelf")}, {.title_regex = "^Snapshelf$"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  if (GetParam().close_button) {
    // the window covers the screen it gets with its frame, so its close
    // button is on the screen
    const QRect screen(0, 0, desk_.width(), desk_.height());
    ASSERT_TRUE(desk_.wait_state(w, [&](const WindowState& s) { return s.frame == screen; }))
        << desk_.state(w).frame.x() << "," << desk_.state(w).frame.y() << " " << desk_.state(w).frame.width() << "x"
        << desk_.state(w).frame.height();
    ASSERT_TRUE(desk_.ping(w));
    const QRect button = desk_.frame_buttons(w).close;
    ASSERT_TRUE(screen.contains(button)) << button.x() << "," << button.y();
    EXPECT_TRUE(close_button_ends(w));
  } else {
    ASSERT_TRUE(desk_.key(w, "alt+f"));
    ASSERT_TRUE(desk_.key("x"));
    EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
    EXPECT_TRUE(desk_.wait_closed(w));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, PhotoManagerEnd,
                         ::testing::Values(Way{"CloseButton", true}, Way{"MenuExit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

using PhotoManagerDesktop = DesktopTest;

TEST_F(PhotoManagerDesktop, ThePrintPreviewClosesByEscapeAndByItsCloseButton) {
  const XWindow w = start({program_path("snapshelf/snapshelf")}, {.title_regex = "^Snapshelf$"});
  ASSERT_NE(w, 0u);
  // the preview, or where no printer is installed the notice "Error"
  ASSERT_NO_FATAL_FAILURE(close_each_way(w, {.open = [&](CloseWay) {
    ASSERT_TRUE(desk_.key(w, "alt+f"));
    ASSERT_TRUE(desk_.key("v"));  // "Print View(&v)"
  }}));
}

}  // namespace
}  // namespace vqltest
