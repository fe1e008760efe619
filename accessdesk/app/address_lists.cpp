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

bool commit(const plat::RegBatch& batch, std::string* error) {
  if (batch.commit(RegRoot::LocalMachine)) return true;
  if (error) *error = plat::reg_last_error();
  return false;
}

void load_lists(ListMode mode, std::array<ChannelList, kChannelCount + 1>& lists) {
  for (int n = 1; n <= kChannelCount; ++n) {
    ChannelList& l = lists[size_t(n)];
    l = ChannelList{};
    auto k = RegKey::open(RegRoot::LocalMachine, ListKeyPath(mode, n), false);
    if (!k) continue;
    l.flag = k->read_dword("LimitStatus").value_or(0) != 0 ? 1 : 0;
    const std::vector<std::string> names = k->value_names();
    l.loaded = uint32_t(names.size());
    for (const std::string& name : names) {
      if (!starts_with_nocase(name, value_prefix(mode))) continue;
      if (mode == ListMode::Ip) {
        if (auto v = k->read_string(name)) l.entries.push_back(*v);
      } else {
        uint8_t six[6];
        auto got = k->read_binary(name, six, sizeof six);
        if (got && *got == 6) l.entries.push_back(FormatMac(six));
      }
    }
  }
}

void save_lists(ListMode mode, const std::array<ChannelList, kChannelCount + 1>& lists, plat::RegBatch& batch) {
  for (int n = 1; n <= kChannelCount; ++n) {
    const ChannelList& l = lists[size_t(n)];
    const std::string path = ListKeyPath(mode, n);
    batch.write_dword(path, "LimitStatus", l.flag);
    batch.write_dword(path, "ChannelNum", uint32_t(l.entries.size()));
    const size_t end = std::max<size_t>(l.entries.size(), l.loaded);
    for (size_t k = 0; k < end; ++k) {
      const std::string name = value_prefix(mode) + std::to_string(k);
      if (k >= l.entries.size()) {
        batch.delete_value(path, name);
      } else if (mode == ListMode::Ip) {
        batch.write_string(path, name, l.entries[k]);
      } else if (auto six = ParseMac(l.entries[k])) {
        batch.write_binary(path, name, six->data(), six->size());
      } else {
        batch.delete_value(path, name);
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
  return commit(batch, error);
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
  auto k = RegKey::open(RegRoot::LocalMachine, kNetBreadthKey, true);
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
  return commit(batch, error);
}

}  // namespace accessdesk
