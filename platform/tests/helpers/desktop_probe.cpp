// desktop-probe: a small window for the desktop helper's own tests. It says
// on standard output what a user did to it:
//   "typed: <text>"            Return in its line edit
//   "dialog: accepted|rejected" its dialog (the "Open" button) ended
//   "close refused"            a close request while started with --refuse-close
//   "main closed"              its window closed
// Its window's area is plain red, so a grab of the screen can find it.
// For the geometry check's own tests it can be laid out wrongly:
//   --overlap       a second button lies over "Open"
//   --cut           a button reaches out of the window's right edge
//   --tall          the window is 1200 pixels high
//   --away          its dialog opens at the screen's top left, away from it
//   --orphan        its dialog has no parent (Qt makes it transient for the
//                   program's hidden client leader); with --away it opens
//                   away from the window too
//   --tabs          a tab page below the buttons, with two buttons in it
//                   that lie over one another
//   --raw-box       "Open" shows a bare message box of 16 lines of 240
//                   characters (as tall as Qt wraps them)
//   --box           "Open" shows the platform's message box with the same
//                   text (prints "box: <answer>" when it ends); with
//                   --one-line one line of 6000 characters instead, with
//                   --chinese 40 lines of Chinese
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QTabWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>
#include <cstring>

#include "platform/msgbox.h"
#include "platform/qt/geometry_probe.h"
#include "platform/qt/msgbox_qt.h"
#include "platform/program_start.h"

namespace {

void say(const QString& s) {
  std::printf("%s\n", s.toUtf8().constData());
  std::fflush(stdout);
}

class Probe : public QMainWindow {
 public:
  Probe(bool refuse, const QStringList& faults) : refuse_(refuse) {
    setWindowTitle("Desktop probe");
    auto* central = new QWidget(this);
    central->setAutoFillBackground(true);
    QPalette pal = central->palette();
    pal.setColor(QPalette::Window, Qt::red);
    central->setPalette(pal);
    setCentralWidget(central);
    auto* open = new QPushButton("Open", central);
    open->setGeometry(10, 10, 100, 30);
    auto* edit = new QLineEdit(central);
    edit->setGeometry(10, 50, 280, 30);
    edit->setFocus();
    connect(edit, &QLineEdit::returnPressed, this, [edit] { say("typed: " + edit->text()); });
    if (faults.contains("--overlap")) (new QPushButton("Over", central))->setGeometry(90, 20, 60, 30);
    if (faults.contains("--cut")) (new QPushButton("Cut", central))->setGeometry(250, 10, 100, 30);
    if (faults.contains("--tabs")) {
      auto* tabs = new QTabWidget(central);
      tabs->setObjectName("Tabs");
      auto* page = new QWidget;
      page->setObjectName("Page");
      (new QPushButton("Inside", page))->setGeometry(10, 10, 100, 30);
      (new QPushButton("Under", page))->setGeometry(60, 20, 100, 30);
      tabs->addTab(page, "Page");
      tabs->setGeometry(10, 90, 280, 100);
    }
    const bool away = faults.contains("--away");
    const bool orphan = faults.contains("--orphan");
    // 16 lines of 240 characters, words of a disk tool's output.
    QStringList lines;
    for (int i = 0; i < 16; ++i) {
      QString line = QString("%1: ").arg(i + 1, 2, 10, QChar('0'));
      while (line.size() < 240) line += "sector 0x0001f3c0 read retried on /dev/sdb1 ";
      lines << line.left(240);
    }
    const QString long_text = lines.join('\n');
    if (faults.contains("--raw-box")) {
      connect(open, &QPushButton::clicked, this, [this, long_text] {
        QMessageBox::warning(this, "Probe box", long_text);
      });
      resize(300, 200);
      return;
    }
    // Other long texts for the platform's box: one line of 6000 characters
    // with no line break, and 40 lines of Chinese.
    QString box_text = long_text;
    if (faults.contains("--one-line")) {
      box_text.clear();
      while (box_text.size() < 6000) box_text += "D:\\Vql-Video\\Image\\North-Gate-Recorder-192.168.100.200 ";
      box_text.truncate(6000);
    }
    if (faults.contains("--chinese")) {
      QStringList chinese;
      for (int i = 0; i < 40; ++i) chinese << QString("%1 ").arg(i + 1) + QString("摄像机录像备份失败，源文件保留。").repeated(8);
      box_text = chinese.join('\n');
    }
    if (faults.contains("--box")) {
      connect(open, &QPushButton::clicked, this, [box_text] {
        const int r = plat::message_box(box_text.toStdString(), "Probe box", plat::MB_OKCANCEL | plat::MB_ICONWARNING);
        say(QString("box: %1").arg(r));
      });
      resize(300, 200);
      return;
    }
    connect(open, &QPushButton::clicked, this, [this, away, orphan] {
      QDialog dlg(orphan ? nullptr : this);
      dlg.setWindowTitle("Probe dialog");
      auto* lay = new QVBoxLayout(&dlg);
      lay->addWidget(new QLineEdit(&dlg));
      auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
      connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
      connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
      lay->addWidget(box);
      if (away) {
        dlg.show();
        dlg.windowHandle()->setFramePosition(QPoint(0, 0));
      }
      say(dlg.exec() == QDialog::Accepted ? "dialog: accepted" : "dialog: rejected");
    });
    resize(300, faults.contains("--tall") ? 1200 : 200);
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (refuse_) {
      say("close refused");
      e->ignore();
      return;
    }
    say("main closed");
    e->accept();
  }

 private:
  bool refuse_;
};

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  QApplication app(argc, argv);
  plat::qt::install_geometry_probe();
  bool refuse = false;
  QStringList faults;
  for (int i = 1; i < argc; ++i) {
    refuse = refuse || std::strcmp(argv[i], "--refuse-close") == 0;
    faults << QString::fromUtf8(argv[i]);
  }
  plat::qt::MessageBoxHost boxes;
  Probe w(refuse, faults);
  w.show();
  return app.exec();
}
