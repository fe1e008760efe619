// The recorder as its program assembles it (RunRecstation with the screen of
// main.cpp), driven with QTest clicks on the offscreen platform and checked
// where a site sees it: the card calls' log, the buttons and panes of the
// window, the ini files.
#include "recstation/gui/tests/assembled_recorder.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSpinBox>

#include "recstation/dialogs/motion_mask_dialogs.h"
#include "recstation/dialogs/quality_dialog.h"
#include "recstation/dialogs/app_bar_form.h"
#include "recstation/dialogs/start_form.h"
#include "recstation/dialogs/recorder_dialogs.h"
#include "recstation/dialogs/volume_utility_forms.h"
#include "recstation/state/registry_options.h"
#include "recstation/state/shared_routines.h"

#include "recstation/app/operator_record.h"
#include "recstation/state/message_ids.h"
#include "recstation/state/resource_module.h"
#include "simhw/card_controller.h"

#include <QTimer>
#include <filesystem>
#include <fstream>
#include <vector>

#include "recstation/recording/main_thread.h"

namespace {

using rec::gui::MainScreenWidget;
using rec::gui::ProgramScreen;
using rec::TMainFrm;

class AssembledRecorder : public rectest::AssembledRecorderTest {
 protected:
  static TKosButton* button(ProgramScreen& s, const char* name, int tag = -1) {
    return s.widget()->Button(name, tag);
  }
  // Chooses the four-pane layout with its button: cameras 1..4 are shown.
  void four_panes(ProgramScreen& s) {
    click(button(s, "MonitorModeBtn", 4));
    ASSERT_TRUE(s.widget()->DispArea(1)->isVisible());
  }
};

// An operator without RightRecord, or nobody, cannot get at a record button
// by turning the record page back and forth; the monitor buttons of a
// logged-out window stay disabled the same way.
TEST_F(AssembledRecorder, PageButtonsKeepTheButtonsTheRightsDisabled) {
  add_operator("CLERK", rec::RightPlayback);
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("CLERK");
    settle();
    ASSERT_TRUE(form.logged_in());
    for (int i = 1; i <= 4; ++i) {
      EXPECT_FALSE(button(s, "RecordBtn", i)->isEnabled()) << i;
      EXPECT_TRUE(button(s, "MonitorBtn", i)->isEnabled()) << i;
    }
    click(button(s, "RecordPageBtn", 2));
    click(button(s, "RecordPageBtn", 1));
    ASSERT_EQ(s.widget()->RecordPage(), 0);
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(button(s, "RecordBtn", i)->isEnabled()) << i;
    click(button(s, "RecordBtn", 1));
    EXPECT_FALSE(form.states()[1].ManualOn.load()) << "no manual recording without RightRecord";

    // Logged out: neither page brings back a monitor or record button.
    form.LogOut();
    settle();
    click(button(s, "MonitorPageBtn", 2));
    click(button(s, "MonitorPageBtn", 1));
    click(button(s, "RecordPageBtn", 1));
    click(button(s, "RecordPageBtn", 2));
    ASSERT_EQ(s.widget()->MonitorPage(), 0);
    ASSERT_EQ(s.widget()->RecordPage(), 0);
    for (int i = 1; i <= 4; ++i) {
      EXPECT_FALSE(button(s, "MonitorBtn", i)->isEnabled()) << i;
      EXPECT_FALSE(button(s, "RecordBtn", i)->isEnabled()) << i;
    }
    click(button(s, "RecordBtn", 2));
    EXPECT_FALSE(form.states()[2].ManualOn.load());

    // With the right the page turn gives the buttons back.
    form.LogIn("SUPER");
    settle();
    click(button(s, "RecordPageBtn", 2));
    click(button(s, "RecordPageBtn", 1));
    EXPECT_TRUE(button(s, "RecordBtn", 1)->isEnabled());
  });
}

// The snapshot tool takes a picture only of a camera shown in its pane: an
// empty pane of the layout gives none.
TEST_F(AssembledRecorder, SnapshotOnlyOfACameraShownInItsPane) {
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("SUPER");
    settle();
    ASSERT_NO_FATAL_FAILURE(four_panes(s));
    click(button(s, "MonitorBtn", 2));  // camera 2 off: its pane stays an empty frame
    ASSERT_FALSE(form.states()[2].Shown.load());
    ASSERT_TRUE(s.widget()->DispArea(2)->isVisible());
    click(button(s, "Btn_ToolBarCtrl"));
    click(button(s, "MonitorControl", 8));
    ASSERT_EQ(s.widget()->layouts().panes().DisplayTool, 8);
    take_log();

    click(s.widget()->DispArea(2));
    EXPECT_FALSE(contains(take_log(), "Save_Video_To_Bmp(")) << "camera 2 is not shown";
    click(s.widget()->DispArea(1));
    EXPECT_TRUE(contains(take_log(), "Save_Video_To_Bmp(1,1,")) << "camera 1 is shown";
  });
}

// The record button's picture follows the mode the recording decision
// posts; a ring reset that takes a manual recording off releases it.
TEST_F(AssembledRecorder, RecordButtonFollowsTheDecision) {
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("SUPER");
    settle();
    MainScreenWidget& w = *s.widget();
    EXPECT_EQ(w.RecordPicture(1), 101);
    click(button(s, "RecordBtn", 1));
    ASSERT_TRUE(button(s, "RecordBtn", 1)->Down());
    ASSERT_TRUE(form.states()[1].ManualOn.load());
    EXPECT_TRUE(settle_until([&] { return w.RecordPicture(1) == 401; })) << w.RecordPicture(1);

    // The camera becomes unusable under the decision: its ring is reset.
    form.config().update([](rec::Configuration& c) { c.cameras[1].Active = false; });
    EXPECT_TRUE(settle_until([&] { return !form.states()[1].ManualOn.load(); }));
    EXPECT_TRUE(settle_until([&] { return !button(s, "RecordBtn", 1)->Down(); }));
    EXPECT_TRUE(settle_until([&] { return w.RecordPicture(1) == 101; })) << w.RecordPicture(1);
  });
}

