// Snapshelf: the photo manager of the recorder's snapshots.
//   snapshelf [photo folder]
#include <QApplication>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/msgbox_qt.h"
#include "snapshelf/logic/photo_list.h"
#include "snapshelf/ui/main_window.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  // One copy per desktop: a second start wakes the first and ends.
  if (plat::Hwnd running = plat::find_window(snapshelf::ui::kWindowClass, ""); running != 0) {
    plat::post_message(running, snapshelf::ui::WM_WAKE_INSTANCE, 0, 0);
    return 0;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const std::string folder = snapshelf::PhotoFolder(args);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Snapshelf");
  plat::qt::MessagePump pump;
  plat::qt::MessageBoxHost boxes;
  snapshelf::ui::DesktopPrompts prompts;
  snapshelf::ui::TForm1 window(folder, prompts);
  // The window covers the screen with its frame: shown maximised, its title
  // bar and close button stay on the screen (a frame put around a window of
  // the screen's own size would push them above its top edge).
  window.showMaximized();
  return app.exec();
}
