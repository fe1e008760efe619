// Every text of the playback window shows whole in the font the program
// uses, in each play mode, after a snapshot and in the report's print
// preview, as tools/screenshot-reeldesk draws them. The same tests run over
// the full build's English texts and (built a second time with
// REELDESK_SOLO) over the stand-alone build's Chinese texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <functional>

#include "components/kos_button.h"
#include "components/testing/kos_text_room.h"
#include "platform/files.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/process_events.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/qt/testing/text_fit.h"
#include "platform/testing/temp_root.h"
#include "reeldesk/tests/recording_fixture.h"
#include "reeldesk/ui/main_form.h"

namespace reeldesk {
namespace {

#ifdef REELDESK_SOLO
constexpr Build kBuild = Build::Solo;
#else
constexpr Build kBuild = Build::Full;
#endif

void record(const std::string& folder, const std::string& name, int frames) {
  static const auto pics = reeltest::encode_pictures(20);
  ASSERT_TRUE(plat::create_directories(folder));
  aviformat::AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(folder + "\\" + name), 1);
  for (int i = 0; i < frames; ++i) ASSERT_TRUE(reeltest::add_picture(w, pics[size_t(i % 20)], i + 1));
  ASSERT_EQ(w.close(), 1);
}

bool wait_until(const std::function<bool()>& pred, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    plat::qt::process_events_for(20);
  }
  return true;
}

class PlaybackWholeText : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('D');
    vqltest::qt_app();
    for (int c = 1; c <= 4; ++c)
      record("D:\\Vql-Video\\Image\\PC\\Camera " + std::to_string(c) + "\\20040506", "S-123456-123500-00020.AVI", 20);
    form_ = std::make_unique<ui::TMainForm>(kBuild, std::vector<std::string>{"Reeldesk"});
    form_->resize(1024, 768);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    opts_.custom = kos_text_room;
  }
  void TearDown() override {
    form_->close();
    form_.reset();
  }
  PlaybackMain& m() { return form_->logic(); }
  // Chooses an item of a combo with the keyboard, as a user does.
  void choose(const char* combo, const std::string& text) {
    auto* c = form_->findChild<QComboBox*>(combo);
    ASSERT_NE(c, nullptr) << combo;
    const int i = c->findText(QString::fromStdString(text));
    ASSERT_GE(i, 0) << text;
    c->setFocus();
    for (int n = 0; n < 40 && c->currentIndex() != i; ++n)
      QTest::keyClick(c, c->currentIndex() < i ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(c->currentText().toStdString(), text);
  }
  void open_day(const std::string& camera = "Camera 1") {
    choose("ServerComboBox", "PC");
    choose("VidiconComboBox", camera);
    choose("DateComboBox", "2004/05/06");
  }
  void play(int channel) {
    m().choice.SelectRow(1);
    m().transport.OpenOneSpeedButtonClick();
    ASSERT_TRUE(wait_until([&] { return m().picture(channel).count >= 3; }));
  }
  std::string report(QWidget* w) {
    form_->refresh();
    plat::qt::process_events_for(50);
    return vqltest::text_fit_report(w, opts_);
  }

  vqltest::TempRoot root_;
  plat::qt::MessagePump pump_;
  std::unique_ptr<ui::TMainForm> form_;
  vqltest::TextFitOptions opts_;
};

TEST_F(PlaybackWholeText, SingleChannelModePlayingAndAfterASnapshot) {
  EXPECT_EQ(report(form_.get()), "") << "at start";
  ASSERT_NO_FATAL_FAILURE(open_day());
  ASSERT_NO_FATAL_FAILURE(play(1));
  EXPECT_EQ(report(form_.get()), "") << "playing";
  auto* shoot = form_->findChild<TKosButton*>("ShootSpeedButton");
  ASSERT_TRUE(shoot && shoot->OnClick);
  shoot->OnClick(shoot);
  EXPECT_EQ(report(form_.get()), "") << "after the snapshot";
}

#ifndef REELDESK_SOLO  // the stand-alone build plays one channel only
TEST_F(PlaybackWholeText, FourChannelModes) {
  m().FourSyncEnabled = true;  // the recorder's answer
  m().choice.FourSySpeedButtonClick();
  ASSERT_EQ(m().PlayMode, 2);
  EXPECT_EQ(report(form_.get()), "") << "mode 2";
  m().choice.FourPlSpeedButtonClick();
  ASSERT_EQ(m().PlayMode, 3);
  m().choice.Chiose_Main_Play_Vidicon(1);
  ASSERT_NO_FATAL_FAILURE(open_day());
  ASSERT_NO_FATAL_FAILURE(play(1));
  EXPECT_EQ(report(form_.get()), "") << "mode 3";
}
#endif

TEST_F(PlaybackWholeText, ReportPreview) {
  ASSERT_NO_FATAL_FAILURE(open_day());
  ASSERT_NO_FATAL_FAILURE(play(1));
  auto* shoot = form_->findChild<TKosButton*>("ShootSpeedButton");
  ASSERT_TRUE(shoot && shoot->OnClick);
  shoot->OnClick(shoot);
  QPrinter& printer = form_->printer();
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString((root_.path() / "preview.pdf").string()));
  std::string seen = "no preview";
  QTimer::singleShot(0, [&] {
    wait_until([&] { return QApplication::activeModalWidget() != nullptr; }, 10000);
    if (QWidget* d = QApplication::activeModalWidget()) {
      plat::qt::process_events_for(100);
      seen = vqltest::text_fit_report(d, opts_);
      d->close();
    }
  });
  for (QAction* a : form_->findChild<QMenu*>("Files")->actions())
    if (a->objectName() == "PrintView") a->trigger();
  EXPECT_EQ(seen, "");
}

}  // namespace
}  // namespace reeldesk