// Code 1 of the recorder's notice (the camera settings changed): a camera
// made inactive leaves its pane, its capture stops, its record button is
// released and its buttons disabled; a camera made active gets its buttons
// at once. The preview windows given to the library are the panes' own.
TEST_F(AssembledRecorder, CameraReReadFollowsTheActiveSetting) {
  plat::write_private_profile_string("Camera_4", "Active", "0", rec::kCameraIni);
  run([&](TMainFrm& form, ProgramScreen& s) {
    MainScreenWidget& w = *s.widget();
    const std::string start = take_log();
    for (int cam = 1; cam <= 4; ++cam) {
      SCOPED_TRACE(cam);
      const plat::Hwnd pane = w.DispArea(cam)->Handle();
      ASSERT_NE(pane, 0u);
      EXPECT_TRUE(plat::is_window(pane));
      EXPECT_TRUE(contains(start, "Set_Video_Disp_Option(1," + std::to_string(cam) + "," + std::to_string(pane) + ")"))
          << start;
    }
    form.LogIn("SUPER");
    settle();
    ASSERT_NO_FATAL_FAILURE(four_panes(s));
    EXPECT_FALSE(button(s, "MonitorBtn", 4)->isEnabled());
    EXPECT_FALSE(button(s, "RecordBtn", 4)->isEnabled());
    ASSERT_TRUE(form.states()[3].Shown.load());
    click(button(s, "RecordBtn", 3));
    ASSERT_TRUE(form.states()[3].ManualOn.load());

    plat::write_private_profile_string("Camera_3", "Active", "0", rec::kCameraIni);
    plat::write_private_profile_string("Camera_4", "Active", "1", rec::kCameraIni);
    take_log();
    plat::post_message(form.Handle(), rec::WM_RECORDER_NOTIFY, 1, 0);
    settle();

    EXPECT_FALSE(form.states()[3].Shown.load());
    const std::string reread = take_log();
    EXPECT_TRUE(contains(reread, "UnDisp_Video(1,3)"));
    EXPECT_FALSE(button(s, "RecordBtn", 3)->Down());
    EXPECT_FALSE(button(s, "MonitorBtn", 3)->isEnabled());
    EXPECT_FALSE(button(s, "RecordBtn", 3)->isEnabled());
    EXPECT_TRUE(button(s, "MonitorBtn", 4)->isEnabled());
    EXPECT_TRUE(button(s, "RecordBtn", 4)->isEnabled());
    // Nothing uses camera 3's channel any more: its capture stops once the
    // recording thread has let the manual recording go.
    // (at once when the recording had not begun yet).
    EXPECT_TRUE(settle_until([&] { return contains(reread + fake_.log(), "Stop_Capture(1,3)"); }));
  });
}

// Camera 1 watches for motion (its alarm ends a second after the motion)
// and has a video mask.
class MaskedMotionCamera : public AssembledRecorder {
 protected:
  MaskedMotionCamera() {
    camera_lines_ = [](int n) {
      return n == 1 ? std::string("MotionDetectionEnable=1\r\nDyncDelay=1\r\nEnableMask=1\r\n") : std::string();
    };
  }
};

// CancelVideoMaskInAlarm: a motion alarm's begin switches the camera's mask
// off on the card and the pane says "CANCEL MASK"; its end switches it on.
TEST_F(MaskedMotionCamera, AnAlarmCancelsTheVideoMaskWhileItLasts) {
  plat::write_private_profile_string("System", "CancelVideoMaskInAlarm", "1", rec::kSystemIni);
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("SUPER");
    settle();
    ASSERT_NO_FATAL_FAILURE(four_panes(s));
    take_log();
    fake_.set_result(98, 1);  // Get_VideoCheck_State: motion
    ASSERT_TRUE(settle_until([&] { return s.widget()->DispArea(1)->Hint() == "CANCEL MASK"; }));
    const std::string begin = take_log();
    EXPECT_TRUE(contains(begin, "Set_VideoMask_Option(1,1,ptr,16777215,0,0)")) << begin;
    EXPECT_EQ(s.widget()->DispArea(2)->Hint(), "");

    fake_.set_result(98, 0);
    ASSERT_TRUE(settle_until([&] { return s.widget()->DispArea(1)->Hint() == ""; }));
    EXPECT_TRUE(contains(take_log(), "Set_VideoMask_Option(1,1,ptr,")) << "the mask back on";
  });
}

// The disk-use label's hint shows the sizes the disk check found (text 80:
// total, used and free of the recording drives less their reserve of
// 2000 MB), in gigabytes.
TEST_F(AssembledRecorder, DiskUseHintShowsTheDriveSizes) {
  constexpr uint64_t kMB = 1048576;
  struct Case {
    uint64_t total_mb, free_mb;
    const char* caption;
    const char* hint;
  };
  const Case cases[] = {
      {102400, 51200, "51%", "Recording drives: 98.0 GB in all, 50.0 GB used (51%), 48.0 GB free"},
      {256000, 202000, "22%", "Recording drives: 248.0 GB in all, 52.7 GB used (22%), 195.3 GB free"}};
  plat::override_disk_space('D', {cases[0].total_mb * kMB, cases[0].free_mb * kMB});
  run([&](TMainFrm& form, ProgramScreen& s) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.hint);
      plat::override_disk_space('D', {c.total_mb * kMB, c.free_mb * kMB});
      form.MainTimerTimer();
      settle();
      EXPECT_EQ(s.widget()->DiskLabel()->text().toStdString(), c.caption);
      EXPECT_EQ(s.widget()->DiskLabel()->toolTip().toStdString(), c.hint);
    }
  });
  plat::clear_drive_overrides();
}

