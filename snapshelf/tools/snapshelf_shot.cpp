// snapshelf-shot OUT_DIR: the photo manager's window over a folder of
// snapshots, and its report's print preview, written as
// OUT_DIR/snapshelf.png and OUT_DIR/snapshelf-preview.png. Runs on any Qt
// platform (tools/screenshot-snapshelf picks the offscreen one).
#include <QApplication>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTest>
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/qt/message_pump.h"
#include "snapshelf/logic/photo_list.h"
#include "snapshelf/ui/main_window.h"
#include "platform/program_start.h"

namespace {

// Says a printer is there and keeps the preview open long enough to grab it.
class ShotPrompts final : public snapshelf::ui::Prompts {
 public:
  explicit ShotPrompts(QString out) : out_(std::move(out)) {}
  QString AskSaveName(QWidget*) override { return {}; }
  bool PrinterInstalled() override { return true; }
  bool AskPrint(QWidget*, QPrinter&) override { return false; }
  void ShowPreview(QWidget* parent, QPrinter& printer, const std::function<void(QPrinter*)>& paint) override {
    QPrintPreviewDialog dlg(&printer, parent);
    QObject::connect(&dlg, &QPrintPreviewDialog::paintRequested, &dlg, [&](QPrinter* p) { paint(p); });
    dlg.resize(800, 900);
    dlg.show();
    QTest::qWait(300);
    ok = dlg.grab().save(out_);
    dlg.close();
  }
  void AskPageSetup(QWidget*, QPrinter&) override {}
  bool ok = false;

 private:
  QString out_;
};

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  if (argc != 3) {
    std::fprintf(stderr, "usage: snapshelf-shot PHOTO_FOLDER OUT_DIR\n");
    return 2;
  }
  QApplication app(argc, argv);
  plat::qt::MessagePump pump;
  const QString out = QString::fromLocal8Bit(argv[2]);
  ShotPrompts prompts(out + "/snapshelf-preview.png");
  snapshelf::ui::TForm1 window(snapshelf::PhotoFolder({argv[1]}), prompts);
  // The screen the system is made for, whatever the platform's own.
  window.setGeometry(0, 0, 1024, 768);
  window.show();
  QTest::qWait(300);
  if (!window.grab().save(out + "/snapshelf.png")) return 1;
  window.V1Click();
  return prompts.ok ? 0 : 1;
}
