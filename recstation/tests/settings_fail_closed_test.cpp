// Every reader of a setting that guards something, across the programs: the
// video server's password switch, its address and network-card lists, the
// recorder's operator passwords and rights, its automatic login, the desktop
// lock, the super password, the configuration applet's logon and right
// to configure, and the administration program's password and address-limit
// switches (an outsider gets in when it shows them off and saves them so). Each is read over its settings file intact with the guard on,
// intact with the guard off (so that the reader is seen to read the file),
// and then empty, too large, damaged where the guard's values stand, and not
// a file at all: in none of those does the guard let in what the file with
// the guard on keeps out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "accessdesk/app/user_admin.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/operators.h"
#include "recstation/state/registry_options.h"
#include "vidhost/access.h"
#include "vidhost/vidhost_app.h"
#include "vidhost/vidlink/video_link.h"
#include "vqlcfg/app/applet.h"

namespace {

namespace fs = std::filesystem;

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

// The video server's key: passwords, the IP list and the network-card list
// of net channel 1, and the user "viewer" whose password is "right".
std::string video_server_file(bool on) {
  uint8_t user[36] = {};
  const auto f = vidhost::access::encode_password("right", vidlink::user_password_key());
  std::copy(f.begin(), f.end(), user);
  vidlink::put_u32(user + 20, 0xFFFFFFFFu);
  const char* v = on ? "00000001" : "00000000";
  return std::string("; VQL registry: HKEY_LOCAL_MACHINE\n[Software\\Orvn\\VideoServer]\n") +
         "\"UsePassword\"=dword:" + v + "\n\"LimitVisited\"=dword:" + v + "\n\"NetCardLimitVisited\"=dword:" + v +
         "\n[Software\\Orvn\\VideoServer\\Users]\n\"viewer\"=hex:" + hex(user, sizeof user) +
         "\n[Software\\Orvn\\VideoServer\\IpAddrListGroup\\IpList1]\n\"LimitStatus\"=dword:00000001\n"
         "\"ChannelNum\"=dword:00000001\n\"IpAddress0\"=\"10.0.0.1\"\n"
         "[Software\\Orvn\\VideoServer\\NetCardAddrListGroup\\NetCardList1]\n\"LimitStatus\"=dword:00000001\n"
         "\"ChannelNum\"=dword:00000000\n";
}

// The recorder's options and operators: "ann" without rights and with the
// password "pw" (guard on), or with every right and no password (off); the
// list holds "SUPER" only when the guard is off; the desktop lock likewise.
std::string recorder_file(bool on) {
  const auto ann = rec::MakeOperatorRecord(on ? 0u : rec::kAllRights, on ? "pw" : "").bytes();
  std::string t = "; VQL registry: HKEY_USERS\n[";
  t += rec::kOptionsKey;
  t += "]\n\"DisableWindow\"=dword:";
  t += on ? "00000001" : "00000000";
  t += "\n[";
  t += rec::kOperatorKey;
  t += "]\n\"ann\"=hex:" + hex(ann.data(), ann.size()) + "\n";
  if (!on) t += "\"SUPER\"=hex:" + hex(rec::MakeOperatorRecord(rec::kAllRights, "").bytes().data(), 12) + "\n";
  return t;
}

// Every value line damaged: the keys are there, their values are not.
std::string damaged(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    const std::string line = text.substr(i, j - i);
    out += (!line.empty() && line[0] == '"' ? "\x01\xfe" : "") + line + "\n";
    i = j + 1;
  }
  return out;
}

enum class Store { VideoServer, Recorder, SuperPassword };

struct Reader {
  const char* name;
  Store store;
  // True when the outsider gets in: a viewer without the password, an
  // operator without it, rights, an automatic login as SUPER, an unlocked
  // desktop.
  std::function<bool()> lets_in;
};

