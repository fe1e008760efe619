// The recorder's real binary on a desktop with a window manager (Xvfb with
// openbox, at 1024 x 768 unless a test says otherwise), on the demonstration
// site with its operator logged in at start: the borderless main window over
// the screen, which only the exit dialog closes, where its dialogs and
// message boxes open and how they close.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "housekeeping/tests/recording.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/testing/children.h"
#include "platform/testing/desktop.h"
#include "platform/testing/process.h"
#include "recstation/state/config.h"
#include "recstation/state/message_ids.h"

namespace vqltest {
namespace {

template <class Base>
class RecorderDesktopT : public Base {
 protected:
  using Base::desk_;
  using Base::prog_;
  using Base::root_;
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(write_demo_site(root_, DEMO_SITE, 0));
    const auto kept = run_program({site_tool(), "kept-layout", "4"});
    ASSERT_EQ(kept.exit_code, 0) << kept.output;
    // The site's operator may also set up motion detection.
    auto record = run_program({site_tool(), "operator-record", "0xFFF", "demo"});
    ASSERT_EQ(record.exit_code, 0) << record.output;
    while (!record.output.empty() && std::isspace(static_cast<unsigned char>(record.output.back())))
      record.output.pop_back();
    const auto wreg = run_program({std::string(VQL_BUILD_DIR) + "/platform/wreg", "set",
                                   "HKEY_USERS\\.Default\\Software\\Orvn\\TKX5100-8Q\\OPERATOR", "DEMO", "binary",
                                   record.output});
    ASSERT_EQ(wreg.exit_code, 0) << wreg.output;
  }
  static std::string site_tool() { return std::string(VQL_BUILD_DIR) + "/recstation/recstation-site"; }

  // A registry option of the recorder, as an operator's tool sets it.
  void set_option(const std::string& name, uint32_t value) {
    const auto wreg = run_program({std::string(VQL_BUILD_DIR) + "/platform/wreg", "set",
                                   "HKEY_USERS\\.Default\\Software\\Orvn\\TKX5100-8Q", name, "dword",
                                   std::to_string(value)});
    ASSERT_EQ(wreg.exit_code, 0) << wreg.output;
  }

