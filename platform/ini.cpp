// Ini files with the Win32 private-profile rules.
//
// Every call reads the file afresh (nothing is cached), so a value written by
// another process is seen at once. A write reads, changes and rewrites the
// whole file under PathLock, through a temporary file and a rename, so two
// writers never lose each other's keys and a reader never sees half a file.
//
// A file is a list of lines. A line whose first non-blank character is '['
// and that holds a ']' is a section header (the name lies between the '[' and
// the last ']', trimmed); ';' starts a comment; a line with '=' inside a
// section is a key (name before the first '=', value after it, both trimmed).
// Anything else is kept as it stands and never matched. Sections of the same
// name are read as one, in file order, and the first key line that matches
// wins; a new key goes into the first of them. Lines are split at LF with a
// CR before it dropped; every line is written back byte for byte with CRLF
// after it.
#include "platform/ini.h"
#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_set>

#include "platform/files.h"
#include "platform/text.h"

namespace plat {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Helpers shared with the registry

namespace profile_detail {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string lock_file_for(const fs::path& host_file) {
  std::error_code ec;
  fs::path abs = fs::absolute(host_file, ec);
  if (ec) abs = host_file;
  std::string key = abs.lexically_normal().string();
  for (char& c : key) c = ascii_lower(c);
  // FNV-1a, 64 bits: a collision only makes two files share a lock.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "%016llx.lock", static_cast<unsigned long long>(h));
  return name;
}

bool is_lead_byte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Whether a name goes by the code page 936 rule: always where names are held
// in that code page, and for a UTF-8 name that is no UTF-8 text.
bool pairs_bytes(std::string_view s, NameCodePage cp) { return cp == NameCodePage::Cp936 || !is_utf8(s); }

// Walks a name byte by byte, folding the ASCII letters that stand as
// characters of their own: under the code page 936 rule a lead byte and the
// byte after it are one character, kept exactly.
class Folder {
 public:
  Folder(std::string_view s, NameCodePage cp) : s_(s), pairs_(pairs_bytes(s, cp)) {}
  char at(size_t i) {
    const char c = s_[i];
    if (trail_) {
      trail_ = false;
      return c;
    }
    if (pairs_ && is_lead_byte(static_cast<unsigned char>(c)) && i + 1 < s_.size()) {
      trail_ = true;
      return c;
    }
    return ascii_lower(c);
  }

