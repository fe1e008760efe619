// The remote client against the recorder's own video server library on
// loopback: the server's session fixture (its own $VQL_ROOT, a virtual clock,
// a message loop on the test thread) with a client made on the same thread,
// dialogs answered from a script and message boxes recorded.
#pragma once
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/msgbox.h"
#include "remoteview/app/remote_client.h"
#include "vidhost/tests/picture_fixture.h"

namespace clienttest {

using namespace picturetest;
using namespace remoteview;

struct ScriptedDialogs : ClientDialogs {
  int logins = 0;
  std::function<bool(LoginFields&)> on_login = [](LoginFields&) { return false; };
  std::function<bool(ServerChoice&)> on_server = [](ServerChoice&) { return false; };
  std::function<bool(CompressionFields&)> on_compression = [](CompressionFields&) { return false; };
  std::function<bool(FetchFields&)> on_fetch = [](FetchFields&) { return false; };
  std::vector<std::string> inputs;
  std::vector<std::string> state_shown;
  bool login(LoginFields& f) override {
    ++logins;
    return on_login(f);
  }
  bool server(ServerChoice& c) override { return on_server(c); }
  bool compression(CompressionFields& f) override { return on_compression(f); }
  bool fetch(FetchFields& f) override { return on_fetch(f); }
  bool input(const std::string&, const std::string&, std::string& value) override {
    if (inputs.empty()) return false;
    value = inputs.front();
    inputs.erase(inputs.begin());
    return true;
  }
  void show_state(const std::vector<std::string>& e) override { state_shown = e; }
  void about() override {}
  void patrol_setup() override {}
  void full_screen() override {}
};

// A machine without sound input, for as long as it lives.
struct NoSoundInput {
  NoSoundInput() { setenv("VQL_SOUND_IN", "none", 1); }
  ~NoSoundInput() { unsetenv("VQL_SOUND_IN"); }
  NoSoundInput(const NoSoundInput&) = delete;
  NoSoundInput& operator=(const NoSoundInput&) = delete;
};

struct RemoteviewServer : SessionServer {
  ScriptedDialogs dialogs;
  std::unique_ptr<RemoteClient> client;
  std::vector<std::string> boxes;

  void SetUp() override {
    SessionServer::SetUp();
    root.make_drive('M');
    plat::set_message_box_answerer([this](std::string_view text, std::string_view, unsigned) {
      boxes.emplace_back(text);
      return 1;
    });
    client = std::make_unique<RemoteClient>(dialogs);
    client->set_server_port(port);
    client->resize_picture_area(384, 288);
  }
  void TearDown() override {
    client.reset();
    plat::set_message_box_answerer(nullptr);
    SessionServer::TearDown();
  }
  bool log_line(const std::string& text) {
    for (const auto& l : client->model().log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Connects to camera c of the server on loopback and waits for the stream.
  void connect_camera(int c) {
    client->state().server_address = "127.0.0.1";
    client->state().camera = c;
    client->connect_server();
    ASSERT_TRUE(pump_until([&] { return client->state().verified && client->timer_on(kLinkTimer); }));
  }
};

}  // namespace clienttest
