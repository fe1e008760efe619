// housekeeping-shot OUT_DIR: the window's three pages over the recording
// tree of $VQL_ROOT, written to OUT_DIR/housekeeping-backup.png,
// housekeeping-remove.png and housekeeping-disk.png.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>
#include <QTest>
#include <cstdio>

#include "housekeeping/ui/main_window.h"
#include "platform/program_start.h"

// Drives the real window by widget object names, so its own signal handlers fill the lists, then
// grabs each tab in turn. It returns 2 on wrong usage and 1 at the first picture that cannot be
// saved.
int main(int argc, char** argv) {
  plat::start_program();
  if (argc != 2) {
    std::fprintf(stderr, "usage: housekeeping-shot OUT_DIR\n");
    return 2;
  }
  QApplication app(argc, argv);
  housekeeping::ui::TMainFrm w;
  w.show();
  const QString out = QString::fromLocal8Bit(argv[1]);
  auto pick = [&](const char* name, const QString& text) {
    // A text not in the box gives index -1, which clears the selection.
    if (auto* c = w.findChild<QComboBox*>(name)) c->setCurrentIndex(c->findText(text));
  };
  // Camera goes before date: a camera change refills the dates and leaves none chosen.
  pick("CameraBComb", "All");
  pick("DateBComb", "All");
  // Rows 0, 2, 4 and so on are ticked, and each tick adds to the backup total.
  if (auto* l = w.findChild<QListWidget*>("BDataList"))
    for (int i = 0; i < l->count(); i += 2) l->item(i)->setCheckState(Qt::Checked);
  if (auto* d = w.findChild<QComboBox*>("BackupDisk")) d->setCurrentIndex(d->count() > 1 ? 1 : 0);
  pick("CameraDComb", "All");
  pick("DateDComb", "All");
  pick("FormatDiskComb", "D:");
  const char* names[] = {"housekeeping-backup.png", "housekeeping-remove.png", "housekeeping-disk.png"};
  for (int page = 0; page < 3; ++page) {
    w.tabs()->setCurrentIndex(page);
    // Runs the event loop briefly so the new page can settle before the grab.
    QTest::qWait(50);
    if (!w.grab().save(out + "/" + names[page])) {
      std::fprintf(stderr, "housekeeping-shot: cannot write %s\n", names[page]);
      return 1;
    }
  }
  return 0;
}
