// tiltpad-shot OUT_DIR: writes the keypad expanded (logged in to a loopback
// PTZ server of this tool's own, every control on) and collapsed, its login
// dialog, its diagnostic dialog, and the serial driver's diagnostic dialog
// with some traffic (its port a pseudo-terminal), as PNG files.
#include <pty.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <cstdio>
#include <string>

#include "platform/net.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/process_events.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "serialdrv/driver.h"
#include "serialdrv/qt/diagnostic_dialog.h"
#include "tiltpad/ui/keypad_window.h"
#include "platform/program_start.h"

namespace {

bool save(QWidget* w, const QString& dir, const char* name) {
  const QString path = QDir(dir).filePath(name);
  if (!w->grab().save(path)) {
    std::fprintf(stderr, "tiltpad-shot: cannot write %s\n", path.toLocal8Bit().constData());
    return false;
  }
  std::printf("%s\n", path.toLocal8Bit().constData());
  return true;
}

template <class Pred>
bool serve_until(Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i) plat::qt::process_events_for(10);
  return pred();
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  if (argc != 2) {
    std::fprintf(stderr, "usage: tiltpad-shot OUT_DIR\n");
    return 2;
  }
  QApplication app(argc, argv);
  plat::qt::MessagePump pump;
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  bool ok = true;

  // A loopback PTZ server that accepts the keypad with every control on.
  auto listener = plat::net::Socket::tcp();
  if (!listener || !listener->bind("127.0.0.1", 0) || !listener->listen()) return 1;

  tiltpad::ui::TMainPTZForm pad({});
  pad.keypad().set_server_port(listener->local_port());
  auto& login = pad.keypad().login();
  login.servers = {"192.168.1.20", "PTZHOST", "127.0.0.1"};
  login.users = {"guard", "operator"};
  login.server = "127.0.0.1";
  login.user = "operator";
  pad.show();
  pad.keypad().ClientLinkServerCode();
  pad.keypad().Expand();
  auto peer = listener->accept();
  if (!peer) return 1;
  tiltpad::PtzLoginReply r;
  r.mask_a = 0xFF;
  r.mask_b = 0xFF;
  r.monitor_min = 1;
  r.monitor_max = 16;
  r.camera_min = 1;
  r.camera_max = 64;
  r.preset_max = 64;
  r.aux_max = 8;
  r.speed_max = 63;
  r.speed_step = 7;
  r.speed_pos = 32;
  r.mode_text = plat::utf8_to_cp936("矩阵 PELCO-D");
  const tiltpad::Bytes reply = tiltpad::BuildLoginReply(r);
  peer->send(reply.data(), int(reply.size()));
  const tiltpad::Bytes diag = tiltpad::PtzDiagFrame(plat::utf8_to_cp936("云台 1 就绪"));
  peer->send(diag.data(), int(diag.size()));
  if (!serve_until([&] { return pad.button(tiltpad::Top)->isEnabled(); })) {
    std::fprintf(stderr, "tiltpad-shot: the keypad was not accepted\n");
    return 1;
  }
  pad.Camera_SpinEdit->setValue(3);
  plat::qt::process_events_for(50);
  ok &= save(&pad, out, "tiltpad-expanded.png");

  // The login dialog as the server menu opens it.
  auto* lf = pad.login_form();
  lf->load();
  lf->show();
  plat::qt::process_events_for(50);
  ok &= save(lf, out, "tiltpad-login.png");
  lf->hide();

  // The keypad's diagnostic dialog with the line the server sent.
  auto* df = pad.diag_form();
  df->TextComboBox->addItem("STATUS");
  df->TextComboBox->setEditText("STATUS");
  df->show();
  plat::qt::process_events_for(50);
  ok &= save(df, out, "tiltpad-diagnostic.png");
  df->hide();

  // Collapsed: the 34 x 34 button.
  pad.keypad().Collapse();
  plat::qt::process_events_for(50);
  ok &= save(&pad, out, "tiltpad-collapsed.png");
  pad.hide();

  // The serial driver's dialog: its port a pseudo-terminal.
  int master = -1, slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
  plat::set_serial_device("COM2", name);
  if (auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, serialdrv::kSetupKey, true)) {
    k->write_string("port", "01xxxx10");
    k->write_dword("baud", 9600);
    k->write_dword("databits", 8);
    k->write_dword("stopbits", 0);
    k->write_dword("parity", 0);
    k->write_string("String 1", "FF 01 00 08 20 00 29");
    k->write_string("String 2", "\"STATUS\" 0D");
  }
  serialdrv::Driver drv;
  serialdrv::qt::DiagnosticDialog dlg(drv, false);
  drv.set_view(&dlg);
  drv.Proc(serialdrv::DRV_LOAD, 0, 0);
  if (drv.Proc(serialdrv::DRV_OPEN, 0, 0) != 1) return 1;
  drv.Proc(serialdrv::DRV_USER_DIAG, 0, 0);
  const uint8_t pelco[] = {0xFF, 0x01, 0x00, 0x08, 0x20, 0x00, 0x29};
  drv.Proc(serialdrv::DRV_USER_SEND, intptr_t(pelco), sizeof pelco);
  drv.SendField("02 \"PAN\" 03");
  plat::qt::process_events_for(50);
  ok &= save(&dlg, out, "serialdrv-diagnostic.png");
  drv.Proc(serialdrv::DRV_CLOSE, 0, 0);
  ::close(slave);
  ::close(master);
  return ok ? 0 : 1;
}
