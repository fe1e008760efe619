// Reeldesk (and, built with REELDESK_SOLO, Reelsolo): the playback program.
//   Reeldesk <recorder window> <message> <id> <operator> [<unused> 0]
// A running copy of either build is brought to the front instead.
#include <QApplication>
#include <QScreen>

#include "platform/qt/message_pump.h"
#include "platform/qt/msgbox_qt.h"
#include "reeldesk/ui/main_form.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  if (reeldesk::PlaybackMain::WakeRunningCopy()) return 0;
  QApplication app(argc, argv);
  plat::qt::MessagePump pump;
  plat::qt::MessageBoxHost boxes;
  std::vector<std::string> args(argv, argv + argc);
#ifdef REELDESK_SOLO
  reeldesk::ui::TMainForm form(reeldesk::Build::Solo, {args.front()});
  form.setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  form.show();
  if (QScreen* s = form.screen()) form.move(s->availableGeometry().center() - form.rect().center());
#else
  reeldesk::ui::TMainForm form(reeldesk::Build::Full, args);
  form.setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  form.showMaximized();
#endif
  if (!form.created()) return 1;
  return app.exec();
}
