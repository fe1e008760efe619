// Every text of the playback window shows whole in the font the program
// uses, in each play mode, after a snapshot and in the report's print
// preview, as tools/screenshot-reeldesk draws them. The same tests run over
// the full build's English texts and (built a second time with
// REELDESK_SOLO) over the stand-alone build's Chinese texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "components/kos_button.h"
#include "components/testing/kos_text_room.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/process_events.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/qt/testing/text_fit.h"
#include "platform/testing/temp_root.h"
#include "reeldesk/tests/recording_fixture.h"
#include "reeldesk/ui/dialogs.h"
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

// A recording of an hour (90,000 frames) whose pictures came late: one
// picture every 27 frames, the writer filling the frames between.
void record_hour(const std::string& folder, const std::string& name) {
  static const auto pics = reeltest::encode_pictures(20);
  ASSERT_TRUE(plat::create_directories(folder));
  aviformat::AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(folder + "\\" + name), 1);
  int i = 0;
  for (int frame = 1; frame < 90000; frame += 27) ASSERT_TRUE(reeltest::add_picture(w, pics[size_t(i++ % 20)], frame));
  ASSERT_TRUE(reeltest::add_picture(w, pics[size_t(i % 20)], 90000));
  ASSERT_EQ(w.close(), 1);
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

// Every label that shows a number, at the largest number it is given: the
// file count of a day of a recorder's files (12 of an hour, 96 of a day of
// 15-minute files) and of all days of a camera (64 days of 5-minute files:
// 18,432, as many as a day of 64 cameras); the start, time and length of a
// recording that lasts a day but a second; the seconds of a recording of an
// hour, the longest the recorder writes, on the channel's caption strip.
TEST_F(PlaybackWholeText, NumbersShowWholeAtTheirLargest) {
  const std::string camera = "D:\\Vql-Video\\Image\\PC\\Camera 1\\";
  // Names are all a listing reads: empty files, made on the host at once.
  const auto listed = [](const std::string& day, int files, int minutes) {
    ASSERT_TRUE(plat::create_directories(day));
    const auto folder = plat::host_path(day);
    ASSERT_TRUE(folder);
    for (int i = 0; i < files; ++i) {
      const int start = i * minutes * 60, stop = start + minutes * 60 - 1;
      char name[32];
      std::snprintf(name, sizeof name, "S-%02d%02d%02d-%02d%02d%02d-%05d.AVI", start / 3600, start / 60 % 60, start % 60,
                    stop / 3600, stop / 60 % 60, stop % 60, minutes * 1500);
      ASSERT_TRUE(std::ofstream(*folder / name).good()) << name;
    }
  };
  ASSERT_NO_FATAL_FAILURE(listed(camera + "20040507", 12, 5));
  ASSERT_NO_FATAL_FAILURE(listed(camera + "20040508", 96, 15));
  plat::LocalTime first{};
  first.year = 2004, first.month = 1, first.day = 1, first.hour = 12;
  for (int d = 0; d < 64; ++d) {
    const plat::LocalTime t = plat::to_local(plat::from_local(first) + std::chrono::hours(24 * d));
    char day[16];
    std::snprintf(day, sizeof day, "%04d%02d%02d", t.year, t.month, t.day);
    ASSERT_NO_FATAL_FAILURE(listed("D:\\Vql-Video\\Image\\PC\\Camera 64\\" + std::string(day), 288, 5));
  }
#ifdef REELDESK_SOLO
  const std::string files = "文件数： ";
#else
  const std::string files = "Files: ";
#endif
  auto* count = form_->findChild<QLabel*>("AllFileNumLabel");
  ASSERT_NE(count, nullptr);
  for (const auto& [date, n] : {std::pair{"2004/05/07", "12"}, std::pair{"2004/05/08", "96"}}) {
    ASSERT_NO_FATAL_FAILURE(choose("ServerComboBox", "PC"));
    ASSERT_NO_FATAL_FAILURE(choose("VidiconComboBox", "Camera 1"));
    ASSERT_NO_FATAL_FAILURE(choose("DateComboBox", date));
    EXPECT_EQ(report(form_.get()), "") << date;
    EXPECT_EQ(count->text().toStdString(), files + n);
  }
  ASSERT_NO_FATAL_FAILURE(choose("VidiconComboBox", "Camera 64"));
  auto* dates = form_->findChild<QComboBox*>("DateComboBox");
  ASSERT_EQ(dates->count(), 65);
  dates->setFocus();
  QTest::keyClick(dates, Qt::Key_End);  // "All", last
  ASSERT_EQ(dates->currentText(), "All");
  EXPECT_EQ(report(form_.get()), "") << "all days";
  EXPECT_EQ(count->text().toStdString(), files + "18432");

  // A recording of an hour, and one from 23:59:59 to 23:59:58 the next day.
  ASSERT_NO_FATAL_FAILURE(record_hour(camera + "20040506", "S-100000-110000-90000.AVI"));
  record(camera + "20040506", "A-235959-235958-00020.AVI", 20);
  ASSERT_NO_FATAL_FAILURE(choose("VidiconComboBox", "Camera 1"));
  ASSERT_NO_FATAL_FAILURE(choose("DateComboBox", "2004/05/06"));
  ASSERT_EQ(count->text().toStdString(), files + "3");
  const auto shown = [&](const char* name) {
    auto* l = form_->findChild<QLabel*>(name);
    return l ? l->text().toStdString() : std::string("(none)");
  };
  m().choice.SelectRow(1);
  m().transport.OpenOneSpeedButtonClick();
  ASSERT_TRUE(wait_until([&] { return m().picture(1).count >= 3; }));
  ASSERT_TRUE(wait_until([&] { return shown("ChannelCaptionPanel1").rfind("     1. PC Camera 1 3600(s) 2004-05-06 10:00:", 0) == 0; }))
      << shown("ChannelCaptionPanel1");
  EXPECT_EQ(report(form_.get()), "") << "an hour's recording";
  m().choice.SelectRow(3);
  m().transport.OpenOneSpeedButtonClick();
  ASSERT_TRUE(wait_until([&] { return shown("DispLenPanel") == "23:59:59"; }));
  ASSERT_TRUE(wait_until([&] { return m().picture(1).count >= 3; }));
  EXPECT_EQ(shown("DispDatePanel"), "2004/05/06");
  EXPECT_EQ(shown("DispLenPanel"), "23:59:59");
  EXPECT_EQ(shown("DateTimeShowPanel"), "2004/05/06 23:59:59");
  EXPECT_EQ(shown("DurationPanel"), "23:59:59");
  EXPECT_EQ(report(form_.get()), "") << "a day's recording";
}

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
      // At its opening size its whole toolbar shows, the print button last:
      // nothing waits behind the toolbar's overflow button.
      if (auto* bar = d->findChild<QToolBar*>()) {
        for (QAction* a : bar->actions()) {
          QWidget* b = a->isSeparator() || !a->isVisible() ? nullptr : bar->widgetForAction(a);
          if (!a->isSeparator() && a->isVisible() && (!b || !b->isVisible()))
            seen += "\ntoolbar action \"" + a->text().toStdString() + "\" is in the overflow";
        }
      } else {
        seen += "\nno toolbar";
      }
      d->close();
    }
  });
  for (QAction* a : form_->findChild<QMenu*>("Files")->actions())
    if (a->objectName() == "PrintView") a->trigger();
  EXPECT_EQ(seen, "");
}

