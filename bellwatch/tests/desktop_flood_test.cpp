// The alarm receiver's real binary on a desktop with a window manager, its
// window brought out by an alarm, under a flood of tens of thousands of
// records (half of them without a sound address): the window manager is
// asked to show or activate the window a few times in all, not once per
// record, and the pointer, the window manager and another program's window
// answer all through the flood and after it (the slowest answer is printed:
// a figure, not a bound).
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>

#include "bellwatch/app/alarm_record.h"
#include "bellwatch/app/receiver.h"
#include "flood_peers.h"
#include "platform/net.h"
#include "platform/testing/children.h"
#include "platform/testing/desktop.h"

// Last: their macros (Status, None, Bool) would stand in the way of the headers above.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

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

using bwflood::send_whole;

// Records, with the X server's RECORD extension on connections of its own,
// the requests the receiver's program makes that reach the window manager
// about its window: mapping it, restacking it (a raise) and the messages it
// sends through the root window (activation, state changes).
class WindowManagerRequests {
 public:
  WindowManagerRequests(const std::string& display, unsigned long window) : window_(window) {
    ctl_ = XOpenDisplay(display.c_str());
    data_ = XOpenDisplay(display.c_str());
    int major = 0, minor = 0;
    if (!ctl_ || !data_ || !XRecordQueryVersion(ctl_, &major, &minor)) return;
    XRecordRange* ranges[3];
    const unsigned char requests[3] = {X_MapWindow, X_ConfigureWindow, X_SendEvent};
    for (int i = 0; i < 3; ++i) {
      ranges[i] = XRecordAllocRange();
      ranges[i]->core_requests.first = ranges[i]->core_requests.last = requests[i];
    }
    XRecordClientSpec all = XRecordAllClients;
    ctx_ = XRecordCreateContext(ctl_, 0, &all, 1, ranges, 3);
    for (auto* r : ranges) XFree(r);
    XSync(ctl_, False);
    if (!ctx_ || !XRecordEnableContextAsync(data_, ctx_, &WindowManagerRequests::intercepted, XPointer(this))) return;
    ok_ = true;
    // Until the server says the recording ended (it was disabled).
    thread_ = std::thread([this] {
      pollfd p{ConnectionNumber(data_), POLLIN, 0};
      while (!ended_) {
        XRecordProcessReplies(data_);
        ::poll(&p, 1, 50);
      }
    });
  }
  ~WindowManagerRequests() {
    if (ctx_) {
      XRecordDisableContext(ctl_, ctx_);
      XSync(ctl_, False);
    }
    if (thread_.joinable()) thread_.join();
    if (ctx_) XRecordFreeContext(ctl_, ctx_);
    if (data_) XCloseDisplay(data_);
    if (ctl_) XCloseDisplay(ctl_);
  }
  bool ok() const { return ok_; }
  int count() const { return maps_ + raises_ + messages_; }
  std::string kinds() const {
    return std::to_string(maps_) + " maps, " + std::to_string(raises_) + " raises, " + std::to_string(messages_) +
           " messages";
  }

