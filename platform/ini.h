// Ini files with the Win32 private-profile rules: sections and keys compared
// without case, first match wins, names and values trimmed, one pair of
// enclosing quotes removed on read, integers decimal or "$"/"0x" hex (anything
// malformed gives the default), writes change a value in place, add a key at
// the end of its section and a section at the end of the file, keep every
// other line, CRLF written and LF accepted, nothing cached. Writes are atomic
// (temp file and rename) under a lock that holds across threads and processes.
// A file name without a folder lives in the Windows folder.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

std::string get_private_profile_string(std::string_view section, std::string_view key,
                                       std::string_view def, std::string_view file);
int get_private_profile_int(std::string_view section, std::string_view key, int def,
                            std::string_view file);
// value nullopt deletes the key; key nullopt deletes the section.
bool write_private_profile_string(std::string_view section, std::optional<std::string_view> key,
                                  std::optional<std::string_view> value, std::string_view file);
std::vector<std::string> get_private_profile_section_names(std::string_view file);
// Keys of a section in file order (duplicates kept once, first spelling).
std::vector<std::string> get_private_profile_keys(std::string_view section, std::string_view file);

// TIniFile-like convenience over the functions above.
class IniFile {
 public:
  explicit IniFile(std::string file) : file_(std::move(file)) {}
  const std::string& file_name() const { return file_; }
  std::string read_string(std::string_view section, std::string_view key, std::string_view def) const;
  int read_integer(std::string_view section, std::string_view key, int def) const;
  bool read_bool(std::string_view section, std::string_view key, bool def) const;  // 0 false, else true
  bool write_string(std::string_view section, std::string_view key, std::string_view value);
  bool write_integer(std::string_view section, std::string_view key, int value);
  bool write_bool(std::string_view section, std::string_view key, bool value);  // "1"/"0"
  bool section_exists(std::string_view section) const;
  bool value_exists(std::string_view section, std::string_view key) const;
  std::vector<std::string> read_section(std::string_view section) const;
  std::vector<std::string> read_sections() const;
  bool erase_section(std::string_view section);
  bool delete_key(std::string_view section, std::string_view key);

 private:
  std::string file_;
};

}  // namespace plat
