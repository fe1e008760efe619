// The playback window as a user meets it, on Qt's offscreen platform: every
// step is a QTest click or key on the real main window, and every check is
// what the user sees (a grab of the picture area, a widget's state, the
// printed PDF's text) or a file on disk. Recordings are the recorder's own
// AVI files; check and repair runs over a remote client's recording cut by
// kill -9.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "components/kos_button.h"
#include "components/mousebar.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/qt/message_pump.h"
#include "platform/registry.h"
#include "platform/qt/process_events.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/testing/children.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "reeldesk/app/rules.h"
#include "reeldesk/repair/avi_index.h"
#include "reeldesk/shared/text_routines.h"
#include "reeldesk/tests/recording_fixture.h"
#include "reeldesk/ui/dialogs.h"
#include "reeldesk/ui/main_form.h"

namespace reeldesk {
namespace {

const std::string kDay = "D:\\Vql-Video\\Image\\PC\\Camera 1\\20040506";

// A recording of the recorder's writer: `frames` MPEG-4 pictures.
void record(const std::string& folder, const std::string& name, int frames) {
  static const auto pics = reeltest::encode_pictures(100);
  ASSERT_TRUE(plat::create_directories(folder));
  aviformat::AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(folder + "\\" + name), 1);
  for (int i = 0; i < frames; ++i) ASSERT_TRUE(reeltest::add_picture(w, pics[size_t(i % 100)], i + 1));
  ASSERT_EQ(w.close(), 1);
}

// A recording of the recorder's writer whose pictures come late: the
// writer fills each frame without a picture with an empty chunk of the
// index. Returns the frames (from 0) that hold a picture.
std::vector<int> record_with_gaps(const std::string& folder, const std::string& name) {
  static const auto pics = reeltest::encode_pictures(100);
  std::vector<int> at;
  EXPECT_TRUE(plat::create_directories(folder));
  aviformat::AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  EXPECT_EQ(w.open(folder + "\\" + name), 1);
  int frame = 1;
  for (int i = 0; i < 30; ++i) {
    if (i == 10) frame += 3;  // three fill frames
    if (i == 20) frame += 1;  // one
    EXPECT_TRUE(reeltest::add_picture(w, pics[size_t(i)], frame));
    at.push_back(frame - 1);
    ++frame;
  }
  EXPECT_EQ(w.close(), 1);
  return at;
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

// Pixels of an image that are not (nearly) black.
int lit_pixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) n += qGray(img.pixel(x, y)) > 24;
  return n;
}

class PlaybackWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('D');
    vqltest::qt_app();
  }
  ui::TMainForm& open_form(Build b = Build::Full) {
    form_ = std::make_unique<ui::TMainForm>(b, std::vector<std::string>{b == Build::Full ? "Reeldesk" : "Reelsolo"});
    form_->resize(1024, 768);
    form_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    return *form_;
  }
  void TearDown() override {
    if (form_) form_->close();
    form_.reset();
  }
  template <class W = QWidget>
  W* w(const char* name) {
    W* x = form_->findChild<W*>(name);
    EXPECT_NE(x, nullptr) << name;
    return x;
  }
  void click(QWidget* x, Qt::MouseButton b = Qt::LeftButton, QPoint at = {}) {
    ASSERT_NE(x, nullptr);
    QTest::mouseClick(x, b, {}, at.isNull() ? x->rect().center() : at);
  }
  // Chooses an item of a combo with the keyboard, as a user does.
  void choose(const char* combo, const std::string& text) {
    auto* c = w<QComboBox>(combo);
    ASSERT_NE(c, nullptr);
    const int i = c->findText(QString::fromStdString(text));
    ASSERT_GE(i, 0) << text;
    c->setFocus();
    for (int n = 0; n < 40 && c->currentIndex() != i; ++n) QTest::keyClick(c, c->currentIndex() < i ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(c->currentText().toStdString(), text);
  }
  // Server, camera and date of the selected channel, then row 1 opened.
  void open_day(const std::string& camera = "Camera 1", const std::string& date = "2004/05/06") {
    choose("ServerComboBox", "PC");
    choose("VidiconComboBox", camera);
    choose("DateComboBox", date);
  }
  void play_first_row() {
    click(w("OpenOneSpeedButton"));
    ASSERT_TRUE(wait_until([&] { return form_->logic().picture(form_->logic().SelectedChannel).count >= 5; }));
  }
  PlaybackMain& m() { return form_->logic(); }
  // The File menu's item called `name`.
  QAction* files_action(const char* name) {
    auto* files = form_->findChild<QMenu*>("Files");
    EXPECT_NE(files, nullptr);
    for (QAction* a : files ? files->actions() : QList<QAction*>())
      if (a->objectName() == name) return a;
    ADD_FAILURE() << name;
    return nullptr;
  }
  // The printer of the test is the PDF file `pdf`.
  void print_to(const std::string& pdf) {
    form_->printer().setOutputFormat(QPrinter::PdfFormat);
    form_->printer().setOutputFileName(QString::fromStdString(pdf));
  }
  // Answers the next modal dialog once it shows, accepting or rejecting it;
  // a print dialog accepted prints to the PDF file `pdf`, as a user does on
  // a machine with printers of its own: the last entry of the printer list
  // prints to a file named in the field. What showed goes to `seen`.
  void answer_next_dialog(bool accept, QString& seen, const std::string& pdf) {
    QTimer::singleShot(0, [&seen, accept, pdf] {
      wait_until([&] { return QApplication::activeModalWidget() != nullptr; }, 10000);
      QWidget* d = QApplication::activeModalWidget();
      if (!d) return;
      seen = d->metaObject()->className();
      if (auto* pv = d->findChild<QPrintPreviewWidget*>()) seen += QString(" zoom %1").arg(pv->zoomFactor());
      bool ok = accept;
      if (qobject_cast<QPrintDialog*>(d) && accept) {
        auto* printers = d->findChild<QComboBox*>("printers");
        auto* file = d->findChild<QLineEdit*>("filename");
        if (!printers || !file) {
          seen += " without a file printer";
          ok = false;
        } else {
          printers->setCurrentIndex(printers->count() - 1);
          file->setText(QString::fromStdString(pdf));
        }
      }
      if (auto* dlg = qobject_cast<QDialog*>(d)) ok ? dlg->accept() : dlg->reject();
    });
  }
  // File > Print of the snapshot into `pdf`: the printed report's text.
  std::string printed_report(const std::string& pdf) {
    std::filesystem::remove(pdf);
    QString seen;
    answer_next_dialog(true, seen, pdf);
    if (QAction* a = files_action("PrintFile")) a->trigger();
    EXPECT_TRUE(seen.contains("PrintDialog")) << seen.toStdString();
    if (!std::filesystem::exists(pdf)) return "(not printed)";
    return vqltest::run_program({"pdftotext", pdf, "-"}).output;
  }
  // Save of the snapshot: the folder its dialog starts in and the name it
  // suggests; the dialog is then accepted (the snapshot saved) or cancelled.
  struct SaveDialog {
    std::string folder, name;
  };
  SaveDialog save_snapshot(bool accept) {
    SaveDialog seen;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dlg) return;
      auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
      seen.folder = dlg->directory().canonicalPath().toStdString();
      seen.name = name ? name->text().toStdString() : "(no name field)";
      accept ? static_cast<QDialog*>(dlg)->accept() : static_cast<QDialog*>(dlg)->reject();
    });
    answer.start();
    click(w("SaveSpeedButton"));
    answer.stop();
    EXPECT_FALSE(seen.folder.empty()) << "no save dialog";
    return seen;
  }

  vqltest::TempRoot root_;
  plat::qt::MessagePump pump_;
  std::unique_ptr<ui::TMainForm> form_;
};

// Mode 1 in both builds: after Snapshot the picture stays on the picture
// area; clicks zoom it, a drag moves it, the popup menu's twelve factors and
// the zoom hint follow, the caption strip's icon shows the snapshot.
class SnapshotInSingleChannelMode : public PlaybackWindow, public ::testing::WithParamInterface<Build> {};

