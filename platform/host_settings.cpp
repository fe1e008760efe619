#include "platform/host_settings.h"

#include <sstream>

#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/text.h"

namespace plat {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string unquote(std::string_view v) {
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> platform_section(std::string_view section) {
  std::vector<std::pair<std::string, std::string>> out;
  auto bytes = host::read_regular((vql_root() / "platform.ini").c_str());
  if (!bytes) return out;
  std::istringstream in(std::move(*bytes));
  std::string line;
  bool in_section = false, seen_section = false;
  while (std::getline(in, line)) {
    std::string_view l = trim(line);
    if (l.empty() || l.front() == ';') continue;
    if (l.front() == '[') {
      auto close = l.find(']');
      if (close == std::string_view::npos) continue;
      bool match = ascii_iequals(trim(l.substr(1, close - 1)), section);
      // First matching section wins, as with the private-profile rules.
      if (in_section && !match) break;
      in_section = match && !seen_section;
      if (match) seen_section = true;
      continue;
    }
    if (!in_section) continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(l.substr(0, eq));
    if (key.empty()) continue;
    bool dup = false;
    for (auto& kv : out) dup = dup || ascii_iequals(kv.first, key);
    if (!dup) out.emplace_back(std::string(key), unquote(trim(l.substr(eq + 1))));
  }
  return out;
}

std::string platform_setting(std::string_view section, std::string_view key, std::string_view def) {
  for (auto& kv : platform_section(section))
    if (ascii_iequals(kv.first, key)) return kv.second;
  return std::string(def);
}

}  // namespace plat
