// The administration program's real binary on a desktop with a window
// manager: the close button of its main window ends it as its Cancel does
// (nothing saved, the recorder told), and each of its dialogs closes by
// Escape and by its close button, leaving the main window open. The dialogs'
// titles are their captions alone, their frames offer the close button
// alone, and every window passes the geometry check. Network-card addresses
// typed key by key, and names code page 936 cannot hold, as a user types
// them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accessdesk/app/user_admin.h"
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
// What every window of the program asks of its frame: a close button alone.
constexpr AskedButtons kCloseOnly{.minimize = false, .maximize = false, .close = true};
// The user dialog lays its time field in the blank run of its caption.
const GeometryRules kUserFormRules{
    .overlaps = {{"LookTimeLabel", "LookTimeEdit", "the field sits in its caption's blank run, before \"Min.\""}}};

// The control of `w` named `what` (object name or text) as the program lays
// it out now; a failure when the window has none.
std::optional<Control> control(const Desktop& desk, XWindow w, const std::string& what) {
  for (const Control& c : desk.controls(w))
    if (c.is(what)) return c;
  ADD_FAILURE() << "no control " << what << " in \"" << desk.title(w) << "\"";
  return std::nullopt;
}

class AccessdeskDesktop : public DesktopTest {
 protected:
  // Clicks a control of `w`: a check box or radio button on its indicator,
  // anything else in its middle.
  void click(XWindow w, const std::string& what) {
    const auto c = control(desk_, w, what);
    if (!c) return;
    const bool indicator = c->cls == "QCheckBox" || c->cls == "QRadioButton";
    desk_.click(w, indicator ? c->rect.x() + 8 : c->rect.center().x(), c->rect.center().y());
  }
  std::string text_of(XWindow w, const std::string& what) {
    const auto c = control(desk_, w, what);
    return c ? c->text : "(none)";
  }
};

TEST_F(AccessdeskDesktop, TheCloseButtonEndsTheProgramWithoutSavingAndTellsTheRecorder) {
  Listener recorder("Kos_TKX5100_8Q");
  Listener applet("TConfigForm");
  const XWindow w = start({program_path("accessdesk/accessdesk"), "SUPER", std::to_string(applet.hwnd),
                           std::to_string(recorder.hwnd)},
                          {.title = kTitle});
  ASSERT_NE(w, 0u);
  EXPECT_EQ(desk_.title(w), kTitle);
  EXPECT_EQ(desk_.asked_buttons(w), kCloseOnly);
  // Registered with the applet as tool 10.
  ASSERT_TRUE(pump_until([&] { return !applet.heard.empty(); }));
  EXPECT_EQ(applet.heard[0].message, 1149u);
  EXPECT_EQ(applet.heard[0].w, 10u);
  EXPECT_NE(applet.heard[0].l, 0);
  // Password protection ticked, then the close button: nothing is saved.
  click(w, "PasswordProtectCheckBox");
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
// again and closed by its close button; the main window stays. Each asks for
// a close button alone and passes the geometry check.
TEST_F(AccessdeskDesktop, EachDialogClosesByEscapeAndByItsCloseButton) {
  const XWindow w = start({program_path("accessdesk/accessdesk")}, {.title = kTitle});
  ASSERT_NE(w, 0u);
  const struct {
    const char* title;
    const char* button;  // of the main window
    GeometryRules rules;
  } dialogs[] = {{"Add User", "NewUserButton", kUserFormRules},
                 {"Access Limitation", "LimitVisitedButton", {}},
                 {"Network Bandwidth", "NetBreadthButton", {}}};
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.title);
    ASSERT_NO_FATAL_FAILURE(close_each_way(w, {.open =
                                                   [&](CloseWay) {
                                                     ASSERT_TRUE(desk_.activate(w));
                                                     click(w, d.button);
                                                   },
                                               .dialog = {.title = d.title},
                                               .shown =
                                                   [&](XWindow dw) {
                                                     EXPECT_EQ(desk_.title(dw), d.title);
                                                     EXPECT_EQ(desk_.asked_buttons(dw), kCloseOnly);
                                                   },
                                               .geometry = d.rules}));
  }
  // The address finder opens from the address window in MAC mode (the MAC
  // choice of the main window); the address window stays under it. In MAC
  // mode the address window passes the geometry check too: the six boxes
  // whole, Add and Find beside them.
  click(w, "MacLimitRadioButton");
  ASSERT_TRUE(desk_.activate(w));
  click(w, "LimitVisitedButton");
  const XWindow lw = shown({.title = "Access Limitation"});
  ASSERT_NE(lw, 0u);
  EXPECT_TRUE(geometry_fits(desk_, lw));
  ASSERT_NO_FATAL_FAILURE(close_each_way(lw, {.open = [&](CloseWay) { click(lw, "FindMacAddrButton"); },
                                              .dialog = {.title = "Find MAC"},
                                              .shown =
                                                  [&](XWindow d) {
                                                    EXPECT_EQ(desk_.title(d), "Find MAC");
                                                    EXPECT_EQ(desk_.asked_buttons(d), kCloseOnly);
                                                  }}));
  ASSERT_TRUE(close_by(desk_, lw, CloseWay::Escape)) << prog_->output();
  ASSERT_TRUE(stays(w));
  EXPECT_TRUE(close_button_ends(w));
}

// On the screen it is made for and on a larger one, the main window stands
// inside the screen with every control whole and none under another.
class AccessdeskScreens : public DesktopScreenTest {};

TEST_P(AccessdeskScreens, TheMainWindowFitsTheScreen) {
  const XWindow w = start({program_path("accessdesk/accessdesk")}, {.title = kTitle});
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(geometry_fits(desk_, w));
  EXPECT_TRUE(close_button_ends(w));
}

