// The photo manager's real window on Qt's offscreen platform, driven with
// QTest clicks on its toolbar, thumbnails and view, and checked by what a
// user sees (widgets, a grab of the view) and what is left on disk.
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QPrinter>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "platform/qt/testing/text_fit.h"
#include "snapshelf/tests/recorder_site.h"
#include "snapshelf/ui/main_window.h"

namespace {

using snapshelf::ui::TForm1;

// The desktop's dialogs, answered as a test says.
class ScriptedPrompts final : public snapshelf::ui::Prompts {
 public:
  QString AskSaveName(QWidget*) override { return save_name; }
  bool PrinterInstalled() override { return printer; }
  bool AskPrint(QWidget*, QPrinter& p) override {
    ++print_dialogs;
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(pdf);
    return confirm_print;
  }
  void ShowPreview(QWidget*, QPrinter& p, const std::function<void(QPrinter*)>& paint) override {
    ++previews;
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(pdf);
    paint(&p);
  }
  void AskPageSetup(QWidget*, QPrinter&) override { ++setups; }
  QString save_name, pdf;
  bool printer = true, confirm_print = true;
  int print_dialogs = 0, previews = 0, setups = 0;
};

struct Box {
  std::string text, caption;
  unsigned flags;
};

// A photo of one colour with a black square in its top-left quarter.
void write_photo(const std::string& win_path, QColor colour, QSize size = {352, 288}) {
  QImage img(size, QImage::Format_RGB888);
  img.fill(colour);
  QPainter g(&img);
  g.fillRect(QRect(0, 0, size.width() / 4, size.height() / 4), Qt::black);
  g.end();
  ASSERT_TRUE(img.save(QString::fromStdString(plat::host_path(win_path)->string()), "BMP"));
}

// The process's peak resident size so far, in KB.
long peak_rss_kb() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

QColor colour_of(int i) { return QColor::fromHsv((i * 47) % 360, 200, 220); }

// The window over the photo folder C:\vql-video\photo\ of a private root,
// the desktop's dialogs scripted.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vqltest::qt_app();
    root_.make_drive('C');
    ASSERT_TRUE(plat::create_directories(kFolder));
    plat::set_message_box_answerer([this](std::string_view text, std::string_view caption, unsigned flags) {
      boxes_.push_back({std::string(text), std::string(caption), flags});
      return answer_;
    });
  }
  void TearDown() override {
    form_.reset();
    plat::set_message_box_answerer(nullptr);
  }
  void open() {
    form_ = std::make_unique<TForm1>(kFolder, prompts_);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  void click(const char* button) {
    auto* b = form_->findChild<QToolButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // A drag in the large view from near its top-left to its far corner.
  void drag_to_far_corner() {
    QWidget* view = form_->view();
    const QSize v = form_->view_size();
    const QPoint to(v.width() - 5, v.height() - 5);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(to), view->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
  }
  std::vector<bool> visible_slots() {
    std::vector<bool> out;
    for (int i = 0; i < snapshelf::kSlots; ++i) out.push_back(form_->slot_panel(i)->isVisible());
    return out;
  }
  // The colour at the middle of the large picture as the view shows it.
  QColor view_centre() {
    QApplication::processEvents();
    const QImage g = form_->large_panel()->grab().toImage();
    return g.pixelColor(g.width() / 2, g.height() / 2);
  }
  static bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
  }
  void pump() {
    plat::Msg m;
    while (plat::peek_message(m, 0)) plat::dispatch_message(m);
    QApplication::processEvents();
  }

  static inline const std::string kFolder = "C:\\vql-video\\photo\\";
  vqltest::TempRoot root_;
  std::vector<std::string> names_;
  ScriptedPrompts prompts_;
  std::vector<Box> boxes_;
  int answer_ = plat::IDYES;
  std::unique_ptr<TForm1> form_;
};

// The fixture folder: seven photos of one colour each (a black square in the
// top-left quarter), cameras 1 and 2 in turn, a minute apart from 12:00.
class SnapshelfWindow : public WindowTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WindowTest::SetUp());
    ASSERT_TRUE(plat::replace_file_atomic("C:\\vql-video\\VQLCamera.ini",
                                          "[Camera_1]\r\nCameraTitle=Gate\r\n[Camera_2]\r\nCameraTitle=Yard\r\n"));
    for (int i = 0; i < 7; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%d-20030415-12%02d00.bmp", 1 + i % 2, i);
      names_.push_back(name);
      write_photo(kFolder + name, colour_of(i));
    }
  }
};