 private:
  static uint32_t word(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static void intercepted(XPointer self_ptr, XRecordInterceptData* d) {
    auto* self = reinterpret_cast<WindowManagerRequests*>(self_ptr);
    if (d->category == XRecordEndOfData) self->ended_ = true;
    // Only the receiver's own requests: its window's number lies in its
    // program's range of numbers.
    if (d->category == XRecordFromClient && d->data_len * 4 >= 8 && self->window_ - d->id_base <= 0x1FFFFF) {
      const unsigned char* r = d->data;
      if (r[0] == X_MapWindow && word(r + 4) == self->window_) ++self->maps_;
      if (r[0] == X_ConfigureWindow && word(r + 4) == self->window_ && d->data_len * 4 >= 12) {
        uint16_t mask;
        std::memcpy(&mask, r + 8, 2);
        if (mask & CWStackMode) ++self->raises_;
      }
      // A client message: the event's window stands 4 bytes into the event, which follows 12 bytes of request.
      if (r[0] == X_SendEvent && d->data_len * 4 >= 44 && r[12] == ClientMessage && word(r + 16) == self->window_)
        ++self->messages_;
    }
    XRecordFreeData(d);
  }
  Display* ctl_ = nullptr;
  Display* data_ = nullptr;
  XRecordContext ctx_ = 0;
  bool ok_ = false;
  unsigned long window_;
  std::atomic<bool> ended_{false};
  std::atomic<int> maps_{0}, raises_{0}, messages_{0};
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
  // A point of `target`'s own area (its coordinates) that `covering` does
  // not cover, looked for from its top (where both windows have a label); a
  // null point when there is none.
  QPoint uncovered(XWindow target, XWindow covering) const {
    const QRect c = desk_.state(target).client;
    const QRect over = desk_.state(covering).frame;
    for (int row = 0; row < c.height() / 20; ++row)
      for (int x = 10; x < c.width(); x += 20) {
        const QPoint at(x, 8 + 20 * row);
        if (!over.contains(c.topLeft() + at)) return at;
      }
    return {};
  }
  // A hand goes to a window: a click on a part of it that the other window
  // does not cover, which the window manager must take to give it the
  // keyboard, and its program answers. How long that took is kept for the
  // test's report (the longest of all).
  ::testing::AssertionResult goes_to(XWindow target, XWindow covering) {
    const QPoint at = uncovered(target, covering);
    if (at.isNull()) return ::testing::AssertionFailure() << "the window is covered whole";
    const auto began = std::chrono::steady_clock::now();
    desk_.click(target, at.x(), at.y());
    if (!desk_.has_keyboard(target)) return ::testing::AssertionFailure() << "the click on the window went nowhere";
    if (!desk_.ping(target)) return ::testing::AssertionFailure() << "its program does not answer";
    slowest_answer_ = std::max(slowest_answer_, std::chrono::steady_clock::now() - began);
    return ::testing::AssertionSuccess();
  }
  uint16_t port_ = 0;
  std::chrono::steady_clock::duration slowest_answer_{};
};

TEST_F(BellwatchDesktopFlood, AFloodOfAlarmsAsksTheWindowManagerAFewTimesAndLeavesTheDesktopAnswering) {
  const XWindow w = start_only({program_path("bellwatch/bellwatch")}).window({.title = kTitle});
  ASSERT_NE(w, 0u) << prog_->output();
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.minimized; })) << prog_->output();
  // Another program's window: the keypad client's first window, small
  // enough to stand beside the receiver's.
  DesktopProgram other_prog(desk_, {program_path("tiltpad/tiltpad")});
  const XWindow other = other_prog.window({.title = "云台控制器客户信息"});
  ASSERT_NE(other, 0u) << other_prog.output();
  ASSERT_TRUE(desk_.wait_viewable(other));
  // The user puts it in the bottom right corner, by its title bar.
  {
    const QRect f = desk_.state(other).frame;
    const QRect c = desk_.state(other).client;
    const QPoint grip(f.center().x(), (f.top() + c.top()) / 2);
    const QPoint to_corner(desk_.width() - 4 - f.right(), desk_.height() - 4 - f.bottom());
    ASSERT_TRUE(desk_.drag(grip, grip + to_corner, [&] {
      return desk_.state(other).frame.bottomRight().x() >= desk_.width() - 12 &&
             desk_.state(other).frame.bottomRight().y() >= desk_.height() - 12;
    }));
  }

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
  EXPECT_TRUE(goes_to(other, w));
  EXPECT_TRUE(goes_to(w, other));
  desk_.click(w, accept_at.x(), accept_at.y());
  EXPECT_TRUE(desk_.ping(w));
  EXPECT_TRUE(goes_to(other, w));
  const bool flooding_when_checked = sent < kRecords;
  flood.join();
  EXPECT_EQ(sent.load(), kRecords);
  // After it, all of it read: the desktop answers, and the window was not
  // brought out over the user's window by the records that followed.
  EXPECT_TRUE(desk_.ping(w));
  EXPECT_TRUE(goes_to(other, w));
  EXPECT_EQ(desk_.active_window(), other);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  // The requests of a bring-out (activation and a state change or two) at
  // most kBringOutsPerSecond times a second, whatever arrived.
  EXPECT_LE(asked.count(), int(4 * bellwatch::kBringOutsPerSecond * size_t(1 + seconds))) << asked.kinds();
  // In fact one spell, brought out once: a handful in all.
  EXPECT_LE(asked.count(), 8) << asked.kinds() << " in " << seconds << " s";
  EXPECT_GT(asked.count(), 0);
  std::printf("window manager requests about the receiver's window: %d (%s) in %lld s; the flood still ran when the "
              "desktop was checked: %s; the slowest click until a window had the keyboard and its program "
              "answered: %lld ms\n",
              asked.count(), asked.kinds().c_str(), (long long)seconds, flooding_when_checked ? "yes" : "no",
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(slowest_answer_).count());
  EXPECT_TRUE(prog_->running());
}

}  // namespace
}  // namespace vqltest
