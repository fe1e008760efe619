// The registry: a typed store (DWORD, SZ, BINARY) in text files under
// $VQL_ROOT/registry/, one per root key, mode 0600, written atomically under
// flock and re-read when another process changed it. Key and value names are
// compared without the case of ASCII letters, by the rule of the code page
// the key holds its names in (see reg_value_names_equal). Reading a value of
// another type fails.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class RegRoot { Users, LocalMachine, CurrentUser };
enum class RegType { Dword, Sz, Binary };

// "HKEY_USERS" / "HKU", "HKEY_LOCAL_MACHINE" / "HKLM", "HKEY_CURRENT_USER" / "HKCU".
std::optional<RegRoot> parse_reg_root(std::string_view name);

class RegKey {
 public:
  // Opens root\path ("Software\Orvn\VideoServer", '\' separated). Without
  // create, a missing key gives nullopt and nothing is created.
  static std::optional<RegKey> open(RegRoot root, std::string_view path, bool create);
  static bool key_exists(RegRoot root, std::string_view path);
  // Deletes the key and everything under it.
  static bool delete_key(RegRoot root, std::string_view path);

  RegRoot root() const { return root_; }
  const std::string& path() const { return path_; }

  std::optional<uint32_t> read_dword(std::string_view name) const;
  std::optional<std::string> read_string(std::string_view name) const;
  std::optional<std::vector<uint8_t>> read_binary(std::string_view name) const;
  // RegQueryValueEx into a caller buffer: fails (nullopt) when the value is
  // missing, of another type, or longer than cap; else the byte count.
  std::optional<size_t> read_binary(std::string_view name, void* buf, size_t cap) const;
  std::optional<RegType> value_type(std::string_view name) const;

  bool write_dword(std::string_view name, uint32_t v);
  bool write_string(std::string_view name, std::string_view v);
  bool write_binary(std::string_view name, const void* data, size_t n);
  bool delete_value(std::string_view name);

  std::vector<std::string> subkeys() const;
  std::vector<std::string> value_names() const;

 private:
  RegKey(RegRoot r, std::string p) : root_(r), path_(std::move(p)) {}
  RegRoot root_;
  std::string path_;
};

// Changes to several values, made in one write of the root's file: either
// all of them are in the store afterwards or none is (a failure reading or
// writing the store leaves it as it was). Keys that a value is written to
// are created; deleting a value or key that is not there is no error.
class RegBatch {
 public:
  void write_dword(std::string_view path, std::string_view name, uint32_t v);
  void write_string(std::string_view path, std::string_view name, std::string_view v);
  void write_binary(std::string_view path, std::string_view name, const void* data, size_t n);
  void delete_value(std::string_view path, std::string_view name);
  bool empty() const { return edits_.empty(); }
  size_t size() const { return edits_.size(); }
  // Applies every change, in the order given; false (with reg_last_error)
  // when nothing was changed.
  bool commit(RegRoot root) const;

  struct Edit {
    std::string path;
    std::string name;
    bool remove = false;
    RegType type = RegType::Sz;
    uint32_t dword = 0;
    std::string data;
  };

 private:
  std::vector<Edit> edits_;
};

}  // namespace plat

namespace plat {

// Why the last failed registry call of this thread failed, in words, for
// tools that report it.
std::string reg_last_error();

// A registry file with damaged lines is still read, all but those lines; each
// damaged line (file and line number, and why), and a registry file that
// cannot be read at all (not a regular file, too large, a link to nothing,
// a registry folder that is no folder), is reported once on standard error
// and to `report`, which a program sets to write its error log. A file that
// cannot be read whole (those, and an empty file) is never written over by
// any change: the change fails and leaves it byte for byte, said once, until
// the file is mended or removed by hand. Only a file simply absent from the
// registry folder (or the folder not there yet) is a fresh site's, and made
// by the first change.
void set_registry_damage_reporter(std::function<void(const std::string&)> report);
// Says a problem with one of the platform's own settings files on standard
// error ("who: text") and to the reporter above; what is said before a
// reporter is set reaches it when it is set.
void report_settings_problem(std::string_view who, const std::string& text);
// Whether the root key's file can be read whole: nullopt when it is read
// without damage, or is absent as on a fresh site; else why not (it cannot
// be read, is too large, is empty, has damaged lines, or something other
// than a file stands where the folder or the file belongs). A reader of
// settings that guard something asks it before it takes a missing value as
// "off".
std::optional<std::string> reg_root_unreadable(RegRoot r);
// Whether the root key's file is there, or something stands in its way that
// no fresh site has (false only for a fresh site's absent file).
bool reg_root_file_exists(RegRoot r);

// Whether two value names under root\path name the same value, by the rule
// the store compares them with: ASCII letters without case where they stand
// as characters of their own, every other byte exactly. The names of most
// keys are UTF-8; those of the video server's users
// (HKEY_LOCAL_MACHINE\Software\Orvn\VideoServer\Users) are code page 936, where
// the byte after a lead byte is half a character even when it looks like a
// letter. Every program that compares such names uses this rule.
bool reg_value_names_equal(RegRoot root, std::string_view path, std::string_view a, std::string_view b);

// A 32-bit switch that guards something (a password check, an address
// list): its number, or `absent` when the switch or its key is not there in
// a file read whole. A switch that cannot be read gives nullopt and why: its
// file cannot be read whole, or the value is stored as another type (text or
// bytes where a number belongs), which is damage, never "off".
std::optional<uint32_t> reg_read_guard(RegRoot root, std::string_view path, std::string_view name, uint32_t absent,
                                       std::string* why = nullptr);

// One value line of the registry's text form, as the registry files hold
// them and .reg files give them: "name"=dword:xxxxxxxx, "name"="text" or
// "name"=hex:aa,bb ("@" for the unnamed value). In quotes, \\ and \" stand
// for themselves and \xHH for any byte.
struct RegTextValue {
  std::string name;
  RegType type = RegType::Sz;
  uint32_t dword = 0;
  std::string data;  // Sz text or Binary bytes
};
std::optional<RegTextValue> parse_reg_value_line(std::string_view line, std::string* error);
std::string format_reg_value_line(const RegTextValue& v);

}  // namespace plat