// A pipe named like a photo, first in the list: the manager starts at once,
// lists it as an unreadable picture beside the real photos, and never waits
// for a writer to come to the pipe.
TEST_F(SnapshelfWindow, APipeNamedLikeAPhotoIsListedWithoutBeingWaitedOn) {
  const std::string pipe_name = "1-20030415-115900.bmp";
  const std::string pipe = plat::host_path(kFolder + pipe_name)->string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> started{false}, released{false};
  // Lets a hung reader go after a generous while, so that the fault shows as
  // a failure rather than a hang: a writer comes and leaves at once.
  std::thread releaser([&] {
    for (int i = 0; i < 3000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!started) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        released = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  open();
  started = true;
  releaser.join();
  EXPECT_FALSE(released) << "the window waited on the pipe";
  EXPECT_EQ(form_->slot_panel(0)->toolTip().toStdString(), kFolder + pipe_name);
  EXPECT_EQ(form_->slot_panel(1)->toolTip().toStdString(), kFolder + names_[0]);
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

TEST_F(SnapshelfWindow, PagesThumbnailsAndThePhotoSteps) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(visible_slots(), (std::vector<bool>{true, true, true, true, true}));
  EXPECT_EQ(form_->slot_title(0)->text(), "Gate");
  EXPECT_EQ(form_->slot_title(1)->text(), "Yard");
  EXPECT_EQ(form_->slot_time(2)->text(), "2003-04-15 12:02:00");
  EXPECT_EQ(form_->slot_panel(2)->toolTip().toStdString(), kFolder + names_[2]);
  // The whole time shows, also where it reaches over the large view's edge.
  {
    QLabel* t = form_->slot_time(2);
    const int text_end = t->x() + t->fontMetrics().horizontalAdvance(t->text()) - 2;
    EXPECT_EQ(t->parentWidget()->childAt(text_end, t->y() + t->height() / 2), t);
  }
  EXPECT_TRUE(near(view_centre(), colour_of(0)));
  // The frame around the selected slot, its labels inside its 2-pixel border
  // and the frame left of the large view.
  const QRect p0 = form_->slot_panel(0)->geometry();
  const QRect frame = form_->selection_frame()->geometry();
  EXPECT_EQ(frame, QRect(p0.left() - 5, p0.top() - 16, 126, 132));
  for (QWidget* part : {(QWidget*)form_->slot_panel(0), (QWidget*)form_->slot_title(0), (QWidget*)form_->slot_time(0)})
    EXPECT_TRUE(frame.adjusted(2, 2, -2, -2).contains(part->geometry())) << part->objectName().toStdString();
  EXPECT_LT(frame.right(), form_->large_panel()->geometry().left());
  // The large photo at its natural size, centred.
  const QSize v = form_->view_size();
  EXPECT_EQ(form_->large_image()->geometry(), QRect((v.width() - 352) / 2, (v.height() - 288) / 2, 352, 288));

  click("ToolButton8");  // next page: photos 6 and 7
  EXPECT_EQ(visible_slots(), (std::vector<bool>{true, true, false, false, false}));
  EXPECT_TRUE(near(view_centre(), colour_of(5)));
  click("ToolButton8");  // no page beyond
  EXPECT_EQ(visible_slots(), (std::vector<bool>{true, true, false, false, false}));
  click("ToolButton1");
  EXPECT_EQ(visible_slots(), (std::vector<bool>{true, true, true, true, true}));

  // A click on a thumbnail selects it.
  QTest::mouseClick(form_->slot_image(3), Qt::LeftButton);
  EXPECT_EQ(form_->photos().selection, 3);
  EXPECT_TRUE(near(view_centre(), colour_of(3)));
  const QRect p3 = form_->slot_panel(3)->geometry();
  EXPECT_EQ(form_->selection_frame()->geometry().topLeft(), QPoint(p3.left() - 5, p3.top() - 16));
  // Next photo from slot 4 shifts the page and keeps slot 4.
  click("ToolButton10");
  click("ToolButton10");
  EXPECT_EQ(form_->photos().selection, 4);
  EXPECT_EQ(form_->photos().page_start, 1);
  EXPECT_TRUE(near(view_centre(), colour_of(5)));
  click("ToolButton9");
  EXPECT_EQ(form_->photos().selection, 3);
  EXPECT_TRUE(near(view_centre(), colour_of(4)));
}

TEST_F(SnapshelfWindow, ZoomRestoreAndMoveInTheLargeView) {
  ASSERT_NO_FATAL_FAILURE(open());
  QWidget* view = form_->view();
  const QSize v = form_->view_size();
  const QPoint at(v.width() / 2 + 20, v.height() / 2 + 10);
  click("ToolButton2");
  EXPECT_EQ(form_->view_mode(), 1);
  for (int i = 0; i < 12; ++i) QTest::mouseClick(view, Qt::LeftButton, {}, at);
  snapshelf::Rect r = form_->picture_rect();
  ASSERT_GT(r.width, v.width());
  ASSERT_GT(r.height, v.height());
  EXPECT_EQ(form_->large_image()->geometry(), QRect(r.left, r.top, r.width, r.height));
  // Three more about the same point keep it under the mouse.
  const double u = double(at.x() - r.left) / r.width, w = double(at.y() - r.top) / r.height;
  for (int i = 0; i < 3; ++i) QTest::mouseClick(view, Qt::LeftButton, {}, at);
  r = form_->picture_rect();
  EXPECT_NEAR(r.left + u * r.width, at.x(), 2);
  EXPECT_NEAR(r.top + w * r.height, at.y(), 2);

  // Move: a drag to the far right and bottom stops at the picture's corner.
  click("ToolButton11");
  EXPECT_EQ(form_->view_mode(), 3);
  drag_to_far_corner();
  EXPECT_EQ(form_->picture_rect().left, 0);
  EXPECT_EQ(form_->picture_rect().top, 0);
  // The black corner of the photo now fills the view's top-left.
  QApplication::processEvents();
  const QImage g = form_->large_panel()->grab().toImage();
  EXPECT_TRUE(near(g.pixelColor(5, 5), Qt::black));

  click("ToolButton7");  // restore
  EXPECT_EQ(form_->view_mode(), 0);
  EXPECT_EQ(form_->large_image()->geometry(), QRect((v.width() - 352) / 2, (v.height() - 288) / 2, 352, 288));
  click("ToolButton6");  // zoom out once: smaller and centred
  QTest::mouseClick(view, Qt::LeftButton, {}, at);
  EXPECT_EQ(form_->picture_rect(), snapshelf::Centred(320, 262, v.width(), v.height()));
}

TEST_F(SnapshelfWindow, FiltersByCameraTitleAndTime) {
  ASSERT_NO_FATAL_FAILURE(open());
  auto* camera = form_->findChild<QCheckBox*>("CameraCheckBox");
  auto* combo = form_->findChild<QComboBox*>("CameraComboBox");
  ASSERT_TRUE(camera && combo);
  EXPECT_FALSE(combo->isEnabled());
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->currentText(), "Gate");
  QTest::mouseClick(camera, Qt::LeftButton);
  EXPECT_TRUE(combo->isEnabled());
  EXPECT_EQ(form_->photos().keys().size(), 4u);  // camera 1: photos 0, 2, 4, 6
  combo->setCurrentIndex(1);
  EXPECT_EQ(form_->photos().keys().size(), 3u);
  EXPECT_EQ(form_->slot_title(0)->text(), "Yard");
  EXPECT_EQ(visible_slots(), (std::vector<bool>{true, true, true, false, false}));
  QTest::mouseClick(camera, Qt::LeftButton);
  EXPECT_EQ(form_->photos().keys().size(), 7u);

  // From 12:03:00 on, photos 3 to 6.
  auto* start = form_->findChild<QCheckBox*>("StartDTCheckBox");
  auto* start_time = form_->findChild<QTimeEdit*>("StartTimePicker");
  auto* start_date = form_->findChild<QDateEdit*>("StartDatePicker");
  ASSERT_TRUE(start && start_time && start_date);
  start_date->setDate(QDate(2003, 4, 15));
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_TRUE(start_time->isEnabled());
  start_time->setTime(QTime(12, 3, 0));
  EXPECT_EQ(form_->photos().keys().size(), 4u);
  EXPECT_EQ(form_->slot_time(0)->text(), "2003-04-15 12:03:00");
  start_time->setTime(QTime(12, 3, 1));
  EXPECT_EQ(form_->photos().keys().size(), 3u);
  // Nothing left: an empty window.
  start_date->setDate(QDate(2004, 1, 1));
  EXPECT_EQ(visible_slots(), (std::vector<bool>(5, false)));
  EXPECT_FALSE(form_->large_panel()->isVisible());
  EXPECT_FALSE(form_->selection_frame()->isVisible());
}

// The date fields take a whole date typed over their text, the year too,
// and drop down a calendar to pick from; the time fields take a typed time.
TEST_F(SnapshelfWindow, DatesAndTimesAreTypedWholeAndDatesPickedFromACalendar) {
  ASSERT_NO_FATAL_FAILURE(open());
  auto* start = form_->findChild<QCheckBox*>("StartDTCheckBox");
  auto* start_date = form_->findChild<QDateEdit*>("StartDatePicker");
  auto* start_time = form_->findChild<QTimeEdit*>("StartTimePicker");
  ASSERT_TRUE(start && start_date && start_time);
  QTest::mouseClick(start, Qt::LeftButton);
  // Typed over the whole text, however it was selected.
  auto type = [](QAbstractSpinBox* field, const char* text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
  };
  type(start_date, "2026-12-16");
  EXPECT_EQ(start_date->date(), QDate(2026, 12, 16));
  EXPECT_EQ(form_->photos().keys().size(), 0u);
  type(start_date, "2003-4-15");
  EXPECT_EQ(start_date->date(), QDate(2003, 4, 15));
  EXPECT_EQ(form_->photos().keys().size(), 7u);
  type(start_time, "12:03:00");
  EXPECT_EQ(start_time->time(), QTime(12, 3, 0));
  EXPECT_EQ(form_->photos().keys().size(), 4u);
  // As a keyboard types ":": Shift pressed alone first, then the key with
  // Shift held, then Shift let go.
  auto type_shifted = [](QAbstractSpinBox* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    for (QChar c : text) {
      if (c != ':') {
        QTest::keyClick(field, c.toLatin1());
        continue;
      }
      QTest::keyPress(field, Qt::Key_Shift, Qt::ShiftModifier);
      QTest::keyClick(field, Qt::Key_Colon, Qt::ShiftModifier);
      QTest::keyRelease(field, Qt::Key_Shift);
    }
  };
  struct Typed {
    const char* text;
    QTime time;
    size_t listed;  // of the photos at 12:00:00 to 12:06:00
  } typed[] = {{"09:24:47", QTime(9, 24, 47), 7}, {"12:02:59", QTime(12, 2, 59), 4},
               {"22:58:57", QTime(22, 58, 57), 0}, {"12:06:00", QTime(12, 6, 0), 1},
               {"12:03:00", QTime(12, 3, 0), 4}};
  for (const Typed& t : typed) {
    SCOPED_TRACE(t.text);
    type_shifted(start_time, t.text);
    EXPECT_EQ(start_time->time(), t.time);
    EXPECT_EQ(form_->photos().keys().size(), t.listed);
  }
  // From the start of the field, with nothing selected.
  start_date->setFocus();
  QTest::keyClick(start_date, Qt::Key_Home);
  QTest::keyClicks(start_date, "2003-04-16");
  EXPECT_EQ(start_date->date(), QDate(2003, 4, 16));
  EXPECT_EQ(form_->photos().keys().size(), 0u);

  // The calendar: opened from the field, a day picked with the keys.
  EXPECT_TRUE(start_date->calendarPopup());
  EXPECT_TRUE(form_->findChild<QDateEdit*>("EndDatePicker")->calendarPopup());
  // its arrow, at the right end
  QTest::mouseClick(start_date, Qt::LeftButton, {}, QPoint(start_date->width() - 6, start_date->height() / 2));
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_NE(popup, nullptr);
  auto* calendar = popup->findChild<QCalendarWidget*>();
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(calendar->selectedDate(), QDate(2003, 4, 16));
  QWidget* days = QApplication::focusWidget();
  ASSERT_NE(days, nullptr);
  QTest::keyClick(days, Qt::Key_Left);  // the day before
  QTest::keyClick(days, Qt::Key_Return);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(start_date->date(), QDate(2003, 4, 15));
  EXPECT_EQ(form_->photos().keys().size(), 4u);
}

// A camera title longer than the thumbnails' column is cut with "..." and
// shown whole in its tool tip; the labels stay left of the large view.
TEST_F(SnapshelfWindow, ALongCameraTitleStaysInTheThumbnailsColumn) {
  const std::string title = "Car park entrance north, barrier side";
  ASSERT_TRUE(plat::replace_file_atomic("C:\\vql-video\\VQLCamera.ini",
                                        "[Camera_1]\r\nCameraTitle=Gate\r\n[Camera_2]\r\nCameraTitle=" + title + "\r\n"));
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(form_->slot_title(0)->text(), "Gate");
  EXPECT_EQ(form_->slot_title(0)->toolTip(), "");
  QLabel* cut = form_->slot_title(1);
  EXPECT_TRUE(cut->text().endsWith(QChar(0x2026))) << cut->text().toStdString();
  EXPECT_TRUE(QString::fromStdString(title).startsWith(cut->text().chopped(1)));
  EXPECT_EQ(cut->toolTip().toStdString(), title);
  for (int i = 0; i < 5; ++i) {
    for (QLabel* l : {form_->slot_title(i), form_->slot_time(i)}) {
      EXPECT_LT(l->geometry().right(), form_->large_panel()->geometry().left()) << l->objectName().toStdString();
      EXPECT_GE(l->geometry().left(), 0);
      EXPECT_GE(l->width(), l->sizeHint().width()) << l->objectName().toStdString();
    }
  }
  // The selection frame, on the long title's thumbnail, surrounds its labels
  // inside its border.
  QTest::mouseClick(form_->slot_image(1), Qt::LeftButton);
  const QRect frame = form_->selection_frame()->geometry().adjusted(2, 2, -2, -2);
  for (QLabel* l : {form_->slot_title(1), form_->slot_time(1)})
    EXPECT_TRUE(frame.contains(l->geometry())) << l->objectName().toStdString();
  EXPECT_EQ(form_->slot_time(0)->text(), "2003-04-15 12:00:00");
}

// A Chinese title of 300 characters: the camera box and the thumbnail's tool
// tip show its first 255 characters whole.
TEST_F(SnapshelfWindow, AChineseTitleKeeps255Characters) {
  std::string title;
  for (int i = 0; i < 300; ++i) title += "门";
  ASSERT_TRUE(plat::replace_file_atomic("C:\\vql-video\\VQLCamera.ini",
                                        "[Camera_1]\r\nCameraTitle=Gate\r\n[Camera_2]\r\nCameraTitle=" + title + "\r\n"));
  ASSERT_NO_FATAL_FAILURE(open());
  const QString kept = QString::fromStdString(title.substr(0, 255 * 3));
  auto* combo = form_->findChild<QComboBox*>("CameraComboBox");
  ASSERT_NE(combo, nullptr);
  EXPECT_NE(combo->findText(kept), -1);
  EXPECT_EQ(form_->slot_title(1)->toolTip(), kept);
}

TEST_F(SnapshelfWindow, SaveAsAsksBeforeReplacingAndDeleteRemovesOrReports) {
  ASSERT_NO_FATAL_FAILURE(open());
  const auto out = root_.path() / "copy";
  prompts_.save_name = QString::fromStdString(out.string());  // ".bmp" is forced on
  click("ToolButton3");
  auto copied = plat::profile_detail::read_host_file(root_.path() / "copy.bmp");
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, *plat::read_file(kFolder + names_[0], 64u << 20));
  EXPECT_TRUE(boxes_.empty());
  // An existing file is replaced only after Yes.
  QTest::mouseClick(form_->slot_image(1), Qt::LeftButton);
  answer_ = plat::IDNO;
  click("ToolButton3");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].flags & 0xF, plat::MB_YESNO);
  EXPECT_EQ(*plat::profile_detail::read_host_file(root_.path() / "copy.bmp"), *copied);
  answer_ = plat::IDYES;
  click("ToolButton3");
  EXPECT_EQ(*plat::profile_detail::read_host_file(root_.path() / "copy.bmp"), *plat::read_file(kFolder + names_[1], 64u << 20));

  // Delete the selected photo (photo 1): its file goes, photo 2 takes its slot.
  boxes_.clear();
  click("ToolButton12");
  EXPECT_FALSE(plat::file_exists(kFolder + names_[1]));
  EXPECT_EQ(form_->photos().keys().size(), 6u);
  EXPECT_TRUE(near(view_centre(), colour_of(2)));
  EXPECT_TRUE(boxes_.empty());

  // A photo that cannot be deleted (a folder of that name) keeps its entry,
  // shows as unreadable and is reported.
  ASSERT_TRUE(plat::create_directory(kFolder + "2-20030415-115900.bmp"));
  ASSERT_TRUE(plat::replace_file_atomic(kFolder + "2-20030415-115900.bmp\\keep", "x"));
  form_.reset();
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(form_->slot_image(0)->text().toStdString(), plat::text(29));
  click("ToolButton12");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].text.find("2-20030415-115900.bmp"), std::string::npos);
  EXPECT_EQ(form_->photos().keys().size(), 7u);
  EXPECT_TRUE(form_->slot_panel(0)->isVisible());
}

