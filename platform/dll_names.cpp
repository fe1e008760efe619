#include "platform/dll_names.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/host_settings.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// "C:\Windows\System\Encboard4.DLL" -> "encboard4".
std::string library_key(std::string_view name) {
  auto slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string k = lower(name);
  if (k.size() > 4 && k.compare(k.size() - 4, 4, ".dll") == 0) k.resize(k.size() - 4);
  return k;
}

struct Entry {
  const char* key;     // lower-case library name without ".dll"
  const char* file;    // our shared library
  const char* folder;  // where the build tree puts it
};

// The libraries that the system loads by name.
constexpr Entry kLibraries[] = {
    {"encboard4", "libEncboard.so", "encboard"},
    {"vidhost", "libVidhost.so", "vidhost"},
    {"kzio", "libkzio.so", "outside/kzio"},
    {"cardlink", "libCardlink.so", "cardlink"},
};

std::mutex g_mu;
std::map<std::string, std::string>& test_table() {
  static std::map<std::string, std::string> t;
  return t;
}

bool is_plain_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

fs::path self_dir() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p.parent_path();
}

std::optional<std::string> find_file(const std::string& file, const char* folder) {
  if (file.find('/') != std::string::npos)
    return is_plain_file(file) ? std::optional<std::string>(file) : std::nullopt;
  std::vector<fs::path> dirs;
  if (const char* d = std::getenv("VQL_BIN_DIR"); d && *d) dirs.emplace_back(d);
  if (auto s = self_dir(); !s.empty()) dirs.push_back(s);
#ifdef VQL_BINARY_DIR
  fs::path build = VQL_BINARY_DIR;
  dirs.push_back(build);
  if (folder) dirs.push_back(build / folder);
#endif
  for (auto& d : dirs) {
    fs::path p = d / file;
    if (is_plain_file(p)) return p.string();
  }
  return std::nullopt;
}

}  // namespace

void register_library(std::string_view dll_name, std::string_view file) {
  std::lock_guard lk(g_mu);
  auto key = library_key(dll_name);
  if (file.empty()) test_table().erase(key);
  else test_table()[key] = std::string(file);
}

std::optional<std::string> resolve_library(std::string_view dll_name) {
  std::string key = library_key(dll_name);
  if (key.empty()) return std::nullopt;
  {
    std::lock_guard lk(g_mu);
    auto it = test_table().find(key);
    if (it != test_table().end()) return find_file(it->second, nullptr);
  }
  for (auto& [name, value] : platform_section("Libraries"))
    if (library_key(name) == key && !value.empty()) return find_file(value, nullptr);
  for (auto& e : kLibraries)
    if (key == e.key) return find_file(e.file, e.folder);
  return std::nullopt;
}

std::unique_ptr<Module> Module::load(std::string_view dll_name, std::string* error) {
  auto file = resolve_library(dll_name);
  if (!file) {
    if (error) *error = "no library for " + std::string(dll_name);
    return nullptr;
  }
  void* h = ::dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (h == nullptr) {
    if (error) {
      const char* e = ::dlerror();
      *error = e ? e : "cannot load " + *file;
    }
    return nullptr;
  }
  return std::unique_ptr<Module>(new Module(h, *file));
}

Module::~Module() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* Module::symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  void* p = ::dlsym(handle_, name);
  if (p == nullptr) return nullptr;
  // Like GetProcAddress: only the module's own exports, not those of the
  // libraries it links (dlsym on a handle searches those too).
  struct link_map* map = nullptr;
  Dl_info found{}, mine{};
  if (::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return p;
  if (::dladdr(p, &found) == 0 || ::dladdr(reinterpret_cast<void*>(map->l_ld), &mine) == 0) return p;
  return found.dli_fbase == mine.dli_fbase ? p : nullptr;
}

}  // namespace plat
