// The recorder's main window drawing its main screen on the offscreen
// platform: the window's start-up builds the screen widget over the cards
// it found, the screen's routines reach the widget, and a layout shows the
// cameras in their panes through the window's channel display.
#include "recstation/gui/program_screen.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/registry.h"
#include "recstation/state/registry_options.h"
#include "recstation/tests/main_window_site.h"
#include "recstation/tests/helpers/null_seams.h"

namespace {

class ProgramScreenTest : public rectest::MainWindowSiteTest {
 protected:
  void SetUp() override {
    vqltest::qt_app();
    ASSERT_NO_FATAL_FAILURE(make_site());
  }
  void TearDown() override {
    if (form_ && !form_->closed()) form_->FormClose();
    form_.reset();
    drop_site();
  }

  // The main window over the stand-in library, drawn by screen_.
  void make_form(rec::gui::ProgramScreen& screen, rec::AlarmActions* alarms = nullptr) {
    rec::MainFormParts p;
    p.calls = fake_.calls.get();
    p.link = &link_;
    p.alarms = alarms ? alarms : &null_alarms_;
    p.programs = &null_programs_;
    p.screen = &screen;
    p.view = &screen;
    rec::Configuration c;
    rec::LoadRegistryOptions(c.options, c.cameras);
    form_ = std::make_unique<rec::TMainFrm>(p, std::move(c));
    screen.attach(*form_);
  }
  // [System] and [StatusRetain] of VqlSystem.ini.
  static void write_system(const std::string& system, const std::string& kept) {
    ASSERT_TRUE(plat::replace_file_atomic(rec::kSystemIni, "[System]\r\n" + system + "[StatusRetain]\r\n" + kept));
  }

  rec::testing::NullAlarmActions null_alarms_;
  rec::testing::NullProgramActions null_programs_;
  rec::gui::ProgramScreen screen_;
  std::unique_ptr<rec::TMainFrm> form_;
};

TEST_F(ProgramScreenTest, StartUpBuildsTheScreenAndALayoutShowsTheCamerasInTheirPanes) {
  make_form(screen_);
  EXPECT_EQ(screen_.widget(), nullptr);
  ASSERT_TRUE(form_->Create());
  rec::gui::MainScreenWidget* w = screen_.widget();
  ASSERT_NE(w, nullptr);
  QApplication::processEvents();

  // Built as the window's client area, captioned, opening on the logo panel.
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->pos(), QPoint(0, 0));
  EXPECT_EQ(w->windowTitle().toStdString(), form_->Caption);
  EXPECT_TRUE(w->LogoPanel()->isVisible());
  EXPECT_FALSE(w->DispArea(1)->isVisible());

  // The window's routines reach the widget.
  screen_.SetClock("2026-12-14\r9:05:00 AM");
  EXPECT_TRUE(w->ClockLabel()->text().contains("2026-12-14"));
  screen_.SetAlarmCallButton(false);
  EXPECT_FALSE(w->Button("Btn_AlarmCall")->isEnabled());
  screen_.SetAlarmCallButton(true);
  EXPECT_TRUE(w->Button("Btn_AlarmCall")->isEnabled());

  // The four-pane layout: each camera's pane is shown, the channel display
  // shows the camera there and takes the pane's rectangle.
  w->layouts().ChooseLayout(2);
  QApplication::processEvents();
  EXPECT_FALSE(w->LogoPanel()->isVisible());
  for (int cam = 1; cam <= 4; ++cam) {
    SCOPED_TRACE(cam);
    EXPECT_TRUE(w->DispArea(cam)->isVisible());
    EXPECT_TRUE(form_->states()[size_t(cam)].Shown.load());
    const rec::PaneRect r = screen_.display_rect(cam);
    EXPECT_GT(r.width, 0);
    EXPECT_GT(r.height, 0);
  }
  EXPECT_FALSE(w->DispArea(5)->isVisible());
}