TEST_F(SnapshelfWindow, ADamagedPictureShowsAsUnreadable) {
  ASSERT_TRUE(plat::replace_file_atomic(kFolder + "1-20030415-110000.bmp", std::string("BM\x10\x00garbage", 11)));
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(form_->slot_image(0)->text().toStdString(), plat::text(29));
  EXPECT_EQ(form_->large_image()->text().toStdString(), plat::text(29));
  // Zooming an unreadable picture does nothing.
  click("ToolButton2");
  QTest::mouseClick(form_->view(), Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseClick(form_->slot_image(1), Qt::LeftButton);
  EXPECT_TRUE(near(view_centre(), colour_of(0)));
}

// A huge file named like a photo (a sparse 6 GB file), and a small bitmap
// whose header claims a picture of 16,000 x 16,000: each is refused for its
// size before it is read or unpacked, says so in its place, and the others
// show on.
TEST_F(SnapshelfWindow, AHugePictureIsRefusedBeforeItIsRead) {
  const auto huge = plat::host_path(kFolder + "1-20030415-110000.bmp");
  ASSERT_TRUE(huge);
  ASSERT_TRUE(plat::replace_file_atomic(kFolder + "1-20030415-110000.bmp", "BM"));
  std::filesystem::resize_file(*huge, uint64_t(6) << 30);
  // A 40-byte bitmap header of 16,000 x 16,000 at 24 bits, and no pixels.
  std::string claim = "BM";
  auto le32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) claim += char((v >> (8 * i)) & 0xff); };
  auto le16 = [&](uint16_t v) { claim += char(v & 0xff); claim += char(v >> 8); };
  le32(54); le16(0); le16(0); le32(54);
  le32(40); le32(16000); le32(16000); le16(1); le16(24); le32(0); le32(0); le32(2835); le32(2835); le32(0); le32(0);
  ASSERT_TRUE(plat::replace_file_atomic(kFolder + "1-20030415-110100.bmp", claim));
  const long rss_before = peak_rss_kb();
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(form_->slot_image(0)->text().toStdString(), plat::text(30));
  EXPECT_EQ(form_->large_image()->text().toStdString(), plat::text(30));
  EXPECT_EQ(form_->slot_image(1)->text().toStdString(), plat::text(30));
  EXPECT_FALSE(form_->slot_image(2)->pixmap().isNull());
  // Stepping onto the next photo (Next Move) says the same; a click on the
  // first real photo shows it.
  click("ToolButton10");
  EXPECT_EQ(form_->large_image()->text().toStdString(), plat::text(30));
  QTest::mouseClick(form_->slot_image(2), Qt::LeftButton);
  EXPECT_TRUE(form_->large_image()->text().isEmpty());
  EXPECT_TRUE(near(view_centre(), colour_of(0)));
  // Nothing of the huge file was read: the process grew by far less than it.
  EXPECT_LT(peak_rss_kb() - rss_before, 256 * 1024);
}

