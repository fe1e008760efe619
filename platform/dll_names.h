// Libraries loaded by name (LoadLibrary, GetProcAddress, FreeLibrary). The
// system names its libraries as Windows does ("Encboard4.DLL"); a table maps
// each name (without regard to case, folder or ".dll") to one of our shared
// libraries, looked for where our binaries live: $VQL_BIN_DIR, the running
// program's folder, the build tree (its top folder and the folder of the
// owning subsystem). Entries of $VQL_ROOT/platform.ini [Libraries]
// ("Encboard4.DLL=/opt/vql/lib/libEncboard.so", or another name of the table:
// "Encboard4.DLL=EncboardQuad.DLL" for the four-port build) override the
// built-in table.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The host file that a library name maps to, or nullopt when the name is not
// in the table or its file is not found.
std::optional<std::string> resolve_library(std::string_view dll_name);

// Adds or replaces a mapping (tests): name as the system spells it, file a
// host path or a bare file name looked for as above. An empty file removes
// the test mapping again.
void register_library(std::string_view dll_name, std::string_view file);

// A loaded library. Its code stays mapped until the process ends, also after
// the last Module of it is destroyed: a library's threads and objects that
// live until exit must never see their code unmapped. Loading it again gives
// the same instance.
class Module {
 public:
  // nullptr when the name maps to nothing or the file does not load; error
  // (when given) says why.
  static std::unique_ptr<Module> load(std::string_view dll_name, std::string* error = nullptr);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The address of an exported function or object, nullptr when the
  // library exports no such name.
  void* symbol(const char* name) const;
  const std::string& file() const { return file_; }

 private:
  Module(void* handle, std::string file) : handle_(handle), file_(std::move(file)) {}
  void* handle_;
  std::string file_;
};

}  // namespace plat