// The resource module's edition (a resource "V" of type 9) decides the
// caption kind of the second text line that channel control places.
TEST_F(AssembledRecorder, TheEditionReachesChannelControl) {
  for (const bool edition_v : {false, true}) {
    SCOPED_TRACE(edition_v);
    const std::string dat = plat::path_join(plat::program_dir(), rec::kResourceFileName);
    const auto file = plat::read_file(dat, 64u << 20);
    ASSERT_TRUE(file);
    const auto image = rec::DescrambleResourceFile(*file);
    ASSERT_TRUE(image);
    auto bundle = rec::ResourceBundle::parse(*image);
    ASSERT_TRUE(bundle);
    if (edition_v) bundle->add("#9", "V", "V");
    const auto scrambled = rec::ScrambleResourceFile(bundle->serialise());
    ASSERT_TRUE(scrambled);
    ASSERT_TRUE(plat::replace_file_atomic(dat, *scrambled));
    run([&](TMainFrm& form, ProgramScreen&) {
      take_log();
      form.channels().PlaceSecondLine(true, 1, 10, 10);
      const std::string log = take_log();
      EXPECT_TRUE(contains(log, std::string("Set_Video_Parameter(1,1,7,1,") + (edition_v ? "0" : "1") + ",")) << log;
    });
  }
}

// The program shows the start form while the main window starts up, and
// makes the app bar at the top of the screen once it has.
TEST_F(AssembledRecorder, StartFormWhileStartingThenTheAppBar) {
  bool seen = false;
  starting_ = [&](ProgramScreen& s) {
    rec::ui::StartForm* f = s.start_form();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->panel()->text(), "System initializing...");
    EXPECT_EQ(s.app_bar(), nullptr);
    seen = true;
  };
  run([&](TMainFrm&, ProgramScreen& s) {
    EXPECT_EQ(s.start_form(), nullptr);
    ASSERT_NE(s.app_bar(), nullptr);
    EXPECT_TRUE(s.app_bar()->isVisible());
    EXPECT_EQ(s.app_bar()->pos(), QPoint(0, 0));
  });
  EXPECT_TRUE(seen);
}

// The desktop lock (the DisableWindow option) makes the main window cover
// the screen, among the other windows (it does not keep itself above them,
// so that the programs it starts come up in front of it); unlocked it is its
// 1024 x 768 from the screen's top left corner. The desktop button is down
// while the desktop is unlocked, at a locked and at an unlocked start and
// after each press: each press changes the lock and journals the change.
class AssembledRecorderLock : public AssembledRecorder, public ::testing::WithParamInterface<bool> {};

TEST_P(AssembledRecorderLock, TheDesktopLockCoversTheScreenAndTheButtonIsDownWhileUnlocked) {
  const bool locked_at_start = GetParam();
  set_option("DisableWindow", locked_at_start ? 1 : 0);
  run([&](TMainFrm& form, ProgramScreen& s) {
    MainScreenWidget& w = *s.widget();
    TKosButton* b = button(s, "Btn_DesktopControl");
    ASSERT_NE(b, nullptr);
    const auto covered = [&] {
      return w.isMaximized() && !w.isFullScreen() && !(w.windowFlags() & Qt::WindowStaysOnTopHint) && w.isVisible();
    };
    const auto plain = [&] {
      return !w.isMaximized() && !w.isFullScreen() && !(w.windowFlags() & Qt::WindowStaysOnTopHint) &&
             w.isVisible() && w.geometry() == QRect(0, 0, 1024, 768);
    };
    const auto journal = [&] {
      return plat::read_file(form.journal().CurrentJournalFile(), 64u << 20).value_or("");
    };
    auto count = [](const std::string& text, const std::string& what) {
      int n = 0;
      for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
      return n;
    };
    const std::string locked_text = rec::TextByNumber(rec::kJtDesktopLocked);
    const std::string unlocked_text = rec::TextByNumber(rec::kJtDesktopUnlocked);
    // At start.
    EXPECT_EQ(b->Down(), !locked_at_start);
    EXPECT_TRUE(locked_at_start ? covered() : plain());
    EXPECT_EQ(b->Hint().toStdString(), rec::TextByNumber(locked_at_start ? 129 : 130));
    form.LogIn("SUPER");
    settle();
    // Each press changes the lock, from whichever state it started in.
    bool locked = locked_at_start;
    for (int press = 1; press <= 3; ++press) {
      SCOPED_TRACE("press " + std::to_string(press));
      click(b);
      locked = !locked;
      EXPECT_EQ(b->Down(), !locked);
      EXPECT_TRUE(locked ? covered() : plain());
      EXPECT_EQ(b->Hint().toStdString(), rec::TextByNumber(locked ? 129 : 130));
      EXPECT_EQ(plat::get_private_profile_string("System", "EnableCtrl_Alt_Del", "", rec::kSystemIni),
                locked ? "0" : "1");
      const std::string j = journal();
      EXPECT_EQ(count(j, locked_text), (press + (locked_at_start ? 0 : 1)) / 2) << j;
      EXPECT_EQ(count(j, unlocked_text), (press + (locked_at_start ? 1 : 0)) / 2) << j;
    }
  });
}
INSTANTIATE_TEST_SUITE_P(Starts, AssembledRecorderLock, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Locked" : "Unlocked"; });

// The option programs' notice (code 3) brings a changed MaxLogSize into
// force at once: a journal file of that size moves the next line on.
TEST_F(AssembledRecorder, AChangedJournalSizeAppliesAtOnce) {
  run([&](TMainFrm& form, ProgramScreen&) {
    const std::string first = form.journal().CurrentJournalFile();
    const auto host = plat::host_path(first);
    ASSERT_TRUE(host);
    // One megabyte: below the default of 2, at the new size of 1.
    std::filesystem::resize_file(*host, 1048576);
    form.journal().WriteJournalLine("SUPER", "before");
    EXPECT_EQ(form.journal().CurrentJournalFile(), first);
    std::filesystem::resize_file(*host, 1048576);
    plat::write_private_profile_string("System", "MaxLogSize", "1", rec::kSystemIni);
    plat::post_message(form.Handle(), rec::WM_RECORDER_NOTIFY, 3, 0);
    settle();
    EXPECT_NE(form.journal().CurrentJournalFile(), first);
  });
}

// A double click in the window's top-left corner tests the watchdog, with
// nobody logged in: the cards are not fed while the box is open.
TEST_F(AssembledRecorder, TheWatchdogTestNeedsNoLogin) {
  run([&](TMainFrm& form, ProgramScreen& s) {
    ASSERT_FALSE(form.logged_in());
    std::vector<std::string> boxes;
    bool fed_paused = false;
    plat::set_message_box_answerer([&](std::string_view text, std::string_view caption, unsigned) {
      boxes.push_back(std::string(text) + "|" + std::string(caption));
      fed_paused = form.WatchdogTestActive;
      return plat::IDOK;
    });
    QWidget* bottom = s.widget()->Control("Img_Bottom");
    ASSERT_NE(bottom, nullptr);
    QTest::mouseDClick(bottom, Qt::LeftButton, Qt::NoModifier, QPoint(25, 5));
    settle();
    EXPECT_TRUE(boxes.empty());
    QTest::mouseDClick(bottom, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    settle();
    EXPECT_EQ(boxes, (std::vector<std::string>{"Watchdog will reboot.|Test"}));
    EXPECT_TRUE(fed_paused);
    EXPECT_FALSE(form.WatchdogTestActive);
  });
}

// The window list holds the video server's item and the configuration
// applet's window, not the alarm-calling program's.
TEST_F(AssembledRecorder, TheWindowListHoldsTheConfigurationApplet) {
  set_option("Alarm Alert", 1);
  run([&](TMainFrm& form, ProgramScreen& s) {
    rectest::Peer applet("TCfgForm", "Recorder settings"), caller("TSirenline", "Alarm caller");
    form.Slots.set(6, applet.h);
    form.Slots.set(5, caller.h);
    form.LogIn("SUPER");
    settle();
    click(button(s, "Btn_WindowList"));
    QMenu* m = s.widget()->WindowListMenu();
    ASSERT_NE(m, nullptr);
    const auto items = m->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1]->text(), "Recorder settings");
    m->hide();
  });
}