  // Starts the recorder; its main window once it is shown and answers.
  XWindow start() {
    const XWindow w = Base::start({program_path("recstation/recstation")}, {.title = "VQL Recorder"},
                                         {"LSAN_OPTIONS=suppressions=" RECSTATION_TEST_DATA "/desktop-lsan.supp",
                                          // a player started from housekeeping plays without a sound card
                                          "SDL_AUDIODRIVER=dummy"});
    EXPECT_TRUE(w == 0 || desk_.ping(w));
    return w;
  }
  // A click at a position of the main window's 1024 x 768 screen, once the
  // recorder has handled what came before.
  void click(XWindow w, QPoint at, int button = 1) {
    desk_.click(w, at.x(), at.y(), button);
    EXPECT_TRUE(desk_.ping(w));
  }
  // A window of the recorder that belongs to `owner` (a message box of a
  // dialog) once it is shown; 0 when none came.
  XWindow shown_over(XWindow owner) const {
    XWindow found = 0;
    wait_until([&] {
      for (XWindow c : desk_.find_windows({.pid = prog_->pid()}))
        if (desk_.transient_for(c) == owner && desk_.state(c).viewable) found = c;
      return found != 0;
    });
    return found;
  }
  std::string journal() const {
    return read_text(root_.path() / "C" / "Windows" / "Fonts" / "Sys" / "Operate1.Drv");
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

using RecorderDesktop = RecorderDesktopT<DesktopTest>;
using RecorderScreens = RecorderDesktopT<DesktopScreenTest>;

// Controls of the main screen (their centres).
const QPoint kExitBtn(71, 585), kLoginBtn(68, 682), kToolBarCtrl(836, 747), kQualitySet(657, 747),
    kVolume(69, 538), kUtility(517, 747), kViewLog(797, 747), kMaskMode(622, 747), kPane1(250, 150),
    kMonitorBtn1(918, 180);

// The main window has no frame, so no close button; Alt+F4 and the window
// manager's close request are refused: the window stays as it was and the
// recorder goes on. The exit dialog's "leave the program" closes it in order.
TEST_F(RecorderDesktop, TheMainWindowClosesOnlyThroughTheExitDialog) {
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  const WindowState before = desk_.state(w);
  EXPECT_EQ(before.frame, before.client);
  EXPECT_FALSE(desk_.click_close_button(w)) << "a borderless window has no close button";
  for (const char* way : {"alt+F4", "close request"}) {
    SCOPED_TRACE(way);
    if (std::string(way) == "alt+F4") {
      ASSERT_TRUE(desk_.has_keyboard(w));
      ASSERT_TRUE(desk_.key("alt+F4"));
    } else {
      desk_.request_close(w);
    }
    ASSERT_TRUE(desk_.ping(w)) << prog_->output();
    ASSERT_TRUE(desk_.ping(w));
    const WindowState now = desk_.state(w);
    EXPECT_TRUE(now.exists);
    EXPECT_TRUE(now.viewable);
    EXPECT_FALSE(now.minimized);
    EXPECT_EQ(now.client, before.client);
    EXPECT_TRUE(prog_->running());
  }
  EXPECT_EQ(count(journal(), "Recorder closed."), 0) << journal();

  click(w, kExitBtn);
  const XWindow d = prog_->window({.title_regex = "^Exit$"});
  ASSERT_NE(d, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_viewable(d));
  ASSERT_TRUE(desk_.ping(d));
  desk_.click(d, 312 + 50, 326 + 17);  // leave the program only
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
  EXPECT_TRUE(desk_.wait_closed(w));
  EXPECT_EQ(count(journal(), "Recorder closed."), 1) << journal();
}

// The frame of a dialog without title-bar buttons: a title bar and a border
// it may be moved by, no window menu.
constexpr AskedButtons kTitleOnly{.minimize = false, .maximize = false, .close = false, .menu = false};

// Where a dialog stands on the recorder's screen (the main window's area).
enum class Place { Centred, Top25, TopRight };

// What a window manager adds around a window may move a dialog by as much
// as a title bar.
int title_bar(const WindowState& dialog) { return dialog.client.top() - dialog.frame.top() + 2; }

bool is_placed(const WindowState& main, const WindowState& d, Place p) {
  const int bar = title_bar(d);
  auto near = [](int a, int b, int by) { return std::abs(a - b) <= by; };
  if (!main.frame.contains(d.frame)) return false;
  switch (p) {
    case Place::Centred:
      return near(d.frame.center().x(), main.client.center().x(), 2) &&
             near(d.frame.center().y(), main.client.center().y(), bar);
    case Place::Top25:
      return near(d.frame.center().x(), main.client.center().x(), 2) &&
             near(d.frame.top(), main.client.top() + 25, bar);
    case Place::TopRight:
      return near(d.frame.right(), main.client.right(), 2) && near(d.frame.top(), main.client.top(), 2);
  }
  return false;
}

std::string rect_text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

void expect_placed(const WindowState& main, const WindowState& d, Place p) {
  const int bar = title_bar(d);
  SCOPED_TRACE("dialog frame " + rect_text(d.frame) + ", client " + rect_text(d.client) + "; recorder frame " +
               rect_text(main.frame) + ", client " + rect_text(main.client));
  EXPECT_TRUE(main.frame.contains(d.frame)) << "the dialog stands over the recorder's window";
  switch (p) {
    case Place::Centred:
      EXPECT_NEAR(d.frame.center().x(), main.client.center().x(), 2);
      EXPECT_NEAR(d.frame.center().y(), main.client.center().y(), bar);
      break;
    case Place::Top25:
      EXPECT_NEAR(d.frame.center().x(), main.client.center().x(), 2);
      EXPECT_NEAR(d.frame.top(), main.client.top() + 25, bar);
      break;
    case Place::TopRight:
      EXPECT_NEAR(d.frame.right(), main.client.right(), 2);
      EXPECT_NEAR(d.frame.top(), main.client.top(), 2);
      break;
  }
}

// Each main dialog opens over the recorder's window, where it stands on the
// recorder's own screen, with the frame it asks for, and closes by Escape
// and by its close button (Alt+F4 where its frame has none), leaving the
// recorder running with its window shown; the utility form journals its
// close either way.
TEST_F(RecorderDesktop, TheMainDialogsOpenOverTheRecorderAndCloseByEscapeAndByTheirCloseButton) {
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  const WindowState main = desk_.state(w);
  click(w, kToolBarCtrl);  // the tool bar with the quality, utility, journal and mask buttons

  struct Case {
    const char* name;
    const char* title;
    std::vector<QPoint> left, right;  // clicks of the left and the right button that open it
    Place place;
    AskedButtons frame;  // the title-bar buttons it asks for
  };
  constexpr AskedButtons kNone = kTitleOnly, kFixed{.minimize = false, .maximize = false, .close = false,
                                                    .move = false, .menu = false},
      kCloseOnly{.minimize = false, .maximize = false, .close = true};
  const Case cases[] = {
      {"exit", "^Exit$", {kExitBtn}, {}, Place::Centred, kCloseOnly},
      {"quality", "^Picture quality$", {kQualitySet}, {}, Place::Top25, kNone},
      {"volume", "^Volume$", {kVolume}, {}, Place::Centred, kCloseOnly},
      {"utility", "^Utility$", {kUtility}, {}, Place::Centred, kNone},
      {"journal viewer", "^Journal \\(", {kViewLog}, {}, Place::Centred, kCloseOnly},
      {"motion", "^Motion detection$", {}, {kPane1}, Place::TopRight, kFixed},
      {"mask", "^Video mask$", {kMaskMode}, {kPane1}, Place::TopRight, kFixed},
      // Opened by the login button once the operator is logged out.
      {"login", "^Login$", {kLoginBtn}, {}, Place::Centred, kNone},
  };
  // The picture quality dialog lays its night box and start time as drawn:
  // the box's last pixel column is the picker's first.
  const GeometryRules quality_rules{.overlaps = {{"NightBox", "NightStart", "laid out to share one pixel column"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto open = [&](CloseWay way) {
      if (std::string(c.name) == "login" && way == CloseWay::Escape) click(w, kLoginBtn);
      for (QPoint at : c.left) click(w, at);
      for (QPoint at : c.right) click(w, at, 3);
      if (!c.right.empty() && !desk_.find_window({.title_regex = c.title, .pid = prog_->pid()}, desktop_deadline(10))) {
        // A pane's right click now and then does not reach the recorder
        // under load; a user clicks again.
        for (QPoint at : c.right) click(w, at, 3);
      }
    };
    ASSERT_NO_FATAL_FAILURE(close_each_way(
        w, {.open = open,
            .dialog = {.title_regex = c.title},
            .shown =
                [&](XWindow d) {
                  ASSERT_TRUE(desk_.ping(d));
                  EXPECT_EQ(desk_.asked_buttons(d), c.frame);
                  // The window manager carries out a move the dialog asks
                  // for in its own time.
                  desk_.wait_state(
                      d, [&](const WindowState& s) { return is_placed(main, s, c.place); }, desktop_deadline(10));
                  expect_placed(main, desk_.state(d), c.place);
                },
            .closed =
                [&](CloseWay) {
                  if (std::string(c.name) == "mask") click(w, kMaskMode);  // the mask mode off again
                },
            .geometry = std::string(c.name) == "quality" ? quality_rules : GeometryRules{},
            .close_box = c.frame.close}));
  }
  const std::string j = journal();
  EXPECT_EQ(count(j, "Picture quality dialog opened."), 2) << j;
  EXPECT_EQ(count(j, "Motion detection dialog of camera 1 opened."), 2) << j;
  EXPECT_EQ(count(j, "Utility window closed."), 2) << j;
  EXPECT_EQ(count(j, "Recorder closed."), 0) << j;
}

// What the main screen lays over each other on purpose.
const GeometryRules kMainScreenRules{
    .overlaps = {{"Img_Bottom", "*", "the screen's picture lies under every control"},
                 // The screen's table places these buttons one pixel into their neighbours; their
                 // pictures leave that pixel clear.
                 {"MonitorControl", "MonitorControl", "one pixel, as the screen's table places them"},
                 {"MonitorControl", "Btn_SetVolume", "one pixel, as the screen's table places them"},
                 {"MonitorPageBtn", "MonitorBtn", "one pixel, as the screen's table places them"}}};

// On the screen it is made for and on a larger one, the main window is a
// borderless window over the 1024 x 768 screen from its top left corner,
// whether the desktop is locked (the DisableWindow option) or not, and
// passes the geometry check: nothing under another control, nothing cut.
TEST_P(RecorderScreens, TheMainWindowCoversTheScreenWithoutAFrameLockedOrNot) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    ASSERT_NO_FATAL_FAILURE(set_option("DisableWindow", locked ? 1 : 0));
    const XWindow w = start();
    ASSERT_NE(w, 0u);
    const FrameButtons buttons = desk_.frame_buttons(w);
    EXPECT_TRUE(buttons.close.isEmpty() && buttons.maximize.isEmpty() && buttons.minimize.isEmpty());
    // Locked, it covers whatever screen there is and stays above the rest.
    const QRect expected = locked ? QRect(0, 0, desk_.width(), desk_.height()) : QRect(0, 0, 1024, 768);
    EXPECT_TRUE(desk_.wait_state(w, [&](const WindowState& s) { return s.frame == expected && s.client == expected; }))
        << "frame " << rect_text(desk_.state(w).frame) << ", client " << rect_text(desk_.state(w).client);
    EXPECT_TRUE(geometry_fits(desk_, w, kMainScreenRules));
    prog_->kill();
  }
}
INSTANTIATE_TEST_SUITE_P(Screens, RecorderScreens, ::testing::ValuesIn(kScreens), screen_name);

// The recorder's message boxes stand over the window they belong to: the
// refusal of a wrong password over the login dialog, the about box over the
// utility form (which stays on top), on the screen it is made for and on a
// larger one.
TEST_P(RecorderScreens, MessageBoxesStandOverTheDialogThatAsked) {
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  // Logged out by the login button, then the login dialog by the same.
  click(w, kLoginBtn);
  click(w, kLoginBtn);
  const XWindow login = this->shown({.title_regex = "^Login$"});
  ASSERT_NE(login, 0u);
  ASSERT_TRUE(desk_.has_keyboard(login));
  ASSERT_TRUE(desk_.type("wrong"));
  ASSERT_TRUE(desk_.key("Return"));
  const XWindow box = shown_over(login);
  ASSERT_NE(box, 0u) << prog_->output();
  EXPECT_TRUE(geometry_fits(desk_, box));
  ASSERT_TRUE(close_by(desk_, box, CloseWay::Escape));
  ASSERT_TRUE(close_by(desk_, login, CloseWay::Escape));

  // Logged in again, the utility form and its about box.
  click(w, kLoginBtn);
  const XWindow again = this->shown({.title_regex = "^Login$"});
  ASSERT_NE(again, 0u);
  ASSERT_TRUE(desk_.has_keyboard(again));
  ASSERT_TRUE(desk_.type("demo"));
  ASSERT_TRUE(desk_.key("Return"));
  ASSERT_TRUE(desk_.wait_closed(again)) << prog_->output();
  click(w, kToolBarCtrl);
  click(w, kUtility);
  const XWindow utility = this->shown({.title_regex = "^Utility$"});
  ASSERT_NE(utility, 0u);
  ASSERT_TRUE(desk_.ping(utility));
  const QRect about_btn = desk_.state(utility).client;
  desk_.click(utility, about_btn.width() / 2, 8 + 4 * 36 + 15);
  const XWindow about = shown_over(utility);
  ASSERT_NE(about, 0u) << prog_->output();
  EXPECT_TRUE(geometry_fits(desk_, about));
  ASSERT_TRUE(close_by(desk_, about, CloseWay::Escape));
  ASSERT_TRUE(stays(utility));
}

// The recorder's dialogs have no minimise button by their own asking, but
// the window manager draws one all the same. Clicked, it leaves no dialog
// minimised (with the recorder refusing every click, or taken down with it)
// and no task bar to give it back: the dialog comes back in front, the
// recorder is still shown, and the dialog closes as before.
TEST_F(RecorderDesktop, ADialogMinimisedByItsFrameComesBackInFront) {
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  click(w, kToolBarCtrl);  // the tool bar with the quality, utility and journal buttons
  struct Case {
    const char* title;
    std::vector<QPoint> open;
  };
  const Case cases[] = {{"^Exit$", {kExitBtn}},
                        {"^Picture quality$", {kQualitySet}},
                        {"^Volume$", {kVolume}},
                        {"^Utility$", {kUtility}},
                        {"^Journal \\(", {kViewLog}},
                        // Opened by the login button once the operator is logged out.
                        {"^Login$", {kLoginBtn, kLoginBtn}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    for (QPoint at : c.open) click(w, at);
    const XWindow d = shown({.title_regex = c.title});
    ASSERT_NE(d, 0u) << prog_->output();
    ASSERT_TRUE(desk_.ping(d));
    ASSERT_TRUE(desk_.click_minimize_button(d)) << "openbox draws a minimise button";
    ASSERT_TRUE(desk_.ping(d));
    EXPECT_TRUE(desk_.wait_state(d, [](const WindowState& s) { return s.viewable && !s.minimized; }))
        << "the dialog is back on the screen";
    EXPECT_TRUE(wait_until([&] { return desk_.active_window() == d && desk_.keyboard_focus() == d; }))
        << "the dialog is in front with the keyboard";
    EXPECT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && !s.minimized; }))
        << "the recorder is shown behind it";
    ASSERT_TRUE(close_by(desk_, d, CloseWay::Escape));
  }
  EXPECT_EQ(count(journal(), "Utility window closed."), 1) << journal();
  EXPECT_TRUE(prog_->running());
}

// A camera made inactive and active again by the settings notice (its
// capture and its recording stop and start again) and shown again shows a
// live picture: two grabs of its pane a moment apart differ.
TEST_F(RecorderDesktop, ACameraShownAgainAfterItsCaptureStoppedShowsALivePicture) {
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  const QRect pane(desk_.state(w).client.topLeft() + kPane1 - QPoint(80, 60), QSize(160, 120));
  auto moving = [&] {
    const QImage first = desk_.grab(pane);
    const auto end = std::chrono::steady_clock::now() + desktop_deadline(30);
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (desk_.grab(pane) != first) return true;
    }
    return false;
  };
  ASSERT_TRUE(moving()) << "live at the start";
  const plat::Hwnd recorder = plat::find_window(rec::kMainWindowClass, "");
  ASSERT_NE(recorder, 0u);
  for (const char* active : {"0", "1"}) {
    ASSERT_TRUE(plat::write_private_profile_string("Camera_1", "Active", active, rec::kCameraIni));
    // Sent: the recorder has read the cameras again when it returns.
    ASSERT_TRUE(plat::send_message(recorder, rec::WM_RECORDER_NOTIFY, 1, 0, uint32_t(desktop_deadline(60).count())));
    ASSERT_TRUE(desk_.ping(w));
  }
  // The camera left its pane; its monitor button shows it again.
  click(w, kMonitorBtn1);
  EXPECT_TRUE(moving()) << "live again";
}

