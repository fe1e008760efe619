// The driver library loaded as its callers load it (dlopen, DriverProc) with
// a pseudo-terminal standing for the port: the registry's settings read back
// from the line with tcgetattr, bytes sent arriving on the far side, the
// pointer mode, the failures that answer 0, and the diagnostic dialog that
// the library shows in a Qt program, driven with clicks.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/qt/testing/offscreen_app.h"
#include "platform/qt/testing/typing.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"
#include "serialdrv/driver.h"

namespace {

using namespace serialdrv;
using Bytes = std::vector<uint8_t>;
using DriverProcFn = intptr_t (*)(uintptr_t, uintptr_t, uint32_t, intptr_t, intptr_t);

class SerialDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    vqltest::qt_app();
    lib_ = ::dlopen(SERIALDRV_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << ::dlerror();
    proc_ = reinterpret_cast<DriverProcFn>(::dlsym(lib_, "DriverProc"));
    ASSERT_NE(proc_, nullptr);
    int slave = -1;
    ASSERT_EQ(::openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    char name[256];
    ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
    slave_name_ = name;
    ::close(slave);
    plat::set_serial_device("COM2", slave_name_);
  }
  void TearDown() override {
    if (proc_) proc(DRV_CLOSE);
    plat::set_serial_device("COM2", "");
    if (master_ >= 0) ::close(master_);
    // The library stays loaded: Qt's meta-object tables of its dialog must
    // outlive the application.
  }

  intptr_t proc(uint32_t msg, intptr_t p1 = 0, intptr_t p2 = 0) { return proc_(1, 1, msg, p1, p2); }

  static void settings(const std::string& port, uint32_t baud = 19200, uint32_t bits = 8, uint32_t stop = 0,
                       uint32_t parity = 0) {
    auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, kSetupKey, true);
    k->write_string("port", port);
    k->write_dword("baud", baud);
    k->write_dword("databits", bits);
    k->write_dword("stopbits", stop);
    k->write_dword("parity", parity);
  }

  termios line() const {
    termios t{};
    const int fd = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    return t;
  }

  // Reads exactly n bytes from the far side (bounded in real time: the line
  // is a real device).
  Bytes far_read(size_t n) {
    Bytes out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents();
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[512];
      const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }

  vqltest::TempRoot root_;
  void* lib_ = nullptr;
  DriverProcFn proc_ = nullptr;
  int master_ = -1;
  std::string slave_name_;
};

TEST_F(SerialDriver, OpensThePortOfTheRegistryAndSends) {
  // Characters 1 and 2: port index 01 (COM2); character 7: XON/XOFF on.
  settings("01xxxx10", 19200);
  const Bytes early = {0x55};
  EXPECT_EQ(proc(DRV_USER_SEND, intptr_t(early.data()), 1), 1);  // before the open: nothing, answer 1
  EXPECT_EQ(proc(DRV_LOAD), 1);
  EXPECT_EQ(proc(DRV_OPEN, 0, 0), 1);
  const termios t = line();
  EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
  EXPECT_TRUE(t.c_iflag & IXON);
  EXPECT_TRUE(t.c_iflag & IXOFF);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_EQ(t.c_cc[VSTART], 17);
  EXPECT_EQ(t.c_cc[VSTOP], 19);

  const Bytes cmd = {0xFF, 0x01, 0x00, 0x04, 0x3F, 0x00, 0x44};
  EXPECT_EQ(proc(DRV_USER_SEND, intptr_t(cmd.data()), intptr_t(cmd.size())), 1);
  EXPECT_EQ(far_read(cmd.size()), cmd);  // the early byte never went out

  // Pointer mode 1: parameter 1 points at the address of the bytes.
  EXPECT_EQ(proc(DRV_OPEN, 0, 1), 1);
  const uint8_t* where = cmd.data();
  EXPECT_EQ(proc(DRV_USER_SEND, intptr_t(&where), 3), 1);
  EXPECT_EQ(far_read(3), Bytes(cmd.begin(), cmd.begin() + 3));
  EXPECT_EQ(proc(DRV_OPEN, 0, 0), 1);
  EXPECT_EQ(proc(DRV_USER_SEND, intptr_t(cmd.data()), 1), 1);
  EXPECT_EQ(far_read(1), Bytes{0xFF});  // the first byte after the refused sends
  // A line that is gone: the write fails and the caller is told (0).
  ::close(master_);
  master_ = -1;
  EXPECT_EQ(proc(DRV_USER_SEND, intptr_t(cmd.data()), intptr_t(cmd.size())), 0);
  EXPECT_EQ(proc(DRV_CLOSE), 1);
  // Closed, the events are gone: an open needs a new load.
  EXPECT_EQ(proc(DRV_OPEN, 0, 0), 0);
  EXPECT_EQ(proc(0x4321), 1);  // any other message
}

