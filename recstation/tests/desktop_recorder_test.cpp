// The recorder's real binary on a desktop with a window manager (Xvfb at
// 1280 x 1024 with openbox), on the demonstration site with its operator
// logged in at start: what the close button of the main window does, and
// where its dialogs open and how they close by Escape and by their close
// button.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/testing/children.h"
#include "platform/testing/desktop.h"
#include "platform/testing/process.h"
#include "recstation/state/config.h"
#include "recstation/state/message_ids.h"

namespace vqltest {
namespace {

class RecorderDesktop : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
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

  // Starts the recorder; its main window once it is shown and answers.
  XWindow start() {
    const XWindow w = DesktopTest::start({program_path("recstation/recstation")}, {.title = "VQL Recorder"},
                                         {"LSAN_OPTIONS=suppressions=" RECSTATION_TEST_DATA "/desktop-lsan.supp"});
    EXPECT_TRUE(w == 0 || desk_.ping(w));
    return w;
  }
  // A click at a position of the main window's 1024 x 768 screen, once the
  // recorder has handled what came before.
  void click(XWindow w, QPoint at, int button = 1) {
    desk_.click(w, at.x(), at.y(), button);
    EXPECT_TRUE(desk_.ping(w));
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

// Controls of the main screen (their centres).
const QPoint kExitBtn(71, 585), kLoginBtn(68, 682), kToolBarCtrl(836, 747), kQualitySet(657, 747),
    kVolume(69, 538), kUtility(517, 747), kViewLog(797, 747), kMaskMode(622, 747), kPane1(250, 150),
    kMonitorBtn1(918, 180);

// The close button of the main window, Alt+F4 and the window manager's
// close request are refused: the window stays as it was and the recorder
// goes on. The exit dialog's "leave the program" closes it in order.
TEST_F(RecorderDesktop, TheMainWindowClosesOnlyThroughTheExitDialog) {
  const XWindow w = start();
  ASSERT_NE(w, 0u);
  const WindowState before = desk_.state(w);
  for (const char* way : {"close button", "alt+F4", "close request"}) {
    SCOPED_TRACE(way);
    if (std::string(way) == "close button") {
      ASSERT_TRUE(desk_.click_close_button(w));
    } else if (std::string(way) == "alt+F4") {
      ASSERT_TRUE(desk_.key(w, "alt+F4"));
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

// Where a dialog stands on the recorder's screen (the main window's area).
enum class Place { Centred, Top25, TopRight };

// What a window manager adds around a window may move a dialog by as much
// as a title bar.
int title_bar(const WindowState& main) { return main.client.top() - main.frame.top() + 2; }

bool is_placed(const WindowState& main, const WindowState& d, Place p) {
  const int bar = title_bar(main);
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
      return near(d.client.right(), main.client.right(), 2) && near(d.client.top(), main.client.top(), bar);
  }
  return false;
}

std::string rect_text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

void expect_placed(const WindowState& main, const WindowState& d, Place p) {
  const int bar = title_bar(main);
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
      EXPECT_NEAR(d.client.right(), main.client.right(), 2);
      EXPECT_NEAR(d.client.top(), main.client.top(), bar);
      break;
  }
}

// Each main dialog opens over the recorder's window, where it stands on the
// recorder's own screen, and closes by Escape and by its close button,
// leaving the recorder running with its window shown; the utility form
// journals its close either way.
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
  };
  const Case cases[] = {
      {"exit", "^Exit$", {kExitBtn}, {}, Place::Centred},
      {"quality", "^Picture quality$", {kQualitySet}, {}, Place::Top25},
      {"volume", "^Volume$", {kVolume}, {}, Place::Centred},
      {"utility", "^Utility$", {kUtility}, {}, Place::Centred},
      {"journal viewer", "^Journal \\(", {kViewLog}, {}, Place::Centred},
      {"motion", "^Motion detection$", {}, {kPane1}, Place::TopRight},
      {"mask", "^Video mask$", {kMaskMode}, {kPane1}, Place::TopRight},
      // Opened by the login button once the operator is logged out.
      {"login", "^Login$", {kLoginBtn}, {}, Place::Centred},
  };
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
                  // The window manager carries out a move the dialog asks
                  // for in its own time.
                  desk_.wait_state(
                      d, [&](const WindowState& s) { return is_placed(main, s, c.place); }, desktop_deadline(10));
                  expect_placed(main, desk_.state(d), c.place);
                },
            .closed =
                [&](CloseWay) {
                  if (std::string(c.name) == "mask") click(w, kMaskMode);  // the mask mode off again
                }}));
  }
  const std::string j = journal();
  EXPECT_EQ(count(j, "Picture quality dialog opened."), 2) << j;
  EXPECT_EQ(count(j, "Motion detection dialog of camera 1 opened."), 2) << j;
  EXPECT_EQ(count(j, "Utility window closed."), 2) << j;
  EXPECT_EQ(count(j, "Recorder closed."), 0) << j;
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

}  // namespace
}  // namespace vqltest