// ---- Dialogs ----

// How a dialog is closed: its own button, Esc, or the window's close button
// (which sends the window its close event).
enum class CloseBy { Button, Esc, Window };
const CloseBy kCloseWays[] = {CloseBy::Button, CloseBy::Esc, CloseBy::Window};
const char* name_of(CloseBy by) {
  return by == CloseBy::Button ? "button" : by == CloseBy::Esc ? "Esc" : "window";
}
void close_dialog(QWidget* d, QWidget* button, CloseBy by) {
  switch (by) {
    case CloseBy::Button: QTest::mouseClick(button, Qt::LeftButton); break;
    case CloseBy::Esc: QTest::keyClick(d, Qt::Key_Escape); break;
    case CloseBy::Window: d->close(); break;
  }
  rectest::AssembledRecorderTest::settle();
}

rec::PictureValues values(int b, int c, int h, int u, int v) {
  rec::PictureValues p;
  p.brightness = int8_t(b);
  p.contrast = uint16_t(c);
  p.hue = int8_t(h);
  p.chroma_u = uint16_t(u);
  p.chroma_v = uint16_t(v);
  return p;
}
void write_card(int card, const rec::PictureValues& day, const rec::PictureValues& night) {
  auto k = plat::RegKey::open(plat::RegRoot::Users, rec::CardKey(card), true);
  ASSERT_TRUE(k);
  const auto d = rec::PictureQualityRecord(day), n = rec::PictureQualityRecord(night);
  k->write_binary("Quality", d.data(), d.size());
  k->write_binary("NightQuality", n.data(), n.size());
  k->write_dword("QualityNightOpen", 0);
  k->write_dword("QualityNightStartTime", 0);  // start = end: the whole day, once switched on
  k->write_dword("QualityNightEndTime", 0);
}
std::vector<uint8_t> read_binary(int card, const char* name) {
  auto k = plat::RegKey::open(plat::RegRoot::Users, rec::CardKey(card), false);
  if (!k) return {};
  return k->read_binary(name).value_or(std::vector<uint8_t>{});
}
std::vector<uint8_t> record_of(const rec::PictureValues& v) {
  const auto r = rec::PictureQualityRecord(v);
  return {r.begin(), r.end()};
}

class QualityDialogTest : public AssembledRecorder {
 protected:
  void SetUp() override {
    AssembledRecorder::SetUp();
    ASSERT_NO_FATAL_FAILURE(write_card(1, values(10, 100, -5, 200, 210), values(40, 300, 7, 50, 60)));
    ASSERT_NO_FATAL_FAILURE(write_card(2, values(20, 120, 3, 220, 230), values(41, 301, 8, 51, 61)));
  }
  rec::ui::QualityDialog* open(ProgramScreen& s) {
    click(button(s, "Btn_QualitySet"));
    return rec::ui::quality_dialog();
  }
  // One arrow key on the brightness bar: the card gets the new value at once.
  int step_brightness(rec::ui::QualityDialog* d) {
    QScrollBar* bar = d->bar(rec::kQualityBrightness);
    const int was = bar->value();
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_Right);
    const int now = bar->value();
    EXPECT_NE(now, was);
    EXPECT_TRUE(contains(take_log(), "Set_Card_Bright(1," + std::to_string(now) + ")"));
    return now;
  }
};

