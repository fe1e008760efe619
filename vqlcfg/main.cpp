// vqlcfg: the configuration applet as a program of its own, for a platform
// without a control panel. It loads the applet and drives it as the shell
// does: CPL_INIT, CPL_GETCOUNT, CPL_NEWINQUIRE, then CPL_DBLCLK (the open
// request: logon and configuration window), CPL_STOP and CPL_EXIT.
#include <QApplication>

#include "vqlcfg/app/cpl.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  QApplication app(argc, argv);
  using namespace vqlcfg;
  CPlApplet(0, CPL_INIT, 0, 0);
  const int32_t count = CPlApplet(0, CPL_GETCOUNT, 0, 0);
  for (int32_t i = 0; i < count; ++i) {
    NEWCPLINFO info{};
    CPlApplet(0, CPL_NEWINQUIRE, i, reinterpret_cast<intptr_t>(&info));
    CPlApplet(0, CPL_DBLCLK, i, 0);
    CPlApplet(0, CPL_STOP, i, 0);
  }
  CPlApplet(0, CPL_EXIT, 0, 0);
  return 0;
}
