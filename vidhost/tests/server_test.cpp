// The server on real loopback TCP, with a headless message loop on the test
// thread serving its socket notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "platform/testing/temp_root.h"
#include "vidhost/intake.h"
#include "vidhost/testing/server_setup.h"
#include "vidhost/vidhost.h"
#include "vidhost/vidhost_app.h"
#include "vidhost/vidlink/video_link.h"

using namespace vidhost;

namespace {

constexpr const char* kIni = vidhosttest::kServerIni;

// Returns a port the system has just found free. The socket never listened and closes on return,
// so the server can bind the number afterwards; tests use it when they must know the port in
// advance.
uint16_t free_port() {
  auto s = plat::net::Socket::tcp();
  EXPECT_TRUE(s && s->bind("127.0.0.1", 0));
  return s->local_port();
}

// Gives a test a temporary installation, an empty log and a host window that records what is
// posted to it. library_startup() is left to the test, since several must set the port or the
// compressor first or check what happens without it.
struct ServerTest : ::testing::Test {
  vqltest::TempRoot root;
  std::vector<plat::Msg> host_msgs;
  plat::Hwnd host = 0;

  void SetUp() override {
    root.make_drive('C');
    std::filesystem::create_directories(root.path() / "C" / "Vql-Video");
    // Port 0 lets the system choose; a test then asks listening_port() for the number.
    set_port(0);
    clear_log();
    // The window belongs to the test thread, so messages posted to it are recorded while
    // pump_until() runs, in the order they are dispatched.
    host = plat::create_window("VidhostTestHost", "host", [this](const plat::Msg& m) {
      host_msgs.push_back(m);
      return plat::LResult(0);
    });
  }
  void TearDown() override {
    // The library is ended first, while the host window it may post to still exists.
    library_end();
    plat::destroy_window(host);
  }
  void set_port(int port) {
    ASSERT_TRUE(plat::write_private_profile_string("VidHost", "Port", std::to_string(port), kIni));
  }
  // Runs the thread's message loop until pred() holds (generous real bound).
  bool pump_until(const std::function<bool()>& pred, int seconds = 20) {
    // The deadline is real time, and pred is checked before each message is taken. The server's
    // socket notifications are dispatched here, so a test that waits in any other way keeps the
    // server from accepting and reading.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      plat::Msg m;
      if (plat::peek_message(m, 5)) plat::dispatch_message(m);
    }
    // A last check, for a condition that came true with the final message.
    return pred();
  }
  static int slots_in_use() { return vidhosttest::slots_in_use(); }
  // Slots whose connection is still open.
  static int live_slots() { return vidhosttest::slots_in_use(true); }
  static std::vector<VideoOptionRecord> records(uint8_t kind = 6) { return vidhosttest::card_records(kind); }
  plat::net::Socket connect_client(uint16_t port) {
    auto c = plat::net::Socket::tcp();
    EXPECT_TRUE(c);
    EXPECT_TRUE(c->connect("127.0.0.1", port));
    // Bounds a blocking recv(), so a server that neither sends nor closes fails the test instead
    // of hanging it.
    c->set_receive_timeout(20000);
    return std::move(*c);
  }
  // True when the server closed the connection (recv sees the end).
  bool closed_by_server(plat::net::Socket& c) {
    uint8_t b[64];
    for (;;) {
      bool done = false;
      int n = 0;
      pump_until([&] {
        n = c.available();
        done = n > 0;
        return done;
      }, 1);
      n = c.recv(b, sizeof b);
      if (n <= 0) return n == 0;
    }
  }
  bool log_has(const std::string& text) {
    // Compares the end of the line, as the date and time stand in front of the text.
    for (auto& l : log_lines())
      if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0) return true;
    return false;
  }
};

