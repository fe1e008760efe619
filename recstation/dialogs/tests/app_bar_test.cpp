// The app bar on the offscreen platform: its geometry and buttons, the
// rights its handlers check, the listen menu, the window list and its items.
#include "recstation/dialogs/app_bar_form.h"

#include <QTest>

#include "platform/messages.h"
#include "recstation/dialogs/journal_viewer_form.h"
#include "recstation/dialogs/quality_dialog.h"
#include "recstation/dialogs/recorder_dialogs.h"
#include "recstation/dialogs/tests/dialog_fixture.h"

namespace {

// A left click with the mouse on the middle of a button.
void click(rec::ui::KosButton* b) {
  QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(b->width() / 2, b->height() / 2));
}

using rec::AppBarCommand;
using rec::ui::AppBar;

// Gives each test an app bar over two cards, of which only card 1 is present. Rights, options and
// window slots are read through lambdas into the fixture, so a test can change them while the bar
// exists. Tests that replace a callback in services build the bar again afterwards.
class AppBarTest : public rectest::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    services.cards.count = 2;
    services.cards.present[1] = true;  // card 2 absent
    // Slots outside 0 to 7 answer 0, meaning no window, instead of reading past the array.
    services.window_slot = [this](int slot) { return slot >= 0 && slot < 8 ? win_slots[size_t(slot)] : 0; };
    services.options = [this] { return options; };
    bar = std::make_unique<AppBar>(services);
    bar->set_popups(false);
  }
  // The bar goes first, while the fixture members its callbacks use still exist. Dialogs closed by
  // a test wait for a deferred delete, which is delivered here before the base fixture unloads the
  // card library and removes the root.
  void TearDown() override {
    bar.reset();
    for (plat::Hwnd h : made) plat::destroy_window(h);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DialogFixture::TearDown();
  }
  plat::Hwnd window(const char* title) {
    // The window answers 0 to whatever it receives; the tests look at the message queue instead.
    // Its handle is kept for TearDown.
    const plat::Hwnd h = plat::create_window("TestWindow", title, [](const plat::Msg&) { return plat::LResult(0); });
    made.push_back(h);
    return h;
  }
  // Messages waiting for the test's windows, as (message, wParam, lParam).
  std::vector<std::tuple<uint32_t, uint64_t, int64_t>> pending() {
    // Reading takes the messages off the queue, so a bare call to pending() serves to discard
    // them.
    std::vector<std::tuple<uint32_t, uint64_t, int64_t>> out;
    plat::Msg m;
    while (plat::peek_message(m, 0)) out.emplace_back(m.message, uint64_t(m.wparam), int64_t(m.lparam));
    return out;
  }

  std::array<plat::Hwnd, 8> win_slots{};
  rec::RecorderOptions options;
  std::vector<plat::Hwnd> made;
  std::unique_ptr<AppBar> bar;
};

