// Tiltpad: the PTZ keypad.
//   tiltpad <computer name>   local mode (as the recorder starts it)
//   tiltpad                   asks for a server and a user
// A keypad started from the same executable that already runs is brought to
// the front instead.
#include <QApplication>

#include "platform/qt/message_pump.h"
#include "platform/qt/msgbox_qt.h"
#include "tiltpad/ui/keypad_window.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  if (tiltpad::Keypad::WakeRunningCopy()) return 0;
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tiltpad");
  plat::qt::MessagePump pump;
  plat::qt::MessageBoxHost boxes;
  std::vector<std::string> args(argv + 1, argv + argc);
  tiltpad::ui::TMainPTZForm form(args);
  QObject::connect(&form, &tiltpad::ui::TMainPTZForm::closed, &app, &QApplication::quit, Qt::QueuedConnection);
  form.show();
  form.start();
  return app.exec();
}
