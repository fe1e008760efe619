// Bellwatch: the alarm receiver, a tray program that takes alarm records on
// TCP port 9002.
//   bellwatch [/S]     /S: alarms do not bring the window out of the tray
#include <QApplication>
#include <string>
#include <vector>

#include "bellwatch/ui/main_window.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/msgbox_qt.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8("报警远传接收器"));
  // The window hides to the tray; only "Exit" ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  plat::qt::MessagePump pump;
  plat::qt::MessageBoxHost boxes;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  bellwatch::ui::MainWindow window;
  window.start(args);
  return app.exec();
}