TEST_P(SnapshotInSingleChannelMode, PictureStaysVisibleAndZoomsAndDrags) {
  record(kDay, "S-123456-123500-00100.AVI", 100);
  open_form(GetParam());
  open_day();
  play_first_row();
  auto* panel = w("ChannelPanel1");
  auto* icon = w<QLabel>("ChannelIcon1");
  EXPECT_EQ(icon->accessibleName(), "CameraS");
  EXPECT_FALSE(icon->pixmap().isNull());
  const QImage camera_icon = icon->pixmap().toImage();
  click(w("ShootSpeedButton"));
  ASSERT_EQ(m().ChannelVideoMode[1], 0);
  EXPECT_TRUE(panel->isVisible()) << "the picture area does not go blank";
  const QImage shot = panel->grab().toImage();
  EXPECT_GT(lit_pixels(shot), shot.width() * shot.height() / 16) << "the snapshot is shown";
  EXPECT_EQ(icon->accessibleName(), "ShootS");
  EXPECT_NE(icon->pixmap().toImage(), camera_icon);
  auto* zoom = w<TKosButton>("ZoomOutSpeedButton");
  EXPECT_EQ(zoom->Hint(), "Zoom:1times");
  // A click on the picture zooms in at the point clicked.
  click(panel, Qt::LeftButton, QPoint(60, 60));
  EXPECT_EQ(m().ChannelZoom[1], 1.5);
  EXPECT_EQ(zoom->Hint(), "Zoom:1.5times");
  const QImage zoomed = panel->grab().toImage();
  EXPECT_NE(zoomed, shot);
  // A drag moves the enlarged picture.
  QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(panel, QPoint(130, 120));
  QTest::mouseMove(panel, QPoint(160, 140));
  QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(160, 140));
  EXPECT_EQ(m().ChannelZoom[1], 1.5) << "a drag is not a click";
  EXPECT_NE(panel->grab().toImage(), zoomed) << "the picture moved";
  // The right button zooms out again.
  click(panel, Qt::RightButton, QPoint(60, 60));
  EXPECT_EQ(m().ChannelZoom[1], 1.0);
  // The zoom button's popup menu: twelve factors from 100% to 650%.
  QMenu* menu = form_->findChild<QMenu*>("ScaleZoom_PopupMenu");
  ASSERT_NE(menu, nullptr);
  click(zoom, Qt::RightButton);
  ASSERT_TRUE(wait_until([&] { return menu->isVisible(); }, 5000));
  ASSERT_EQ(menu->actions().size(), 12);
  EXPECT_EQ(menu->actions().front()->text(), "100%");
  EXPECT_EQ(menu->actions().back()->text(), "650%");
  QAction* f300 = menu->actions()[4];
  EXPECT_EQ(f300->text(), "300%");
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(f300).center());
  EXPECT_EQ(m().ChannelZoom[1], 3.0);
  EXPECT_EQ(zoom->Hint(), "Zoom:3times");
  click(zoom);
  EXPECT_EQ(m().ChannelZoom[1], 3.5);
  click(w("GetRightSpeedButton"));
  EXPECT_EQ(m().ChannelZoom[1], 1.0);
  EXPECT_EQ(lit_pixels(panel->grab().toImage()), lit_pixels(shot)) << "back at the snapshot's own size";
  // Back to video.
  click(w("VideoModeSpeedButton"));
  EXPECT_EQ(m().ChannelVideoMode[1], 1);
  EXPECT_EQ(icon->accessibleName(), "CameraS");
}

INSTANTIATE_TEST_SUITE_P(Builds, SnapshotInSingleChannelMode, ::testing::Values(Build::Full, Build::Solo));

TEST_F(PlaybackWindow, TimeWindowPickersShowAndSetTheWindow) {
  record(kDay, "S-100000-100500-07500.AVI", 20);
  record(kDay, "A-120000-120500-07500.AVI", 20);
  open_form();
  open_day();
  auto* sd = w<QDateEdit>("StartDatePicker");
  auto* st = w<QTimeEdit>("StartTimePicker");
  auto* ed = w<QDateEdit>("EndDatePicker");
  auto* et = w<QTimeEdit>("EndTimePicker");
  // Filled when the timeline is drawn: the first start and the last end.
  EXPECT_EQ(sd->date(), QDate(2004, 5, 6));
  EXPECT_EQ(st->time().toString("HH:mm"), "10:00");
  EXPECT_EQ(ed->date(), QDate(2004, 5, 6));
  EXPECT_EQ(et->time().toString("HH:mm"), "12:05");
  EXPECT_EQ(m().search.ch[1].grid.data_rows(), 2);
  // The start hour up by one: the window starts at 11:00:00 and holds the second recording only.
  st->setFocus();
  st->setCurrentSection(QDateTimeEdit::HourSection);
  QTest::keyClick(st, Qt::Key_Up);
  QTest::keyClick(st, Qt::Key_Enter);
  EXPECT_EQ(m().search.timeline_start, "2004-05-06 11:00:00");
  EXPECT_EQ(m().search.ch[1].grid.data_rows(), 1);
  EXPECT_EQ(m().search.ch[1].grid.rows[1][0].substr(0, 1), "A");
  // The end: minutes up, seconds at 59.
  et->setFocus();
  et->setCurrentSection(QDateTimeEdit::MinuteSection);
  QTest::keyClick(et, Qt::Key_Up);
  QTest::keyClick(et, Qt::Key_Enter);
  EXPECT_EQ(m().search.timeline_end, "2004-05-06 12:06:59");
  // Reset: the whole day again, and the pickers follow.
  click(w<TKosButton>("ReportEventSpeedButton"));  // the alarm events out
  EXPECT_FALSE(w<TKosButton>("ReportEventSpeedButton")->Down());
  EXPECT_EQ(m().search.ch[1].grid.data_rows(), 0);
  choose("DateComboBox", "All");
  choose("DateComboBox", "2004/05/06");
  EXPECT_TRUE(w<TKosButton>("ReportEventSpeedButton")->Down()) << "a new date shows the reset filter";
  EXPECT_EQ(st->time().toString("HH:mm"), "10:00");
  EXPECT_EQ(m().search.ch[1].grid.data_rows(), 2);
}

TEST_F(PlaybackWindow, FilePrintPrintsTheReportAndSetupAndPreviewOpen) {
  if (!vqltest::have_program("pdftotext")) GTEST_SKIP() << "poppler-utils are not installed (tools/install-deps)";
  record(kDay, "S-123456-123500-00100.AVI", 100);
  open_form();
  open_day();
  play_first_row();
  click(w("ShootSpeedButton"));
  ASSERT_EQ(m().ChannelVideoMode[1], 0);
  const std::string pdf = (root_.path() / "printed.pdf").string();
  print_to(pdf);
  const std::string text = printed_report(pdf);
  EXPECT_NE(text.find("Camera 1"), std::string::npos) << text;
  EXPECT_NE(text.find("2004/05/06"), std::string::npos) << text;
  QString seen;
  answer_next_dialog(false, seen, pdf);
  files_action("PrintSetup")->trigger();
  EXPECT_TRUE(seen.contains("PageSetupDialog")) << seen.toStdString();
  answer_next_dialog(false, seen, pdf);
  files_action("PrintView")->trigger();
  EXPECT_TRUE(seen.contains("PrintPreviewDialog")) << seen.toStdString();
  EXPECT_TRUE(seen.contains("zoom 1.2")) << seen.toStdString();
}

