// The motion and mask dialogs of a camera on the offscreen platform: what
// they send to the capture-card library and when, what they write, and the
// dialog slots.
#include "recstation/dialogs/motion_mask_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <filesystem>

#include "platform/ini.h"
#include "recstation/dialogs/recorder_dialogs.h"
#include "recstation/dialogs/tests/dialog_fixture.h"
#include "recstation/tests/helpers/null_seams.h"

namespace {

using rec::ui::MaskDialog;
using rec::ui::MotionDialog;

// Opens the dialogs for camera 3 through the same calls the recorder uses and reads their effect
// from four places: the card's call log, the shared states, the published configuration and the
// camera's ini file. SetUp publishes one known camera and hands the services a real ChannelControl
// over the logged card calls, with callbacks that record into vectors. Most tests open a dialog,
// clear the log, act on the controls, close, run the pending deletion and only then compare.
// Clearing the log between steps matters, since each comparison is with the whole list of calls
// and not a part of it.
class MotionMaskTest : public rectest::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    rec::Configuration c;
    auto& cam = c.cameras[3];
    cam.Card = 1;
    cam.Channel = 2;
    cam.Active = true;
    cam.CameraTitle = "Yard";
    cam.MotionDetectionEnable = false;
    cam.Sensitivity = 50;
    cam.DetectionInterval = 4;
    cam.DyncDelay = 7;
    // Every cell starts marked, so the erase button has something to clear and a count of zero
    // later is a real change.
    cam.MotionArea.fill(1);
    cam.MaskColor = 0x0000FF;  // red
    cam.MaskInRecord = true;
    cam.EnableMask = false;
    config.publish(c);
    rec::CardList cards;
    cards.count = 1;
    cards.present[1] = true;
    cards.channels[1] = 0x1E;
    channels = std::make_unique<rec::ChannelControl>(*card.calls, config, states, view);
    channels->set_cards(cards);
    // A bare pointer: the fixture keeps ownership, so channels must stay alive as long as a dialog
    // may use the services.
    services.channels = channels.get();
    // An arbitrary handle that is easy to find again: it comes back as 4242 among the arguments of
    // Set_VideoCheck_Option.
    services.main_window = 4242;
    services.repaint_pane = [this](int camera) { repaints.push_back(camera); };
    services.set_pane_hint = [this](int, std::string_view h) { hints.emplace_back(h); };
    services.refresh_monitor_button = [this](int camera, bool on) { monitor_buttons.emplace_back(camera, on); };
  }
  // Dialogs still waiting for deletion go first, while the services they were opened with are
  // whole; then the channel control, and last the base fixture whose card calls, configuration and
  // states it was built over.
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    channels.reset();
    DialogFixture::TearDown();
  }
  std::vector<std::string> calls() { return rectest::log_lines(card.log()); }
  int count_of(const std::string& prefix) {
    int n = 0;
    for (const auto& l : calls()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  std::string camera_key(const char* key) {
    return plat::get_private_profile_string("Camera_3", key, "<none>", rec::kCameraIni);
  }

  // Declared before channels, which is built over it, so that it is also destroyed after it.
  rec::HeadlessView view;
  std::unique_ptr<rec::ChannelControl> channels;
  std::vector<int> repaints;
  std::vector<std::string> hints;
  std::vector<std::pair<int, bool>> monitor_buttons;
};

TEST_F(MotionMaskTest, MotionDialogRunsDetectionWhileOpenAndSendsSettingsOnceAtClose) {
  MotionDialog* d = rec::ui::OpenMotionDialog(services, 3);
  ASSERT_NE(d, nullptr);
  // A second open for the same camera hands back the dialog already there and adds nothing to the
  // log compared below.
  EXPECT_EQ(rec::ui::OpenMotionDialog(services, 3), d);
  EXPECT_TRUE(rec::MotionDialogSlots().open(3));
  EXPECT_NE(journal_text().find("Motion detection dialog of camera 3 opened."), std::string::npos);
  // Detection was off: the capture starts for it and detection runs.
  EXPECT_EQ(calls(), (std::vector<std::string>{"Start_Capture(1,2,352,288)", "Check_Video(1,2)"}));
  EXPECT_TRUE(states[3].MotionDetectOn.load());
  EXPECT_EQ(states[3].MotionAreaShow, 1);
  EXPECT_FALSE(d->switch_box()->isChecked());
  EXPECT_EQ(d->title_panel()->text(), "Yard");
  EXPECT_EQ(d->sensitivity()->minimum(), 1);
  EXPECT_EQ(d->sensitivity()->maximum(), 100);
  EXPECT_EQ(d->interval()->value(), 4);
  EXPECT_EQ(d->hold_time()->value(), 7);
  EXPECT_EQ(d->width(), 169);

  // Drops the two opening calls, so the empty log further down speaks for the edits alone.
  card.reset();
  d->sensitivity()->setValue(70);
  d->interval()->setValue(9);
  d->hold_time()->setValue(20);
  d->erase_all()->click();
  d->radio(3)->click();
  EXPECT_EQ(states[3].MotionAreaShow, 5);
  EXPECT_TRUE(calls().empty());  // nothing is sent before the close
  EXPECT_EQ(camera_key("Sensitivity"), "<none>");
  // An edit reaches the published configuration at once, while the ini file still has no key: the
  // file and the card wait for the close.
  EXPECT_EQ(config.snapshot()->cameras[3].Sensitivity, 70);

  d->close_button()->click();
  // No event loop runs here, so a deferred deletion happens only when it is sent by hand; the
  // lookup below depends on it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(rec::ui::motion_dialog(3), nullptr);
  EXPECT_FALSE(rec::MotionDialogSlots().open(3));
  // Switch still off: detection and its capture stop, a pending report is
  // read and dropped, and the settings go out once.
  EXPECT_EQ(calls(), (std::vector<std::string>{"UnCheck_Video(1,2)", "Stop_Capture(1,2)",
                                               "Get_VideoCheck_State(1,2)",
                                               "Set_VideoCheck_Option(1,2,70,90,ptr,4242,1327)"}));
  EXPECT_FALSE(states[3].MotionDetectOn.load());
  EXPECT_EQ(camera_key("Sensitivity"), "70");
  EXPECT_EQ(camera_key("DetectionInterval"), "9");
  EXPECT_EQ(camera_key("DyncDelay"), "20");
  // Read into a fresh Configuration, so the count does not come from the live snapshot that the
  // dialog edited.
  rec::Configuration back;
  rec::LoadCellMasks(back);
  EXPECT_EQ(std::count(back.cameras[3].MotionArea.begin(), back.cameras[3].MotionArea.end(), 1), 0);
  EXPECT_EQ(monitor_buttons, (std::vector<std::pair<int, bool>>{{3, false}}));
  EXPECT_NE(journal_text().find("Motion detection dialog of camera 3 closed."), std::string::npos);
}

TEST_F(MotionMaskTest, SwitchingDetectionOnKeepsItRunning) {
  MotionDialog* d = rec::ui::OpenMotionDialog(services, 3);
  d->switch_box()->setChecked(true);
  // Cleared after the switch is set, so the list below holds the calls of the close alone: the
  // options, with no UnCheck_Video or Stop_Capture.
  card.reset();
  d->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // After card and channel come the sensitivity, 50, and ten times the interval: 4 gives 40 here,
  // as 9 gave 90 in the test above.
  EXPECT_EQ(calls(), std::vector<std::string>{"Set_VideoCheck_Option(1,2,50,40,ptr,4242,1327)"});
  EXPECT_TRUE(states[3].MotionDetectOn.load());
  EXPECT_EQ(camera_key("MotionDetectionEnable"), "1");
}

TEST_F(MotionMaskTest, MaskDialogSendsWithoutRecordingWhileOpenAndTheRealValueAtClose) {
  MaskDialog* d = rec::ui::OpenMaskDialog(services, 3);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(rec::MaskDialogSlots().open(3));
  // Red in 15 bits is 0x7C00.
  EXPECT_EQ(calls(), (std::vector<std::string>{"Set_VideoMask_Option(1,2,ptr,31744,1,1)",
                                               "Set_VideoMask_Option(1,2,ptr,31744,1,0)"}));
  // The box shows the configured value although the card was last sent 0 for it; the 0 holds only
  // while the dialog is open.
  EXPECT_TRUE(d->record_box()->isChecked());
  EXPECT_FALSE(d->enable_box()->isChecked());
  EXPECT_EQ(d->title_panel()->text(), "Yard");
  EXPECT_EQ(d->colour_box()->currentText(), "Red");
  card.reset();
  d->hide();
  d->show();  // every showing sends the mask without MaskInRecord
  EXPECT_EQ(calls(), std::vector<std::string>{"Set_VideoMask_Option(1,2,ptr,31744,1,0)"});
  card.reset();
  d->colour_box()->setCurrentText("Blue");
  d->enable_box()->setChecked(true);
  EXPECT_TRUE(calls().empty());
  d->close_button()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Blue fills the lowest five bits, 0x001F or 31, where red filled the highest. The last argument
  // is back to 1, the configured MaskInRecord.
  EXPECT_EQ(calls(), std::vector<std::string>{"Set_VideoMask_Option(1,2,ptr,31,1,1)"});
  EXPECT_FALSE(rec::MaskDialogSlots().open(3));
  EXPECT_EQ(camera_key("EnableMask"), "1");
  EXPECT_EQ(camera_key("MaskInRecord"), "1");
  // Empty hints may come any number of times, as they only clear the pane; a hint with text would
  // mean a cancelled mask.
  EXPECT_TRUE(std::all_of(hints.begin(), hints.end(), [](const std::string& h) { return h.empty(); }));
}

TEST_F(MotionMaskTest, CancelledMaskHintsThePaneUntilTheMaskIsApplied) {
  rec::MotionRoutines r(services);
  r.CancelVideoMask(3);
  // The colour is 0xFFFFFF as it stands, not its 15-bit form, which would be 32767.
  EXPECT_EQ(calls(), std::vector<std::string>{"Set_VideoMask_Option(1,2,ptr,16777215,0,0)"});
  ASSERT_FALSE(hints.empty());
  EXPECT_EQ(hints.back(), "CANCEL MASK");
  r.ApplyVideoMask(3);
  EXPECT_EQ(hints.back(), "");
  // One repaint for the cancel and one for the apply.
  EXPECT_EQ(repaints, (std::vector<int>{3, 3}));
  EXPECT_EQ(rec::colour_to_15bit(0xFFFFFF), 0x7FFF);
  // Green 255 shrinks to the five-bit 31 and moves up five places: 31 * 32 = 992, or 0x03E0.
  EXPECT_EQ(rec::colour_to_15bit(0x00FF00), 0x03E0);
}

TEST_F(MotionMaskTest, DialogsOfSeveralCamerasAndBothKindsAtOnce) {
  rec::Configuration c = *config.snapshot();
  c.cameras[4] = c.cameras[3];
  // Without its own channel the copied camera 4 would share card 1, channel 2 with camera 3.
  c.cameras[4].Channel = 3;
  config.publish(c);
  MotionDialog* m3 = rec::ui::OpenMotionDialog(services, 3);
  MotionDialog* m4 = rec::ui::OpenMotionDialog(services, 4);
  MaskDialog* k3 = rec::ui::OpenMaskDialog(services, 3);
  EXPECT_NE(m3, m4);
  EXPECT_EQ(m3->property("tag").toInt(), 3);
  EXPECT_EQ(m4->property("tag").toInt(), 4);
  // A camera number out of range yields a null pointer and no dialog, so a caller has to test the
  // result.
  EXPECT_EQ(rec::ui::OpenMotionDialog(services, 65), nullptr);
  m3->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(rec::MotionDialogSlots().open(3));
  EXPECT_TRUE(rec::MotionDialogSlots().open(4));
  // Motion and mask slots are counted apart: closing camera 3's motion dialog leaves its mask slot
  // taken.
  EXPECT_TRUE(rec::MaskDialogSlots().open(3));
  m4->close();
  k3->close();
}

// A close that cannot write the camera's settings is refused with a message
// and either dialog stays open, its camera's slot still taken; the next close
// that can write goes through.
TEST_F(MotionMaskTest, EitherDialogStaysOpenWhenItsSettingsCannotBeSaved) {
  const auto ini = plat::host_path(rec::kCameraIni);
  ASSERT_TRUE(ini);
  std::filesystem::create_directories(*ini);  // a folder in the file's place
  MotionDialog* m = rec::ui::OpenMotionDialog(services, 3);
  MaskDialog* k = rec::ui::OpenMaskDialog(services, 3);
  // QWidget::close returns false when the widget refuses the close event, which is how the failed
  // save shows here.
  EXPECT_FALSE(m->close());
  EXPECT_FALSE(k->close());
  EXPECT_EQ(boxes, (std::vector<std::string>{"The motion settings could not be saved.",
                                             "The mask settings could not be saved."}));
  // Had a refused close still queued a deletion, it would run now and the two lookups below would
  // fail.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(rec::ui::motion_dialog(3), m);
  EXPECT_EQ(rec::ui::mask_dialog(3), k);
  EXPECT_TRUE(m->isVisible());
  EXPECT_TRUE(k->isVisible());
  EXPECT_TRUE(rec::MotionDialogSlots().open(3));
  EXPECT_TRUE(rec::MaskDialogSlots().open(3));

  // With the folder gone the path is free again, and the next close can create the file there.
  std::filesystem::remove(*ini);
  EXPECT_TRUE(m->close());
  EXPECT_TRUE(k->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(rec::ui::motion_dialog(3), nullptr);
  EXPECT_EQ(rec::ui::mask_dialog(3), nullptr);
  EXPECT_FALSE(rec::MotionDialogSlots().open(3));
  EXPECT_FALSE(rec::MaskDialogSlots().open(3));
  // Still the two messages from the refused closes; the successful ones add none.
  EXPECT_EQ(boxes.size(), 2u);
}

}  // namespace
