// The per-channel access data that the address-limit and bandwidth windows
// edit: for each of 128 channels a list of allowed IP addresses and one of
// allowed network-card (MAC) addresses, each with the flag that puts it in
// force, and a bandwidth limit with a picture-quality flag. Loaded when a
// window opens, exactly as the video server reads them; all 128 channels are
// written back, in one registry transaction, by its OK button.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accessdesk/app/user_records.h"
#include "platform/registry.h"

namespace accessdesk {

enum class ListMode { Ip, Mac };

struct ChannelList {
  std::vector<std::string> entries;  // IP: dotted decimal; MAC: "AA-BB-CC-DD-EE-FF"
  uint8_t flag = 0;                  // LimitStatus
};

// "Software\Orvn\VideoServer\IpAddrListGroup\IPList<n>" and the MAC one.
std::string ListKeyPath(ListMode m, int channel);

struct AddressLists {
  std::array<ChannelList, kChannelCount + 1> ip{}, mac{};  // index 1..128

  ChannelList& at(ListMode m, int channel) { return m == ListMode::Ip ? ip[size_t(channel)] : mac[size_t(channel)]; }
  // Why the settings could not be read at the last Load (nullopt when they were).
  std::optional<std::string> unreadable;
  // LoadIpAddressLists and LoadMacAddressLists.
  void Load();
  // SaveIpAddressLists and SaveMacAddressLists into one batch.
  void AddSave(plat::RegBatch& batch) const;
  // False (and why) when nothing was written; lists loaded from settings
  // that could not be read are never written back.
  bool Save(std::string* error);
  // Every channel takes these entries and this flag.
  void AllSame(ListMode m, const std::vector<std::string>& entries, uint8_t flag);
  // Every channel's list emptied and its flag cleared.
  void ClearAll(ListMode m);
};

// Six bytes as "AA-BB-CC-DD-EE-FF".
std::string FormatMac(const uint8_t* six);
// "AA-BB-CC-DD-EE-FF" (groups of one or two hexadecimal digits) to bytes.
std::optional<std::array<uint8_t, 6>> ParseMac(const std::string& text);

inline constexpr std::array<uint32_t, 6> kBandwidthChoices = {32, 64, 128, 256, 384, 512};

struct BandwidthTable {
  std::array<uint32_t, kChannelCount + 1> limits{};  // 0 = no limit
  std::array<bool, kChannelCount + 1> quality{};
  // Why the settings could not be read at the last Load (nullopt when they were).
  std::optional<std::string> unreadable;
  // LoadBandwidthTable: a limit that is not one of the choices becomes 0.
  void Load();
  // SaveBandwidthTable.
  void AddSave(plat::RegBatch& batch) const;
  // As the lists' Save: a table loaded from unreadable settings is not written.
  bool Save(std::string* error);
};

inline constexpr const char* kNetBreadthKey = "Software\\Orvn\\VideoServer\\NetBreadth";

}  // namespace accessdesk