// The dialog shows the card's loaded settings and sends them on choosing
// the card; while it is open the main timer does not switch the card's
// day and night sets; OK saves the edit, and the other card's keys stay.
TEST_F(QualityDialogTest, EditsTheLoadedSettingsAndHoldsTheDayNightSwitch) {
  const auto card2_day = read_binary(2, "Quality");
  const auto card2_night = read_binary(2, "NightQuality");
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("SUPER");
    settle();
    take_log();
    rec::ui::QualityDialog* d = open(s);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bar(rec::kQualityBrightness)->value(), 10);
    EXPECT_EQ(d->bar(rec::kQualityContrast)->value(), 100);
    EXPECT_EQ(d->bar(rec::kQualityHue)->value(), -5);
    EXPECT_EQ(d->bar(rec::kQualityChromaU)->value(), 200);
    EXPECT_EQ(d->bar(rec::kQualityChromaV)->value(), 210);
    const std::string chosen = take_log();
    EXPECT_TRUE(contains(chosen, "Set_Card_Bright(1,10)")) << chosen;
    EXPECT_TRUE(contains(chosen, "Set_Card_Chroma_V(1,210)")) << chosen;

    // The night switch goes on: the main timer would now put the card on
    // its night set, but not while the dialog is open.
    click(d->night_box());
    ASSERT_TRUE(d->night_box()->isChecked());
    take_log();
    form.MainTimerTimer();
    settle();
    EXPECT_FALSE(contains(take_log(), "Set_Card_Bright(")) << "the day/night switch holds";

    const int edited = step_brightness(d);
    take_log();
    click(d->ok_button());
    EXPECT_EQ(rec::ui::quality_dialog(), nullptr);
    EXPECT_EQ(read_binary(1, "Quality"), record_of(values(edited, 100, -5, 200, 210)));
    EXPECT_EQ(read_binary(1, "NightQuality"), record_of(values(40, 300, 7, 50, 60)));
    EXPECT_EQ(plat::RegKey::open(plat::RegRoot::Users, rec::CardKey(1), false)->read_dword("QualityNightOpen"), 1u);
    EXPECT_EQ(read_binary(2, "Quality"), card2_day);
    EXPECT_EQ(read_binary(2, "NightQuality"), card2_night);

    // Closed, the main timer switches the card to its night set.
    form.MainTimerTimer();
    settle();
    EXPECT_TRUE(contains(take_log(), "Set_Card_Bright(1,40)"));
  });
}

// Closing without OK, by Cancel, Esc or the window's close button, gives
// the card back what the registry holds and saves nothing.
TEST_F(QualityDialogTest, EveryCloseButOkCancels) {
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("SUPER");
    settle();
    for (CloseBy by : kCloseWays) {
      SCOPED_TRACE(name_of(by));
      rec::ui::QualityDialog* d = open(s);
      ASSERT_NE(d, nullptr);
      step_brightness(d);
      close_dialog(d, d->cancel_button(), by);
      EXPECT_EQ(rec::ui::quality_dialog(), nullptr);
      EXPECT_TRUE(contains(take_log(), "Set_Card_Bright(1,10)")) << "the card gets the saved value back";
      EXPECT_EQ(read_binary(1, "Quality"), record_of(values(10, 100, -5, 200, 210)));
      EXPECT_EQ(form.pictures()[1].day.brightness, 10);
    }
  });
}

// The motion dialog's closing steps run however it is closed: the settings
// are stored, saved and sent, and the detection it switched on for the
// dialog goes off again.
TEST_F(AssembledRecorder, MotionDialogClosesThroughItsStepsEveryWay) {
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("SUPER");
    settle();
    ASSERT_NO_FATAL_FAILURE(four_panes(s));
    int hold = form.config().snapshot()->cameras[1].DyncDelay;
    for (CloseBy by : kCloseWays) {
      SCOPED_TRACE(name_of(by));
      take_log();
      click(s.widget()->DispArea(1), Qt::RightButton, QPoint(5, 5));
      rec::ui::MotionDialog* d = rec::ui::motion_dialog(1);
      ASSERT_NE(d, nullptr);
      EXPECT_TRUE(contains(take_log(), "Check_Video(1,1)")) << "detection runs while the dialog is open";
      EXPECT_FALSE(d->switch_box()->isChecked());
      EXPECT_EQ(d->sensitivity()->minimum(), 1);
      EXPECT_EQ(d->sensitivity()->maximum(), 100);
      d->hold_time()->setFocus();
      QTest::keyClick(d->hold_time(), Qt::Key_Up);
      ++hold;
      close_dialog(d, d->close_button(), by);
      EXPECT_EQ(rec::ui::motion_dialog(1), nullptr);
      const std::string log = take_log();
      EXPECT_TRUE(contains(log, "UnCheck_Video(1,1)")) << log;
      EXPECT_TRUE(contains(log, "Set_VideoCheck_Option(1,1,")) << log;
      EXPECT_EQ(form.config().snapshot()->cameras[1].DyncDelay, hold);
      EXPECT_EQ(plat::get_private_profile_int("Camera_1", "DyncDelay", -1, rec::kCameraIni), hold);
    }
  });
}

// The mask dialog likewise: the mask is sent with its real record switch
// and saved, however it is closed.
TEST_F(AssembledRecorder, MaskDialogClosesThroughItsStepsEveryWay) {
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("SUPER");
    settle();
    ASSERT_NO_FATAL_FAILURE(four_panes(s));
    click(button(s, "Btn_MaskMode"));
    ASSERT_TRUE(button(s, "Btn_MaskMode")->Down());
    bool record = false;
    for (CloseBy by : kCloseWays) {
      SCOPED_TRACE(name_of(by));
      click(s.widget()->DispArea(1), Qt::RightButton, QPoint(5, 5));
      rec::ui::MaskDialog* d = rec::ui::mask_dialog(1);
      ASSERT_NE(d, nullptr);
      click(d->record_box());
      record = !record;
      ASSERT_EQ(d->record_box()->isChecked(), record);
      take_log();
      close_dialog(d, d->close_button(), by);
      EXPECT_EQ(rec::ui::mask_dialog(1), nullptr);
      const std::string log = take_log();
      EXPECT_TRUE(contains(log, std::string("Set_VideoMask_Option(1,1,ptr,") )) << log;
      EXPECT_TRUE(contains(log, record ? ",1)\n" : ",0)\n")) << log;
      EXPECT_EQ(form.config().snapshot()->cameras[1].MaskInRecord, record);
      EXPECT_EQ(plat::get_private_profile_int("Camera_1", "MaskInRecord", -1, rec::kCameraIni), record ? 1 : 0);
    }
  });
}

// The utility form writes its closing journal line however it is closed.
TEST_F(AssembledRecorder, UtilityFormJournalsItsCloseEveryWay) {
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("SUPER");
    settle();
    const std::string closing = rec::TextByNumber(99);
    auto count = [&] {
      const auto j = plat::read_file(form.journal().CurrentJournalFile(), 64u << 20);
      const std::string text = j ? *j : std::string();
      int n = 0;
      for (size_t at = text.find(closing); at != std::string::npos; at = text.find(closing, at + 1)) ++n;
      return n;
    };
    int expected = count();
    for (CloseBy by : kCloseWays) {
      SCOPED_TRACE(name_of(by));
      // The form is modal: it is closed from within its own loop.
      QTimer::singleShot(0, [&] {
        auto* f = qobject_cast<rec::ui::UtilityForm*>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(f->isVisible());
        close_dialog(f, f->button(6), by);
      });
      click(button(s, "UtilityBtn"));
      ++expected;
      EXPECT_EQ(count(), expected);
    }
  });
}