// ---- Programs the recorder starts ----

// Where the recorder's buttons are (their centres), and the utility form's
// buttons in its own area.
const QPoint kPlayBack(955, 683), kSnapshelf(727, 747), kLoadDvrCfg(762, 747), kDesktopControl(68, 374);
const QPoint kUtilityHousekeeping(110, 8 + 3 * 36 + 15), kUtilityClose(110, 8 + 5 * 36 + 15);

// What the desktop shows in front, for a failure's message: the windows from
// the top of the stack down, with the window manager's active window and
// the keyboard's focus marked.
std::string stack_text(const Desktop& desk) {
  const std::vector<XWindow> stack = desk.stacking();
  const XWindow active = desk.active_window(), focus = desk.keyboard_focus();
  std::string out = "stack from the top:";
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const WindowState s = desk.state(*it);
    out += "\n  \"" + desk.title(*it) + "\" " + rect_text(s.frame) + (s.viewable ? "" : " hidden") +
           (*it == active ? " [active]" : "") + (*it == focus ? " [focus]" : "");
  }
  return out;
}

// The window shown on top at a point of the screen: the topmost window of
// the stack that is shown there.
XWindow on_top_at(const Desktop& desk, QPoint p) {
  const std::vector<XWindow> stack = desk.stacking();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const WindowState s = desk.state(*it);
    if (s.viewable && s.frame.contains(p)) return *it;
  }
  return 0;
}

