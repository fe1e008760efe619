// The running recorder's main window commands on the offscreen platform:
// the login button with the rights it applies, the logout, the volume and
// page buttons, the pane tools, the pane presses of a logged-out window, the
// desktop lock with its keyboard filter, and the watchdog corner.
#include "recstation/gui/program_screen.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include "platform/ini.h"
#include "platform/text.h"
#include "platform/msgbox.h"
#include "recstation/app/operators.h"
#include "recstation/state/config.h"
#include "recstation/state/journal.h"
#include "recstation/dialogs/motion_mask_dialogs.h"
#include "recstation/dialogs/recorder_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/files.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/registry.h"
#include "recstation/state/registry_options.h"
#include "recstation/tests/main_window_site.h"
#include "recstation/tests/helpers/null_seams.h"

namespace {

// Runs a TMainFrm on an in-memory screen and checks what its buttons do. A test calls start(),
// logs in by the login button or by LogIn(), then presses a button, names a handler to Handle() or
// passes an event to eventFilter(). Results are read back from the form, the widget, the kept
// status ini and the journal. Dialogs, clock and volume are function members of the commands
// object, which a test replaces after start(). Camera files and program launchers must be in place
// before start(), which loads or copies them.
class MainWindowCommandsTest : public rectest::MainWindowSiteTest {
 protected:
  // A fatal failure in make_site() ends SetUp here, and gtest then skips the test body but still
  // runs TearDown, so form_ can be null there.
  void SetUp() override {
    vqltest::qt_app();
    ASSERT_NO_FATAL_FAILURE(make_site());
  }
  // The answerer goes first because it may capture a test's locals, which are gone by now, and
  // closing the window must not call it. A window the test closed itself is not closed twice. The
  // form is destroyed before drop_site(), since it was built on the site's calls and link.
  void TearDown() override {
    plat::set_message_box_answerer({});
    if (form_ && !form_->closed()) form_->FormClose();
    form_.reset();
    drop_site();
  }

  // Starts the window on its screen; the commands are then wired.
  rec::gui::MainWindowCommands& start() {
    // One ProgramScreen serves as both screen and view. The form keeps working with these
    // pointers, so whatever they point to has to stay alive while the window is in use.
    rec::MainFormParts p;
    p.calls = fake_.calls.get();
    p.link = &link_;
    p.screen = &screen_;
    p.view = &screen_;
    p.programs = parts_programs_ ? parts_programs_ : &null_programs_;
    p.alarms = &null_alarms_;
    // Settings are read from the registry and the ini files at this point; a value a test writes
    // later does not reach this configuration.
    rec::Configuration c;
    rec::LoadRegistryOptions(c.options, c.cameras);
    rec::LoadSystemSettings(c, true);
    form_ = std::make_unique<rec::TMainFrm>(p, std::move(c));
    // The screen has to know its form before Create() and FormShow() run, as the commands returned
    // below exist only once the window is up.
    screen_.attach(*form_);
    EXPECT_TRUE(form_->Create());
    form_->FormShow();
    EXPECT_NE(screen_.commands(), nullptr);
    return *screen_.commands();
  }
  rec::gui::MainScreenWidget& w() { return *screen_.widget(); }
  bool enabled(const char* name, int tag = -1) { return w().Button(name, tag)->isEnabled(); }

