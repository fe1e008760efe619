// recstation: the recorder.
//
//   recstation [--headless]
//
// With a display it shows its main window; with --headless, or when there is
// no display, it runs the same logic with no window drawn: message boxes are
// logged and answered with their default button, and it prints where it
// records and the port its video server listens on. SIGTERM or Ctrl-C closes
// it in order.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/qt/message_pump.h"
#include "platform/termination.h"
#include "platform/qt/msgbox_qt.h"
#include "recstation/app/main_form.h"
#include "recstation/app/program.h"
#include "recstation/gui/program_screen.h"
#include "platform/program_start.h"

namespace {

bool display_present() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && *qpa) return std::strcmp(qpa, "offscreen") != 0 && std::strcmp(qpa, "minimal") != 0;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else {
      std::fprintf(stderr, "usage: recstation [--headless]\n");
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (headless || !display_present()) {
    rec::ProgramOptions o;
    o.headless = true;
    return rec::RunRecstation(o);
  }
  // Qt starts threads of its own (the display connection's reader); they
  // are made with SIGTERM and SIGINT blocked, so that the signals reach the
  // recorder's watcher and close it in order rather than end it at once.
  plat::watch_termination_requests([](int) {});
  QApplication app(argc, argv);
  plat::stop_watching_termination_requests();
  plat::qt::MessagePump pump;
  plat::qt::MessageBoxHost boxes;
  // The main screen; the main window builds it once the cards are known.
  rec::gui::ProgramScreen screen;
  rec::ProgramOptions o = screen.program_options();
  o.run_loop = [&app](rec::TMainFrm& form) {
    app.exec();
    return form.exit_code();
  };
  return rec::RunRecstation(o);
}
