// The recorder and its video server on a site whose access settings ask for
// passwords: a viewer without the password is refused whether the
// HKEY_LOCAL_MACHINE registry file is intact, empty, too large or damaged
// throughout, and where the file cannot be read the server's log says why
// once, however many viewers are refused.
#include <random>
#include <regex>

#include "recstation/tests/stop_run_support.h"
#include "vidhost/vidlink/testing/viewer.h"

namespace {

using namespace siterun;

class SiteAccess : public SiteStop {
 protected:
  // A viewer logs in as "viewer" without a password and asks for camera 1:
  // true when the server ended the connection having sent no picture.
  bool refused(uint16_t port) {
    auto s = plat::net::Socket::tcp();
    if (!s || !s->connect("127.0.0.1", port)) return false;
    s->set_receive_timeout(50);
    if (!vqltest::send_viewer_opening(*s, 0)) return false;
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      uint8_t buf[4096];
      const int k = s->recv(buf, sizeof buf);
      if (k == 0) break;
      if (k > 0) got.insert(got.end(), buf, buf + k);
    }
    // What a refusal sends: the text and the refused parameters, no more.
    return std::chrono::steady_clock::now() < end && got.size() < 1000;
  }
};

TEST_F(SiteAccess, ARegistryFileThatCannotBeReadRefusesTheViewerAnIntactOneRefuses) {
  const std::string notice = "The access settings cannot be read (";
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> damage;  // from the intact text
    bool said;
  } cases[] = {
      {"intact", [](const std::string& t) { return t; }, false},
      {"empty", [](const std::string&) { return std::string(); }, true},
      {"too large", [](const std::string& t) { return t + ";" + std::string(2 << 20, 'x') + "\n"; }, true},
      {"damaged throughout",
       [](const std::string&) {
         std::mt19937 random(104);
         std::string b(64 << 10, '\0');
         for (char& c : b) c = char(random());
         return b;
       },
       true},
      // Cut short inside the switch: "dword:0" without its line end, or
      // "dword:0000000" with one, once read as 0 (passwords off).
      {"cut inside the switch", [](const std::string& t) { return t.substr(0, t.find("=dword:") + 8); }, true},
      {"a switch of seven digits",
       [](const std::string& t) { return t.substr(0, t.find("=dword:") + 14) + "\n"; }, true},
  };
  ASSERT_NO_FATAL_FAILURE(write_site(4));
  // The server takes a free port at each start, so that no other program
  // can have taken the site's port between the starts.
  ASSERT_TRUE(plat::write_private_profile_string("VidHost", "Port", "0", rec::kSystemIni));
  const fs::path file = root_.path() / "registry" / "HKEY_LOCAL_MACHINE.reg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    auto r = vqltest::run_program(
        {WREG, "set", "HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer", "UsePassword", "dword", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string intact = read_text(file);
    ASSERT_NE(intact.find("UsePassword"), std::string::npos);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.damage(intact);
    fs::remove(root_.path() / "C" / "Vql-Video" / "VidHost.log");

    const fs::path out = root_.path() / "access.out";
    plat::SpawnOptions o;
    o.stdout_path = out.string();
    o.stderr_path = out.string() + ".err";
    // The program's own clock: the server's login deadline is then its
    // 30 s, which a loaded machine's viewer always meets, so each refusal
    // is the check of its password and says so.
    o.extra_env = {"VQL_CLOCK_RATE=1"};
    const auto pid = plat::spawn_process({RECSTATION, "--headless"}, o);
    ASSERT_TRUE(pid);
    pid_ = *pid;
    const auto end = std::chrono::steady_clock::now() + 300s;
    while (count(read_text(out), " TCP port ") == 0 && std::chrono::steady_clock::now() < end &&
           plat::child_running(pid_))
      std::this_thread::sleep_for(50ms);
    const std::string started = read_text(out);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(started, m, std::regex("recstation: video server on TCP port (\\d+)\n")))
        << started << read_text(out.string() + ".err");
    const auto port = uint16_t(std::stoi(m[1].str()));

    EXPECT_TRUE(refused(port));
    EXPECT_TRUE(refused(port));
    EXPECT_TRUE(refused(port));

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    const auto rc = plat::wait_for_exit(pid_, 180000);
    ASSERT_TRUE(rc);
    EXPECT_EQ(*rc, 0);
    pid_ = -1;
    const std::string log = read_text(root_.path() / "C" / "Vql-Video" / "VidHost.log");
    EXPECT_EQ(count(log, "User validate error."), 3) << log;
    EXPECT_EQ(count(log, notice), c.said ? 1 : 0) << log;
    if (c.said) {
      EXPECT_EQ(count(log, "); remote viewers are refused until they are mended."), 1) << log;
    }
  }
}

}  // namespace
