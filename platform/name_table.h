// The system's names for our files: program names such as
// "C:\Vql-Video\Reeldesk.exe" and library names such as "Encboard4.DLL",
// each mapped to a binary of ours. Shared by the launcher and the library
// loader (internal to the platform layer).
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plat::detail {

struct NameEntry {
  const char* key;     // lower-case name without folder and suffix
  const char* file;    // our binary
  const char* folder;  // where the build tree puts it
};

class NameTable {
 public:
  // suffix: the extension the system's names carry (".exe", ".dll");
  // section: the $VQL_ROOT/platform.ini section that overrides the built-in
  // entries; executable: whether a found file must be executable.
  NameTable(std::string_view suffix, std::string_view section, std::span<const NameEntry> builtin,
            bool executable)
      : suffix_(suffix), section_(section), builtin_(builtin), executable_(executable) {}

  // "C:\Windows\System\Encboard4.DLL" -> "encboard4": the folder and the
  // suffix dropped, ASCII letters lowered.
  std::string key(std::string_view name) const;
  // Tests map a name to a file here (an empty file removes the mapping).
  void set_for_test(std::string_view name, std::string_view file);
  // The file for a name: the test mapping, then the settings section, then
  // the built-in table; a bare file name is looked for in $VQL_BIN_DIR,
  // beside the running program and in the build tree (in the folder of the
  // built-in entry of that file too). A settings value may also be another
  // name of the table, which then gives its file.
  std::optional<std::string> resolve(std::string_view name) const;

 private:
  std::optional<std::string> find(const std::string& file, const char* folder) const;
  // The build-tree folder of the built-in entry whose file this is, or null.
  const char* folder_of(const std::string& file) const;

  std::string suffix_, section_;
  std::span<const NameEntry> builtin_;
  bool executable_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> tests_;
};

}  // namespace plat::detail
