// CPlApplet: the applet's control-panel entry. The open request runs the
// logon and the configuration window on the calling thread, serving the
// platform's window messages and message boxes through Qt while it lasts.
#include <QApplication>
#include <cstring>
#include <memory>

#include "platform/qt/message_pump.h"
#include "platform/qt/msgbox_qt.h"
#include "platform/text.h"
#include "vqlcfg/app/applet.h"
#include "vqlcfg/app/cpl.h"
#include "vqlcfg/ui/forms.h"

namespace {

void copy_text(char* out, size_t cap, const std::string& utf8) {
  const std::string s = plat::utf8_to_cp936(utf8);
  std::strncpy(out, s.c_str(), cap - 1);
  out[cap - 1] = '\0';
}

void describe(vqlcfg::NEWCPLINFO* info) {
  if (info == nullptr) return;
  std::memset(info, 0, sizeof *info);
  info->dwSize = sizeof *info;
  info->hIcon = vqlcfg::kMainIcon;
  copy_text(info->szName, sizeof info->szName, plat::text(vqlcfg::kTxtTitle));
  copy_text(info->szInfo, sizeof info->szInfo, plat::text(vqlcfg::kTxtTitle));
}

void open_request() {
  // A host without Qt of its own gets an application for the request.
  std::unique_ptr<QApplication> own;
  if (QApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "VqlCfg";
    static char* argv[] = {name, nullptr};
    own = std::make_unique<QApplication>(argc, argv);
  }
  plat::qt::MessagePump pump;
  plat::qt::MessageBoxHost boxes;
  vqlcfg::Applet applet;
  vqlcfg::ui::QtAppletWindows windows(applet);
  applet.Open(windows);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t CPlApplet(plat::Hwnd, uint32_t message, intptr_t,
                                                                    intptr_t lParam2) {
  switch (message) {
    case vqlcfg::CPL_NEWINQUIRE: describe(reinterpret_cast<vqlcfg::NEWCPLINFO*>(lParam2)); break;
    case vqlcfg::CPL_DBLCLK: open_request(); break;
    default: break;
  }
  return 1;
}