TEST_F(AppBarTest, ButtonsSitInARowFromLeft400AndTheFormEndsAfterHelp) {
  EXPECT_EQ(bar->pos(), QPoint(0, 0));
  EXPECT_EQ(bar->height(), 0);
  EXPECT_TRUE(bar->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(bar->windowFlags() & Qt::FramelessWindowHint);
  // The expected left edge is summed from the real button widths, so the test holds for whatever
  // width each button has.
  int left = 400;
  for (int i = 0; i < rec::kAppBarButtons; ++i) {
    const auto& def = rec::AppBarButtons()[size_t(i)];
    rec::ui::KosButton* b = bar->button(def.command);
    EXPECT_EQ(b->x(), left) << i;
    EXPECT_EQ(b->y(), 0);
    EXPECT_EQ(b->toolTip(), rec::ui::text_no(def.hint));
    left += b->width();
  }
  EXPECT_EQ(bar->width(), bar->button(AppBarCommand::Help)->x() + 32);
  EXPECT_EQ(bar->lock_button()->toolTip(), rec::ui::text_no(43));
  // Checks the layout with made-up widths: 10 + 20 + 30 puts button 3 at 460. The first four add
  // up to 100 and the next eleven to 110, so button 15 starts at 610. The total is 642, because
  // the form ends 32 pixels after that edge whatever the last width, here 5.
  const rec::AppBarGeometry g = rec::AppBarLayout({10, 20, 30, 40, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 5});
  EXPECT_EQ(g.left[3], 460);
  EXPECT_EQ(g.left[15], 400 + 100 + 110);
  EXPECT_EQ(g.width, 400 + 100 + 110 + 32);
}

TEST_F(AppBarTest, HandlersCheckTheOperatorsRights) {
  struct Case {
    AppBarCommand command;
    uint32_t right;
  } cases[] = {{AppBarCommand::Quality, rec::RightQuality}, {AppBarCommand::Journal, rec::RightJournal},
               {AppBarCommand::ConfigApplet, rec::RightConfigApplet},
               {AppBarCommand::WindowList, rec::RightWindowList}, {AppBarCommand::Listen, rec::RightListen}};
  std::vector<std::string> started;
  // Records the command line instead of starting a program, and reports success to the bar.
  services.win_exec = [&](std::string_view line) -> std::optional<int> {
    started.emplace_back(line);
    return 1;
  };
  bar = std::make_unique<AppBar>(services);
  bar->set_popups(false);
  int pops = 0;
  // With popups off the menus are not shown, but this signal still tells that one was due.
  QObject::connect(bar.get(), &AppBar::menu_popping, [&](QMenu*, QPoint) { ++pops; });
  for (const Case& c : cases) {
    // All rights except the one under test: a handler that checked the wrong right would open
    // something here.
    rights = ~c.right;
    click(bar->button(c.command));
    EXPECT_EQ(rec::ui::quality_dialog(), nullptr);
    EXPECT_EQ(rec::ui::journal_viewer(), nullptr);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(pops, 0);
  }
  for (const Case& c : cases) {
    // Now only that one right, which must be enough by itself.
    rights = c.right;
    click(bar->button(c.command));
  }
  EXPECT_NE(rec::ui::quality_dialog(), nullptr);
  EXPECT_NE(rec::ui::journal_viewer(), nullptr);
  EXPECT_EQ(started, std::vector<std::string>{"VqlCfg.exe"});
  // One for the window list and one for the listen menu; the other three commands open no menu.
  EXPECT_EQ(pops, 2);
  rec::ui::quality_dialog()->close();
  rec::ui::journal_viewer()->close();
}

TEST_F(AppBarTest, ListenMenuOffersPresentCardsAndJournalsTheChoice) {
  const auto actions = bar->listen_menu()->actions();
  // Two cards and the entry for off. The absent card 2 keeps its place but is disabled, and off,
  // with data 0, is checked at the start.
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Card 1");
  EXPECT_TRUE(actions[0]->isEnabled());
  EXPECT_FALSE(actions[1]->isEnabled());
  EXPECT_EQ(actions[2]->data().toInt(), 0);
  EXPECT_TRUE(actions[2]->isChecked());
  int chosen = -1;
  services.listen_card = [&](int card) { chosen = card; };
  bar = std::make_unique<AppBar>(services);
  bar->set_popups(false);
  QPoint at;
  QObject::connect(bar.get(), &AppBar::menu_popping, [&](QMenu*, QPoint p) { at = p; });
  click(bar->button(AppBarCommand::Listen));
  rec::ui::KosButton* listen = bar->button(AppBarCommand::Listen);
  // The menu drops from the button's lower left corner.
  EXPECT_EQ(at, listen->mapToGlobal(QPoint(0, listen->height())));
  bar->listen_menu()->actions()[0]->trigger();
  EXPECT_EQ(chosen, 1);
  EXPECT_TRUE(bar->listen_menu()->actions()[0]->isChecked());
  EXPECT_FALSE(bar->listen_menu()->actions()[2]->isChecked());
  // Choosing off reports card 0, the same number that its action carries.
  bar->listen_menu()->actions()[2]->trigger();
  EXPECT_EQ(chosen, 0);
  const std::string j = journal_text();
  EXPECT_NE(j.find("Listening to card 1."), std::string::npos);
  EXPECT_NE(j.find("Listening off."), std::string::npos);
}

TEST_F(AppBarTest, WindowListNamesTheLiveProgramWindowsAndBringsThemForward) {
  win_slots[6] = window("Configuration");
  win_slots[5] = window("Alarm caller");
  win_slots[4] = window("Server status");
  // With the alarm option off, the alarm caller's window is left out although it exists, so two of
  // the three remain.
  options.AlarmAlert = false;
  bar->build_window_list();
  ASSERT_EQ(bar->window_items().size(), 2u);
  options.AlarmAlert = true;
  bar->build_window_list();
  const auto& items = bar->window_items();
  ASSERT_EQ(items.size(), 3u);
  // This caption comes from the recorder's texts, while the other two items show their window's
  // own title.
  EXPECT_EQ(items[0].caption, rec::TextByNumber(210));
  EXPECT_EQ(items[0].image, 0);
  EXPECT_EQ(items[1].caption, "Configuration");
  EXPECT_EQ(items[1].window, win_slots[6]);
  EXPECT_EQ(items[1].image, 2);
  EXPECT_EQ(items[2].caption, "Alarm caller");
  EXPECT_EQ(items[2].image, 1);
  EXPECT_EQ(bar->window_list_menu()->actions().size(), 3);
  // Drops whatever was queued so far, so that the checks below see only what each menu item sends.
  pending();

  bar->window_list_menu()->actions()[2]->trigger();
  // The alarm caller gets its own message first, then a hide and a normal show like the
  // configuration window below.
  EXPECT_EQ(pending(), (std::vector<std::tuple<uint32_t, uint64_t, int64_t>>{
                           {rec::kWmAlarmCaller, 1, 1},
                           {plat::WM_PLAT_SHOW, plat::kShowHide, 0},
                           {plat::WM_PLAT_SHOW, plat::kShowNormal, 0}}));
  bar->window_list_menu()->actions()[1]->trigger();
  EXPECT_EQ(pending(), (std::vector<std::tuple<uint32_t, uint64_t, int64_t>>{
                           {plat::WM_PLAT_SHOW, plat::kShowHide, 0},
                           {plat::WM_PLAT_SHOW, plat::kShowNormal, 0}}));
  bar->window_list_menu()->actions()[0]->trigger();
  // The first item sends a single control message and no hide or show.
  EXPECT_EQ(pending(), (std::vector<std::tuple<uint32_t, uint64_t, int64_t>>{{rec::kWmVidhostControl, 1, 0}}));

  // A window that has gone is not listed.
  plat::destroy_window(win_slots[6]);
  bar->build_window_list();
  EXPECT_EQ(bar->window_items().size(), 2u);
}

TEST_F(AppBarTest, GroupButtonsAndTheDesktopButton) {
  std::vector<int> tools;
  services.monitor_control = [&](int t) { tools.push_back(t); };
  bool allow_unlock = false;
  // The answer decides whether the desktop button may stay down. The flag is captured by
  // reference, so flipping it later needs no new bar.
  services.desktop_control = [&](bool) { return allow_unlock; };
  bar = std::make_unique<AppBar>(services);
  click(bar->button(AppBarCommand::ZoomIn));
  click(bar->button(AppBarCommand::Snapshot));
  EXPECT_FALSE(bar->button(AppBarCommand::ZoomIn)->Down());
  EXPECT_TRUE(bar->button(AppBarCommand::Snapshot)->Down());
  click(bar->button(AppBarCommand::Snapshot));  // all up
  // Zoom in sends 2 and snapshot 8, which also releases zoom in. The second click on snapshot
  // leaves the whole group up and sends 5.
  EXPECT_EQ(tools, (std::vector<int>{2, 8, 5}));
  click(bar->button(AppBarCommand::Desktop));  // refused: pops back up
  EXPECT_FALSE(bar->button(AppBarCommand::Desktop)->Down());
  allow_unlock = true;
  click(bar->button(AppBarCommand::Desktop));
  EXPECT_TRUE(bar->button(AppBarCommand::Desktop)->Down());
}

}  // namespace
