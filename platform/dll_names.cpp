#include "platform/dll_names.h"

#include <dlfcn.h>
#include <link.h>

#include "platform/name_table.h"

namespace plat {
namespace {

// The libraries that the system loads by name.
constexpr detail::NameEntry kLibraries[] = {
    {"encboard4", "libEncboard.so", "encboard"},
    // The four-port build of the encoder-board library. A site of four-port
    // boards maps "Encboard4.DLL" to it in $VQL_ROOT/platform.ini:
    //   [Libraries]
    //   Encboard4.DLL=EncboardQuad.DLL
    {"encboardquad", "libEncboardQuad.so", "encboard/quad"},
    {"vidhost", "libVidhost.so", "vidhost"},
    {"kzio", "libkzio.so", "outside/kzio"},
    {"cardlink", "libCardlink.so", "cardlink"},
    {"diskreclaim", "libDiskreclaim.so", "outside/diskreclaim"},
};

detail::NameTable& libraries() {
  static detail::NameTable t(".dll", "Libraries", kLibraries, false);
  return t;
}

}  // namespace

void register_library(std::string_view dll_name, std::string_view file) {
  libraries().set_for_test(dll_name, file);
}

std::optional<std::string> resolve_library(std::string_view dll_name) { return libraries().resolve(dll_name); }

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
