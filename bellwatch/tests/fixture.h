// The alarm receiver's real main window on Qt's offscreen platform, in a
// private $VQL_ROOT on virtual time, listening on a free loopback port; the
// test thread serves Qt's events and the platform's messages, and senders
// are plain loopback sockets.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "bellwatch/ui/main_window.h"
#include "platform/clock.h"
#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/sound.h"
#include "platform/testing/temp_root.h"

namespace bwtest {

using namespace bellwatch;

inline std::string bytes_of(const AlarmPacket& p) { return std::string(p.begin(), p.end()); }
inline std::string record(const AlarmFields& f) { return bytes_of(make_alarm_packet(f)); }
inline AlarmFields alarm(int channel, const std::string& address = "10.0.0.5", bool started = true) {
  AlarmFields f;
  f.channel = uint8_t(channel);
  f.address = address;
  f.started = started;
  return f;
}

struct Receiver : ::testing::Test {
  vqltest::TempRoot root;
  plat::VirtualClock vclock{plat::from_local(plat::LocalTime{.year = 2026, .month = 12, .day = 15, .weekday = 2, .hour = 3})};
  std::unique_ptr<ui::MainWindow> w;

  void SetUp() override {
    vqltest::qt_app();
    ::setenv("VQL_SOUND", "null", 1);
    // The remote client that alarms start: a program that only notes how it
    // was started, unless a test starts the real one.
    plat::register_program("Remoteview.exe", VQL_ARGV_ECHO);
    plat::set_clock(&vclock);
    // As the program does: the receiver's connection limit follows.
    plat::raise_descriptor_limit();
  }
  void TearDown() override {
    w.reset();
    // A beep still playing waits on this test's clock.
    plat::stop_sound();
    plat::Msg m;
    while (plat::peek_message(m, 0)) {
    }
    plat::set_clock(nullptr);
    plat::register_program("Remoteview.exe", "");
    ::unsetenv("VQL_SOUND");
  }
  // The window made and started as the program starts it.
  void open(const std::vector<std::string>& args = {}) {
    w = std::make_unique<ui::MainWindow>();
    ASSERT_TRUE(w->start(args, 0));
    ASSERT_NE(w->receiver().listening_port(), 0);
  }
  AlarmReceiver& rx() { return w->receiver(); }

  void turn(int step_ms = 10) {
    QCoreApplication::processEvents();
    plat::Msg m;
    while (plat::peek_message(m, 0)) plat::dispatch_message(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    vclock.advance(std::chrono::milliseconds(step_ms));
  }
  bool pump_until(const std::function<bool()>& pred, int real_seconds = 20, int step_ms = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(real_seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      turn(step_ms);
    }
    return pred();
  }
  // A few turns for anything in flight to arrive.
  void settle(int turns = 30) {
    for (int i = 0; i < turns; ++i) turn(1);
  }

  plat::net::Socket sender() {
    auto s = plat::net::Socket::tcp();
    EXPECT_TRUE(s);
    EXPECT_TRUE(s->connect("127.0.0.1", rx().listening_port())) << s->last_error();
    return std::move(*s);
  }
  enum class Ending { Open, Reset, InOrder };
  // Pumps until the receiver has ended the connection, and tells how: with
  // a reset (a sender's next send fails), in order (its reads come to the
  // end), or not at all by the deadline.
  Ending ending(plat::net::Socket& s) {
    s.set_nonblocking(true);
    Ending result = Ending::Open;
    pump_until(
        [&] {
          char b[64];
          const int n = s.recv(b, sizeof b);
          if (n == 0) result = Ending::InOrder;
          if (n < 0 && s.last_error() != plat::net::WSAEWOULDBLOCK)
            result = s.last_error() == plat::net::WSAECONNRESET ? Ending::Reset : Ending::InOrder;
          return result != Ending::Open;
        },
        20, 0);
    return result;
  }
  bool reset_by_receiver(plat::net::Socket& s) { return ending(s) == Ending::Reset; }
  // The connection is still open: nothing ended it by now.
  static bool open_still(plat::net::Socket& s) {
    s.set_nonblocking(true);
    char b[64];
    return s.recv(b, sizeof b) < 0 && s.last_error() == plat::net::WSAEWOULDBLOCK;
  }
  static void send_all(plat::net::Socket& s, const std::string& b) {
    size_t off = 0;
    while (off < b.size()) {
      const int n = s.send(b.data() + off, int(b.size() - off));
      ASSERT_GT(n, 0);
      off += size_t(n);
    }
  }
  // History rows with a channel (the empty first row does not count).
  size_t history_rows() const {
    size_t n = 0;
    for (auto& r : w->receiver().history()) n += r[kColChannel].empty() ? 0 : 1;
    return n;
  }
  // What the window's list shows.
  static std::string cell(QTableWidget* g, int row, int col) {
    auto* i = g->item(row, col);
    return i ? i->text().toStdString() : std::string();
  }
};

}  // namespace bwtest