// While a motion or mask dialog is open the sequence does not step.
class SequencedCameras : public AssembledRecorder {
 protected:
  SequencedCameras() {
    camera_lines_ = [](int) { return std::string("Sequencing=1\r\n"); };
  }
};

TEST_F(SequencedCameras, SequencingHoldsWhileAMotionOrMaskDialogIsOpen) {
  // One step at most in the test's time: the longest dwell time.
  plat::write_private_profile_string("System", "DwellTime", "120", rec::kSystemIni);
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("SUPER");
    settle();
    click(button(s, "MonitorModeBtn", 1));
    const auto shown = [&] {
      for (int c = 1; c <= 4; ++c)
        if (form.states()[size_t(c)].Shown.load()) return c;
      return 0;
    };
    click(button(s, "MonitorModeBtn", 0));  // the sequencing button
    ASSERT_TRUE(form.Sequence.down());
    for (const bool mask : {false, true}) {
      SCOPED_TRACE(mask ? "mask dialog" : "motion dialog");
      const int first = shown();
      ASSERT_NE(first, 0);
      if (mask) click(button(s, "Btn_MaskMode"));
      click(s.widget()->DispArea(first), Qt::RightButton, QPoint(5, 5));
      rec::ui::CameraSideDialog* d = mask ? static_cast<rec::ui::CameraSideDialog*>(rec::ui::mask_dialog(first))
                                          : rec::ui::motion_dialog(first);
      ASSERT_NE(d, nullptr);
      // The dwell time has long passed.
      form.Sequence.Pressed(plat::clock().monotonic() - std::chrono::hours(1));
      form.MainTimerTimer();
      settle();
      EXPECT_EQ(shown(), first) << "no step while the dialog is open";

      close_dialog(d, d->close_button(), CloseBy::Esc);
      form.MainTimerTimer();
      settle();
      EXPECT_EQ(shown(), first % 4 + 1);
    }
  });
}

}  // namespace

namespace {

// The alarm pass's bus waits keep the main thread's windows answering; an
// exit asked for in the middle of the pass waits for its end, so that the
// close finds the bus free and stops the card's watchdog.
TEST_F(AssembledRecorder, TheAlarmPassAnswersTheWindowAndAnExitWaitsForItsEnd) {
  plat::RegKey::open(plat::RegRoot::Users, rec::kWatchDogKey, true)->write_dword("Enable", 1);
  run([&](TMainFrm& form, ProgramScreen&) {
    auto& card = simhw::card_controller(1);
    ASSERT_TRUE(form.WatchdogRunning);
    ASSERT_NE(card.state().watchdog_seconds, 0) << "the card's watchdog runs";
    int answered = 0;
    bool answered_in_pass = false;
    const plat::Hwnd w = plat::create_window("TPassPeer", "", [&](const plat::Msg& m) -> plat::LResult {
      if (m.message == plat::WM_USER + 7) {
        ++answered;
        answered_in_pass = rec::ControllerBusHeld();
      }
      return 0;
    });
    ASSERT_NE(w, 0u);
    card.clear_log();
    // The listen output switches in the pass: a command on card 1's bus.
    form.ListenCard = 1;
    int boxes = 0;
    bool box_in_pass = false;
    plat::set_message_box_answerer([&](std::string_view, std::string_view, unsigned) {
      ++boxes;
      box_in_pass = box_in_pass || rec::ControllerBusHeld();
      return plat::IDOK;
    });
    ASSERT_TRUE(plat::post_message(w, plat::WM_USER + 7, 0, 0));
    // The recording thread's notice of no usable drive opens a box.
    ASSERT_TRUE(plat::post_message(form.Handle(), rec::WM_RECORDER_NOTIFY, 9, 0));
    ASSERT_TRUE(plat::post_message(form.Handle(), rec::kWmExitRequest, 0, 0));
    // One alarm pass, as its timer runs it.
    plat::send_message(form.Handle(), plat::WM_TIMER, rec::kAlarmTimerId, 0);
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(answered_in_pass) << "answered while the pass held the bus";
    EXPECT_EQ(boxes, 0) << "the box waits for the end of the pass";
    EXPECT_FALSE(form.closed()) << "the exit waits for the end of the pass";
    EXPECT_TRUE(card.state().listen) << "the pass's command went through";
    ASSERT_TRUE(settle_until([&] { return form.closed(); }));
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(box_in_pass);
    EXPECT_EQ(card.state().watchdog_seconds, 0) << "the close stopped the card's watchdog";
    EXPECT_FALSE(card.state().listen) << "and switched the listen output off";
    plat::destroy_window(w);
  });
}

}  // namespace