TEST_F(SnapshelfWindow, PrintsTheOnePageReport) {
  if (!vqltest::have_program("pdftotext") || !vqltest::have_program("pdftoppm")) GTEST_SKIP() << "no PDF tools";
  ASSERT_NO_FATAL_FAILURE(open());
  // Without a printer: the three texts, warning icon.
  prompts_.printer = false;
  click("ToolButton4");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, plat::text(22) + plat::text(23) + "\r" + plat::text(24));
  EXPECT_EQ(boxes_[0].caption, "Error");
  EXPECT_EQ(prompts_.print_dialogs, 0);

  prompts_.printer = true;
  QTest::mouseClick(form_->slot_image(1), Qt::LeftButton);  // camera 2, 12:01:00
  const std::string pdf = (root_.path() / "report.pdf").string();
  prompts_.pdf = QString::fromStdString(pdf);
  QTest::keyClick(form_.get(), Qt::Key_P, Qt::ControlModifier);
  ASSERT_EQ(prompts_.print_dialogs, 1);
  const std::string text = vqltest::run_program({"pdftotext", pdf, "-"}).output;
  for (const char* want : {"图片管理", "摄像机：", "日期：", "时间：", "2003-04-15", "12:01:00"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  EXPECT_NE(text.find("2\n"), std::string::npos) << text;
  // The photo on the page: its colour fills the picture's place.
  const std::string page = (root_.path() / "page").string();
  vqltest::run_program({"pdftoppm", "-r", "30", "-png", "-singlefile", pdf, page});
  QImage img(QString::fromStdString(page + ".png"));
  ASSERT_FALSE(img.isNull());
  const double px_per_mm = img.width() / 210.0;
  const QColor mid = img.pixelColor(int((19.8 + 169.3 * 0.6) * px_per_mm), int((45.9 + 127.0 * 0.6) * px_per_mm));
  EXPECT_TRUE(near(mid, colour_of(1))) << mid.name().toStdString();
  // Cancelled print dialog: nothing printed.
  std::filesystem::remove(pdf);
  prompts_.confirm_print = false;
  click("ToolButton4");
  EXPECT_FALSE(std::filesystem::exists(pdf));
  // Preview and print setup go to their dialogs.
  prompts_.confirm_print = true;
  form_->V1Click();
  form_->R1Click();
  EXPECT_EQ(prompts_.previews, 1);
  EXPECT_EQ(prompts_.setups, 1);
  EXPECT_TRUE(std::filesystem::exists(pdf));
}

// An empty folder: printing gives the report's page with its headings and no values.
class SnapshelfEmptyFolder : public WindowTest {};
TEST_F(SnapshelfEmptyFolder, PrintWithNoPhotoPrintsTheEmptyReport) {
  if (!vqltest::have_program("pdftotext")) GTEST_SKIP() << "no PDF tools";
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string pdf = (root_.path() / "empty.pdf").string();
  prompts_.pdf = QString::fromStdString(pdf);
  click("ToolButton4");
  ASSERT_EQ(prompts_.print_dialogs, 1);
  ASSERT_TRUE(std::filesystem::exists(pdf));
  std::string text = vqltest::run_program({"pdftotext", pdf, "-"}).output;
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n' || c == '\f'; }),
             text.end());
  EXPECT_EQ(text, "图片管理摄像机：日期：时间：");
}

