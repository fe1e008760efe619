// The registry: one text file per root key, $VQL_ROOT/registry/<ROOT>.reg,
// mode 0600.
//
// File form (LF or CRLF line ends):
//   ; comment lines and blank lines are ignored
//   "name"=dword:0000002a      values before the first key belong to the root
//   [Software\Orvn\VideoServer]
//   "UsePassword"=dword:00000001
//   "Title"="Gate \"North\""
//   "Key"=hex:01,ab,ff
// A key line names the whole path from the root; every key on the way has a
// line of its own, so empty keys survive. In a key path, '%' followed by two
// hex digits stands for any byte, and every byte outside printable ASCII is
// written that way (and '%', '[' and ']'). In quotes, \\ and \" stand for
// themselves and \xHH for any byte; bytes outside printable ASCII are written
// as \xHH. Names keep the case they were created with; lookups ignore it.
//
// Every call reads the file again (it is small), and parses it again only
// when its bytes differ from what this process last saw, so a change made by
// another process is seen at the next call. A change is made under the file's
// PathLock (threads and processes), on the contents read under that lock,
// and written through a temporary file and a rename. A mutex per root makes
// the cache safe for threads.
#include "platform/registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/ini.h"

namespace plat {

namespace fs = std::filesystem;
using profile_detail::fold_name;
using profile_detail::NameCodePage;
using profile_detail::names_equal;

namespace {

thread_local std::string last_error;

void fail(std::string why) { last_error = std::move(why); }

const char* root_name(RegRoot r) {
  switch (r) {
    case RegRoot::Users: return "HKEY_USERS";
    case RegRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegRoot::CurrentUser: return "HKEY_CURRENT_USER";
  }
  return "HKEY_USERS";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char kHex[] = "0123456789abcdef";

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// --- text form of names and values ---------------------------------------

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (printable(c)) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += '"';
  return out;
}

// Reads a quoted string at the start of s; advances s past it.
std::optional<std::string> unquote(std::string_view& s, std::string* error) {
  if (s.empty() || s.front() != '"') {
    if (error) *error = "a quoted string was expected";
    return std::nullopt;
  }
  std::string out;
  size_t i = 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      if (i + 1 >= s.size()) break;
      char e = s[i + 1];
      if (e == '\\' || e == '"') {
        out += e;
        i += 2;
        continue;
      }
      if (e == 'x' && i + 3 < s.size() && hex_digit(s[i + 2]) >= 0 && hex_digit(s[i + 3]) >= 0) {
        out += static_cast<char>(hex_digit(s[i + 2]) * 16 + hex_digit(s[i + 3]));
        i += 4;
        continue;
      }
      if (error) *error = "bad escape in a quoted string";
      return std::nullopt;
    }
    out += c;
    ++i;
  }
  if (error) *error = "a quoted string is not closed";
  return std::nullopt;
}

std::string escape_path(std::string_view path) {
  std::string out;
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (printable(c) && c != '%' && c != '[' && c != ']') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> unescape_path(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || hex_digit(s[i + 1]) < 0 || hex_digit(s[i + 2]) < 0)
      return std::nullopt;
    out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
    i += 2;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && names_equal(s.substr(0, prefix.size()), prefix);
}

// --- the tree -------------------------------------------------------------

struct Value {
  std::string name;
  RegType type = RegType::Sz;
  uint32_t dword = 0;
  std::string data;
};

struct Key {
  std::string path;  // as created, components joined by '\'
  std::vector<Value> values;
  NameCodePage names = NameCodePage::Utf8;  // the code page of its value names
};

// Sort key of a path: folded, with the separator as NUL so that a key's
// subkeys follow it directly.
std::string sort_key(std::string_view path) {
  std::string k = fold_name(path);
  for (char& c : k)
    if (c == '\\') c = '\0';
  return k;
}

