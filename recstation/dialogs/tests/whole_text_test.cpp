// Every text of the recorder's dialogs shows whole in the font the recorder
// uses: picture quality, motion, mask, volume, utility, journal viewer, app
// bar, login and super password, as tools/screenshot-recstation-dialogs
// draws them.
#include <QLineEdit>

#include "components/testing/kos_text_room.h"
#include "platform/qt/testing/text_fit.h"
#include "recstation/dialogs/app_bar_form.h"
#include "recstation/dialogs/journal_viewer_form.h"
#include "recstation/dialogs/login_forms.h"
#include "recstation/dialogs/motion_mask_dialogs.h"
#include "recstation/dialogs/quality_dialog.h"
#include "recstation/dialogs/recorder_dialogs.h"
#include "recstation/dialogs/tests/dialog_fixture.h"
#include "recstation/dialogs/volume_utility_forms.h"

namespace {

// SetUp publishes camera 1 as an active camera with motion detection on, the one the motion and
// mask dialogs are opened for. Widgets given to report stay open until TearDown, so the two
// dialogs of one test are on the screen together.
class RecorderDialogsWholeText : public rectest::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    rec::Configuration c;
    c.cameras[1].Card = 1;
    c.cameras[1].Channel = 1;
    c.cameras[1].CameraTitle = "Front gate";
    c.cameras[1].Active = true;
    c.cameras[1].MotionDetectionEnable = true;
    config.publish(c);
    pictures[1].QualityNightOpen = true;
    pictures[1].temp_present[1] = true;
    services.pictures = &pictures;
    services.cards.count = 2;
    services.cards.present[1] = services.cards.present[2] = true;
    opts.custom = kos_text_room;
  }
  // Closing a dialog that has WA_DeleteOnClose only posts its deletion, so the DeferredDelete
  // events are sent by hand here. Those dialogs are then gone before DialogFixture::TearDown runs,
  // and the pointers left in shown must not be used after the loop.
  void TearDown() override {
    for (QWidget* w : shown) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DialogFixture::TearDown();
  }
  // The widget goes into shown first, so TearDown closes it whatever the report says. Events are
  // processed after show() so that the show handlers have run before the texts are measured.
  std::string report(QWidget* w) {
    shown.push_back(w);
    w->show();
    QCoreApplication::processEvents();
    return vqltest::text_fit_report(w, opts);
  }
  rec::CardPictureTable pictures{};
  vqltest::TextFitOptions opts;
  std::vector<QWidget*> shown;
};

TEST_F(RecorderDialogsWholeText, QualityDialog) { EXPECT_EQ(report(rec::ui::OpenQualityDialog(services)), ""); }

TEST_F(RecorderDialogsWholeText, MotionAndMaskDialogs) {
  EXPECT_EQ(report(rec::ui::OpenMotionDialog(services, 1)), "");
  EXPECT_EQ(report(rec::ui::OpenMaskDialog(services, 1)), "");
}

TEST_F(RecorderDialogsWholeText, VolumeAndUtilityForms) {
  EXPECT_EQ(report(rec::ui::OpenVolumeDialog(services)), "");
  EXPECT_EQ(report(rec::ui::CreateUtilityForm(services)), "");
}

TEST_F(RecorderDialogsWholeText, JournalViewer) { EXPECT_EQ(report(rec::ui::OpenJournalViewer(services)), ""); }

TEST_F(RecorderDialogsWholeText, AppBar) {
  rec::ui::AppBar* bar = rec::ui::CreateAppBar(services);
  // The bar needs a height before report shows and measures it.
  bar->resize(bar->width(), 22);
  EXPECT_EQ(report(bar), "");
}

TEST_F(RecorderDialogsWholeText, LoginAndSuperPasswordDialogs) {
  auto* login = new rec::ui::LoginDialog();
  // VolumeDialog sets this attribute in its own constructor; here the test sets it, so that
  // close() in TearDown frees the dialog too.
  login->setAttribute(Qt::WA_DeleteOnClose);
  EXPECT_EQ(report(login), "");
  auto* pass = new rec::ui::PasswordDialog();
  pass->setAttribute(Qt::WA_DeleteOnClose);
  EXPECT_EQ(report(pass), "");
}

}  // namespace
