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

Bytes param_packet(const std::string& title = "Porch") {
  vidlink::VideoParamPacket v;
  v.fourcc = vidlink::fourcc("mp42");
  v.width = 320;
  v.height = 240;
  v.title = title;
  const auto b = v.build();
  return Bytes(b.begin(), b.end());
}
Bytes message(uint16_t code, uint8_t flag, uint8_t sub, uint8_t sub2 = 0) {
  vidlink::MessagePacket m;
  m.set_code(code);
  m.set_flag(flag);
  m.set_sub(sub);
  m.set_sub2(sub2);
  return Bytes(m.bytes.begin(), m.bytes.end());
}
// A client list of n entries in one piece: entry i shows number i % 256 and
// channel i / 256, so the last one is told apart from all before it.
Bytes client_list(int n) {
  Bytes all;
  for (int i = 0; i < n; ++i) {
    const Bytes m = message(vidlink::MsgClientList, 1, uint8_t(i), uint8_t(i / 256));
    all.insert(all.end(), m.begin(), m.end());
  }
  return all;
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
  // The fetch command for the settings dump, until its request reached the server.
  void request_fetch() {
    dialogs.on_fetch = [](FetchFields& f) {
      f.password = "super";
      f.kind = 1;
      return true;
    };
    srv.got.clear();
    client->command(item::kFetch);
    ASSERT_TRUE(pump_until([&] {
      srv.serve();
      return srv.got_message(vidlink::MsgGetFile);
    }));
  }
  void connect_scripted() {
    client->set_server_port(srv.port());
    client->state().server_address = "127.0.0.1";
    client->connect_server();
    ASSERT_TRUE(pump_until([&] { return srv.serve() && client->socket_open(); }));
    srv.send(param_packet());
    ASSERT_TRUE(pump_until([&] { return client->state().camera_name == "Porch"; }));
  }
  // Until the client parsed everything sent so far: the stream is parsed in
  // order, so once stream parameters sent last have named the camera, all
  // before them was handled.
  void drained() {
    const std::string mark = "Porch " + std::to_string(++marks);
    srv.send(param_packet(mark));
    ASSERT_TRUE(pump_until([&] { return client->state().camera_name == mark; })) << mark;
  }
  int marks = 0;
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

// A stream that cannot be parsed (a long run of bytes that start no packet)
// is a fault of the link, not the user's end of it: the link is closed,
// tried again, and the retry is counted in the status bar.
TEST_F(RemoteviewScripted, AStreamThatCannotBeParsedRelinksAndCountsTheRetry) {
  connect_scripted();
  client->state().verified = true;
  client->state().keep_trying = true;
  srv.send(Bytes(kUnknownRunLimit + 100, 0x33));
  ASSERT_TRUE(pump_until([&] { return !client->socket_open(); }));
  EXPECT_TRUE(log_line("数据流无法解析，断开连接!"));
  EXPECT_FALSE(client->state().user_disconnect);
  EXPECT_TRUE(client->timer_on(kReLinkTimer));
  EXPECT_EQ(client->state().retries, 1) << "the status bar's retries";
  // The next attempt reaches the server again.
  srv.peer.reset();
  ASSERT_TRUE(pump_until([&] { return srv.serve() && client->socket_open(); }));
}

// Packets that came in one burst are all handled though the server then
// says nothing more: far more than one read takes, then silence.
TEST_F(RemoteviewScripted, ABurstIsParsedWholeThoughNothingFollows) {
  connect_scripted();
  srv.send(client_list(300));
  ASSERT_TRUE(pump_until([&] { return client->model().state_entries.size() == 300; }))
      << client->model().state_entries.size();
  EXPECT_TRUE(client->model().state_entries.back().starts_with("编号:43 通道:01"));
}

TEST_F(RemoteviewScripted, FileBlocksAreWrittenOnlyAfterAGrantedRequest) {
  connect_scripted();
  client->state().verified = true;
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\System1.Opt", "old contents"));
  // Blocks nobody asked for are dropped.
  srv.send(file_block(0, 5, "bogus", 5));
  ASSERT_NO_FATAL_FAILURE(drained());
  EXPECT_EQ(*plat::read_file("C:\\Vql-Video\\System1.Opt", 64u << 20), "old contents");
  ASSERT_NO_FATAL_FAILURE(request_fetch());
  srv.send(message(vidlink::MsgGetFile, 1, 0));
  srv.send(file_block(0, 6, "[SYS]\n", 12));
  srv.send(file_block(1, 12, "A=1\r\n\n", 12));
  ASSERT_TRUE(pump_until([&] { return client->model().info == "接收完毕，关闭文件!"; }));
  EXPECT_EQ(*plat::read_file("C:\\Vql-Video\\System1.Opt", 64u << 20), "[SYS]\nA=1\r\n\n");
}

TEST_F(RemoteviewScripted, ARefusedFetchShowsTheWrongPasswordBox) {
  connect_scripted();
  client->state().verified = true;
  // A refusal nobody asked for shows nothing.
  srv.send(message(vidlink::MsgGetFile, 0, 1));
  ASSERT_NO_FATAL_FAILURE(drained());
  EXPECT_TRUE(boxes.empty());
  ASSERT_NO_FATAL_FAILURE(request_fetch());
  srv.send(message(vidlink::MsgGetFile, 0, 1));
  ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes[0], "密码错误！请确认后重试!");
  // Answered once: the same refusal again shows no second box.
  srv.send(message(vidlink::MsgGetFile, 0, 1));
  ASSERT_NO_FATAL_FAILURE(drained());
  EXPECT_EQ(boxes.size(), 1u);
}

