// The access checks over registry fixtures that the wreg command writes, as
// the administration program would leave them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "vidhost/access.h"
#include "vidhost/vidhost_app.h"
#include "vidhost/vidlink/video_link.h"

using namespace vidhost;

namespace {

const std::string kRoot = "HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer";

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    if (i) s += ",";
    s += b;
  }
  return s;
}

// A 36-byte user record: password field, the u32 at 16, the mask u32 at 20.
std::string record(const std::string& password, uint32_t at16, uint32_t masks) {
  uint8_t r[36] = {};
  const auto f = access::encode_password(password, vidlink::user_password_key());
  std::copy(f.begin(), f.end(), r);
  vidlink::put_u32(r + 16, at16);
  vidlink::put_u32(r + 20, masks);
  vidlink::put_u16(r + 24, 0xFFFF);  // channels 33..48: never read
  return "hex:" + hex(r, sizeof r);
}

std::array<uint8_t, 16> login_field(const std::string& s) {
  std::array<uint8_t, 16> f{};
  std::copy_n(s.begin(), std::min<size_t>(s.size(), 16), f.begin());
  return f;
}

struct AccessTest : ::testing::Test {
  vqltest::TempRoot root;

  void SetUp() override {
    std::lock_guard lk(app().mu);
    for (int i = 0; i < kChannels; ++i) {
      app().channels[size_t(i)] = ChannelEntry{};
      app().channels[size_t(i)].enabled = i < 8;
      app().channels[size_t(i)].card = uint16_t(i / 4 + 1);
      app().channels[size_t(i)].channel = uint16_t(i % 4 + 1);
    }
  }
  void TearDown() override { access::set_mac_lookup_for_test(nullptr); }

  // Imports .reg text with the wreg command (a second process).
  void import(const std::string& body) {
    const auto file = root.path() / "fixture.reg";
    {
      std::ofstream o(file);
      o << "REGEDIT4\n\n" << body;
    }
    const auto pid = plat::spawn_process({VQL_WREG, "import", file.string()});
    ASSERT_TRUE(pid);
    const auto rc = plat::wait_for_exit(*pid, 60000);
    ASSERT_TRUE(rc);
    ASSERT_EQ(*rc, 0) << body;
  }

  std::optional<access::UserRights> login(const std::string& name, const std::string& password) {
    const auto n = login_field(name);
    const auto p = login_field(password);
    return access::check_user(n.data(), p.data());
  }
};

TEST_F(AccessTest, LoginWithoutPasswordsAdmitsEveryoneToViewAllAndHearNone) {
  for (const char* fixture : {"", "[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer]\n\"UsePassword\"=dword:00000000\n"}) {
    if (*fixture) import(fixture);
    const auto r = login("anyone", "anything");
    ASSERT_TRUE(r) << fixture;
    EXPECT_EQ(r->video_rights, 0xFFFFFFFFu);
    EXPECT_EQ(r->audio_rights, 0u);
    EXPECT_EQ(r->time_limit, 0u);
    EXPECT_TRUE(r->unlock_right);
  }
}

