// The applet program with a hand on its windows, for the tests in which the
// real recorder starts the applet as its child: the same library entry as
// the program vqlcfg, while QTest keys and clicks play the operator from a
// script. The script is the file $VQLCFG_DRIVE, one action a line; action n
// starts once the test has made the file $VQL_ROOT/go-<n>, so that the test
// can look at the recorder between actions:
//   logon <operator> <password>   chooses the operator in the list with the
//                                 keyboard, types the password, clicks OK
//   setup <caption>               reports the tool list, clicks the caption, Setup
//   close                         the configuration window's close box
//   cancel                        the shown window's Cancel button
// What it sees goes to $VQL_ROOT/driven.out: "box <text>" per message box,
// "tools <caption>|<caption>..." at setup, "done <n>" after each action and
// "end" when the open request has returned. After two minutes it closes its
// windows and ends.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/msgbox.h"
#include "vqlcfg/app/cpl.h"
#include "platform/program_start.h"

namespace {

std::filesystem::path g_root;

void report(const std::string& line) { std::ofstream(g_root / "driven.out", std::ios::app) << line << '\n'; }

QWidget* shown(const char* name) {
  QWidget* w = QApplication::activeModalWidget();
  return w && w->isVisible() && w->objectName() == name ? w : nullptr;
}

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center()); }

// One action; false while its window is not there yet.
bool act(const std::vector<std::string>& a) {
  if (a.empty()) return true;
  if (a[0] == "logon" && a.size() >= 2) {
    QWidget* w = shown("LogonForm");
    if (!w) return false;
    auto* list = w->findChild<QComboBox*>("OperatorList");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < list->count() && list->currentText().toStdString() != a[1]; ++i)
      QTest::keyClick(list, Qt::Key_Down);
    auto* edit = w->findChild<QLineEdit*>("PassWordEdit");
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromStdString(a.size() > 2 ? a[2] : ""));
    click(w->findChild<QPushButton*>("SureButton"));
    return true;
  }
  if (a[0] == "setup" && a.size() >= 2) {
    QWidget* w = shown("ConfigForm");
    if (!w) return false;
    auto* list = w->findChild<QListWidget*>("OptionListBox");
    std::string tools;
    int row = -1;
    for (int i = 0; i < list->count(); ++i) {
      const std::string c = list->item(i)->text().toStdString();
      tools += (i ? "|" : "") + c;
      if (c == a[1]) row = i;
    }
    report("tools " + tools);
    if (row >= 0)
      QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                        list->visualItemRect(list->item(row)).center());
    click(w->findChild<QPushButton*>("SureButton"));
    return true;
  }
  if (a[0] == "close") {
    QWidget* w = shown("ConfigForm");
    if (!w) return false;
    w->close();
    return true;
  }
  if (a[0] == "cancel") {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return false;
    click(w->findChild<QPushButton*>("CancelButton"));
    return true;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  const char* root = std::getenv("VQL_ROOT");
  const char* script = std::getenv("VQLCFG_DRIVE");
  if (root == nullptr || script == nullptr) return 2;
  g_root = root;
  std::vector<std::vector<std::string>> actions;
  {
    std::ifstream f(script);
    for (std::string line; std::getline(f, line);) {
      std::istringstream words(line);
      std::vector<std::string> a;
      for (std::string w; words >> w;) a.push_back(w);
      actions.push_back(a);
    }
  }
  QApplication app(argc, argv);
  plat::set_message_box_answerer([](std::string_view text, std::string_view, unsigned) {
    report("box " + std::string(text));
    return plat::IDOK;
  });
  size_t next = 0;
  QTimer timer;
  // A test that went away leaves no applet behind: after two minutes the
  // shown windows are closed.
  QElapsedTimer alive;
  alive.start();
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (alive.elapsed() > 120000) {
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
      return;
    }
    if (next >= actions.size() || !std::filesystem::exists(g_root / ("go-" + std::to_string(next + 1)))) return;
    if (act(actions[next])) report("done " + std::to_string(++next));
  });
  timer.start(10);
  CPlApplet(0, vqlcfg::CPL_INIT, 0, 0);
  CPlApplet(0, vqlcfg::CPL_DBLCLK, 0, 0);
  report("end");
  return 0;
}