// The recorder shows the photo manager at 1024x768: every toolbar control
// shows in the bar, none goes into its overflow menu.
TEST_F(SnapshelfWindow, AtTenTwentyFourByFiveSixtyEightTheToolbarHoldsEveryControl) {
  ASSERT_NO_FATAL_FAILURE(open());
  form_->setGeometry(0, 0, 1024, 768);
  QApplication::processEvents();
  auto* bar = form_->findChild<QToolBar*>("ToolBar1");
  ASSERT_NE(bar, nullptr);
  std::string where;
  for (QAction* a : bar->actions()) {
    QWidget* w = bar->widgetForAction(a);
    if (!w || a->isSeparator()) continue;
    const QRect g = w->geometry();
    where += w->objectName().toStdString() + " " + std::to_string(g.x()) + "+" + std::to_string(g.width()) + "\n";
    EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    EXPECT_LE(g.right(), bar->width()) << w->objectName().toStdString();
  }
  EXPECT_LE(bar->width(), 1024);
  for (const char* name : {"EndDTCheckBox", "EndDatePicker", "EndTimePicker"}) {
    QWidget* w = form_->findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_TRUE(w->isVisible()) << name << "\n" << where;
  }
  // The large view reaches the window's right edge.
  EXPECT_EQ(form_->large_panel()->geometry().right(), form_->centralWidget()->width() - 1);
}