TEST_F(ServerTest, AcceptsALoopbackConnectionOnAPortOfItsOwn) {
  library_startup();
  Set_Msg_Hanel(host);
  auto r = records();
  ASSERT_EQ(Create_Video_Servoice(r.data()), 0);
  const uint16_t port = listening_port();
  ASSERT_NE(port, 0);
  auto c = connect_client(port);
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 1; }));
  {
    ClientSlot& s = app().slots[0];
    // The worker thread uses the slots too, so their fields are read under the slot's own lock.
    std::lock_guard lk(s.mu);
    EXPECT_EQ(s.peer_address, "127.0.0.1");
    // A connection that has not asked for a channel yet has none.
    EXPECT_EQ(s.channel, -1);
    EXPECT_EQ(s.speech_threshold, 512);
  }
  // The peer leaves: the worker releases the slot.
  c.close();
  EXPECT_TRUE(pump_until([&] { return slots_in_use() == 0; }));
  EXPECT_EQ(Close_Video_Servoice(), 0);
  EXPECT_TRUE(log_has("Start video server."));
  EXPECT_TRUE(log_has("Stop video server."));
  // The log lines carry the date and time in front.
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  int y, mo, d, h, mi, se;
  char rest[64];
  // Six numbers and the text make seven fields. The width of 63 leaves room for the terminating
  // zero in rest.
  EXPECT_EQ(std::sscanf(lines[0].c_str(), "%d-%d-%d %d:%d:%d %63[^\n]", &y, &mo, &d, &h, &mi, &se, rest), 7);
}

TEST_F(ServerTest, BeforeStartUpCreateFailsAndOpensNoPort) {
  // A fixed port, not 0, so that the test has a number to try and can show that nobody listens
  // there.
  const uint16_t port = free_port();
  set_port(port);
  auto r = records();
  EXPECT_EQ(Create_Video_Servoice(r.data()), -1);
  EXPECT_EQ(listening_port(), 0);
  auto c = plat::net::Socket::tcp();
  EXPECT_FALSE(c->connect("127.0.0.1", port));
  EXPECT_FALSE(app().running.load());
}

TEST_F(ServerTest, WithoutAnMp42CompressorCreateFailsAtStart) {
  // An installation where no compressor handles "mp42".
  intake::set_compressor_opener([](uint32_t, uint32_t, uint32_t) -> vcodec::Codec* { return nullptr; });
  const uint16_t port = free_port();
  set_port(port);
  library_startup();
  // The replacement opener is global and would reach later tests, so it is taken out at once. The
  // failed start is remembered in initialised: Create still fails below although a compressor is
  // available again.
  intake::set_compressor_opener(nullptr);
  EXPECT_FALSE(app().initialised.load());
  EXPECT_TRUE(log_has("Create compress handle failed."));
  auto r = records();
  EXPECT_EQ(Create_Video_Servoice(r.data()), -1);
  EXPECT_FALSE(app().running.load());
  EXPECT_EQ(listening_port(), 0);
  auto c = plat::net::Socket::tcp();
  EXPECT_FALSE(c->connect("127.0.0.1", port));
  // With the compressor installed the next start serves.
  library_end();
  // Start-up is where the compressor is opened, so a new library_end() and library_startup() pair
  // is what clears the failure.
  library_startup();
  EXPECT_EQ(Create_Video_Servoice(r.data()), 0);
  EXPECT_EQ(Close_Video_Servoice(), 0);
}

TEST_F(ServerTest, PortInUseFailsCleanly) {
  auto other = plat::net::Socket::tcp();
  ASSERT_TRUE(other->bind("", 0));
  ASSERT_TRUE(other->listen(5));
  // The other socket goes on listening until the test ends, so the server's own attempt to take
  // the port must fail.
  set_port(other->local_port());
  library_startup();
  auto r = records();
  EXPECT_EQ(Create_Video_Servoice(r.data()), -1);
  EXPECT_TRUE(log_has("Create Socket failed."));
  EXPECT_FALSE(app().running.load());
  EXPECT_EQ(listening_port(), 0);
  // Closing after a failed create is allowed and reports success.
  EXPECT_EQ(Close_Video_Servoice(), 0);
}

TEST_F(ServerTest, CreateCloseCreateAgainOnTheSamePortAndCloseTwice) {
  // Both rounds use one known port, so the second shows that closing really gave it back.
  const uint16_t port = free_port();
  set_port(port);
  library_startup();
  auto r = records();
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Create_Video_Servoice(r.data()), 0) << round;
    EXPECT_EQ(listening_port(), port);
    auto c = connect_client(port);
    // (The second round's worker first releases the slot the first left.)
    ASSERT_TRUE(pump_until([&] { return live_slots() == 1 && slots_in_use() == 1; })) << round;
    // Closing ends the client's connection; the slot stays in use (nothing
    // is posted to the host while it stops) until the next start releases it.
    EXPECT_EQ(Close_Video_Servoice(), 0);
    // Closing and releasing are separate steps: the connection is gone from the live count while
    // the slot still counts as used.
    EXPECT_EQ(live_slots(), 0);
    EXPECT_EQ(slots_in_use(), 1);
    EXPECT_TRUE(closed_by_server(c));
    EXPECT_EQ(Close_Video_Servoice(), 0);  // a second close is harmless
    EXPECT_EQ(listening_port(), 0);
  }
}