// A hostile server: whatever it sends, the client keeps bounded lists, takes
// no file it did not ask for or larger than the limit, and shows no box for
// answers to questions it never asked.
TEST_F(RemoteviewScripted, AHostileServerLeavesTheClientBounded) {
  connect_scripted();
  client->state().verified = true;
  // An endless client list; entry 1299 is number 19 on channel 5.
  srv.send(client_list(1300));
  // The client parses what it holds as more arrives: stream parameters keep
  // coming meanwhile.
  ASSERT_TRUE(pump_until([&] {
    const auto& e = client->model().state_entries;
    if (!e.empty() && e.back().starts_with("编号:19 通道:05")) return true;
    srv.send(param_packet());
    return false;
  })) << client->model().state_entries.size();
  EXPECT_EQ(client->model().state_entries.size(), kMaxStateEntries) << "the newest are kept";
  EXPECT_TRUE(client->model().state_entries.front().starts_with("编号:44 通道:01")) << "entry 300 is the oldest kept";

  // A grant nobody asked for, talk answers nobody asked for, then a file.
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\System1.Opt", "old contents"));
  srv.send(message(vidlink::MsgGetFile, 1, 0));
  srv.send(message(vidlink::MsgTalkReply, 0, 0));
  srv.send(message(vidlink::MsgTalkReply, 0, 0));
  srv.send(file_block(0, 5, "bogus", 5));
  ASSERT_NO_FATAL_FAILURE(drained());
  EXPECT_EQ(*plat::read_file("C:\\Vql-Video\\System1.Opt", 64u << 20), "old contents");
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(client->state().file_granted);

  // Asked for, but larger than the limit, or more than the size it gave.
  struct Case {
    const char* what;
    std::vector<Bytes> blocks;
  } cases[] = {
      {"a size beyond the limit", {file_block(0, 6, "[SYS]\n", kMaxFetchedFile + 1)}},
      {"more data than its size", {file_block(0, 6, "[SYS]\n", 8), file_block(1, 12, "A=1\r\n\n", 8)}},
      {"a size that changes", {file_block(0, 6, "[SYS]\n", 12), file_block(1, 12, "A=1\r\n\n", 900)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(request_fetch());
    srv.send(message(vidlink::MsgGetFile, 1, 0));
    for (const auto& b : c.blocks) srv.send(b);
    ASSERT_NO_FATAL_FAILURE(drained());
    EXPECT_FALSE(client->state().file_requested) << "the grant was taken";
    EXPECT_FALSE(client->state().file_receiving);
    EXPECT_EQ(*plat::read_file("C:\\Vql-Video\\System1.Opt", 64u << 20), "old contents");
    EXPECT_FALSE(plat::file_exists("C:\\Vql-Video\\System1.Opt.part"));
  }
  EXPECT_TRUE(client->socket_open());
}

// A server that accepts the connection and then says nothing, or too little
// to make up its stream parameters, is dropped after TimeOut with the
// timeout line, and tried again later.
TEST_F(RemoteviewScripted, AServerSilentBeforeItsStreamParametersIsDropped) {
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "a byte now and then" : "silent");
    Scripted quiet;
    client->set_server_port(quiet.port());
    client->state().server_address = "127.0.0.1";
    client->model().log.clear();
    client->connect_server();
    ASSERT_TRUE(pump_until([&] { return quiet.serve() && client->socket_open(); }));
    const Bytes head = param_packet();
    size_t sent = 0;
    for (int t = 0; t < 12000 && client->socket_open(); t += 100) {
      if (trickle && t % 1000 == 0 && sent + 1 < head.size()) quiet.send(Bytes(1, head[sent++]));
      quiet.serve();
      run_for(100, 20);
    }
    EXPECT_FALSE(client->socket_open());
    EXPECT_TRUE(log_line("系统认为超时!"));
    EXPECT_EQ(client->state().camera_name, "");
  }
}

}  // namespace
