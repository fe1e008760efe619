// Access settings that cannot be read, met by viewers on real loopback TCP:
// a switch that guards the server stored as another type than its number,
// and a registry that is not there in a way no fresh site is. Each refuses
// the viewer that the switch, read as off, would let in, says why in the
// log once however many viewers are refused, and admits again once mended.
#include "vidhost/tests/session_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>

using namespace sessiontest;

namespace {

namespace fs = std::filesystem;
using plat::RegKey;
using plat::RegRoot;

struct SessionAccess : SessionServer {
  fs::path registry() const { return root.path() / "registry"; }
  fs::path machine_file() const { return registry() / "HKEY_LOCAL_MACHINE.reg"; }

  RegKey key(const std::string& sub = "") {
    auto k = RegKey::open(RegRoot::LocalMachine, std::string(access::kServerKey) + sub, true);
    EXPECT_TRUE(k) << plat::reg_last_error();
    return *k;
  }

  // A viewer logs in as "viewer" without a password and asks for net channel
  // 1: true when it gets the channel's parameters, false when it gets a text
  // (a refused login or request) and then the end of the stream.
  bool served() {
    auto c = connect_client();
    send_all(c, cat({login_bytes("viewer", ""), request_bytes(0)}));
    const Bytes head = read_n(c, 5);
    if (head == Bytes{'f', 'n', 'I', 'C', 'P'}) {
      const Bytes rest = read_n(c, 83);
      return rest.size() == 83 && vidlink::get_i32(rest.data() + 3) == 0;
    }
    EXPECT_EQ(head, (Bytes{'t', 'x', 'e', 'T', 22}));
    EXPECT_TRUE(ends(c));
    EXPECT_TRUE(pump_until([&] { return slots_in_use() == 0; }));
    return false;
  }

  int notices() {
    int n = 0;
    const std::vector<std::string> log = log_lines();
    for (const std::string& l : log) n += l.find("The access settings cannot be read (") != std::string::npos;
    return n;
  }
};

TEST_F(SessionAccess, ASwitchOfAnotherTypeOrARegistryNoFreshSiteHasRefusesTheViewerSaidOnce) {
  const std::string server = "HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer";
  const uint8_t one4[] = {1, 0, 0, 0}, one[] = {1};
  // The site: a user "viewer" whose password is not empty, an IP list and a
  // network-card list on net channel 1 that hold neither this computer nor
  // its adapter, every switch off.
  auto site = [&] {
    fs::remove_all(registry());
    RegKey s = key();
    ASSERT_TRUE(s.write_dword("UsePassword", 0));
    ASSERT_TRUE(s.write_dword("LimitVisited", 0));
    ASSERT_TRUE(s.write_dword("NetCardLimitVisited", 0));
    add_user("viewer", "right", 0, 0xFFFFFFFF);
    RegKey ip = key("\\IpAddrListGroup\\IpList1");
    ASSERT_TRUE(ip.write_dword("LimitStatus", 1));
    ASSERT_TRUE(ip.write_dword("ChannelNum", 1));
    ASSERT_TRUE(ip.write_string("IpAddress0", "10.0.0.1"));
    RegKey mac = key("\\NetCardAddrListGroup\\NetCardList1");
    ASSERT_TRUE(mac.write_dword("LimitStatus", 1));
    ASSERT_TRUE(mac.write_dword("ChannelNum", 1));
    const uint8_t listed[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_TRUE(mac.write_binary("NetCardAddress0", listed, sizeof listed));
  };
  auto is_text = [&](const char* name, const std::string& sub = "") {
    return [=, this] { ASSERT_TRUE(key(sub).write_string(name, "1")); };
  };
  auto is_bytes = [&](const char* name, const uint8_t* b, size_t n) {
    return [=, this] { ASSERT_TRUE(key().write_binary(name, b, n)); };
  };
  auto on = [&](const char* name, const std::string& sub = "") {
    return [=, this] { ASSERT_TRUE(key(sub).write_dword(name, 1)); };
  };
  const std::string machine = machine_file().string();
  struct Case {
    const char* what;
    std::vector<std::function<void()>> damage;  // in order, over the site
    std::string why;                            // in the log's line
  } cases[] = {
      {"UsePassword stored as \"1\"", {is_text("UsePassword")},
       server + ": \"UsePassword\" is stored as SZ, not as a DWORD number"},
      {"UsePassword stored as hex:01,00,00,00", {is_bytes("UsePassword", one4, 4)},
       server + ": \"UsePassword\" is stored as BINARY, not as a DWORD number"},
      {"UsePassword stored as hex:01", {is_bytes("UsePassword", one, 1)},
       server + ": \"UsePassword\" is stored as BINARY, not as a DWORD number"},
      {"LimitVisited stored as \"1\"", {is_text("LimitVisited")},
       server + ": \"LimitVisited\" is stored as SZ, not as a DWORD number"},
      {"an IP list's LimitStatus stored as \"1\"",
       {on("LimitVisited"), is_text("LimitStatus", "\\IpAddrListGroup\\IpList1")},
       server + "\\IpAddrListGroup\\IpList1: \"LimitStatus\" is stored as SZ, not as a DWORD number"},
      {"NetCardLimitVisited stored as \"1\"", {is_text("NetCardLimitVisited")},
       server + ": \"NetCardLimitVisited\" is stored as SZ, not as a DWORD number"},
      {"a network-card list's LimitStatus stored as \"1\"",
       {on("NetCardLimitVisited"), is_text("LimitStatus", "\\NetCardAddrListGroup\\NetCardList1")},
       server + "\\NetCardAddrListGroup\\NetCardList1: \"LimitStatus\" is stored as SZ, not as a DWORD number"},
      {"HKEY_LOCAL_MACHINE.reg a link to nothing",
       {[&] {
         fs::remove(machine_file());
         fs::create_symlink(root.path() / "gone.reg", machine_file());
       }},
       machine + ": a link to nothing"},
      {"the registry folder a link to nothing",
       {[&] {
         fs::remove_all(registry());
         fs::create_symlink(root.path() / "gone", registry());
       }},
       registry().string() + ": a link to nothing"},
      {"the registry folder a plain file",
       {[&] {
         fs::remove_all(registry());
         std::ofstream(registry()) << "; not a folder\n";
       }},
       registry().string() + ": not a folder"},
  };
  // A fresh site (no registry at all) lets everyone in, and so does the site
  // with every switch off: the viewer is seen to be served when nothing
  // guards.
  EXPECT_TRUE(served());
  ASSERT_NO_FATAL_FAILURE(site());
  EXPECT_TRUE(served());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(site());
    for (const auto& d : c.damage) ASSERT_NO_FATAL_FAILURE(d());
    clear_log();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(served());
    EXPECT_FALSE(served());
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> log = log_lines();
    EXPECT_EQ(notices(), 1) << testing::PrintToString(log);
    const std::string said = "The access settings cannot be read (" + c.why;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
      return l.find(said) != std::string::npos &&
             l.find("); remote viewers are refused until they are mended.") != std::string::npos;
    })) << testing::PrintToString(log);
    // Mended: the site as it was lets the viewer in again.
    ASSERT_NO_FATAL_FAILURE(site());
    EXPECT_TRUE(served());
  }
}

}  // namespace