// A recording that crossed midnight, from 23:59:56 on 2004/05/06 to 00:00:04
// on 2004/05/07: a snapshot carries the date of its picture's own time, in
// the date panel, in the name Save suggests and on the printed report.
TEST_F(PlaybackWindow, ASnapshotCarriesThePicturesOwnDateInARecordingThatCrossedMidnight) {
  if (!vqltest::have_program("pdftotext")) GTEST_SKIP() << "poppler-utils are not installed (tools/install-deps)";
  record(kDay, "S-235956-000004-00200.AVI", 200);
  open_form();
  open_day();
  play_first_row();
  click(w("PlaySpeedButton"));  // paused: the picture stays where it is put
  ASSERT_TRUE(wait_until([&] { return m().state(1) != 2; }));
  const std::string pdf = (root_.path() / "report.pdf").string();
  print_to(pdf);
  auto* slider = w<TMousebar>("Mousebar1");
  // The place on the position slider that seeks to `frame`.
  auto slider_at = [&](int frame) {
    for (int x = 0; x < slider->width(); ++x)
      if (PositionFromMouse(x, slider->width(), slider->maximum()) == frame) return x;
    return -1;
  };
  struct Case {
    const char* to;  // the button pressed, or "slider" for a click on it at `frame`
    int frame;
    const char *time, *date, *save;
  };
  const Case cases[] = {
      {"OnFirstSpeedButton", 0, "23:59:56", "2004/05/06", "Camera 1-050604-235956.bmp"},
      {"slider", 98, "23:59:59", "2004/05/06", "Camera 1-050604-235959.bmp"},
      {"slider", 99, "00:00:00", "2004/05/07", "Camera 1-050704-000000.bmp"},
      {"slider", 150, "00:00:02", "2004/05/07", "Camera 1-050704-000002.bmp"},
      {"OnLastSpeedButton", 0, "00:00:04", "2004/05/07", "Camera 1-050704-000004.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to) + " " + std::to_string(c.frame));
    if (m().ChannelVideoMode[1] == 0) click(w("VideoModeSpeedButton"));
    ASSERT_EQ(m().ChannelVideoMode[1], 1);
    if (std::string(c.to) == "slider") {
      const int x = slider_at(c.frame);
      ASSERT_GE(x, 0);
      click(slider, Qt::LeftButton, QPoint(x, slider->height() / 2));
    } else {
      click(w(c.to));
    }
    ASSERT_TRUE(wait_until([&] { return w<QLabel>("DispTimePanel")->text().toStdString() == c.time; }))
        << w<QLabel>("DispTimePanel")->text().toStdString();
    click(w("ShootSpeedButton"));
    ASSERT_EQ(m().ChannelVideoMode[1], 0);
    EXPECT_EQ(w<QLabel>("DispDatePanel")->text().toStdString(), c.date);
    EXPECT_EQ(w<QLabel>("DispTimePanel")->text().toStdString(), c.time);
    EXPECT_EQ(save_snapshot(false).name, c.save);
    const std::string report = printed_report(pdf);
    EXPECT_NE(report.find(c.date), std::string::npos) << report;
    EXPECT_NE(report.find(c.time), std::string::npos) << report;
  }
}

// A camera titled longer than its caption strip: the strip keeps the
// recording's length and the picture's time whole and shortens the title, at
// a whole character, in the single-channel and the four-channel modes.
TEST_F(PlaybackWindow, ALongCameraTitleLeavesTheLengthAndTimeInTheCaptionStrip) {
  std::string title;
  for (int i = 0; i < 12; ++i) title += "前门停车场入口";  // 84 characters, no blank
  record("D:\\Vql-Video\\Image\\PC\\" + title + "\\20040506", "S-123456-123500-00100.AVI", 100);
  open_form();
  auto* strip = w<QLabel>("ChannelCaptionPanel1");
  // Its text fits the strip and ends with the length and the time.
  auto check_strip = [&] {
    static const QRegularExpression tail(R"( 4\(s\) 2004-05-06 12:3[45]:\d\d$)");
    ASSERT_TRUE(wait_until([&] { return tail.match(strip->text()).hasMatch(); })) << strip->text().toStdString();
    const QString shown = strip->text();
    EXPECT_LE(strip->fontMetrics().horizontalAdvance(shown), strip->contentsRect().width() - strip->indent());
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("     1. PC 前门停车场"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "the title is shortened: " << shown.toStdString();
    // Whole characters only: the shown text is the start of the title.
    const QString title_shown = shown.mid(11, shown.indexOf(QChar(0x2026)) - 11);
    EXPECT_TRUE(QString::fromStdString(title).startsWith(title_shown)) << shown.toStdString();
  };
  open_day(title);
  play_first_row();
  {
    SCOPED_TRACE("single channel");
    check_strip();
  }
  click(w("FourPlSpeedButton"));
  ASSERT_EQ(m().PlayMode, 3);
  open_day(title);
  play_first_row();
  {
    SCOPED_TRACE("four channels");
    check_strip();
  }
}

TEST_F(PlaybackWindow, EndOfAnAviRecordingReturnsThePlayButtonAndTheSlider) {
  record(kDay, "S-123456-123500-00100.AVI", 40);
  open_form();
  open_day();
  play_first_row();
  auto* play = w<TKosButton>("PlaySpeedButton");
  EXPECT_EQ(play->Caption(), "Pause");
  click(w("OnLastSpeedButton"));  // the end of the file: the control stops there
  auto* slider = w<TMousebar>("Mousebar1");
  ASSERT_TRUE(wait_until([&] { return play->Caption() == "Play"; })) << play->Caption().toStdString();
  EXPECT_EQ(slider->value(), slider->maximum());
  EXPECT_GT(slider->maximum(), 0);
}

TEST_F(PlaybackWindow, ModeThreeShowsTheChosenChannelsOwnListsAndTheResetFilter) {
  record(kDay, "S-100000-100500-07500.AVI", 20);
  record("D:\\Vql-Video\\Image\\PC\\Camera 2\\20040507", "S-100000-100500-07500.AVI", 20);
  record("D:\\Vql-Video\\Image\\PC\\Camera 2\\20040508", "S-100000-100500-07500.AVI", 20);
  open_form();
  click(w("FourPlSpeedButton"));
  ASSERT_EQ(m().PlayMode, 3);
  open_day("Camera 1", "2004/05/06");
  click(w("ChannelButton2"));
  ASSERT_EQ(m().SelectedChannel, 2);
  choose("ServerComboBox", "PC");
  choose("VidiconComboBox", "Camera 2");
  auto* dates = w<QComboBox>("DateComboBox");
  EXPECT_EQ(dates->count(), 3);  // two days and "All"
  choose("DateComboBox", "2004/05/08");
  click(w<TKosButton>("ReportEventSpeedButton"));
  EXPECT_FALSE(w<TKosButton>("ReportEventSpeedButton")->Down());
  // Back to channel 1: its own dates and camera, and the filter reset.
  click(w("ChannelButton1"));
  EXPECT_EQ(w<QComboBox>("VidiconComboBox")->currentText(), "Camera 1");
  ASSERT_EQ(dates->count(), 2);
  EXPECT_EQ(dates->itemText(0), "2004/05/06");
  EXPECT_EQ(dates->currentText(), "2004/05/06");
  EXPECT_TRUE(w<TKosButton>("ReportEventSpeedButton")->Down());
  click(w("ChannelButton2"));
  EXPECT_EQ(dates->count(), 3);
  EXPECT_EQ(dates->currentText(), "2004/05/08");
}

// Four channels each on its own: "+" shows whether the selected channel runs.
// With channel 1 running, each other channel starts its run with one click,
// and choosing a channel again shows its own run; leaving the mode ends them all.
TEST_F(PlaybackWindow, ModeThreePlusShowsTheSelectedChannelsRunAndOneClickStartsIt) {
  for (int c = 1; c <= 4; ++c)
    record("D:\\Vql-Video\\Image\\PC\\Camera " + std::to_string(c) + "\\20040506", "S-100000-100200-03000.AVI", 3000);
  open_form();
  click(w("FourPlSpeedButton"));
  ASSERT_EQ(m().PlayMode, 3);
  auto* much = w<TKosButton>("OpenMuchSpeedButton");
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    const std::string button = "ChannelButton" + std::to_string(c);
    click(w(button.c_str()));
    ASSERT_EQ(m().SelectedChannel, c);
    EXPECT_FALSE(much->Down()) << "the channel does not run";
    open_day("Camera " + std::to_string(c));
    click(much);
    EXPECT_TRUE(much->Down());
    EXPECT_EQ(m().ChannelMultiFile[size_t(c)], 1);
    ASSERT_TRUE(wait_until([&] { return m().state(c) == 2 && m().picture(c).count >= 3; })) << "it plays";
  }
  for (int c : {1, 3, 2, 4}) {
    SCOPED_TRACE("channel " + std::to_string(c) + " again");
    const std::string button = "ChannelButton" + std::to_string(c);
    click(w(button.c_str()));
    EXPECT_TRUE(much->Down()) << "the channel runs";
    EXPECT_EQ(m().state(c), 2);
  }
  // "+" raised on channel 4 ends its run alone.
  click(much);
  EXPECT_FALSE(much->Down());
  EXPECT_EQ(m().ChannelMultiFile[4], 0);
  click(w("ChannelButton2"));
  EXPECT_TRUE(much->Down());
  click(w("ChannelButton4"));
  EXPECT_FALSE(much->Down());
  click(w("ChannelButton2"));
  click(w("RouteSpeedButton"));
  ASSERT_EQ(m().PlayMode, 1);
  EXPECT_FALSE(much->Down()) << "no channel runs in the new mode";
}

TEST_F(PlaybackWindow, FourChannelSyncListsAssignAndReleaseByButtonsAndEnter) {
  for (const char* cam : {"Camera 1", "Camera 2", "Camera 3"})
    record(std::string("D:\\Vql-Video\\Image\\PC\\") + cam + "\\20040506", "S-100000-100500-07500.AVI", 20);
  open_form();
  m().FourSyncEnabled = true;  // the recorder's answer
  form_->refresh();
  // Mode 2 keeps its server: chosen once, it is there again on the next visit.
  click(w("FourSySpeedButton"));
  ASSERT_EQ(m().PlayMode, 2);
  choose("ServerComboBox", "PC");
  click(w("RouteSpeedButton"));
  ASSERT_EQ(m().PlayMode, 1);
  choose("ServerComboBox", "PC");
  choose("VidiconComboBox", "Camera 1");
  click(w("FourSySpeedButton"));
  ASSERT_EQ(m().PlayMode, 2);
  auto* free_list = w<QListWidget>("ListBox1");
  auto* assigned = w<QListWidget>("ListBox2");
  EXPECT_TRUE(free_list->isVisible());
  auto texts = [](QListWidget* l) {
    std::vector<std::string> v;
    for (int i = 0; i < l->count(); ++i) v.push_back(l->item(i)->text().toStdString());
    return v;
  };
  EXPECT_EQ(texts(assigned), std::vector<std::string>{"Camera 1"}) << "the current camera moves on entering mode 2";
  EXPECT_EQ(texts(free_list), (std::vector<std::string>{"Camera 2", "Camera 3"}));
  // Down assigns the selected camera to the first free channel.
  free_list->setCurrentRow(0);
  click(w("DownSpeedButton"));
  EXPECT_EQ(texts(assigned), (std::vector<std::string>{"Camera 1", "Camera 2"}));
  EXPECT_EQ(w<TKosButton>("ChannelButton1")->Caption(), "Camera 2");
  // Enter in the free list assigns too.
  free_list->setCurrentRow(0);
  free_list->setFocus();
  QTest::keyClick(free_list, Qt::Key_Return);
  EXPECT_EQ(texts(free_list), std::vector<std::string>{});
  EXPECT_EQ(w<TKosButton>("ChannelButton2")->Caption(), "Camera 3");
  // Enter in the assigned list releases; Up releases.
  assigned->setCurrentRow(2);
  assigned->setFocus();
  QTest::keyClick(assigned, Qt::Key_Return);
  EXPECT_EQ(texts(free_list), std::vector<std::string>{"Camera 3"});
  EXPECT_EQ(w<TKosButton>("ChannelButton2")->Caption(), "2");
  assigned->setCurrentRow(1);
  click(w("UpSpeedButton"));
  EXPECT_EQ(texts(free_list), (std::vector<std::string>{"Camera 2", "Camera 3"}));
  click(w("UpAllSpeedButton"));
  EXPECT_EQ(texts(assigned), std::vector<std::string>{});
  EXPECT_EQ(texts(free_list), (std::vector<std::string>{"Camera 1", "Camera 2", "Camera 3"}));
  EXPECT_TRUE(free_list->isVisible()) << "the lists stay after UpAll";
  EXPECT_TRUE(assigned->isVisible());
}

// Forward one over a recording whose index holds fill frames: each press
// moves on by one frame and shows the last picture at or before it, from
// the first picture to the total.
TEST_F(PlaybackWindow, ForwardOneStepsOverFillFramesToTheTotal) {
  const std::vector<int> pictures = record_with_gaps(kDay, "S-123456-123500-00034.AVI");
  ASSERT_EQ(pictures.back(), 33);
  open_form();
  open_day();
  play_first_row();
  click(w("PlaySpeedButton"));  // pause
  ASSERT_EQ(m().state(1), 1);
  click(w("OnFirstSpeedButton"));
  auto* slider = w<TMousebar>("Mousebar1");
  const int total = m().unit.GetChannelTotalFrames(1);
  ASSERT_EQ(total, 34);
  EXPECT_EQ(slider->maximum(), total);
  EXPECT_EQ(slider->value(), 0);
  EXPECT_EQ(m().picture(1).frame, 0);
  int presses = 0;
  for (int at = 1; at <= total; ++at) {
    SCOPED_TRACE("frame " + std::to_string(at));
    click(w("NextFrameSpeedButton"));
    ++presses;
    EXPECT_EQ(slider->value(), at);
    EXPECT_EQ(m().unit.GetChannelFrame(1), at);
    const int shown = *std::prev(std::upper_bound(pictures.begin(), pictures.end(), at));
    EXPECT_EQ(m().picture(1).frame, shown) << "the last picture at or before the frame";
  }
  EXPECT_EQ(presses, total);
  click(w("NextFrameSpeedButton"));
  EXPECT_EQ(slider->value(), total) << "not beyond the total";
  EXPECT_EQ(m().picture(1).frame, pictures.back());
}

// UpAll releases every camera of synchronous play: the timeline and its
// labels show no recording any more.
TEST_F(PlaybackWindow, UpAllClearsTheTimelineLabels) {
  for (int i = 0; i < 7; ++i)
    record(kDay, "S-1" + std::to_string(i) + "0000-1" + std::to_string(i) + "0001-00020.AVI", 20);
  open_form();
  m().FourSyncEnabled = true;  // the recorder's answer
  form_->refresh();
  click(w("FourSySpeedButton"));
  ASSERT_EQ(m().PlayMode, 2);
  choose("ServerComboBox", "PC");
  auto* free_list = w<QListWidget>("ListBox1");
  free_list->setCurrentRow(0);
  click(w("DownSpeedButton"));
  choose("DateComboBox", "2004/05/06");
  play_first_row();
  auto text = [&](const char* label) { return w<QLabel>(label)->text().toStdString(); };
  ASSERT_TRUE(wait_until([&] { return text("DispTimePanel") != "Time"; }));
  EXPECT_EQ(text("AllFileNumLabel"), "Files: 7");
  EXPECT_EQ(text("DispDatePanel"), "2004/05/06");
  EXPECT_EQ(text("DateTimeShowPanel"), "2004/05/06 10:00:00");
  EXPECT_NE(text("DurationPanel"), "");
  const QImage drawn = w("FileStatusImage")->grab().toImage();
  click(w("UpAllSpeedButton"));
  EXPECT_EQ(w<QListWidget>("ListBox2")->count(), 0);
  EXPECT_EQ(text("AllFileNumLabel"), "Files: 0");
  EXPECT_EQ(text("DispDatePanel"), "Date");
  EXPECT_EQ(text("DispTimePanel"), "Time");
  EXPECT_EQ(text("DispLenPanel"), "Length");
  EXPECT_EQ(text("DateTimeShowPanel"), "Date Time") << "back at its hint";
  EXPECT_EQ(text("DurationPanel"), "00:00:00");
  const QImage cleared = w("FileStatusImage")->grab().toImage();
  EXPECT_NE(cleared, drawn) << "the bars are gone";
  EXPECT_EQ(cleared.pixel(cleared.width() / 2, cleared.height() / 2),
            cleared.pixel(2, cleared.height() / 2)) << "one colour over the whole timeline";
  // The labels stay cleared as the position timer runs on.
  plat::qt::process_events_for(300);
  EXPECT_EQ(text("AllFileNumLabel"), "Files: 0");
  EXPECT_EQ(text("DispDatePanel"), "Date");
}

// The camera lists of synchronous play belong to the controls: they stay in
// view, uncovered, while the file list or the pictures show.
TEST_F(PlaybackWindow, FourChannelSyncListsStayInViewBesideTheFileList) {
  for (const char* cam : {"Camera 1", "Camera 2"})
    record(std::string("D:\\Vql-Video\\Image\\PC\\") + cam + "\\20040506", "S-100000-100500-07500.AVI", 20);
  open_form();
  m().FourSyncEnabled = true;  // the recorder's answer
  form_->refresh();
  click(w("FourSySpeedButton"));
  ASSERT_EQ(m().PlayMode, 2);
  choose("ServerComboBox", "PC");
  auto* free_list = w<QListWidget>("ListBox1");
  auto* assigned = w<QListWidget>("ListBox2");
  ASSERT_EQ(free_list->count(), 2);
  for (int i = 0; i < 2; ++i) {
    free_list->setCurrentRow(0);
    click(w("DownSpeedButton"));
  }
  ASSERT_EQ(assigned->count(), 2);
  auto* grid = form_->findChild<QTableWidget*>();
  ASSERT_NE(grid, nullptr);
  // Where the lists are, nothing else is drawn: the widget at their centre is the list.
  auto uncovered = [&](QListWidget* l) {
    const QPoint centre = l->mapTo(form_.get(), l->rect().center());
    QWidget* top = form_->childAt(centre);
    return top && (top == l || l->isAncestorOf(top));
  };
  choose("DateComboBox", "2004/05/06");
  ASSERT_TRUE(grid->isVisible()) << "the file list shows after the date";
  EXPECT_EQ(grid->rowCount(), 1);
  for (auto* l : {free_list, assigned}) {
    EXPECT_TRUE(l->isVisible()) << "the lists stay after a date is chosen";
    EXPECT_TRUE(uncovered(l));
  }
  play_first_row();
  for (auto* l : {free_list, assigned}) {
    EXPECT_TRUE(l->isVisible()) << "the lists stay while the pictures show";
    EXPECT_TRUE(uncovered(l));
  }
  // Back in single-channel play they are gone.
  click(w("RouteSpeedButton"));
  EXPECT_FALSE(free_list->isVisible());
}

// At start the time window's pickers show now.
TEST_F(PlaybackWindow, PickersShowNowAtStart) {
  // Real time from a set start; kept for the process, as threads may still read it.
  static plat::ScaledClock clock(1, plat::parse_local_time("2026-12-14 10:15:00"));
  plat::set_clock(&clock);
  for (Build b : {Build::Full, Build::Solo}) {
    open_form(b);
    for (const char* d : {"StartDatePicker", "EndDatePicker"})
      EXPECT_EQ(w<QDateEdit>(d)->date().toString("yyyy-MM-dd").toStdString(), "2026-12-14") << d;
    for (const char* t : {"StartTimePicker", "EndTimePicker"}) {
      // The clock runs on while the window opens: a few minutes at most.
      const QTime shown = w<QTimeEdit>(t)->time();
      EXPECT_GE(shown, QTime(10, 15)) << t << " " << shown.toString().toStdString();
      EXPECT_LT(shown, QTime(10, 25)) << t << " " << shown.toString().toStdString();
    }
    form_->close();
    form_.reset();
  }
  plat::set_clock(nullptr);
}

TEST_F(PlaybackWindow, LeavingFullScreenMaximisesTheWindowAgain) {
  record(kDay, "S-123456-123500-00100.AVI", 40);
  open_form();
  open_day();
  play_first_row();
  click(w("FullScreenButton"));
  ASSERT_TRUE(wait_until([&] { return form_->isFullScreen(); }, 5000));
  EXPECT_FALSE(w("Files")->isVisible());
  click(w("ChannelPanel1"), Qt::RightButton);
  ASSERT_TRUE(wait_until([&] { return form_->isMaximized(); }, 5000));
  EXPECT_FALSE(form_->isFullScreen());
  EXPECT_TRUE(w("ChannelCaptionPanel1")->isVisible());
}

TEST_F(PlaybackWindow, ExitClosesTheWindowAndKeepsTheRecentFiles) {
  record(kDay, "S-123456-123500-00100.AVI", 40);
  open_form();
  open_day();
  play_first_row();
  click(w("CloseSpeedButton"));
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(m().unit.GetChannelFileName(1), "") << "the channels are closed";
  auto k = plat::RegKey::open(plat::RegRoot::Users,
                              ".DEFAULT\\SoftWare\\Local AppWizard-Generated Applications\\ \\Recent File List", false);
  ASSERT_TRUE(k);
  // The path as the search built it (the drive's recording root in lower case).
  EXPECT_EQ(QString::fromStdString(k->read_string("File1").value_or("")).toUpper().toStdString(),
            QString::fromStdString(kDay + "\\S-123456-123500-00100.AVI").toUpper().toStdString());
}

// Check and repair over a recording of the remote client that a crash cut
// (kill -9 while it recorded): header count 0, no index, pictures in it. It
// gets its final name and is never offered for deletion.
TEST_F(PlaybackWindow, CheckAndRepairKeepsARemoteClientRecordingCutByKill) {
  ASSERT_TRUE(plat::create_directories(kDay));
  plat::SpawnOptions so;
  so.stdout_path = (root_.path() / "server.out").string();
  auto server = plat::spawn_process({DEMO_SERVER, "0", "60"}, so);
  ASSERT_TRUE(server);
  std::string port;
  ASSERT_TRUE(wait_until([&] {
    const std::string out = vqltest::read_text(root_.path() / "server.out");
    const auto at = out.find("PORT ");
    if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
    port = out.substr(at + 5, out.find('\n', at) - at - 5);
    return true;
  }));
  plat::SpawnOptions co;
  co.stdout_path = (root_.path() / "client.out").string();
  co.stderr_path = (root_.path() / "client.err").string();
  auto client = plat::spawn_process({RECORDING_CHILD, port, kDay}, co);
  ASSERT_TRUE(client);
  // Killed once the recording holds a few dozen pictures.
  std::string file;
  const bool recorded = wait_until([&] {
    for (const auto& e : plat::list_directory(kDay, "*.avi"))
      if (plat::file_size(kDay + "\\" + e.name).value_or(0) > 40000) file = e.name;
    return !file.empty();
  }, 60000);
  ::kill(*client, SIGKILL);
  plat::wait_for_exit(*client, 30000);
  ::kill(*server, SIGTERM);
  plat::wait_for_exit(*server, 30000);
  ASSERT_TRUE(recorded) << vqltest::read_text(root_.path() / "client.out") << vqltest::read_text(root_.path() / "client.err");
  ASSERT_EQ(file.size(), 12u) << file;
  const std::string cut = reeltest::bytes_of(kDay + "\\" + file);
  ASSERT_EQ(cut.find("idx1"), std::string::npos) << "the index was never written";

  open_form(Build::Solo);
  // Any question the walk asks is answered "Yes" and counted: none may come.
  int questions = 0, restored = -1;
  ui::TCheckStoreForm* dialog = nullptr;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QWidget* d = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(d)) {
      ++questions;
      box->buttons().front()->click();
    } else if (auto* c = qobject_cast<ui::TCheckStoreForm*>(d); c && c != dialog) {
      dialog = c;
      for (auto* b : c->findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8("开始查找")) QTest::mouseClick(b, Qt::LeftButton);
      restored = c->walk.restored;
      c->accept();
    }
  });
  watcher.start(20);
  QMenu* repair = nullptr;
  for (QMenu* menu : form_->findChildren<QMenu*>())
    if (menu->title() == QString::fromUtf8("修复(&R)")) repair = menu;
  ASSERT_NE(repair, nullptr);
  ASSERT_TRUE(repair->menuAction()->isVisible());
  repair->actions().front()->trigger();
  watcher.stop();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(questions, 0) << "a recording that holds pictures is never offered for deletion";
  EXPECT_EQ(restored, 1);
  EXPECT_FALSE(plat::file_exists(kDay + "\\" + file));
  std::string final_name;
  for (const auto& e : plat::list_directory(kDay, "*.avi")) final_name = e.name;
  ASSERT_EQ(final_name.size(), 25u) << final_name;
  EXPECT_EQ(final_name.substr(0, 8), file.substr(0, 8));
  const int frames = std::stoi(final_name.substr(16, 5));
  EXPECT_GT(frames, 0) << final_name;
  // Repaired with an index and the header's count, it plays with its length.
  EXPECT_FALSE(AviIndexMissing(kDay + "\\" + final_name));
  const std::string repaired = reeltest::bytes_of(kDay + "\\" + final_name);
  ASSERT_GT(repaired.size(), 2048u);
  EXPECT_EQ(aviformat::rd32(reinterpret_cast<const uint8_t*>(repaired.data()) + aviformat::kAvihTotalFrames),
            uint32_t(frames));
  // Its key pictures are marked in the index (the first one always is), the others not.
  const size_t idx = repaired.rfind("idx1");
  ASSERT_NE(idx, std::string::npos);
  std::vector<uint32_t> picture_flags;
  for (size_t e = idx + 8; e + 16 <= repaired.size(); e += 16) {
    const auto* p = reinterpret_cast<const uint8_t*>(repaired.data()) + e;
    if (std::memcmp(p, "00dc", 4) == 0 && aviformat::rd32(p + 12) > 0) picture_flags.push_back(aviformat::rd32(p + 4));
  }
  ASSERT_GT(picture_flags.size(), 2u);
  EXPECT_EQ(picture_flags.front(), aviformat::kIndexKeyFlag);
  EXPECT_LT(std::count(picture_flags.begin(), picture_flags.end(), aviformat::kIndexKeyFlag), long(picture_flags.size()));
  open_day();
  play_first_row();
  EXPECT_EQ(w<TMousebar>("Mousebar1")->maximum(), frames);
  // The caption strip shows the length once the play timer has looked at
  // the channel.
  const std::string seconds = " " + std::to_string(std::lround(frames / 25.0)) + "(s) ";
  EXPECT_TRUE(wait_until([&] {
    return w<QLabel>("ChannelCaptionPanel1")->text().toStdString().find(seconds) != std::string::npos;
  })) << w<QLabel>("ChannelCaptionPanel1")->text().toStdString();
}