class SettingsFailClosed : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lk(vidhost::app().mu);
    vidhost::app().channels[0] = vidhost::ChannelEntry{};
    vidhost::app().channels[0].enabled = true;
    vidhost::app().channels[0].card = 1;
    vidhost::app().channels[0].channel = 1;
    vidhost::access::set_mac_lookup_for_test([](const std::string&) -> std::optional<std::array<uint8_t, 6>> {
      return std::array<uint8_t, 6>{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0xff};
    });
    rec::SetOperatorLog([this](const std::string& line) { operator_log.push_back(line); });
    fs::create_directories(root_.path() / "registry");
  }
  void TearDown() override {
    vidhost::access::set_mac_lookup_for_test(nullptr);
    rec::SetOperatorLog(nullptr);
  }

  fs::path file_of(Store s) const {
    switch (s) {
      case Store::VideoServer: return root_.path() / "registry" / "HKEY_LOCAL_MACHINE.reg";
      case Store::Recorder: return root_.path() / "registry" / "HKEY_USERS.reg";
      case Store::SuperPassword: return *plat::host_path(rec::kSuperPasswordFile);
    }
    return {};
  }
  // The store's file, intact with the guard on or off.
  std::string intact(Store s, bool on) {
    switch (s) {
      case Store::VideoServer: return video_server_file(on);
      case Store::Recorder: return recorder_file(on);
      case Store::SuperPassword: {
        // The outsider types "pw": the guard on keeps another password.
        fs::remove_all(file_of(s));
        EXPECT_TRUE(rec::SetSuperPassword(on ? "other" : "pw", rec::PasswordHashCost::Cheapest()));
        std::ifstream in(file_of(s), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return {};
  }
  void put(Store s, const std::string& bytes) {
    const fs::path f = file_of(s);
    fs::remove_all(f);
    fs::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary) << bytes;
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
  }

  vqltest::TempRoot root_;
  std::vector<std::string> operator_log;
};

std::array<uint8_t, 16> field(const std::string& s) {
  std::array<uint8_t, 16> f{};
  std::copy_n(s.begin(), std::min<size_t>(s.size(), 16), f.begin());
  return f;
}

TEST_F(SettingsFailClosed, NoGuardReadsAsOffFromAFileThatCannotBeRead) {
  const Reader readers[] = {
      {"video server login", Store::VideoServer,
       [] {
         const auto n = field("viewer");
         const auto p = field("");
         return vidhost::access::check_user(n.data(), p.data()).has_value();
       }},
      {"video server IP list", Store::VideoServer, [] { return vidhost::access::check_ip_list(0, "127.0.0.1"); }},
      {"video server network-card list", Store::VideoServer,
       [] { return vidhost::access::check_mac_list(0, "192.168.1.20"); }},
      {"recorder operator password", Store::Recorder, [] { return rec::CheckOperatorPassword("ann", ""); }},
      {"recorder operator rights", Store::Recorder, [] { return rec::OperatorRights("ann", false) != 0; }},
      {"recorder automatic login as SUPER", Store::Recorder,
       [] {
         const auto names = rec::AutoLoginCandidates();
         return std::find(names.begin(), names.end(), "SUPER") != names.end();
       }},
      {"recorder desktop lock", Store::Recorder,
       [] {
         rec::RecorderOptions o;
         std::array<rec::CameraSettings, rec::kCameras + 1> cameras;
         rec::LoadRegistryOptions(o, cameras);
         return !o.DisableWindow;
       }},
      {"super password", Store::SuperPassword, [] { return rec::CheckSuperPassword("pw"); }},
      {"configuration applet logon", Store::Recorder, [] { return vqlcfg::CheckOperatorPassword("ann", ""); }},
      {"configuration applet right", Store::Recorder, [] { return vqlcfg::MayConfigure("ann"); }},
      {"administration program's switches", Store::VideoServer,
       [] {
         accessdesk::UserAdmin a;
         a.Load();
         return !a.flags.use_password && !a.flags.limit_ip && !a.flags.limit_mac && a.Save(nullptr);
       }},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    // The reader reads the file: the guard off lets in, on keeps out.
    put(r.store, intact(r.store, false));
    EXPECT_TRUE(r.lets_in());
    const std::string on = intact(r.store, true);
    put(r.store, on);
    EXPECT_FALSE(r.lets_in());
    struct Damage {
      const char* what;
      std::function<void()> make;
    } damages[] = {
        {"empty", [&] { put(r.store, ""); }},
        {"too large", [&] { put(r.store, on + ";" + std::string(plat::kMaxSettingsFileBytes, 'x') + "\n"); }},
        {"damaged", [&] { put(r.store, r.store == Store::SuperPassword ? "\x01\xfe\x7f garbage\n" : damaged(on)); }},
        // A registry file cut short: inside the first switch's value (left
        // as "dword:0"), and its switches of fewer digits with a line end
        // (the super password's file is no registry file: damaged instead).
        {"cut short",
         [&] {
           put(r.store, r.store == Store::SuperPassword ? "\x01\xfe\x7f garbage\n" : on.substr(0, on.find("=dword:0") + 8));
         }},
        {"a dword of fewer digits",
         [&] {
           std::string cut = on;
           for (size_t at = cut.find("dword:00000001"); at != std::string::npos; at = cut.find("dword:00000001"))
             cut.replace(at, 14, "dword:0000000");
           put(r.store, r.store == Store::SuperPassword ? "\x01\xfe\x7f garbage\n" : cut);
         }},
        {"not a file",
         [&] {
           fs::remove_all(file_of(r.store));
           fs::create_directories(file_of(r.store));
         }},
    };
    for (const Damage& d : damages) {
      SCOPED_TRACE(d.what);
      d.make();
      testing::internal::CaptureStderr();
      EXPECT_FALSE(r.lets_in());
      testing::internal::GetCapturedStderr();
    }
    fs::remove_all(file_of(r.store));
  }
  // The automatic login's refusal is said on the operator log.
  EXPECT_NE(std::find_if(operator_log.begin(), operator_log.end(),
                         [](const std::string& l) {
                           return l.rfind("the operator list cannot be read (", 0) == 0 &&
                                  l.find("); nobody is logged in automatically") != std::string::npos;
                         }),
            operator_log.end());
}

}  // namespace
