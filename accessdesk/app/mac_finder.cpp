#include "accessdesk/app/mac_finder.h"

#include <cstdio>

#include "platform/net.h"
#include "platform/text.h"

namespace accessdesk {

namespace {

FindOutcome not_found(const std::string& what) {
  FindOutcome o;
  o.pairs.fill("00");
  o.status = what + plat::text(77);
  return o;
}

// The outcome of a look-up of ip, shown with `what` (the address or the name).
FindOutcome look_up(AddressLookup& lookup, const std::string& ip, const std::string& what) {
  const std::string digits = lookup.GetAdapterAddress(ip);
  bool ok = digits.size() == 12;
  // Lower-case digits fail here, so an implementation of GetAdapterAddress has to give upper case,
  // as NetworkLookup does with %02X. Its empty text for a failure is already caught by the length.
  for (char c : digits) ok = ok && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  if (!ok) return not_found(what);
  FindOutcome o;
  o.found = true;
  std::string joined;
  for (size_t i = 0; i < 6; ++i) {
    // Byte i sits at digits 2i and 2i+1: "001A2B3C4D5E" gives "00", "1A" and so on to "5E".
    o.pairs[i] = digits.substr(2 * i, 2);
    if (i) joined += "-";
    joined += o.pairs[i];
  }
  o.status = joined + " -> " + what;
  return o;
}

}  // namespace

std::string NetworkLookup::GetAdapterAddress(const std::string& ip) {
  const auto mac = plat::net::netbios_adapter_address(ip, timeout_ms_, port_);
  if (!mac) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", (*mac)[0], (*mac)[1], (*mac)[2], (*mac)[3], (*mac)[4],
                (*mac)[5]);
  return buf;
}

std::optional<std::string> NetworkLookup::ResolveHostAddress(const std::string& name) {
  return plat::net::resolve_ipv4(name);
}

FindOutcome FindByAddress(AddressLookup& lookup, const std::array<int, 4>& o) {
  if (o[0] == 0 && o[1] == 0 && o[2] == 0 && o[3] == 0) {
    FindOutcome out;
    out.pairs.fill("00");
    out.status = plat::text(78);
    return out;
  }
  char ip[20];
  std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
  return look_up(lookup, ip, ip);
}

FindOutcome FindByName(AddressLookup& lookup, const std::string& name) {
  if (name.empty()) {
    FindOutcome out;
    out.pairs.fill("00");
    out.status = plat::text(79);
    return out;
  }
  const auto ip = lookup.ResolveHostAddress(name);
  if (!ip) return not_found(name);
  // A name whose adapter cannot be asked is reported like an address that
  // cannot: nothing to take, OK stays disabled.
  return look_up(lookup, *ip, name);
}

}  // namespace accessdesk
