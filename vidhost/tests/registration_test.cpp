// Address registration against a fake registration server on loopback; the
// 30-second timer runs on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "vidhost/registration.h"
#include "vidhost/tests/status_fixture.h"

using namespace vidhost;
using namespace vidhost::testing;
using namespace std::chrono_literals;

namespace {

// A registration server: accepts one connection, reads what arrives until
// the client closes (or 68 bytes and the reply was sent), answers with reply.
struct FakeRegistry {
  // Bound to port 0, so the system picks a free port and parallel runs do not collide; port()
  // reads the choice back for set_server_port().
  plat::net::Socket listener;
  std::thread thread;
  // Filled by the server thread without a lock, so a test reads it after joining that thread.
  std::vector<uint8_t> received;
  // Set as the thread's last act, also when no client was accepted, so a test can keep pumping
  // messages until a join would return at once.
  std::atomic<bool> done{false};

  // Binding and listening finish before the thread starts: once the constructor returns, port() is
  // valid and a client can connect even if accept() has not been reached yet.
  explicit FakeRegistry(std::string reply) {
    auto s = plat::net::Socket::tcp();
    EXPECT_TRUE(s && s->bind("127.0.0.1", 0) && s->listen(1));
    listener = std::move(*s);
    thread = std::thread([this, reply] {
      listener.set_receive_timeout(20000);
      auto c = listener.accept();
      if (c) {
        c->set_receive_timeout(20000);
        uint8_t b[256];
        bool answered = false;
        for (;;) {
          const int n = c->recv(b, sizeof b);
          if (n <= 0) break;
          received.insert(received.end(), b, b + n);
          // The reply goes out once, as soon as 68 bytes have come in, however many reads that
          // took. Reading goes on afterwards, so surplus bytes from the client would show up in
          // received, and the loop ends when the client closes.
          if (!answered && received.size() >= registration::kPacketSize) {
            c->send(reply.data(), int(reply.size()));
            answered = true;
          }
        }
      }
      done = true;
    });
  }
  ~FakeRegistry() {
    // One test joins the thread itself; joining a std::thread a second time would throw, hence the
    // check.
    if (thread.joinable()) thread.join();
  }
  uint16_t port() const { return listener.local_port(); }
};

// Switches registration on in the ini file. A test then sets the server port and the dial-up
// address before library_startup(), because the first attempt is made at start-up and not at the
// first timer tick.
struct RegistrationTest : ServerFixture {
  void SetUp() override {
    ServerFixture::SetUp();
    ini("Registry", "1");
  }
  static void dial_up(const char* address) {
    std::string a = address;
    // The source is called later, after dial_up() has returned, so it captures its own copy of the
    // address.
    registration::set_dial_up_source([a]() -> std::optional<std::string> { return a; });
  }
};

TEST_F(RegistrationTest, AFakeServerReceivesExactlyTheSixtyEightBytePacket) {
  // The explicit length keeps the two zero bytes, which a plain C string would lose. The reply's
  // head is these 8 bytes, and the text that gets logged starts right behind them.
  const std::string reply = std::string("RESULT\0\0", 8) + "Registered 10.64.0.7";
  FakeRegistry server(reply);
  registration::set_server_port(server.port());
  ini("RegistryServer", "127.0.0.1");
  dial_up("10.64.0.7");
  library_startup();
  ASSERT_TRUE(pump_until([] { return registration::state() == registration::kAnswered; }));
  // The fake server finishes when the client closes its socket. That close is handled by messages
  // on this thread, so the test pumps until then; joining straight away would stop the very loop
  // the server is waiting for.
  ASSERT_TRUE(pump_until([&] { return server.done.load(); }));
  server.thread.join();
  ASSERT_EQ(server.received.size(), 68u);
  // The packet is four fields: 8 bytes of tag, 20 for the name from byte 8, 20 for the address
  // from byte 28 and 20 zero bytes from 48, together 68. The checks below look at them one by one,
  // so a mistake made by build_packet() itself is not hidden by comparing it with its own output.
  const auto want = registration::build_packet(plat::net::computer_name(), "10.64.0.7");
  EXPECT_TRUE(std::equal(want.begin(), want.end(), server.received.begin()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&server.received[0]), 8), std::string("LOGINIP\0", 8));
  const std::string name(reinterpret_cast<const char*>(&server.received[8]));
  EXPECT_EQ(name, plat::net::computer_name().substr(0, 15));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&server.received[28])), "10.64.0.7");
  for (int i = 48; i < 68; ++i) EXPECT_EQ(server.received[size_t(i)], 0);
  EXPECT_EQ(count_log("Start RAS registry."), 1);
  EXPECT_EQ(count_log("Connect registry success."), 1);
  EXPECT_EQ(count_log("Send validate data to registry server."), 1);
  EXPECT_EQ(count_log("RAS Result:Registered 10.64.0.7"), 1);
}

