// The PTZ keypad's real binary on a desktop with a window manager, logged
// in to a PTZ server on loopback: its diagnostic dialog, opened from the
// keypad's right-button menu, closed by Escape and again by its frame's
// close button; the keypad stays, still connected, and no diagnostic text
// is stored; the dialog stays within the screen with long texts in its list. A move made through the window manager stays.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "platform/net.h"
#include "platform/registry.h"
#include "platform/testing/desktop.h"
#include "platform/text.h"
#include "tiltpad/link/ptz_frames.h"

// Last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>

namespace vqltest {
namespace {

// A PTZ server on the keypad's fixed port, on a loopback address of its own
// (so that no other program's listener is in the way): it accepts the
// keypad, answers its login with every control on, and reads what it sends.
class LoopbackPtzServer {
 public:
  LoopbackPtzServer() {
    std::mt19937 pick(std::random_device{}());
    for (int tries = 0; tries < 50 && ip_.empty(); ++tries) {
      const std::string ip = "127.64." + std::to_string(1 + pick() % 250) + "." + std::to_string(1 + pick() % 250);
      auto s = plat::net::Socket::tcp();
      if (!s) continue;
      s->set_reuse_address(true);
      if (!s->bind(ip, tiltpad::PtzPort) || !s->listen()) continue;
      s->set_nonblocking(true);
      listener_ = std::move(*s);
      ip_ = ip;
    }
    if (!ip_.empty()) thread_ = std::thread([this] { run(); });
  }
  ~LoopbackPtzServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& ip() const { return ip_; }
  int logins() const { return logins_; }
  int diag_texts() const { return diag_texts_; }
  bool peer_closed() const { return closed_; }

