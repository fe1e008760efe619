// Every text of the serial driver's diagnostic dialog shows whole in the font
// the dialog uses, with traffic shown, as tools/screenshot-tiltpad draws it
// (its port a pseudo-terminal).
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>

#include "platform/qt/testing/offscreen_app.h"
#include "platform/qt/testing/text_fit.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/testing/temp_root.h"
#include "serialdrv/driver.h"
#include "serialdrv/qt/diagnostic_dialog.h"

namespace {

// The pseudo-terminal's slave path stands in for COM2, so DRV_OPEN has a real terminal device to
// open without any serial hardware.
TEST(SerialDriverWholeText, DiagnosticDialogShowsEveryTextWhole) {
  vqltest::qt_app();
  vqltest::TempRoot root;
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  plat::set_serial_device("COM2", name);
  {
    // The settings are written before DRV_LOAD is sent, and the inner scope drops the key handle
    // before the driver exists.
    auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, serialdrv::kSetupKey, true);
    ASSERT_TRUE(k);
    k->write_string("port", "01xxxx10");
    k->write_dword("baud", 9600);
    k->write_dword("databits", 8);
    k->write_dword("stopbits", 0);
    k->write_dword("parity", 0);
    k->write_string("String 1", "FF 01 00 08 20 00 29");
    k->write_string("String 2", "\"STATUS\" 0D");
  }
  {
    serialdrv::Driver drv;
    serialdrv::qt::DiagnosticDialog dlg(drv, false);
    drv.set_view(&dlg);
    drv.Proc(serialdrv::DRV_LOAD, 0, 0);
    ASSERT_EQ(drv.Proc(serialdrv::DRV_OPEN, 0, 0), 1);
    drv.Proc(serialdrv::DRV_USER_DIAG, 0, 0);
    // The same bytes as "String 1"; the last is the sum of the five before it: 01+00+08+20+00 =
    // 29.
    const uint8_t pelco[] = {0xFF, 0x01, 0x00, 0x08, 0x20, 0x00, 0x29};
    drv.Proc(serialdrv::DRV_USER_SEND, intptr_t(pelco), sizeof pelco);
    drv.SendField("02 \"PAN\" 03");
    // Lets queued Qt events run before the texts are measured, so the report sees the updated
    // dialog.
    QCoreApplication::processEvents();
    EXPECT_EQ(vqltest::text_fit_report(&dlg), "");
    drv.Proc(serialdrv::DRV_CLOSE, 0, 0);
    // dlg is destroyed before drv, being declared later, so the driver must drop its pointer to
    // the dialog first.
    drv.set_view(nullptr);
  }
  plat::set_serial_device("COM2", "");
  ::close(slave);
  ::close(master);
}

}  // namespace