  rec::gui::ProgramScreen screen_;
  std::unique_ptr<rec::TMainFrm> form_;
  // Null means the do-nothing launcher. Set it before start(), which copies the pointer into the
  // form's parts.
  rec::ProgramActions* parts_programs_ = nullptr;
  rec::testing::NullProgramActions null_programs_;
  rec::testing::NullAlarmActions null_alarms_;
};


TEST_F(MainWindowCommandsTest, LoginButtonAppliesTheOperatorsRightsAndLogoutTakesThemBack) {
  auto ops = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
  // CLERK gets the record and playback rights and no others, so the checks below can tell buttons
  // that these rights open from those that stay shut.
  const auto r = rec::MakeOperatorRecord(rec::RightRecord | rec::RightPlayback, "pw").bytes();
  ops->write_binary("CLERK", r.data(), r.size());
  auto& cmd = start();
  ASSERT_FALSE(form_->logged_in());
  EXPECT_FALSE(enabled("PlayBackBtn"));
  EXPECT_FALSE(enabled("MonitorBtn", 1));

  // A cancelled login changes nothing; the third refusal marks the failure.
  cmd.show_login = [] { return rec::kModalCancel; };
  // The dialog result and the failure flag are separate: a cancelled dialog with this flag true
  // leaves nobody logged in but still sets LoginFailed. The successful login further down clears
  // it again.
  cmd.login_failed = [] { return true; };
  w().Button("LoginBtn")->Click();
  EXPECT_FALSE(form_->logged_in());
  EXPECT_TRUE(form_->LoginFailed);

  cmd.show_login = [] { return rec::kModalOk; };
  // The replaced dialog hands over just a name, so the password is not checked here; the rights
  // come from the record stored under that name.
  cmd.login_name = [] { return std::string("CLERK"); };
  cmd.login_failed = [] { return false; };
  w().Button("LoginBtn")->Click();
  ASSERT_TRUE(form_->logged_in());
  EXPECT_FALSE(form_->LoginFailed);
  EXPECT_EQ(screen_.operator_name(), "CLERK");
  EXPECT_TRUE(screen_.logged_in());
  EXPECT_TRUE(w().Button("LoginBtn")->Down());
  EXPECT_TRUE(enabled("PlayBackBtn"));
  EXPECT_TRUE(enabled("RecordAllBtn"));
  // Neither of CLERK's rights covers leaving the program or changing the quality, so both buttons
  // stay disabled after the login.
  EXPECT_FALSE(enabled("ExitBtn"));
  EXPECT_FALSE(enabled("Btn_QualitySet"));
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(enabled("MonitorBtn", i)) << i;
    EXPECT_TRUE(enabled("RecordBtn", i)) << i;
  }
  EXPECT_FALSE(enabled("MonitorBtn", 5));  // no such camera
  EXPECT_TRUE(enabled("MonitorModeBtn", 4));
  EXPECT_TRUE(w().UserLabel()->text().endsWith("CLERK"));

  // A record button, then logout without RLogoutContinue stops it.
  w().Button("RecordBtn", 2)->SetDown(true);
  // Click() runs the handler without toggling the button, and the handler reads Down, so SetDown()
  // has to come first to imitate a real press.
  w().Button("RecordBtn", 2)->Click();
  EXPECT_TRUE(form_->states()[2].ManualOn.load());
  // The dialog hooks would still answer OK as CLERK. Ending logged out therefore shows that the
  // button took the logout path and did not log in again.
  w().Button("LoginBtn")->Click();
  EXPECT_FALSE(form_->logged_in());
  EXPECT_FALSE(form_->states()[2].ManualOn.load());
  EXPECT_FALSE(w().Button("RecordBtn", 2)->Down());
  EXPECT_FALSE(enabled("PlayBackBtn"));
  EXPECT_FALSE(enabled("MonitorModeBtn", 4));
  EXPECT_FALSE(enabled("MonitorBtn", 1));
  const auto journal = plat::read_file(form_->journal().CurrentJournalFile(), 64u << 20);
  ASSERT_TRUE(journal);
  EXPECT_NE(journal->find("CLERK"), std::string::npos);
}

