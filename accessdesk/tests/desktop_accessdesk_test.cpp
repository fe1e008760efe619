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

using AccessdeskDesktop = DesktopTest;

TEST_F(AccessdeskDesktop, TheCloseButtonEndsTheProgramWithoutSavingAndTellsTheRecorder) {
  Listener recorder("Kos_TKX5100_8Q");
  Listener applet("TConfigForm");
  const XWindow w = start({program_path("accessdesk/accessdesk"), "SUPER", std::to_string(applet.hwnd),
                           std::to_string(recorder.hwnd)},
                          {.title = kTitle});
  ASSERT_NE(w, 0u);
  EXPECT_EQ(desk_.title(w), kTitle);
  // Registered with the applet as tool 10.
  ASSERT_TRUE(pump_until([&] { return !applet.heard.empty(); }));
  EXPECT_EQ(applet.heard[0].message, 1149u);
  EXPECT_EQ(applet.heard[0].w, 10u);
  EXPECT_NE(applet.heard[0].l, 0);
  // Password protection ticked, then the close button: nothing is saved.
  desk_.click(w, 262, 24);
  EXPECT_TRUE(close_button_ends(w));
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
TEST_F(AccessdeskDesktop, EachDialogClosesByEscapeAndByItsCloseButton) {
  const XWindow w = start({program_path("accessdesk/accessdesk")}, {.title = kTitle});
  ASSERT_NE(w, 0u);
  // Buttons of the main window, in its own area: New User, Limitation,
  // Bandwidth.
  const std::pair<const char*, QPoint> dialogs[] = {
      {"Add User", {195, 48}}, {"Access Limitation", {195, 160}}, {"Network Bandwidth", {195, 192}}};
  for (const auto& [title, button] : dialogs) {
    SCOPED_TRACE(title);
    ASSERT_NO_FATAL_FAILURE(close_each_way(w, {.open =
                                                   [&](CloseWay) {
                                                     ASSERT_TRUE(desk_.activate(w));
                                                     desk_.click(w, button.x(), button.y());
                                                   },
                                               .dialog = {.title = title},
                                               .shown = [&](XWindow d) { EXPECT_EQ(desk_.title(d), title); }}));
  }
  // The address finder opens from the address window in MAC mode (the MAC
  // choice of the main window); the address window stays under it.
  desk_.click(w, 272, 130);
  ASSERT_TRUE(desk_.activate(w));
  desk_.click(w, 195, 160);
  const XWindow lw = shown({.title = "Access Limitation"});
  ASSERT_NE(lw, 0u);
  ASSERT_NO_FATAL_FAILURE(close_each_way(lw, {.open = [&](CloseWay) { desk_.click(lw, 497, 72); },
                                              .dialog = {.title = "Find MAC"},
                                              .shown = [&](XWindow d) { EXPECT_EQ(desk_.title(d), "Find MAC"); }}));
  ASSERT_TRUE(close_by(desk_, lw, CloseWay::Escape)) << prog_->output();
  ASSERT_TRUE(stays(w));
  EXPECT_TRUE(close_button_ends(w));
}

}  // namespace
}  // namespace vqltest