 private:
  std::string_view s_;
  bool pairs_;
  bool trail_ = false;
};

}  // namespace

bool names_equal(std::string_view a, std::string_view b, NameCodePage cp) {
  if (a.size() != b.size()) return false;
  Folder fa(a, cp), fb(b, cp);
  for (size_t i = 0; i < a.size(); ++i)
    if (fa.at(i) != fb.at(i)) return false;
  return true;
}

std::string fold_name(std::string_view s, NameCodePage cp) {
  std::string out(s);
  Folder f(s, cp);
  for (size_t i = 0; i < out.size(); ++i) out[i] = f.at(i);
  return out;
}

PathLock::PathLock(const fs::path& host_file) {
  fs::path dir = vql_root() / ".locks";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  fs::path lock = dir / lock_file_for(host_file);
  // Through the file layer: a link left in the lock's place (even one that
  // leads nowhere) is not followed to make a file elsewhere; the write that
  // wanted the lock then fails, as when the folder cannot be made.
  auto file = File::open_host(lock, File::Mode::OpenOrCreate, 0600);
  if (!file) return;
  int fd = file->release();
  int r;
  do {
    r = ::flock(fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

PathLock::~PathLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

std::optional<std::string> read_host_file(const fs::path& p, bool* missing) {
  if (missing) *missing = false;
  // Only a regular file is read: a pipe in its place would hold the reader
  // (and the lock it holds) for ever.
  auto bytes = host::read_regular(p.c_str(), kMaxSettingsFileBytes);
  if (!bytes && missing) *missing = (errno == ENOENT || errno == ENOTDIR);
  return bytes;
}

bool write_host_file_atomic(const fs::path& target, std::string_view bytes,
                            std::optional<mode_t> mode) {
  return replace_host_file_atomic(target, bytes, mode ? std::optional<unsigned>(*mode) : std::nullopt);
}

}  // namespace profile_detail

// ---------------------------------------------------------------------------
// The private-profile routines

namespace {

using profile_detail::names_equal;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

enum class Kind { Blank, Comment, Section, Key, Other };

// A line of the file. The views point into Profile::source, or into
// Profile::added for lines a change made.
struct Line {
  std::string_view text;  // the line without its end
  Kind kind = Kind::Other;
  bool garbage = false;  // holds bytes no text holds
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed (quotes still on)
};

// A parsed file; not copied or moved, since its lines point into it.
struct Profile {
  Profile() = default;
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
  std::string source;
  std::deque<std::string> added;
  std::vector<Line> lines;
};

// NUL and the other control characters but tab, and DEL: bytes that no
// line of text holds (code page 936 and UTF-8 texts use only bytes above).
bool is_binary(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F;
}

Line classify(std::string_view text, bool in_section) {
  Line l;
  l.text = text;
  std::string_view t = trim(text);
  // A line holding binary bytes is garbage in a damaged file and is passed
  // over: no key, and no section that would take the lines after it. Garbage
  // that runs into the next line for want of a line end of its own leaves a
  // section header at the end of the line: that header is read.
  if (std::any_of(t.begin(), t.end(), is_binary)) {
    l.garbage = true;
    const size_t open = t.rfind('[');
    if (open != std::string_view::npos && t.back() == ']') {
      const std::string_view header = t.substr(open);
      if (std::none_of(header.begin(), header.end(), is_binary)) {
        l.kind = Kind::Section;
        l.name = trim(header.substr(1, header.size() - 2));
      }
    }
    return l;
  }
  if (t.empty()) {
    l.kind = Kind::Blank;
  } else if (t.front() == ';') {
    l.kind = Kind::Comment;
  } else if (t.front() == '[' && t.find(']') != std::string_view::npos) {
    l.kind = Kind::Section;
    l.name = trim(t.substr(1, t.rfind(']') - 1));
  } else if (size_t eq = t.find('='); eq != std::string_view::npos && in_section) {
    l.kind = Kind::Key;
    l.name = trim(t.substr(0, eq));
    l.value = trim(t.substr(eq + 1));
  }
  return l;
}

// A line made by a change: its text is kept by the profile.
Line make_line(Profile& p, std::string text, bool in_section) {
  p.added.push_back(std::move(text));
  return classify(p.added.back(), in_section);
}

std::unique_ptr<Profile> parse(std::string bytes) {
  auto p = std::make_unique<Profile>();
  p->source = std::move(bytes);
  std::string_view all = p->source;
  p->lines.reserve(static_cast<size_t>(std::count(all.begin(), all.end(), '\n')) + 1);
  bool in_section = false;
  size_t i = 0;
  while (i < all.size()) {
    size_t j = all.find('\n', i);
    size_t end = (j == std::string_view::npos) ? all.size() : j;
    std::string_view raw = all.substr(i, end - i);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    Line l = classify(raw, in_section);
    if (l.kind == Kind::Section) in_section = true;
    p->lines.push_back(l);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return p;
}

std::string serialise(const Profile& p) {
  size_t n = 0;
  for (const Line& l : p.lines) n += l.text.size() + 2;
  std::string out;
  out.reserve(n);
  for (const Line& l : p.lines) {
    out += l.text;
    out += "\r\n";
  }
  return out;
}

// One pair of matching enclosing quotes, single or double, comes off.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

// Calls f(line index) for every key line of every section named `section`,
// in file order; f returns false to stop.
template <class F>
void for_each_key_in(const Profile& p, std::string_view section, F f) {
  bool inside = false;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    const Line& l = p.lines[i];
    if (l.kind == Kind::Section) inside = names_equal(l.name, section);
    else if (inside && l.kind == Kind::Key && !f(i)) return;
  }
}

std::optional<size_t> find_key(const Profile& p, std::string_view section, std::string_view key) {
  std::optional<size_t> found;
  for_each_key_in(p, section, [&](size_t i) {
    if (!names_equal(p.lines[i].name, key)) return true;
    found = i;
    return false;
  });
  return found;
}

// The file as the caller named it, as a host path. A name without a folder
// lives in the Windows folder.
std::optional<fs::path> resolve_file(std::string_view file) {
  bool has_folder = file.find('\\') != std::string_view::npos ||
                    file.find('/') != std::string_view::npos ||
                    (file.size() >= 2 && file[1] == ':');
  if (file.empty()) return std::nullopt;
  if (!has_folder) return host_path(in_windows_dir(file));
  return host_path(file);
}

std::unique_ptr<Profile> load(std::string_view file) {
  auto h = resolve_file(file);
  if (!h) return nullptr;
  auto bytes = profile_detail::read_host_file(*h);
  if (!bytes) return nullptr;
  return parse(std::move(*bytes));
}

bool has_line_break(std::string_view s) {
  return s.find('\r') != std::string_view::npos || s.find('\n') != std::string_view::npos;
}

// Parses an ini integer: optional sign, then decimal digits, or "$" or "0x"
// followed by at most 32 bits of hex digits (which, as in the Delphi
// routines, wrap: "$FFFFFFFF" is -1). Anything else, including trailing junk
// and decimal values outside the int range, is malformed.
std::optional<int> parse_int(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  if (base == 16) {
    uint32_t u = static_cast<uint32_t>(v);
    if (negative) u = 0u - u;
    return static_cast<int32_t>(u);
  }
  int64_t sv = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  if (sv < INT32_MIN || sv > INT32_MAX) return std::nullopt;
  return static_cast<int>(sv);
}

// Applies one change to the parsed file. Returns true when anything changed.
bool apply(Profile& p, std::string_view section, std::optional<std::string_view> key,
           std::optional<std::string_view> value) {
  auto& lines = p.lines;
  if (!key) {
    // Delete every section of that name with all its lines.
    bool changed = false;
    bool inside = false;
    std::vector<Line> kept;
    kept.reserve(lines.size());
    for (Line& l : lines) {
      if (l.kind == Kind::Section) inside = names_equal(l.name, section);
      if (inside) changed = true;
      else kept.push_back(std::move(l));
    }
    lines = std::move(kept);
    return changed;
  }
  if (!value) {
    // Delete the key: every line of it in sections of that name, so that no
    // later duplicate turns up in its place.
    std::vector<bool> drop(lines.size(), false);
    bool changed = false;
    for_each_key_in(p, section, [&](size_t i) {
      if (names_equal(lines[i].name, *key)) drop[i] = changed = true;
      return true;
    });
    if (!changed) return false;
    std::vector<Line> kept;
    for (size_t i = 0; i < lines.size(); ++i)
      if (!drop[i]) kept.push_back(std::move(lines[i]));
    lines = std::move(kept);
    return true;
  }
  if (auto i = find_key(p, section, *key)) {
    // Change in place, keeping the key's spelling in the file.
    Line& l = lines[*i];
    std::string text = std::string(l.name) + "=" + std::string(*value);
    if (text == l.text) return false;
    l = make_line(p, std::move(text), true);
    return true;
  }
  Line added = make_line(p, std::string(*key) + "=" + std::string(*value), true);
  // The first section of that name: after its last key line (so comments and
  // blank lines that end the section stay after it), or after its header.
  std::optional<size_t> header;
  std::optional<size_t> last_key;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == Kind::Section) {
      if (header) break;
      if (names_equal(lines[i].name, section)) header = i;
    } else if (header && lines[i].kind == Kind::Key) {
      last_key = i;
    }
  }
  if (header) {
    size_t at = (last_key ? *last_key : *header) + 1;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added);
    return true;
  }
  lines.push_back(make_line(p, "[" + std::string(section) + "]", false));
  lines.push_back(added);
  return true;
}

}  // namespace

