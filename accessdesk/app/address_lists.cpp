#include "accessdesk/app/address_lists.h"

#include <algorithm>
#include <cstdio>

namespace accessdesk {

using plat::RegKey;
using plat::RegRoot;

namespace {

const char* value_prefix(ListMode m) { return m == ListMode::Ip ? "IpAddress" : "NetCardAddress"; }

bool starts_with_nocase(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameValueName(std::string_view(s).substr(0, prefix.size()), prefix);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool commit(const plat::RegBatch& batch, const std::optional<std::string>& unreadable, std::string* error) {
  if (unreadable) {
    if (error) *error = *unreadable;
    return false;
  }
  if (batch.commit(RegRoot::LocalMachine)) return true;
  if (error) *error = plat::reg_last_error();
  return false;
}

// A dotted IPv4 address as the video server reads a list entry: four decimal
// numbers 0..255 of at most three digits, joined by dots.
bool is_dotted_ipv4(std::string_view s) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
    int v = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      if (++digits > 3 || v > 255) return false;
      ++i;
    }
    if (digits == 0) return false;
  }
  return i == s.size();
}

// The index of a list value's name: prefix + a decimal number without
// leading zeros (ten digits at most); -1 for any other name.
int64_t entry_index(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || !SameValueName(name.substr(0, prefix.size()), prefix)) return -1;
  const std::string_view digits = name.substr(prefix.size());
  if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return -1;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A channel's list as the video server reads it: in force when LimitStatus
// is 1 (IP) or not 0 (MAC); the entries are the values prefix + i for i
// below ChannelNum (LimitStatus when ChannelNum is missing), in index order,
// each an address the server can compare (IP: text of at most 20 characters
// holding a dotted address; MAC: 6 binary bytes). Values the server passes
// over are not shown: an OK must not put them in force.
void load_lists(ListMode mode, std::array<ChannelList, kChannelCount + 1>& lists) {
  for (int n = 1; n <= kChannelCount; ++n) {
    ChannelList& l = lists[size_t(n)];
    l = ChannelList{};
    auto k = RegKey::open(RegRoot::LocalMachine, ListKeyPath(mode, n), false);
    if (!k) continue;
    const uint32_t status = k->read_dword("LimitStatus").value_or(0);
    l.flag = (mode == ListMode::Ip ? status == 1 : status != 0) ? 1 : 0;
    const uint32_t count = k->read_dword("ChannelNum").value_or(status);
    std::vector<std::pair<int64_t, std::string>> found;
    for (const std::string& name : k->value_names()) {
      const int64_t i = entry_index(name, value_prefix(mode));
      if (i < 0 || i >= int64_t(count)) continue;
      if (mode == ListMode::Ip) {
        auto v = k->read_string(name);
        if (v && v->size() <= 20 && is_dotted_ipv4(*v)) found.emplace_back(i, *v);
      } else {
        uint8_t six[6];
        auto got = k->read_binary(name, six, sizeof six);
        if (got && *got == 6) found.emplace_back(i, FormatMac(six));
      }
    }
    std::sort(found.begin(), found.end());
    for (auto& [i, e] : found) l.entries.push_back(std::move(e));
  }
}

// Writes exactly the entries shown, numbered from 0, and removes every other
// value of the list (stray, misnumbered or beyond the count), so that nothing
// the server might read later stays behind.
void save_lists(ListMode mode, const std::array<ChannelList, kChannelCount + 1>& lists, plat::RegBatch& batch) {
  for (int n = 1; n <= kChannelCount; ++n) {
    const ChannelList& l = lists[size_t(n)];
    const std::string path = ListKeyPath(mode, n);
    batch.write_dword(path, "LimitStatus", l.flag);
    std::vector<std::string> written;
    for (const std::string& e : l.entries) {
      const std::string name = value_prefix(mode) + std::to_string(written.size());
      if (mode == ListMode::Ip) {
        batch.write_string(path, name, e);
      } else if (auto six = ParseMac(e)) {
        batch.write_binary(path, name, six->data(), six->size());
      } else {
        continue;
      }
      written.push_back(name);
    }
    batch.write_dword(path, "ChannelNum", uint32_t(written.size()));
    if (auto k = RegKey::open(RegRoot::LocalMachine, path, false)) {
      for (const std::string& name : k->value_names()) {
        if (!starts_with_nocase(name, value_prefix(mode))) continue;
        const bool kept = std::any_of(written.begin(), written.end(), [&](const std::string& w) { return SameValueName(w, name); });
        if (!kept) batch.delete_value(path, name);
      }
    }
  }
}

}  // namespace

