// Look-up against loopback look-up servers, the patrol on the virtual clock,
// the remote light and lock reaching the recorder's window, and the state
// and fetch commands.
#include <gtest/gtest.h>

#include <cstring>

#include "client_fixture.h"
#include "platform/files.h"
#include "platform/ini.h"

using namespace clienttest;

namespace {

// A look-up server on loopback that answers one FINDIP with `answer`.
struct LookupServer {
  plat::net::Socket listen;
  std::optional<plat::net::Socket> peer;
  Bytes request;
  Bytes answer;
  bool answered = false;
  // Port 0 lets the system pick a free port, so two servers can run side by side; port() reads
  // back the one chosen. The listener is non-blocking because serve() is polled from the thread
  // that also runs the client.
  LookupServer() {
    listen = std::move(*plat::net::Socket::tcp());
    EXPECT_TRUE(listen.bind("127.0.0.1", 0));
    EXPECT_TRUE(listen.listen());
    listen.set_nonblocking(true);
  }
  uint16_t port() const { return listen.local_port(); }
  // One step per call, made to be repeated inside pump_until: the first successful call only
  // accepts the client, later ones collect its bytes. After the single answer further calls do
  // nothing.
  void serve() {
    if (!peer) {
      auto p = listen.accept();
      if (p) {
        peer = std::move(*p);
        peer->set_receive_timeout(10);
      }
      return;
    }
    if (answered) return;
    uint8_t b[64];
    // Asking available() first keeps recv from waiting on an idle client, which would hold up the
    // client's own loop.
    while (peer->available() > 0) {
      const int n = peer->recv(b, sizeof b);
      if (n <= 0) break;
      request.insert(request.end(), b, b + n);
    }
    // A request may come in pieces, so bytes add up in request across calls and the answer waits
    // until 48 are there.
    if (request.size() >= 48) {
      peer->send(answer.data(), int(answer.size()));
      answered = true;
    }
  }
};

// Builds a 108-byte answer with fields at fixed offsets: name at 8, address at 28. The zero fill
// ends each text, so a name may have at most 19 characters: "Lobby" fills bytes 8 to 12 and byte
// 13 ends it.
Bytes result_ip(const std::string& name, const std::string& ip) {
  Bytes a(108, 0);
  std::memcpy(a.data(), "RESULTIP", 8);
  std::memcpy(&a[8], name.data(), name.size());
  std::memcpy(&a[28], ip.data(), ip.size());
  std::memcpy(&a[48], "2026-12-14 09:00", 16);
  std::memcpy(&a[68], "10.1.1.1", 8);
  return a;
}

TEST_F(RemoteviewServer, ATextAnswerMovesToTheNextLookupServerWhoseResultConnects) {
  LookupServer first, second;
  first.answer = Bytes(48, 0);
  std::memcpy(first.answer.data(), "TEXT", 4);
  std::memcpy(&first.answer[8], "no such name", 12);
  second.answer = result_ip("Lobby", "127.0.0.1");
  // Both entries share one address and differ only by port. The server that answers with text must
  // stand first, or the move to the next one is not exercised.
  ASSERT_TRUE(plat::replace_file_atomic(settings_path(kServerListFile),
                                        "127.0.0.1=" + std::to_string(first.port()) + "\r\n127.0.0.1=" +
                                            std::to_string(second.port()) + "\r\n"));
  client->start_lookup("lobby-dvr");
  // Both servers are stepped on every round, since nothing else runs them. The link timer shows
  // that the client went on to connect to the address it was given.
  ASSERT_TRUE(pump_until([&] {
    first.serve();
    second.serve();
    return client->timer_on(kLinkTimer);
  }));
  ASSERT_GE(first.request.size(), 48u);
  // The explicit length of 8 makes the two zero bytes after FINDIP part of the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.request.data()), 8), std::string("FINDIP\0\0", 8));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&first.request[8])), "lobby-dvr");
  EXPECT_TRUE(log_line("域名解析服务返回:no such name"));
  EXPECT_TRUE(log_line("成功查出服务器:Lobby"));
  EXPECT_EQ(client->state().server_address, "127.0.0.1");
}

TEST_F(RemoteviewServer, AListWithOnlyTheTitleRowHasNoLookupServer) {
  ASSERT_TRUE(plat::replace_file_atomic(settings_path(kServerListFile), ""));
  client->start_lookup("x");
  // Checked without turning the loop: the line must be logged before start_lookup returns.
  EXPECT_TRUE(log_line("没有可用的注册服务可启动网上查找功能!"));
}

TEST_F(RemoteviewServer, APatrolRowRecordsFromItsStartToItsEnd) {
  const plat::LocalTime now = plat::local_time();  // 10:00:00 on the virtual clock
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", now.year, now.month, now.day);
  const std::string f = settings_path(kPatrolFile);
  plat::write_private_profile_string("SYS", "COUNT", "1", f);
  plat::write_private_profile_string("List1", "Date", date, f);
  plat::write_private_profile_string("List1", "Begin_Time", "10:00:08", f);
  plat::write_private_profile_string("List1", "End_Time", "10:00:30", f);
  plat::write_private_profile_string("List1", "Host", "127.0.0.1", f);
  plat::write_private_profile_string("List1", "Camera", "2", f);
  root.make_drive('M');
  client->options().record_disk = "M:";
  client->command(item::kPatrolStart);
  EXPECT_FALSE(client->model().menu[item::kPatrolStart].enabled);
  run_for(5000, 250);
  EXPECT_FALSE(client->patrol_recording());  // the 10:00:05 tick is before the start
  run_for(5000, 250);
  // One more turn with the clock standing still, so that work due exactly at 10:00:10 can run
  // before the check.
  turn(0);
  EXPECT_TRUE(client->patrol_recording());  // the 10:00:10 tick starts it
  EXPECT_EQ(client->state().camera, 2);
  ASSERT_TRUE(pump_until([&] { return client->recorder().active(); }, 20, 50));
  // 10 s have passed already, so 22 more bring the clock to at least 10:00:32, past the row's end
  // at 10:00:30.
  run_for(22000, 250);
  turn(0);
  EXPECT_FALSE(client->patrol_recording());
  EXPECT_FALSE(client->recording());
  EXPECT_FALSE(client->socket_open());
  client->command(item::kPatrolStop);
  EXPECT_TRUE(client->model().menu[item::kPatrolStart].enabled);
}

TEST_F(RemoteviewServer, TheRemoteLightAndLockReachTheRecordersWindow) {
  set_switch("UsePassword", 1);
  add_user("guard", "pw", 0, 0xFFFFFFFF, 0, 1);  // may open locks
  client->state().user = "guard";
  client->state().password = "pw";
  client->state().keep_login = true;
  connect_camera(1);
  // Collects afresh from all host messages so far, so the expected sizes below are running totals:
  // 1, 2, then 3.
  auto controls = [&] {
    std::vector<plat::LParam> out;
    for (auto& m : host_msgs)
      if (m.message == WM_VIDHOST_CONTROL && m.wparam == 4) out.push_back(m.lparam);
    return out;
  };
  client->command(item::kLight);
  // The caption names what the next click will do, and changes before the recorder has received
  // anything.
  EXPECT_EQ(client->model().menu[item::kLight].caption, "远程关灯");
  ASSERT_TRUE(pump_until([&] { return controls().size() == 1; }));
  client->command(item::kLight);
  EXPECT_EQ(client->model().menu[item::kLight].caption, "远程开灯");
  ASSERT_TRUE(pump_until([&] { return controls().size() == 2; }));
  client->command(item::kLock);
  ASSERT_TRUE(pump_until([&] { return controls().size() == 3; }));
  const auto c = controls();
  EXPECT_NE(c[0], c[1]);
  EXPECT_NE(c[1], c[2]);
}

TEST_F(RemoteviewServer, TheStateCommandListsTheConnectedClients) {
  connect_camera(1);
  client->command(item::kState);
  // Entry 2 is read below, so at least three must have arrived.
  ASSERT_TRUE(pump_until([&] { return client->model().state_entries.size() >= 3; }));
  const std::string& e = client->model().state_entries[2];
  EXPECT_NE(e.find("编号:01 通道:00"), std::string::npos) << e;
  EXPECT_NE(e.find(" IP:127.0.0.1"), std::string::npos);
  EXPECT_NE(e.find(" 连接中"), std::string::npos);
}

TEST_F(RemoteviewServer, TransferParametersAreSentAndKept) {
  connect_camera(1);
  // The scripted dialog hands these out front first, one per question: 2048 for the audio size,
  // then 512 for the video buffer.
  dialogs.inputs = {"2048", "512"};
  client->command(item::kSendSizes);
  EXPECT_EQ(read_options().audio_data, 2048);
  EXPECT_EQ(read_options().video_buf_size, 512);
  EXPECT_TRUE(read_options().reset_option);
  ASSERT_TRUE(pump_until([&] {
    for (auto& sl : app().slots) {
      // Each slot is read under its own mutex, and only while in use, so values left in a free
      // slot do not count.
      std::lock_guard lk(sl.mu);
      if (sl.in_use && sl.speech_threshold == 2048) return true;
    }
    return false;
  }));
  // A number field that holds no number reaches the information line.
  dialogs.inputs = {"lots", "512"};
  client->command(item::kSendSizes);
  EXPECT_NE(client->model().info.find("is not a valid integer value"), std::string::npos);
}

}  // namespace