namespace {

constexpr uint64_t kMB = 1048576;

class OncePerRunNotices : public AssembledRecorder {
 protected:
  void TearDown() override {
    plat::clear_drive_overrides();
    AssembledRecorder::TearDown();
  }
  // Returns once the recording thread has run a whole pass that began after
  // the call: its liveness stamp (a text that changes with the second)
  // changes twice.
  static bool a_recording_pass_done() {
    auto stamp = [] {
      return plat::get_private_profile_string(rec::kThreadRunSection, rec::kMainThreadInKey, "", rec::kThreadIni);
    };
    const std::string a = stamp();
    std::string b;
    if (!settle_until([&] { b = stamp(); return b != a; })) return false;
    return settle_until([&] { return stamp() != b; });
  }
  size_t starts_of_camera_1() {
    const std::string log = "\n" + fake_.log();
    size_t n = 0;
    for (size_t at = log.find("\nRecord_Video(1,1,"); at != std::string::npos;
         at = log.find("\nRecord_Video(1,1,", at + 1))
      ++n;
    return n;
  }
  static void no_room() { plat::override_disk_space('D', {100000 * kMB, 1000 * kMB}); }
  static void room() { plat::override_disk_space('D', {100000 * kMB, 50000 * kMB}); }
};

// The recording thread's two notices (no usable drive: a warning box; a
// folder of the tree that cannot be made: an information box) are each
// shown once in a run: not again when the trouble comes back after a start
// that worked, nor while a camera keeps failing.
TEST_F(OncePerRunNotices, NoUsableDriveAndUnmadeFolderAreEachShownOnce) {
  no_room();
  run([&](TMainFrm& form, ProgramScreen& s) {
    std::vector<std::string> boxes;
    plat::set_message_box_answerer([&](std::string_view text, std::string_view caption, unsigned flags) {
      const unsigned i = flags & plat::MB_ICONMASK;
      const char* icon = i == plat::MB_ICONWARNING ? "warning" : i == plat::MB_ICONINFORMATION ? "information" : "other";
      boxes.push_back(std::string(caption) + "|" + std::string(text) + "|" + icon);
      return plat::IDOK;
    });
    const std::string no_drive =
        "Recording drives|No recording drive is usable. Check the recording drives in the recording settings.|warning";
    const std::string no_folder =
        "Information|A recording folder could not be created. Check the camera titles and the recording drives.|information";
    form.LogIn("SUPER");
    settle();
    click(button(s, "RecordBtn", 1));
    ASSERT_TRUE(settle_until([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes, std::vector<std::string>{no_drive});

    // Room: camera 1 records. Camera 2's folder cannot be made: a file
    // stands where it would go.
    room();
    ASSERT_TRUE(settle_until([&] { return starts_of_camera_1() == 1; }));
    namespace fs = std::filesystem;
    fs::path image = root_.path() / "D" / "Vql-Video" / "Image";
    fs::path computer;
    for (const auto& e : fs::directory_iterator(image)) computer = e.path();
    ASSERT_TRUE(fs::is_directory(computer / "Camera 1"));
    std::ofstream(computer / "Camera 2") << "in the way";
    click(button(s, "RecordBtn", 2));
    ASSERT_TRUE(settle_until([&] { return boxes.size() == 2; }));
    EXPECT_EQ(boxes[1], no_folder);

    // Camera 1 starts again (a start that works) while camera 2 keeps
    // failing.
    click(button(s, "RecordBtn", 1));
    click(button(s, "RecordBtn", 1));
    ASSERT_TRUE(settle_until([&] { return starts_of_camera_1() == 2; }));
    ASSERT_TRUE(a_recording_pass_done());

    // No room again, and camera 1 starts anew.
    no_room();
    click(button(s, "RecordBtn", 1));
    click(button(s, "RecordBtn", 1));
    ASSERT_TRUE(a_recording_pass_done());
    settle();
    EXPECT_EQ(starts_of_camera_1(), 2u);
    EXPECT_EQ(boxes, (std::vector<std::string>{no_drive, no_folder}));
  });
}

}  // namespace

namespace {

// A run that did not end cleanly leaves the crash flag set. The next start
// reads the controller's status from the watchdog card's video chip late in
// its start-up: after this run's mark is on the chip, so that the mark reads
// 85 (text 139), and just before the start's own journal line (text 81).
TEST_F(AssembledRecorder, TheCrashStatusIsReadFromTheChipLateInTheStart) {
  set_option("ExceptExit", 1);
  auto& chip = simhw::card_controller(0);
  run([&](TMainFrm& form, ProgramScreen&) {
    EXPECT_TRUE(form.LastRunAbnormal);
    const auto log = chip.log();
    const auto run_state = std::find_if(log.begin(), log.end(), [](const simhw::ControllerTransaction& t) {
      return t.received == std::vector<uint8_t>{'$', 'K', 'Z', 'C', ':', 'S', 3};
    });
    // The keyed read: a header byte and eight keyed bytes, three bytes back.
    const auto status = std::find_if(log.begin(), log.end(), [](const simhw::ControllerTransaction& t) {
      return t.received.size() == 9 && t.acknowledged == 9 && t.reply.size() == 3;
    });
    ASSERT_NE(run_state, log.end()) << "this run's mark";
    ASSERT_NE(status, log.end()) << "the status was read from the chip";
    EXPECT_LT(run_state - log.begin(), status - log.begin());
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const simhw::ControllerTransaction& t) { return t.received.size() == 9; }),
              1);

    const std::string journal = plat::read_file(form.journal().CurrentJournalFile(), 64u << 20).value_or("");
    const std::string crash = "[UNLOGIN   ]" + rec::TextByNumber(rec::kJtCrashStatus85) + "\r\n";
    const std::string started = "[UNLOGIN   ]" + rec::TextByNumber(rec::kJtMainFormCreated) + "\r\n";
    const size_t at = journal.find(crash);
    ASSERT_NE(at, std::string::npos) << journal;
    const size_t next_line = at + crash.size();
    const size_t next_end = journal.find("\r\n", next_line);
    ASSERT_NE(next_end, std::string::npos) << journal;
    EXPECT_NE(journal.substr(next_line, next_end + 2 - next_line).find(started), std::string::npos)
        << "the start's own line follows at once:\n" << journal;
    EXPECT_EQ(plat::RegKey::open(plat::RegRoot::Users, rec::kOptionsKey, false)->read_dword("ExceptExit"), 1u)
        << "set again for this run";
  });
  EXPECT_EQ(plat::RegKey::open(plat::RegRoot::Users, rec::kOptionsKey, false)->read_dword("ExceptExit"), 0u)
      << "cleared by the close";
}

// A start after a clean close reads no status.
TEST_F(AssembledRecorder, NoCrashStatusAfterACleanClose) {
  set_option("ExceptExit", 0);
  auto& chip = simhw::card_controller(0);
  run([&](TMainFrm& form, ProgramScreen&) {
    EXPECT_FALSE(form.LastRunAbnormal);
    for (const auto& t : chip.log()) EXPECT_NE(t.received.size(), 9u) << "no keyed read";
    const std::string journal = plat::read_file(form.journal().CurrentJournalFile(), 64u << 20).value_or("");
    EXPECT_EQ(journal.find(rec::TextByNumber(rec::kJtCrashStatus85)), std::string::npos);
  });
}