INSTANTIATE_TEST_SUITE_P(Screens, AccessdeskScreens, ::testing::ValuesIn(kScreens), screen_name);

// A network-card address typed key by key into the address window's MAC
// field, with hyphens or without, in either case: the second digit of a
// pair moves on to the next box, and a hyphen typed right after that move
// stays there. Each address goes to a channel of its own; the list and,
// after OK, the registry hold 00-1A-2B-3C-4D-5E for each.
TEST_F(AccessdeskDesktop, AMacAddressTypedKeyByKeyIsListedAsTyped) {
  const XWindow w = start({program_path("accessdesk/accessdesk")}, {.title = kTitle});
  ASSERT_NE(w, 0u);
  click(w, "MacLimitRadioButton");
  click(w, "LimitVisitedButton");
  const XWindow lw = shown({.title = "Access Limitation"});
  ASSERT_NE(lw, 0u);
  const char* typed[] = {"00-1a-2b-3c-4d-5e", "00-1A-2B-3C-4D-5E", "001a2b3c4d5e"};
  const auto list = control(desk_, lw, "Channel_CheckListBox");
  ASSERT_TRUE(list);
  for (int channel = 1; channel <= 3; ++channel) {
    const std::string keys = typed[channel - 1];
    SCOPED_TRACE(keys);
    // The channel's item (one per 19-pixel row from the top of the list),
    // clicked on its caption; then the first box's pair chosen whole.
    desk_.click(lw, list->rect.x() + 60, list->rect.y() + 2 + 19 * (channel - 1) + 9);
    const auto box1 = control(desk_, lw, "MAC1");
    ASSERT_TRUE(box1);
    desk_.double_click_at(desk_.state(lw).client.x() + box1->rect.center().x(),
                          desk_.state(lw).client.y() + box1->rect.center().y());
    ASSERT_TRUE(desk_.ping(lw));
    ASSERT_TRUE(desk_.type(keys));
    ASSERT_TRUE(desk_.ping(lw));
    std::vector<std::string> boxes;
    for (int i = 1; i <= 6; ++i) boxes.push_back(text_of(lw, "MAC" + std::to_string(i)));
    EXPECT_EQ(boxes, (std::vector<std::string>{"00", "1A", "2B", "3C", "4D", "5E"}));
    click(lw, "Append_Button");
  }
  click(lw, "Sure_Button");
  ASSERT_TRUE(desk_.wait_closed(lw)) << prog_->output();
  for (int channel = 1; channel <= 3; ++channel) {
    SCOPED_TRACE(channel);
    const auto k = plat::RegKey::open(
        plat::RegRoot::LocalMachine,
        "Software\\Orvn\\VideoServer\\NetCardAddrListGroup\\NetCardList" + std::to_string(channel), false);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->read_dword("ChannelNum"), std::optional<uint32_t>(1));
    EXPECT_EQ(k->read_binary("NetCardAddress0"), (std::optional<std::vector<uint8_t>>{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}));
  }
  EXPECT_TRUE(close_button_ends(w));
}

// The registry's user values, name and bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> stored_users() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  const auto k = plat::RegKey::open(plat::RegRoot::LocalMachine, "Software\\Orvn\\VideoServer\\Users", false);
  if (k)
    for (const std::string& n : k->value_names()) out.emplace_back(n, k->read_binary(n).value_or(std::vector<uint8_t>{}));
  return out;
}

// A user name code page 936 cannot hold (Korean) is refused as it is typed:
// a message says why, the field keeps nothing of it, and the registry's
// users stay as they were after OK.
TEST_F(AccessdeskDesktop, ANameCodePage936CannotHoldIsRefusedWithAMessage) {
  {
    accessdesk::UserAdmin site;
    site.Load();
    site.channels.set_all();
    ASSERT_EQ(site.AddUser({"Bob", "b", "0", false}), accessdesk::AddResult::Added);
    ASSERT_TRUE(site.Save(nullptr));
  }
  const auto before = stored_users();
  ASSERT_EQ(before.size(), 2u);
  const XWindow w = start({program_path("accessdesk/accessdesk")}, {.title = kTitle});
  ASSERT_NE(w, 0u);
  click(w, "NewUserButton");
  const XWindow d = shown({.title = "Add User"});
  ASSERT_NE(d, 0u);
  ASSERT_TRUE(desk_.activate(d));
  ASSERT_TRUE(desk_.type("한국"));
  XWindow box = 0;
  ASSERT_TRUE(wait_until([&] {
    for (XWindow c : desk_.find_windows({.title = kTitle, .pid = prog_->pid()}))
      if (c != w && desk_.state(c).viewable) box = c;
    return box != 0;
  })) << prog_->output();
  EXPECT_TRUE(control(desk_, box,
                      "A user name or password can hold only characters of code page 936 (Simplified Chinese); "
                      "this one cannot be stored."));
  EXPECT_TRUE(geometry_fits(desk_, box));
  ASSERT_TRUE(close_by(desk_, box, CloseWay::Escape));
  // One message for the refused keys; the name holds none of them.
  ASSERT_TRUE(desk_.ping(d));
  for (XWindow c : desk_.find_windows({.title = kTitle, .pid = prog_->pid()})) EXPECT_EQ(c, w);
  EXPECT_EQ(text_of(d, "UserNameEdit"), "");
  ASSERT_TRUE(close_by(desk_, d, CloseWay::Escape));
  click(w, "SureButton");
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
  EXPECT_EQ(stored_users(), before);
}

}  // namespace
}  // namespace vqltest