// Zooming draws only what the view shows: sixty clicks stay within a 600 MB
// address space (the child below, run under that limit where no sanitizer
// needs a larger one) and the view still shows the photo.
TEST_F(SnapshelfWindow, SixtyZoomClicksChild) {
  if (!std::getenv("VQL_ZOOM_CHILD")) GTEST_SKIP() << "runs as the child of SixtyZoomClicksStayWithinAFixedAddressSpace";
  ASSERT_NO_FATAL_FAILURE(open());
  QWidget* view = form_->view();
  const QSize v = form_->view_size();
  const QPoint at(v.width() / 2, v.height() / 2);
  click("ToolButton2");
  for (int i = 0; i < 60; ++i) {
    QTest::mouseClick(view, Qt::LeftButton, {}, at);
    QApplication::processEvents();
  }
  EXPECT_EQ(form_->picture_rect().width, 107655);
  EXPECT_EQ(form_->picture_rect().height, 87581);
  const QImage g = form_->large_panel()->grab().toImage();
  for (QPoint p : {QPoint(2, 2), QPoint(g.width() - 3, g.height() - 3), QPoint(g.width() / 2, g.height() / 2)})
    EXPECT_TRUE(near(g.pixelColor(p), colour_of(0))) << p.x() << "," << p.y() << " " << g.pixelColor(p).name().toStdString();
}

TEST(SnapshelfZoom, SixtyZoomClicksStayWithinAFixedAddressSpace) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argv = {self, "--gtest_filter=SnapshelfWindow.SixtyZoomClicksChild"};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  argv.insert(argv.begin(), {"prlimit", "--as=" + std::to_string(600ull << 20), "--"});
#endif
  ::setenv("VQL_ZOOM_CHILD", "1", 1);
  const vqltest::ProgramResult r = vqltest::run_program(argv);
  ::unsetenv("VQL_ZOOM_CHILD");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test."), std::string::npos) << r.output;
}

TEST_F(SnapshelfWindow, ClosesByItsCloseButtonByEscNeverAndByTheRecordersMessage) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(plat::find_window(snapshelf::ui::kWindowClass, ""), form_->Handle());
  QTest::keyClick(form_.get(), Qt::Key_Escape);
  EXPECT_TRUE(form_->isVisible()) << "Esc does not close the photo manager";
  // A second start wakes this one.
  form_->showMinimized();
  ASSERT_TRUE(plat::post_message(form_->Handle(), snapshelf::ui::WM_WAKE_INSTANCE, 0, 0));
  pump();
  EXPECT_FALSE(form_->isMinimized());
  // The recorder's close.
  ASSERT_TRUE(plat::post_message(form_->Handle(), plat::WM_CLOSE, 0, 0));
  pump();
  EXPECT_FALSE(form_->isVisible());
  // The window's close button.
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  EXPECT_TRUE(form_->close());
  EXPECT_FALSE(form_->isVisible());
}

// The desktop's own file dialog: the name given in it and its Save button
// clicked.
TEST_F(SnapshelfWindow, SaveAsThroughTheDesktopsFileDialog) {
  snapshelf::ui::DesktopPrompts desktop;
  form_ = std::make_unique<TForm1>(kFolder, desktop);
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  QTest::mouseClick(form_->slot_image(2), Qt::LeftButton);
  const auto out = root_.path() / "given";
  bool answered = false;
  // Answers the dialog once it is open (the click below waits in it).
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dlg) return;
    answer.stop();
    auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
    auto* buttons = dlg->findChild<QDialogButtonBox*>();
    QPushButton* save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
    if (!name || !save) {
      ADD_FAILURE() << "no name field or Save button";
      dlg->reject();
      return;
    }
    // The name is put in whole: typed key by key, the completer's list would
    // open over the dialog and take the click on Save.
    name->setText(QString::fromStdString(out.string()));
    QTest::mouseClick(save, Qt::LeftButton);
    answered = true;
    if (dlg->isVisible()) {
      ADD_FAILURE() << "Save left the dialog open";
      dlg->reject();
    }
  });
  answer.start();
  click("ToolButton3");
  answer.stop();
  ASSERT_TRUE(answered);
  // ".bmp" is added to the name given.
  auto copied = plat::profile_detail::read_host_file(root_.path() / "given.bmp");
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, *plat::read_file(kFolder + names_[2], 64u << 20));
  EXPECT_TRUE(boxes_.empty());
}

// Snapshots the real recorder took: the recorder program as it is
// assembled, on the demonstration site's four simulated cameras with its
// operator logged in by the kept layout, and the operator's clicks on its
// snapshot tool and on the panes of cameras 1 to 4 in turn
// (snapshelf-snapshots): seven snapshots, taken once for the suite. Each test
// gets the recorder's photo folder and camera settings in its own root.
class RecorderSnapshots : public WindowTest {
 protected:
  static constexpr int kCount = 7;
  static void SetUpTestSuite() {
    site_ = std::make_unique<vqltest::TempRoot>();
    take_snapshots();
    names_taken_.clear();
    const auto photos = site_->path() / "C" / "Vql-Video" / "Photo";
    if (std::filesystem::is_directory(photos))
      for (const auto& e : std::filesystem::directory_iterator(photos)) names_taken_.push_back(e.path().filename().string());
    // Oldest first, as the photo manager lists them: by the time in the name.
    std::sort(names_taken_.begin(), names_taken_.end(),
              [](const std::string& a, const std::string& b) { return a.substr(a.size() - 19) < b.substr(b.size() - 19); });
  }
  static void TearDownTestSuite() { site_.reset(); }
  static void take_snapshots() {
    ASSERT_NO_FATAL_FAILURE(snapshelftest::write_recorder_site(*site_));
    auto r = vqltest::run_program({snapshelftest::snapshots_program(), std::to_string(kCount)});
    log_ = r.output;
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }

