// The address finder's look-ups: the network-card address of a computer on
// the local network from its IP address or host name, through the NetBIOS
// adapter-status query, and the texts the finder shows for the outcome.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace accessdesk {

class AddressLookup {
 public:
  virtual ~AddressLookup() = default;
  // 12 upper-case hexadecimal digits of the peer's adapter address, or empty
  // text when it cannot be had.
  virtual std::string GetAdapterAddress(const std::string& ip) = 0;
  // The first IPv4 address of the name, dotted; nullopt when it has none.
  virtual std::optional<std::string> ResolveHostAddress(const std::string& name) = 0;
};

// The look-ups on the network: the adapter-status query over UDP to the
// peer's NetBIOS name service (port 137), waiting at most timeout_ms for the
// answer, and the system's resolver.
class NetworkLookup final : public AddressLookup {
 public:
  explicit NetworkLookup(uint16_t port = 137, uint32_t timeout_ms = 1500) : port_(port), timeout_ms_(timeout_ms) {}
  std::string GetAdapterAddress(const std::string& ip) override;
  std::optional<std::string> ResolveHostAddress(const std::string& name) override;

 private:
  uint16_t port_;
  uint32_t timeout_ms_;
};

struct FindOutcome {
  bool found = false;                   // OK may be pressed
  std::array<std::string, 6> pairs{};   // the result boxes ("00" when not found)
  std::string status;                   // the status line
};

// Find by address (octets as the field gives them) and by name.
FindOutcome FindByAddress(AddressLookup& lookup, const std::array<int, 4>& octets);
FindOutcome FindByName(AddressLookup& lookup, const std::string& name);

}  // namespace accessdesk
