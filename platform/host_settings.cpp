/*
 * Looks up settings by parsing the whole ini file on each call, with no cache between calls. A
 * single lookup goes through the section reader, which collects trimmed, unquoted pairs, and then
 * picks the matching key. A file that cannot be read yields no pairs, so lookups fall back to the
 * caller's default. The only state kept is the last oversized file size reported.
 */
#include "platform/host_settings.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// A platform.ini too large for a settings file is not read (every setting at
// its default); that is said once for each size it is seen at.
void report_oversized_platform_ini(const fs::path& file) {
  static std::atomic<long long> said{-1};
  struct stat st {};
  const long long size = ::stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  // The exchange stores the new size and returns the previous one in one step, so threads that see
  // the same size together report it once. The initial -1 lets even a size of 0, from a failed
  // stat, be reported.
  if (said.exchange(size) == size) return;
  report_settings_problem("platform", file.string() + ": " + std::to_string(size) +
                                         " bytes, more than a settings file holds (" +
                                         std::to_string(kMaxSettingsFileBytes) +
                                         "); not read, every platform setting is at its default");
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string unquote(std::string_view v) {
  // The length check keeps a lone quote from counting as both ends of a pair.
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> platform_section(std::string_view section) {
  std::vector<std::pair<std::string, std::string>> out;
  const fs::path file = vql_root() / "platform.ini";
  auto bytes = host::read_regular(file.c_str(), kMaxSettingsFileBytes);
  if (!bytes) {
    if (errno == EFBIG) report_oversized_platform_ini(file);
    return out;
  }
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
      // A repeated header directly after the first match turns reading off: in "[a] x=1 [a] y=2",
      // one item per line, only x is returned.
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
    // Both parts are copied because the views point into line, which the next getline overwrites.
    // Trimming comes before unquoting, so blanks inside quotes survive.
    if (!dup) out.emplace_back(std::string(key), unquote(trim(l.substr(eq + 1))));
  }
  return out;
}

std::string platform_setting(std::string_view section, std::string_view key, std::string_view def) {
  // A key present with an empty value returns the empty string, not def.
  for (auto& kv : platform_section(section))
    if (ascii_iequals(kv.first, key)) return kv.second;
  return std::string(def);
}

}  // namespace plat
