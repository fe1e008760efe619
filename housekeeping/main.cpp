// Housekeeping: backs recordings up, deletes them and runs the disk tools.
//   housekeeping Kos      (the recorder starts it with this word; any other
//                          start ends at once without a window)
#include <QApplication>
#include <cstring>

#include "housekeeping/ui/main_window.h"
#include "platform/qt/msgbox_qt.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "Kos") != 0) return 0;
  QApplication app(argc, argv);
  QApplication::setApplicationName("Housekeeping");
  plat::qt::MessageBoxHost boxes;
  housekeeping::ui::TMainFrm window;
  window.show();
  return app.exec();
}
