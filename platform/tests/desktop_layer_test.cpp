// The desktop helper itself, on a small real program (desktop-probe): it
// finds windows, clicks, types, closes through the frame and the window
// manager, reads the window manager's states and grabs the screen.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

std::vector<std::string> probe(std::vector<std::string> args = {}) {
  args.insert(args.begin(), program_path("platform/desktop-probe"));
  return args;
}

// Waits until the program's output holds `text`.
bool wait_output(const DesktopProgram& p, const std::string& text) {
  return wait_until([&] { return p.output().find(text) != std::string::npos; });
}

using DesktopLayer = DesktopTest;

// A screen larger than the default.
class LargeDesktop : public DesktopTest {
 protected:
  LargeDesktop() : DesktopTest(1600, 1200) {}
};

TEST_F(DesktopLayer, FindsTheWindowByClassAndTitleAndItsCloseButtonEndsTheProgram) {
  const XWindow w = start(probe(), {.wm_class = "desktop-probe", .title = "probe"});
  ASSERT_NE(w, 0u);
  EXPECT_EQ(desk_.title(w), "Desktop probe");
  EXPECT_EQ(desk_.wm_class(w).first, "desktop-probe");
  EXPECT_EQ(desk_.find_window({.title_regex = "^Desktop pro+be$"}, std::chrono::milliseconds(0)), w);
  EXPECT_EQ(desk_.find_window({.title = "no such window"}, std::chrono::milliseconds(0)), 0u);
  ASSERT_TRUE(desk_.wait_viewable(w));
  const WindowState s = desk_.state(w);
  EXPECT_EQ(s.client.size(), QSize(300, 200));
  EXPECT_TRUE(s.frame.contains(s.client));
  EXPECT_GT(s.frame.height(), s.client.height()) << "openbox gives it a title bar";
  ASSERT_TRUE(desk_.click_close_button(w));
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
  EXPECT_EQ(prog_->output(), "main closed\n");
}

TEST_F(DesktopLayer, KeysAndTypedTextReachTheFocusedWindow) {
  const XWindow w = start_only(probe()).window();
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.activate(w));
  ASSERT_TRUE(desk_.type("Hello, World 42! (A&b) ü"));
  ASSERT_TRUE(desk_.key("Return"));
  ASSERT_TRUE(wait_output(*prog_, "typed: ")) << prog_->output();
  ASSERT_TRUE(desk_.ping(w));
  EXPECT_EQ(prog_->output(), "typed: Hello, World 42! (A&b) ü\n");
  // alt+F4 is the window manager's close
  ASSERT_TRUE(desk_.key(w, "alt+F4"));
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
  EXPECT_EQ(prog_->output(), "typed: Hello, World 42! (A&b) ü\nmain closed\n");
}

TEST_F(DesktopLayer, ADialogOpenedByAClickClosesByEscapeByItsCloseButtonAndByTheCloseRequest) {
  const XWindow w = start(probe(), {});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  struct Way {
    const char* name;
    std::function<void(XWindow)> close;
  };
  const Way ways[] = {
      {"Escape", [&](XWindow d) { ASSERT_TRUE(desk_.key(d, "Escape")); }},
      {"close button", [&](XWindow d) { ASSERT_TRUE(desk_.click_close_button(d)); }},
      {"close request", [&](XWindow d) { desk_.request_close(d); }},
  };
  std::string expected;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    desk_.click(w, 60, 25);  // the "Open" button
    const XWindow d = prog_->window({.title = "Probe dialog"});
    ASSERT_NE(d, 0u) << prog_->output();
    EXPECT_EQ(desk_.transient_for(d), w);
    ASSERT_TRUE(desk_.wait_viewable(d));
    ASSERT_TRUE(desk_.ping(d));
    const FrameButtons fb = desk_.frame_buttons(d);
    EXPECT_FALSE(fb.close.isEmpty());
    way.close(d);
    ASSERT_TRUE(desk_.wait_closed(d)) << prog_->output();
    expected += "dialog: rejected\n";
    ASSERT_TRUE(wait_output(*prog_, expected)) << prog_->output();
    EXPECT_EQ(prog_->output(), expected);
    EXPECT_TRUE(desk_.state(w).viewable);
  }
  EXPECT_TRUE(prog_->running());
}

TEST_F(DesktopLayer, AWindowThatRefusesToCloseStaysAfterTheCloseButtonAndTheCloseRequest) {
  const XWindow w = start(probe({"--refuse-close"}), {});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.click_close_button(w));
  ASSERT_TRUE(wait_output(*prog_, "close refused\n")) << prog_->output();
  desk_.request_close(w);
  ASSERT_TRUE(wait_output(*prog_, "close refused\nclose refused\n")) << prog_->output();
  ASSERT_TRUE(desk_.ping(w));
  EXPECT_TRUE(desk_.state(w).viewable);
  EXPECT_TRUE(prog_->running());
  prog_->kill();
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(128 + 9));
  EXPECT_TRUE(desk_.wait_closed(w));
}

