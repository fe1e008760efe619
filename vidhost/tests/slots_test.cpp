// How slots are given up: the server's stop and the library's end, the
// operator's Disconnect, clients that log in and then stay silent, dead
// peers, and a burst of connections. Real server on loopback, virtual time.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "picture_fixture.h"
#include "vidhost/status_window.h"

using namespace picturetest;

namespace {

bool contains_dislink(const Bytes& b) {
  static const std::string tag = "kniLsiD";
  return std::search(b.begin(), b.end(), tag.begin(), tag.end()) != b.end();
}

int count_log(const std::string& text) {
  int n = 0;
  for (auto& l : log_lines())
    n += (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0) ? 1 : 0;
  return n;
}

struct Slots : PictureServer {
  CardPictures pics;
  // A key picture and a few others for card 1, channel 1 (net channel 1).
  void feed_pictures() {
    bool k = false;
    Bytes r = chunk("00db", pics.next(true, &k));
    for (int i = 0; i < 3; ++i) r = cat({r, chunk("00dc", pics.next(false, &k))});
    fill(1, 1, r);
  }
  // `n` connections from another thread, as fast as it can make them, while
  // this thread serves the server's accepts; no virtual time passes, so no
  // login deadline ends a place meanwhile. A connection that failed is left
  // not valid. False when the burst did not end.
  bool connection_burst(std::vector<plat::net::Socket>& clients, int n) {
    clients.clear();
    clients.resize(size_t(n));
    std::atomic<int> made{0};
    std::thread burst([&] {
      for (int i = 0; i < n; ++i) {
        auto c = plat::net::Socket::tcp();
        if (c && c->connect("127.0.0.1", port)) {
          c->set_receive_timeout(5);
          clients[size_t(i)] = std::move(*c);
        }
        ++made;
      }
    });
    const bool ended = pump_until([&] { return made.load() == n; }, 60, 0);
    burst.join();
    return ended;
  }
  void honest_viewer_is_served_through_churn(const char* first_password, const char* churn_password, size_t kept);
  // Host messages posted after position `from`.
  int posts_since(size_t from, uint32_t message) {
    int n = 0;
    for (size_t i = from; i < host_msgs.size(); ++i) n += host_msgs[i].message == message ? 1 : 0;
    return n;
  }
};

TEST_F(Slots, StoppingTheServerPostsNothingAndUnloadingDoesNotStopItAgain) {
  // A viewer of net channel 1 that switched the light on: releasing it while
  // serving would post the end of viewing and the light off.
  auto v = viewer(0);
  send_all(v, message_bytes(vidlink::MsgRemoteSwitch, 1, 1));
  ASSERT_TRUE(pump_until([&] { return control_posts(plat::LParam((1u << 24) | 1)) == 1; }));
  run_for(200, 50);
  const size_t before = host_msgs.size();
  EXPECT_EQ(Close_Video_Servoice(), 0);
  // The connection ends with the server's stop.
  EXPECT_TRUE(ends(v));
  run_for(500, 50);
  EXPECT_EQ(posts_since(before, WM_VIDHOST_VIEWING), 0);
  EXPECT_EQ(posts_since(before, WM_VIDHOST_CONTROL), 0);
  EXPECT_EQ(count_log("Stop video server."), 1);
  // The slot is not released by the stop (nothing is left to release it) ...
  EXPECT_EQ(slots_in_use(), 1);
  // ... and the library's end neither stops the server again nor posts.
  library_end();
  run_for(200, 50);
  EXPECT_EQ(count_log("Stop video server."), 1);
  EXPECT_EQ(posts_since(before, WM_VIDHOST_VIEWING), 0);
  EXPECT_EQ(posts_since(before, WM_VIDHOST_CONTROL), 0);
  EXPECT_EQ(slots_in_use(), 0);
}

TEST_F(Slots, UnloadingARunningServerStopsItQuietly) {
  auto v = viewer(0);
  run_for(200, 50);  // the start of viewing reaches the host
  const size_t before = host_msgs.size();
  library_end();
  EXPECT_TRUE(ends(v));
  run_for(200, 50);
  EXPECT_FALSE(app().worker.joinable());
  EXPECT_EQ(count_log("Stop video server."), 0);
  EXPECT_EQ(posts_since(before, WM_VIDHOST_VIEWING), 0);
}

TEST_F(Slots, OperatorDisconnectSendsNoDisLinkNoticeSoTheClientReconnects) {
  auto v = viewer(0);
  ClientReader r;
  verify(v, r);
  status::select_slot(0);
  status::command(status::kCmdDisconnect);
  Bytes rest;
  EXPECT_TRUE(ends(v, &rest));
  EXPECT_FALSE(contains_dislink(rest));
  EXPECT_TRUE(pump_until([&] { return slots_in_use() == 0; }));
  // A refusal still tells a verified client that the server ended it.
  auto w = viewer(0);
  ClientReader r2;
  verify(w, r2);
  send_all(w, request_bytes(16));  // net channel 17: not served
  Bytes rest2;
  EXPECT_TRUE(ends(w, &rest2));
  EXPECT_TRUE(contains_dislink(rest2));
}

TEST_F(Slots, SilentLoggedInClientsAreClosedAtTheDeadlineAndAViewerThenGetsPictures) {
  // Passwords off: every login is accepted, with no time limit.
  std::vector<plat::net::Socket> silent;
  for (int i = 0; i < kSlots; ++i) {
    silent.push_back(connect_client());
    send_all(silent.back(), login_bytes("idle" + std::to_string(i), ""));
  }
  ASSERT_TRUE(pump_until([&] {
    return slots_in_use() == kSlots && std::all_of(app().slots.begin(), app().slots.end(), [](ClientSlot& s) {
             std::lock_guard lk(s.mu);
             return s.logged_in;
           });
  }));
  // Every slot is held by a login that views nothing: the oldest gives way
  // to a newcomer, which (silent too) keeps its place until the deadline.
  auto early = connect_client();
  EXPECT_TRUE(ends(silent[0]));
  run_for(29000, 500);
  EXPECT_EQ(slots_in_use(), kSlots);
  run_for(1500, 100);
  for (auto& c : silent) EXPECT_TRUE(ends(c));
  EXPECT_TRUE(ends(early));
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 0; }));
  // Closed like a connection that never logged in: nothing else is sent.
  // A viewer now gets in and receives pictures.
  auto v = viewer(0);
  ClientReader r;
  feed_pictures();
  ASSERT_TRUE(read_until(v, r, [&] { return r.got.frames.size() >= 2; }));
  EXPECT_TRUE(r.got.frames[0].key);
  // A viewer is not closed at the deadline.
  run_for(35000, 500);
  EXPECT_EQ(slots_in_use(), 1);
}