  void SetUp() override {
    ASSERT_EQ(names_taken_.size(), size_t(kCount)) << "the recorder's snapshots:\n" << log_;
    ASSERT_NO_FATAL_FAILURE(WindowTest::SetUp());
    const auto c = site_->path() / "C" / "Vql-Video";
    for (const std::string& n : names_taken_) {
      auto bytes = plat::profile_detail::read_host_file(c / "Photo" / n);
      ASSERT_TRUE(bytes) << n;
      ASSERT_TRUE(plat::replace_file_atomic(kFolder + n, *bytes));
    }
    auto cameras = plat::profile_detail::read_host_file(c / "VqlCamera.ini");
    ASSERT_TRUE(cameras);
    ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\VqlCamera.ini", *cameras));
  }

  // The snapshot as Qt reads the file the recorder wrote.
  static QImage picture(size_t i) {
    QImage img(QString::fromStdString((site_->path() / "C" / "Vql-Video" / "Photo" / names_taken_[i]).string()));
    return img.convertToFormat(QImage::Format_RGB32);
  }
  // "yyyy-mm-dd hh:mm:ss" of a snapshot's name.
  static std::string time_of(size_t i) {
    const std::string t = names_taken_[i].substr(names_taken_[i].size() - 19, 15);  // yyyymmdd-hhmmss
    return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " " + t.substr(9, 2) + ":" + t.substr(11, 2) +
           ":" + t.substr(13, 2);
  }
  static int camera_of(size_t i) { return std::atoi(names_taken_[i].c_str()); }
  // A picture shrunk to a few cells of averaged colour: the same picture
  // gives the same cells at any size it is drawn at.
  static QImage cells(const QImage& img) {
    return img.convertToFormat(QImage::Format_RGB32).scaled(8, 6, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  static bool same_cells(const QImage& a, const QImage& b, std::string* why) {
    const QImage x = cells(a), y = cells(b);
    int worst = 0;
    for (int v = 0; v < 6; ++v)
      for (int u = 0; u < 8; ++u) {
        const QColor p = x.pixelColor(u, v), q = y.pixelColor(u, v);
        worst = std::max({worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())});
      }
    *why = "largest difference " + std::to_string(worst);
    return worst <= 24;
  }
  // What the large view shows of its picture.
  QImage shown_picture() {
    QApplication::processEvents();
    const snapshelf::Rect r = form_->picture_rect();
    return form_->large_panel()->grab().toImage().copy(QRect(r.left, r.top, r.width, r.height));
  }
  void open_recorder_folder() {
    // As the recorder starts it: no folder given, its snapshot folder.
    form_ = std::make_unique<TForm1>(snapshelf::PhotoFolder({}), prompts_);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }

  static inline std::unique_ptr<vqltest::TempRoot> site_;
  static inline std::vector<std::string> names_taken_;
  static inline std::string log_;
};

TEST_F(RecorderSnapshots, PagedAndFilteredByTheRecordersCameraTitlesAndTimes) {
  ASSERT_NO_FATAL_FAILURE(open_recorder_folder());
  ASSERT_EQ(form_->photos().keys().size(), size_t(kCount));
  EXPECT_EQ(visible_slots(), (std::vector<bool>{true, true, true, true, true}));
  // Cameras 1 to 4 in turn, under the titles of the recorder's settings.
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(camera_of(size_t(s)), 1 + s % 4) << names_taken_[size_t(s)];
    EXPECT_EQ(form_->slot_title(s)->text().toStdString(), "Camera " + std::to_string(1 + s % 4));
    EXPECT_EQ(form_->slot_time(s)->text().toStdString(), time_of(size_t(s)));
    EXPECT_TRUE(form_->slot_image(s)->text().isEmpty()) << "unreadable: " << names_taken_[size_t(s)];
  }
  // The large view shows the recorder's picture at its natural size: a real
  // picture of the simulated camera, not one colour.
  std::string why;
  EXPECT_EQ(form_->picture_rect().width, picture(0).width());
  EXPECT_TRUE(same_cells(shown_picture(), picture(0), &why)) << why;
  std::set<QRgb> colours;
  const QImage c = cells(picture(0));
  for (int v = 0; v < 6; ++v)
    for (int u = 0; u < 8; ++u) colours.insert(c.pixel(u, v));
  EXPECT_GT(colours.size(), 4u);
  // ... and the comparison sees its layout: upside down it differs.
  EXPECT_FALSE(same_cells(picture(0).mirrored(true, true), picture(0), &why)) << why;

  click("ToolButton8");  // the next page: snapshots 6 and 7
  EXPECT_EQ(visible_slots(), (std::vector<bool>{true, true, false, false, false}));
  EXPECT_EQ(form_->slot_title(0)->text(), "Camera 2");
  EXPECT_EQ(form_->slot_time(1)->text().toStdString(), time_of(6));
  EXPECT_TRUE(same_cells(shown_picture(), picture(5), &why)) << why;
  click("ToolButton1");

  // By camera title: the recorder's four cameras are offered.
  auto* camera = form_->findChild<QCheckBox*>("CameraCheckBox");
  auto* combo = form_->findChild<QComboBox*>("CameraComboBox");
  ASSERT_TRUE(camera && combo);
  QStringList titles;
  for (int i = 0; i < combo->count(); ++i) titles << combo->itemText(i);
  EXPECT_EQ(titles, (QStringList{"Camera 1", "Camera 2", "Camera 3", "Camera 4"}));
  QTest::mouseClick(camera, Qt::LeftButton);
  const struct {
    int index;
    size_t count;
    size_t first;
  } by_camera[] = {{0, 2, 0}, {1, 2, 1}, {2, 2, 2}, {3, 1, 3}};
  for (const auto& t : by_camera) {
    combo->setCurrentIndex(t.index);
    EXPECT_EQ(form_->photos().keys().size(), t.count) << t.index;
    EXPECT_EQ(form_->slot_time(0)->text().toStdString(), time_of(t.first)) << t.index;
  }
  QTest::mouseClick(camera, Qt::LeftButton);
  EXPECT_EQ(form_->photos().keys().size(), size_t(kCount));