// The keys whose value names are code page 936 text: the video server's
// users, named by the bytes of the login's name field. Every other name the
// registry holds is UTF-8.
struct Cp936Names {
  RegRoot root;
  const char* path;
};
constexpr Cp936Names kCp936NameKeys[] = {
    {RegRoot::LocalMachine, "Software\\Orvn\\VideoServer\\Users"},
};

NameCodePage value_name_code_page(RegRoot root, std::string_view path) {
  for (const Cp936Names& k : kCp936NameKeys)
    if (k.root == root && sort_key(k.path) == sort_key(path)) return NameCodePage::Cp936;
  return NameCodePage::Utf8;
}

struct Tree {
  RegRoot root;
  std::map<std::string, Key> keys;  // by sort_key; "" is the root, always there
  explicit Tree(RegRoot r) : root(r) { keys.emplace("", Key{}); }

  Key* find(std::string_view path) {
    auto it = keys.find(sort_key(path));
    return it == keys.end() ? nullptr : &it->second;
  }
  // Creates the key and every key on the way; a key that exists keeps its
  // spelling. Returns whether anything was added.
  bool create(std::string_view path) {
    bool added = false;
    std::string spelled;  // the path so far, as stored
    size_t pos = 0;
    while (pos <= path.size() && !path.empty()) {
      size_t next = path.find('\\', pos);
      if (next == std::string_view::npos) next = path.size();
      std::string_view name = path.substr(pos, next - pos);
      std::string candidate = spelled.empty() ? std::string(name) : spelled + "\\" + std::string(name);
      auto [it, inserted] =
          keys.try_emplace(sort_key(candidate), Key{candidate, {}, value_name_code_page(root, candidate)});
      added = added || inserted;
      spelled = it->second.path;
      pos = next + 1;
    }
    return added;
  }
  std::vector<std::string> children(std::string_view path) {
    std::vector<std::string> out;
    std::string base = sort_key(path);
    if (!base.empty()) base += '\0';
    for (auto it = keys.lower_bound(base); it != keys.end(); ++it) {
      const std::string& k = it->first;
      if (k.compare(0, base.size(), base) != 0) break;
      if (k.size() == base.size()) continue;  // the root itself
      if (k.find('\0', base.size()) != std::string::npos) continue;
      const std::string& p = it->second.path;
      size_t cut = p.rfind('\\');
      out.push_back(cut == std::string::npos ? p : p.substr(cut + 1));
    }
    return out;
  }
};

// Value names compare by the rule of the code page the key holds them in.
Value* find_value(Key& k, std::string_view name) {
  for (Value& v : k.values)
    if (names_equal(v.name, name, k.names)) return &v;
  return nullptr;
}

// Removes the value; false when the key has none of that name.
bool erase_value(Key& k, std::string_view name) {
  Value* v = find_value(k, name);
  if (!v) return false;
  k.values.erase(k.values.begin() + (v - k.values.data()));
  return true;
}

std::string serialise(const Tree& t, RegRoot root) {
  std::string out = "; VQL registry: ";
  out += root_name(root);
  out += "\n; Written by the platform layer; change it with the wreg command.\n";
  for (const auto& [sk, key] : t.keys) {
    if (!sk.empty()) {
      out += "\n[";
      out += escape_path(key.path);
      out += "]\n";
    }
    for (const Value& v : key.values) {
      out += format_reg_value_line(RegTextValue{v.name, v.type, v.dword, v.data});
      out += '\n';
    }
  }
  return out;
}

// A dword the registry wrote: always 8 hex digits. Fewer in the file are
// what is left of a line cut short ("dword:0" of "dword:00000001"), so the
// file form, unlike a line typed for the wreg tool, wants all eight.
bool whole_dword_line(std::string_view line) {
  const size_t colon = line.rfind(':');
  return colon != std::string_view::npos && trim(line.substr(colon + 1)).size() == 8;
}