// A recording day made by the recorder's writer, on a day the window's clock
// calls today (so that a run of rows looks for more at the last row's end).
class RecordingDay : public PlaybackWindow {
 protected:
  static constexpr const char* kToday = "D:\\Vql-Video\\Image\\PC\\Camera 1\\20261216";
  void SetUp() override {
    PlaybackWindow::SetUp();
    // Real time from a set start; kept for the process, as threads may still read it.
    static plat::ScaledClock clock(1, plat::parse_local_time("2026-12-16 10:30:00"));
    plat::set_clock(&clock);
  }
  void TearDown() override {
    PlaybackWindow::TearDown();
    plat::set_clock(nullptr);
  }
  std::string label(const char* name) { return w<QLabel>(name)->text().toStdString(); }
  std::string playing() { return plat::path_name(m().unit.GetChannelFileName(1)); }
  void click_row(int row) {
    auto* grid = form_->findChild<QTableWidget*>();
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(grid->isVisible());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(row - 1, 0)).center());
  }
  // One colour over the whole timeline: nothing drawn on it.
  bool timeline_grey() {
    const QImage t = w("FileStatusImage")->grab().toImage();
    for (int x = 0; x < t.width(); ++x)
      if (t.pixel(x, t.height() / 2) != t.pixel(0, t.height() / 2)) return false;
    return true;
  }
};