TEST_F(ServerTest, SecondCreateKeepsOneWorkerAndThePictureBuffers) {
  library_startup();
  auto r = records();
  ASSERT_EQ(Create_Video_Servoice(r.data()), 0);
  const uint8_t* pictures = app().pictures[5].buffer.get();
  ASSERT_NE(pictures, nullptr);
  // The thread id and the buffer address serve as identity: a second worker or a new allocation
  // would change them.
  const auto worker_id = app().worker.get_id();
  ASSERT_EQ(Create_Video_Servoice(r.data()), 0);
  EXPECT_EQ(app().pictures[5].buffer.get(), pictures);
  EXPECT_EQ(app().worker.get_id(), worker_id);
  EXPECT_EQ(Close_Video_Servoice(), 0);
}

TEST_F(ServerTest, SixteenSlotsWithBuffersAllocatedOnceAndASeventeenthClientClosed) {
  library_startup();
  auto r = records();
  // Holds eight addresses per slot. The list built after the restart must add them in the same
  // order, because the two vectors are compared element by element.
  std::vector<const void*> before;
  for (auto& s : app().slots) {
    std::lock_guard lk(s.mu);
    ASSERT_TRUE(s.built);
    before.push_back(s.packet_buffer.get());
    before.push_back(s.receive_ring.storage());
    before.push_back(s.send_ring.storage());
    before.push_back(s.audio_ring.storage());
    before.push_back(s.talk_ring.storage());
    before.push_back(s.frame_buffers[0].get());
    before.push_back(s.frame_buffers[1].get());
    before.push_back(s.assembly.get());
    EXPECT_EQ(s.receive_ring.size(), 409600u);
    EXPECT_EQ(s.send_ring.size(), 40960u);
    EXPECT_EQ(s.audio_ring.size(), 524289u);
    EXPECT_EQ(s.talk_ring.size(), 524289u);
  }
  ASSERT_EQ(Create_Video_Servoice(r.data()), 0);
  const uint16_t port = listening_port();
  std::vector<plat::net::Socket> clients;
  // One at a time: the listening backlog is 5.
  for (int i = 0; i < 16; ++i) {
    clients.push_back(connect_client(port));
    ASSERT_TRUE(pump_until([&] { return slots_in_use() == i + 1; })) << i;
  }
  // Full of connections that have not logged in: the oldest gives way to a
  // seventeenth, the others are unaffected, and no seventeenth slot is made.
  auto extra = connect_client(port);
  EXPECT_TRUE(closed_by_server(clients[0]));
  // The newcomer takes over the slot that was given up, so the count stays at 16.
  EXPECT_EQ(slots_in_use(), 16);
  EXPECT_EQ(clients[1].available(), 0);
  EXPECT_EQ(extra.available(), 0);
  EXPECT_EQ(Close_Video_Servoice(), 0);
  library_end();
  library_startup();
  std::vector<const void*> after;
  for (auto& s : app().slots) {
    std::lock_guard lk(s.mu);
    after.insert(after.end(), {s.packet_buffer.get(), s.receive_ring.storage(), s.send_ring.storage(),
                               s.audio_ring.storage(), s.talk_ring.storage(), s.frame_buffers[0].get(),
                               s.frame_buffers[1].get(), s.assembly.get()});
  }
  // Equal addresses show that the buffers outlive library_end() and are used again by the next
  // start rather than allocated anew.
  EXPECT_EQ(after, before);
}

TEST_F(ServerTest, PeerWithAnOverlongAuthPacketIsDropped) {
  library_startup();
  auto r = records();
  ASSERT_EQ(Create_Video_Servoice(r.data()), 0);
  auto c = connect_client(listening_port());
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 1; }));
  std::vector<uint8_t> head(8);
  vidlink::put_u32(&head[0], vidlink::kKindAuth);
  // Just the 8-byte head is sent, announcing 521 bytes that never follow. The connection is
  // therefore dropped on the announced length alone, without waiting for the body.
  vidlink::put_u32(&head[4], 521);
  ASSERT_EQ(c.send(head.data(), int(head.size())), 8);
  EXPECT_TRUE(closed_by_server(c));
  EXPECT_TRUE(pump_until([&] { return slots_in_use() == 0; }));
  EXPECT_EQ(Close_Video_Servoice(), 0);
}