// Calls that name no bytes or a negative count answer 0 and send nothing,
// in either pointer mode, before and after the open; a count of 0 is a send
// of nothing.
TEST_F(SerialDriver, InvalidSendsAnswerTheFailureValue) {
  settings("01xxxx00");
  const Bytes cmd = {0x41, 0x42, 0x43};
  const uint8_t* where = cmd.data();
  const uint8_t* nowhere = nullptr;
  struct Case {
    const char* what;
    intptr_t mode, param1, param2, want;
  };
  const Case cases[] = {
      {"no address", 0, 0, 3, 0},
      {"negative count", 0, intptr_t(cmd.data()), -1, 0},
      {"no count", 0, intptr_t(cmd.data()), 0, 1},
      {"pointer mode, no address", 1, 0, 3, 0},
      {"pointer mode, none stored", 1, intptr_t(&nowhere), 3, 0},
      {"pointer mode, negative count", 1, intptr_t(&where), -3, 0},
  };
  EXPECT_EQ(proc(DRV_LOAD), 1);
  // Before the open the pointer mode is that of no open (0).
  for (const Case& c : cases) {
    if (c.mode != 0) continue;
    SCOPED_TRACE(std::string(c.what) + ", not open");
    EXPECT_EQ(proc(DRV_USER_SEND, c.param1, c.param2), c.want);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", open");
    ASSERT_EQ(proc(DRV_OPEN, 0, c.mode), 1);
    EXPECT_EQ(proc(DRV_USER_SEND, c.param1, c.param2), c.want);
  }
  // Nothing of them reached the line: the next byte is the first there.
  ASSERT_EQ(proc(DRV_OPEN, 0, 0), 1);
  const Bytes mark = {0x7E};
  EXPECT_EQ(proc(DRV_USER_SEND, intptr_t(mark.data()), 1), 1);
  EXPECT_EQ(far_read(1), mark);
}

// A send returns when its bytes are written to the port; a close or another
// open at once after it still lets every byte out to the far side.
TEST_F(SerialDriver, BytesSentJustBeforeACloseOrAReopenAllArrive) {
  settings("01xxxx00", 115200);
  Bytes want, got;
  for (int round = 0; round < 40; ++round) {
    Bytes b(64);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(round * 64 + int(i));
    want.insert(want.end(), b.begin(), b.end());
    if (round % 2 == 0) {
      ASSERT_EQ(proc(DRV_LOAD), 1);
      ASSERT_EQ(proc(DRV_OPEN, 0, 0), 1);
      ASSERT_EQ(proc(DRV_USER_SEND, intptr_t(b.data()), intptr_t(b.size())), 1);
      ASSERT_EQ(proc(DRV_CLOSE), 1);
    } else {
      ASSERT_EQ(proc(DRV_LOAD), 1);
      ASSERT_EQ(proc(DRV_OPEN, 0, 0), 1);
      ASSERT_EQ(proc(DRV_USER_SEND, intptr_t(b.data()), intptr_t(b.size())), 1);
      ASSERT_EQ(proc(DRV_OPEN, 0, 0), 1);  // opened again at once
      ASSERT_EQ(proc(DRV_CLOSE), 1);
    }
    const Bytes part = far_read(b.size());
    got.insert(got.end(), part.begin(), part.end());
    ASSERT_EQ(part.size(), b.size()) << "round " << round;
  }
  EXPECT_EQ(got, want);
}