// Parses the file's text. A damaged line does not cost the rest of the
// file: it is noted in *damage ("line N: why") and skipped, and so are the
// values under a damaged key line, which have no key to go to. Every file
// the registry writes ends with a line end: a last line without one is the
// end of a file cut short, and is damaged whatever it holds.
Tree parse_file(RegRoot root, std::string_view bytes, std::vector<std::string>* damage) {
  Tree t(root);
  Key* current = t.find("");
  size_t line_no = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t j = bytes.find('\n', i);
    size_t end = j == std::string_view::npos ? bytes.size() : j;
    std::string_view line = trim(bytes.substr(i, end - i));
    i = end + 1;
    ++line_no;
    if (j == std::string_view::npos) {
      if (damage) damage->push_back("line " + std::to_string(line_no) + ": cut short (the file ends without a line end)");
      break;
    }
    if (line.empty() || line.front() == ';') continue;
    std::string why;
    if (line.front() == '[' && line.back() == ']') {
      auto path = unescape_path(line.substr(1, line.size() - 2));
      if (!path || path->empty() || path->front() == '\\' || path->back() == '\\' ||
          path->find("\\\\") != std::string::npos || path->find('\0') != std::string::npos) {
        why = "bad key line";
      } else {
        t.create(*path);
        current = t.find(*path);
        continue;
      }
      current = nullptr;
      why += "; the values under it are skipped";
    } else if (auto v = parse_reg_value_line(line, &why); v && v->type == RegType::Dword && !whole_dword_line(line)) {
      if (!current) continue;
      why = "dword: wants 8 hex digits (cut short?)";
    } else if (v) {
      if (!current) continue;  // under a damaged key line, reported there
      if (Value* old = find_value(*current, v->name)) *old = Value{old->name, v->type, v->dword, v->data};
      else current->values.push_back(Value{v->name, v->type, v->dword, v->data});
      continue;
    } else if (!current) {
      continue;
    }
    if (damage) damage->push_back("line " + std::to_string(line_no) + ": " + why);
  }
  return t;
}

std::mutex reporter_mutex;
std::function<void(const std::string&)>& reporter() {
  static std::function<void(const std::string&)> r;
  return r;
}
std::vector<std::string>& pending_reports() {
  static std::vector<std::string> v;
  return v;
}

// A damaged registry file is said out loud: on standard error, and to the
// program's own error log when it installed a reporter.
void report_damage(const std::string& text) { report_settings_problem("registry", text); }

// How many damaged lines of one file are said one by one.
constexpr size_t kDamagedLinesSaid = 5;

// --- per-root state -------------------------------------------------------

struct RootState {
  std::mutex mutex;
  bool valid = false;  // bytes/tree hold the last parsed contents
  std::string bytes;
  Tree tree{RegRoot::Users};  // the parsed file while valid
  bool damaged = false;      // the parsed contents had damaged lines
  size_t damaged_lines = 0;  // how many
  bool empty_file = false;   // the file is there and holds no byte
  std::string last_failure;  // the last unreadable-file report, said once
  bool refusal_said = false;  // a change refused since the damage was last said
};

RootState& state(RegRoot r) {
  static RootState states[3];
  return states[static_cast<int>(r)];
}

fs::path registry_dir() { return vql_root() / "registry"; }
fs::path root_file(RegRoot r) { return registry_dir() / (std::string(root_name(r)) + ".reg"); }

// What a path stands for where nothing or a folder is expected: nullopt when
// nothing is there at all, else "" for what is wanted (a folder, when
// `folder`, else anything that is no link to nothing) or why it is not.
// A link is followed where it leads somewhere, since a site may keep its
// settings on another disk that way.
std::optional<std::string> what_stands_at(const fs::path& p, bool folder) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return p.string() + ": " + std::strerror(errno);
  }
  if (S_ISLNK(st.st_mode) && ::stat(p.c_str(), &st) != 0)
    return p.string() + ": a link to nothing (" + std::strerror(errno) + ")";
  if (folder && !S_ISDIR(st.st_mode)) return p.string() + ": not a folder";
  return std::string();
}