// What a "more" or "less" picture shows, from the lit (near white) pixels of
// its first state image: '-' for a flat bar, '+' for a bar crossed by a
// stroke as tall as it is wide, '?' for anything else.
char sign_of(const TKosButton* b) {
  const QImage g = b->Glyph();
  const int w = g.width() / std::max(1, b->NumGlyphs());
  int left = w, right = -1, top = g.height(), bottom = -1;
  for (int y = 0; y < g.height(); ++y)
    for (int x = 0; x < w; ++x)
      if (qGray(g.pixel(x, y)) > 230) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < 0) return '?';
  const int width = right - left + 1, height = bottom - top + 1;
  if (width >= 5 && height <= 4) return '-';
  if (width >= 5 && height >= width - 2 && height <= width + 2) return '+';
  return '?';
}

// The buttons that step up (volume +, zoom in) show a plus sign, those that
// step down a minus sign, and pressing each does what its picture says.
TEST_F(AssembledRecorder, VolumeAndZoomButtonsDoWhatTheirPicturesShow) {
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("SUPER");
    settle();
    TKosButton* louder = button(s, "Btn_SetVolume", 1);
    TKosButton* softer = button(s, "Btn_SetVolume", 2);
    EXPECT_EQ(sign_of(louder), '+');
    EXPECT_EQ(sign_of(softer), '-');
    EXPECT_EQ(sign_of(button(s, "MonitorControl", 2)), '+');
    EXPECT_EQ(sign_of(button(s, "MonitorControl", 3)), '-');

    ASSERT_TRUE(rec::SetWaveOutVolume(20000));
    for (int i = 0; i < 5; ++i) click(louder);
    EXPECT_EQ(rec::GetWaveOutVolume(), 50000);
    for (int i = 0; i < 5; ++i) click(softer);
    EXPECT_EQ(rec::GetWaveOutVolume(), 20000);

    click(button(s, "MonitorControl", 2));
    EXPECT_EQ(s.widget()->layouts().panes().DisplayTool, 2);
    EXPECT_EQ(s.widget()->DispArea(1)->property("CursorName").toString(), "ZOOMIN");
    click(button(s, "MonitorControl", 3));
    EXPECT_EQ(s.widget()->layouts().panes().DisplayTool, 3);
    EXPECT_EQ(s.widget()->DispArea(1)->property("CursorName").toString(), "ZOOMOUT");
  });
}

// The mask mode left on by an operator who may edit masks does not carry
// over to the next operator: a right-click in a pane asks for the right of
// whoever is logged in at that moment.
TEST_F(AssembledRecorder, TheMaskModeButtonActsOnlyForAnOperatorWithTheRight) {
  add_operator("MASKER", rec::RightVideoMask | rec::RightMotionSetup);
  add_operator("WATCHER", rec::RightMotionSetup);
  add_operator("VIEWER", 0);
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("MASKER");
    settle();
    ASSERT_NO_FATAL_FAILURE(four_panes(s));
    click(button(s, "Btn_MaskMode"));
    ASSERT_TRUE(button(s, "Btn_MaskMode")->Down());
    click(button(s, "LoginBtn"));
    ASSERT_FALSE(form.logged_in());
    ASSERT_TRUE(button(s, "Btn_MaskMode")->Down()) << "left down, disabled";

    // Without the mask right the press opens what the operator may open.
    form.LogIn("WATCHER");
    settle();
    ASSERT_NO_FATAL_FAILURE(four_panes(s));
    EXPECT_FALSE(button(s, "Btn_MaskMode")->isEnabled());
    click(s.widget()->DispArea(1), Qt::RightButton, QPoint(5, 5));
    EXPECT_EQ(rec::ui::mask_dialog(1), nullptr);
    ASSERT_NE(rec::ui::motion_dialog(1), nullptr);
    rec::ui::motion_dialog(1)->close();
    settle();
    click(button(s, "LoginBtn"));

    form.LogIn("VIEWER");
    settle();
    ASSERT_NO_FATAL_FAILURE(four_panes(s));
    click(s.widget()->DispArea(2), Qt::RightButton, QPoint(5, 5));
    EXPECT_EQ(rec::ui::mask_dialog(2), nullptr);
    EXPECT_EQ(rec::ui::motion_dialog(2), nullptr);
    click(button(s, "LoginBtn"));

    // The operator with the right gets the mask dialog from the same press.
    form.LogIn("MASKER");
    settle();
    ASSERT_NO_FATAL_FAILURE(four_panes(s));
    click(s.widget()->DispArea(3), Qt::RightButton, QPoint(5, 5));
    EXPECT_NE(rec::ui::mask_dialog(3), nullptr);
    EXPECT_EQ(rec::ui::motion_dialog(3), nullptr);
  });
}

// Logging out ends monitoring in the operator's name, and the logout line
// comes after what the logout ended.
TEST_F(AssembledRecorder, LogoutJournalsWhatItEndsBeforeTheLogoutLine) {
  add_operator("CLERK", 0);
  run([&](TMainFrm& form, ProgramScreen& s) {
    form.LogIn("CLERK");
    settle();
    ASSERT_NO_FATAL_FAILURE(four_panes(s));
    click(button(s, "LoginBtn"));
    ASSERT_FALSE(form.logged_in());
    const std::string journal = plat::read_file(form.journal().CurrentJournalFile(), 64u << 20).value_or("");
    // The lines from the login on, without their times.
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = journal.find("\r\n", at)) != std::string::npos; at = end + 2) {
      const size_t time_end = journal.find(']', at);
      if (time_end == std::string::npos || time_end > end) continue;
      const std::string line = journal.substr(time_end + 1, end - time_end - 1);
      if (!lines.empty() || line.rfind("[CLERK", 0) == 0) lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"[CLERK     ]Operator logged in.", "[CLERK     ]Monitor mode 4 chosen.",
                                               "[CLERK     ]Monitoring off.", "[CLERK     ]Operator logged out."}))
        << journal;
  });
}

}  // namespace