TEST_F(SerialDriver, SettingsTableAndTheOpensThatFail) {
  struct Case {
    const char* port;
    uint32_t baud, bits, stop, parity;
    intptr_t want;
    bool xon, rtscts;
  };
  const Case cases[] = {
      {"01xxxx00", 9600, 8, 0, 0, 1, false, false},
      {"01xxxx01", 4800, 8, 2, 0, 1, false, true},   // hardware handshake on
      {"01xxxxA0", 2400, 8, 0, 0, 1, true, false},   // anything but "0" is on
      {"02xxxx00", 9600, 8, 0, 0, 0, false, false},  // COM3 has no device here
      {"01xxxx0", 9600, 8, 0, 0, 0, false, false},   // too short
      {"x1xxxx00", 9600, 8, 0, 0, 0, false, false},  // no port number
      {"01xxxx00", 9600, 8, 0, 7, 0, false, false},  // no such parity
      {"01xxxx00", 9600, 8, 5, 0, 0, false, false},  // no such stop bits
      {"01xxxx00", 0, 8, 0, 0, 0, false, false},     // no rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " baud " + std::to_string(c.baud));
    settings(c.port, c.baud, c.bits, c.stop, c.parity);
    EXPECT_EQ(proc(DRV_LOAD), 1);
    EXPECT_EQ(proc(DRV_OPEN, 0, 0), c.want);
    if (c.want == 1) {
      const termios t = line();
      EXPECT_EQ(bool(t.c_iflag & IXON), c.xon);
      EXPECT_EQ(bool(t.c_cflag & CRTSCTS), c.rtscts);
      EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.stop == 2);
    }
    EXPECT_EQ(proc(DRV_CLOSE), 1);
  }
  // A missing value fails the open.
  settings("01xxxx00");
  plat::RegKey::open(plat::RegRoot::CurrentUser, kSetupKey, false)->delete_value("parity");
  EXPECT_EQ(proc(DRV_LOAD), 1);
  EXPECT_EQ(proc(DRV_OPEN, 0, 0), 0);
}

// Clicks Send and answers the box that says why nothing was sent, as a hand
// does: "caption: text", or "" when no box showed. The box must stand over
// the dialog.
std::string click_send_and_read_the_box(QDialog* dialog, QPushButton* send) {
  std::string said;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    poll.stop();
    said = (box->windowTitle() + ": " + box->text()).toStdString();
    EXPECT_EQ(box->parentWidget(), dialog);
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  poll.start();
  QTest::mouseClick(send, Qt::LeftButton);
  poll.stop();
  return said;
}

QDialog* diagnostic_dialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->windowTitle() == "Diagnostic") return d;
  return nullptr;
}