// Whether the root's file is absent the way a fresh site's is: the
// registry folder is a folder (or not there yet) and holds nothing of that
// name. A file or a link to nothing in place of the folder, a link to
// nothing in place of the file, is damage, not a fresh site: nullopt and why.
// Else whether the file is there.
std::optional<bool> file_there(RegRoot r, std::string* why) {
  const auto dir = what_stands_at(registry_dir(), true);
  if (!dir) return false;
  if (!dir->empty()) {
    *why = *dir;
    return std::nullopt;
  }
  const auto file = what_stands_at(root_file(r), false);
  if (!file) return false;
  if (!file->empty()) {
    *why = *file;
    return std::nullopt;
  }
  return true;
}

// Says, once until it changes, why the root's file cannot be read at all.
void unreadable(RootState& s, const std::string& why) {
  fail(why);
  if (why != s.last_failure) {
    s.last_failure = why;
    report_damage(why + "; its values cannot be read");
    s.refusal_said = false;  // a damage said anew: its refusal too
  }
  s.valid = false;
}

// Brings the cache up to the file. Called with the root's mutex held.
Tree* current_tree(RegRoot r, RootState& s) {
  fs::path file = root_file(r);
  std::string layout;
  const auto there = file_there(r, &layout);
  if (!there) {
    unreadable(s, layout);
    return nullptr;
  }
  bool missing = !*there;
  std::optional<std::string> bytes;
  if (!missing) bytes = profile_detail::read_host_file(file, &missing);
  if (!bytes) {
    if (!missing) {
      struct stat st {};
      const std::string why =
          errno == EFBIG && ::stat(file.c_str(), &st) == 0
              ? file.string() + ": " + std::to_string(st.st_size) + " bytes, more than a registry file holds (" +
                    std::to_string(kMaxSettingsFileBytes) + ")"
              : file.string() + ": " + std::strerror(errno) + " (not a readable regular file)";
      unreadable(s, why);
      return nullptr;
    }
    bytes.emplace();
  }
  s.last_failure.clear();
  // Every file the registry writes begins with its comment lines: a file that
  // is there with no byte in it was cut short, and whatever it held is lost.
  const bool empty_file = !missing && bytes->empty();
  if (empty_file && !s.empty_file) {
    report_damage(file.string() + ": the file is empty; its values cannot be read");
    s.refusal_said = false;
  }
  s.empty_file = empty_file;
  if (s.valid && *bytes == s.bytes) {
    if (!s.empty_file && !s.damaged) s.refusal_said = false;
    return &s.tree;
  }
  std::vector<std::string> damage;
  s.tree = parse_file(r, *bytes, &damage);
  s.bytes = std::move(*bytes);
  s.valid = true;
  s.damaged = !damage.empty();
  s.damaged_lines = damage.size();
  // Bytes read anew: whole, or damaged in a way said now, with its refusal.
  s.refusal_said = false;
  // The first few damaged lines are said one by one, the others in one line:
  // a file damaged all through would otherwise flood the error log.
  for (size_t i = 0; i < damage.size() && i < kDamagedLinesSaid; ++i)
    report_damage(file.string() + ": " + damage[i] + "; the rest of the file is read");
  if (damage.size() > kDamagedLinesSaid)
    report_damage(file.string() + ": " + std::to_string(damage.size() - kDamagedLinesSaid) +
                  " more damaged lines, not listed; the rest of the file is read");
  return &s.tree;
}

// Splits a '\' path into its keys: leading and trailing separators are
// dropped, empty names and NUL refused. "" is the root.
std::optional<std::string> normalise_path(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.find("\\\\") != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    fail("bad key path");
    return std::nullopt;
  }
  return std::string(path);
}

// Reads under the root's mutex: f(tree) with the file's current contents.
template <class F>
auto with_tree(RegRoot r, F f) -> decltype(f(std::declval<Tree&>())) {
  RootState& s = state(r);
  std::lock_guard lock(s.mutex);
  Tree* t = current_tree(r, s);
  if (!t) return {};
  return f(*t);
}