// Reset lists the whole day again; after Magnify narrowed the list to one
// row, "+" plays that row and, at its end, goes on to the next recording of
// the day; the timeline's labels show the row being played.
TEST_F(RecordingDay, ResetKeepsTheDayAndARunOfRowsGoesOnAfterMagnify) {
  for (const char* name : {"S-100000-100002-00050.AVI", "A-100100-100102-00050.AVI", "S-100200-100202-00050.AVI"})
    record(kToday, name, 50);
  open_form();
  open_day("Camera 1", "2026/12/16");
  EXPECT_EQ(label("AllFileNumLabel"), "Files: 3");
  const QImage drawn = w("FileStatusImage")->grab().toImage();
  click(w("ReSumeSpeedButton"));
  EXPECT_EQ(label("AllFileNumLabel"), "Files: 3") << "Reset shows the whole day";
  EXPECT_EQ(m().search.ch[1].grid.data_rows(), 3);
  EXPECT_EQ(w("FileStatusImage")->grab().toImage(), drawn) << "the same bars";
  // Magnify on the second row: the window holds it alone.
  click_row(2);
  EXPECT_EQ(label("DateTimeShowPanel"), "2026/12/16 10:01:00");
  click(w("ZoomSpeedButton"));
  ASSERT_EQ(label("AllFileNumLabel"), "Files: 1");
  EXPECT_EQ(m().search.ch[1].grid.rows[1][0], "A-100100-100102-00050.AVI");
  // A shift and Reset: the whole day again.
  click(w("RightMoveSpeedButton"));
  EXPECT_EQ(m().search.timeline_start, "2026-12-16 10:00:36") << "a tenth of the window (61 s) later";
  click(w("ReSumeSpeedButton"));
  EXPECT_EQ(label("AllFileNumLabel"), "Files: 3");
  EXPECT_FALSE(timeline_grey());
  click_row(2);
  click(w("ZoomSpeedButton"));
  ASSERT_EQ(label("AllFileNumLabel"), "Files: 1");
  // "+": the one row plays, then the list is the day's again and the run
  // goes on with the recording after it.
  click(w("OpenMuchSpeedButton"));
  ASSERT_TRUE(wait_until([&] { return playing() == "A-100100-100102-00050.AVI"; }));
  EXPECT_EQ(label("DateTimeShowPanel"), "2026/12/16 10:01:00");
  EXPECT_EQ(label("DurationPanel"), "00:00:02");
  ASSERT_TRUE(wait_until([&] { return playing() == "S-100200-100202-00050.AVI"; }, 60000))
      << "the run stopped at " << playing() << " with " << label("AllFileNumLabel");
  EXPECT_EQ(label("AllFileNumLabel"), "Files: 3");
  EXPECT_EQ(m().search.ch[1].grid.selected_row, 3);
  // Each recording played once, in the day's order (the newest first).
  EXPECT_EQ(plat::path_name(m().RecentFiles[1]), "A-100100-100102-00050.AVI");
  EXPECT_EQ(m().RecentFiles[2], "") << "the recording that ended is not played again";
  EXPECT_EQ(label("DateTimeShowPanel"), "2026/12/16 10:02:00") << "the row being played";
  EXPECT_EQ(label("DurationPanel"), "00:00:02");
  EXPECT_FALSE(timeline_grey());
  ASSERT_TRUE(wait_until([&] { return m().picture(1).count >= 5; }));
  // After the day's last recording the run ends: "+" is raised again.
  auto* much = w<TKosButton>("OpenMuchSpeedButton");
  ASSERT_TRUE(wait_until([&] { return !much->Down(); }, 60000));
  EXPECT_EQ(playing(), "S-100200-100202-00050.AVI");
  EXPECT_EQ(label("AllFileNumLabel"), "Files: 3");
}