TEST_F(MainWindowCommandsTest, VolumePageAndToolButtons) {
  auto& cmd = start();
  // Starts close enough to the top that one step up must stop at 65535, the largest uint16_t,
  // instead of wrapping round to a quiet value.
  uint16_t volume = 62000;
  cmd.get_volume = [&] { return volume; };
  cmd.set_volume = [&](uint16_t v) { volume = v; };
  w().Button("Btn_SetVolume", 1)->Click();
  EXPECT_EQ(volume, 65535);
  // The lower end is 4096, not 0: a step down from 8000 stops there, and a further step leaves it
  // unchanged.
  volume = 8000;
  w().Button("Btn_SetVolume", 2)->Click();
  EXPECT_EQ(volume, 4096);
  w().Button("Btn_SetVolume", 2)->Click();
  EXPECT_EQ(volume, 4096);

  EXPECT_EQ(w().MonitorPage(), 0);
  // Pages run from 0 to 3, 16 buttons each for 64 channels. Button 1 steps back and wraps from 0
  // to 3; button 2 steps forward and wraps from 3 to 0.
  w().Button("MonitorPageBtn", 1)->Click();
  EXPECT_EQ(w().MonitorPage(), 3);
  w().Button("MonitorPageBtn", 2)->Click();
  EXPECT_EQ(w().MonitorPage(), 0);
  w().Button("RecordPageBtn", 1)->Click();
  EXPECT_EQ(w().RecordPage(), 3);

  // The zoom-in tool: every pane of an existing camera takes its cursor.
  w().Button("MonitorControl", 2)->SetDown(true);
  w().Button("MonitorControl", 2)->Click();
  // The pressed button's tag becomes the tool number. Releasing the button sets 5, which stands
  // for no tool and gives the panes their default cursor back.
  EXPECT_EQ(w().layouts().panes().DisplayTool, 2);
  EXPECT_EQ(cmd.pane_cursor(1), rec::PaneCursor::ZoomIn);
  EXPECT_EQ(w().DispArea(1)->property("CursorName").toString(), "ZOOMIN");
  EXPECT_EQ(cmd.pane_cursor(9), rec::PaneCursor::Default);  // no such camera
  w().Button("MonitorControl", 2)->SetDown(false);
  w().Button("MonitorControl", 2)->Click();
  EXPECT_EQ(w().layouts().panes().DisplayTool, 5);
  EXPECT_EQ(cmd.pane_cursor(1), rec::PaneCursor::Default);
}

TEST_F(MainWindowCommandsTest, PanePressesNeedALoginAndDriveTheGestures) {
  auto& cmd = start();
  int64_t now = 1'000'000;
  // The gestures take their time from this hook, so the test moves the clock by changing now and
  // never waits.
  cmd.now_seconds = [&] { return now; };
  auto* pane = w().DispArea(1);
  // Handle() is called without a mouse event, so the position and button that the handler reads
  // from the pane are filled in by hand.
  pane->last_mouse = QPoint(10, 10);
  pane->last_button = Qt::LeftButton;
  cmd.Handle("DispAreaMouseDown", 1);
  EXPECT_EQ(cmd.gesture().state(), 0);  // logged out: not even the gesture step
  form_->LogIn("SUPER");
  cmd.Handle("DispAreaMouseDown", 1);
  EXPECT_EQ(cmd.gesture().state(), 5);
  // Press and release are 5 seconds apart on the test clock, which takes the gesture from state 5
  // to 6.
  now += 5;
  cmd.Handle("DispAreaMouseUp", 1);
  EXPECT_EQ(cmd.gesture().state(), 6);
  // Then a press on the camera-status picture within 5 s puts the label back.
  QWidget* status = w().Control("Img_State");
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), status->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // Two seconds after the release is inside the 5-second limit, so the filter consumes the press
  // and the gesture returns to 0.
  now += 2;
  EXPECT_TRUE(cmd.eventFilter(status, &press));
  EXPECT_EQ(cmd.gesture().state(), 0);
}

TEST_F(MainWindowCommandsTest, DesktopLockButtonAndItsKeyboardFilter) {
  auto& cmd = start();
  form_->LogIn("OPERATOR");  // no desktop right
  int asked = 0;
  // Counts the password requests. The refusal leaves the count at 1, and it must still be 1 after
  // SUPER unlocks, which shows that the right alone was enough.
  cmd.show_password = [&] {
    ++asked;
    return rec::kModalNo;
  };
  auto* b = w().Button("Btn_DesktopControl");
  b->SetDown(true);
  b->Click();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(b->Down());  // refused: back up

  // Released: the desktop is locked and the keys that leave it are swallowed.
  b->Click();
  ASSERT_TRUE(cmd.keyboard().installed());
  // Alt+Tab would leave the window and must be swallowed, while a plain A has to pass. The same
  // Alt+Tab event passes again once the desktop is unlocked.
  QKeyEvent alt_tab(QEvent::KeyPress, Qt::Key_Tab, Qt::AltModifier);
  QKeyEvent plain_a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  EXPECT_TRUE(cmd.eventFilter(w().DispArea(1), &alt_tab));
  EXPECT_FALSE(cmd.eventFilter(w().DispArea(1), &plain_a));

  form_->LogIn("SUPER");  // the desktop right unlocks without a password
  b->SetDown(true);
  b->Click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(b->Down());
  EXPECT_FALSE(cmd.keyboard().installed());
  EXPECT_FALSE(cmd.eventFilter(w().DispArea(1), &alt_tab));
}

