// Housekeeping: backs recordings up, deletes them and runs the disk tools.
//   housekeeping Kos      (the recorder starts it with this word; any other
//                          start ends at once without a window)
// One copy runs at a time: a second start brings the running copy to the
// front and ends before its start-up clean-up, which would delete the copies
// the first staged for a CD and undo its pause of the recorder.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "housekeeping/ui/main_window.h"
#include "platform/messages.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/msgbox_qt.h"
#include "platform/qt/window_frame.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  using namespace housekeeping::ui;
  if (argc < 2 || std::strcmp(argv[1], "Kos") != 0) return 0;
  switch (plat::acquire_instance_lock(kInstanceLock)) {
    case plat::InstanceLock::kTaken:
      break;
    case plat::InstanceLock::kHeld:
      // A copy that is still starting has no window yet: nothing to wake.
      if (const plat::Hwnd running = plat::find_window(kWindowClass, ""); running != 0)
        plat::post_message(running, WM_WAKE_INSTANCE, 0, 0);
      return 0;
    case plat::InstanceLock::kUnavailable:
      // Not a running copy: starting anyway could undo another copy's work.
      std::fprintf(stderr,
                   "housekeeping: the single-instance lock cannot be taken, so whether another copy runs "
                   "cannot be told; not started\n");
      return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Housekeeping");
  plat::qt::MessagePump pump;
  plat::qt::MessageBoxHost boxes;
  TMainFrm window;
  const plat::Hwnd hwnd = plat::create_window(kWindowClass, "", [&window](const plat::Msg& m) -> plat::LResult {
    if (m.message == WM_WAKE_INSTANCE) plat::qt::bring_to_front(&window);
    return 0;
  });
  window.show();
  const int code = app.exec();
  if (hwnd) plat::destroy_window(hwnd);
  return code;
}