// A kept four-pane layout comes back at the start: the automatic login
// presses its mode button, the panes take the kept cameras in the kept
// order and show them, and a later layout change is kept again.
TEST_F(ProgramScreenTest, TheKeptLayoutIsRestoredByTheAutomaticLoginAtStart) {
  // Cameras 4, 3, 2, 1 in panes 1..4, all shown.
  write_system("StatusRetain=1\r\nAutoStartLogon=1\r\nAutoLoginUser=SUPER\r\n",
               "MonitorMode=2\r\nMonitorCamera=0480038002800180\r\n");
  make_form(screen_);
  ASSERT_TRUE(form_->Create());
  rec::gui::MainScreenWidget* w = screen_.widget();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->LogoPanel()->isVisible()) << "the window opens on the logo panel";
  form_->FormShow();
  QApplication::processEvents();

  ASSERT_TRUE(form_->logged_in());
  EXPECT_EQ(w->layouts().panes().MonitorMode, 2);
  EXPECT_FALSE(w->LogoPanel()->isVisible());
  EXPECT_TRUE(w->Button("MonitorModeBtn", 4)->Down());
  for (int cam = 1; cam <= 4; ++cam) {
    SCOPED_TRACE(cam);
    const int pane = 5 - cam;
    EXPECT_TRUE(w->DispArea(cam)->isVisible());
    EXPECT_EQ(w->DispArea(cam)->pos(), QPoint(142 + 370 * ((pane - 1) % 2), 38 + 292 * ((pane - 1) / 2)));
    EXPECT_TRUE(form_->states()[size_t(cam)].Shown.load());
    EXPECT_GT(screen_.display_rect(cam).width, 0);
    EXPECT_TRUE(w->Button("MonitorBtn", cam)->Down());
  }
  // Restoring kept the same words.
  EXPECT_EQ(plat::get_private_profile_string("StatusRetain", "MonitorCamera", "", rec::kSystemIni),
            "0480038002800180");

  // The 16-pane layout is chosen: it is kept, with the shown cameras
  // flagged and the four counted cameras leaving the logo in the last pane.
  w->Button("MonitorModeBtn", 16)->SetDown(true);
  w->Button("MonitorModeBtn", 16)->Click();
  EXPECT_EQ(w->layouts().panes().MonitorMode, 7);
  EXPECT_EQ(plat::get_private_profile_string("StatusRetain", "MonitorMode", "", rec::kSystemIni), "7");
  const std::string words = plat::get_private_profile_string("StatusRetain", "MonitorCamera", "", rec::kSystemIni);
  EXPECT_EQ(words.substr(0, 16), "0180028003800480");
  EXPECT_EQ(words.substr(16, 4), "0500");  // camera 5: no card, not shown
  EXPECT_EQ(words.substr(60, 4), "FF00");  // the logo panel
  EXPECT_TRUE(w->LogoPanel()->isVisible());
}

// Without the StatusRetain option, or without a login, the recorder stays
// on the logo panel; a kept list that fails its checks leaves the default
// assignment.
TEST_F(ProgramScreenTest, NoKeptLayoutWithoutTheOptionOrTheLogin) {
  struct Case {
    const char* name;
    const char* system;
    const char* kept;
    int mode;      // the layout after the start
    int pane1;     // camera in pane 1 then
  };
  const Case cases[] = {
      {"option off", "StatusRetain=0\r\nAutoStartLogon=1\r\nAutoLoginUser=SUPER\r\n",
       "MonitorMode=2\r\nMonitorCamera=0480038002800180\r\n", 0, 0},
      {"no automatic login", "StatusRetain=1\r\nAutoStartLogon=0\r\n",
       "MonitorMode=2\r\nMonitorCamera=0480038002800180\r\n", 0, 0},
      {"three words for four panes", "StatusRetain=1\r\nAutoStartLogon=1\r\nAutoLoginUser=SUPER\r\n",
       "MonitorMode=2\r\nMonitorCamera=048003800280\r\n", 2, 1},
      {"a camera twice", "StatusRetain=1\r\nAutoStartLogon=1\r\nAutoLoginUser=SUPER\r\n",
       "MonitorMode=2\r\nMonitorCamera=0480048002800180\r\n", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_system(c.system, c.kept);
    rec::gui::ProgramScreen screen;
    make_form(screen);
    ASSERT_TRUE(form_->Create());
    form_->FormShow();
    QApplication::processEvents();
    rec::gui::MainScreenWidget* w = screen.widget();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->layouts().panes().MonitorMode, c.mode);
    EXPECT_EQ(w->LogoPanel()->isVisible(), c.mode == 0);
    if (c.pane1 != 0) {
      EXPECT_EQ(w->DispArea(c.pane1)->pos(), QPoint(142, 38));
      EXPECT_TRUE(form_->states()[size_t(c.pane1)].Shown.load());
    }
    form_->FormClose();
    form_.reset();
  }
}

// The state lamp starts on bitmap 5 when the last run ended abnormally (the
// crash flag still set from it) and on 3 otherwise; with a watchdog running
// nothing replaces it at start.
TEST_F(ProgramScreenTest, TheStateLampShowsAnAbnormalLastRun) {
  struct Watchdog final : rec::testing::NullAlarmActions {
    bool StartCardWatchdogs() override { return true; }
  } watchdog;
  for (const uint32_t flag : {1u, 0u}) {
    SCOPED_TRACE(flag);
    plat::RegKey::open(plat::RegRoot::Users, rec::kOptionsKey, true)->write_dword("ExceptExit", flag);
    rec::gui::ProgramScreen screen;
    make_form(screen, &watchdog);
    ASSERT_TRUE(form_->Create());
    ASSERT_NE(screen.widget(), nullptr);
    EXPECT_EQ(form_->LastRunAbnormal, flag == 1);
    EXPECT_EQ(screen.widget()->Control("Img_State")->property("Tag").toInt(), flag == 1 ? 5 : 3);
    form_->FormClose();
    form_.reset();
  }
}

}  // namespace
