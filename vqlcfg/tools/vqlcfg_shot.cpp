// vqlcfg-shot OUT_DIR: writes the applet's logon window (vqlcfg-logon.png)
// and its configuration window after SUPER's logon (vqlcfg-config.png). Run
// in a throw-away $VQL_ROOT (tools/screenshot-vqlcfg): it writes a small site
// there first, the recorder's operators SUPER and DEMO, its WorkingDir and a
// tool list, then opens the applet through its entry as the program does.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/registry.h"
#include "recstation/app/operator_record.h"
#include "vqlcfg/app/applet.h"
#include "vqlcfg/app/cpl.h"
#include "platform/program_start.h"

namespace {

bool write_site() {
  auto ops = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
  auto rec_key = plat::RegKey::open(plat::RegRoot::Users, vqlcfg::kRecorderKey, true);
  if (!ops || !rec_key) return false;
  for (auto [name, rights] : {std::pair{"SUPER", 0u}, std::pair{"DEMO", 1u}}) {
    const auto b = rec::MakeOperatorRecord(rights, "demo").bytes();
    if (!ops->write_binary(name, b.data(), b.size())) return false;
  }
  return rec_key->write_string("WorkingDir", "C:\\Vql-Video") && plat::create_directories("C:\\Vql-Video\\Configuration") &&
         plat::replace_file_atomic("C:\\Vql-Video\\VQLConfg.txt",
                                   "Cameras\tLensdesk.exe\t1\r\nRecording\tTapeplan.exe\t2\r\n"
                                   "Options\tPrefdesk.exe\t3\r\nUsers\tAccessdesk.exe\t10\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  if (argc != 2) {
    std::fprintf(stderr, "usage: vqlcfg-shot OUT_DIR\n");
    return 2;
  }
  QApplication app(argc, argv);
  if (!write_site()) {
    std::fprintf(stderr, "vqlcfg-shot: cannot write the site under $VQL_ROOT\n");
    return 1;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  int saved = 0;
  bool logon_done = false;
  QTimer step;
  QObject::connect(&step, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || !w->isVisible()) return;
    if (w->objectName() == "LogonForm" && !logon_done) {
      logon_done = true;
      w->findChild<QLineEdit*>("PassWordEdit")->setText("demo");
      if (w->grab().save(out.filePath("vqlcfg-logon.png"), "PNG")) ++saved;
      w->findChild<QPushButton*>("SureButton")->click();
    } else if (w->objectName() == "ConfigForm") {
      auto* list = w->findChild<QListWidget*>("OptionListBox");
      list->setCurrentRow(3);
      if (w->grab().save(out.filePath("vqlcfg-config.png"), "PNG")) ++saved;
      w->findChild<QPushButton*>("CancelButton")->click();
    }
  });
  step.start(100);
  CPlApplet(0, vqlcfg::CPL_DBLCLK, 0, 0);
  std::printf("%d windows written to %s\n", saved, argv[1]);
  return saved == 2 ? 0 : 1;
}
