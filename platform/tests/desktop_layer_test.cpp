// The desktop helper itself, on a small real program (desktop-probe): it
// finds windows, clicks, types, closes through the frame and the window
// manager, reads the window manager's states and grabs the screen.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

std::vector<std::string> probe(std::vector<std::string> args = {}) {
  args.insert(args.begin(), program_path("platform/desktop-probe"));
  return args;
}

// Waits until the program's output holds `text`.
bool wait_output(const DesktopProgram& p, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + desktop_deadline();
  while (p.output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(DesktopLayer, FindsTheWindowByClassAndTitleAndItsCloseButtonEndsTheProgram) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, probe());
  const XWindow w = prog.window({.wm_class = "desktop-probe", .title = "probe"});
  ASSERT_NE(w, 0u) << prog.output();
  EXPECT_EQ(desk.title(w), "Desktop probe");
  EXPECT_EQ(desk.wm_class(w).first, "desktop-probe");
  EXPECT_EQ(desk.find_window({.title_regex = "^Desktop pro+be$"}, std::chrono::milliseconds(0)), w);
  EXPECT_EQ(desk.find_window({.title = "no such window"}, std::chrono::milliseconds(0)), 0u);
  ASSERT_TRUE(desk.wait_viewable(w));
  const WindowState s = desk.state(w);
  EXPECT_EQ(s.client.size(), QSize(300, 200));
  EXPECT_TRUE(s.frame.contains(s.client));
  EXPECT_GT(s.frame.height(), s.client.height()) << "openbox gives it a title bar";
  ASSERT_TRUE(desk.click_close_button(w));
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
  EXPECT_EQ(prog.output(), "main closed\n");
}

TEST(DesktopLayer, KeysAndTypedTextReachTheFocusedWindow) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, probe());
  const XWindow w = prog.window();
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.activate(w));
  ASSERT_TRUE(desk.type("Hello, World 42! (A&b) ü"));
  ASSERT_TRUE(desk.key("Return"));
  ASSERT_TRUE(wait_output(prog, "typed: ")) << prog.output();
  ASSERT_TRUE(desk.ping(w));
  EXPECT_EQ(prog.output(), "typed: Hello, World 42! (A&b) ü\n");
  // alt+F4 is the window manager's close
  ASSERT_TRUE(desk.key(w, "alt+F4"));
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
  EXPECT_EQ(prog.output(), "typed: Hello, World 42! (A&b) ü\nmain closed\n");
}

TEST(DesktopLayer, ADialogOpenedByAClickClosesByEscapeByItsCloseButtonAndByTheCloseRequest) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, probe());
  const XWindow w = prog.window();
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  ASSERT_TRUE(desk.ping(w));
  struct Way {
    const char* name;
    std::function<void(XWindow)> close;
  };
  const Way ways[] = {
      {"Escape", [&](XWindow d) { ASSERT_TRUE(desk.key(d, "Escape")); }},
      {"close button", [&](XWindow d) { ASSERT_TRUE(desk.click_close_button(d)); }},
      {"close request", [&](XWindow d) { desk.request_close(d); }},
  };
  std::string expected;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    desk.click(w, 60, 25);  // the "Open" button
    const XWindow d = prog.window({.title = "Probe dialog"});
    ASSERT_NE(d, 0u) << prog.output();
    EXPECT_EQ(desk.transient_for(d), w);
    ASSERT_TRUE(desk.wait_viewable(d));
    ASSERT_TRUE(desk.ping(d));
    const FrameButtons fb = desk.frame_buttons(d);
    EXPECT_FALSE(fb.close.isEmpty());
    way.close(d);
    ASSERT_TRUE(desk.wait_closed(d)) << prog.output();
    expected += "dialog: rejected\n";
    ASSERT_TRUE(wait_output(prog, expected)) << prog.output();
    EXPECT_EQ(prog.output(), expected);
    EXPECT_TRUE(desk.state(w).viewable);
  }
  EXPECT_TRUE(prog.running());
}

TEST(DesktopLayer, AWindowThatRefusesToCloseStaysAfterTheCloseButtonAndTheCloseRequest) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, probe({"--refuse-close"}));
  const XWindow w = prog.window();
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  ASSERT_TRUE(desk.click_close_button(w));
  ASSERT_TRUE(wait_output(prog, "close refused\n")) << prog.output();
  desk.request_close(w);
  ASSERT_TRUE(wait_output(prog, "close refused\nclose refused\n")) << prog.output();
  ASSERT_TRUE(desk.ping(w));
  EXPECT_TRUE(desk.state(w).viewable);
  EXPECT_TRUE(prog.running());
  prog.kill();
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(128 + 9));
  EXPECT_TRUE(desk.wait_closed(w));
}

TEST(DesktopLayer, MaximiseAndFullScreenRoundTripsAndTheGrabShowsTheWindow) {
  TempRoot root;
  Desktop desk(1600, 1200);
  VQL_REQUIRE_DESKTOP(desk);
  EXPECT_EQ(desk.grab().size(), QSize(1600, 1200));
  DesktopProgram prog(desk, probe());
  const XWindow w = prog.window();
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  ASSERT_TRUE(desk.ping(w));

  // its own area is red on the screen (below the button and the line edit)
  const QRect client = desk.state(w).client;
  EXPECT_EQ(desk.grab().pixel(client.left() + 150, client.bottom() - 10), qRgb(255, 0, 0));
  EXPECT_EQ(desk.grab(w).pixel(150, 190), qRgb(255, 0, 0));

  ASSERT_TRUE(desk.click_maximize_button(w));
  ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return s.maximized && s.frame.width() == 1600; }));
  ASSERT_TRUE(desk.click_maximize_button(w));
  ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return !s.maximized && s.client.width() == 300; }));

  desk.request_state(w, "fullscreen", true);
  ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) {
    return s.fullscreen && s.client == QRect(0, 0, 1600, 1200);
  }));
  desk.request_state(w, "fullscreen", false);
  ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return !s.fullscreen && s.client.width() == 300; }));

  desk.request_state(w, "minimized", true);
  ASSERT_TRUE(desk.wait_state(w, [](const WindowState& s) { return s.minimized && !s.viewable; }));
  ASSERT_TRUE(desk.activate(w));
  EXPECT_TRUE(desk.state(w).viewable);
  desk.request_close(w);
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
}

TEST(DesktopLayer, DesktopsStartedTogetherGetDisplaysOfTheirOwn) {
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
