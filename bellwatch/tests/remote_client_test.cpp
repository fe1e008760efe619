// An alarm starts the real remote client on the alarming channel against
// the recorder's video server library on loopback: the client logs in with
// the record's user and password (the password handed over off its command
// line) and views that channel; a second alarm of the channel starts no
// second client.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <fstream>

#include "bellwatch/ui/main_window.h"
#include "platform/launch.h"
#include "platform/text.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/testing/children.h"
#include "vidhost/tests/session_fixture.h"

namespace {

using namespace bellwatch;
namespace fs = std::filesystem;

// The remote client children of this process, by pid, with their command lines.
std::vector<std::pair<int, std::string>> remote_clients() {
  std::vector<std::pair<int, std::string>> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string stat = vqltest::read_text(fs::path("/proc") / e->d_name / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != ::getpid()) continue;
    std::string cmd = vqltest::read_text(fs::path("/proc") / e->d_name / "cmdline");
    if (cmd.find("remoteview") == std::string::npos || state == 'Z') continue;
    out.emplace_back(pid, cmd);
  }
  ::closedir(d);
  return out;
}

struct BellwatchRemoteClient : sessiontest::SessionServer {
  std::unique_ptr<ui::MainWindow> w;

  void SetUp() override {
    vqltest::qt_app();
    SessionServer::SetUp();
    if (HasFatalFailure()) return;
    // The client connects to the video server's port 1999, which is this
    // server's port here; it runs without a screen or sound.
    std::ofstream(root.path() / "platform.ini") << "[Ports]\n1999=" << port << "\n";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("VQL_SOUND", "none", 1);
    ::setenv("VQL_SOUND_IN", "none", 1);
    // Logins need the user's password.
    set_switch("UsePassword", 1);
    add_user("guard", "s3cret", 0, 0xFFFFFFFFu);
    w = std::make_unique<ui::MainWindow>();
    ASSERT_TRUE(w->start({}, 0));
  }
  void TearDown() override {
    for (auto& [pid, cmd] : remote_clients()) {
      ::kill(pid, SIGTERM);
      plat::wait_for_exit(pid, 20000);
    }
    w.reset();
    ::unsetenv("VQL_SOUND");
    ::unsetenv("VQL_SOUND_IN");
    SessionServer::TearDown();
  }
  bool pump_qt(const std::function<bool()>& pred, int real_seconds = 60) {
    return pump_until([&] {
      QCoreApplication::processEvents();
      return pred();
    }, real_seconds);
  }
  // A recorder's alarm record: its texts are code page 936.
  void send_alarm(plat::net::Socket& s, int channel, const std::string& user_utf8 = "guard",
                  const std::string& password_utf8 = "s3cret") {
    AlarmFields f;
    f.channel = uint8_t(channel);
    f.address = "127.0.0.1";
    f.user = plat::utf8_to_cp936(user_utf8);
    f.password = plat::utf8_to_cp936(password_utf8);
    const AlarmPacket p = make_alarm_packet(f);
    send_all(s, sessiontest::Bytes(p.begin(), p.end()));
  }
};

TEST_F(BellwatchRemoteClient, AnAlarmOpensTheRealClientOnItsChannelOnce) {
  auto s = plat::net::Socket::tcp();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->connect("127.0.0.1", w->receiver().listening_port()));
  send_alarm(*s, 2);
  // The server sees the client view net channel 2 (card 1, channel 2).
  ASSERT_TRUE(pump_qt([&] { return viewing_posts(1, 12) >= 1; })) << "the client never viewed channel 2";
  const auto clients = remote_clients();
  ASSERT_EQ(clients.size(), 1u);
  // Its command line: the address, the camera index from 0 and the user;
  // never the password.
  EXPECT_NE(clients[0].second.find(std::string("127.0.0.1\0" "1\0" "/Uguard", 20)), std::string::npos);
  EXPECT_EQ(clients[0].second.find("s3cret"), std::string::npos);
  // Nor is it in the environment the client was started with.
  EXPECT_EQ(vqltest::read_text(fs::path("/proc") / std::to_string(clients[0].first) / "environ").find("s3cret"),
            std::string::npos);
  // The same channel alarms again: the running client serves it.
  send_alarm(*s, 2);
  run_for(2000);
  for (int i = 0; i < 50; ++i) {
    QCoreApplication::processEvents();
    turn();
  }
  EXPECT_EQ(w->receiver().auto_links(), 1);
  EXPECT_EQ(remote_clients().size(), 1u);
  EXPECT_EQ(vidhosttest::slots_in_use(true), 1);
}

}  // namespace

namespace {

// Users of a Chinese site: the record carries 张三 and 新密 in code page 936;
// the client is started with them as it reads its command line and standard
// input (UTF-8) and logs in with them; so does a user whose name and
// password fill the login's 16-byte fields to their last whole character.
TEST_F(BellwatchRemoteClient, ChineseUsersLogInFromTheirAlarms) {
  struct Case {
    int channel;
    const char* user;
    const char* password;
  };
  const Case cases[] = {{1, "张三", "新密"}, {4, "张三李四王五赵六", "新密新密新密新密"}};
  for (const Case& c : cases) add_user(plat::utf8_to_cp936(c.user), plat::utf8_to_cp936(c.password), 0, 0xFFFFFFFFu);
  auto s = plat::net::Socket::tcp();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->connect("127.0.0.1", w->receiver().listening_port()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    ASSERT_EQ(plat::utf8_to_cp936(c.user).size() <= 16, true);
    send_alarm(*s, c.channel, c.user, c.password);
    ASSERT_TRUE(pump_qt([&] { return viewing_posts(1, plat::LParam(10 + c.channel)) >= 1; }))
        << "the client never viewed channel " << c.channel;
    EXPECT_TRUE(log_has(std::string("User(") + c.user + ") validate pass."));
    EXPECT_FALSE(log_contains("User validate error"));
    bool named = false;
    for (auto& [pid, cmd] : remote_clients()) named = named || cmd.find(std::string("/U") + c.user) != std::string::npos;
    EXPECT_TRUE(named) << "no client started with /U" << c.user;
  }
}

}  // namespace
