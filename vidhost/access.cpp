#include "vidhost/access.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "platform/net.h"
#include "platform/registry.h"
#include "vidhost/vidhost_app.h"
#include "vidhost/vidlink/video_link.h"

namespace vidhost::access {

namespace {

using plat::RegKey;
using plat::RegRoot;

std::mutex g_lookup_mu;
MacLookup g_lookup;

std::optional<RegKey> open_key(const std::string& path) {
  return RegKey::open(RegRoot::LocalMachine, path, false);
}

// The spell of unreadable settings that was last said, empty while they read.
std::mutex g_notice_mu;
std::string g_notice_said;
// Switches found stored as another type: the ones said in their spell (by
// key and name), and the lines still to say.
std::set<std::string> g_damaged_said;
std::deque<std::string> g_notices;

std::string notice_line(const std::string& why) {
  return "The access settings cannot be read (" + why + "); remote viewers are refused until they are mended.";
}

// A switch that guards something: its number, 0 when it is missing (its
// default), nullopt when it is stored as another type (damaged: the guard
// refuses, and the log is told once until it reads again). Callers first
// make sure the settings can be read at all.
std::optional<uint32_t> read_guard(const std::string& path, const char* name) {
  std::string why;
  const auto v = plat::reg_read_guard(RegRoot::LocalMachine, path, name, 0, &why);
  // A file that cannot be read at all is the spell unreadable_notice() says.
  const bool file_unreadable = !v && plat::reg_root_unreadable(RegRoot::LocalMachine);
  const std::string id = path + '\\' + name;
  std::lock_guard lk(g_notice_mu);
  if (v) {
    g_damaged_said.erase(id);
  } else if (!file_unreadable && g_damaged_said.insert(id).second) {
    g_notices.push_back(notice_line(why));
  }
  return v;
}

bool channel_enabled(int c) {
  if (c < 0 || c >= kChannels) return false;
  VidhostApp& a = app();
  std::lock_guard lk(a.mu);
  return a.channels[size_t(c)].enabled;
}

// A dotted IPv4 address: four decimal numbers 0..255 joined by dots.
std::optional<uint32_t> parse_ipv4(std::string_view s) {
  uint32_t out = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    uint32_t v = 0;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + uint32_t(s[i] - '0');
      if (++digits > 3 || v > 255) return std::nullopt;
      ++i;
    }
    out = (out << 8) | v;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

// The indexes i < count of the values named prefix + i (decimal without
// leading zeros) that the key holds. Walking the names the key has keeps a
// huge stored count from turning into as many registry reads.
std::vector<uint32_t> listed_indexes(const RegKey& k, std::string_view prefix, uint32_t count) {
  std::vector<uint32_t> out;
  for (const std::string& name : k.value_names()) {
    if (name.size() <= prefix.size()) continue;
    bool same = true;
    for (size_t j = 0; j < prefix.size() && same; ++j) {
      same = std::tolower(uint8_t(name[j])) == std::tolower(uint8_t(prefix[j]));
    }
    if (!same) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) continue;
    uint64_t v = 0;
    bool ok = true;
    for (char ch : digits) {
      if (ch < '0' || ch > '9') {
        ok = false;
        break;
      }
      v = v * 10 + uint64_t(ch - '0');
    }
    if (ok && v < count) out.push_back(uint32_t(v));
  }
  return out;
}

std::string format_mac(const uint8_t* m) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02x-%02x-%02x-%02x-%02x-%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

bool ends_with_audio_suffix(std::string_view name) {
  constexpr std::string_view kSuffix = ":AUDIO";
  if (name.size() < kSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kSuffix.size());
  for (size_t i = 0; i < kSuffix.size(); ++i) {
    if (std::toupper(uint8_t(tail[i])) != uint8_t(kSuffix[i])) return false;
  }
  return true;
}

// A user value: at most 4,096 bytes of binary data; bytes past its end read
// as zero.
std::optional<std::array<uint8_t, kUserRecordSize>> read_user_value(const RegKey& users, const std::string& name) {
  auto v = users.read_binary(name);
  if (!v || v->size() > kUserValueMax) return std::nullopt;
  std::array<uint8_t, kUserRecordSize> r{};
  std::memcpy(r.data(), v->data(), std::min(v->size(), r.size()));
  return r;
}

}  // namespace

std::string field_text(const uint8_t* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

std::string decode_password(const uint8_t* field16, std::string_view key) {
  return vidlink::decode_password_field(field16, key);
}

std::array<uint8_t, 16> encode_password(std::string_view password, std::string_view key) {
  return vidlink::encode_password_field(password, key);
}

bool same_secret(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at whatever the content.
  const size_t n = std::max(a.size(), b.size());
  volatile uint8_t diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = i < a.size() ? uint8_t(a[i]) : 0;
    const uint8_t y = i < b.size() ? uint8_t(b[i]) : 0;
    diff = uint8_t(diff | (x ^ y));
  }
  return diff == 0;
}

std::optional<std::string> settings_unreadable() { return plat::reg_root_unreadable(RegRoot::LocalMachine); }

std::optional<std::string> unreadable_notice() {
  const auto why = settings_unreadable();
  std::lock_guard lk(g_notice_mu);
  if (!g_notices.empty()) {
    std::string line = std::move(g_notices.front());
    g_notices.pop_front();
    return line;
  }
  if (!why) {
    g_notice_said.clear();
    return std::nullopt;
  }
  if (!g_notice_said.empty()) return std::nullopt;
  g_notice_said = *why;
  return notice_line(*why);
}

