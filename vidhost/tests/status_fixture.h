// A server on loopback for the talk-back, registration and status window
// tests: a private $VQL_ROOT with "C:\Vql-Video\VQLSystem.ini", the server's
// window on the test thread, and a headless message loop run until a
// condition holds.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "platform/testing/temp_root.h"
#include "vidhost/registration.h"
#include "vidhost/status_window.h"
#include "vidhost/testing/server_setup.h"
#include "vidhost/vidhost.h"
#include "vidhost/vidhost_app.h"

namespace vidhost::testing {

constexpr const char* kIni = vidhosttest::kServerIni;

struct ServerFixture : ::testing::Test {
  vqltest::TempRoot root;

  void SetUp() override {
    root.make_drive('C');
    std::filesystem::create_directories(root.path() / "C" / "Vql-Video");
    ini("Port", "0");
    clear_log();
    status::clear_client_list();
    registration::set_dial_up_source([]() -> std::optional<std::string> { return std::nullopt; });
  }
  void TearDown() override {
    library_end();
    registration::set_dial_up_source(nullptr);
    registration::set_server_port(registration::kRegistrationPort);
  }
  static void ini(const char* key, const std::string& value) {
    ASSERT_TRUE(plat::write_private_profile_string("VidHost", key, value, kIni));
  }
  static std::string ini_value(const char* key) {
    return plat::get_private_profile_string("VidHost", key, "<none>", kIni);
  }
  // Starts the server with sixteen card-stream channels.
  void start_server() {
    library_startup();
    ASSERT_TRUE(app().initialised.load());
    std::vector<VideoOptionRecord> r = vidhosttest::card_records();
    ASSERT_EQ(Create_Video_Servoice(r.data()), 0);
    ASSERT_NE(listening_port(), 0);
  }
  // One message if one is waiting, else a short real sleep (the waits of
  // the message loop run on the platform clock, which may be virtual).
  static void pump_once() {
    plat::Msg m;
    if (plat::peek_message(m, 0))
      plat::dispatch_message(m);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Runs the thread's message loop until pred() holds (generous real bound).
  static bool pump_until(const std::function<bool()>& pred, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      pump_once();
    }
    return pred();
  }
  static void pump_for(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pump_once();
    }
  }
  static plat::net::Socket connect_client() {
    auto c = plat::net::Socket::tcp();
    EXPECT_TRUE(c);
    EXPECT_TRUE(c->connect("127.0.0.1", listening_port()));
    c->set_receive_timeout(20000);
    return std::move(*c);
  }
  static bool slot_in_use(int k) {
    ClientSlot& s = app().slots[k];
    std::lock_guard lk(s.mu);
    return s.in_use && s.alive;
  }
  static int count_log(const std::string& text) {
    int n = 0;
    for (auto& l : log_lines())
      if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0) ++n;
    return n;
  }
};

}  // namespace vidhost::testing