TEST_F(MainWindowCommandsTest, DoubleClickInTheTopLeftCornerTestsTheWatchdog) {
  auto& cmd = start();
  form_->LogIn("SUPER");
  std::vector<std::string> boxes;
  // Answers each message box at once, so no modal box blocks the test, and records it as
  // text|caption for the comparison below.
  plat::set_message_box_answerer([&](std::string_view text, std::string_view caption, unsigned) {
    boxes.push_back(std::string(text) + "|" + std::string(caption));
    return plat::IDOK;
  });
  QWidget* bottom = w().Control("Img_Bottom");
  // The first point, 25 pixels from the left, lies outside the corner and the second inside it.
  // Exactly one recorded box shows that the first was ignored.
  for (QPoint at : {QPoint(25, 5), QPoint(5, 5)}) {
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, bottom->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    cmd.eventFilter(bottom, &dbl);
  }
  EXPECT_EQ(boxes, (std::vector<std::string>{"Watchdog will reboot.|Test"}));
  EXPECT_FALSE(form_->WatchdogTestActive);
}

TEST_F(MainWindowCommandsTest, ModeAndCameraButtonsJournalAndKeepTheState) {
  auto& cmd = start();
  form_->LogIn("SUPER");
  auto* four = w().Button("MonitorModeBtn", 4);
  four->SetDown(true);
  four->Click();
  EXPECT_EQ(cmd.MonitorMode(), 2);
  // The default of -1 is no valid mode, so a missing entry cannot pass for a stored one. Button 4
  // stands for 4 panes, which is layout number 2.
  EXPECT_EQ(plat::get_private_profile_int("StatusRetain", "MonitorMode", -1, rec::kSystemIni), 2);
  // Camera 3 off and on again.
  auto* cam3 = w().Button("MonitorBtn", 3);
  // Camera 3 is already on because the 4-pane layout shows it; without that, the release below
  // would not be a change from on to off.
  ASSERT_TRUE(cam3->Down());
  cam3->SetDown(false);
  cam3->Click();
  EXPECT_FALSE(form_->states()[3].Shown.load());
  cam3->SetDown(true);
  cam3->Click();
  EXPECT_TRUE(form_->states()[3].Shown.load());
  // The camera button keeps the layout's pane words with their shown flags.
  EXPECT_FALSE(plat::get_private_profile_string("StatusRetain", "MonitorCamera", "", rec::kSystemIni).empty());
  // The same mode button again: no layout.
  four->SetDown(false);
  four->Click();
  EXPECT_EQ(cmd.MonitorMode(), 0);
  const auto journal = plat::read_file(form_->journal().CurrentJournalFile(), 64u << 20);
  ASSERT_TRUE(journal);
  // The journal is stored in code page 936, so each expected line is built in UTF-8 and converted
  // before the search.
  for (int t : {rec::kJtMonitorOff, rec::kJtChannelMonitorOff, rec::kJtChannelMonitorOn}) {
    const std::string line = rec::FormatText(rec::TextByNumber(t), 3, "Camera 3");
    EXPECT_NE(journal->find(plat::utf8_to_cp936(line)), std::string::npos) << t << " " << line;
  }
  // The listen menu's choice.
  cmd.Handle("ListMenuClick", 1);
  EXPECT_EQ(form_->ListenCard, 1);
  cmd.Handle("ListMenuClick", 0);
  EXPECT_EQ(form_->ListenCard, 0);
}

