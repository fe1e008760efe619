// The desktop helper itself, on a small real program (desktop-probe): it
// finds windows, clicks, types, closes through the frame and the window
// manager, reads the window manager's states and grabs the screen.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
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

  // its own area is red on the screen (below the button and the line edit),
  // once the program has painted it: answering a ping comes before its
  // first paint, which a busy machine can hold back
  const QRect client = desk_.state(w).client;
  EXPECT_TRUE(wait_until([&] { return desk_.grab(w).pixel(150, 190) == qRgb(255, 0, 0); }));
  EXPECT_EQ(desk_.grab().pixel(client.left() + 150, client.bottom() - 10), qRgb(255, 0, 0));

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
    const char* finding;  // an ECMAScript expression
    GeometryRules rules = {};
  } cases[] = {
      {"--overlap",
       R"(QPushButton "Open" at 10,10 100x30 and QPushButton "Over" at 90,20 60x30 lie over one another)"},
      {"--cut", R"(QPushButton "Cut" at 250,10 100x30 reaches out of QWidget at 0,0 300x200)"},
      {"--tall", "reaches out of the 1024x768 screen"},
      // Controls in a tab page are checked against the page's others.
      {"--tabs",
       R"(QPushButton "Inside" at \d+,\d+ 100x30 and QPushButton "Under" at \d+,\d+ 100x30 lie over one another)"},
      // An overlap named as meant must be as named.
      {"--overlap",
       R"(QPushButton "Open" at 10,10 100x30 is named as surrounding QPushButton "Over" at 90,20 60x30 \(the probe lays it so\), but does not surround it)",
       {.overlaps = {{"Open", "Over", "the probe lays it so", GeometryRules::Lay::Surrounds}}}},
      {"--overlap", R"("Open" and "QLineEdit" are named as lying over one another \(they share a corner\), but do not)",
       {.overlaps = {{"Open", "Over", "the probe lays them so"}, {"Open", "QLineEdit", "they share a corner"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const XWindow w = start(probe({c.fault}), {});
    ASSERT_NE(w, 0u);
    const auto result = geometry_fits(desk_, w, c.rules);
    EXPECT_FALSE(result);
    EXPECT_TRUE(std::regex_search(std::string(result.message()), std::regex(c.finding))) << result.message();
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

// A dialog without a parent: Qt makes it transient for the program's hidden
// client leader, and the check holds it to the program's window below it.
TEST_F(DesktopLayer, TheGeometryCheckHoldsADialogOwnedThroughTheClientLeaderToTheWindowBelowIt) {
  for (const bool away : {false, true}) {
    SCOPED_TRACE(away ? "away" : "centred");
    std::vector<std::string> args = {"--orphan"};
    if (away) args.push_back("--away");
    const XWindow w = start(probe(args), {});
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(desk_.activate(w));
    desk_.click(w, 60, 25);
    const XWindow d = shown({.title = "Probe dialog"});
    ASSERT_NE(d, 0u);
    EXPECT_NE(desk_.transient_for(d), 0u);
    EXPECT_NE(desk_.transient_for(d), w);
    EXPECT_EQ(desk_.visible_owner(d), w);
    if (!away) {
      EXPECT_TRUE(geometry_fits(desk_, d));
      // The window manager puts it in the middle of the screen.
      EXPECT_TRUE(geometry_fits(desk_, d, {.screen_centred = true}));
      continue;
    }
    ASSERT_TRUE(desk_.wait_state(d, [](const WindowState& s) { return s.frame.topLeft() == QPoint(0, 0); }));
    const auto result = geometry_fits(desk_, d);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("away from its owner \"Desktop probe\""), std::string::npos)
        << result.message();
    // Nor does it stand where a dialog named as centred on the screen stands.
    const auto centred = geometry_fits(desk_, d, {.screen_centred = true});
    EXPECT_FALSE(centred);
    EXPECT_NE(std::string(centred.message()).find("away from the screen's centre"), std::string::npos)
        << centred.message();
  }
}

// Another program's window over a dialog covers it as much as one of its own.
TEST_F(DesktopLayer, TheGeometryCheckFindsAnotherProgramsWindowOverADialog) {
  const XWindow w = start(probe(), {});
  ASSERT_NE(w, 0u);
  desk_.click(w, 60, 25);
  const XWindow d = shown({.title = "Probe dialog"});
  ASSERT_NE(d, 0u);
  EXPECT_TRUE(geometry_fits(desk_, d));
  DesktopProgram other(desk_, probe());
  const XWindow o = other.window();
  ASSERT_NE(o, 0u) << other.output();
  ASSERT_TRUE(desk_.wait_viewable(o));
  desk_.request_state(o, "maximized", true);
  ASSERT_TRUE(desk_.wait_state(o, [](const WindowState& s) { return s.maximized; }));
  ASSERT_TRUE(desk_.activate(o));
  ASSERT_TRUE(wait_until([&] {
    const auto stack = desk_.stacking();
    return std::find(stack.begin(), stack.end(), o) > std::find(stack.begin(), stack.end(), d);
  }));
  const auto result = geometry_fits(desk_, d);
  EXPECT_FALSE(result);
  EXPECT_TRUE(std::regex_search(std::string(result.message()),
                                std::regex(R"("Desktop probe" at [^(]+ \(another program's, pid \d+\) covers part of it)")))
      << result.message();
}

// Sixteen lines of 240 characters wrap into a box taller than the screen
// when Qt alone lays it out; the check finds it. The platform's box with
// the same text lies inside the screen with every button, its details
// closed and open.
TEST_F(DesktopLayer, AWrappedBoxTallerThanTheScreenIsFoundAndThePlatformsBoxFitsIt) {
  {
    const XWindow w = start(probe({"--raw-box"}), {});
    ASSERT_NE(w, 0u);
    desk_.click(w, 60, 25);
    const XWindow box = shown({.title = "Probe box"});
    ASSERT_NE(box, 0u);
    const auto result = geometry_fits(desk_, box);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("reaches out of the 1024x768 screen"), std::string::npos)
        << result.message();
  }
  struct Text {
    const char* option;
    const char* first;  // the start of what the box shows
  } texts[] = {
      {"--box", "01: sector 0x0001f3c0 read retried"},
      {"--one-line", "D:\\Vql-Video\\Image\\North-Gate-Recorder-192.168.100.200 D:\\"},
      {"--chinese", "1 摄像机录像备份失败，源文件保留。"},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.option);
    const XWindow w = start(probe({"--box", t.option}), {});
    ASSERT_NE(w, 0u);
    desk_.click(w, 60, 25);
    const XWindow box = shown({.title = "Probe box"});
    ASSERT_NE(box, 0u);
    EXPECT_TRUE(geometry_fits(desk_, box));
    QRect details;
    std::string said;
    for (const Control& c : desk_.controls(box)) {
      if (c.text == "Show Details...") details = c.rect;
      said += c.text + "\n";
    }
    EXPECT_TRUE(std::regex_search(said, std::regex(R"(\.\.\. and \d+ more lines? in the details\.)"))) << said;
    EXPECT_NE(said.find(t.first), std::string::npos) << said;
    ASSERT_FALSE(details.isEmpty()) << said;
    desk_.click(box, details.center().x(), details.center().y());
    ASSERT_TRUE(wait_until([&] {
      for (const Control& c : desk_.controls(box))
        if (c.text == "Hide Details...") return true;
      return false;
    }));
    const QRect screen(0, 0, desk_.width(), desk_.height());
    EXPECT_TRUE(desk_.wait_state(box, [&](const WindowState& s) { return screen.contains(s.frame); }))
        << "at " << desk_.state(box).frame.y() << ", " << desk_.state(box).frame.height() << " high";
    EXPECT_TRUE(geometry_fits(desk_, box));
    int buttons = 0;
    for (const Control& c : desk_.controls(box))
      if (c.text == "OK" || c.text == "Cancel" || c.text == "&OK" || c.text == "&Cancel") {
        ++buttons;
        EXPECT_TRUE(screen.contains(c.rect.translated(desk_.state(box).client.topLeft()))) << c.describe();
      }
    EXPECT_EQ(buttons, 2) << said;
    ASSERT_TRUE(desk_.key(box, "Escape"));
    EXPECT_TRUE(wait_output(*prog_, "box: 2\n")) << prog_->output();
  }
}

// A window manager slow in its start-up: openbox has named itself on the
// root window (_NET_SUPPORTED and all) and is then held a few seconds at its
// theme load, before it takes over the windows on the screen and runs its
// event loop (wm-hold, preloaded into it). The desktop comes up only once
// the loop runs, so a program started on it has its window managed.
std::string hold_mark() {
  return (std::filesystem::temp_directory_path() / ("vql-wm-held-" + std::to_string(::getpid()))).string();
}

class HeldWindowManager : public DesktopTest {
 protected:
  HeldWindowManager()
      : DesktopTest(1024, 768, {"LD_PRELOAD=" VQL_WM_HOLD, "VQL_WM_HOLD_SECONDS=3", "VQL_WM_HOLD_MARK=" + hold_mark()}) {}
  ~HeldWindowManager() override { std::filesystem::remove(hold_mark()); }
};

TEST_F(HeldWindowManager, AProgramStartedOnceTheDesktopIsUpHasItsWindowManaged) {
  const XWindow w = start(probe(), {.wm_class = "desktop-probe", .title = "probe"});
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(std::filesystem::exists(hold_mark())) << "openbox was not held in its start-up";
  const WindowState s = desk_.state(w);
  EXPECT_GT(s.frame.height(), s.client.height()) << "openbox gives it a title bar";
  ASSERT_TRUE(desk_.click_close_button(w));
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
}

// While the window manager does not run, a program's window stays unmapped
// and unmanaged, and the desktop names it so; it is managed once the window
// manager runs again.
TEST_F(DesktopLayer, AWindowTheWindowManagerHasNotTakenIsNamedUnmanagedUntilItIsTaken) {
  ASSERT_GT(desk_.window_manager_pid(), 0);
  ASSERT_EQ(::kill(desk_.window_manager_pid(), SIGSTOP), 0);
  DesktopProgram& p = start_only(probe());
  std::vector<XWindow> missed;
  const bool seen = wait_until([&] {
    missed = desk_.unmanaged_windows({.title = "Desktop probe", .pid = p.pid()});
    return !missed.empty();
  });
  ::kill(desk_.window_manager_pid(), SIGCONT);
  ASSERT_TRUE(seen) << p.output();
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_EQ(desk_.title(missed[0]), "Desktop probe");
  EXPECT_FALSE(desk_.state(missed[0]).viewable);
  EXPECT_TRUE(desk_.find_windows({.pid = p.pid()}).empty());
  const XWindow w = p.window({.title = "probe"});
  ASSERT_EQ(w, missed[0]) << p.output();
  ASSERT_TRUE(desk_.wait_viewable(w));
  EXPECT_TRUE(desk_.unmanaged_windows({.pid = p.pid()}).empty());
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