// "+" on today's last row after Reset, or after Magnify narrowed the list to
// it: the recorder finishes the next recording while the row plays, the run
// goes on into it, and the Date box keeps the day, so that Open, Play and "+"
// play the day's rows again afterwards.
class RunIntoANewRecording : public RecordingDay, public ::testing::WithParamInterface<const char*> {};

TEST_P(RunIntoANewRecording, GoesOnIntoItAndTheDayStaysChosen) {
  const bool magnify = std::string(GetParam()) == "ZoomSpeedButton";
  for (const char* name : {"S-100000-100002-00050.AVI", "A-100100-100102-00050.AVI", "S-100200-100202-00050.AVI"})
    record(kToday, name, 50);
  open_form();
  open_day("Camera 1", "2026/12/16");
  auto* dates = w<QComboBox>("DateComboBox");
  if (!magnify) click(w(GetParam()));
  click_row(3);
  if (magnify) {
    click(w(GetParam()));
    ASSERT_EQ(label("AllFileNumLabel"), "Files: 1");
  }
  ASSERT_EQ(dates->currentText(), "2026/12/16");
  click(w("OpenMuchSpeedButton"));
  ASSERT_TRUE(wait_until([&] { return playing() == "S-100200-100202-00050.AVI"; }));
  // Finished while the row plays: written under the name of a recording in
  // progress, then given its final name.
  record(kToday, "S-100300.AVI", 50);
  ASSERT_TRUE(plat::rename_file(std::string(kToday) + "\\S-100300.AVI", std::string(kToday) + "\\S-100300-100302-00050.AVI"));
  ASSERT_TRUE(wait_until([&] { return playing() == "S-100300-100302-00050.AVI"; }, 60000))
      << "the run stopped at " << playing() << " with " << label("AllFileNumLabel");
  EXPECT_EQ(label("AllFileNumLabel"), "Files: 4");
  EXPECT_EQ(dates->currentText(), "2026/12/16");
  // The run ends after the new recording; the day stays chosen.
  auto* much = w<TKosButton>("OpenMuchSpeedButton");
  auto* play = w<TKosButton>("PlaySpeedButton");
  ASSERT_TRUE(wait_until([&] { return !much->Down() && play->Caption() == "Play"; }, 60000));
  EXPECT_EQ(dates->currentText(), "2026/12/16");
  EXPECT_EQ(m().search.ch[1].grid.selected_row, 4);
  // Open, Play and "+" each play the row again.
  for (const char* button : {"OpenOneSpeedButton", "PlaySpeedButton", "OpenMuchSpeedButton"}) {
    SCOPED_TRACE(button);
    ASSERT_TRUE(wait_until([&] { return play->Caption() == "Play"; }, 60000));
    click(w(button));
    ASSERT_TRUE(wait_until([&] { return play->Caption() == "Pause"; })) << "nothing plays";
    EXPECT_EQ(playing(), "S-100300-100302-00050.AVI");
  }
  EXPECT_EQ(dates->currentText(), "2026/12/16");
}

