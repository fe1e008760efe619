// The keypad's real window on Qt's offscreen platform against a loopback PTZ
// server of the test's own that speaks the keypad's frames: a private
// $VQL_ROOT (registry included), the platform's messages served by the Qt
// loop, and waits that serve both while the server takes what came.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/net.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/qt/testing/typing.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/testing/temp_root.h"
#include "tiltpad/ui/keypad_window.h"

namespace keypadtest {

using namespace tiltpad;

// The server side: accepts one keypad at a time and collects its frames.
struct PtzServer {
  plat::net::Socket listener;
  std::optional<plat::net::Socket> peer;
  Bytes got;
  int connections = 0;
  uint16_t port = 0;

  explicit PtzServer(const std::string& ip = "127.0.0.1") {
    listener = *plat::net::Socket::tcp();
    EXPECT_TRUE(listener.bind(ip, 0));
    EXPECT_TRUE(listener.listen());
    listener.set_nonblocking(true);
    port = listener.local_port();
  }
  void poll() {
    if (auto s = listener.accept()) {
      peer = std::move(s);
      peer->set_nonblocking(true);
      got.clear();
      ++connections;
    }
    if (!peer) return;
    uint8_t b[512];
    int n;
    while ((n = peer->recv(b, sizeof b)) > 0) got.insert(got.end(), b, b + n);
  }
  void send(const Bytes& b) { ASSERT_EQ(peer->send(b.data(), int(b.size())), int(b.size())); }
  void send(const PtzLoginReply& r) { send(BuildLoginReply(r)); }
  // The frames received so far, cut by their types' lengths.
  std::vector<Bytes> frames() const {
    std::vector<Bytes> out;
    size_t i = 0;
    while (i + 6 <= got.size()) {
      size_t len = got[i + 5] == 2 ? 18 : got[i + 5] == 1 ? got[i + 7] : got[i + 6];
      if (i + len > got.size()) break;
      out.emplace_back(got.begin() + long(i), got.begin() + long(i + len));
      i += len;
    }
    return out;
  }
  std::vector<Bytes> commands() const {
    std::vector<Bytes> out;
    for (auto& f : frames())
      if (f[5] == 2) out.push_back(f);
    return out;
  }
};

inline PtzLoginReply all_on_reply() {
  PtzLoginReply r;
  r.mask_a = 0xFF;
  r.mask_b = 0xFF;
  r.monitor_min = 1;
  r.monitor_max = 300;
  r.camera_min = 1;
  r.camera_max = 16;
  r.preset_min = 0;
  r.preset_max = 64;
  r.aux_min = 0;
  r.aux_max = 8;
  r.speed_min = 0;
  r.speed_max = 63;
  r.speed_step = 7;
  r.speed_pos = 40;
  r.mode_text = plat::utf8_to_cp936("矩阵");
  return r;
}

struct KeypadTest : ::testing::Test {
  vqltest::TempRoot root;
  std::unique_ptr<plat::qt::MessagePump> pump;
  PtzServer server;

  void SetUp() override {
    vqltest::qt_app();
    pump = std::make_unique<plat::qt::MessagePump>();
  }
  void TearDown() override {
    QCoreApplication::processEvents();
    pump.reset();
  }

  // Serves Qt, the platform and the server until pred holds (bounded in real
  // time: the far end is a real socket).
  bool wait_for(const std::function<bool()>& pred, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      server.poll();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  }

  // Answers the next modal dialog once it shows.
  void when_modal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w || !w->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      act(w);
    });
    timer->start();
  }

  // Types into the login dialog and presses its OK button.
  void answer_login(ui::TMainPTZForm& f, const QString& server_text, const QString& user) {
    when_modal([&f, server_text, user](QWidget*) {
      auto* d = f.login_form();
      d->ServerComboBox->setEditText({});
      vqltest::type_text(d->ServerComboBox->lineEdit(), server_text);
      d->UserComboBox->setEditText({});
      vqltest::type_text(d->UserComboBox->lineEdit(), user);
      QTest::mouseClick(d->OKButton, Qt::LeftButton);
    });
  }

  // A keypad started without arguments, logged in as user to the server.
  std::unique_ptr<ui::TMainPTZForm> logged_in(const QString& user = "op1") {
    auto f = std::make_unique<ui::TMainPTZForm>(std::vector<std::string>{});
    f->keypad().set_server_port(server.port);
    f->show();
    answer_login(*f, "127.0.0.1", user);
    f->start();
    EXPECT_TRUE(wait_for([&] { return server.frames().size() >= 1; }));
    return f;
  }

  static std::optional<uint32_t> reg_int(const char* key, const char* name) {
    auto k = plat::RegKey::open(plat::RegRoot::Users, key, false);
    return k ? k->read_dword(name) : std::nullopt;
  }
  static std::string reg_text(const char* key, const std::string& name) {
    auto k = plat::RegKey::open(plat::RegRoot::Users, key, false);
    return k ? k->read_string(name).value_or("") : "";
  }
};

}  // namespace keypadtest