std::string get_private_profile_string(std::string_view section, std::string_view key,
                                       std::string_view def, std::string_view file) {
  auto p = load(file);
  if (!p) return std::string(def);
  auto i = find_key(*p, trim(section), trim(key));
  if (!i) return std::string(def);
  return unquote(p->lines[*i].value);
}

int get_private_profile_int(std::string_view section, std::string_view key, int def,
                            std::string_view file) {
  auto p = load(file);
  if (!p) return def;
  auto i = find_key(*p, trim(section), trim(key));
  if (!i) return def;
  return parse_int(trim(unquote(p->lines[*i].value))).value_or(def);
}

bool write_private_profile_string(std::string_view section, std::optional<std::string_view> key,
                                  std::optional<std::string_view> value, std::string_view file) {
  // A name or value with a line break would write lines of its own (a
  // section or keys nobody asked for); a key with '=' or a comment mark
  // would read back as another key. Such writes are refused.
  if (trim(section).empty() || has_line_break(section)) return false;
  if (key) {
    std::string_view k = trim(*key);
    if (k.empty() || has_line_break(*key) || key->find('=') != std::string_view::npos ||
        k.front() == ';' || k.front() == '[')
      return false;
    if (value && has_line_break(*value)) return false;
  }
  std::string_view sec = trim(section);
  std::optional<std::string_view> k;
  if (key) k = trim(*key);

  auto first = resolve_file(file);
  if (!first) return false;
  profile_detail::PathLock lock(*first);
  if (!lock.locked()) return false;
  // Resolve again under the lock: another writer may just have created the
  // file in another spelling.
  auto h = resolve_file(file);
  if (!h) return false;
  bool missing = false;
  auto bytes = profile_detail::read_host_file(*h, &missing);
  if (!bytes) {
    if (!missing) return false;
    if (!value) return true;  // nothing to delete
    bytes.emplace();
  } else if (::access(h->c_str(), W_OK) != 0) {
    return false;  // a read-only file stays as it is, though its folder would allow the rename
  }
  auto p = parse(std::move(*bytes));
  if (!apply(*p, sec, k, value)) return true;
  std::string out = serialise(*p);
  if (out == p->source) return true;
  return profile_detail::write_host_file_atomic(*h, out);
}

