// Every text of the housekeeping window shows whole in the font the program
// uses, on each of its three pages over a recording tree, as
// tools/screenshot-housekeeping draws them; the file list's header line
// stands over the lines' columns.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QTabWidget>

#include "housekeeping/logic/recordings.h"
#include "housekeeping/ui/main_window.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/qt/testing/text_fit.h"
#include "platform/testing/temp_root.h"

namespace {
using housekeeping::ui::TMainFrm;

class HousekeepingWholeText : public ::testing::Test {
 protected:
  void SetUp() override {
    vqltest::qt_app();
    root_.make_drive('D');
    root_.make_drive('E');
    add('D', "Front Gate", "20261212", "A-081502-082001-07475.AVI", 18);
    add('D', "Car Park", "20261213", "S-090000-100000-90000.AVI", 200);
    add('E', "Car Park", "20261214", "P-221530-221545-00375.AVI", 1);
    plat::set_message_box_answerer([](std::string_view, std::string_view, unsigned f) {
      return plat::message_box_default(f);
    });
  }
  void TearDown() override {
    plat::set_message_box_answerer({});
    plat::clear_drive_overrides();
  }
  static void add(char d, const std::string& cam, const std::string& day, const std::string& name, size_t kb) {
    const std::string dir = std::string(1, d) + ":\\Vql-Video\\Image\\DVR-OFFICE\\" + cam + "\\" + day;
    ASSERT_TRUE(plat::create_directories(dir));
    ASSERT_TRUE(plat::replace_file_atomic(dir + "\\" + name, std::string(kb * 1024, 'x')));
  }
  static void pick(TMainFrm& w, const char* name, const QString& text) {
    auto* c = w.findChild<QComboBox*>(name);
    ASSERT_NE(c, nullptr) << name;
    c->setCurrentIndex(c->findText(text));
  }
  // The backup page's list of every camera and date, the window shown.
  static QListWidget* all_backup_lines(TMainFrm& w) {
    w.show();
    pick(w, "CameraBComb", "All");
    pick(w, "DateBComb", "All");
    QCoreApplication::processEvents();
    return w.findChild<QListWidget*>("BDataList");
  }
  vqltest::TempRoot root_;
};

TEST_F(HousekeepingWholeText, EveryPageShowsEveryTextWhole) {
  TMainFrm w;
  w.show();
  pick(w, "CameraBComb", "All");
  pick(w, "DateBComb", "All");
  pick(w, "CameraDComb", "All");
  pick(w, "DateDComb", "All");
  pick(w, "FormatDiskComb", "D:");
  for (int page = 0; page < 3; ++page) {
    w.tabs()->setCurrentIndex(page);
    QCoreApplication::processEvents();
    EXPECT_EQ(vqltest::text_fit_report(&w), "") << "page " << page;
  }
}

TEST_F(HousekeepingWholeText, HeaderTitlesStandInTheLinesColumns) {
  // Camera 21 bytes, date 13, file name 31, event 6, size 16 right-aligned,
  // two blanks, device 6: the columns of the lines.
  EXPECT_EQ(housekeeping::FormatHeaderLine("Camera", "Date", "File name", "Event", "Size", "Device"),
            "Camera               Date         File name                      Event             Size  Device");
  EXPECT_EQ(housekeeping::FormatFileLine('D', "Car Park", "20261213", 204800 * 1024, "S-090000-100000-90000.AVI"),
            "Car Park             2026/12/13   S-090000-100000-90000.AVI      SCH          204800 KB  D     ");
  // On the window: the header in the lines' font, its first character at
  // the x of the lines' first character.
  TMainFrm w;
  auto* list = all_backup_lines(w);
  auto* head = w.findChild<QLabel*>("BListHeader");
  ASSERT_TRUE(list && head);
  ASSERT_GT(list->count(), 0);
  EXPECT_EQ(head->font(), list->font());
  EXPECT_EQ(head->text().toStdString().substr(0, 27), "Camera               Date  ");
  QStyleOptionViewItem o;
  o.initFrom(list);
  o.rect = list->visualItemRect(list->item(0));
  o.font = list->font();
  o.fontMetrics = QFontMetrics(list->font());
  o.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator;
  const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
  auto line_x = [&] {
    o.rect = list->visualItemRect(list->item(0));
    return list->viewport()
        ->mapTo(&w, QPoint(list->style()->subElementRect(QStyle::SE_ItemViewItemText, &o, list).x() + margin, 0))
        .x();
  };
  auto head_x = [&] { return head->mapTo(&w, QPoint(head->contentsRect().x() + head->indent(), 0)).x(); };
  EXPECT_EQ(head_x(), line_x());
  // Scrolled sideways, the header moves with the lines. The list is made
  // narrower than its lines first: at its own width they fit whole.
  list->setMinimumWidth(0);
  list->setFixedWidth(list->width() / 2);
  QCoreApplication::processEvents();
  list->horizontalScrollBar()->setValue(120);
  QCoreApplication::processEvents();
  ASSERT_EQ(list->horizontalScrollBar()->value(), 120);
  EXPECT_EQ(head_x(), line_x());
}

TEST_F(HousekeepingWholeText, LinesWithChineseTitlesKeepTheirColumnsUnderTheHeaders) {
  // Chinese titles, one cut in the middle of the camera column, beside the
  // ASCII ones: every line's date starts at the same x.
  std::string door25;
  for (int i = 0; i < 25; ++i) door25 += "门";
  add('D', "大门 2", "20261212", "A-101010-101510-00375.AVI", 3);
  add('D', door25, "20261212", "A-111010-111510-00375.AVI", 3);
  TMainFrm w;
  auto* list = all_backup_lines(w);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 5);
  QStyleOptionViewItem o;
  o.initFrom(list);
  o.font = list->font();
  o.fontMetrics = QFontMetrics(list->font());
  o.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator;
  const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
  const int step = QFontMetrics(list->font()).horizontalAdvance(QLatin1Char('0'));
  const QImage shot = list->viewport()->grab().toImage();
  const qreal scale = shot.devicePixelRatio();
  // The first dark pixel from half a digit before the date's column on.
  auto date_ink = [&](int row) {
    o.rect = list->visualItemRect(list->item(row));
    const int x0 = list->style()->subElementRect(QStyle::SE_ItemViewItemText, &o, list).x() + margin;
    for (int x = x0 + 21 * step - step / 2; x < x0 + 24 * step; ++x)
      for (int y = o.rect.top(); y <= o.rect.bottom(); ++y)
        if (qGray(shot.pixel(int(x * scale), int(y * scale))) < 128) return x;
    return -1;
  };
  std::vector<int> xs;
  bool chinese = false;
  for (int row = 0; row < list->count(); ++row) {
    chinese = chinese || list->item(row)->text().contains(QString::fromUtf8("门"));
    xs.push_back(date_ink(row));
  }
  ASSERT_TRUE(chinese);
  ASSERT_GT(xs[0], 0);
  for (int row = 1; row < list->count(); ++row)
    EXPECT_EQ(xs[size_t(row)], xs[0]) << list->item(row)->text().toStdString();
}

}  // namespace
