// The serial peripheral against a pseudo-terminal peer: the port opens the
// slave side as "COM1", the test plays the peripheral on the master side. The
// one-second step is called by the test on virtual time; the line keeps real
// time, so reads from the peer wait with generous real-time bounds.
#include "recstation/devices/serial_peripheral.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/serial.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using rec::serial_command;

class SerialPeripheralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::set_clock(&vc_);
    int slave = -1;
    ASSERT_EQ(::openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    char name[256];
    ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
    ::close(slave);
    plat::set_serial_device("COM1", name);
    // The recorder's main window: its serial commands go to the peripheral.
    main_ = plat::create_window("Kos_TKX5100_8Q", "", [this](const plat::Msg& m) -> plat::LResult {
      if (m.message == rec::WM_VIDHOST_CONTROL && m.wparam == rec::kVidhostControlSerial && dev_)
        dev_->OnVidhostControl(uint32_t(m.lparam));
      return 0;
    });
    ASSERT_NE(main_, 0u);
  }
  void TearDown() override {
    if (dev_) dev_->Close();
    dev_.reset();
    plat::destroy_window(main_);
    plat::set_serial_device("COM1", "");
    if (master_ >= 0) ::close(master_);
    plat::set_clock(nullptr);
  }

  void start(uint8_t ptz_type, uint8_t delay = 10) {
    dev_ = std::make_unique<rec::SerialPeripheral>(comm_, main_, rec::SerialPeripheralOptions{ptz_type, "COM1", delay});
    ASSERT_TRUE(dev_->Open());
  }

  // What the peer reads: exactly n bytes, or what came within 10 s.
  Bytes peer_read(size_t n) {
    Bytes out;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[256];
      const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  // Nothing more arrives within a short real-time wait.
  bool peer_silent() {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 300) <= 0) return true;
    // A closed line wakes the poll too; only bytes break the silence.
    uint8_t b;
    return ::read(master_, &b, 1) <= 0;
  }
  void peer_answer(uint8_t byte) {
    ASSERT_EQ(::write(master_, &byte, 1), 1);
    // The answer reaches the receive handler through the message loop.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (dev_->SerialLinkState() != byte && std::chrono::steady_clock::now() < until) {
      pump();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(dev_->SerialLinkState(), byte);
  }
  void pump() {
    plat::Msg m;
    while (plat::peek_message(m, 0)) plat::dispatch_message(m);
  }
  // One pass of the main timer: a second passes, the step runs, the posted
  // close commands are handled.
  void tick() {
    vc_.advance(1s);
    dev_->SerialPump();
    pump();
  }

  vqltest::TempRoot root_;
  plat::VirtualClock vc_{plat::WallTime{} + std::chrono::seconds(1'700'000'000)};
  int master_ = -1;
  plat::Hwnd main_ = 0;
  rec::TComm comm_;
  std::unique_ptr<rec::SerialPeripheral> dev_;
};

TEST_F(SerialPeripheralTest, FixedDialectsSendTheirFramesAtOnce) {
  struct Case {
    uint8_t type;
    uint32_t baud;
    Bytes light_on, light_off, open, close;
  };
  const Case cases[] = {
      {1, 9600, {5, 8, 0x3A, 0, 0xA5, 0, 0x02, 0, 0, 0}, {5, 8, 0x3A, 0, 0xA5, 0, 0x22, 0, 0, 0},
       {5, 8, 0x3A, 0, 0xA5, 0, 0x0D, 0, 0, 0}, {5, 8, 0x3A, 0, 0xA5, 0, 0x2D, 0, 0, 0}},
      {0, 2400, {'0', '0', 0x0D, '0', '0', '1', '~'}, {'0', '0', 0x1D, '0', '0', '1', '~'},
       {'0', '0', 0x0E, '0', '0', '1', '~'}, {'0', '0', 0x1E, '0', '0', '1', '~'}},
      {7, 2400, {'0', '0', 0x0D, '0', '0', '1', '~'}, {'0', '0', 0x1D, '0', '0', '1', '~'},
       {'0', '0', 0x0E, '0', '0', '1', '~'}, {'0', '0', 0x1E, '0', '0', '1', '~'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    start(c.type);
    auto s = comm_.Settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->baud, c.baud);
    EXPECT_TRUE(s->xon_xoff);
    EXPECT_EQ(s->stop_bits, plat::StopBits::One);
    // The channel is not sent; actions other than 1..4 send nothing.
    dev_->OnVidhostControl(serial_command(rec::kLightOn, 9));
    EXPECT_EQ(peer_read(c.light_on.size()), c.light_on);
    dev_->OnVidhostControl(serial_command(0, 1));
    dev_->OnVidhostControl(serial_command(5, 1));
    dev_->OnVidhostControl(serial_command(rec::kLightOff, 1));
    EXPECT_EQ(peer_read(c.light_off.size()), c.light_off);
    dev_->OnVidhostControl(serial_command(rec::kOpenLock, 2));
    EXPECT_EQ(peer_read(c.open.size()), c.open);
    EXPECT_TRUE(dev_->lock_open_flag());
    dev_->OnVidhostControl(serial_command(rec::kCloseLock, 2));
    EXPECT_EQ(peer_read(c.close.size()), c.close);
    EXPECT_FALSE(dev_->lock_open_flag());
    EXPECT_TRUE(dev_->ring().empty());
    dev_->Close();
    EXPECT_TRUE(peer_silent());  // no lock was left open
    dev_.reset();
  }
}

TEST_F(SerialPeripheralTest, OpenedLockClosesAfterTheDelay) {
  start(0, 10);
  // The command comes 0.3 s into a second of the main timer.
  dev_->OnVidhostControl(serial_command(rec::kOpenLock, 1));
  EXPECT_EQ(peer_read(7), (Bytes{'0', '0', 0x0E, '0', '0', '1', '~'}));
  const auto opened = vc_.monotonic();
  vc_.advance(700ms);
  dev_->SerialPump();
  for (int i = 0; i < 9; ++i) tick();
  EXPECT_TRUE(dev_->lock_open_flag());
  tick();  // 10.7 s after the open frame
  EXPECT_FALSE(dev_->lock_open_flag());
  EXPECT_EQ(peer_read(7), (Bytes{'0', '0', 0x1E, '0', '0', '1', '~'}));
  const auto after = vc_.monotonic() - opened;
  EXPECT_GE(after, 10s);
  EXPECT_LE(after, 11s);
  for (int i = 0; i < 12; ++i) tick();
  EXPECT_TRUE(peer_silent());
}

TEST_F(SerialPeripheralTest, HandshakeSendsLightFramesFromTheLightWord) {
  start(2);
  EXPECT_EQ(comm_.Settings()->baud, 9600u);
  dev_->OnVidhostControl(serial_command(rec::kLightOn, 1));
  dev_->OnVidhostControl(serial_command(rec::kLightOn, 5));
  dev_->OnVidhostControl(serial_command(rec::kLightOff, 1));
  struct Step {
    Bytes enquiry, data;
    uint32_t light_word;
  };
  const Step steps[] = {
      {{0x05, '0', 'Q'}, {0x02, 0x3F, 0x3E, 0x3F, 0x3F, 0x03}, 0xFFFFFFEF},
      {{0x05, '0', 'Q'}, {0x02, 0x3E, 0x3E, 0x3F, 0x3F, 0x02}, 0xFFFFFFEE},
      {{0x05, '0', 'Q'}, {0x02, 0x3E, 0x3F, 0x3F, 0x3F, 0x03}, 0xFFFFFFFE},
  };
  for (const Step& s : steps) {
    tick();
    EXPECT_EQ(peer_read(3), s.enquiry);
    EXPECT_EQ(dev_->SerialLinkState(), rec::kLinkWaiting);
    peer_answer(0x06);
    tick();
    EXPECT_EQ(peer_read(6), s.data);
    EXPECT_EQ(dev_->LightWord(), s.light_word);
    peer_answer(0x15);  // NAK finishes the command
    tick();
    EXPECT_EQ(dev_->SerialLinkState(), rec::kLinkIdle);
  }
  EXPECT_TRUE(dev_->ring().empty());
  tick();
  EXPECT_TRUE(peer_silent());
}

TEST_F(SerialPeripheralTest, FullRingDropsTheTwentyFirstAndSilenceCostsTwoSeconds) {
  start(2);
  // 20 lock commands for channels 1..20, then a 21st for channel 21.
  for (uint32_t c = 1; c <= 21; ++c) dev_->OnVidhostControl(serial_command(rec::kOpenLock, c));
  EXPECT_EQ(dev_->ring().size(), 20);
  // A peripheral that never answers: enquiry, then removal, for each command.
  for (uint32_t c = 1; c <= 20; ++c) {
    tick();
    EXPECT_EQ(peer_read(3), (Bytes{0x05, uint8_t(0x30 + c), 'S'})) << c;
    tick();
    EXPECT_EQ(dev_->ring().size(), int(20 - c));
  }
  // Channel 21 never came in; no lock was opened, none is closed.
  for (int i = 0; i < 12; ++i) tick();
  EXPECT_TRUE(peer_silent());
  EXPECT_TRUE(dev_->ring().empty());
}

TEST_F(SerialPeripheralTest, WordsWithoutAFrameLeaveTheRingAtOnce) {
  start(2);
  dev_->OnVidhostControl(serial_command(7, 1));                // no such action
  dev_->OnVidhostControl(serial_command(rec::kLightOn, 17));   // no such light
  dev_->OnVidhostControl(serial_command(rec::kOpenLock, 0));   // no such lock
  dev_->OnVidhostControl(serial_command(rec::kOpenLock, 65));  // no such lock
  dev_->OnVidhostControl(serial_command(rec::kLightOff, 16));
  tick();
  EXPECT_EQ(peer_read(3), (Bytes{0x05, '0', 'Q'}));
  EXPECT_EQ(dev_->ring().size(), 1);
  peer_answer(0x06);
  tick();
  // Channel 16 is bit 12: already set (off), the word stays all ones.
  EXPECT_EQ(peer_read(6), (Bytes{0x02, 0x3F, 0x3F, 0x3F, 0x3F, 0x02}));
}

// An acknowledgement that comes before any enquiry, with words no frame
// exists for waiting (a light or lock number beyond the tables), drops them
// and sends nothing: no table is read beyond its end.
TEST_F(SerialPeripheralTest, AnEarlyAcknowledgementMeetsNoWordWithoutAFrame) {
  start(2);
  for (const uint32_t word : {serial_command(rec::kOpenLock, 0xD3), serial_command(rec::kLightOn, 0),
                              serial_command(rec::kLightOff, 200)}) {
    dev_->OnVidhostControl(word);
    peer_answer(0x06);
    tick();
    EXPECT_TRUE(dev_->ring().empty());
    EXPECT_TRUE(peer_silent());
  }
}

TEST_F(SerialPeripheralTest, AlwaysAcknowledgingPeerGetsADataFrameThreeTimes) {
  start(2);
  dev_->OnVidhostControl(serial_command(rec::kLightOn, 2));
  dev_->OnVidhostControl(serial_command(rec::kLightOn, 3));
  tick();
  EXPECT_EQ(peer_read(3), (Bytes{0x05, '0', 'Q'}));
  const Bytes frame = {0x02, 0x3F, 0x3D, 0x3F, 0x3F, 0x00};  // channel 2 is bit 5
  for (int i = 0; i < 3; ++i) {
    peer_answer(0x06);
    tick();
    EXPECT_EQ(peer_read(6), frame) << i;
  }
  peer_answer(0x06);
  tick();  // the third ACK finishes the command
  EXPECT_EQ(dev_->ring().size(), 1);
  tick();
  EXPECT_EQ(peer_read(3), (Bytes{0x05, '0', 'Q'}));
}

TEST_F(SerialPeripheralTest, HandshakeLockClosesItselfThroughTheRing) {
  start(2, 3);
  dev_->OnVidhostControl(serial_command(rec::kOpenLock, 3));
  tick();
  EXPECT_EQ(peer_read(3), (Bytes{0x05, 0x33, 'S'}));
  peer_answer(0x06);
  tick();
  EXPECT_EQ(peer_read(3), (Bytes{0x02, '?', '='}));
  EXPECT_TRUE(dev_->channel_lock_flag(3));
  tick();  // silence: the command is done
  tick();
  tick();  // 3 s after the open frame: the close command is posted and queued
  EXPECT_FALSE(dev_->channel_lock_flag(3));
  EXPECT_EQ(dev_->ring().size(), 1);
  tick();
  EXPECT_EQ(peer_read(3), (Bytes{0x05, 0x33, 'S'}));
  peer_answer(0x06);
  tick();
  EXPECT_EQ(peer_read(3), (Bytes{0x02, '0', '2'}));
}

TEST_F(SerialPeripheralTest, ReceiveHandlerTakesOnlyTheFirstByteOfABlock) {
  start(2);
  struct Case {
    Bytes block;
    uint8_t want;
  };
  const Case cases[] = {{{0x06, 0x15}, 6}, {{0x41, 0x02}, 6}, {{0x15}, 21}, {{}, 21}, {{0x02, 0x06}, 2}};
  for (const Case& c : cases) {
    dev_->Comm1ReceiveData(c.block.data(), c.block.size());
    EXPECT_EQ(dev_->SerialLinkState(), c.want);
  }
}

TEST_F(SerialPeripheralTest, ShutDownClosesAnOpenLockBeforeThePort) {
  start(0);
  dev_->OnVidhostControl(serial_command(rec::kOpenLock, 1));
  EXPECT_EQ(peer_read(7), (Bytes{'0', '0', 0x0E, '0', '0', '1', '~'}));
  dev_->Close();
  EXPECT_EQ(peer_read(7), (Bytes{'0', '0', 0x1E, '0', '0', '1', '~'}));
  EXPECT_FALSE(comm_.IsOpen());
}

TEST_F(SerialPeripheralTest, ShutDownRunsTheCloseHandshakeForEachOpenLock) {
  start(2);
  dev_->OnVidhostControl(serial_command(rec::kOpenLock, 2));
  tick();
  EXPECT_EQ(peer_read(3), (Bytes{0x05, 0x32, 'S'}));
  peer_answer(0x06);
  tick();
  EXPECT_EQ(peer_read(3), (Bytes{0x02, '?', '='}));
  // The peer acknowledges the close enquiry while the shut-down waits for it.
  Bytes seen;
  std::thread peer([&] {
    seen = peer_read(3);
    const uint8_t ack = 0x06;
    (void)!::write(master_, &ack, 1);
    const Bytes data = peer_read(3);
    seen.insert(seen.end(), data.begin(), data.end());
  });
  dev_->Close();
  peer.join();
  EXPECT_EQ(seen, (Bytes{0x05, 0x32, 'S', 0x02, '0', '2'}));
  EXPECT_FALSE(comm_.IsOpen());
}

TEST_F(SerialPeripheralTest, PortThatFailsToOpenIsLogged) {
  plat::set_serial_device("COM1", (root_.path() / "no-such-tty").string());
  std::filesystem::create_directories(root_.path() / "C" / "Vql-Video");
  rec::SerialPeripheral dev(comm_, main_, {2, "com1", 10});
  EXPECT_FALSE(dev.Open());
  std::ifstream in(root_.path() / "C" / "Vql-Video" / "Error.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The system's code of the failure: the port's device does not exist.
  EXPECT_NE(text.str().find("Serial port open error. Port:COM1 ErrCode:2\r\n"), std::string::npos) << text.str();
  // Commands are still taken; nothing is sent.
  dev.OnVidhostControl(serial_command(rec::kLightOn, 1));
  dev.SerialPump();
  EXPECT_EQ(dev.ring().size(), 1);
  dev.Close();
}

}  // namespace
