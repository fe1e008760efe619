// The administration program's real binary on a desktop with a window
// manager: the close button of its main window ends it as its Cancel does
// (nothing saved, the recorder told), and each of its dialogs closes by
// Escape and by its close button, leaving the main window open. The dialogs'
// titles are their captions alone.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

namespace vqltest {
namespace {

struct Heard {
  uint32_t message;
  plat::WParam w;
  plat::LParam l;
};

// A window of this process that records what it is sent.
struct Listener {
  std::vector<Heard> heard;
  plat::Hwnd hwnd;
  explicit Listener(const char* cls)
      : hwnd(plat::create_window(cls, "", [this](const plat::Msg& m) -> plat::LResult {
          heard.push_back({m.message, m.wparam, m.lparam});
          return 0;
        })) {}
  ~Listener() { plat::destroy_window(hwnd); }
};

// Runs this thread's messages until pred holds or the deadline passes.
bool pump_until(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + desktop_deadline();
  plat::Msg m;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (plat::peek_message(m, 20)) plat::dispatch_message(m);
  }
  return true;
}

constexpr const char* kTitle = "Video Server User Manager";

TEST(AccessdeskDesktop, TheCloseButtonEndsTheProgramWithoutSavingAndTellsTheRecorder) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  Listener recorder("Kos_TKX5100_8Q");
  Listener applet("TConfigForm");
  DesktopProgram prog(desk, {program_path("accessdesk/accessdesk"), "SUPER", std::to_string(applet.hwnd),
                             std::to_string(recorder.hwnd)});
  const XWindow w = prog.window({.title = kTitle});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  EXPECT_EQ(desk.title(w), kTitle);
  // Registered with the applet as tool 10.
  ASSERT_TRUE(pump_until([&] { return !applet.heard.empty(); }));
  EXPECT_EQ(applet.heard[0].message, 1149u);
  EXPECT_EQ(applet.heard[0].w, 10u);
  EXPECT_NE(applet.heard[0].l, 0);
  // Password protection ticked, then the close button: nothing is saved.
  desk.click(w, 262, 24);
  ASSERT_TRUE(desk.ping(w));
  ASSERT_TRUE(desk.click_close_button(w));
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
  ASSERT_TRUE(pump_until([&] { return !recorder.heard.empty(); }));
  EXPECT_EQ(recorder.heard[0].message, 1425u);
  EXPECT_EQ(recorder.heard[0].w, 2u);
  EXPECT_EQ(recorder.heard[0].l, 10);
  auto users = plat::RegKey::open(plat::RegRoot::LocalMachine, "Software\\Orvn\\VideoServer\\Users", false);
  EXPECT_TRUE(!users || users->value_names().empty());
  auto server = plat::RegKey::open(plat::RegRoot::LocalMachine, "Software\\Orvn\\VideoServer", false);
  EXPECT_FALSE(server && server->read_dword("UsePassword"));
}

// Each main dialog: opened from the main window, closed by Escape, opened
// again and closed by its close button; the main window stays.
TEST(AccessdeskDesktop, EachDialogClosesByEscapeAndByItsCloseButton) {
  TempRoot root;
  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DesktopProgram prog(desk, {program_path("accessdesk/accessdesk")});
  const XWindow w = prog.window({.title = kTitle});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  struct Dialog {
    const char* title;
    std::function<void()> open;
  };
  // Buttons of the main window, in its own area: New User, Limitation,
  // Bandwidth; the MAC choice.
  const Dialog dialogs[] = {
      {"Add User", [&] { desk.click(w, 195, 48); }},
      {"Access Limitation", [&] { desk.click(w, 195, 160); }},
      {"Network Bandwidth", [&] { desk.click(w, 195, 192); }},
  };
  for (const Dialog& d : dialogs) {
    for (const char* way : {"Escape", "close button"}) {
      SCOPED_TRACE(std::string(d.title) + " by " + way);
      ASSERT_TRUE(desk.activate(w));
      d.open();
      const XWindow dw = prog.window({.title = d.title});
      ASSERT_NE(dw, 0u) << prog.output();
      ASSERT_TRUE(desk.wait_viewable(dw));
      EXPECT_EQ(desk.title(dw), d.title);
      if (std::string(way) == "Escape") {
        ASSERT_TRUE(desk.key(dw, "Escape"));
      } else {
        ASSERT_TRUE(desk.ping(dw));
        ASSERT_TRUE(desk.click_close_button(dw));
      }
      ASSERT_TRUE(desk.wait_closed(dw)) << prog.output();
      ASSERT_TRUE(desk.ping(w));
      EXPECT_TRUE(desk.state(w).viewable);
      EXPECT_TRUE(prog.running());
    }
  }
  // The address finder opens from the address window in MAC mode.
  desk.click(w, 272, 130);
  for (const char* way : {"Escape", "close button"}) {
    SCOPED_TRACE(std::string("Find MAC by ") + way);
    ASSERT_TRUE(desk.activate(w));
    desk.click(w, 195, 160);
    const XWindow lw = prog.window({.title = "Access Limitation"});
    ASSERT_NE(lw, 0u) << prog.output();
    ASSERT_TRUE(desk.wait_viewable(lw));
    desk.click(lw, 497, 72);
    const XWindow fw = prog.window({.title = "Find MAC"});
    ASSERT_NE(fw, 0u) << prog.output();
    ASSERT_TRUE(desk.wait_viewable(fw));
    EXPECT_EQ(desk.title(fw), "Find MAC");
    if (std::string(way) == "Escape") {
      ASSERT_TRUE(desk.key(fw, "Escape"));
    } else {
      ASSERT_TRUE(desk.ping(fw));
      ASSERT_TRUE(desk.click_close_button(fw));
    }
    ASSERT_TRUE(desk.wait_closed(fw)) << prog.output();
    ASSERT_TRUE(desk.ping(lw));
    EXPECT_TRUE(desk.state(lw).viewable);
    ASSERT_TRUE(desk.key(lw, "Escape"));
    ASSERT_TRUE(desk.wait_closed(lw)) << prog.output();
  }
  ASSERT_TRUE(desk.ping(w));
  ASSERT_TRUE(desk.click_close_button(w));
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
}

}  // namespace
}  // namespace vqltest
