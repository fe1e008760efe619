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
#include <QLabel>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/qt/message_pump.h"
#include "platform/qt/msgbox_qt.h"
#include "recstation/app/main_form.h"
#include "recstation/app/program.h"

namespace {

bool display_present() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && *qpa) return std::strcmp(qpa, "offscreen") != 0 && std::strcmp(qpa, "minimal") != 0;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// Until the main screen exists: a plain window that carries the caption and
// the clock, so that a windowed run shows that the recorder is up.
class PlainScreen final : public rec::MainScreen {
 public:
  PlainScreen() {
    label_.setAlignment(Qt::AlignCenter);
    label_.resize(1024, 768);
    label_.show();
  }
  void SetCaption(const std::string& caption) override {
    caption_ = caption;
    label_.setWindowTitle(QString::fromStdString(caption));
    label_.setText(QString::fromStdString(caption_ + "\n\n" + clock_));
  }
  void SetClock(const std::string& text) override {
    clock_ = text;
    for (char& c : clock_) if (c == '\r') c = '\n';
    label_.setText(QString::fromStdString(caption_ + "\n\n" + clock_));
  }
  void Wake() override {
    label_.showNormal();
    label_.raise();
    label_.activateWindow();
  }

 private:
  QLabel label_;
  std::string caption_, clock_;
};

}  // namespace

int main(int argc, char** argv) {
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
  QApplication app(argc, argv);
  plat::qt::MessagePump pump;
  plat::qt::MessageBoxHost boxes;
  std::unique_ptr<PlainScreen> screen;
  rec::ProgramOptions o;
  o.headless = false;
  o.make_screen = [&screen]() -> rec::MainScreen* {
    screen = std::make_unique<PlainScreen>();
    return screen.get();
  };
  o.run_loop = [&app](rec::TMainFrm& form) {
    app.exec();
    return form.exit_code();
  };
  return rec::RunRecstation(o);
}