std::optional<UserRights> check_user(const uint8_t* name16, const uint8_t* password16) {
  UserRights r;  // all channels, none heard, no limit
  // Settings that cannot be read never let a login in: a missing switch is
  // "off" only in a file that was read whole.
  if (settings_unreadable()) return std::nullopt;
  const auto use_password = read_guard(kServerKey, "UsePassword");
  if (!use_password) return std::nullopt;
  if (*use_password == 0) return r;
  const std::string name = field_text(name16);
  const std::string password = field_text(password16);
  // An empty name would read the key's unnamed value, and a name ending in
  // ":AUDIO" names the audio record of another user (which holds the empty
  // password): neither is a user.
  if (name.empty() || ends_with_audio_suffix(name)) return std::nullopt;
  auto users = open_key(std::string(kServerKey) + "\\Users");
  if (!users) return std::nullopt;
  const auto rec = read_user_value(*users, name);
  if (!rec) return std::nullopt;
  const std::string stored = decode_password(rec->data(), vidlink::user_password_key());
  if (!same_secret(stored, password)) return std::nullopt;
  r.video_rights = vidlink::get_u32(rec->data() + 20);
  r.time_limit = vidlink::get_u32(rec->data() + 16);
  r.audio_rights = 0;
  r.unlock_right = false;
  if (const auto audio = read_user_value(*users, name + ":AUDIO")) {
    r.audio_rights = vidlink::get_u32(audio->data() + 20);
    r.unlock_right = vidlink::get_u32(audio->data() + 16) != 0;
  }
  return r;
}

bool check_user(ClientSlot& s, const uint8_t* name16, const uint8_t* password16) {
  s.video_rights = 0xFFFFFFFFu;
  s.audio_rights = 0;
  s.time_limit = 0;
  s.unlock_right = false;
  const auto r = check_user(name16, password16);
  if (!r) return false;
  s.video_rights = r->video_rights;
  s.audio_rights = r->audio_rights;
  s.time_limit = r->time_limit;
  s.unlock_right = r->unlock_right;
  return true;
}

bool check_ip_list(int c, const std::string& address) {
  if (!channel_enabled(c)) return false;
  const auto peer = parse_ipv4(address);
  if (!peer) return false;
  if (settings_unreadable()) return false;
  const auto limited = read_guard(kServerKey, "LimitVisited");
  if (!limited) return false;
  if (*limited == 0) return true;
  const std::string list = std::string(kServerKey) + "\\IpAddrListGroup\\IpList" + std::to_string(c + 1);
  auto k = open_key(list);
  if (!k) return true;
  const auto in_force = read_guard(list, "LimitStatus");
  if (!in_force) return false;
  const uint32_t status = *in_force;
  if (status != 1) return true;
  const uint32_t count = k->read_dword("ChannelNum").value_or(status);
  for (uint32_t i : listed_indexes(*k, "IpAddress", count)) {
    const auto v = k->read_string("IpAddress" + std::to_string(i));
    if (!v || v->size() > 20) continue;
    const auto entry = parse_ipv4(*v);
    if (entry && *entry == *peer) return true;
  }
  return false;
}

std::string get_peer_mac(const std::string& address) {
  MacLookup f;
  {
    std::lock_guard lk(g_lookup_mu);
    f = g_lookup;
  }
  std::optional<std::array<uint8_t, 6>> m;
  if (f) {
    m = f(address);
  } else {
    // The neighbour table knows peers on the local network that spoke lately;
    // else the peer is asked for its adapter status, briefly, since the
    // worker waits meanwhile.
    m = plat::net::peer_mac_address(address);
    if (!m) m = plat::net::netbios_adapter_address(address, kNodeStatusTimeoutMs);
  }
  if (!m) return {};
  return format_mac(m->data());
}

bool check_mac_list(int c, const std::string& address) {
  if (!channel_enabled(c)) return false;
  if (!parse_ipv4(address)) return false;
  if (settings_unreadable()) return false;
  const auto limited = read_guard(kServerKey, "NetCardLimitVisited");
  if (!limited) return false;
  if (*limited == 0) return true;
  const std::string list = std::string(kServerKey) + "\\NetCardAddrListGroup\\NetCardList" + std::to_string(c + 1);
  auto k = open_key(list);
  if (!k) return true;
  const auto in_force = read_guard(list, "LimitStatus");
  if (!in_force) return false;
  const uint32_t status = *in_force;
  if (status == 0) return true;
  // The peer's adapter address is asked for only where a list is in force: a
  // viewer whose address cannot be learned (behind a router) may still view
  // the channels without one.
  const std::string peer = get_peer_mac(address);
  if (peer.empty()) return false;
  const uint32_t count = k->read_dword("ChannelNum").value_or(status);
  for (uint32_t i : listed_indexes(*k, "NetCardAddress", count)) {
    uint8_t m[6];
    const auto n = k->read_binary("NetCardAddress" + std::to_string(i), m, sizeof m);
    if (!n || *n != 6) continue;
    if (format_mac(m) == peer) return true;
  }
  return false;
}

uint32_t read_net_breadth(int c) {
  auto k = open_key(std::string(kServerKey) + "\\NetBreadth");
  if (!k) return 0;
  const uint32_t v = k->read_dword("NetBreadth" + std::to_string(c + 1)).value_or(0);
  switch (v) {
    case 32:
    case 64:
    case 128:
    case 256:
    case 384:
    case 512:
      return v;
    default:
      return 0;
  }
}

void set_mac_lookup_for_test(MacLookup f) {
  std::lock_guard lk(g_lookup_mu);
  g_lookup = std::move(f);
}

}  // namespace vidhost::access
