#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_root.h"

namespace {
using plat::Parity;
using plat::SerialPort;
using plat::SerialSettings;
using plat::StopBits;

TEST(SerialDevice, ComNamesMapToDevices) {
  vqltest::TempRoot root;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"COM1", "/dev/ttyS0"},   {"com2", "/dev/ttyS1"}, {"COM2:", "/dev/ttyS1"},
      {"\\\\.\\COM10", "/dev/ttyS9"}, {"COM0", std::nullopt}, {"LPT1", std::nullopt},
      {"COMX", std::nullopt},   {"COM1x", std::nullopt}, {"", std::nullopt},
      {"/dev/ttyS0", std::nullopt},
  };
  for (auto& [name, want] : cases) EXPECT_EQ(plat::serial_device(name), want) << name;

  std::ofstream(root.path() / "platform.ini") << "[Other]\r\nCOM1=/dev/wrong\r\n[serial]\r\ncom1 = /dev/pts/5\r\n";
  EXPECT_EQ(plat::serial_device("COM1"), "/dev/pts/5");
  EXPECT_EQ(plat::serial_device("COM2"), "/dev/ttyS1");
  plat::set_serial_device("COM1", "/dev/pts/9");
  EXPECT_EQ(plat::serial_device("\\\\.\\COM1"), "/dev/pts/9");
  plat::set_serial_device("COM1", "");
  EXPECT_EQ(plat::serial_device("COM1"), "/dev/pts/5");
}

// A pseudo-terminal stands for the line: the port opens the slave side as
// "COM3", the test plays the far end on the master side.
class SerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    ASSERT_EQ(::openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    char name[256];
    ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
    ::close(slave);
    plat::set_serial_device("COM3", name);
  }
  void TearDown() override {
    plat::set_serial_device("COM3", "");
    if (master_ >= 0) ::close(master_);
  }
  vqltest::TempRoot root_;

  // Reads exactly n bytes from the master (generous real-time bound).
  std::vector<uint8_t> master_read(size_t n) {
    std::vector<uint8_t> out;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[512];
      ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }

  std::vector<uint8_t> port_read(SerialPort& port, size_t n) {
    std::vector<uint8_t> out;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      uint8_t buf[512];
      int64_t r = port.read(buf, std::min(sizeof buf, n - out.size()), 100);
      if (r < 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }

  int master_ = -1;
};

// The speed code of a rate outside the table (the kernel's BOTHER).
constexpr speed_t kOtherRate = 0010000;

struct Case {
  SerialSettings s;
  tcflag_t cflag_set, cflag_clear, iflag_set, iflag_clear;
  speed_t speed;
};

// A pseudo-terminal keeps every setting but the character size and the
// parity enable bit, which the kernel forces to 8 bits without parity; this
// is what the port reads back there (a UART keeps all of them).
SerialSettings as_pty_keeps(SerialSettings s) {
  if (s.stop_bits == StopBits::OneAndHalf) s.stop_bits = StopBits::Two;
  s.data_bits = 8;
  s.parity = Parity::None;
  return s;
}

TEST_F(SerialPty, RoundTripWithSettingsReadBackByTcgetattr) {
  const tcflag_t none = 0;
  const Case cases[] = {
      {{9600, 8, Parity::None, StopBits::One, false, false}, CS8 | CREAD | CLOCAL,
       PARODD | CMSPAR | CSTOPB | CRTSCTS, none, IXON | IXOFF | ICRNL | ISTRIP, B9600},
      {{19200, 7, Parity::Even, StopBits::One, false, false}, CREAD | CLOCAL, PARODD | CMSPAR | CSTOPB, none,
       IXON, B19200},
      {{2400, 7, Parity::Odd, StopBits::Two, false, true}, PARODD | CSTOPB | CRTSCTS, CMSPAR, none, IXON, B2400},
      {{4800, 8, Parity::Mark, StopBits::One, true, false}, CMSPAR | PARODD, CSTOPB | CRTSCTS, IXON | IXOFF, none,
       B4800},
      {{115200, 6, Parity::Space, StopBits::One, false, false}, CMSPAR, PARODD | CSTOPB, none, IXON, B115200},
      // Rates outside the termios table, as Windows ports take them.
      {{14400, 8, Parity::None, StopBits::One, false, false}, CREAD, CSTOPB, none, IXON, kOtherRate},
      {{56000, 8, Parity::None, StopBits::One, false, false}, CREAD, CSTOPB, none, IXON, kOtherRate},
      {{1200, 5, Parity::None, StopBits::OneAndHalf, false, false}, CSTOPB, PARODD | CMSPAR, none, IXON, B1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s.baud);
    auto port = SerialPort::open("COM3", c.s);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->settings(), as_pty_keeps(c.s));
    // The far end sees the same settings (the master reports the slave's termios).
    termios t{};
    ASSERT_EQ(::tcgetattr(master_, &t), 0);
    EXPECT_EQ(t.c_cflag & c.cflag_set, c.cflag_set);
    EXPECT_EQ(t.c_cflag & c.cflag_clear, 0u);
    EXPECT_EQ(t.c_iflag & c.iflag_set, c.iflag_set);
    EXPECT_EQ(t.c_iflag & c.iflag_clear, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);

    // Bytes both ways, untranslated: every value except the flow-control
    // characters when that handshake is on.
    std::vector<uint8_t> out;
    for (int b = 0; b < 256; ++b)
      if (!c.s.xon_xoff || (b != 0x11 && b != 0x13)) out.push_back(uint8_t(b));
    ASSERT_EQ(port->write(out.data(), out.size()), int64_t(out.size()));
    EXPECT_EQ(master_read(out.size()), out);

    std::vector<uint8_t> in(out.rbegin(), out.rend());
    ASSERT_EQ(::write(master_, in.data(), in.size()), ssize_t(in.size()));
    EXPECT_EQ(port_read(*port, in.size()), in);
  }
}

