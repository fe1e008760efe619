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
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>
#include <cstring>

#include "platform/qt/geometry_probe.h"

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
    const bool away = faults.contains("--away");
    connect(open, &QPushButton::clicked, this, [this, away] {
      QDialog dlg(this);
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
  QApplication app(argc, argv);
  plat::qt::install_geometry_probe();
  bool refuse = false;
  QStringList faults;
  for (int i = 1; i < argc; ++i) {
    refuse = refuse || std::strcmp(argv[i], "--refuse-close") == 0;
    faults << QString::fromUtf8(argv[i]);
  }
  Probe w(refuse, faults);
  w.show();
  return app.exec();
}
