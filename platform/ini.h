// Ini files with the Win32 private-profile rules: sections and keys compared
// without case, first match wins, names and values trimmed, one pair of
// enclosing quotes removed on read, integers decimal or "$"/"0x" hex (anything
// malformed gives the default), writes change a value in place, add a key at
// the end of its section and a section at the end of the file, keep every
// other line, CRLF written and LF accepted, nothing cached. A line holding
// binary bytes (NUL and the other control characters but tab, or DEL) is
// garbage in a damaged file: passed over, except for a section header that
// ends it (garbage without a line end of its own runs into the next line).
// Writes are atomic (temp file and rename) under a lock that holds across
// threads and processes.
// A file name without a folder lives in the Windows folder.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The most a settings file (an ini file, a registry file, platform.ini) is
// read from: a real one holds a few hundred kilobytes at most. A larger file
// is damaged: it is not read (its settings are at their defaults, as for a
// missing file) and not written over, so that a start never spends minutes
// on it and nothing of it is lost.
inline constexpr size_t kMaxSettingsFileBytes = size_t(1) << 20;

std::string get_private_profile_string(std::string_view section, std::string_view key,
                                       std::string_view def, std::string_view file);
int get_private_profile_int(std::string_view section, std::string_view key, int def,
                            std::string_view file);
// value nullopt deletes the key; key nullopt deletes the section.
bool write_private_profile_string(std::string_view section, std::optional<std::string_view> key,
                                  std::optional<std::string_view> value, std::string_view file);
std::vector<std::string> get_private_profile_section_names(std::string_view file);
// The lines (numbered from 1) that hold binary bytes and are passed over;
// empty when none do or the file cannot be read.
std::vector<int> get_private_profile_garbage_lines(std::string_view file);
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

// Helpers the ini routines share with the registry. Not for system code.
#include <filesystem>
#include <sys/types.h>

namespace plat::profile_detail {

// Names compared the Windows way, by the rule of the code page a name is
// stored in: an ASCII letter without case where it stands as a character of
// its own, every other byte exactly. In UTF-8 every ASCII byte is a character
// of its own; in code page 936 the byte after a lead byte (0x81 to 0xFE) is
// the second half of a character and may look like a letter ("\xe4\xb8\x81A"
// and "\xe4\xb8\x81a" are two names there, though both are UTF-8 too).
enum class NameCodePage {
  // The platform's own names (ini files, the registry but for the keys that
  // hold code page 936 names): UTF-8. A name that is no UTF-8 text is an
  // older writer's code page 936 and goes by that rule.
  Utf8,
  // Names held as code page 936 bytes, whatever they look like.
  Cp936,
};
bool names_equal(std::string_view a, std::string_view b, NameCodePage cp = NameCodePage::Utf8);
// The folded form used as a lookup or sort key: equal for names_equal names.
std::string fold_name(std::string_view s, NameCodePage cp = NameCodePage::Utf8);

// An exclusive lock for writing one host file, held across threads and
// processes: flock on $VQL_ROOT/.locks/<hash>.lock, where the hash is taken
// of the file's absolute host path folded to lower case, so every spelling of
// a name takes the same lock. Each holder opens its own descriptor, so two
// threads of one process exclude each other as two processes do. Blocks.
class PathLock {
 public:
  explicit PathLock(const std::filesystem::path& host_file);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whole contents of a host file; nullopt when it cannot be read or holds
// more than kMaxSettingsFileBytes (errno EFBIG). *missing tells a file that
// does not exist from one that failed.
std::optional<std::string> read_host_file(const std::filesystem::path& p, bool* missing = nullptr);

// Replaces the file with bytes: a temporary file beside it, written and
// flushed to the disk, then renamed over the target, so readers see the old
// or the new contents and never a part. With mode, the file gets exactly
// that mode; without, an existing file keeps its mode and a new one gets
// 0666 less the umask.
bool write_host_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                            std::optional<mode_t> mode = std::nullopt);

}  // namespace plat::profile_detail