TEST_F(ServerTest, ATalkBacklogIsSkippedAndTheConnectionStays) {
  library_startup();
  auto r = records();
  ASSERT_EQ(Create_Video_Servoice(r.data()), 0);
  auto c = connect_client(listening_port());
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 1; }));
  std::vector<uint8_t> big(8 + 100000, 0x80);
  vidlink::put_u32(&big[0], vidlink::kKindAudioBase + vidlink::kSpeechPacked);
  vidlink::put_u32(&big[4], 100000);
  size_t sent = 0;
  while (sent < big.size()) {
    // A send may take part of the data, so the loop continues from what was accepted.
    const int n = c.send(big.data() + sent, int(big.size() - sent));
    ASSERT_GT(n, 0);
    sent += size_t(n);
    pump_until([] { return false; }, 0);
  }
  ClientSlot& s = app().slots[0];
  // An empty ring alone could also mean the middle of the packet; with the parser back at
  // kParseHead the whole body has been passed over.
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lk(s.mu);
    return s.receive_ring.used() == 0 && s.parser.state == kParseHead;
  }));
  {
    std::lock_guard lk(s.mu);
    EXPECT_TRUE(s.in_use);
    EXPECT_TRUE(s.alive);
    EXPECT_FALSE(s.closing);
  }
  EXPECT_EQ(Close_Video_Servoice(), 0);
}

TEST_F(ServerTest, AFullReceiveRingHoldsTheBytesInsteadOfDroppingTheClient) {
  library_startup();
  auto r = records();
  ASSERT_EQ(Create_Video_Servoice(r.data()), 0);
  auto c = connect_client(listening_port());
  ASSERT_TRUE(pump_until([&] { return slots_in_use() == 1; }));
  stop_worker();  // nothing parses: the ring fills
  // More than the ring holds, in a talk packet the parser passes over.
  const uint32_t payload = 600000;
  std::vector<uint8_t> big(8 + payload, 0x80);
  vidlink::put_u32(&big[0], vidlink::kKindAudioBase + vidlink::kSpeechPcm8);
  vidlink::put_u32(&big[4], payload);
  // The server reads its sockets from this thread's message loop. A blocking send would stop that
  // loop once the socket buffers were full, and neither side could go on.
  c.set_nonblocking(true);
  size_t sent = 0;
  ClientSlot& s = app().slots[0];
  auto ring_full = [&] {
    std::lock_guard lk(s.mu);
    // read_waiting with no free space is the state under test: the server knows of bytes it has no
    // room for and leaves them in the socket.
    return s.read_waiting && s.receive_ring.free_space() == 0;
  };
  // The condition also sends: each check offers the next part, and the messages dispatched in
  // between let the server read it.
  ASSERT_TRUE(pump_until([&] {
    if (sent < big.size()) {
      const int n = c.send(big.data() + sent, int(big.size() - sent));
      if (n > 0) sent += size_t(n);
    }
    return ring_full();
  }));
  {
    std::lock_guard lk(s.mu);
    EXPECT_TRUE(s.alive);
  }
  // The worker empties the ring again, which must also resume the reading that was put off;
  // otherwise the rest of the packet would never arrive.
  start_worker();
  ASSERT_TRUE(pump_until([&] {
    if (sent < big.size()) {
      const int n = c.send(big.data() + sent, int(big.size() - sent));
      if (n > 0) sent += size_t(n);
    }
    std::lock_guard lk(s.mu);
    // All three are needed: the ring can be empty for a moment while part of the packet is still
    // unsent or unparsed.
    return sent == big.size() && s.receive_ring.used() == 0 && s.parser.state == kParseHead;
  }));
  {
    std::lock_guard lk(s.mu);
    EXPECT_TRUE(s.alive);
    EXPECT_TRUE(s.in_use);
  }
  EXPECT_EQ(Close_Video_Servoice(), 0);
}