// Whether `a` lies above `b` in the stack.
bool above(const Desktop& desk, XWindow a, XWindow b) {
  const std::vector<XWindow> stack = desk.stacking();
  const auto ia = std::find(stack.begin(), stack.end(), a), ib = std::find(stack.begin(), stack.end(), b);
  return ia != stack.end() && ib != stack.end() && ia > ib;
}

// Whether `w` is in front as a user sees it: shown, the window manager's
// active window, with the keyboard's focus, above the recorder's window
// and on top of every window over its centre (a window that stays on top,
// `beside`, may lie over it).
bool in_front(const Desktop& desk, XWindow w, XWindow recorder, XWindow beside = 0) {
  const WindowState s = desk.state(w);
  if (!s.viewable || desk.active_window() != w || desk.keyboard_focus() != w) return false;
  if (w != recorder && !above(desk, w, recorder)) return false;
  const XWindow top = on_top_at(desk, s.frame.center());
  return top == w || (beside != 0 && top == beside);
}

// Whether the pictures in a rectangle of the screen move: two grabs a moment
// apart differ.
bool moving(const Desktop& desk, const QRect& r) {
  const QImage first = desk.grab(r);
  const auto end = std::chrono::steady_clock::now() + desktop_deadline(30);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (desk.grab(r) != first) return true;
  }
  return false;
}

// The recorder locked (the DisableWindow option) and unlocked, on the
// screen it is made for, with the PTZ option on (the keypad starts hidden
// and shows at a login).
class RecorderStarts : public RecorderDesktopT<DesktopTestWithParam<bool>> {
 protected:
  void SetUp() override {
    RecorderDesktopT<DesktopTestWithParam<bool>>::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(set_option("DisableWindow", GetParam() ? 1 : 0));
    ASSERT_NO_FATAL_FAILURE(set_option("PTZ", 1));
  }
  // The window of another program than the recorder that matches, once shown.
  XWindow other_window(const WindowQuery& q) {
    XWindow found = 0;
    wait_until([&] {
      for (XWindow c : desk_.find_windows(q))
        if (desk_.pid(c) != prog_->pid() && desk_.state(c).viewable) found = c;
      return found != 0;
    });
    return found;
  }
  // Waits until `w` is in front; a failure shows the stack.
  ::testing::AssertionResult comes_in_front(XWindow w, XWindow recorder, XWindow beside = 0) {
    if (wait_until([&] { return in_front(desk_, w, recorder, beside); }, desktop_deadline(30)))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << desk_.title(w) << "\" is not in front; " << stack_text(desk_);
  }
  // After a program the recorder started closed: the recorder in front
  // again, its previews moving.
  void recorder_back(XWindow w) {
    EXPECT_TRUE(comes_in_front(w, w));
    EXPECT_TRUE(moving(desk_, QRect(desk_.state(w).client.topLeft() + kPane1 - QPoint(80, 60), QSize(160, 120))))
        << "the previews are back";
  }
};