// Changes under the root's mutex and the file's lock: f(tree) returns false
// to fail; *changed says whether the file must be written.
template <class F>
bool change_tree(RegRoot r, F f) {
  RootState& s = state(r);
  std::lock_guard lock(s.mutex);
  fs::path dir = registry_dir();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    fail(dir.string() + ": " + std::strerror(errno));
    return false;
  }
  fs::path file = root_file(r);
  profile_detail::PathLock file_lock(file);
  if (!file_lock.locked()) {
    fail(file.string() + ": cannot take the write lock");
    return false;
  }
  Tree* t = current_tree(r, s);
  // A file that cannot be read whole is never written over, by any writer:
  // what it held (all of an empty or unreadable file, the damaged lines of
  // a damaged one) would be lost for good, and a guard it held would read
  // as never set. Changes fail until it is mended or removed by hand; a
  // change that writes nothing (a key that is there already) still passes.
  std::optional<std::string> why;
  if (!t) why = last_error;
  else if (s.empty_file) why = file.string() + ": the file is empty";
  else if (s.damaged) why = file.string() + ": the file has damaged lines";
  if (why) {
    bool changed = false;
    if (t) {
      Tree copy = *t;
      if (!f(copy, changed)) return false;
      if (!changed) return true;
    }
    fail(*why + "; nothing is written over it until it is mended or removed by hand");
    if (!s.refusal_said) {
      s.refusal_said = true;
      report_damage(root_file(r).string() + ": not written to: a registry file that cannot be read whole is left as "
                    "it is until it is mended or removed by hand");
    }
    return false;
  }
  bool changed = false;
  if (!f(*t, changed)) return false;
  if (!changed) return true;
  std::string out = serialise(*t, r);
  if (!profile_detail::write_host_file_atomic(file, out, mode_t{0600})) {
    fail(file.string() + ": cannot write: " + std::strerror(errno));
    s.valid = false;
    return false;
  }
  s.bytes = std::move(out);
  return true;
}

const char* type_name(RegType t) {
  switch (t) {
    case RegType::Dword: return "DWORD";
    case RegType::Sz: return "SZ";
    case RegType::Binary: return "BINARY";
  }
  return "?";
}

// The value of the right type, copied out, or nullopt (with the reason).
std::optional<Value> get_value(RegRoot r, const std::string& path, std::string_view name,
                               std::optional<RegType> want) {
  return with_tree(r, [&](Tree& t) -> std::optional<Value> {
    Key* k = t.find(path);
    if (!k) {
      fail("key not found");
      return std::nullopt;
    }
    Value* v = find_value(*k, name);
    if (!v) {
      fail("value not found");
      return std::nullopt;
    }
    if (want && v->type != *want) {
      fail(std::string("the value is of type ") + type_name(v->type));
      return std::nullopt;
    }
    return *v;
  });
}

bool set_value(RegRoot r, const std::string& path, std::string_view name, RegType type,
               uint32_t dword, std::string_view data) {
  return change_tree(r, [&](Tree& t, bool& changed) {
    Key* k = t.find(path);
    if (!k) {
      fail("key not found");
      return false;
    }
    Value* v = find_value(*k, name);
    if (!v) {
      k->values.push_back(Value{std::string(name), type, dword, std::string(data)});
      changed = true;
    } else if (v->type != type || v->dword != dword || v->data != data) {
      v->type = type;
      v->dword = dword;
      v->data = std::string(data);
      changed = true;
    }
    return true;
  });
}

}  // namespace

std::string reg_last_error() { return last_error; }

void report_settings_problem(std::string_view who, const std::string& text) {
  std::fprintf(stderr, "%.*s: %s\n", int(who.size()), who.data(), text.c_str());
  std::function<void(const std::string&)> report;
  {
    std::lock_guard lock(reporter_mutex);
    report = reporter();
    // Said before the program has its log: kept for the log (a few only).
    if (!report && pending_reports().size() < 16) pending_reports().push_back(text);
  }
  // Called without the lock: the program's log may read settings itself.
  if (report) report(text);
}

