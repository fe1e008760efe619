// Shows the video server's status dialog with one connected client and a few
// log lines, and writes the window to a PNG file.
//   vidhost-status-shot <out.png> [--chinese]
// Needs a display (tools/screenshot-vidhost-status runs it under Xvfb) and a
// $VQL_ROOT to work in.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "vidhost/qt/status_dialog.h"
#include "vidhost/status_window.h"
#include "vidhost/vidhost_app.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out.png> [--chinese]\n", argv[0]);
    return 2;
  }
  QApplication qapp(argc, argv);
  using namespace vidhost;
  status::set_language(argc > 2 && std::strcmp(argv[2], "--chinese") == 0 ? status::Language::Chinese
                                                                              : status::Language::English);
  qt::StatusDialog dialog;
  status::window_start(0);
  status::set_box_checked(status::kBoxRecompress, true);
  {
    ClientSlot& s = app().slots[0];
    std::lock_guard lk(s.mu);
    s.index = 0;
    s.alive = true;
    s.peer_address = "192.168.1.20";
    s.user_name = "operator";
    s.channel = 1;
    s.connect_time = plat::clock().wall();
    status::update_client_list(s);
  }
  log_text(45);
  log_text_with(30, "operator");
  log_text(34);
  status::command(status::kCmdShow);
  QTimer::singleShot(300, [&] {
    const bool ok = dialog.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    qapp.exit(ok ? 0 : 1);
  });
  return qapp.exec();
}