// Each program the recorder starts from its buttons comes up in front of it
// with the keyboard's focus, locked or not: the keypad at a login, the
// playback program, the photo manager, the configuration applet and the
// housekeeping program through the utility form (which stays on top while
// it is open, but lets the program it started come up over it until it is
// active again). When one closes, the recorder is in front again with its
// live previews. The utility form, reached again by a click on the recorder
// and closed, leaves the one housekeeping copy running, and Util ->
// Housekeeping brings that copy to the front.
TEST_P(RecorderStarts, ProgramsComeUpInFrontAndTheRecorderComesBackWhenTheyClose) {
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  // The login at start showed the keypad; the logout hides it again.
  const XWindow started_pad = desk_.find_window({.title_regex = "^Tiltpad$"});
  ASSERT_NE(started_pad, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_viewable(started_pad));
  click(w, kLoginBtn);
  ASSERT_TRUE(desk_.wait_state(started_pad, [](const WindowState& s) { return !s.viewable; }))
      << "the logout did not hide the keypad; " << stack_text(desk_) << prog_->output();
  EXPECT_TRUE(comes_in_front(w, w));
  {
    SCOPED_TRACE("keypad at a login");
    click(w, kLoginBtn);
    const XWindow login = shown({.title_regex = "^Login$"});
    ASSERT_NE(login, 0u);
    ASSERT_TRUE(desk_.has_keyboard(login));
    ASSERT_TRUE(desk_.type("demo"));
    ASSERT_TRUE(desk_.key("Return"));
    ASSERT_TRUE(desk_.wait_closed(login)) << prog_->output();
    const XWindow pad = other_window({.title_regex = "^Tiltpad$"});
    ASSERT_NE(pad, 0u) << prog_->output();
    EXPECT_TRUE(comes_in_front(pad, w));
    ASSERT_TRUE(desk_.ping(pad));
    desk_.request_close(pad);
    ASSERT_TRUE(desk_.wait_closed(pad));
    recorder_back(w);
  }
  {
    SCOPED_TRACE("playback");
    click(w, kPlayBack);
    const XWindow p = other_window({.title = "Video Player"});
    ASSERT_NE(p, 0u) << prog_->output();
    EXPECT_TRUE(comes_in_front(p, w));
    ASSERT_TRUE(desk_.ping(p));
    desk_.request_close(p);
    ASSERT_TRUE(desk_.wait_closed(p));
    recorder_back(w);
  }
  {
    SCOPED_TRACE("photo manager");
    click(w, kToolBarCtrl);
    click(w, kSnapshelf);
    const XWindow p = other_window({.title_regex = "^Snapshelf$"});
    ASSERT_NE(p, 0u) << prog_->output();
    EXPECT_TRUE(comes_in_front(p, w));
    ASSERT_TRUE(desk_.ping(p));
    desk_.request_close(p);
    ASSERT_TRUE(desk_.wait_closed(p));
    recorder_back(w);
  }
  {
    SCOPED_TRACE("configuration applet");
    click(w, kLoadDvrCfg);
    const XWindow p = other_window({.title_regex = "^Logon$"});
    ASSERT_NE(p, 0u) << prog_->output();
    EXPECT_TRUE(comes_in_front(p, w));
    ASSERT_TRUE(desk_.ping(p));
    ASSERT_TRUE(close_by(desk_, p, CloseWay::Escape));  // the logon cancelled: the applet ends
    recorder_back(w);
  }
  {
    SCOPED_TRACE("housekeeping through the utility form");
    click(w, kUtility);
    const XWindow utility = shown({.title_regex = "^Utility$"});
    ASSERT_NE(utility, 0u);
    ASSERT_TRUE(desk_.ping(utility));
    desk_.click(utility, kUtilityHousekeeping.x(), kUtilityHousekeeping.y());
    const XWindow h = other_window({.title = "House Keeping"});
    ASSERT_NE(h, 0u) << prog_->output();
    // Housekeeping comes up over the utility form, which is on top again
    // once the user comes back to it by a click on the recorder.
    EXPECT_TRUE(comes_in_front(h, w));
    ASSERT_TRUE(desk_.ping(h));
    click(w, kUtility);
    EXPECT_TRUE(comes_in_front(utility, w));
    ASSERT_TRUE(desk_.ping(utility));
    EXPECT_EQ(desk_.asked_buttons(utility), kTitleOnly) << "the form's own frame";
    desk_.click(utility, kUtilityClose.x(), kUtilityClose.y());
    ASSERT_TRUE(desk_.wait_closed(utility));
    // Util -> Housekeeping a second time brings the same copy to the front;
    // no second copy runs.
    click(w, kUtility);
    const XWindow again = shown({.title_regex = "^Utility$"});
    ASSERT_NE(again, 0u);
    ASSERT_TRUE(desk_.ping(again));
    desk_.click(again, kUtilityHousekeeping.x(), kUtilityHousekeeping.y());
    EXPECT_TRUE(comes_in_front(h, w, again));
    ASSERT_TRUE(desk_.ping(h));
    EXPECT_EQ(desk_.find_windows({.title = "House Keeping"}), std::vector<XWindow>{h});
    // The journal says it started once, and then that it came to the front.
    EXPECT_EQ(count(journal(), "Housekeeping program started."), 1) << journal();
    EXPECT_EQ(count(journal(), "Housekeeping program brought to the front."), 1) << journal();
    ASSERT_TRUE(desk_.click_close_button(h));
    ASSERT_TRUE(desk_.wait_closed(h));
    EXPECT_TRUE(comes_in_front(again, w));
    ASSERT_TRUE(desk_.ping(again));
    desk_.click(again, kUtilityClose.x(), kUtilityClose.y());
    ASSERT_TRUE(desk_.wait_closed(again));
    recorder_back(w);
  }
  {
    SCOPED_TRACE("housekeeping closed before the utility form");
    click(w, kUtility);
    const XWindow utility = shown({.title_regex = "^Utility$"});
    ASSERT_NE(utility, 0u);
    ASSERT_TRUE(desk_.ping(utility));
    desk_.click(utility, kUtilityHousekeeping.x(), kUtilityHousekeeping.y());
    const XWindow h = other_window({.title = "House Keeping"});
    ASSERT_NE(h, 0u) << prog_->output();
    EXPECT_TRUE(comes_in_front(h, w));
    ASSERT_TRUE(desk_.ping(h));
    EXPECT_EQ(count(journal(), "Housekeeping program started."), 2) << journal();
    desk_.request_close(h);
    ASSERT_TRUE(desk_.wait_closed(h));
    // The form the user left comes back in front, over the recorder.
    EXPECT_TRUE(comes_in_front(utility, w));
    ASSERT_TRUE(desk_.ping(utility));
    desk_.click(utility, kUtilityClose.x(), kUtilityClose.y());
    ASSERT_TRUE(desk_.wait_closed(utility));
    recorder_back(w);
  }
}
// Windows minimised by the window manager's button come back as they were,
// locked or not: the photo manager, brought back by the recorder's Pic, is
// maximised again and whole on the screen; the playback program (which
// asks for no minimise button) does not stay minimised; nor does
// housekeeping, which leaves the utility form's frame as the form asks for
// it (no buttons).
TEST_P(RecorderStarts, WindowsMinimisedByTheirFrameComeBackAsTheyWere) {
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  const QRect screen(0, 0, desk_.width(), desk_.height());
  {
    SCOPED_TRACE("photo manager");
    click(w, kToolBarCtrl);
    click(w, kSnapshelf);
    const XWindow p = other_window({.title_regex = "^Snapshelf$"});
    ASSERT_NE(p, 0u) << prog_->output();
    ASSERT_TRUE(comes_in_front(p, w));
    ASSERT_TRUE(desk_.wait_state(p, [](const WindowState& s) { return s.maximized; }));
    const WindowState before = desk_.state(p);
    ASSERT_TRUE(desk_.ping(p));
    ASSERT_TRUE(desk_.click_minimize_button(p));
    ASSERT_TRUE(desk_.wait_state(p, [](const WindowState& s) { return s.minimized; }));
    click(w, kSnapshelf);
    EXPECT_TRUE(desk_.wait_state(p, [&](const WindowState& s) {
      return s.viewable && !s.minimized && s.maximized && s.frame == before.frame;
    })) << rect_text(desk_.state(p).frame) << " maximised " << desk_.state(p).maximized;
    EXPECT_TRUE(screen.contains(desk_.state(p).frame)) << rect_text(desk_.state(p).frame);
    EXPECT_TRUE(comes_in_front(p, w));
    ASSERT_TRUE(desk_.click_close_button(p));
    ASSERT_TRUE(desk_.wait_closed(p));
    recorder_back(w);
  }
  {
    SCOPED_TRACE("playback");
    click(w, kPlayBack);
    const XWindow p = other_window({.title = "Video Player"});
    ASSERT_NE(p, 0u) << prog_->output();
    ASSERT_TRUE(comes_in_front(p, w));
    ASSERT_TRUE(desk_.ping(p));
    const WindowState before = desk_.state(p);
    ASSERT_TRUE(desk_.click_minimize_button(p)) << "openbox draws a minimise button";
    ASSERT_TRUE(desk_.ping(p));
    EXPECT_TRUE(desk_.wait_state(p, [&](const WindowState& s) {
      return s.viewable && !s.minimized && s.frame == before.frame;
    })) << rect_text(desk_.state(p).frame);
    EXPECT_TRUE(comes_in_front(p, w));
    ASSERT_TRUE(desk_.click_close_button(p));
    ASSERT_TRUE(desk_.wait_closed(p));
    recorder_back(w);
  }
  {
    SCOPED_TRACE("housekeeping beside the utility form");
    click(w, kUtility);
    const XWindow utility = shown({.title_regex = "^Utility$"});
    ASSERT_NE(utility, 0u);
    ASSERT_TRUE(desk_.ping(utility));
    EXPECT_EQ(desk_.asked_buttons(utility), kTitleOnly);
    desk_.click(utility, kUtilityHousekeeping.x(), kUtilityHousekeeping.y());
    const XWindow h = other_window({.title = "House Keeping"});
    ASSERT_NE(h, 0u) << prog_->output();
    ASSERT_TRUE(comes_in_front(h, w));
    ASSERT_TRUE(desk_.ping(h));
    // Housekeeping asks for no minimise button either: it comes back.
    ASSERT_TRUE(desk_.click_minimize_button(h));
    ASSERT_TRUE(desk_.ping(h));
    EXPECT_TRUE(desk_.wait_state(h, [](const WindowState& s) { return s.viewable && !s.minimized; }));
    EXPECT_TRUE(comes_in_front(h, w, utility));
    ASSERT_TRUE(desk_.ping(utility));
    EXPECT_EQ(desk_.asked_buttons(utility), kTitleOnly);
    ASSERT_TRUE(desk_.click_close_button(h));
    ASSERT_TRUE(desk_.wait_closed(h));
    ASSERT_TRUE(comes_in_front(utility, w));
    ASSERT_TRUE(desk_.ping(utility));
    EXPECT_EQ(desk_.asked_buttons(utility), kTitleOnly);
    desk_.click(utility, kUtilityClose.x(), kUtilityClose.y());
    ASSERT_TRUE(desk_.wait_closed(utility));
    recorder_back(w);
  }
}

