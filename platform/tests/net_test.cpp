#include "platform/net.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"

#include <fstream>

using namespace plat;
using namespace plat::net;

namespace {

constexpr uint32_t kSockMsg = WM_USER + 77;

// A window on the test thread that collects the socket notifications.
struct Collector {
  std::vector<Msg> got;
  Hwnd hwnd = create_window("NetTestWindow", "", [this](const Msg& m) -> LResult {
    if (m.message == kSockMsg) got.push_back(m);
    return 0;
  });
  ~Collector() { destroy_window(hwnd); }

  // Pumps the thread's queue until a notification of `event` for socket id
  // arrives (or 5 s pass). Returns it.
  std::optional<Msg> wait_for(uint32_t id, uint32_t event) {
    for (int i = 0; i < 500; ++i) {
      for (size_t k = 0; k < got.size(); ++k) {
        if (got[k].wparam == id && select_event(got[k].lparam) == event) {
          Msg m = got[k];
          got.erase(got.begin() + long(k));
          return m;
        }
      }
      Msg m;
      if (peek_message(m, 10)) dispatch_message(m);
    }
    return std::nullopt;
  }
  int count(uint32_t id, uint32_t event) {
    int n = 0;
    for (auto& m : got) n += m.wparam == id && select_event(m.lparam) == event;
    return n;
  }
  void pump(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      Msg m;
      if (peek_message(m, 10)) dispatch_message(m);
    }
  }
};

Socket listening(uint16_t& port) {
  auto s = Socket::tcp();
  EXPECT_TRUE(s);
  EXPECT_TRUE(s->bind("127.0.0.1", 0));
  EXPECT_TRUE(s->listen());
  port = s->local_port();
  return std::move(*s);
}

TEST(NetAsync, AcceptReadCloseArriveAsMessages) {
  Collector c;
  uint16_t port = 0;
  Socket server = listening(port);
  ASSERT_TRUE(server.async_select(c.hwnd, kSockMsg, FD_ACCEPT | FD_CLOSE));

  auto client = Socket::tcp();
  ASSERT_TRUE(client->connect("127.0.0.1", port));
  ASSERT_TRUE(c.wait_for(server.id(), FD_ACCEPT));
  auto conn = server.accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->peer_ip(), "127.0.0.1");
  EXPECT_NE(conn->id(), server.id());
  ASSERT_TRUE(conn->async_select(c.hwnd, kSockMsg, FD_READ | FD_WRITE | FD_CLOSE));
  EXPECT_TRUE(c.wait_for(conn->id(), FD_WRITE));  // a connected socket can write at once

  ASSERT_EQ(client->send("hello", 5), 5);
  ASSERT_EQ(client->send("world", 5), 5);
  ASSERT_TRUE(c.wait_for(conn->id(), FD_READ));
  c.pump(100);
  // One notice until the owner reads.
  EXPECT_EQ(c.count(conn->id(), FD_READ), 0);
  char buf[16] = {};
  ASSERT_EQ(conn->recv(buf, 3), 3);
  ASSERT_TRUE(c.wait_for(conn->id(), FD_READ));  // more is waiting
  ASSERT_EQ(conn->recv(buf, 16), 7);
  EXPECT_EQ(std::string(buf, 7), "loworld");

  client->close();
  auto closed = c.wait_for(conn->id(), FD_CLOSE);
  ASSERT_TRUE(closed);
  EXPECT_EQ(select_error(closed->lparam), 0);
}

TEST(NetAsync, SelectedBeforeListenStillAccepts) {
  Collector c;
  auto server = Socket::tcp();
  ASSERT_TRUE(server->async_select(c.hwnd, kSockMsg, FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE));
  ASSERT_TRUE(server->bind("127.0.0.1", 0));
  ASSERT_TRUE(server->listen());
  c.pump(50);
  EXPECT_EQ(c.count(server->id(), FD_CLOSE), 0);
  auto client = Socket::tcp();
  ASSERT_TRUE(client->connect("127.0.0.1", server->local_port()));
  EXPECT_TRUE(c.wait_for(server->id(), FD_ACCEPT));
}

