// Settings of the platform layer itself (which host device is COM1, which
// command powers the machine off, which binary a program name maps to): the
// file $VQL_ROOT/platform.ini, a host file that no Windows path reaches. Read
// with the private-profile rules (sections and keys without regard to case,
// first match wins, names and values trimmed, one pair of quotes removed),
// re-read on every call, never written by the system.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

std::string platform_setting(std::string_view section, std::string_view key,
                             std::string_view def);
// Every key=value pair of a section in file order (first spelling of a key wins).
std::vector<std::pair<std::string, std::string>> platform_section(std::string_view section);

}  // namespace plat