TEST_F(Slots, ClientSocketsProbeForDeadPeers) {
  auto c = connect_client();
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 1; }));
  std::lock_guard lk(app().slots[0].mu);
  const auto k = app().slots[0].socket.keep_alive();
  ASSERT_TRUE(k);
  EXPECT_GT(k->idle_ms, 0u);
  EXPECT_GT(k->probes, 0);
  // A dead peer is given up within a few minutes at most.
  EXPECT_LE(k->idle_ms + k->interval_ms * uint32_t(k->probes), 180000u);
}

TEST_F(Slots, ThreeHundredQuickConnectionsAllGetAnAnswer) {
  constexpr int kClients = 300;
  std::vector<plat::net::Socket> clients;
  ASSERT_TRUE(connection_burst(clients, kClients));
  EXPECT_EQ(std::count_if(clients.begin(), clients.end(), [](const plat::net::Socket& c) { return !c.valid(); }), 0);
  // Sixteen keep a place; every other one is closed at once, or gives way
  // to a newer one from its address before it has logged in.
  std::vector<bool> ended(kClients, false);
  auto closed_count = [&] {
    int n = 0;
    for (int i = 0; i < kClients; ++i) {
      if (!ended[size_t(i)]) {
        uint8_t b;
        if (clients[size_t(i)].recv(&b, 1) == 0) ended[size_t(i)] = true;
      }
      n += ended[size_t(i)] ? 1 : 0;
    }
    return n;
  };
  EXPECT_TRUE(pump_until([&] { return closed_count() == kClients - kSlots && slots_in_use() == kSlots; }, 60, 0));
  EXPECT_EQ(slots_in_use(), kSlots);
}