TEST(NetAsync, ConnectReportsSuccessAndRefusal) {
  Collector c;
  uint16_t port = 0;
  Socket server = listening(port);
  auto client = Socket::tcp();
  ASSERT_TRUE(client->async_select(c.hwnd, kSockMsg, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE));
  if (!client->connect("127.0.0.1", port)) {
    EXPECT_EQ(client->last_error(), WSAEWOULDBLOCK);
  }
  auto done = c.wait_for(client->id(), FD_CONNECT);
  ASSERT_TRUE(done);
  EXPECT_EQ(select_error(done->lparam), 0);
  EXPECT_TRUE(c.wait_for(client->id(), FD_WRITE));

  // A port nobody listens on.
  server.close();
  auto refused = Socket::tcp();
  ASSERT_TRUE(refused->async_select(c.hwnd, kSockMsg, FD_CONNECT));
  refused->connect("127.0.0.1", port);
  auto r = c.wait_for(refused->id(), FD_CONNECT);
  ASSERT_TRUE(r);
  EXPECT_EQ(select_error(r->lparam), WSAECONNREFUSED);
}

TEST(NetAsync, WriteNoticeFollowsAFullBuffer) {
  Collector c;
  uint16_t port = 0;
  Socket server = listening(port);
  auto client = Socket::tcp();
  client->set_send_buffer(4096);
  ASSERT_TRUE(client->connect("127.0.0.1", port));
  auto conn = server.accept();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(client->async_select(c.hwnd, kSockMsg, FD_WRITE));
  ASSERT_TRUE(c.wait_for(client->id(), FD_WRITE));
  std::vector<char> block(65536, 'x');
  int sent = 0;
  for (int i = 0; i < 1000; ++i) {
    const int k = client->send(block.data(), int(block.size()));
    if (k < 0) break;
    sent += k;
  }
  ASSERT_EQ(client->last_error(), WSAEWOULDBLOCK);
  // The peer drains everything; the writer hears it may go on.
  std::thread reader([&] {
    std::vector<char> b(65536);
    int got = 0;
    while (got < sent) {
      const int k = conn->recv(b.data(), int(b.size()));
      if (k <= 0) break;
      got += k;
    }
  });
  EXPECT_TRUE(c.wait_for(client->id(), FD_WRITE));
  reader.join();
}

// An owner that reads in a loop of small reads until the socket is empty
// (each read re-arms the read notice) through a 5 MB burst keeps its socket:
// the notice waits in its queue once, not once per read, and the reply sent
// after the burst, when the owner's queue has run empty, still arrives.
TEST(NetAsync, AReaderThatLoopsThroughABurstKeepsItsSocket) {
  uint16_t port = 0;
  Socket server = listening(port);
  constexpr size_t kBurst = 5u << 20;
  const std::string reply = "ACCEPTED";
  std::thread peer;
  std::optional<Socket> conn;
  size_t got = 0, notices = 0;
  std::atomic<bool> idle_after_burst{false};
  std::string tail;
  const Hwnd h = create_window("NetTestWindow", "", [&](const Msg& m) -> LResult {
    if (m.message != kSockMsg || !conn || m.wparam != conn->id()) return 0;
    if (select_event(m.lparam) != FD_READ) return 0;
    ++notices;
    for (;;) {
      char b[100];
      const int n = conn->recv(b, sizeof b);
      if (n <= 0) break;
      // As a reader that parses and shows what it takes: the poller has its
      // turn between two reads.
      std::this_thread::yield();
      got += size_t(n);
      tail.append(b, size_t(n));
      if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
    return 0;
  });
  auto client = Socket::tcp();
  ASSERT_TRUE(client->connect("127.0.0.1", port));
  conn = server.accept();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->async_select(h, kSockMsg, FD_READ | FD_CLOSE));
  peer = std::thread([&] {
    const std::vector<char> block(65536, 'd');
    for (size_t sent = 0; sent < kBurst;) {
      const int k = client->send(block.data(), int(std::min(block.size(), kBurst - sent)));
      if (k <= 0) return;
      sent += size_t(k);
    }
    // The reply once the burst is read and the reader has nothing more in
    // its queue, so that it needs a notice of its own.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!idle_after_burst.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    client->send(reply.data(), int(reply.size()));
  });
  // Up to a minute without a byte: a loaded machine may take longer than
  // that for the whole burst.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got < kBurst + reply.size() && std::chrono::steady_clock::now() < end) {
    const size_t before = got;
    Msg m;
    if (peek_message(m, 10)) dispatch_message(m);
    else if (got >= kBurst) idle_after_burst.store(true);
    if (got != before) end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  }
  peer.join();
  EXPECT_EQ(got, kBurst + reply.size());
  EXPECT_EQ(tail.substr(tail.size() - reply.size()), reply);
  EXPECT_GT(notices, 0u);
  destroy_window(h);
  Msg m;
  while (peek_message(m, 0)) {
  }
}