std::optional<std::string> reg_root_unreadable(RegRoot r) {
  RootState& s = state(r);
  std::lock_guard lock(s.mutex);
  if (!current_tree(r, s)) return last_error;
  const std::string file = root_file(r).string();
  if (s.empty_file) return file + ": the file is empty";
  if (s.damaged)
    return file + ": " + std::to_string(s.damaged_lines) + (s.damaged_lines == 1 ? " damaged line" : " damaged lines");
  return std::nullopt;
}

bool reg_root_file_exists(RegRoot r) {
  std::string why;
  return file_there(r, &why).value_or(true);
}

bool reg_value_names_equal(RegRoot root, std::string_view path, std::string_view a, std::string_view b) {
  auto p = normalise_path(path);
  return names_equal(a, b, p ? value_name_code_page(root, *p) : NameCodePage::Utf8);
}

std::optional<uint32_t> reg_read_guard(RegRoot root, std::string_view path, std::string_view name, uint32_t absent,
                                       std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (auto unreadable = reg_root_unreadable(root)) {
    *why = *unreadable;
    return std::nullopt;
  }
  auto p = normalise_path(path);
  if (!p) {
    *why = last_error;
    return std::nullopt;
  }
  auto v = get_value(root, *p, name, std::nullopt);
  if (!v) {
    // Not there (the key or the value), in a file read whole: its default.
    if (auto again = reg_root_unreadable(root)) {
      *why = *again;
      return std::nullopt;
    }
    return absent;
  }
  if (v->type != RegType::Dword) {
    *why = std::string(root_name(root)) + "\\" + *p + ": \"" + std::string(name) + "\" is stored as " +
           type_name(v->type) + ", not as a DWORD number";
    return std::nullopt;
  }
  return v->dword;
}

void set_registry_damage_reporter(std::function<void(const std::string&)> report) {
  std::vector<std::string> pending;
  {
    std::lock_guard lock(reporter_mutex);
    reporter() = report;
    if (report) pending.swap(pending_reports());
  }
  for (const std::string& text : pending) report(text);
}

std::optional<RegTextValue> parse_reg_value_line(std::string_view line, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  line = trim(line);
  RegTextValue v;
  if (!line.empty() && line.front() == '@') {
    line.remove_prefix(1);
  } else {
    auto name = unquote(line, error);
    if (!name) return std::nullopt;
    v.name = std::move(*name);
  }
  line = trim(line);
  if (line.empty() || line.front() != '=') {
    *error = "'=' expected after the value name";
    return std::nullopt;
  }
  line = trim(line.substr(1));
  if (!line.empty() && line.front() == '"') {
    auto text = unquote(line, error);
    if (!text) return std::nullopt;
    if (!trim(line).empty()) {
      *error = "text after the closing quote";
      return std::nullopt;
    }
    v.type = RegType::Sz;
    v.data = std::move(*text);
    return v;
  }
  if (starts_with_nocase(line, "dword:")) {
    std::string_view digits = trim(line.substr(6));
    if (digits.empty() || digits.size() > 8) {
      *error = "dword: wants 1 to 8 hex digits";
      return std::nullopt;
    }
    uint32_t d = 0;
    for (char c : digits) {
      if (hex_digit(c) < 0) {
        *error = "dword: wants 1 to 8 hex digits";
        return std::nullopt;
      }
      d = d * 16 + static_cast<uint32_t>(hex_digit(c));
    }
    v.type = RegType::Dword;
    v.dword = d;
    return v;
  }
  if (starts_with_nocase(line, "hex:")) {
    std::string_view rest = line.substr(4);
    v.type = RegType::Binary;
    while (true) {
      rest = trim(rest);
      if (rest.empty()) break;
      if (rest.size() < 2 || hex_digit(rest[0]) < 0 || hex_digit(rest[1]) < 0) {
        *error = "hex: wants bytes as two hex digits separated by commas";
        return std::nullopt;
      }
      v.data += static_cast<char>(hex_digit(rest[0]) * 16 + hex_digit(rest[1]));
      rest = trim(rest.substr(2));
      if (rest.empty()) break;
      if (rest.front() != ',') {
        *error = "hex: wants bytes as two hex digits separated by commas";
        return std::nullopt;
      }
      rest.remove_prefix(1);
      if (trim(rest).empty()) {
        *error = "hex: ends with a comma";
        return std::nullopt;
      }
    }
    return v;
  }
  *error = "the value must be \"text\", dword:xxxxxxxx or hex:aa,bb";
  return std::nullopt;
}