  // From the time of snapshot 4 on (its second included), then a second later.
  auto* start = form_->findChild<QCheckBox*>("StartDTCheckBox");
  auto* start_time = form_->findChild<QTimeEdit*>("StartTimePicker");
  auto* start_date = form_->findChild<QDateEdit*>("StartDatePicker");
  ASSERT_TRUE(start && start_time && start_date);
  const QDateTime fourth = QDateTime::fromString(QString::fromStdString(time_of(3)), "yyyy-MM-dd hh:mm:ss");
  start_date->setDate(fourth.date());
  QTest::mouseClick(start, Qt::LeftButton);
  start_time->setTime(fourth.time());
  EXPECT_EQ(form_->photos().keys().size(), 4u);
  EXPECT_EQ(form_->slot_time(0)->text().toStdString(), time_of(3));
  const QDateTime later = fourth.addSecs(1);
  start_date->setDate(later.date());
  start_time->setTime(later.time());
  EXPECT_EQ(form_->photos().keys().size(), 3u);
  EXPECT_EQ(form_->slot_time(0)->text().toStdString(), time_of(4));
}

TEST_F(RecorderSnapshots, ZoomMoveSaveAsDeleteAndTheReportOfARecordersSnapshot) {
  ASSERT_NO_FATAL_FAILURE(open_recorder_folder());
  QWidget* view = form_->view();
  const QSize v = form_->view_size();
  std::string why;
  // Zoom in about a point: the picture grows past the view and the point
  // stays under the mouse.
  const QPoint at(v.width() / 2 + 30, v.height() / 2 - 20);
  click("ToolButton2");
  for (int i = 0; i < 10; ++i) QTest::mouseClick(view, Qt::LeftButton, {}, at);
  snapshelf::Rect r = form_->picture_rect();
  ASSERT_GT(r.width, v.width());
  ASSERT_GT(r.height, v.height());
  const double u = double(at.x() - r.left) / r.width, w = double(at.y() - r.top) / r.height;
  QTest::mouseClick(view, Qt::LeftButton, {}, at);
  r = form_->picture_rect();
  EXPECT_NEAR(r.left + u * r.width, at.x(), 2);
  EXPECT_NEAR(r.top + w * r.height, at.y(), 2);
  // Move to the far right and bottom: the picture's top-left corner comes to
  // the view's, and the view shows that corner of the recorder's picture.
  click("ToolButton11");
  drag_to_far_corner();
  r = form_->picture_rect();
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  {
    QApplication::processEvents();
    const QImage seen = form_->large_panel()->grab().toImage().copy(0, 0, v.width() / 2, v.height() / 2);
    const QImage pic = picture(0);
    const QImage corner = pic.copy(0, 0, pic.width() * (v.width() / 2) / r.width, pic.height() * (v.height() / 2) / r.height);
    EXPECT_TRUE(same_cells(seen, corner, &why)) << why;
  }
  click("ToolButton7");  // restore: the whole picture again
  EXPECT_TRUE(same_cells(shown_picture(), picture(0), &why)) << why;

  // Save-as: the recorder's file, byte for byte.
  QTest::mouseClick(form_->slot_image(1), Qt::LeftButton);
  const auto out = root_.path() / "saved";
  prompts_.save_name = QString::fromStdString(out.string());
  click("ToolButton3");
  auto saved = plat::profile_detail::read_host_file(root_.path() / "saved.bmp");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, *plat::read_file(kFolder + names_taken_[1], 64u << 20));

  // The report of camera 2's snapshot: its camera, date and time as text
  // and its picture on the page.
  if (vqltest::have_program("pdftotext") && vqltest::have_program("pdftoppm")) {
    const std::string pdf = (root_.path() / "report.pdf").string();
    prompts_.pdf = QString::fromStdString(pdf);
    click("ToolButton4");
    ASSERT_EQ(prompts_.print_dialogs, 1);
    const std::string text = vqltest::run_program({"pdftotext", pdf, "-"}).output;
    const std::string when = time_of(1);
    for (const std::string& want : {std::string("图片管理"), std::string("摄像机：\n\n2\n"), when.substr(0, 10), when.substr(11)})
      EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    if (vqltest::have_program("pdfinfo")) {
      const std::string info = vqltest::run_program({"pdfinfo", pdf}).output;
      EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    }
    const std::string page = (root_.path() / "page").string();
    vqltest::run_program({"pdftoppm", "-r", "72", "-png", "-singlefile", pdf, page});
    const QImage img(QString::fromStdString(page + ".png"));
    ASSERT_FALSE(img.isNull());
    const double px_per_mm = img.width() / 210.0;
    const QImage printed = img.copy(QRect(int(19.8 * px_per_mm) + 1, int(45.9 * px_per_mm) + 1,
                                          int(169.3 * px_per_mm) - 2, int(127.0 * px_per_mm) - 2));
    EXPECT_TRUE(same_cells(printed, picture(1), &why)) << why;
  }

  // Delete: the recorder's file goes, the next snapshot takes its slot.
  click("ToolButton12");
  EXPECT_FALSE(plat::file_exists(kFolder + names_taken_[1]));
  EXPECT_EQ(form_->photos().keys().size(), size_t(kCount - 1));
  EXPECT_EQ(form_->slot_time(1)->text().toStdString(), time_of(2));
  EXPECT_TRUE(same_cells(shown_picture(), picture(2), &why)) << why;
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace

namespace {

// Every text of the photo manager's window shows whole in the font it uses,
// with a page of photos shown, as tools/screenshot-snapshelf draws it.
TEST_F(SnapshelfWindow, EveryTextShowsWhole) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(vqltest::text_fit_report(form_.get()), "");
}

}  // namespace