// A queue filled to its limit by other posts is not a window that is gone:
// the socket's notice is still delivered, after the posts.
TEST(NetAsync, AFullQueueDelaysANoticeButDoesNotEndTheSocket) {
  Collector c;
  uint16_t port = 0;
  Socket server = listening(port);
  auto client = Socket::tcp();
  ASSERT_TRUE(client->connect("127.0.0.1", port));
  auto conn = server.accept();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->async_select(c.hwnd, kSockMsg, FD_READ | FD_CLOSE));
  int filled = 0;
  while (post_message(c.hwnd, WM_USER + 1, 0, 0)) ++filled;
  EXPECT_EQ(filled, 10000);
  ASSERT_EQ(client->send("late", 4), 4);
  // The data is there, and the poller has had its chance at the full queue.
  for (int i = 0; i < 500 && conn->available() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int drained = 0;
  Msg m;
  while (drained < filled + 1 && peek_message(m, 100)) {
    dispatch_message(m);
    drained += m.message == WM_USER + 1 ? 1 : 0;
    if (c.count(conn->id(), FD_READ) > 0) break;
  }
  EXPECT_EQ(drained, filled);  // the posts came first
  ASSERT_TRUE(c.wait_for(conn->id(), FD_READ));
  char b[8];
  ASSERT_EQ(conn->recv(b, sizeof b), 4);
  // And it goes on: the next data is noticed too.
  ASSERT_EQ(client->send("more", 4), 4);
  ASSERT_TRUE(c.wait_for(conn->id(), FD_READ));
}

TEST(NetAsync, ClosedSocketSendsNoMoreAndIdsAreNotReused) {
  Collector c;
  uint16_t port = 0;
  Socket server = listening(port);
  const uint32_t old_id = server.id();
  ASSERT_TRUE(server.async_select(c.hwnd, kSockMsg, FD_ACCEPT));
  server.close();
  auto client = Socket::tcp();
  EXPECT_FALSE(client->connect("127.0.0.1", port));
  c.pump(100);
  EXPECT_EQ(c.count(old_id, FD_ACCEPT), 0);
  auto again = Socket::tcp();
  EXPECT_GT(again->id(), old_id);
}