// A failed open says why with the code Windows gives: another holder has
// the port, no such port or device, settings not possible, a device that is
// no serial line; an open clears the code.
TEST_F(SerialPty, PortIsExclusiveAndRejectsImpossibleSettings) {
  uint32_t error = 99;
  auto port = SerialPort::open("COM3", {}, &error);
  ASSERT_TRUE(port);
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(SerialPort::open("COM3", {}, &error));
  EXPECT_EQ(error, plat::kErrorAccessDenied);
  const SerialSettings before = *port->settings();
  const SerialSettings bad[] = {
      {0, 8, Parity::None, StopBits::One, false, false},
      {4000001, 8, Parity::None, StopBits::One, false, false},
      {9600, 9, Parity::None, StopBits::One, false, false},
      {9600, 4, Parity::None, StopBits::One, false, false},
      {9600, 8, Parity::None, StopBits::OneAndHalf, false, false},
      {9600, 5, Parity::None, StopBits::Two, false, false},
  };
  for (auto& s : bad) {
    EXPECT_FALSE(port->configure(s));
    EXPECT_EQ(port->settings(), before);
  }
  EXPECT_FALSE(SerialPort::open("COM3", bad[0]));
  port->close();
  EXPECT_FALSE(port->is_open());
  EXPECT_EQ(port->read(nullptr, 1, 0), -1);
  EXPECT_TRUE(SerialPort::open("COM3"));
  plat::set_serial_device("COM7", (root_.path() / "plain-file").string());
  { std::ofstream(root_.path() / "plain-file") << "x"; }
  plat::set_serial_device("COM8", (root_.path() / "no-such-tty").string());
  const std::pair<const char*, uint32_t> failures[] = {
      {"COM8", plat::kErrorFileNotFound},
      {"LPT1", plat::kErrorFileNotFound},
      {"COM7", plat::kErrorInvalidFunction},
  };
  for (const auto& [name, code] : failures) {
    error = 0;
    EXPECT_FALSE(SerialPort::open(name, {}, &error)) << name;
    EXPECT_EQ(error, code) << name;
  }
  EXPECT_FALSE(SerialPort::open("COM3", bad[0], &error));
  EXPECT_EQ(error, plat::kErrorInvalidParameter);
  plat::set_serial_device("COM7", "");
  plat::set_serial_device("COM8", "");
}

TEST_F(SerialPty, ReadTimesOutPurgeDropsInputModemLinesFailCleanly) {
  auto port = SerialPort::open("COM3");
  ASSERT_TRUE(port);
  uint8_t buf[16];
  EXPECT_EQ(port->read(buf, sizeof buf, 20), 0);

  const char msg[] = "stale";
  ASSERT_EQ(::write(master_, msg, 5), 5);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (port->available() < 5 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(port->available(), 5);
  EXPECT_TRUE(port->purge(true, true));
  EXPECT_EQ(port->available(), 0);
  EXPECT_EQ(port->read(buf, sizeof buf, 20), 0);

  // A pseudo-terminal has no modem lines: the calls report failure, nothing breaks.
  EXPECT_FALSE(port->set_dtr(true));
  EXPECT_FALSE(port->set_rts(false));
  EXPECT_TRUE(port->drain());

  // The far end hangs up: reads report an error rather than hanging.
  ::close(master_);
  master_ = -1;
  EXPECT_EQ(port->read(buf, sizeof buf, 1000), -1);
}

}  // namespace
