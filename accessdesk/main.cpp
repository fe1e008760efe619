// Accessdesk, the administration program of the video server: its users,
// password protection, per-channel address lists and bandwidth limits.
//   accessdesk [<operator> <applet window> <recorder window>]
// A running copy is woken instead of starting a second one.
#include <QApplication>

#include "accessdesk/ui/forms.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/msgbox_qt.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  if (accessdesk::ProgramWindow::WakeRunningCopy()) return 0;
  QApplication app(argc, argv);
  plat::qt::MessagePump pump;
  plat::qt::MessageBoxHost boxes;
  accessdesk::NetworkLookup lookup;
  accessdesk::ui::TAccessdeskForm form(std::vector<std::string>(argv, argv + argc), lookup);
  if (!form.created()) return 1;
  QObject::connect(&form, &QDialog::finished, &app, &QApplication::quit);
  form.show();
  return app.exec();
}
