// Remoteview: the remote video client program.
//   remoteview <server IP address> <camera index from 0> [/switches]
//   remoteview 0
#include <QApplication>
#include <string>
#include <vector>

#include "platform/launch.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/msgbox_qt.h"
#include "remoteview/app/remote_client.h"
#include "remoteview/ui/dialogs_qt.h"
#include "remoteview/ui/main_window.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Remoteview");
  plat::qt::MessagePump pump;
  plat::qt::MessageBoxHost boxes;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // A starter that hands the password over on standard input (the alarm
  // receiver does) keeps it off the command line; it counts as /P.
  if (auto password = plat::take_launch_secret()) args.push_back("/P" + *password);
  remoteview::ui::QtDialogs dialogs;
  remoteview::RemoteClient client(dialogs);
  remoteview::ui::MainWindow window(client, args);
  dialogs.set_owner(&window);
  dialogs.set_client(&client, window.popup_menu());
  window.show();
  return app.exec();
}
