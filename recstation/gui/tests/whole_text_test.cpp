// The exit dialog shows its question and every button's caption whole in the
// recorder's font, with and without the desktop right, and the buttons read
// power off, restart, leave the program and Cancel. The main screen shows its
// clock, operator and disk-use labels whole at their longest contents.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <filesystem>

#include "platform/qt/testing/offscreen_app.h"
#include "platform/qt/testing/text_fit.h"
#include "components/testing/kos_text_room.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/main_form.h"
#include "recstation/app/main_rights.h"
#include "recstation/app/operator_record.h"
#include "recstation/gui/main_screen.h"
#include "recstation/gui/main_window_commands.h"
#include "recstation/state/resource_module.h"

namespace {

class ExitDialogWholeText : public ::testing::Test {
 protected:
  void SetUp() override {
    vqltest::qt_app();
    std::filesystem::create_directories(root_.path() / "C" / "Vql-Video");
    std::filesystem::copy_file(RECSTATION_VQLDAT, root_.path() / "C" / "Vql-Video" / "Vql.Dat");
    ASSERT_TRUE(rec::resource_module().LoadResourceModule());
  }
  // The dialog's buttons from left to right, "caption (default)".
  static std::string buttons(QDialog* d) {
    std::vector<QPushButton*> list;
    for (QPushButton* b : d->findChildren<QPushButton*>()) list.push_back(b);
    std::sort(list.begin(), list.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    std::string out;
    for (QPushButton* b : list)
      out += (out.empty() ? "" : ", ") + b->text().toStdString() + (b->isDefault() ? " (default)" : "");
    return out;
  }
  vqltest::TempRoot root_;
};

TEST_F(ExitDialogWholeText, WithTheDesktopRight) {
  int chosen = -1;
  std::unique_ptr<QDialog> d(rec::gui::MakeExitDialog(nullptr, rec::ExitDialogButtons(rec::RightDesktop), &chosen));
  d->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(d->windowTitle().toStdString(), "Exit");
  EXPECT_EQ(d->findChild<QLabel*>()->text().toStdString(), "Are you sure you want to exit?");
  EXPECT_EQ(buttons(d.get()), "Power off (default), Restart, Exit program, Cancel");
  EXPECT_EQ(vqltest::text_fit_report(d.get()), "");
}

TEST_F(ExitDialogWholeText, WithoutTheDesktopRight) {
  int chosen = -1;
  std::unique_ptr<QDialog> d(rec::gui::MakeExitDialog(nullptr, rec::ExitDialogButtons(rec::RightExit), &chosen));
  d->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(buttons(d.get()), "Power off (default), Cancel");
  EXPECT_EQ(vqltest::text_fit_report(d.get()), "");
}

// The main screen on its own, with the recorder's texts.
struct ScreenHooks : rec::gui::MainScreenHooks {
  rec::ChannelRecordStates* states = nullptr;
  // Full recording drives of 7.5 TB in all: the widest percentage, and the
  // hint's figures at their largest.
  rec::DiskSizes sizes{7864320, 0};
  uint8_t CameraState(int c) override { return c <= 16 ? rec::kCameraUsable : rec::kCameraNone; }
  void ShowCamera(int c) override { (*states)[size_t(c)].Shown = true; }
  void HideCamera(int c) override { (*states)[size_t(c)].Shown = false; }
  bool MotionDialogOpen(int) override { return false; }
  bool MaskDialogOpen(int) override { return false; }
  rec::DiskSizes DiskSizesNow() override { return sizes; }
  void RedisplayCamera(int) override {}
  bool Handle(const std::string&, int) override { return false; }
  void LayoutChanged() override {}
  void CloseRequested() override {}
  bool CameraButtonAllowed(bool) override { return true; }
};

class MainScreenWholeText : public ExitDialogWholeText {
 protected:
  void SetUp() override {
    ExitDialogWholeText::SetUp();
    hooks_.states = &states_;
    panes_.table = rec::DefaultPaneAssignment([this](int c) { return hooks_.CameraState(c); });
    screen_ = std::make_unique<rec::gui::MainScreenWidget>(
        rec::gui::MainScreenState{config_, states_, panes_, {}, false, 100, "2026-12-14 08:00"}, hooks_);
    screen_->show();
    QCoreApplication::processEvents();
  }
  std::string report() {
    vqltest::TextFitOptions o;
    o.custom = kos_text_room;
    return vqltest::text_fit_report(screen_.get(), o);
  }
  rec::ConfigStore config_;
  rec::ChannelRecordStates states_;
  rec::DisplayPanes panes_;
  ScreenHooks hooks_;
  std::unique_ptr<rec::gui::MainScreenWidget> screen_;
};

// The clock at its widest (the 12-hour form adds " AM" or " PM" to the time),
// an operator with a long name logged in, the drives full.
TEST_F(MainScreenWholeText, ClockOperatorAndDiskUseShowWhole) {
  plat::LocalTime t;
  t.year = 2028;
  t.month = 12;
  t.day = 28;
  t.hour = 20;
  t.minute = 58;
  t.second = 58;
  screen_->SetClock(rec::ClockText(t, false));
  EXPECT_EQ(screen_->ClockLabel()->text().toStdString(), "2028-12-28\n20:58:58");
  EXPECT_EQ(report(), "");
  for (int hour : {8, 20}) {
    t.hour = hour;
    screen_->SetClock(rec::ClockText(t, true));
    EXPECT_EQ(report(), "") << screen_->ClockLabel()->text().toStdString();
  }
  EXPECT_EQ(screen_->ClockLabel()->text().toStdString(), "2028-12-28\n08:58:58 PM");
  // A long operator name, as logged in.
  screen_->UserLabel()->setText(QString::fromStdString(rec::UserCaption("SUPERVISOR_01")));
  EXPECT_EQ(screen_->UserLabel()->text().toStdString(), "User: SUPERVISOR_01");
  screen_->ShowDiskUse(100, true);
  EXPECT_EQ(screen_->DiskLabel()->text().toStdString(), "100%");
  EXPECT_EQ(screen_->DiskLabel()->toolTip().toStdString(),
            "Recording drives: 7680.0 GB in all, 7680.0 GB used (100%), 0.0 GB free");
  EXPECT_EQ(report(), "");
}

// Nobody logged in: the operator label shows its caption alone.
TEST_F(MainScreenWholeText, TheLabelsBeforeALogin) {
  EXPECT_EQ(screen_->UserLabel()->text().toStdString(), "User: ");
  EXPECT_EQ(screen_->DiskLabel()->text().toStdString(), "100%");
  EXPECT_EQ(report(), "");
}

}  // namespace