// The computer name keeps 15 bytes of code page 936, as the system's records
// and the registration field hold it, never half of a character.
TEST(NetQueries, ComputerNameKeepsWholeCharacters) {
  struct Case {
    const char* host;
    const char* name;
  };
  const Case cases[] = {
      {"recorder", "RECORDER"},
      {"recorder.example.org", "RECORDER"},
      {"a-long-name-without-blanks-at-all", "A-LONG-NAME-WIT"},
      {"A录像机一二三四五", "A录像机一二三四"},
      {"录像机一二三四五六", "录像机一二三四"},
      {"录像机.example.org", "录像机"},
      {"caméra-de-la-porte", "CAMéRA-DE-LA-P"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string name = computer_name_of(c.host);
    EXPECT_EQ(name, c.name);
    EXPECT_TRUE(is_utf8(name));
    EXPECT_LE(utf8_to_cp936(name).size(), 15u);
  }
}

TEST(NetQueries, NamesAndAddresses) {
  EXPECT_FALSE(computer_name().empty());
  EXPECT_LE(utf8_to_cp936(computer_name()).size(), 15u);
  EXPECT_EQ(resolve_ipv4("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(resolve_ipv4("localhost"), "127.0.0.1");
  EXPECT_FALSE(resolve_ipv4("").has_value());
  EXPECT_TRUE(reverse_lookup("127.0.0.1").has_value());
  EXPECT_FALSE(reverse_lookup("localhost").has_value());  // a name is no address
  auto addrs = local_ipv4_addresses();
  ASSERT_FALSE(addrs.empty());
  EXPECT_EQ(addrs.back(), "127.0.0.1");
  EXPECT_FALSE(peer_mac_address("127.0.0.1").has_value());
}

}  // namespace

namespace {

TEST(NetOptions, TheLargestBacklogHoldsABurstNobodyHasAcceptedYet) {
  // A short backlog drops the connections beyond it until the owner accepts;
  // the system's maximum (at least 128 on any kernel we run on) keeps them.
  constexpr int kBurst = 100;
  Collector c;
  auto server = Socket::tcp();
  ASSERT_TRUE(server && server->bind("127.0.0.1", 0));
  ASSERT_TRUE(server->listen(kMaxListenBacklog));
  const uint16_t port = server->local_port();
  std::vector<Socket> clients;
  for (int i = 0; i < kBurst; ++i) {
    auto s = Socket::tcp();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->async_select(c.hwnd, kSockMsg, FD_CONNECT));
    EXPECT_FALSE(s->connect("127.0.0.1", port));
    EXPECT_EQ(s->last_error(), WSAEWOULDBLOCK);
    clients.push_back(std::move(*s));
  }
  for (auto& s : clients) {
    auto done = c.wait_for(s.id(), FD_CONNECT);
    ASSERT_TRUE(done);
    EXPECT_EQ(select_error(done->lparam), 0);
  }
  for (int i = 0; i < kBurst; ++i) EXPECT_TRUE(server->accept()) << i;
}

// A connection ended with abort() is reset: the peer's read says so at
// once, and its next send fails instead of being taken by its stack; an
// orderly close is an end of data to the peer.
TEST(NetOptions, AbortResetsTheConnectionWhereCloseEndsIt) {
  auto server = Socket::tcp();
  ASSERT_TRUE(server && server->bind("127.0.0.1", 0));
  ASSERT_TRUE(server->listen());
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset);
    auto client = Socket::tcp();
    ASSERT_TRUE(client && client->connect("127.0.0.1", server->local_port()));
    auto taken = server->accept();
    ASSERT_TRUE(taken);
    if (reset) taken->abort();
    else taken->close();
    EXPECT_FALSE(taken->valid());
    char b[8];
    const int n = client->recv(b, sizeof b);
    if (reset) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(client->last_error(), WSAECONNRESET);
      EXPECT_EQ(client->send("x", 1), -1);
    } else {
      EXPECT_EQ(n, 0);
    }
  }
}

TEST(NetOptions, KeepAliveSettingsAreTakenInWholeSeconds) {
  uint16_t port = 0;
  Socket server = listening(port);
  auto client = Socket::tcp();
  ASSERT_TRUE(client->connect("127.0.0.1", port));
  auto conn = server.accept();
  ASSERT_TRUE(conn);
  EXPECT_FALSE(conn->keep_alive());  // off until asked for
  ASSERT_TRUE(conn->set_keep_alive(KeepAlive{30000, 4500, 4}));
  const auto k = conn->keep_alive();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->idle_ms, 30000u);
  EXPECT_EQ(k->interval_ms, 5000u);
  EXPECT_EQ(k->probes, 4);
  EXPECT_FALSE(Socket().keep_alive());
}

}  // namespace

namespace {

// platform.ini [Ports] moves one of the system's fixed ports to another host
// port, for binding and connecting alike; other ports stay as they are.
TEST(NetPorts, PlatformSettingsMoveAFixedPort) {
  vqltest::TempRoot root;
  auto probe = Socket::tcp();
  ASSERT_TRUE(probe && probe->bind("127.0.0.1", 0));
  const uint16_t host = probe->local_port();
  probe->close();
  std::ofstream(root.path() / "platform.ini") << "[Ports]\n9002=" << host << "\nbad=x\n";
  auto l = Socket::tcp();
  ASSERT_TRUE(l && l->bind("127.0.0.1", 9002) && l->listen());
  EXPECT_EQ(l->local_port(), host);
  auto c = Socket::tcp();
  ASSERT_TRUE(c && c->connect("127.0.0.1", 9002)) << c->last_error();
  auto a = l->accept();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->peer_port(), c->local_port());
  // An unmapped port is the port itself.
  auto o = Socket::tcp();
  ASSERT_TRUE(o && o->bind("127.0.0.1", 0));
  EXPECT_NE(o->local_port(), 0);
}

}  // namespace
