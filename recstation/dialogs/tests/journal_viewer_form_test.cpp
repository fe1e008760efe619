// The journal viewer form on the offscreen platform: the day it shows, its
// buttons and date picker, and how lines are drawn.
#include "recstation/dialogs/journal_viewer_form.h"

#include <QDateEdit>
#include <QListWidget>
#include <QTest>
#include <memory>

#include "platform/clock.h"
#include "platform/files.h"
#include "recstation/dialogs/recorder_dialogs.h"
#include "recstation/dialogs/tests/dialog_fixture.h"

namespace {

using rec::ui::JournalViewer;

class JournalViewerFormTest : public rectest::DialogFixture {
 protected:
  // The viewer reads the day from the platform's clock: a clock that stands
  // still at noon keeps the day the test writes and the day the viewer shows
  // the same, whenever the test runs.
  void SetUp() override {
    DialogFixture::SetUp();
    plat::LocalTime noon;
    noon.year = 2026;
    noon.month = 3;
    noon.day = 2;
    noon.hour = 12;
    clock_ = std::make_unique<plat::VirtualClock>(plat::from_local(noon));
    plat::set_clock(clock_.get());
    today = rec::date_only(plat::local_time());
    ASSERT_TRUE(plat::create_directories(rec::JournalDir()));
    std::string bytes;
    for (int back = 3; back >= 0; --back) {
      plat::LocalTime t = rec::add_days(today, -back);
      t.hour = 10;
      bytes += rec::FormatJournalLine(t, "SUPER", "day " + std::to_string(back) + " late");
      t.hour = 9;
      bytes += rec::FormatJournalLine(t, "SUPER", back == 0 ? rec::TextByNumber(81) : "day " + std::to_string(back));
    }
    ASSERT_TRUE(plat::replace_file_atomic(rec::OperateJournalPath(2, ".drv"), bytes));
    const std::string ini = "[Operate]\r\nLastFile=2\r\nStartTime_2=" + rec::format_ini_date(rec::add_days(today, -3)) +
                            "\r\nEndTime_2=" + rec::format_ini_date(today) + "\r\n";
    ASSERT_TRUE(plat::replace_file_atomic(rec::kVqlSystemIni, ini));
  }
  void TearDown() override {
    if (JournalViewer* v = rec::ui::journal_viewer()) v->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    plat::set_clock(nullptr);
    DialogFixture::TearDown();
  }
  static QStringList items(JournalViewer* v) {
    QStringList out;
    for (int i = 0; i < v->list()->count(); ++i) out << v->list()->item(i)->text();
    return out;
  }
  std::unique_ptr<plat::VirtualClock> clock_;
  plat::LocalTime today;
};

TEST_F(JournalViewerFormTest, ShowsTodayFirstAndStepsThroughDays) {
  JournalViewer* v = rec::ui::OpenJournalViewer(services);
  EXPECT_EQ(rec::ui::OpenJournalViewer(services), v);
  EXPECT_EQ(v->size(), QSize(697, 561));
  EXPECT_EQ(v->list()->geometry(), QRect(40, 30, 615, 475));
  EXPECT_EQ(v->windowTitle().toStdString(),
            rec::TextByNumber(52) + " (" + rec::TextByNumber(60) + ":" + rec::format_ini_date(today) + ")");
  EXPECT_EQ(items(v), (QStringList{"[09:00:00][SUPER     ]Recorder started.", "[10:00:00][SUPER     ]day 0 late"}));
  v->next_button()->click();  // on today: nothing changes
  EXPECT_EQ(v->days().DayOffset(), 0);
  EXPECT_EQ(items(v).size(), 2);
  for (int i = 0; i < 3; ++i) v->previous_button()->click();
  const QStringList three_back = items(v);
  EXPECT_EQ(three_back, (QStringList{"[09:00:00][SUPER     ]day 3", "[10:00:00][SUPER     ]day 3 late"}));
  v->next_button()->click();
  EXPECT_EQ(v->days().DayOffset(), -2);
  v->today_button()->click();
  EXPECT_EQ(v->days().DayOffset(), 0);
  // Picking the date three days back shows the same day.
  v->date_picker()->setDate(v->date_picker()->date().addDays(-3));
  EXPECT_EQ(v->days().DayOffset(), -3);
  EXPECT_EQ(items(v), three_back);
  // The picker allows no day after today.
  EXPECT_EQ(v->date_picker()->maximumDate(), QDate(today.year, today.month, today.day));
  v->close_button()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(rec::ui::journal_viewer(), nullptr);
}

TEST_F(JournalViewerFormTest, StartUpLinesAreMarked) {
  EXPECT_EQ(rec::LookOfJournalLine("[09:00:00][SUPER     ]Recorder started."), rec::JournalLineLook::StartUp);
  EXPECT_EQ(rec::LookOfJournalLine("[09:00:00][SUPER     ]day 1"), rec::JournalLineLook::Normal);
  JournalViewer* v = rec::ui::OpenJournalViewer(services);
  v->show();
  const QImage shot = v->list()->grab().toImage();
  // The first row (the start-up line) has the sky-blue background.
  EXPECT_EQ(shot.pixelColor(600, 8), QColor(0xA6, 0xCA, 0xF0));
  EXPECT_NE(shot.pixelColor(600, 24), QColor(0xA6, 0xCA, 0xF0));
}

// A start after an abnormal end is the line the viewer draws in red: its
// text holds text 138.
TEST_F(JournalViewerFormTest, StartsAfterAnAbnormalEndAreDrawnRed) {
  const std::string crash = "Started after an abnormal end (controller status normal).";
  EXPECT_EQ(rec::LookOfJournalLine("[11:00:00][UNLOGIN   ]" + crash), rec::JournalLineLook::Alert);
  EXPECT_EQ(rec::LookOfJournalLine("[11:00:00][UNLOGIN   ]Started after an abnormal end (controller status 3)."),
            rec::JournalLineLook::Alert);
  plat::LocalTime t = today;
  t.hour = 11;
  std::string bytes = plat::read_file(rec::OperateJournalPath(2, ".drv"), 64u << 20).value_or("");
  ASSERT_FALSE(bytes.empty());
  bytes += rec::FormatJournalLine(t, "UNLOGIN", crash);
  ASSERT_TRUE(plat::replace_file_atomic(rec::OperateJournalPath(2, ".drv"), bytes));
  JournalViewer* v = rec::ui::OpenJournalViewer(services);
  v->show();
  ASSERT_EQ(items(v), (QStringList{"[09:00:00][SUPER     ]Recorder started.", "[10:00:00][SUPER     ]day 0 late",
                                   "[11:00:00][UNLOGIN   ]" + QString::fromStdString(crash)}));
  const QImage shot = v->list()->grab().toImage();
  // Row 3 (y 32..47) is written in red on the list's white; row 2 in black.
  auto reds = [&](int top) {
    int n = 0;
    for (int y = top; y < top + 16; ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++n;
      }
    return n;
  };
  EXPECT_GT(reds(32), 50);
  EXPECT_EQ(reds(16), 0);
}

}  // namespace