TEST_F(AccessTest, LoginTableOverUserRecords) {
  import("[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer]\n\"UsePassword\"=dword:00000001\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer\\Users]\n"
         "\"alice\"=" + record("secret", 90000, 5) + "\n"
         "\"alice:AUDIO\"=" + record("", 1, 4) + "\n"
         "\"bob\"=" + record("ABCDEFGHIJKLMNOP", 0, 0xFFFFFFFF) + "\n"
         "\"carol\"=" + record("", 0, 2) + "\n"
         "\"dave\"=" + record("pw", 0, 1) + "\n"
         "\"dave:AUDIO\"=" + record("", 0, 1) + "\n");
  struct Case {
    const char* name;
    const char* password;
    bool accepted;
    uint32_t video, audio, limit;
    bool unlock;
  } cases[] = {
      {"alice", "secret", true, 5, 4, 90000, true},
      {"ALICE", "secret", true, 5, 4, 90000, true},  // value names ignore case
      {"alice", "Secret", false},
      {"alice", "secret1", false},
      {"alice", "", false},
      {"nobody", "secret", false},
      {"bob", "ABCDEFGHIJKLMNOP", true, 0xFFFFFFFF, 0, 0, false},  // a full 16-byte field
      {"bob", "ABCDEFGHIJKLMNO", false},
      {"carol", "", true, 2, 0, 0, false},
      {"dave", "pw", true, 1, 1, 0, false},
      // The audio record holds the empty password: it is no login.
      {"alice:AUDIO", "", false},
      {"Alice:audio", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    const auto r = login(c.name, c.password);
    EXPECT_EQ(bool(r), c.accepted) << c.name << " / " << c.password;
    if (!r || !c.accepted) continue;
    EXPECT_EQ(r->video_rights, c.video) << c.name;
    EXPECT_EQ(r->audio_rights, c.audio) << c.name;
    EXPECT_EQ(r->time_limit, c.limit) << c.name;
    EXPECT_EQ(r->unlock_right, c.unlock) << c.name;
  }
  // Rights mask 5: net channels 1 and 3 only.
  const auto r = login("alice", "secret");
  ASSERT_TRUE(r);
  std::vector<int> viewable;
  for (int i = 0; i < 32; ++i)
    if ((r->video_rights >> i) & 1u) viewable.push_back(i + 1);
  EXPECT_EQ(viewable, (std::vector<int>{1, 3}));

  // The slot form starts from all ones, none, none, and keeps them on refusal.
  ClientSlot s;
  s.video_rights = 0;
  s.audio_rights = 7;
  s.time_limit = 9;
  s.unlock_right = true;
  const auto n = login_field("nobody");
  const auto p = login_field("x");
  EXPECT_FALSE(access::check_user(s, n.data(), p.data()));
  EXPECT_EQ(s.video_rights, 0xFFFFFFFFu);
  EXPECT_EQ(s.audio_rights, 0u);
  EXPECT_EQ(s.time_limit, 0u);
  EXPECT_FALSE(s.unlock_right);

  // Read afresh: a change takes effect at the next login.
  import("[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer]\n\"UsePassword\"=dword:00000000\n");
  EXPECT_TRUE(login("nobody", "x"));
}

TEST_F(AccessTest, PasswordCodecAndComparison) {
  const std::string key = "Vq1Lk7Hs2Dw9Rt4X";
  // The empty password is the key itself; a character equal to the key's
  // is stored as 0 and reads back.
  const auto empty = access::encode_password("", key);
  EXPECT_EQ(std::string(empty.begin(), empty.end()), key);
  EXPECT_EQ(access::decode_password(empty.data(), key), "");
  const auto same = access::encode_password("Vx", key);
  EXPECT_EQ(same[0], 0);
  EXPECT_EQ(access::decode_password(same.data(), key), "Vx");
  const auto full = access::encode_password("0123456789abcdef", key);
  EXPECT_EQ(access::decode_password(full.data(), key), "0123456789abcdef");
  EXPECT_TRUE(access::same_secret("abc", "abc"));
  EXPECT_FALSE(access::same_secret("abc", "abd"));
  EXPECT_FALSE(access::same_secret("abc", std::string_view("abc\0", 4)));
  EXPECT_FALSE(access::same_secret("", "a"));
  const uint8_t f[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
  EXPECT_EQ(access::field_text(f), "abcdefghijklmnop");
}

TEST_F(AccessTest, IpListsTable) {
  import("[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer]\n\"LimitVisited\"=dword:00000001\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer\\IpAddrListGroup\\IPList1]\n"
         "\"LimitStatus\"=dword:00000001\n\"ChannelNum\"=dword:00000002\n"
         "\"IpAddress0\"=\"10.0.0.9\"\n\"IpAddress1\"=\"127.0.0.1\"\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer\\IpAddrListGroup\\IPList2]\n"
         "\"LimitStatus\"=dword:00000001\n\"ChannelNum\"=dword:00000000\n\"IpAddress0\"=\"127.0.0.1\"\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer\\IpAddrListGroup\\IPList3]\n"
         "\"LimitStatus\"=dword:00000001\n\"IpAddress0\"=\"127.0.0.1\"\n\"IpAddress1\"=\"10.1.1.1\"\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer\\IpAddrListGroup\\IPList5]\n"
         "\"LimitStatus\"=dword:00000000\n\"ChannelNum\"=dword:00000000\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer\\IpAddrListGroup\\IPList6]\n"
         "\"LimitStatus\"=dword:00000001\n\"ChannelNum\"=dword:ffffffff\n\"IpAddress7\"=\"10.0.0.7\"\n"
         "\"IpAddress01\"=\"127.0.0.1\"\n");
  struct Case {
    int c;
    const char* address;
    bool allowed;
  } cases[] = {
      {0, "127.0.0.1", true},    // in the list
      {0, "10.0.0.9", true},
      {0, "10.0.0.8", false},
      {0, "127.0.0.01", true},   // the same address, written otherwise
      {1, "127.0.0.1", false},   // ChannelNum 0: nobody
      {2, "127.0.0.1", true},    // ChannelNum missing: one entry
      {2, "10.1.1.1", false},
      {3, "127.0.0.1", true},    // no IpList4 key: anyone
      {4, "10.9.9.9", true},     // list not in force
      {5, "10.0.0.7", true},     // a huge count reads what is there
      {5, "127.0.0.1", false},   // "IpAddress01" is no entry
      {8, "127.0.0.1", false},   // channel not enabled
      {-1, "127.0.0.1", false},
      {16, "127.0.0.1", false},
      {3, "localhost", false},   // not a dotted address
      {3, "1.2.3", false},
      {3, "1.2.3.256", false},
      {3, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(access::check_ip_list(c.c, c.address), c.allowed) << c.c << " " << c.address;

  import("[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer]\n\"LimitVisited\"=dword:00000000\n");
  EXPECT_TRUE(access::check_ip_list(1, "127.0.0.1"));
}

TEST_F(AccessTest, NetworkCardListsTable) {
  import("[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer]\n\"NetCardLimitVisited\"=dword:00000001\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer\\NetCardAddrListGroup\\NetCardList1]\n"
         "\"LimitStatus\"=dword:00000001\n\"ChannelNum\"=dword:00000002\n"
         "\"NetCardAddress0\"=hex:00,11,22,33,44,55\n\"NetCardAddress1\"=hex:0a,0b,0c,0d,0e,ff\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer\\NetCardAddrListGroup\\NetCardList2]\n"
         "\"LimitStatus\"=dword:00000001\n\"ChannelNum\"=dword:00000000\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer\\NetCardAddrListGroup\\NetCardList3]\n"
         "\"LimitStatus\"=dword:00000000\n");
  // Loopback has no adapter address, by the system's own look-up: refused on
  // the channels whose list is in force (an empty one too), admitted on those
  // without a list in force or without a list.
  EXPECT_EQ(access::get_peer_mac("127.0.0.1"), "");
  for (int c : {0, 1}) EXPECT_FALSE(access::check_mac_list(c, "127.0.0.1")) << c;
  for (int c : {2, 3}) EXPECT_TRUE(access::check_mac_list(c, "127.0.0.1")) << c;

  access::set_mac_lookup_for_test([](const std::string& ip) -> std::optional<std::array<uint8_t, 6>> {
    if (ip == "192.168.1.20") return std::array<uint8_t, 6>{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0xff};
    if (ip == "192.168.1.21") return std::array<uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
    return std::nullopt;
  });
  EXPECT_EQ(access::get_peer_mac("192.168.1.20"), "0a-0b-0c-0d-0e-ff");
  struct Case {
    int c;
    const char* address;
    bool allowed;
  } cases[] = {
      {0, "192.168.1.20", true},  {0, "192.168.1.21", false}, {0, "192.168.1.22", false},
      {1, "192.168.1.20", false},  // ChannelNum 0
      {2, "192.168.1.21", true},   // list not in force
      {3, "192.168.1.21", true},   // no list key
      {2, "192.168.1.22", true},   // no adapter address, list not in force
      {3, "192.168.1.22", true},   // no adapter address, no list
      {9, "192.168.1.20", false},  // channel not enabled
      {0, "host", false},
  };
  for (const Case& c : cases) EXPECT_EQ(access::check_mac_list(c.c, c.address), c.allowed) << c.c << " " << c.address;

  import("[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer]\n\"NetCardLimitVisited\"=dword:00000000\n");
  EXPECT_TRUE(access::check_mac_list(1, "127.0.0.1"));
}

TEST_F(AccessTest, BandwidthValues) {
  EXPECT_EQ(access::read_net_breadth(0), 0u);  // no key
  import("[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer\\NetBreadth]\n"
         "\"NetBreadth1\"=dword:00000080\n\"NetBreadth2\"=dword:00000064\n\"NetBreadth16\"=dword:00000200\n"
         "\"NetBreadth3\"=\"128\"\n\"PicQuantity1\"=dword:00000001\n");
  EXPECT_EQ(access::read_net_breadth(0), 128u);
  EXPECT_EQ(access::read_net_breadth(1), 0u);   // 100 is no step of the table
  EXPECT_EQ(access::read_net_breadth(2), 0u);   // text, not a number
  EXPECT_EQ(access::read_net_breadth(3), 0u);   // missing
  EXPECT_EQ(access::read_net_breadth(15), 512u);
}

}  // namespace

namespace {

// The access settings that cannot be read refuse every login and every list,
// where the same values read whole would admit; the log is told once per
// spell, and again only after they have been read whole in between.
TEST_F(AccessTest, SettingsThatCannotBeReadRefuseAndAreSaidOncePerSpell) {
  const auto file = root.path() / "registry" / "HKEY_LOCAL_MACHINE.reg";
  import("[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer]\n\"UsePassword\"=dword:00000000\n");
  ASSERT_TRUE(login("anyone", ""));
  ASSERT_TRUE(access::check_ip_list(0, "127.0.0.1"));
  EXPECT_FALSE(access::unreadable_notice());
  const std::string whole = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "the file is empty"},
      {"damaged", "\x01\x02\xff\n" + whole, "1 damaged line"},
      {"too large", whole + ";" + std::string(plat::kMaxSettingsFileBytes, 'x') + "\n", "more than a registry file holds"},
      // Cut short: the switch's value is left as "dword:0", with or without
      // its line end.
      {"cut inside a value", whole.substr(0, whole.rfind("=dword:") + 8), "1 damaged line"},
      {"a dword of fewer digits", whole.substr(0, whole.rfind("=dword:") + 12) + "\n", "1 damaged line"},
      {"no line end at the end", whole.substr(0, whole.size() - 1), "1 damaged line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(login("anyone", ""));
    EXPECT_FALSE(access::check_ip_list(0, "127.0.0.1"));
    EXPECT_FALSE(access::check_mac_list(0, "127.0.0.1"));
    const auto notice = access::unreadable_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->rfind("The access settings cannot be read (" + file.string() + ": ", 0), 0u) << *notice;
    EXPECT_NE(notice->find(c.reason), std::string::npos) << *notice;
    EXPECT_NE(notice->find("); remote viewers are refused until they are mended."), std::string::npos) << *notice;
    EXPECT_FALSE(access::unreadable_notice());
    EXPECT_FALSE(login("anyone", ""));
    EXPECT_FALSE(access::unreadable_notice());
    testing::internal::GetCapturedStderr();
    // Mended: admitted again, and a later spell is said anew.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << whole;
    EXPECT_TRUE(login("anyone", ""));
    EXPECT_FALSE(access::unreadable_notice());
  }
}

}  // namespace