TEST_F(ServerTest, HostWindowMessages) {
  library_startup();
  // A handle that is no window is kept and nothing is posted.
  EXPECT_EQ(Set_Msg_Hanel(0x7FFFFF01), 0);
  // The later call replaces the handle that was no window, before Create posts anything.
  EXPECT_EQ(Set_Msg_Hanel(host), 0);
  auto r = records();
  ASSERT_EQ(Create_Video_Servoice(r.data()), 0);
  ASSERT_TRUE(pump_until([&] { return host_msgs.size() >= 2; }));
  EXPECT_EQ(host_msgs[0].message, WM_VIDHOST_CONTROL);
  EXPECT_EQ(host_msgs[0].wparam, 3u);
  // Message 3 hands the host the handle of the library's status window.
  EXPECT_EQ(plat::Hwnd(host_msgs[0].lparam), app().status_window);
  EXPECT_EQ(host_msgs[1].message, WM_VIDHOST_CONTROL);
  EXPECT_EQ(host_msgs[1].wparam, 5u);
  EXPECT_GE(host_msgs[1].lparam, 0);
  EXPECT_LE(host_msgs[1].lparam, 23);
  EXPECT_EQ(Close_Video_Servoice(), 0);
}

TEST_F(ServerTest, ChannelTableAndBadArguments) {
  library_startup();
  // Net channels count from 1 for the caller and from 0 inside: net channel 3 is channels[2], and
  // net_channel_of() answers with the inner number 2.
  Set_NetServer_Option(3, 2, 4, "Gate");
  {
    std::lock_guard lk(app().mu);
    EXPECT_TRUE(app().channels[2].enabled);
    EXPECT_STREQ(app().channels[2].title, "Gate");
  }
  EXPECT_EQ(net_channel_of(2, 4), 2);
  // Four records per card: card 2, input 4 gives (2 - 1) * 4 + (4 - 1) = 7.
  EXPECT_EQ(record_index(2, 4), 7);
  Set_NetServer_Option(17, 1, 1, "x");  // no such net channel
  Set_NetServer_Option(0, 1, 1, "x");
  Set_NetServer_Option(2, 1, 1, nullptr);
  // The answer 1 is net channel 2, whose call passed a null title. Had the calls for 17 or 0 been
  // stored, they would have claimed the same card and input.
  EXPECT_EQ(net_channel_of(1, 1), 1);
  Set_NetServer_Option(2, 0, 0, "");
  // Card 0 and input 0 take the net channel off its input, so the lookup finds nobody.
  EXPECT_EQ(net_channel_of(1, 1), -1);
  Set_NetServer_Option(4, 5, 1, "card 5");  // cards above 4 are not served
  EXPECT_EQ(net_channel_of(5, 1), -1);
  Set_NetServer_Option(5, 1, 2, std::string(80, 'T').c_str());
  {
    std::lock_guard lk(app().mu);
    // A title of 80 characters is cut to 49, still ended by a zero.
    EXPECT_EQ(std::string(app().channels[4].title).size(), 49u);
  }
  // Refreshing a record by its net channel changes kind, width and height.
  VideoOptionRecord rec{};
  rec.kind = 6;
  rec.width = 352;
  rec.height = 240;
  EXPECT_EQ(Set_Video_Option(3, rec), 0);
  EXPECT_EQ(Set_Video_Option(99, rec), 0);
  {
    std::lock_guard lk(app().mu);
    // The record is reached through the channel table: net channel 3 was set to card 2, input 4
    // above, which is record 7. Net channel 99 has no record and the call still returns 0.
    EXPECT_EQ(app().options[7].height, 240);
  }
  EXPECT_EQ(Create_Video_Servoice(nullptr), -1);
  // Null data, a negative length and a card that does not exist must be ignored, as the host calls
  // these functions without getting an error back.
  Fill_Compress_Data(2, 4, 100, nullptr, 0, 1);
  Fill_Compress_Data(2, 4, -5, reinterpret_cast<const uint8_t*>("x"), 0, 1);
  Fill_Bit_Data(9, 9, 152064, nullptr, 0, 0);
  EXPECT_EQ(Do_Server_Thread(-1, 70000), 0);
  // The talk-back channel: the host holds it until it lets go.
  EXPECT_EQ(Can_Listen(), 1);
  // Asking again while the host already holds the channel succeeds and is not counted: one
  // Stop_Listen() lets go of it.
  EXPECT_EQ(Can_Listen(), 1);
  Stop_Listen();
  EXPECT_EQ(app().talker.load(), kTalkerNone);
  app().talker = 3;  // a client talks
  EXPECT_EQ(Can_Listen(), 0);
  // Stop_Listen() gives up the host's own hold and leaves a talking client, here slot 3, in place.
  Stop_Listen();
  EXPECT_EQ(app().talker.load(), 3);
  EXPECT_EQ(Close_Video_Servoice(), 0);
  EXPECT_EQ(app().talker.load(), kTalkerNone);  // closing frees the talker
}

}  // namespace