std::string ListKeyPath(ListMode m, int channel) {
  return std::string(kServerKey) +
         (m == ListMode::Ip ? "\\IpAddrListGroup\\IPList" : "\\NetCardAddrListGroup\\NetCardList") +
         std::to_string(channel);
}

std::string FormatMac(const uint8_t* m) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

std::optional<std::array<uint8_t, 6>> ParseMac(const std::string& text) {
  std::array<uint8_t, 6> out{};
  size_t i = 0;
  for (int g = 0; g < 6; ++g) {
    int v = 0, digits = 0;
    while (i < text.size() && text[i] != '-') {
      const int h = hex_value(text[i]);
      if (h < 0 || ++digits > 2) return std::nullopt;
      v = v * 16 + h;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    out[size_t(g)] = uint8_t(v);
    if (g < 5) {
      if (i >= text.size()) return std::nullopt;
      ++i;  // the hyphen
    }
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

void AddressLists::Load() {
  unreadable = AccessSettingsUnreadable();
  load_lists(ListMode::Ip, ip);
  load_lists(ListMode::Mac, mac);
}

void AddressLists::AddSave(plat::RegBatch& batch) const {
  save_lists(ListMode::Ip, ip, batch);
  save_lists(ListMode::Mac, mac, batch);
}

bool AddressLists::Save(std::string* error) {
  plat::RegBatch batch;
  AddSave(batch);
  return commit(batch, unreadable, error);
}

void AddressLists::AllSame(ListMode m, const std::vector<std::string>& entries, uint8_t flag) {
  for (int n = 1; n <= kChannelCount; ++n) {
    at(m, n).entries = entries;
    at(m, n).flag = flag;
  }
}

void AddressLists::ClearAll(ListMode m) {
  for (int n = 1; n <= kChannelCount; ++n) {
    at(m, n).entries.clear();
    at(m, n).flag = 0;
  }
}

void BandwidthTable::Load() {
  unreadable = AccessSettingsUnreadable();
  // The key is made when missing, but never in a file that cannot be read:
  // making it would write the file over.
  auto k = RegKey::open(RegRoot::LocalMachine, kNetBreadthKey, !unreadable);
  for (int n = 1; n <= kChannelCount; ++n) {
    limits[size_t(n)] = 0;
    quality[size_t(n)] = false;
    if (!k) continue;
    const uint32_t v = k->read_dword("NetBreadth" + std::to_string(n)).value_or(0);
    limits[size_t(n)] = std::find(kBandwidthChoices.begin(), kBandwidthChoices.end(), v) != kBandwidthChoices.end() ? v : 0;
    quality[size_t(n)] = k->read_dword("PicQuantity" + std::to_string(n)).value_or(0) != 0;
  }
}

void BandwidthTable::AddSave(plat::RegBatch& batch) const {
  for (int n = 1; n <= kChannelCount; ++n) {
    batch.write_dword(kNetBreadthKey, "NetBreadth" + std::to_string(n), limits[size_t(n)]);
    batch.write_dword(kNetBreadthKey, "PicQuantity" + std::to_string(n), quality[size_t(n)] ? 1 : 0);
  }
}

bool BandwidthTable::Save(std::string* error) {
  plat::RegBatch batch;
  AddSave(batch);
  return commit(batch, unreadable, error);
}

}  // namespace accessdesk
