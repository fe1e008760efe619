// Connects the remote client's main window to a running video server, waits
// for the live picture and writes the window to a PNG file.
//   remoteview-shot <IP>:<port> <camera from 1> <out.png>
// Runs on Qt's offscreen platform; works in $VQL_ROOT.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/qt/message_pump.h"
#include "remoteview/app/remote_client.h"
#include "remoteview/ui/dialogs_qt.h"
#include "remoteview/ui/main_window.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <IP>:<port> <camera from 1> <out.png>\n", argv[0]);
    return 2;
  }
  const std::string target = argv[1];
  const size_t colon = target.rfind(':');
  const std::string ip = colon == std::string::npos ? target : target.substr(0, colon);
  const int port = colon == std::string::npos ? 1999 : std::atoi(target.c_str() + colon + 1);
  const int camera = std::atoi(argv[2]);
  QApplication app(argc, argv);
  plat::qt::MessagePump pump;
  remoteview::ui::QtDialogs dialogs;
  remoteview::RemoteClient client(dialogs);
  client.set_server_port(uint16_t(port));
  remoteview::ui::MainWindow window(client, {ip, std::to_string(camera > 0 ? camera - 1 : 0)});
  dialogs.set_owner(&window);
  dialogs.set_client(&client, window.popup_menu());
  window.show();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int rc = 1;
  int pictures_after = -1;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // A few pictures after the first, so that the window shows a settled one.
    if (client.model().has_picture && pictures_after < 0) pictures_after = 10;
    if (pictures_after > 0 && --pictures_after == 0) {
      window.refresh();
      rc = window.grab().save(QString::fromLocal8Bit(argv[3]), "PNG") ? 0 : 1;
      app.exit(rc);
    } else if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "no picture arrived\n");
      for (const auto& l : client.model().log) std::fprintf(stderr, "  %s\n", l.c_str());
      std::fprintf(stderr, "  info: %s\n", client.model().info.c_str());
      app.exit(1);
    }
  });
  poll.start(50);
  app.exec();
  return rc;
}