std::string format_reg_value_line(const RegTextValue& v) {
  std::string out = quote(v.name) + "=";
  switch (v.type) {
    case RegType::Dword: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
      out += buf;
      break;
    }
    case RegType::Sz:
      out += quote(v.data);
      break;
    case RegType::Binary:
      out += "hex:";
      for (size_t i = 0; i < v.data.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(v.data[i]);
        if (i) out += ',';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      break;
  }
  return out;
}

std::optional<RegRoot> parse_reg_root(std::string_view name) {
  if (names_equal(name, "HKEY_USERS") || names_equal(name, "HKU")) return RegRoot::Users;
  if (names_equal(name, "HKEY_LOCAL_MACHINE") || names_equal(name, "HKLM")) return RegRoot::LocalMachine;
  if (names_equal(name, "HKEY_CURRENT_USER") || names_equal(name, "HKCU")) return RegRoot::CurrentUser;
  return std::nullopt;
}

std::optional<RegKey> RegKey::open(RegRoot root, std::string_view path, bool create) {
  auto p = normalise_path(path);
  if (!p) return std::nullopt;
  if (create) {
    bool ok = change_tree(root, [&](Tree& t, bool& changed) {
      changed = t.create(*p);
      return true;
    });
    if (!ok) return std::nullopt;
  } else {
    bool found = with_tree(root, [&](Tree& t) {
      if (t.find(*p)) return true;
      fail("key not found");
      return false;
    });
    if (!found) return std::nullopt;
  }
  return RegKey(root, *p);
}

bool RegKey::key_exists(RegRoot root, std::string_view path) {
  auto p = normalise_path(path);
  if (!p) return false;
  return with_tree(root, [&](Tree& t) { return t.find(*p) != nullptr; });
}

bool RegKey::delete_key(RegRoot root, std::string_view path) {
  auto p = normalise_path(path);
  if (!p) return false;
  if (p->empty()) {
    fail("a root key cannot be deleted");
    return false;
  }
  return change_tree(root, [&](Tree& t, bool& changed) {
    std::string base = sort_key(*p);
    auto it = t.keys.find(base);
    if (it == t.keys.end()) {
      fail("key not found");
      return false;
    }
    it = t.keys.erase(it);
    base += '\0';
    while (it != t.keys.end() && it->first.compare(0, base.size(), base) == 0)
      it = t.keys.erase(it);
    changed = true;
    return true;
  });
}

std::optional<uint32_t> RegKey::read_dword(std::string_view name) const {
  auto v = get_value(root_, path_, name, RegType::Dword);
  if (!v) return std::nullopt;
  return v->dword;
}

std::optional<std::string> RegKey::read_string(std::string_view name) const {
  auto v = get_value(root_, path_, name, RegType::Sz);
  if (!v) return std::nullopt;
  return std::move(v->data);
}

std::optional<std::vector<uint8_t>> RegKey::read_binary(std::string_view name) const {
  auto v = get_value(root_, path_, name, RegType::Binary);
  if (!v) return std::nullopt;
  return std::vector<uint8_t>(v->data.begin(), v->data.end());
}