// The launch buttons go to the program launcher, the exit button's dialog
// closes the window with the chosen kind, and cancel leaves it open.
TEST_F(MainWindowCommandsTest, LaunchAndExitButtons) {
  // Records outside launches and map button states; everything else keeps the do-nothing behaviour
  // of the base.
  struct Recorded : rec::testing::NullProgramActions {
    std::vector<Outside> started;
    std::vector<bool> map;
    bool StartOutside(Outside which) override {
      started.push_back(which);
      return true;
    }
    void MapButton(bool down) override { map.push_back(down); }
  } programs;
  parts_programs_ = &programs;
  auto& cmd = start();
  form_->LogIn("SUPER");
  using O = rec::ProgramActions::Outside;
  for (const char* h : {"PlayBackBtnClick", "Btn_LoadDvrCfgClick", "Btn_SnapshelfClick"}) EXPECT_TRUE(cmd.Handle(h, 0));
  EXPECT_EQ(programs.started, (std::vector<O>{O::Playback, O::ControlPanel, O::PhotoManager}));
  auto* map = w().Button("Btn_MapSet");
  ASSERT_NE(map, nullptr);
  // The map handler passes on the button's Down state, so one press and one release arrive as
  // true, then false.
  map->SetDown(true);
  cmd.Handle("Btn_MapSetClick", 0);
  map->SetDown(false);
  cmd.Handle("Btn_MapSetClick", 0);
  EXPECT_EQ(programs.map, (std::vector<bool>{true, false}));

  // The window list: the server item, then the configuration applet's
  // window by its title; a second look does not add it twice.
  const plat::Hwnd applet = plat::create_window("TestApplet", "Recorder settings", [](const plat::Msg&) {
    return plat::LResult{0};
  });
  // The window list finds the applet through slot 6, so its handle is stored there first. The slot
  // is cleared again before the window is destroyed, so that it never holds a dead handle.
  form_->Slots.set(6, applet);
  for (int i = 0; i < 2; ++i) cmd.Handle("Btn_WindowListClick", 0);
  const auto items = w().WindowListMenu()->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[1]->text().toStdString(), "Recorder settings");
  w().WindowListMenu()->hide();
  form_->Slots.set(6, 0);
  plat::destroy_window(applet);

  std::vector<rec::ExitButton> offered;
  // Captured by reference, so each later assignment changes the next answer. With -1, no choice at
  // all, the window stays open just as it does with cancel.
  int answer = -1;
  cmd.choose_exit = [&](const std::vector<rec::ExitButton>& b) {
    offered = b;
    return answer;
  };
  cmd.Handle("ExitBtnClick", 0);
  ASSERT_EQ(offered.size(), 4u) << "SUPER has the desktop right";
  EXPECT_FALSE(form_->closed());
  answer = 3;  // cancel
  cmd.Handle("ExitBtnClick", 0);
  EXPECT_FALSE(form_->closed());
  answer = 2;  // leave the program only
  cmd.Handle("ExitBtnClick", 0);
  EXPECT_TRUE(form_->closed());
  EXPECT_EQ(form_->ExitKind, rec::kExitProgram);
}

// The sequencing button: the 1-pane layout steps on to the next camera at
// each step; the page buttons are locked while it is down, and the kept
// status holds its state.
TEST_F(MainWindowCommandsTest, SequencingButtonStepsTheOnePaneLayout) {
  std::string ini;
  for (int n = 1; n <= 4; ++n)
    ini += "[Camera_" + std::to_string(n) + "]\r\nCard=1\r\nChannel=" + std::to_string(n) +
           "\r\nCameraTitle=Camera " + std::to_string(n) + "\r\nActive=1\r\nSequencing=1\r\n";
  // Written before start() because the cameras are loaded there. All four carry Sequencing=1, so
  // the sequence has four cameras to step through.
  ASSERT_TRUE(plat::replace_file_atomic(rec::kCameraIni, ini));
  auto& cmd = start();
  form_->LogIn("SUPER");
  auto* one = w().Button("MonitorModeBtn", 1);
  one->SetDown(true);
  one->Click();
  ASSERT_EQ(cmd.MonitorMode(), 1);
  // Lists the shown cameras among 1 to 4. The size is asserted before each use of element 0, as an
  // empty list has none.
  const auto shown = [&] {
    std::vector<int> out;
    for (int c = 1; c <= 4; ++c)
      if (form_->states()[size_t(c)].Shown.load()) out.push_back(c);
    return out;
  };
  ASSERT_EQ(shown().size(), 1u);
  const int first = shown()[0];
  auto* seq = w().Button("MonitorModeBtn", 0);
  ASSERT_NE(seq, nullptr);
  seq->SetDown(true);
  seq->Click();
  EXPECT_TRUE(form_->Sequence.down());
  EXPECT_FALSE(w().Button("MonitorPageBtn", 1)->isEnabled());
  EXPECT_EQ(plat::get_private_profile_int("StatusRetain", "SEQ", -1, rec::kSystemIni), 1);
  // Steps directly instead of waiting for a timer, so exactly one step lies between the two
  // checks.
  cmd.SequenceStep();
  ASSERT_EQ(shown().size(), 1u);
  // The next camera, wrapping at four: after 1 comes 1 % 4 + 1 = 2, and after 4 comes 4 % 4 + 1 =
  // 1.
  EXPECT_EQ(shown()[0], first % 4 + 1);
  seq->SetDown(false);
  seq->Click();
  EXPECT_FALSE(form_->Sequence.down());
  EXPECT_TRUE(w().Button("MonitorPageBtn", 1)->isEnabled());
  EXPECT_EQ(plat::get_private_profile_int("StatusRetain", "SEQ", -1, rec::kSystemIni), 0);
}