TEST_F(LargeDesktop, MaximiseAndFullScreenRoundTripsAndTheGrabShowsTheWindow) {
  EXPECT_EQ(desk_.grab().size(), QSize(1600, 1200));
  const XWindow w = start(probe(), {});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));

  // its own area is red on the screen (below the button and the line edit)
  const QRect client = desk_.state(w).client;
  EXPECT_EQ(desk_.grab().pixel(client.left() + 150, client.bottom() - 10), qRgb(255, 0, 0));
  EXPECT_EQ(desk_.grab(w).pixel(150, 190), qRgb(255, 0, 0));

  ASSERT_TRUE(desk_.click_maximize_button(w));
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.maximized && s.frame.width() == 1600; }));
  ASSERT_TRUE(desk_.click_maximize_button(w));
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return !s.maximized && s.client.width() == 300; }));

  desk_.request_state(w, "fullscreen", true);
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) {
    return s.fullscreen && s.client == QRect(0, 0, 1600, 1200);
  }));
  desk_.request_state(w, "fullscreen", false);
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return !s.fullscreen && s.client.width() == 300; }));

  desk_.request_state(w, "minimized", true);
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.minimized && !s.viewable; }));
  ASSERT_TRUE(desk_.activate(w));
  EXPECT_TRUE(desk_.state(w).viewable);
  desk_.request_close(w);
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
}

// The geometry check passes a window laid out well and names what is wrong
// with one that is not: each fault of the probe is one finding.
TEST_F(DesktopLayer, TheGeometryCheckNamesEachFaultOfAWindowAndItsDialog) {
  {
    const XWindow w = start(probe(), {});
    ASSERT_NE(w, 0u);
    const std::vector<Control> controls = desk_.controls(w);
    ASSERT_GE(controls.size(), 3u);
    EXPECT_EQ(controls[0].id, 0);
    EXPECT_EQ(controls[0].text, "Desktop probe");
    EXPECT_EQ(controls[0].rect, QRect(0, 0, 300, 200));
    const auto open = std::find_if(controls.begin(), controls.end(), [](const Control& c) { return c.is("Open"); });
    ASSERT_NE(open, controls.end());
    EXPECT_EQ(open->cls, "QPushButton");
    EXPECT_EQ(open->rect, QRect(10, 10, 100, 30));
    EXPECT_TRUE(geometry_fits(desk_, w));
    desk_.click(w, 60, 25);
    const XWindow d = shown({.title = "Probe dialog"});
    ASSERT_NE(d, 0u);
    EXPECT_TRUE(geometry_fits(desk_, d));
    ASSERT_TRUE(close_by(desk_, d, CloseWay::Escape));
  }
  struct Case {
    const char* fault;
    const char* finding;
  } cases[] = {
      {"--overlap",
       "QPushButton \"Open\" at 10,10 100x30 and QPushButton \"Over\" at 90,20 60x30 lie over one another"},
      {"--cut", "QPushButton \"Cut\" at 250,10 100x30 reaches out of QWidget at 0,0 300x200"},
      {"--tall", "reaches out of the 1024x768 screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const XWindow w = start(probe({c.fault}), {});
    ASSERT_NE(w, 0u);
    const auto result = geometry_fits(desk_, w);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find(c.finding), std::string::npos) << result.message();
  }
  // An overlap the program means is named and passes.
  const XWindow w = start(probe({"--overlap", "--away"}), {});
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(geometry_fits(desk_, w, {.overlaps = {{"Open", "Over", "the probe lays them so"}}}));
  // A dialog away from its owner.
  ASSERT_TRUE(desk_.activate(w));
  desk_.move_pointer(0, 0);
  desk_.click(w, 30, 25);
  const XWindow d = shown({.title = "Probe dialog"});
  ASSERT_NE(d, 0u);
  ASSERT_TRUE(desk_.wait_state(d, [](const WindowState& s) { return s.frame.topLeft() == QPoint(0, 0); }));
  const auto result = geometry_fits(desk_, d);
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("away from its owner \"Desktop probe\""), std::string::npos)
      << result.message();
}

TEST(DesktopLayerStart, DesktopsStartedTogetherGetDisplaysOfTheirOwn) {
  std::vector<std::unique_ptr<Desktop>> desks(3);
  std::vector<std::thread> starts;
  for (auto& d : desks) starts.emplace_back([&d] { d = std::make_unique<Desktop>(640, 480); });
  for (auto& t : starts) t.join();
  std::set<std::string> displays;
  for (auto& d : desks) {
    VQL_REQUIRE_DESKTOP(*d);
    displays.insert(d->display());
  }
  EXPECT_EQ(displays.size(), 3u);
}

}  // namespace
}  // namespace vqltest