std::optional<size_t> RegKey::read_binary(std::string_view name, void* buf, size_t cap) const {
  auto v = get_value(root_, path_, name, RegType::Binary);
  if (!v) return std::nullopt;
  if (v->data.size() > cap) {
    fail("the value is " + std::to_string(v->data.size()) + " bytes, more than the buffer holds");
    return std::nullopt;
  }
  if (!v->data.empty()) std::memcpy(buf, v->data.data(), v->data.size());
  return v->data.size();
}

std::optional<RegType> RegKey::value_type(std::string_view name) const {
  auto v = get_value(root_, path_, name, std::nullopt);
  if (!v) return std::nullopt;
  return v->type;
}

bool RegKey::write_dword(std::string_view name, uint32_t v) {
  return set_value(root_, path_, name, RegType::Dword, v, {});
}

bool RegKey::write_string(std::string_view name, std::string_view v) {
  return set_value(root_, path_, name, RegType::Sz, 0, v);
}

bool RegKey::write_binary(std::string_view name, const void* data, size_t n) {
  std::string_view bytes(n ? static_cast<const char*>(data) : "", n);
  return set_value(root_, path_, name, RegType::Binary, 0, bytes);
}

bool RegKey::delete_value(std::string_view name) {
  return change_tree(root_, [&](Tree& t, bool& changed) {
    Key* k = t.find(path_);
    if (!k) {
      fail("key not found");
      return false;
    }
    if (erase_value(*k, name)) {
      changed = true;
      return true;
    }
    fail("value not found");
    return false;
  });
}

std::vector<std::string> RegKey::subkeys() const {
  return with_tree(root_, [&](Tree& t) {
    if (!t.find(path_)) return std::vector<std::string>{};
    return t.children(path_);
  });
}

std::vector<std::string> RegKey::value_names() const {
  return with_tree(root_, [&](Tree& t) {
    std::vector<std::string> out;
    if (Key* k = t.find(path_))
      for (const Value& v : k->values) out.push_back(v.name);
    return out;
  });
}

void RegBatch::write_dword(std::string_view path, std::string_view name, uint32_t v) {
  edits_.push_back(Edit{std::string(path), std::string(name), false, RegType::Dword, v, {}});
}

void RegBatch::write_string(std::string_view path, std::string_view name, std::string_view v) {
  edits_.push_back(Edit{std::string(path), std::string(name), false, RegType::Sz, 0, std::string(v)});
}

void RegBatch::write_binary(std::string_view path, std::string_view name, const void* data, size_t n) {
  std::string bytes(n ? static_cast<const char*>(data) : "", n);
  edits_.push_back(Edit{std::string(path), std::string(name), false, RegType::Binary, 0, std::move(bytes)});
}

void RegBatch::delete_value(std::string_view path, std::string_view name) {
  edits_.push_back(Edit{std::string(path), std::string(name), true, RegType::Sz, 0, {}});
}

bool RegBatch::commit(RegRoot root) const {
  // Every path is checked before anything is touched.
  std::vector<std::string> paths;
  paths.reserve(edits_.size());
  for (const Edit& e : edits_) {
    auto p = normalise_path(e.path);
    if (!p) return false;
    paths.push_back(std::move(*p));
  }
  return change_tree(root, [&](Tree& t, bool& changed) {
    // The edits go to a copy, which replaces the cached tree only once the
    // whole batch is applied; the file is then written once.
    Tree next = t;
    for (size_t i = 0; i < edits_.size(); ++i) {
      const Edit& e = edits_[i];
      if (e.remove) {
        Key* k = next.find(paths[i]);
        if (k && erase_value(*k, e.name)) changed = true;
        continue;
      }
      changed = next.create(paths[i]) || changed;
      Key* k = next.find(paths[i]);
      Value* v = find_value(*k, e.name);
      if (!v) {
        k->values.push_back(Value{e.name, e.type, e.dword, e.data});
        changed = true;
      } else if (v->type != e.type || v->dword != e.dword || v->data != e.data) {
        v->type = e.type;
        v->dword = e.dword;
        v->data = e.data;
        changed = true;
      }
    }
    if (changed) t = std::move(next);
    return true;
  });
}

}  // namespace plat