TEST_F(RegistrationTest, AShortReplyEndsRegistrationWithoutAResultLine) {
  // Two bytes are less than the 8-byte head, so there is no text to log; the state still moves to
  // kAnswered and no new attempt is due.
  FakeRegistry server("OK");
  registration::set_server_port(server.port());
  ini("RegistryServer", "127.0.0.1");
  dial_up("10.64.0.7");
  library_startup();
  ASSERT_TRUE(pump_until([] { return registration::state() == registration::kAnswered; }));
  EXPECT_EQ(count_log("RAS Result:"), 0);
  // Looks for the words anywhere in a line, so a result line with some text after the colon is
  // caught as well.
  for (auto& l : log_lines()) EXPECT_EQ(l.find("RAS Result:"), std::string::npos);
}

TEST_F(RegistrationTest, AReplyTextIsBoundedByTheBytesReceived) {
  // No end byte in the reply: the logged text stops where the bytes stop.
  FakeRegistry server(std::string(8, 'H') + "abc");
  registration::set_server_port(server.port());
  dial_up("10.64.0.7");
  library_startup();
  ASSERT_TRUE(pump_until([] { return registration::state() == registration::kAnswered; }));
  EXPECT_EQ(count_log("RAS Result:abc"), 1);
}

TEST_F(RegistrationTest, AServerNameThatIsNoDottedAddressFallsBackToLoopback) {
  FakeRegistry server(std::string(8, 'x') + "ok");
  registration::set_server_port(server.port());
  ini("RegistryServer", "registry.example.com");
  dial_up("10.1.2.3");
  library_startup();
  EXPECT_TRUE(pump_until([] { return registration::state() == registration::kAnswered; }));
}

TEST(RegistrationAddress, OnlyDottedIpv4TextsAreTaken) {
  // A fresh root has no platform.ini yet, so the cases below end at the built-in loopback address.
  // The rejected texts each break one rule: too few or too many parts, a part above 255 or of four
  // digits, an empty part, or a stray character before or after.
  vqltest::TempRoot root;
  struct Case {
    const char* configured;
    const char* used;
  } cases[] = {
      {"192.168.1.5", "192.168.1.5"}, {"10.0.0.1", "10.0.0.1"},  {"ERROR", "127.0.0.1"},
      {"", "127.0.0.1"},              {"1.2.3", "127.0.0.1"},     {"256.1.1.1", "127.0.0.1"},
      {"1.2.3.4x", "127.0.0.1"},      {"1..2.3", "127.0.0.1"},    {" 1.2.3.4", "127.0.0.1"},
      {"1.2.3.4.5", "127.0.0.1"},     {"1234.1.1.1", "127.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(registration::server_address(c.configured), c.used) << c.configured;
  // The installation's default, when it names one.
  std::ofstream(root.path() / "platform.ini") << "[VidHost]\r\nDefaultRegistryServer=10.9.8.7\r\n";
  // The temporary stream is closed at the end of its statement, so the file is complete here. The
  // same call that gave loopback above now gives the default: it is read at the time of the call,
  // not remembered.
  EXPECT_EQ(registration::server_address("ERROR"), "10.9.8.7");
}

TEST(RegistrationPacket, NamesAndAddressesAreCutToTheirFields) {
  // Both fields are 20 bytes, but the name is cut to 15 characters and the address to 19. The 23
  // characters given here therefore lose their last four, and byte 47 remains as the terminating
  // zero.
  const auto p = registration::build_packet("ABCDEFGHIJKLMNOPQRST", "123.123.123.123.1234567");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[8])), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[28])), "123.123.123.123.123");
  EXPECT_EQ(p[27], 0);
  EXPECT_EQ(p[47], 0);
}

// A computer named in Chinese travels in code page 936: 15 bytes hold seven
// characters, and the eighth is not cut in half.
TEST(RegistrationPacket, AChineseComputerNameIsCutAtAWholeCharacter) {
  const auto p = registration::build_packet("监控室一号录像机", "10.0.0.1");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[8])), plat::utf8_to_cp936("监控室一号录像"));
  // Mixed text that fits is kept whole: two characters of two bytes, a space and a digit make 6
  // bytes.
  const auto q = registration::build_packet("大门 2", "10.0.0.1");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&q[8])), plat::utf8_to_cp936("大门 2"));
}

// The timer on virtual time.
struct RegistrationTimerTest : RegistrationTest {
  plat::VirtualClock clock{plat::from_local({2026, 12, 14, 1, 10, 0, 0, 0})};
  void SetUp() override {
    // The virtual clock goes in before the base fixture is set up and comes out after it is torn
    // down, so nothing the fixture starts or stops sees the clock change underneath it.
    plat::set_clock(&clock);
    RegistrationTest::SetUp();
  }
  void TearDown() override {
    RegistrationTest::TearDown();
    plat::set_clock(nullptr);
  }
  // Advancing the clock makes the 30-second timer due; its work is done when the message loop
  // runs, so both steps are needed.
  void tick() {
    clock.advance(30s);
    pump_for(30);
  }
};

