// The client against a scripted server on loopback, for the paths the real
// server does not take: its disconnect notice, files sent in blocks after a
// granted request, a refused request and a link the server closes.
#include <gtest/gtest.h>

#include <cstring>

#include "client_fixture.h"
#include "platform/files.h"

using namespace clienttest;

namespace {

struct Scripted {
  plat::net::Socket listen;
  std::optional<plat::net::Socket> peer;
  Bytes got;
  Scripted() {
    listen = std::move(*plat::net::Socket::tcp());
    EXPECT_TRUE(listen.bind("127.0.0.1", 0));
    EXPECT_TRUE(listen.listen());
    listen.set_nonblocking(true);
  }
  uint16_t port() const { return listen.local_port(); }
  // Accepts and collects what the client sent; true once connected.
  bool serve() {
    if (!peer) {
      auto p = listen.accept();
      if (!p) return false;
      peer = std::move(*p);
      peer->set_receive_timeout(5);
    }
    uint8_t b[4096];
    while (peer->available() > 0) {
      const int n = peer->recv(b, sizeof b);
      if (n <= 0) break;
      got.insert(got.end(), b, b + n);
    }
    return true;
  }
  void send(const Bytes& b) {
    size_t off = 0;
    while (off < b.size()) {
      const int n = peer->send(b.data() + off, int(b.size() - off));
      ASSERT_GT(n, 0);
      off += size_t(n);
    }
  }
  // Whether a MessagePacket with this code arrived from the client.
  bool got_message(uint16_t code) {
    for (size_t i = 0; i + 156 <= got.size(); ++i)
      if (std::memcmp(&got[i], "egasseM", 7) == 0 && vidlink::get_u16(&got[i + 8]) == code) return true;
    return false;
  }
};

Bytes param_packet() {
  vidlink::VideoParamPacket v;
  v.fourcc = vidlink::fourcc("mp42");
  v.width = 320;
  v.height = 240;
  v.title = "Porch";
  const auto b = v.build();
  return Bytes(b.begin(), b.end());
}
Bytes message(uint16_t code, uint8_t flag, uint8_t sub) {
  vidlink::MessagePacket m;
  m.set_code(code);
  m.set_flag(flag);
  m.set_sub(sub);
  return Bytes(m.bytes.begin(), m.bytes.end());
}
Bytes file_block(uint32_t block, uint32_t delivered, const std::string& data, uint32_t size) {
  Bytes b(24);
  vidlink::put_u32(&b[0], vidlink::kKindFile);
  vidlink::put_u32(&b[4], uint32_t(24 + data.size()));
  vidlink::put_u32(&b[8], block);
  vidlink::put_u32(&b[12], delivered);
  vidlink::put_u32(&b[16], uint32_t(data.size()));
  vidlink::put_u32(&b[20], size);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

struct RemoteviewScripted : RemoteviewServer {
  Scripted srv;
  void connect_scripted() {
    client->set_server_port(srv.port());
    client->state().server_address = "127.0.0.1";
    client->connect_server();
    ASSERT_TRUE(pump_until([&] { return srv.serve() && client->socket_open(); }));
    srv.send(param_packet());
    ASSERT_TRUE(pump_until([&] { return client->state().camera_name == "Porch"; }));
  }
};

TEST_F(RemoteviewScripted, TheServersDisconnectNoticeEndsTheLinkWithoutReconnecting) {
  connect_scripted();
  client->state().keep_trying = true;
  const auto dislink = vidlink::build_dislink();
  srv.send(Bytes(dislink.begin(), dislink.end()));
  srv.peer->close();
  ASSERT_TRUE(pump_until([&] { return !client->socket_open(); }));
  EXPECT_TRUE(log_line("服务器通知断开!"));
  EXPECT_TRUE(log_line("断开."));
  run_for(5000, 500);
  EXPECT_FALSE(client->timer_on(kReLinkTimer));
  EXPECT_FALSE(client->socket_open());
}

TEST_F(RemoteviewScripted, AClosedLinkReconnectsUntilTheUserDisconnects) {
  connect_scripted();
  client->state().verified = true;
  client->state().keep_trying = true;
  srv.peer->close();
  srv.peer.reset();
  ASSERT_TRUE(pump_until([&] { return !client->socket_open(); }));
  EXPECT_TRUE(client->timer_on(kReLinkTimer));
  // The next attempt reaches the server again.
  ASSERT_TRUE(pump_until([&] { return srv.serve(); }));
  EXPECT_EQ(client->state().retries, 1);
}

TEST_F(RemoteviewScripted, FileBlocksAreWrittenOnlyAfterAGrantedRequest) {
  connect_scripted();
  client->state().verified = true;
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\System1.Opt", "old contents"));
  // Blocks nobody asked for are dropped.
  srv.send(file_block(0, 5, "bogus", 5));
  run_for(200, 20);
  EXPECT_EQ(*plat::read_file("C:\\Vql-Video\\System1.Opt"), "old contents");
  dialogs.on_fetch = [](FetchFields& f) {
    f.password = "super";
    f.kind = 1;
    return true;
  };
  client->command(item::kFetch);
  ASSERT_TRUE(pump_until([&] {
    srv.serve();
    return srv.got_message(vidlink::MsgGetFile);
  }));
  srv.send(message(vidlink::MsgGetFile, 1, 0));
  srv.send(file_block(0, 6, "[SYS]\n", 12));
  srv.send(file_block(1, 12, "A=1\r\n\n", 12));
  ASSERT_TRUE(pump_until([&] { return client->model().info == "接收完毕，关闭文件!"; }));
  EXPECT_EQ(*plat::read_file("C:\\Vql-Video\\System1.Opt"), "[SYS]\nA=1\r\n\n");
}

TEST_F(RemoteviewScripted, ARefusedFetchShowsTheWrongPasswordBox) {
  connect_scripted();
  srv.send(message(vidlink::MsgGetFile, 0, 1));
  ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes[0], "密码错误！请确认后重试!");
}

}  // namespace