// The window manager's switching keys: unlocked, Alt+Tab and Alt+Shift+Tab
// go from the photo manager to another window; locked, they change
// nothing, and Alt+F4 pressed after them still closes the window in front
// (the photo manager); unlocked by the desktop button, they switch again.
TEST_P(RecorderStarts, AltTabSwitchesWindowsOnlyWhileTheDesktopIsUnlocked) {
  const bool locked = GetParam();
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  click(w, kToolBarCtrl);
  click(w, kSnapshelf);
  XWindow p = other_window({.title_regex = "^Snapshelf$"});
  ASSERT_NE(p, 0u) << prog_->output();
  ASSERT_TRUE(comes_in_front(p, w));
  ASSERT_TRUE(desk_.ping(p));
  if (locked) {
    ASSERT_TRUE(desk_.key("alt+Tab"));
    ASSERT_TRUE(desk_.key("alt+shift+Tab"));
    // Keys are handled in order: Alt+F4 closes what is in front after the
    // switching keys (the recorder would refuse to close).
    ASSERT_TRUE(desk_.key("alt+F4"));
    ASSERT_TRUE(desk_.wait_closed(p)) << stack_text(desk_) << prog_->output();
    ASSERT_TRUE(desk_.ping(w));
    ASSERT_TRUE(prog_->running());
    // Unlocked by the desktop button, the keys switch again.
    click(w, kDesktopControl);
    click(w, kSnapshelf);
    p = other_window({.title_regex = "^Snapshelf$"});
    ASSERT_NE(p, 0u) << prog_->output();
    ASSERT_TRUE(comes_in_front(p, w));
    ASSERT_TRUE(desk_.ping(p));
  }
  for (const char* keys : {"alt+Tab", "alt+shift+Tab"}) {
    SCOPED_TRACE(keys);
    ASSERT_TRUE(desk_.key(keys));
    EXPECT_TRUE(wait_until([&] { return desk_.active_window() != p; })) << stack_text(desk_);
    // The photo manager back by the recorder's button for the next keys.
    click(w, kSnapshelf);
    ASSERT_TRUE(comes_in_front(p, w));
    ASSERT_TRUE(desk_.ping(p));
  }
}

// Whether the whole of `w` is on top as a user sees it: the window shown at
// its centre and near each corner of its frame is `w`.
bool wholly_on_top(const Desktop& desk, XWindow w) {
  const QRect f = desk.state(w).frame.adjusted(3, 3, -3, -3);
  for (QPoint p : {f.center(), f.topLeft(), f.topRight(), f.bottomLeft(), f.bottomRight()})
    if (on_top_at(desk, p) != w) return false;
  return true;
}

