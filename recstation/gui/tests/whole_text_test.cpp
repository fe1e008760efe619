// The exit dialog shows its question and every button's caption whole in the
// recorder's font, with and without the desktop right, and the buttons read
// power off, restart, leave the program and Cancel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <filesystem>

#include "platform/qt/testing/offscreen_app.h"
#include "platform/qt/testing/text_fit.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/main_form.h"
#include "recstation/app/operator_record.h"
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

}  // namespace
