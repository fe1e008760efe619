// The alarm receiver's real binary on a desktop with a window manager, its
// window brought out by an alarm, under a flood of tens of thousands of
// records (half of them without a sound address): the window manager is
// asked to show or activate the window a few times in all, not once per
// record, and the pointer, the window manager and another program's window
// answer all through the flood and after it.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "bellwatch/app/alarm_record.h"
#include "bellwatch/app/receiver.h"
#include "platform/net.h"
#include "platform/testing/children.h"
#include "platform/testing/desktop.h"

// Last: its macros (Status, None, Bool) would stand in the way of the headers above.
#include <X11/Xlib.h>

namespace vqltest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Alarm Recive V1.1";

std::string record_of(int n) {
  bellwatch::AlarmFields f;
  f.channel = uint8_t(1 + n % 16);
  f.address = n % 2 ? "10.0.0." + std::to_string(1 + n % 200) : "recorder-" + std::to_string(n % 7);
  const auto p = bellwatch::make_alarm_packet(f);
  return std::string(p.begin(), p.end());
}

bool send_whole(plat::net::Socket& s, const std::string& bytes) {
  for (size_t off = 0; off < bytes.size();) {
    const int n = s.send(bytes.data() + off, int(bytes.size() - off));
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// Counts, on a connection of its own, the requests about one window that a
// program sends the window manager through the root window (activation,
// state changes, restacking): every client can watch them there.
class WindowManagerRequests {
 public:
  WindowManagerRequests(const std::string& display, unsigned long window) : window_(window) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~WindowManagerRequests() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  int count() const { return count_; }
  // The kinds counted so far, for a failure's message.
  std::string kinds() const {
    std::lock_guard<std::mutex> l(mu_);
    std::string out;
    for (auto& [name, n] : kinds_) out += name + " " + std::to_string(n) + "; ";
    return out;
  }

 private:
  void run() {
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    while (!stop_) {
      while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type != ClientMessage || e.xclient.window != window_) continue;
        ++count_;
        char* name = XGetAtomName(dpy_, e.xclient.message_type);
        std::lock_guard<std::mutex> l(mu_);
        ++kinds_[name ? name : "?"];
        if (name) XFree(name);
      }
      ::poll(&p, 1, 50);
    }
  }
  Display* dpy_ = nullptr;
  unsigned long window_;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  mutable std::mutex mu_;
  std::map<std::string, int> kinds_;
  std::thread thread_;
};

class BellwatchDesktopFlood : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    port_ = free_port();
    std::ofstream(root_.path() / "platform.ini", std::ios::binary) << "[Ports]\r\n9002=" << port_ << "\r\n";
    std::ofstream(root_.path() / "C" / "Windows" / "Alarm_Option.Ini", std::ios::binary) << "[ALARM]\r\nAuto_Link=0\r\n";
  }
  plat::net::Socket connect_one() {
    auto s = plat::net::Socket::tcp();
    if (s && s->connect("127.0.0.1", port_)) return std::move(*s);
    return plat::net::Socket();
  }
  // A hand goes to the other program's window: a click on it, which the
  // window manager must take to give it the keyboard, and its program
  // answers.
  ::testing::AssertionResult other_answers(XWindow other) {
    const QRect c = desk_.state(other).client;
    desk_.click(other, c.width() / 2, c.height() / 2);
    if (!desk_.has_keyboard(other)) return ::testing::AssertionFailure() << "the click on the other window went nowhere";
    if (!desk_.ping(other)) return ::testing::AssertionFailure() << "the other program does not answer";
    return ::testing::AssertionSuccess();
  }
  uint16_t port_ = 0;
};

TEST_F(BellwatchDesktopFlood, AFloodOfAlarmsAsksTheWindowManagerAFewTimesAndLeavesTheDesktopAnswering) {
  const XWindow w = start_only({program_path("bellwatch/bellwatch")}).window({.title = kTitle});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.minimized; })) << prog_->output();
  DesktopProgram other_prog(desk_, {program_path("snapshelf/snapshelf")});
  const XWindow other = other_prog.window({.title_regex = "^Snapshelf$"});
  ASSERT_NE(other, 0u) << other_prog.output();
  ASSERT_TRUE(desk_.wait_viewable(other));

  WindowManagerRequests asked(desk_.display(), w);
  ASSERT_TRUE(asked.ok());
  const auto began = std::chrono::steady_clock::now();
  // The first alarm brings the window out.
  auto first = connect_one();
  ASSERT_TRUE(first.valid());
  ASSERT_TRUE(send_whole(first, record_of(1)));
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && !s.minimized; })) << prog_->output();
  ASSERT_TRUE(desk_.ping(w));
  QPoint accept_at;
  for (const Control& c : desk_.controls(w))
    if (c.text == "Accept") accept_at = c.rect.center();
  ASSERT_FALSE(accept_at.isNull());

  // The flood: one sender as fast as it can.
  constexpr int kRecords = 30000;
  std::atomic<int> sent{0};
  std::thread flood([&] {
    auto s = connect_one();
    std::string batch;
    for (int n = 0; n < kRecords && s.valid(); ++n) {
      batch += record_of(n);
      if (batch.size() >= 64 * 1024 || n + 1 == kRecords) {
        if (!send_whole(s, batch)) break;
        sent = n + 1;
        batch.clear();
      }
    }
    s.shutdown_send();
    s.set_receive_timeout(120000);
    char b[8];
    s.recv(b, sizeof b);  // until the receiver has read it all and ends it
  });
  // During it: the user goes to the other window, comes back to press
  // "Accept", and goes to the other window again.
  EXPECT_TRUE(other_answers(other));
  desk_.click(w, accept_at.x(), accept_at.y());
  EXPECT_TRUE(desk_.has_keyboard(w));
  EXPECT_TRUE(desk_.ping(w));
  EXPECT_TRUE(other_answers(other));
  const bool flooding_when_checked = sent < kRecords;
  flood.join();
  EXPECT_EQ(sent.load(), kRecords);
  // After it, all of it read: the desktop answers, and the window was not
  // brought out over the user's window by the records that followed.
  EXPECT_TRUE(desk_.ping(w));
  EXPECT_TRUE(other_answers(other));
  EXPECT_EQ(desk_.active_window(), other);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  // The requests of a bring-out (activation and a state change or two) at
  // most kBringOutsPerSecond times a second, whatever arrived.
  EXPECT_LE(asked.count(), int(4 * bellwatch::kBringOutsPerSecond * size_t(1 + seconds))) << asked.kinds();
  // In fact one spell, brought out once: a handful in all.
  EXPECT_LE(asked.count(), 8) << asked.kinds() << " in " << seconds << " s";
  EXPECT_GT(asked.count(), 0);
  RecordProperty("flooding_when_checked", flooding_when_checked ? "yes" : "no");
  EXPECT_TRUE(prog_->running());
}

}  // namespace
}  // namespace vqltest