// Windows a user left behind another by a click stay within reach of the
// next clicks, locked or not, on the screen the recorder is made for:
//  - housekeeping's message box, with the utility form back on top after a
//    click on the recorder and housekeeping reached again, lies whole above
//    the form (locked, Alt held over a letter and Tab switches nothing);
//  - the configuration applet's logon, put beneath the recorder by a click
//    on it, comes back by Cfg: one applet, whose Cancel ends it;
//  - housekeeping's player, put beneath the recorder by a click on it,
//    comes back by Preview: one player for the recording;
//  - the playback program, shaded and lowered by a wheel notch on its title
//    or lowered by a middle click, is back in front at once, whole.
TEST_P(RecorderStarts, WindowsLeftBehindByAClickComeBackByTheNextClick) {
  const bool locked = GetParam();
  root_.make_drive('D');
  // A recording of a server of its own, for housekeeping's Preview.
  const std::string day = "D:\\Vql-Video\\Image\\9PREVIEW\\Gate\\20030415";
  const std::string recording = day + "\\A-120000-120010-00050.AVI";
  ASSERT_NO_FATAL_FAILURE(record(day, "A-120000-120010-00050.AVI", 3, 50));
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  click(w, kToolBarCtrl);  // the tool bar with the utility, applet and photo manager buttons

  // A click on the recorder where nothing lies over it.
  auto click_recorder = [&] {
    const QPoint origin = desk_.state(w).client.topLeft();
    for (QPoint at : {kPane1, QPoint(80, 80), QPoint(500, 60), QPoint(900, 60), QPoint(80, 450), QPoint(500, 450)})
      if (on_top_at(desk_, origin + at) == w) {
        click(w, at);
        return;
      }
    ADD_FAILURE() << "no part of the recorder to click; " << stack_text(desk_);
  };
  // The window of a program a button of the recorder starts, in front.
  auto started_by = [&](QPoint button, const WindowQuery& q) {
    click(w, button);
    const XWindow x = other_window(q);
    EXPECT_NE(x, 0u) << prog_->output();
    const bool front = x != 0 && comes_in_front(x, w) && desk_.ping(x);
    EXPECT_TRUE(front) << stack_text(desk_);
    return front ? x : 0;
  };
  // The utility form, opened by its button, and housekeeping by the form's.
  auto open_utility = [&] {
    click(w, kUtility);
    const XWindow utility = shown({.title_regex = "^Utility$"});
    EXPECT_NE(utility, 0u);
    EXPECT_TRUE(desk_.ping(utility));
    return utility;
  };
  auto housekeeping_from = [&](XWindow utility) {
    desk_.click(utility, kUtilityHousekeeping.x(), kUtilityHousekeeping.y());
    const XWindow h = other_window({.title = "House Keeping"});
    EXPECT_NE(h, 0u) << prog_->output();
    EXPECT_TRUE(comes_in_front(h, w, utility));
    EXPECT_TRUE(desk_.ping(h));
    return h;
  };
  // A window of housekeeping's over its main window, once shown.
  auto box_of = [&](XWindow h) {
    XWindow found = 0;
    wait_until([&] {
      for (XWindow c : desk_.find_windows({.pid = desk_.pid(h)}))
        if (c != h && desk_.state(c).viewable) found = c;
      return found != 0;
    });
    return found;
  };
  auto close_housekeeping_and_utility = [&](XWindow h, XWindow utility) {
    ASSERT_TRUE(desk_.click_close_button(h));
    ASSERT_TRUE(desk_.wait_closed(h));
    // The window manager gives the keyboard to the window it had before
    // (the keypad, after the switching keys); a click on the recorder
    // brings the form back.
    if (!wait_until([&] { return in_front(desk_, utility, w); }, desktop_deadline(10))) click_recorder();
    ASSERT_TRUE(comes_in_front(utility, w));
    ASSERT_TRUE(desk_.ping(utility));
    EXPECT_EQ(desk_.asked_buttons(utility), kTitleOnly) << "the form's own frame";
    desk_.click(utility, kUtilityClose.x(), kUtilityClose.y());
    ASSERT_TRUE(desk_.wait_closed(utility));
  };

  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a box of housekeeping beside the utility form",
       [&] {
         const XWindow utility = open_utility();
         ASSERT_NE(utility, 0u);
         const XWindow h = housekeeping_from(utility);
         ASSERT_NE(h, 0u);
         // Back to the recorder: the form is on top again, with its frame.
         click_recorder();
         ASSERT_TRUE(comes_in_front(utility, w));
         EXPECT_EQ(desk_.asked_buttons(utility), kTitleOnly) << "the form's own frame";
         if (locked) {
           // Alt held over a letter and Tab, Tab: no window changes.
           ASSERT_TRUE(desk_.keys_while_held("alt", {"b", "Tab", "Tab"}));
           ASSERT_TRUE(desk_.ping(utility));
           EXPECT_TRUE(in_front(desk_, utility, w)) << stack_text(desk_);
           // Housekeeping is reached by the form's button.
           desk_.click(utility, kUtilityHousekeeping.x(), kUtilityHousekeeping.y());
         } else {
           // The switching keys, forwards and back, until housekeeping is
           // the active window.
           for (const char* keys : {"alt+Tab", "alt+shift+Tab", "alt+shift+Tab", "alt+shift+Tab"}) {
             if (desk_.active_window() == h) break;
             ASSERT_TRUE(desk_.key(keys));
             wait_until([&] { return desk_.active_window() == h; }, desktop_deadline(5));
           }
         }
         ASSERT_TRUE(comes_in_front(h, w, utility));
         ASSERT_TRUE(desk_.ping(h));
         // Start with no backup drive chosen: a box says so, whole and on top.
         const QPoint start_btn = control_centre(h, "StartBtn");
         ASSERT_FALSE(start_btn.isNull());
         desk_.click(h, start_btn.x(), start_btn.y());
         const XWindow box = box_of(h);
         ASSERT_NE(box, 0u);
         ASSERT_TRUE(desk_.ping(box));
         EXPECT_TRUE(comes_in_front(box, w));
         EXPECT_TRUE(wait_until([&] { return wholly_on_top(desk_, box); }, desktop_deadline(30)))
             << stack_text(desk_);
         EXPECT_EQ(desk_.asked_buttons(utility), kTitleOnly) << "the form's own frame";
         ASSERT_TRUE(desk_.key("Return"));
         ASSERT_TRUE(desk_.wait_closed(box));
         ASSERT_NO_FATAL_FAILURE(close_housekeeping_and_utility(h, utility));
       }},
      {"the configuration applet pressed twice",
       [&] {
         const XWindow logon = started_by(kLoadDvrCfg, {.title_regex = "^Logon$"});
         ASSERT_NE(logon, 0u);
         click_recorder();
         ASSERT_TRUE(comes_in_front(w, w));
         click(w, kLoadDvrCfg);
         EXPECT_TRUE(comes_in_front(logon, w));
         ASSERT_TRUE(desk_.ping(logon));
         // Cancelled, the one applet ends: no logon is left anywhere.
         ASSERT_TRUE(close_by(desk_, logon, CloseWay::Escape));
         EXPECT_TRUE(wait_until([&] {
           for (XWindow c : desk_.find_windows({.title_regex = "^Logon$"}))
             if (desk_.state(c).viewable) return false;
           return true;
         })) << stack_text(desk_);
       }},
      {"housekeeping's player behind the recorder",
       [&] {
         if (!have_program("ffplay")) return;  // no player on this machine
         const XWindow utility = open_utility();
         ASSERT_NE(utility, 0u);
         const XWindow h = housekeeping_from(utility);
         ASSERT_NE(h, 0u);
         // The recording's server, camera and day, by their first letters.
         for (const char* box : {"ServerNameBComb", "CameraBComb", "DateBComb"}) {
           const QPoint at = control_centre(h, box);
           ASSERT_FALSE(at.isNull()) << box;
           ASSERT_TRUE(open_menu(h, at.x(), at.y())) << box;
           ASSERT_TRUE(desk_.type(std::string(box) == "ServerNameBComb" ? "9" : std::string(box) == "CameraBComb" ? "G" : "2"));
           ASSERT_TRUE(desk_.key("Return"));
           ASSERT_TRUE(desk_.ping(h));
         }
         QRect list;
         for (const Control& c : desk_.controls(h))
           if (c.name == "BDataList") list = c.rect;
         ASSERT_FALSE(list.isNull());
         desk_.click(h, list.center().x(), list.top() + 12);
         ASSERT_TRUE(desk_.ping(h));
         const QPoint preview = control_centre(h, "previewBtn");
         ASSERT_FALSE(preview.isNull());
         desk_.click(h, preview.x(), preview.y());
         const XWindow player = desk_.find_window({.title = recording});
         ASSERT_NE(player, 0u) << prog_->output();
         ASSERT_TRUE(comes_in_front(player, w, utility));
         // Beneath the recorder, and back by Util -> Housekeeping, Preview.
         click_recorder();
         ASSERT_TRUE(comes_in_front(utility, w));
         ASSERT_TRUE(desk_.ping(utility));
         desk_.click(utility, kUtilityHousekeeping.x(), kUtilityHousekeeping.y());
         ASSERT_TRUE(comes_in_front(h, w, utility));
         ASSERT_TRUE(desk_.ping(h));
         desk_.click(h, preview.x(), preview.y());
         EXPECT_TRUE(comes_in_front(player, w, utility));
         ASSERT_TRUE(desk_.ping(h));
         EXPECT_EQ(desk_.find_windows({.title = recording}), std::vector<XWindow>{player}) << "one player";
         ASSERT_TRUE(desk_.click_close_button(player));
         ASSERT_TRUE(desk_.wait_closed(player));
         ASSERT_TRUE(comes_in_front(h, w, utility));
         ASSERT_NO_FATAL_FAILURE(close_housekeeping_and_utility(h, utility));
       }},
      {"playback shaded and lowered",
       [&] {
         const XWindow p = started_by(kPlayBack, {.title = "Video Player"});
         ASSERT_NE(p, 0u);
         const WindowState before = desk_.state(p);
         const QPoint title(before.frame.center().x(), (before.frame.top() + before.client.top()) / 2);
         for (const int button : {4, 2}) {
           SCOPED_TRACE(button == 4 ? "a wheel notch up on the title" : "a middle click on the title");
           desk_.click_at(title.x(), title.y(), button);
           ASSERT_TRUE(desk_.ping(p));
           EXPECT_TRUE(comes_in_front(p, w));
           EXPECT_TRUE(desk_.wait_state(p, [&](const WindowState& s) { return s.frame == before.frame; }))
               << rect_text(desk_.state(p).frame) << " was " << rect_text(before.frame);
         }
         ASSERT_TRUE(desk_.click_close_button(p));
         ASSERT_TRUE(desk_.wait_closed(p));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.run());
    recorder_back(w);
  }
}