INSTANTIATE_TEST_SUITE_P(After, RunIntoANewRecording, ::testing::Values("ReSumeSpeedButton", "ZoomSpeedButton"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param) == "ZoomSpeedButton" ? "Magnify" : "Reset";
                         });

// A run of rows from the first: the labels follow each row as it plays, and
// the position slider spans the playing recording.
TEST_F(RecordingDay, RunOfRowsShowsEachRowInTheLabelsAndTheSliderFollows) {
  record(kToday, "S-100000-100002-00050.AVI", 50);
  record(kToday, "A-100100-100104-00100.AVI", 100);
  open_form();
  open_day("Camera 1", "2026/12/16");
  EXPECT_EQ(label("DateTimeShowPanel"), "2026/12/16 10:00:00");
  click(w("OpenMuchSpeedButton"));
  auto* slider = w<TMousebar>("Mousebar1");
  ASSERT_TRUE(wait_until([&] { return playing() == "S-100000-100002-00050.AVI"; }));
  EXPECT_EQ(slider->maximum(), 50);
  ASSERT_TRUE(wait_until([&] { return slider->value() > 0 && slider->value() < 50; })) << slider->value();
  ASSERT_TRUE(wait_until([&] { return playing() == "A-100100-100104-00100.AVI"; }, 60000));
  EXPECT_EQ(label("DateTimeShowPanel"), "2026/12/16 10:01:00");
  EXPECT_EQ(label("DurationPanel"), "00:00:04");
  EXPECT_EQ(label("DispLenPanel"), "00:00:04");
  ASSERT_TRUE(wait_until([&] { return slider->maximum() == 100; }));
  ASSERT_TRUE(wait_until([&] { return slider->value() > 0 && slider->value() < 100; })) << slider->value();
}

// After "+" in a fresh window a click on the position slider seeks where it
// was clicked: the middle of a two-minute recording.
TEST_F(RecordingDay, SliderSeeksWhereClickedAfterARunOfRowsStarts) {
  record(kToday, "S-100000-100200-03000.AVI", 3000);
  open_form();
  open_day("Camera 1", "2026/12/16");
  click(w("OpenMuchSpeedButton"));
  ASSERT_TRUE(wait_until([&] { return m().picture(1).count >= 5; }));
  auto* slider = w<TMousebar>("Mousebar1");
  EXPECT_EQ(slider->maximum(), 3000);
  ASSERT_TRUE(wait_until([&] { return slider->value() > 0; }));
  EXPECT_LT(slider->value(), 1000) << "the handle follows the playback from the start";
  click(slider, Qt::LeftButton, QPoint(slider->width() / 2, slider->height() / 2));
  ASSERT_TRUE(wait_until([&] {
    const int32_t at = m().unit.GetChannelFrame(1);
    return at >= 1400 && at <= 2000;
  })) << "the middle of the recording, not " << m().unit.GetChannelFrame(1);
  ASSERT_TRUE(wait_until([&] { return slider->value() >= 1400; }));
  EXPECT_LE(slider->value(), 2500);
}

// The file-level reset (here on entering synchronous play) returns the
// timeline's start-time and length labels to their hints.
TEST_F(RecordingDay, LabelsReturnToTheirHintsOnTheFileLevelReset) {
  record(kToday, "S-100000-100002-00050.AVI", 50);
  record(kToday, "S-100100-100102-00050.AVI", 50);
  open_form();
  EXPECT_EQ(label("DateTimeShowPanel"), "Date Time") << "at start";
  EXPECT_EQ(label("DurationPanel"), "00:00:00");
  open_day("Camera 1", "2026/12/16");
  click_row(2);
  play_first_row();
  EXPECT_EQ(label("DateTimeShowPanel"), "2026/12/16 10:01:00");
  EXPECT_EQ(label("DurationPanel"), "00:00:02");
  m().FourSyncEnabled = true;  // the recorder's answer
  form_->refresh();
  click(w("FourSySpeedButton"));
  ASSERT_EQ(m().PlayMode, 2);
  EXPECT_EQ(label("AllFileNumLabel"), "Files: 0");
  EXPECT_EQ(label("DateTimeShowPanel"), "Date Time");
  EXPECT_EQ(label("DurationPanel"), "00:00:00");
  EXPECT_TRUE(timeline_grey());
  plat::qt::process_events_for(300);  // the position timer runs on
  EXPECT_EQ(label("DateTimeShowPanel"), "Date Time");
}

