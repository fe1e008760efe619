// The library's entry: DriverProc over the one driver, and the Qt dialog
// installed for programs that run Qt.
#include "serialdrv/driver.h"
#include "serialdrv/qt/diagnostic_dialog.h"

namespace {
struct InstallView {
  InstallView() { serialdrv::set_view_factory(serialdrv::qt::MakeDialogIfQt); }
} g_install;
}  // namespace

extern "C" intptr_t DriverProc(uintptr_t, uintptr_t, uint32_t message, intptr_t param1, intptr_t param2) {
  return serialdrv::driver().Proc(message, param1, param2);
}