TEST_F(SerialDriver, TheDialogShowsTrafficAndSendsTypedBytes) {
  {
    auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, kSetupKey, true);
    k->write_string("String 1", "\"PING\"");
    k->write_string("String 2", "ff 01");
  }
  settings("01xxxx00");
  EXPECT_EQ(proc(DRV_LOAD), 1);
  EXPECT_EQ(proc(DRV_OPEN, 0, 0), 1);
  EXPECT_EQ(proc(DRV_USER_DIAG, 0, 0), 1);
  QDialog* d = diagnostic_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  auto* traffic = d->findChild<QPlainTextEdit*>("15001");
  auto* field = d->findChild<QComboBox*>("15002");
  auto* send = d->findChild<QPushButton*>("15003");
  ASSERT_TRUE(traffic && field && send);
  EXPECT_EQ(send->text(), "Send");
  ASSERT_EQ(field->count(), 8);
  EXPECT_EQ(field->itemText(0), "\"PING\"");
  EXPECT_EQ(field->currentText(), "\"PING\"");

  // Bytes the caller sends show as traffic.
  const Bytes cmd = {0x02, 'A', 'B', 'C'};
  EXPECT_EQ(proc(DRV_USER_SEND, intptr_t(cmd.data()), 4), 1);
  EXPECT_EQ(far_read(4), cmd);
  EXPECT_EQ(traffic->toPlainText(), "02 \"ABC\" ");

  // Typed: the hex number A0, a blank and a quoted text of three letters.
  field->setEditText({});
  QTest::keyClicks(field->lineEdit(), "A0 \"xyz\"");
  QTest::mouseClick(send, Qt::LeftButton);
  EXPECT_EQ(far_read(4), (Bytes{0xA0, 'x', 'y', 'z'}));
  EXPECT_EQ(traffic->toPlainText(), "02 \"ABC\" A0 \"xyz\" ");
  EXPECT_EQ(field->itemText(0), "A0 \"xyz\"");
  // Refused: the dialog says why in a box over it, whatever the host
  // program shows of the platform's boxes; nothing is sent or remembered.
  const struct {
    QString typed;
    const char* said;
  } refused[] = {
      {"0q", "Diagnostic: Nothing sent: not a hexadecimal digit: q."},
      {"门", "Diagnostic: Nothing sent: not a hexadecimal digit: 门."},
      {"\"门x😀\"", "Diagnostic: Nothing sent: a character code page 936 cannot hold: 😀."},
      {"\"" + QString(256, 'x') + "\"", "Diagnostic: Nothing sent: more than 255 bytes."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.typed.toStdString());
    field->setEditText({});
    vqltest::type_text(field->lineEdit(), r.typed);
    ASSERT_EQ(field->currentText(), r.typed);
    EXPECT_EQ(click_send_and_read_the_box(d, send), r.said);
    EXPECT_EQ(field->itemText(0), "A0 \"xyz\"");
  }
  // A quoted Chinese text goes out as its code page 936 bytes, whole, and
  // is kept as typed.
  field->setEditText({});
  vqltest::type_text(field->lineEdit(), "\"门x\"");
  EXPECT_EQ(click_send_and_read_the_box(d, send), "");
  EXPECT_EQ(far_read(3), (Bytes{0xC3, 0xC5, 'x'}));
  EXPECT_EQ(traffic->toPlainText(), "02 \"ABC\" A0 \"xyz\" C3 C5 78 ");
  EXPECT_EQ(field->itemText(0), "\"门x\"");
  // A prefix of a listed text does not grow the history.
  field->setEditText({});
  QTest::keyClicks(field->lineEdit(), "ff");
  QTest::mouseClick(send, Qt::LeftButton);
  EXPECT_EQ(far_read(1), Bytes{0xFF});
  EXPECT_EQ(field->itemText(0), "\"门x\"");
  EXPECT_EQ(field->count(), 8);

  // When the field's length and the bytes written pass 1024, its first
  // quarter goes before the new text is added.
  const Bytes many(300, 0x01);
  qsizetype want = traffic->toPlainText().size();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(proc(DRV_USER_SEND, intptr_t(many.data()), intptr_t(many.size())), 1);
    EXPECT_EQ(far_read(many.size()).size(), many.size());
    if (want + 300 > 1024) want -= want / 4;
    want += 900;
    EXPECT_EQ(traffic->toPlainText().size(), want);
  }
  EXPECT_FALSE(traffic->toPlainText().startsWith("02 "));
  EXPECT_TRUE(traffic->toPlainText().endsWith("01 01 "));

  // Esc hides the dialog; the next show brings the same one back.
  QTest::keyClick(d, Qt::Key_Escape);
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(proc(DRV_USER_DIAG, 0, 0), 1);
  EXPECT_EQ(diagnostic_dialog(), d);
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(traffic->toPlainText().endsWith("01 01 "));
  EXPECT_EQ(proc(DRV_USER_DIAG, 0, 1), 1);
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(proc(DRV_CLOSE), 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(diagnostic_dialog(), nullptr);
  auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, kSetupKey, false);
  EXPECT_EQ(k->read_string("String 1"), plat::utf8_to_cp936("\"门x\""));
  EXPECT_EQ(k->read_string("String 2"), "A0 \"xyz\"");
  EXPECT_EQ(k->read_string("String 3"), "\"PING\"");
  EXPECT_EQ(k->read_string("String 4"), "ff 01");
}

}  // namespace