// File > Open: the dialog starts in the recordings' folder (the chosen day's
// when one is chosen) and the chosen recording plays on the selected channel
// as a played row does; a file outside the recording tree plays as well.
TEST_F(PlaybackWindow, FileOpenStartsInTheRecordingsAndPlaysTheChosenFile) {
  record(kDay, "S-123456-123500-00100.AVI", 100);
  const std::string other_day = "D:\\Vql-Video\\Image\\PC\\Camera 2\\20040507";
  record(other_day, "A-080000-080004-00100.AVI", 100);
  record("D:\\Clips", "clip one.avi", 60);
  open_form();
  auto* files = form_->findChild<QMenu*>("Files");
  ASSERT_NE(files, nullptr);
  QAction* open_action = nullptr;
  for (QAction* a : files->actions())
    if (a->objectName() == "OpenFile") open_action = a;
  ASSERT_NE(open_action, nullptr);
  EXPECT_EQ(open_action->text(), "&Open...");
  EXPECT_EQ(open_action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
  // Answers the open dialog with `host_file` typed into its name field;
  // returns the folder the dialog showed first.
  auto open_file = [&](const std::filesystem::path& host_file) {
    QString started;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dlg) return;
      if (started.isEmpty()) started = dlg->directory().canonicalPath();
      auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
      if (!name) {
        ADD_FAILURE() << "the open dialog has no file name field";
        dlg->reject();
        return;
      }
      name->setText(QString::fromStdString(host_file.string()));
      static_cast<QDialog*>(dlg)->accept();
    });
    answer.start();
    open_action->trigger();
    answer.stop();
    return started.toStdString();
  };
  auto host = [](const std::string& win) { return std::filesystem::weakly_canonical(*plat::host_path(win)).string(); };
  // A fresh window: the recording drive's folder.
  EXPECT_EQ(open_file(*plat::host_path(other_day + "\\A-080000-080004-00100.AVI")), host("D:\\Vql-Video\\Image"));
  ASSERT_TRUE(wait_until([&] { return m().picture(1).count >= 5; }));
  EXPECT_TRUE(iequals(m().unit.GetChannelFileName(1), other_day + "\\A-080000-080004-00100.AVI"))
      << m().unit.GetChannelFileName(1);
  EXPECT_EQ(w<QComboBox>("VidiconComboBox")->currentText(), "Camera 2");
  EXPECT_EQ(w<QComboBox>("DateComboBox")->currentText(), "2004/05/07");
  EXPECT_EQ(w<QLabel>("AllFileNumLabel")->text(), "Files: 1");
  EXPECT_EQ(w<QLabel>("DateTimeShowPanel")->text(), "2004/05/07 08:00:00");
  EXPECT_EQ(w<QLabel>("DispLenPanel")->text(), "00:00:04");
  EXPECT_EQ(w<TKosButton>("PlaySpeedButton")->Caption(), "Pause");
  EXPECT_EQ(w<TMousebar>("Mousebar1")->maximum(), 100);
  EXPECT_TRUE(iequals(m().RecentFiles[0], other_day + "\\A-080000-080004-00100.AVI"));
  // The chosen day's folder; another camera's recording.
  EXPECT_EQ(open_file(*plat::host_path(kDay + "\\S-123456-123500-00100.AVI")), host(other_day));
  ASSERT_TRUE(wait_until([&] { return iequals(m().unit.GetChannelFileName(1), kDay + "\\S-123456-123500-00100.AVI"); }));
  EXPECT_EQ(w<QComboBox>("VidiconComboBox")->currentText(), "Camera 1");
  EXPECT_EQ(w<QLabel>("DateTimeShowPanel")->text(), "2004/05/06 12:34:56");
  // A file outside the recording tree plays on the channel as it is.
  EXPECT_EQ(open_file(*plat::host_path("D:\\Clips\\clip one.avi")), host(kDay));
  ASSERT_TRUE(wait_until([&] { return iequals(m().unit.GetChannelFileName(1), "D:\\Clips\\clip one.avi"); }));
  const int before = m().picture(1).count;
  ASSERT_TRUE(wait_until([&] { return m().picture(1).count >= before + 5; }));
  EXPECT_TRUE(w("ChannelPanel1")->isVisible());
  EXPECT_EQ(w<TMousebar>("Mousebar1")->maximum(), 60);
  EXPECT_TRUE(iequals(m().RecentFiles[0], "D:\\Clips\\clip one.avi"));
}

// Save As of a snapshot starts in the recorder's snapshot folder with the
// suggested name, and saves there.
TEST_F(PlaybackWindow, SaveAsStartsInTheSnapshotFolder) {
  record(kDay, "S-123456-123500-00100.AVI", 100);
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video\\Photo"));
  open_form();
  open_day();
  play_first_row();
  click(w("ShootSpeedButton"));
  ASSERT_EQ(m().ChannelVideoMode[1], 0);
  const SaveDialog seen = save_snapshot(true);
  EXPECT_EQ(seen.folder, std::filesystem::weakly_canonical(*plat::host_path("C:\\Vql-Video\\Photo")).string());
  EXPECT_EQ(seen.name.rfind("Camera 1-050604-", 0), 0u) << seen.name;
  bool saved = false;
  for (const auto& e : plat::list_directory("C:\\Vql-Video\\Photo", "*.bmp")) saved |= e.name.rfind("Camera 1-050604-", 0) == 0;
  EXPECT_TRUE(saved) << "the snapshot is saved in the snapshot folder";
}

// Check and repair: the captions stand before a walk; a 12-character name
// whose time is not digits is left under its name and not counted as
// repaired.
TEST_F(PlaybackWindow, CheckAndRepairLeavesANameWithoutATimeAndShowsItsCaptions) {
  record(kDay, "A-12ab56.AVI", 30);
  record(kDay, "S-101010.AVI", 30);
  open_form(Build::Solo);
  QString files_before, restored_before, files_after, restored_after;
  std::vector<std::string> results;
  int questions = 0;
  ui::TCheckStoreForm* dialog = nullptr;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QWidget* d = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(d)) {
      ++questions;
      box->reject();
    } else if (auto* c = qobject_cast<ui::TCheckStoreForm*>(d); c && c != dialog) {
      dialog = c;
      auto labels = c->findChildren<QLabel*>();
      auto text_of = [&](const char* caption) {
        for (auto* l : labels)
          if (l->text().startsWith(QString::fromUtf8(caption))) return l->text();
        return QString();
      };
      files_before = text_of("文件数：");
      restored_before = text_of("已修复：");
      for (auto* b : c->findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8("开始查找")) QTest::mouseClick(b, Qt::LeftButton);
      files_after = text_of("文件数：");
      restored_after = text_of("已修复：");
      auto* grid = c->findChild<QTableWidget*>();
      for (int r = 0; grid && r < grid->rowCount(); ++r)
        results.push_back((grid->item(r, 0)->text() + " " + grid->item(r, 1)->text()).toStdString());
      c->accept();
    }
  });
  watcher.start(20);
  QMenu* repair = nullptr;
  for (QMenu* menu : form_->findChildren<QMenu*>())
    if (menu->title() == QString::fromUtf8("修复(&R)")) repair = menu;
  ASSERT_NE(repair, nullptr);
  repair->actions().front()->trigger();
  watcher.stop();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(files_before.toStdString(), "文件数：");
  EXPECT_EQ(restored_before.toStdString(), "已修复：");
  EXPECT_EQ(files_after.toStdString(), "文件数：2");
  EXPECT_EQ(restored_after.toStdString(), "已修复：1") << "only the recording with a start time";
  EXPECT_EQ(questions, 0);
  EXPECT_TRUE(plat::file_exists(kDay + "\\A-12ab56.AVI")) << "left under its own name";
  EXPECT_TRUE(plat::file_exists(kDay + "\\S-101010-101011-00030.AVI"));
  std::sort(results.begin(), results.end());
  // The walk names files under channel 1's root as the search builds it.
  const std::string day = "d:\\vql-video\\image\\PC\\Camera 1\\20040506\\";
  const std::vector<std::string> want = {day + "A-12ab56.AVI 修复失败", day + "S-101010.AVI S-101010-101011-00030.AVI"};
  EXPECT_EQ(results, want);
}
}  // namespace
}  // namespace reeldesk