 private:
  void run() {
    std::optional<plat::net::Socket> peer;
    while (!stop_) {
      if (auto s = listener_.accept()) {
        peer = std::move(s);
        peer->set_nonblocking(true);
        closed_ = false;
      }
      if (peer) {
        uint8_t b[512];
        const int n = peer->recv(b, sizeof b);
        if (n == 0) {
          closed_ = true;
          peer.reset();
        } else if (n > 0 && n >= 6 && b[5] == 1) {
          tiltpad::PtzLoginReply r;
          r.mask_a = r.mask_b = 0xFF;
          r.monitor_min = r.camera_min = 1;
          r.monitor_max = 300;
          r.camera_max = 16;
          r.preset_max = 64;
          r.aux_max = 8;
          r.speed_max = 63;
          r.speed_step = 7;
          r.speed_pos = 40;
          r.mode_text = plat::utf8_to_cp936("矩阵");
          const tiltpad::Bytes f = tiltpad::BuildLoginReply(r);
          peer->send(f.data(), int(f.size()));
          ++logins_;
        } else if (n > 0 && n >= 6 && b[5] == 3) {
          ++diag_texts_;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  plat::net::Socket listener_;
  std::string ip_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, closed_{false};
  std::atomic<int> logins_{0}, diag_texts_{0};
};

class TiltpadDialogs : public DesktopTest {
 protected:
  // The keypad started without arguments and logged in to the server as
  // "op" through its login dialog; 0 on failure.
  XWindow logged_in(const LoopbackPtzServer& server) {
    const XWindow login = start({program_path("tiltpad/tiltpad")}, {.title = "云台控制器客户信息"});
    if (login == 0) return 0;
    // the server field has the focus: the server, Tab, a user, Return (OK)
    EXPECT_TRUE(desk_.activate(login));
    EXPECT_TRUE(desk_.type(server.ip()));
    EXPECT_TRUE(desk_.key("Tab"));
    EXPECT_TRUE(desk_.type("op"));
    EXPECT_TRUE(desk_.key("Return"));
    EXPECT_TRUE(desk_.wait_closed(login)) << prog_->output();
    const XWindow pad = shown({.title = "Tiltpad"});
    if (pad == 0) return 0;
    wait_until([&] { return server.logins() > 0; });
    EXPECT_EQ(server.logins(), 1) << prog_->output();
    EXPECT_TRUE(desk_.ping(pad));
    return pad;
  }

  // Opens the diagnostic dialog from the keypad's menu as a hand does. A
  // fatal failure ends it: call it inside ASSERT_NO_FATAL_FAILURE.
  void open_diagnostic(XWindow pad) {
    // a right click on the keypad's "模式" caption opens its menu: "服务器",
    // "诊断", "退出"
    // (the keys go to the menu once it is on the screen: the place under
    // the click changes). A right click in the first moments after a dialog
    // closed may open nothing, as a hand that clicks again finds: clicked
    // again until the menu shows. The click is near the keypad's left edge:
    // the menu opens to the right of it, so a click again finds no entry of
    // a menu that showed late under the pointer.
    ASSERT_TRUE(desk_.activate(pad));
    bool shown = false;
    const auto shown_by = std::chrono::steady_clock::now() + desktop_deadline();
    while (!shown && std::chrono::steady_clock::now() < shown_by) shown = open_menu(pad, 4, 85, 3, desktop_deadline(3));
    ASSERT_TRUE(shown);
    // The pointer leaves the menu, as a hand that reaches for the keys
    // does: a menu that came up late under it may have lit the line under
    // the pointer, and the keys then count from that line. Above and left
    // of the click the menu (opened below and right of it) is not.
    const QPoint corner = desk_.state(pad).client.topLeft();
    desk_.move_pointer(corner.x() + 1, corner.y() + 1);
    ASSERT_TRUE(desk_.ping(pad));
    ASSERT_TRUE(desk_.key("Down"));
    ASSERT_TRUE(desk_.key("Down"));
    ASSERT_TRUE(desk_.key("Return"));
  }
};

// The login dialog's Browse opens "Select a Computer", wide enough for the
// window manager to show its title whole; Escape closes it and the login
// dialog stays.
TEST_F(TiltpadDialogs, SelectAComputerShowsItsTitleWhole) {
  const XWindow login = start({program_path("tiltpad/tiltpad")}, {.title = "云台控制器客户信息"});
  ASSERT_NE(login, 0u);
  ASSERT_TRUE(desk_.ping(login));
  QRect browse;
  for (const Control& c : desk_.controls(login))
    if (c.cls == "QPushButton" && c.text == "浏览") browse = c.rect;
  ASSERT_FALSE(browse.isNull());
  desk_.click(login, browse.center().x(), browse.center().y());
  const XWindow chooser = shown({.title_regex = "^Select a Computer$"});
  ASSERT_NE(chooser, 0u);
  EXPECT_TRUE(title_has_room(desk_, chooser));
  EXPECT_TRUE(geometry_fits(desk_, chooser));
  ASSERT_TRUE(close_by(desk_, chooser, CloseWay::Escape));
  EXPECT_TRUE(stays(login));
}

TEST_F(TiltpadDialogs, TheDiagnosticDialogClosesByEscapeAndByItsCloseButton) {
  LoopbackPtzServer server;
  ASSERT_FALSE(server.ip().empty()) << "no loopback address took the PTZ port";
  const XWindow pad = logged_in(server);
  ASSERT_NE(pad, 0u);
  auto stored = [] {
    std::vector<std::pair<std::string, std::string>> out;
    const auto k = plat::RegKey::open(plat::RegRoot::Users, ".DEFAULT\\software\\VQL\\PTZ\\Setup", false);
    if (k)
      for (const std::string& n : k->value_names()) out.emplace_back(n, k->read_string(n).value_or("?"));
    return out;
  };
  const auto before = stored();
  const QRect place = desk_.state(pad).frame;
  auto open = [&](CloseWay) { ASSERT_NO_FATAL_FAILURE(open_diagnostic(pad)); };
  ASSERT_NO_FATAL_FAILURE(close_each_way(pad, {.open = open,
                                               .dialog = {.title = "诊断"},
                                               .closed = [&](CloseWay) {
                                                 EXPECT_EQ(desk_.state(pad).frame, place);
                                                 EXPECT_EQ(desk_.title(pad), "Tiltpad");
                                                 // still logged in on the same connection, nothing new stored
                                                 EXPECT_EQ(server.logins(), 1);
                                                 EXPECT_FALSE(server.peer_closed());
                                                 EXPECT_EQ(stored(), before);
                                               }}));
}

// The diagnostic dialog fits the screen whatever its list holds: with the
// texts an older keypad kept at 256 characters (Chinese, letters without a
// blank, words), and again after a text of 248 letters without a blank has
// been sent, Send, the drop-down arrow and the close button stay on the
// screen, over the keypad.
TEST_F(TiltpadDialogs, TheDiagnosticDialogFitsTheScreenWithLongTexts) {
  {
    auto k = plat::RegKey::open(plat::RegRoot::Users, ".DEFAULT\\software\\VQL\\PTZ\\Setup", true);
    ASSERT_TRUE(k);
    std::string chinese, letters(256, 'x'), words;
    for (int i = 0; i < 256; ++i) chinese += "门";
    while (words.size() < 256) words += "pan left ";
    words.resize(256);
    k->write_string("String 1", chinese);
    k->write_string("String 2", letters);
    k->write_string("String 3", words);
    k->write_dword("TextCodePage", 65001);
  }
  LoopbackPtzServer server;
  ASSERT_FALSE(server.ip().empty()) << "no loopback address took the PTZ port";
  const XWindow pad = logged_in(server);
  ASSERT_NE(pad, 0u);
  for (const char* when : {"with the kept texts", "after a long text was sent"}) {
    SCOPED_TRACE(when);
    ASSERT_NO_FATAL_FAILURE(open_diagnostic(pad));
    const XWindow dialog = shown({.title = "诊断"});
    ASSERT_NE(dialog, 0u);
    ASSERT_TRUE(desk_.ping(dialog));
    EXPECT_TRUE(geometry_fits(desk_, dialog)) << desk_.state(dialog).frame.width() << " pixels wide";
    if (std::string(when) == "with the kept texts") {
      // A click in the text field, 248 letters typed, a click on Send.
      const QPoint field = control_centre(dialog, "TextComboBox");
      ASSERT_FALSE(field.isNull());
      desk_.click(dialog, field.x(), field.y());
      ASSERT_TRUE(desk_.type(std::string(248, 'y')));
      ASSERT_TRUE(desk_.ping(dialog));
      const QPoint send = control_centre(dialog, "SendButton");
      ASSERT_FALSE(send.isNull());
      desk_.click(dialog, send.x(), send.y());
      ASSERT_TRUE(wait_until([&] { return server.diag_texts() == 1; })) << prog_->output();
    }
    ASSERT_TRUE(close_by(desk_, dialog, CloseWay::Escape));
    EXPECT_TRUE(stays(pad));
  }
}

}  // namespace
}  // namespace vqltest

namespace vqltest {
namespace {

// Asks the window manager to move a window, as a pager or a keyboard move
// does.
void move_by_window_manager(const Desktop& desk, XWindow w, QPoint to) {
  Display* d = static_cast<Display*>(desk.x_display());
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "_NET_MOVERESIZE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = NorthWestGravity | (1 << 8) | (1 << 9) | (2 << 12);  // x and y, from a pager
  ev.xclient.data.l[1] = to.x();
  ev.xclient.data.l[2] = to.y();
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
}

// Moved through the window manager, the keypad stays where it was put while
// it is used (the reconnect button logs in again and every control shows
// the new state), and keeps that place for the next start.
TEST_F(TiltpadDialogs, TheKeypadKeepsThePlaceTheWindowManagerGaveIt) {
  LoopbackPtzServer server;
  ASSERT_FALSE(server.ip().empty()) << "no loopback address took the PTZ port";
  const XWindow pad = logged_in(server);
  ASSERT_NE(pad, 0u);
  const QPoint to(300, 120);
  move_by_window_manager(desk_, pad, to);
  ASSERT_TRUE(desk_.wait_state(pad, [&](const WindowState& s) { return s.client.topLeft() == to; }))
      << desk_.state(pad).client.x() << "," << desk_.state(pad).client.y();
  ASSERT_TRUE(desk_.ping(pad));
  // The reconnect button (top right of the keypad).
  desk_.click(pad, desk_.state(pad).client.width() - 16, 17);
  ASSERT_TRUE(wait_until([&] { return server.logins() == 2; })) << prog_->output();
  ASSERT_TRUE(desk_.ping(pad));
  EXPECT_EQ(desk_.state(pad).client.topLeft(), to);
  desk_.request_close(pad);
  EXPECT_EQ(prog_->wait_exit(), std::optional<int>(0)) << prog_->output();
  const auto k = plat::RegKey::open(plat::RegRoot::Users, ".DEFAULT\\software\\VQL\\PTZ\\Setup", false);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->read_dword("xmodeplant"), std::optional<uint32_t>(uint32_t(to.x())));
  EXPECT_EQ(k->read_dword("ymodeplant"), std::optional<uint32_t>(uint32_t(to.y())));
}

}  // namespace
}  // namespace vqltest