// The check-and-repair dialog at its opening size, after a walk that gave a
// recording its finished name: the repaired name shows whole, and so do the
// headers and the lengths (the full path of the first column shows whole in
// the tip a click on it gives).
TEST_F(PlaybackWholeText, CheckAndRepairShowsTheRepairedNameWhole) {
  ASSERT_NO_FATAL_FAILURE(record("D:\\Vql-Video\\Image\\PC\\Camera 1\\20040506", "S-101010.AVI", 20));
  ui::TCheckStoreForm dlg(m().search.ch[1].roots, form_.get());
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QPushButton* start = nullptr;
  for (auto* b : dlg.findChildren<QPushButton*>())
    if (b->text() == QString::fromUtf8("开始查找")) start = b;
  ASSERT_NE(start, nullptr);
  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !dlg.walk.running() && !dlg.walk.rows.empty(); }));
  auto* grid = dlg.findChild<QTableWidget*>();
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(grid->item(0, 1), nullptr);
  EXPECT_EQ(grid->item(0, 1)->text().size(), 25) << grid->item(0, 1)->text().toStdString();
  std::string problems;
  std::istringstream lines(report(&dlg));
  for (std::string line; std::getline(lines, line);)
    if (line.find(" cell 0,0 ") == std::string::npos) problems += line + "\n";
  EXPECT_EQ(problems, "");
}

}  // namespace
}  // namespace reeldesk