// Connections that are not yet viewing hold no place against an honest
// viewer: with every place taken, a connection that has not logged in, or
// has logged in without asking for a channel, gives way to a newcomer, and
// the churning address, holding more than a few such places, only ever
// replaces its own. The viewer keeps its place through the churn and is
// served. The churning peer starts with `kSlots` connections of its own
// (idle, or logged in with `first_password`), then reopens connections as
// fast as it can, each sending a login with `churn_password`, the last
// `kept` of them held open.
void Slots::honest_viewer_is_served_through_churn(const char* first_password, const char* churn_password,
                                                  size_t kept) {
  set_switch("UsePassword", 1);
  add_user("v", "pw", 0, 0xFFFFFFFF);
  std::vector<plat::net::Socket> first;
  for (int i = 0; i < kSlots; ++i) {
    first.push_back(connect_client());
    if (first_password) send_all(first.back(), login_bytes("v", first_password));
  }
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == kSlots; }));
  std::atomic<bool> stop{false};
  std::atomic<int> churned{0};
  // The churn stays at most a few hundred connections ahead of the server:
  // past that the kernel's queue of connections waiting to be accepted is
  // full, and it drops every newcomer's first packets, the honest viewer's
  // too, which no server can help. The places are what is tested.
  const uint64_t accepted_before = app().accept_serial;
  std::atomic<uint64_t> accepted{accepted_before};
  after_turn = [&] { accepted = app().accept_serial; };
  std::thread churn([&] {
    std::vector<plat::net::Socket> open;
    const Bytes login = login_bytes("v", churn_password);
    while (!stop.load()) {
      if (uint64_t(churned.load()) > accepted.load() - accepted_before + 256) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      auto c = plat::net::Socket::tcp();
      if (!c || !c->connect("127.0.0.1", port)) continue;
      c->send(login.data(), int(login.size()));
      open.push_back(std::move(*c));
      if (open.size() > kept) open.erase(open.begin());
      ++churned;
    }
  });
  // The churn ends with the case, however it ends.
  const std::unique_ptr<void, std::function<void(void*)>> end_churn(&stop, [&](void*) {
    stop = true;
    if (churn.joinable()) churn.join();
    after_turn = nullptr;
  });
  ASSERT_TRUE(pump_until([&] { return churned.load() >= 50; }, 60, 0));
  // The honest viewer comes from an address of its own.
  auto honest = plat::net::Socket::tcp();
  ASSERT_TRUE(honest);
  ASSERT_TRUE(honest->bind("127.0.0.2", 0));
  ASSERT_TRUE(honest->connect("127.0.0.1", port));
  honest->set_receive_timeout(20);
  send_all(*honest, cat({login_bytes("v", "pw"), request_bytes(0)}));
  const Bytes param = read_n(*honest, vidlink::kVideoParamSize);
  ASSERT_EQ(param.size(), vidlink::kVideoParamSize);
  EXPECT_EQ(vidlink::get_i32(param.data() + 8), 0) << "the viewer's channel is not refused";
  // Pictures reach it while the churn goes on.
  const int before = churned.load();
  ClientReader r;
  feed_pictures();
  // Virtual time goes slowly: the login deadline, which would close the idle
  // connections anyway, stays far off.
  ASSERT_TRUE(read_until(*honest, r, [&] { return r.got.frames.size() >= 2 && churned.load() >= before + 100; }, 2));
  EXPECT_TRUE(r.got.frames[0].key);
  stop = true;
  churn.join();
  // The viewer's is the one place viewing; the others are the churning
  // peer's own.
  int viewing = 0;
  for (auto& s : app().slots) {
    std::lock_guard lk(s.mu);
    if (!s.in_use) continue;
    if (s.channel >= 0) {
      ++viewing;
      EXPECT_EQ(s.peer_address, "127.0.0.2");
    } else {
      EXPECT_EQ(s.peer_address, "127.0.0.1");
    }
  }
  EXPECT_EQ(viewing, 1);
  // The first connections were the first to give way.
  int first_ended = 0;
  for (auto& c : first) {
    uint8_t b;
    first_ended += c.recv(&b, 1) == 0 ? 1 : 0;
  }
  EXPECT_EQ(first_ended, kSlots);
}

TEST_F(Slots, IdleConnectionsAndChurnedLoginsFromOnePeerGiveWayToAnHonestViewer) {
  honest_viewer_is_served_through_churn(nullptr, "guess", 8);
}

// The same with every one of the peer's connections logged in with the right
// password but never asking for a channel.
TEST_F(Slots, ChurnedValidLoginsThatViewNothingGiveWayToAnHonestViewer) {
  honest_viewer_is_served_through_churn("pw", "pw", kSlots);
}

}  // namespace

namespace {

// The places of other addresses before their login (viewers slow to send
// it) stay through a flood of connections from one address: once that
// address holds a few places before login, each newcomer of its own takes
// the place of its own oldest, never one of another address.
TEST_F(Slots, AFloodFromOneAddressTakesOnlyItsOwnPlacesBeforeLogin) {
  constexpr int kOthers = 4;
  constexpr int kFlood = 200;
  std::vector<plat::net::Socket> others;
  for (int i = 0; i < kOthers; ++i) {
    auto c = plat::net::Socket::tcp();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->bind("127.0.0.2", 0));
    ASSERT_TRUE(c->connect("127.0.0.1", port));
    c->set_receive_timeout(5);
    others.push_back(std::move(*c));
  }
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == kOthers; }));
  std::vector<plat::net::Socket> flood;
  ASSERT_TRUE(connection_burst(flood, kFlood));
  // Every flood connection but the places left is closed.
  std::vector<bool> ended(kFlood, false);
  auto flood_closed = [&] {
    int n = 0;
    for (int i = 0; i < kFlood; ++i) {
      uint8_t b;
      if (!ended[size_t(i)] && flood[size_t(i)].valid() && flood[size_t(i)].recv(&b, 1) == 0) ended[size_t(i)] = true;
      n += ended[size_t(i)] ? 1 : 0;
    }
    return n;
  };
  ASSERT_TRUE(pump_until([&] { return flood_closed() == kFlood - (kSlots - kOthers); }, 60, 0));
  // The other address keeps its four places, its connections open.
  int held = 0;
  for (auto& s : app().slots) {
    std::lock_guard lk(s.mu);
    held += s.in_use && s.peer_address == "127.0.0.2" ? 1 : 0;
  }
  EXPECT_EQ(held, kOthers);
  for (auto& c : others) {
    uint8_t b;
    EXPECT_NE(c.recv(&b, 1), 0) << "a place of the other address was given to the flood";
  }
}

}  // namespace
