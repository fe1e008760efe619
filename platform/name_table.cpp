/*
 * Turns a system-style program or library name into the path of a file that exists. Names are
 * first reduced to a key, and resolve compares keys in the test mappings, the settings section and
 * the built-in table, in that order. The first source that matches settles which file is wanted,
 * and find then searches the directories for it. The mutex guards the test mappings alone; the
 * other members are only read here.
 */
#include "platform/name_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/host_settings.h"

namespace plat::detail {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

fs::path self_dir() {
  std::error_code ec;
  // The link names the running binary whatever the current directory is. On failure the path is
  // empty and find leaves this directory out.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p.parent_path();
}

}  // namespace

std::string NameTable::key(std::string_view name) const {
  auto slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string k = lower(name);
  const std::string sfx = lower(suffix_);
  // The size test is strict, so a name that is nothing but the suffix keeps it and does not become
  // an empty key.
  if (k.size() > sfx.size() && k.compare(k.size() - sfx.size(), sfx.size(), sfx) == 0)
    k.resize(k.size() - sfx.size());
  return k;
}

void NameTable::set_for_test(std::string_view name, std::string_view file) {
  std::lock_guard lk(mu_);
  auto k = key(name);
  if (file.empty()) tests_.erase(k);
  else tests_[k] = std::string(file);
}

std::optional<std::string> NameTable::resolve(std::string_view name) const {
  const std::string k = key(name);
  if (k.empty()) return std::nullopt;
  {
    // The lock is held through find because it is handed a reference into the map, which
    // set_for_test could erase. A mapped file that cannot be found ends the search with nullopt;
    // the later sources are not tried.
    std::lock_guard lk(mu_);
    auto it = tests_.find(k);
    if (it != tests_.end()) return find(it->second, folder_of(it->second));
  }
  for (auto& [n, value] : platform_section(section_)) {
    if (key(n) != k || value.empty()) continue;
    // The value may name another entry of the table by its system name
    // ("Encboard4.DLL=EncboardQuad.DLL").
    const std::string other = key(value);
    for (auto& e : builtin_)
      if (other == e.key && other != k) return find(e.file, e.folder);
    return find(value, folder_of(value));
  }
  for (auto& e : builtin_)
    if (k == e.key) return find(e.file, e.folder);
  return std::nullopt;
}

const char* NameTable::folder_of(const std::string& file) const {
  for (auto& e : builtin_)
    if (file == e.file) return e.folder;
  return nullptr;
}

std::optional<std::string> NameTable::find(const std::string& file, const char* folder) const {
  auto usable = [this](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (!executable_ || ::access(p.c_str(), X_OK) == 0);
  };
  // A value with a slash is a path already: it is tested as given, and no directory is searched.
  if (file.find('/') != std::string::npos) return usable(file) ? std::optional<std::string>(file) : std::nullopt;
  std::vector<fs::path> dirs;
  if (const char* d = std::getenv("VQL_BIN_DIR"); d && *d) dirs.emplace_back(d);
  if (auto s = self_dir(); !s.empty()) dirs.push_back(s);
#ifdef VQL_BINARY_DIR
  fs::path build = VQL_BINARY_DIR;
  dirs.push_back(build);
  if (folder) dirs.push_back(build / folder);
  if (executable_) {
    dirs.push_back(build / "outside");
    dirs.push_back(build / "tools");
  }
#endif
  for (auto& d : dirs) {
    fs::path p = d / file;
    if (usable(p)) return p.string();
  }
  return std::nullopt;
}

}  // namespace plat::detail