TEST_F(RegistrationTimerTest, WithoutADialUpLinkTextTwentyEightIsLoggedAtStartAndEveryTick) {
  library_startup();
  EXPECT_EQ(count_log("Not found RAS."), 1);
  EXPECT_FALSE(app().registration_socket.valid());
  tick();
  // One attempt at start-up and one for each tick: the state stays at kToDo, which is what makes
  // the next tick try again.
  EXPECT_EQ(count_log("Not found RAS."), 2);
  tick();
  EXPECT_EQ(count_log("Not found RAS."), 3);
  EXPECT_EQ(count_log("Start RAS registry."), 3);
  EXPECT_FALSE(app().registration_socket.valid());
  EXPECT_EQ(registration::state(), registration::kToDo);
}

TEST_F(RegistrationTimerTest, NothingIsTriedWhileRegistrationIsOff) {
  ini("Registry", "0");
  library_startup();
  tick();
  EXPECT_EQ(count_log("Start RAS registry."), 0);
}

TEST_F(RegistrationTimerTest, AFailedConnectionIsRetriedOnTheNextTick) {
  // A port nobody listens on.
  uint16_t port;
  {
    // The system hands out an unused port, and the socket closes at the end of the block without
    // ever listening, so a connection to that port is refused.
    auto s = plat::net::Socket::tcp();
    ASSERT_TRUE(s && s->bind("127.0.0.1", 0));
    port = s->local_port();
  }
  registration::set_server_port(port);
  dial_up("10.64.0.7");
  library_startup();
  ASSERT_TRUE(pump_until([] { return count_log("Connect registry server failed.") == 1; }));
  EXPECT_EQ(registration::state(), registration::kToDo);
  // The server is there at the next tick.
  FakeRegistry server(std::string(8, 'x') + "ok");
  // The new port is picked up by the next attempt without restarting the library. The two "Start
  // RAS registry." lines expected below are the one at start-up and the one from this tick.
  registration::set_server_port(server.port());
  tick();
  EXPECT_TRUE(pump_until([] { return registration::state() == registration::kAnswered; }));
  EXPECT_EQ(count_log("Start RAS registry."), 2);
}

TEST_F(RegistrationTimerTest, AReceiveErrorLetsTheNextTickTryAgain) {
  auto server = std::make_unique<FakeRegistry>("");  // reads, never answers
  registration::set_server_port(server->port());
  dial_up("10.64.0.7");
  library_startup();
  ASSERT_TRUE(pump_until([] { return count_log("Send validate data to registry server.") == 1; }));
  // Sending the packet does not end the attempt; the state stays at kConnecting until a reply or
  // an error arrives.
  EXPECT_EQ(registration::state(), registration::kConnecting);
  // The socket layer reports the connection reset with the read notice.
  const plat::net::Socket& sock = app().registration_socket;
  ASSERT_TRUE(sock.valid());
  // The notice has the WSAAsyncSelect form: the socket in wparam, the event in the low word of
  // lparam and the error code in the high word. Posting it by hand gives a read error at a known
  // moment.
  plat::post_message(app().status_window, registration::WM_VIDHOST_REGISTRATION_SOCKET, sock.id(),
                     plat::LParam(plat::net::FD_READ | (plat::net::WSAECONNRESET << 16)));
  ASSERT_TRUE(pump_until([] { return count_log("Receive TCPIP data error.") == 1; }));
  EXPECT_EQ(registration::state(), registration::kToDo);
  server.reset();  // the server saw the socket close
  FakeRegistry again(std::string(8, 'x') + "ok");
  registration::set_server_port(again.port());
  tick();
  EXPECT_TRUE(pump_until([] { return registration::state() == registration::kAnswered; }));
  EXPECT_EQ(count_log("Start RAS registry."), 2);
}

TEST_F(RegistrationTimerTest, TheRegistryBoxDoesNotStartAnythingOnceAnswered) {
  FakeRegistry server(std::string(8, 'x') + "ok");
  registration::set_server_port(server.port());
  dial_up("10.64.0.7");
  library_startup();
  ASSERT_TRUE(pump_until([] { return registration::state() == registration::kAnswered; }));
  // Clearing and ticking the box rewrites the ini switch, but the state stays at kAnswered.
  // Neither the click nor the two ticks may start an attempt, so the single start line is the one
  // from library_startup().
  status::box_clicked(status::kBoxRegistry, false);
  status::box_clicked(status::kBoxRegistry, true);
  EXPECT_EQ(ini_value("Registry"), "1");
  tick();
  tick();
  EXPECT_EQ(count_log("Start RAS registry."), 1);
}

}  // namespace