INSTANTIATE_TEST_SUITE_P(Desktop, RecorderStarts, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Locked" : "Unlocked"; });

// Locked, the window covers the whole screen; unlocked by the desktop
// button it goes back to its borderless 1024 x 768 window at the top left
// corner (on a larger screen too), and locked again it covers the screen.

TEST_P(RecorderScreens, LockAndUnlockPutTheWindowWhereTheLockWantsIt) {
  ASSERT_NO_FATAL_FAILURE(set_option("DisableWindow", 1));
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  const QRect whole(0, 0, desk_.width(), desk_.height()), designed(0, 0, 1024, 768);
  auto at = [&](const QRect& r) {
    return desk_.wait_state(w, [&](const WindowState& s) { return s.viewable && s.frame == r && s.client == r; });
  };
  EXPECT_TRUE(at(whole)) << rect_text(desk_.state(w).frame);
  for (int press = 1; press <= 3; ++press) {
    SCOPED_TRACE("press " + std::to_string(press));
    click(w, kDesktopControl);
    const bool locked = press % 2 == 0;
    EXPECT_TRUE(at(locked ? whole : designed)) << rect_text(desk_.state(w).frame);
    EXPECT_TRUE(geometry_fits(desk_, w, kMainScreenRules));
  }
  const std::string j = journal();
  EXPECT_EQ(count(j, "Desktop unlocked."), 2) << j;
  EXPECT_EQ(count(j, "Desktop locked."), 1) << j;
}

}  // namespace
}  // namespace vqltest