std::vector<std::string> get_private_profile_section_names(std::string_view file) {
  std::vector<std::string> names;
  auto p = load(file);
  if (!p) return names;
  std::unordered_set<std::string> seen;
  for (const Line& l : p->lines)
    if (l.kind == Kind::Section && seen.insert(profile_detail::fold_name(l.name)).second)
      names.emplace_back(l.name);
  return names;
}

std::vector<int> get_private_profile_garbage_lines(std::string_view file) {
  std::vector<int> out;
  auto p = load(file);
  if (!p) return out;
  for (size_t i = 0; i < p->lines.size(); ++i)
    if (p->lines[i].garbage) out.push_back(int(i) + 1);
  return out;
}

std::vector<std::string> get_private_profile_keys(std::string_view section, std::string_view file) {
  std::vector<std::string> keys;
  auto p = load(file);
  if (!p) return keys;
  std::unordered_set<std::string> seen;
  for_each_key_in(*p, trim(section), [&](size_t i) {
    std::string_view k = p->lines[i].name;
    if (!k.empty() && seen.insert(profile_detail::fold_name(k)).second) keys.emplace_back(k);
    return true;
  });
  return keys;
}

// ---------------------------------------------------------------------------
// IniFile

std::string IniFile::read_string(std::string_view section, std::string_view key,
                                 std::string_view def) const {
  return get_private_profile_string(section, key, def, file_);
}

int IniFile::read_integer(std::string_view section, std::string_view key, int def) const {
  return get_private_profile_int(section, key, def, file_);
}

bool IniFile::read_bool(std::string_view section, std::string_view key, bool def) const {
  return read_integer(section, key, def ? 1 : 0) != 0;
}

bool IniFile::write_string(std::string_view section, std::string_view key, std::string_view value) {
  return write_private_profile_string(section, key, value, file_);
}

bool IniFile::write_integer(std::string_view section, std::string_view key, int value) {
  return write_string(section, key, std::to_string(value));
}

bool IniFile::write_bool(std::string_view section, std::string_view key, bool value) {
  return write_string(section, key, value ? "1" : "0");
}

// As TIniFile does it: a section exists when it holds at least one key.
bool IniFile::section_exists(std::string_view section) const {
  return !read_section(section).empty();
}

bool IniFile::value_exists(std::string_view section, std::string_view key) const {
  for (const auto& k : read_section(section))
    if (names_equal(k, trim(key))) return true;
  return false;
}

std::vector<std::string> IniFile::read_section(std::string_view section) const {
  return get_private_profile_keys(section, file_);
}

std::vector<std::string> IniFile::read_sections() const {
  return get_private_profile_section_names(file_);
}

bool IniFile::erase_section(std::string_view section) {
  return write_private_profile_string(section, std::nullopt, std::nullopt, file_);
}

bool IniFile::delete_key(std::string_view section, std::string_view key) {
  return write_private_profile_string(section, key, std::nullopt, file_);
}

}  // namespace plat