TEST_F(MainWindowCommandsTest, RightClickOpensTheMotionDialogAndLeftPressesPaintItsCells) {
  auto& cmd = start();
  form_->LogIn("SUPER");
  w().layouts().ChooseLayout(2);
  // Lets queued events run after the layout change; the cell sizes below are computed from the
  // pane's picture area, which must not be empty.
  QApplication::processEvents();
  auto* pane = w().DispArea(1);
  ASSERT_GT(pane->DispWidth, 0);
  pane->last_button = Qt::RightButton;
  pane->last_mouse = QPoint(5, 5);
  cmd.Handle("DispAreaMouseDown", 1);
  ASSERT_TRUE(rec::gui::MainWindowCommands::MotionDialogOpen(1));

  const auto before = form_->config().snapshot()->cameras[1].MotionArea;
  const auto r = pane->DispRect;
  const double cw = double(r.right - r.left) / 32, ch = double(r.bottom - r.top) / 24;
  // Gives the middle of a cell counted from 1, away from its edges, so rounding cannot pick a
  // neighbour. In an area of 366 x 288 a cell is 11.4375 x 12, and row 2, column 2 gives the
  // offset (17, 18).
  auto at = [&](int row, int column) {
    return QPoint(r.left + int((column - 0.5) * cw), r.top + int((row - 0.5) * ch));
  };
  pane->last_button = Qt::LeftButton;
  pane->last_mouse = at(2, 2);
  cmd.Handle("DispAreaMouseDown", 1);
  ASSERT_TRUE(cmd.cells().active());
  // The first cell pressed decides the value for the whole drag: the opposite of what it held. Row
  // 2, column 2 is index 1 * 32 + 1 = 33.
  const uint8_t paint = before[size_t(32 + 1)] == 1 ? 0 : 1;
  pane->last_mouse = at(3, 4);
  cmd.Handle("DispAreaMouseMove", 1);
  cmd.Handle("DispAreaMouseUp", 1);
  EXPECT_FALSE(cmd.cells().active());
  const auto after = form_->config().snapshot()->cameras[1].MotionArea;
  // Goes through all 768 cells, so a stray change outside the dragged block fails too. The block
  // spans rows 2 to 3 and columns 2 to 4, six cells that all take the value chosen at the press.
  for (int row = 1; row <= 24; ++row)
    for (int column = 1; column <= 32; ++column) {
      const size_t i = size_t((row - 1) * 32 + column - 1);
      const bool block = row >= 2 && row <= 3 && column >= 2 && column <= 4;
      EXPECT_EQ(after[i], block ? paint : before[i]) << row << "," << column;
    }

  // Logout closes the dialog.
  form_->LogOut();
  // Logout may either destroy the dialog or just hide it; both count as closed.
  auto* d = rec::ui::motion_dialog(1);
  EXPECT_TRUE(d == nullptr || !d->isVisible());
}

}  // namespace
