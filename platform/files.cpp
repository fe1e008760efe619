// Windows paths, drives and files on the host file system.
//
// A Windows path is parsed into a drive letter and a list of components,
// checked for what Windows would refuse (and for "..", which must never let a
// path climb out of its drive), and mapped to $VQL_ROOT/<DRIVE>/... one
// component at a time: a component that exists in another case resolves to
// the entry on disk, so every spelling of a name reaches the same file, and a
// new component keeps the case it was given.
#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/block_devices.h"
#include "platform/host_settings.h"
#include "platform/recording_faults.h"
#include "platform/text.h"
#include "platform/tree_nofollow.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#ifndef VQL_DEFAULT_ROOT
#define VQL_DEFAULT_ROOT "var"
#endif

namespace plat {

namespace fs = std::filesystem;

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int retry_eintr_open(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// What stands refused in the place of a program's own file.
enum class Refusal { Link, SecondName, OtherOwner };

// Said once per file, reason and process on standard error: the refusal
// leaves the program working, and a log written on every line would say it
// every line.
void report_refused(std::string_view name, const fs::path& host, Refusal why) {
  static std::mutex mu;
  static std::vector<std::pair<std::string, Refusal>> said;
  {
    std::lock_guard lk(mu);
    const std::pair<std::string, Refusal> key{host.string(), why};
    if (std::find(said.begin(), said.end(), key) != said.end()) return;
    said.push_back(key);
  }
  const char* reason = why == Refusal::Link         ? "a symbolic link stands in its place"
                       : why == Refusal::SecondName ? "the file has a second name (another link to it)"
                                                    : "another user owns the file, and it would hold secrets";
  std::fprintf(stderr, "platform: %.*s is not written: %s (%s)\n", int(name.size()), name.data(), reason,
               host.c_str());
}

// A parsed Windows path: drive letter (upper case) and its components below
// the drive's root, as spelled by the caller.
struct WinPath {
  char drive = 'C';
  std::vector<std::string> parts;
};

// Characters Windows refuses in a file name. The separators are handled
// before this is asked, the drive colon too.
bool forbidden_in_name(unsigned char c) {
  if (c < 0x20) return true;  // controls, NUL among them
  switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

// The process's current Windows directory, always in absolute form. Held in
// a function-local static so that code running at static initialisation can
// already use paths.
struct CurrentDir {
  std::mutex mutex;
  WinPath path{'C', {}};
};
CurrentDir& current() {
  static CurrentDir c;
  return c;
}

// Splits the text after the drive part into components, dropping "." and
// empty ones. False on "..", NUL or a forbidden character. Windows drops the
// periods and spaces that end a name ("Bottom.ini." is "Bottom.ini"), so they
// are dropped here too; a name made only of them is refused.
bool split_components(std::string_view s, std::vector<std::string>& out) {
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = i;
    while (j < s.size() && !is_sep(s[j])) ++j;
    std::string_view part = s.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (part == "..") return false;
      for (char c : part)
        if (forbidden_in_name(static_cast<unsigned char>(c))) return false;
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
      if (part.empty()) return false;
      out.emplace_back(part);
    }
    i = j + 1;
  }
  return true;
}

std::optional<WinPath> parse(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.find('\0') != std::string_view::npos) return std::nullopt;
  // "\\server\share\..." (and the device forms "\\.\", "\\?\"): not served.
  if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) return std::nullopt;

  WinPath cwd;
  {
    auto& c = current();
    std::lock_guard lock(c.mutex);
    cwd = c.path;
  }
  WinPath p;
  std::string_view rest = s;
  if (s.size() >= 2 && s[1] == ':' && is_drive_letter(s[0])) {
    p.drive = ascii_upper(s[0]);
    rest = s.substr(2);
    if (rest.empty() || !is_sep(rest[0])) {
      // "C:name": relative to the current directory when it is on that
      // drive, else to the drive's root.
      if (p.drive == cwd.drive) p.parts = cwd.parts;
    }
  } else if (is_sep(s[0])) {
    p.drive = cwd.drive;  // "\name": the root of the current drive
  } else {
    p = cwd;  // relative to the current directory
  }
  if (!split_components(rest, p.parts)) return std::nullopt;
  return p;
}

std::string to_windows(const WinPath& p, char drive_spelling) {
  std::string out;
  out += drive_spelling;
  out += ":\\";
  for (size_t i = 0; i < p.parts.size(); ++i) {
    if (i) out += '\\';
    out += p.parts[i];
  }
  return out;
}

// The entry of folder `dir` that is `name` without regard to ASCII case. An
// exact match wins; among several others the smallest name, so that every
// caller picks the same one.
std::optional<std::string> find_entry(const fs::path& dir, const std::string& name) {
  struct stat st;
  fs::path exact = dir / name;
  if (::lstat(exact.c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (ascii_iequals(n, name) && (!found || n < *found)) found = std::string(n);
  }
  ::closedir(d);
  return found;
}

fs::path drive_root(char upper_drive) { return vql_root() / std::string(1, upper_drive); }

fs::path resolve(const WinPath& p) {
  fs::path host = drive_root(p.drive);
  bool exists = true;  // once a component is missing, the rest are new too
  for (const auto& part : p.parts) {
    if (exists) {
      if (auto e = find_entry(host, part)) {
        host /= *e;
        continue;
      }
      exists = false;
    }
    host /= part;
  }
  return host;
}

bool stat_path(std::string_view win_path, struct stat& st) {
  auto h = host_path(win_path);
  return h && ::stat(h->c_str(), &st) == 0;
}

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= size_t(w);
  }
  return true;
}

// write_all, unless a test gave a fault for the write (set_write_fault): then
// its part is written and the write fails with its error, as on a drive that
// fills in the middle of a write.
bool write_all_or_fault(int fd, const char* data, size_t n) {
  if (auto fault = write_fault(fd, n)) {
    const size_t k = fault->allow < n ? fault->allow : n;
    if (k > 0 && !write_all(fd, data, k)) return false;
    if (k == n) return true;
    errno = fault->error;
    return false;
  }
  return write_all(fd, data, n);
}

void fsync_dir(const fs::path& dir) {
  int fd = retry_eintr_open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The temporary file of replace_file_atomic: "." + name + ".~tmp" + 16 hex digits.
constexpr std::string_view kTempMark = ".~tmp";
bool is_replace_temp(std::string_view n) {
  if (n.size() < 1 + kTempMark.size() + 16 || n.front() != '.') return false;
  std::string_view tail = n.substr(n.size() - 16);
  if (n.substr(n.size() - 16 - kTempMark.size(), kTempMark.size()) != kTempMark) return false;
  return std::all_of(tail.begin(), tail.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

std::string random_suffix() {
  thread_local std::mt19937_64 rng{(uint64_t(std::random_device{}()) << 32) ^
                                   std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

// Writes a whole file through a temporary file beside it and a rename. A
// link in the file's place is refused: the rename would put a new file in
// the link's place with what was read through it, and a reader would take
// the link's file for the one written.
bool replace_atomic(std::string_view name, const fs::path& target, std::string_view bytes,
                    std::optional<unsigned> mode, bool sync_folder) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  struct stat dst;
  if (::stat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) return false;
  struct stat old;
  const bool exists = ::lstat(target.c_str(), &old) == 0;
  if (exists && S_ISLNK(old.st_mode)) {
    report_refused(name, target, Refusal::Link);
    errno = ELOOP;
    return false;
  }
  if (exists && !S_ISREG(old.st_mode)) {  // never replace a folder
    errno = EISDIR;
    return false;
  }
  // The temporary file is made with the mode asked for, else with the
  // ordinary creation mode (so the process's umask applies) and an existing
  // file's mode carried over.
  const mode_t final_mode = mode ? mode_t(*mode) : exists ? (old.st_mode & 07777) : 0;
  const bool set_mode = mode || exists;
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir / ("." + target.filename().string() + std::string(kTempMark) + random_suffix());
    fd = retry_eintr_open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, set_mode ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = (!set_mode || ::fchmod(fd, final_mode) == 0) && write_all_or_fault(fd, bytes.data(), bytes.size());
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    const int err = errno;
    ::unlink(tmp.c_str());
    errno = err;
    return false;
  }
  if (sync_folder) fsync_dir(dir);
  return true;
}

// Moves a regular file to a place on another file system without replacing
// anything there: copy into a new file, flush, then remove the source.
bool copy_then_unlink(const fs::path& from, const fs::path& to) {
  int in = host::open_regular(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  int out = retry_eintr_open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) { ok = false; break; }
    if (r == 0) break;
    if (!write_all(out, buf, size_t(r))) { ok = false; break; }
  }
  if (ok && ::fsync(out) != 0) ok = false;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(to.c_str());
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

// Windows wildcard match without regard to ASCII case: '*' any run, '?' one
// character (a whole UTF-8 sequence). "*.*" matches every name, as it does
// on Windows, names without a dot included.
size_t utf8_len(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  return std::min(n, s.size() - i);
}

bool wildcard_match(std::string_view pat, std::string_view name) {
  if (pat == "*" || pat == "*.*") return true;
  size_t p = 0, n = 0;
  size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star_p = ++p;
      star_n = n;
    } else if (p < pat.size() && pat[p] == '?') {
      ++p;
      n += utf8_len(name, n);
    } else if (p < pat.size() && ascii_lower(pat[p]) == ascii_lower(name[n])) {
      ++p;
      ++n;
    } else if (star_p != std::string_view::npos) {
      p = star_p;
      star_n += utf8_len(name, star_n);
      n = star_n;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

struct DriveOverrides {
  std::mutex mutex;
  std::array<std::optional<DriveType>, 26> type;
  std::array<std::optional<DiskSpace>, 26> space;
  std::array<std::optional<uint64_t>, 26> quota;
};
DriveOverrides& drive_overrides() {
  static DriveOverrides o;
  return o;
}

int drive_index(char letter) {
  return is_drive_letter(letter) ? ascii_upper(letter) - 'A' : -1;
}

// Sets the drive's entry in one table of the overrides (nothing for a letter
// that names no drive).
template <class T>
void set_drive_override(char letter, std::array<std::optional<T>, 26> DriveOverrides::*table, T value) {
  int i = drive_index(letter);
  if (i < 0) return;
  auto& o = drive_overrides();
  std::lock_guard lock(o.mutex);
  (o.*table)[size_t(i)] = value;
}

}  // namespace

fs::path vql_root() {
  const char* r = std::getenv("VQL_ROOT");
  if (r && *r) return fs::path(r);
  return fs::path(VQL_DEFAULT_ROOT);
}

std::optional<fs::path> host_path(std::string_view win_path) {
  auto p = parse(win_path);
  if (!p) return std::nullopt;
  return resolve(*p);
}

std::optional<std::string> full_path(std::string_view win_path) {
  auto p = parse(win_path);
  if (!p) return std::nullopt;
  char spelling = p->drive;
  if (win_path.size() >= 2 && win_path[1] == ':') spelling = win_path[0];
  return to_windows(*p, spelling);
}

std::optional<std::string> long_path_name(std::string_view win_path) {
  auto p = parse(win_path);
  if (!p) return std::nullopt;
  fs::path host = drive_root(p->drive);
  WinPath stored{p->drive, {}};
  for (const auto& part : p->parts) {
    auto e = find_entry(host, part);
    if (!e) return std::nullopt;
    host /= *e;
    stored.parts.push_back(*e);
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return std::nullopt;
  char spelling = p->drive;
  if (win_path.size() >= 2 && win_path[1] == ':') spelling = win_path[0];
  return to_windows(stored, spelling);
}

bool set_current_dir(std::string_view win_dir) {
  auto p = parse(win_dir);
  if (!p) return false;
  struct stat st;
  if (::stat(resolve(*p).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  auto& c = current();
  std::lock_guard lock(c.mutex);
  c.path = *p;
  return true;
}

std::string current_dir() {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  return to_windows(c.path, c.path.drive);
}

std::string windows_dir() { return "C:\\Windows"; }
std::string fonts_dir() { return "C:\\Windows\\Fonts"; }
std::string templates_dir() { return "C:\\Windows\\ShellNew"; }
std::string temp_dir() { return "C:\\Windows\\Temp"; }
std::string program_dir() {
  const char* d = std::getenv("VQL_PROGRAM_DIR");
  if (d && *d) return d;
  return "C:\\Vql-Video";
}

std::string in_windows_dir(std::string_view name) {
  bool absolute = (name.size() >= 2 && name[1] == ':' && is_drive_letter(name[0])) ||
                  (!name.empty() && is_sep(name[0]));
  if (absolute) return std::string(name);
  return path_join(windows_dir(), name);
}

std::string path_join(std::string_view dir, std::string_view name) {
  while (!name.empty() && is_sep(name.front())) name.remove_prefix(1);
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  while (!out.empty() && is_sep(out.back())) out.pop_back();
  out += '\\';
  out += name;
  return out;
}

// The part before the last separator, as ExtractFileDir gives it: the root
// keeps its separator ("C:\A" -> "C:\"); a bare name has no folder ("").
std::string path_parent(std::string_view win_path) {
  size_t cut = win_path.find_last_of("\\/");
  bool has_drive = win_path.size() >= 2 && win_path[1] == ':' && is_drive_letter(win_path[0]);
  if (cut == std::string_view::npos) return has_drive ? std::string(win_path.substr(0, 2)) : "";
  size_t root_end = has_drive ? 3 : 1;  // "C:\" or "\"
  if (cut + 1 <= root_end) return std::string(win_path.substr(0, cut + 1));
  return std::string(win_path.substr(0, cut));
}

std::string path_name(std::string_view win_path) {
  size_t cut = win_path.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    if (win_path.size() >= 2 && win_path[1] == ':' && is_drive_letter(win_path[0]))
      return std::string(win_path.substr(2));
    return std::string(win_path);
  }
  return std::string(win_path.substr(cut + 1));
}

bool file_exists(std::string_view win_path) {
  struct stat st;
  return stat_path(win_path, st) && S_ISREG(st.st_mode);
}

bool file_within(std::string_view win_folder, std::string_view win_path) {
  auto folder = host_path(win_folder);
  auto file = host_path(win_path);
  if (!folder || !file) return false;
  std::error_code ec;
  const fs::path real_folder = fs::canonical(*folder, ec);
  if (ec) return false;
  const fs::path real_file = fs::canonical(*file, ec);
  if (ec || !fs::is_regular_file(real_file, ec)) return false;
  // Inside: the folder's components are a leading part of the file's.
  auto f = real_file.begin();
  for (const auto& part : real_folder) {
    if (f == real_file.end() || *f != part) return false;
    ++f;
  }
  return f != real_file.end();
}

bool directory_exists(std::string_view win_path) {
  struct stat st;
  return stat_path(win_path, st) && S_ISDIR(st.st_mode);
}

bool create_directory(std::string_view win_path) {
  auto p = parse(win_path);
  if (!p || p->parts.empty()) return false;  // the drive itself is not made here
  return ::mkdir(resolve(*p).c_str(), 0777) == 0;
}

namespace {
std::optional<DriveType> configured_drive_type(char letter);

// The drive that holds the Windows folder is there wherever the system runs;
// a new site's root may not hold its folder yet. False when the site says the
// drive is absent (errno ENODEV) or its folder cannot be made (errno as mkdir
// left it).
bool make_system_drive(char drive) {
  const std::string win = windows_dir();
  if (drive != ascii_upper(win[0])) {
    errno = ENOENT;
    return false;
  }
  std::optional<DriveType> set;
  {
    auto& o = drive_overrides();
    std::lock_guard lock(o.mutex);
    set = o.type[size_t(drive - 'A')];
  }
  if (!set) set = configured_drive_type(drive);
  if (set == DriveType::Absent) {
    errno = ENODEV;
    return false;
  }
  struct stat st;
  if (::mkdir(drive_root(drive).c_str(), 0777) == 0) return true;
  return errno == EEXIST && ::stat(drive_root(drive).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

bool create_directories(std::string_view win_path) {
  auto p = parse(win_path);
  if (!p) {
    errno = EINVAL;
    return false;
  }
  struct stat st;
  if (::stat(drive_root(p->drive).c_str(), &st) != 0) {
    if (!make_system_drive(p->drive)) return false;
  } else if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  WinPath level{p->drive, {}};
  for (const auto& part : p->parts) {
    level.parts.push_back(part);
    fs::path h = resolve(level);
    if (::mkdir(h.c_str(), 0777) != 0) {
      // Made meanwhile by someone else, or already there: fine if a folder.
      if (errno != EEXIST) return false;
      if (::stat(h.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;  // a file in the way
        return false;
      }
    }
  }
  return true;
}

bool delete_file(std::string_view win_path) {
  auto h = host_path(win_path);
  if (!h) return false;
  struct stat st;
  if (::lstat(h->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(h->c_str()) == 0;
}

bool restrict_to_owner(std::string_view win_path) {
  auto h = host_path(win_path);
  if (!h) return false;
  // Opened without following a link, and the mode set on what was opened:
  // the name cannot be swapped for another file between the test and the change.
  int fd = host::open_regular(h->c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP) report_refused(win_path, *h, Refusal::Link);
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && st.st_uid != ::geteuid()) {
    report_refused(win_path, *h, Refusal::OtherOwner);
    ok = false;
  }
  if (ok) ok = (st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return ok;
}

bool remove_directory(std::string_view win_path) {
  auto p = parse(win_path);
  if (!p || p->parts.empty()) return false;  // never the drive itself
  return ::rmdir(resolve(*p).c_str()) == 0;
}

bool rename_file(std::string_view from, std::string_view to) {
  auto pf = parse(from);
  auto pt = parse(to);
  if (!pf || !pt || pf->parts.empty() || pt->parts.empty()) return false;
  fs::path hf = resolve(*pf);
  fs::path ht = resolve(*pt);
  struct stat st;
  if (::lstat(hf.c_str(), &st) != 0) return false;
  if (hf == ht) {
    // The same entry: only a change of case is a rename ("a.txt" -> "A.TXT").
    if (pt->parts.back() == hf.filename().string()) return false;
    ht = ht.parent_path() / pt->parts.back();
  }
  if (::renameat2(AT_FDCWD, hf.c_str(), AT_FDCWD, ht.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EXDEV) {
    // Another file system: files are copied, folders are not moved (as MoveFile).
    return S_ISREG(st.st_mode) && copy_then_unlink(hf, ht);
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // The file system cannot rename without replacing: link refuses an existing
  // target just the same. Folders cannot be linked; for them the test and the
  // rename are two steps.
  if (S_ISDIR(st.st_mode)) {
    if (::lstat(ht.c_str(), &st) == 0) return false;
    return ::rename(hf.c_str(), ht.c_str()) == 0;
  }
  if (::link(hf.c_str(), ht.c_str()) != 0) return false;
  ::unlink(hf.c_str());
  return true;
}

bool replace_file_atomic(std::string_view win_path, std::string_view bytes) {
  auto p = parse(win_path);
  if (!p || p->parts.empty()) return false;
  return replace_atomic(win_path, resolve(*p), bytes, std::nullopt, true);
}

// The platform's own files (ini and registry files, state) flush the file
// itself, as they always did; the folder is not flushed on every write.
bool replace_host_file_atomic(const fs::path& host, std::string_view bytes, std::optional<unsigned> mode) {
  return replace_atomic(host.string(), host, bytes, mode, false);
}

bool replace_user_file(const fs::path& host, std::string_view bytes) {
  fs::path target = host;
  std::error_code ec;
  if (fs::is_symlink(host, ec)) {
    target = fs::weakly_canonical(host, ec);
    if (ec) return false;
  }
  return replace_atomic(host.string(), target, bytes, std::nullopt, true);
}

std::optional<std::string> read_file(std::string_view win_path, uint64_t max_bytes) {
  auto f = File::open(win_path, File::Mode::Read);
  if (!f) return std::nullopt;
  std::string out;
  const int64_t sz = f->size();
  if (sz > 0 && uint64_t(sz) > max_bytes) {
    errno = EFBIG;
    return std::nullopt;
  }
  if (sz > 0) out.reserve(size_t(sz));
  char buf[1 << 16];
  for (;;) {
    // Never more than one byte past the bound: enough to tell a file that grew.
    const uint64_t room = max_bytes - std::min<uint64_t>(max_bytes, out.size()) + 1;
    int64_t r = f->read(buf, size_t(std::min<uint64_t>(sizeof buf, room)));
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    out.append(buf, size_t(r));
    if (out.size() > max_bytes) {
      errno = EFBIG;
      return std::nullopt;
    }
  }
  return out;
}

bool append_file(std::string_view win_path, std::string_view bytes) {
  auto f = File::open(win_path, File::Mode::Append);
  if (!f) return false;
  if (f->write(bytes.data(), bytes.size()) != int64_t(bytes.size())) return false;
  f->close();
  return true;
}

bool append_host_file(const fs::path& host, std::string_view bytes) {
  auto f = File::open_host(host, File::Mode::Append);
  if (!f) return false;
  if (f->write(bytes.data(), bytes.size()) != int64_t(bytes.size())) return false;
  f->close();
  return true;
}

std::optional<uint64_t> file_size(std::string_view win_path) {
  struct stat st;
  if (!stat_path(win_path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
  return uint64_t(st.st_size);
}

namespace {

// The entries of an open folder matching the pattern, sorted without regard
// to ASCII case (ties in byte order); the folder is closed. With `details`
// every entry is looked up for its size and time; without, an entry whose
// kind the folder records is taken as it stands, and the others (links,
// unknown kinds) are looked up so that a link counts as what it leads to,
// and a broken one not at all. With `as_stands` nothing is followed: a link
// is reported as a link.
std::vector<DirEntry> read_entries(DIR* d, std::string_view pattern, bool details, bool as_stands) {
  std::vector<DirEntry> out;
  int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (is_replace_temp(n)) continue;  // a replacement under way is not a file yet
    // No Windows path can name an entry holding a backslash: it would be taken
    // for a folder and its file, another entry altogether.
    if (n.find('\\') != std::string_view::npos) continue;
    if (!wildcard_match(pattern, n)) continue;
    DirEntry de;
    if (!details && (e->d_type == DT_DIR || e->d_type == DT_REG)) {
      de.is_dir = e->d_type == DT_DIR;
    } else {
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, as_stands ? AT_SYMLINK_NOFOLLOW : 0) != 0) continue;  // vanished meanwhile
      de.is_dir = S_ISDIR(st.st_mode);
      de.is_link = S_ISLNK(st.st_mode);
      if (details) {
        de.size = de.is_dir ? 0 : uint64_t(st.st_size);
        de.mtime_unix = int64_t(st.st_mtim.tv_sec);
      }
    }
    de.name = std::string(n);
    out.push_back(std::move(de));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
    size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
      char x = ascii_lower(a.name[i]), y = ascii_lower(b.name[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
  });
  return out;
}

bool pattern_allowed(std::string_view pattern) {
  return pattern.find_first_of("\\/") == std::string_view::npos && pattern.find('\0') == std::string_view::npos;
}

std::vector<DirEntry> read_directory(std::string_view win_dir, std::string_view pattern, bool details) {
  if (!pattern_allowed(pattern)) return {};
  auto h = host_path(win_dir);
  if (!h) return {};
  DIR* d = ::opendir(h->c_str());
  if (!d) return {};
  return read_entries(d, pattern, details, false);
}

}  // namespace

std::vector<DirEntry> list_directory(std::string_view win_dir, std::string_view pattern) {
  return read_directory(win_dir, pattern, true);
}

std::vector<DirEntry> list_directory_names(std::string_view win_dir, std::string_view pattern) {
  return read_directory(win_dir, pattern, false);
}

std::vector<DirEntry> list_directory_nofollow(std::string_view win_dir, std::string_view pattern) {
  if (!pattern_allowed(pattern)) return {};
  const int at = open_directory_nofollow(win_dir);
  if (at < 0) return {};
  // The folder was reached by an O_PATH descriptor; it is read through one of its own.
  const int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(at);
  if (fd < 0) return {};
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return {};
  }
  return read_entries(d, pattern, true, true);
}

// ---- File ----

File::~File() { close(); }

File::File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

std::optional<File> File::open(std::string_view win_path, Mode mode) {
  auto h = host_path(win_path);
  if (!h) return std::nullopt;
  return open_checked(win_path, *h, mode, mode == Mode::AppendSecret ? 0600 : 0666);
}

std::optional<File> File::open_host(const fs::path& host, Mode mode, unsigned perms) {
  return open_checked(host.string(), host, mode, mode == Mode::AppendSecret ? 0600 : mode_t(perms));
}

std::optional<File> File::open_checked(std::string_view name, const fs::path& host, Mode mode, unsigned perms) {
  int flags = 0;
  bool log = false;     // no second name
  bool secret = false;  // this user's own, its owner's only
  bool cut = false;     // cut to nothing once the checks have passed
  switch (mode) {
    case Mode::Read: flags = O_RDONLY; break;
    case Mode::ReadWrite: flags = O_RDWR; break;
    // Replaces what the name holds, but never writes through a link put in
    // its place (that would overwrite whatever file the link leads to).
    case Mode::CreateAlways: flags = O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    case Mode::CreateNew: flags = O_RDWR | O_CREAT | O_EXCL; break;
    // The files opened so are the ones a program names itself (its logs,
    // journals and queues): a link in the place of one would have the
    // program write into whatever file the link leads to, and a second name
    // would carry the lines into another file.
    case Mode::OpenOrCreate: flags = O_RDWR | O_CREAT | O_NOFOLLOW; log = true; break;
    case Mode::Append: flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW; log = true; break;
    case Mode::CreateLog: flags = O_WRONLY | O_CREAT | O_NOFOLLOW; log = cut = true; break;
    case Mode::AppendSecret:
      flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
      log = secret = true;
      break;
    case Mode::UserFile: flags = O_RDWR | O_CREAT | O_TRUNC; break;
  }
  // Folders, pipes and devices are not files: refused at once.
  int fd = host::open_regular(host.c_str(), flags, mode_t(perms));
  if (fd < 0) {
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
      report_refused(name, host, Refusal::Link);
      errno = ELOOP;
    }
    return std::nullopt;
  }
  File f;
  f.fd_ = fd;
  struct stat st;
  if ((log || secret) && ::fstat(fd, &st) != 0) return std::nullopt;
  if (log && st.st_nlink > 1) {
    report_refused(name, host, Refusal::SecondName);
    errno = EMLINK;
    return std::nullopt;
  }
  if (secret) {
    if (st.st_uid != ::geteuid()) {
      report_refused(name, host, Refusal::OtherOwner);
      errno = EPERM;
      return std::nullopt;
    }
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) return std::nullopt;
  }
  if (cut && !f.truncate(0)) return std::nullopt;
  return f;
}

int File::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);  // releases the write lock with the open file description
    fd_ = -1;
  }
}

int64_t File::read(void* buf, size_t n) {
  if (fd_ < 0) return -1;
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd_, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return done ? int64_t(done) : -1;
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return int64_t(done);
}

int64_t File::write(const void* buf, size_t n) {
  if (fd_ < 0) return -1;
  return write_all_or_fault(fd_, static_cast<const char*>(buf), n) ? int64_t(n) : -1;
}

int64_t File::pread(void* buf, size_t n, uint64_t off) {
  if (fd_ < 0) return -1;
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, off_t(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return done ? int64_t(done) : -1;
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return int64_t(done);
}

int64_t File::pwrite(const void* buf, size_t n, uint64_t off) {
  if (fd_ < 0) return -1;
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd_, p + done, n - done, off_t(off + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += size_t(w);
  }
  return int64_t(done);
}

bool File::seek(uint64_t off) { return fd_ >= 0 && ::lseek(fd_, off_t(off), SEEK_SET) >= 0; }

int64_t File::tell() const { return fd_ >= 0 ? int64_t(::lseek(fd_, 0, SEEK_CUR)) : -1; }

int64_t File::size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool File::truncate(uint64_t len) {
  if (fd_ < 0) return false;
  int r;
  do {
    r = ::ftruncate(fd_, off_t(len));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool File::flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

// Open-file-description locks: owned by this open, not by the process, so a
// second open in the same process sees the lock too, and it goes away with
// the last descriptor of this open.
bool File::lock_write() {
  if (fd_ < 0) return false;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file, however long it grows
  return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

bool File::lock_write(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (lock_write()) return true;
    if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool File::named() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
}

void File::unlock() {
  if (fd_ < 0) return;
  struct flock fl{};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

bool is_write_locked(std::string_view win_path) {
  auto h = host_path(win_path);
  if (!h) return false;
  int fd = host::open_regular(h->c_str(), O_RDONLY);
  if (fd < 0) return false;
  // Asks whether a read lock could be taken: only a write lock held by
  // another open stands in its way.
  struct flock fl{};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// ---- drives ----

namespace {
// The drive's type as the site set it up: platform.ini [Drives] <letter> =
// Fixed, Removable, CD, Remote or Absent; nullopt when not set (or not one
// of those words).
std::optional<DriveType> configured_drive_type(char letter) {
  std::string v = platform_setting("Drives", std::string(1, letter), "");
  for (char& c : v) c = ascii_lower(c);
  if (v == "fixed") return DriveType::Fixed;
  if (v == "removable") return DriveType::Removable;
  if (v == "cd" || v == "cdrom" || v == "cd-rom") return DriveType::CdRom;
  if (v == "remote") return DriveType::Remote;
  if (v == "absent" || v == "none") return DriveType::Absent;
  return std::nullopt;
}
}  // namespace

DriveType drive_type(char letter) {
  int i = drive_index(letter);
  if (i < 0) return DriveType::Absent;
  {
    auto& o = drive_overrides();
    std::lock_guard lock(o.mutex);
    if (o.type[size_t(i)]) return *o.type[size_t(i)];
  }
  const char upper = char('A' + i);
  if (auto t = configured_drive_type(upper)) return *t;
  const std::string root = drive_root(upper).string();
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DriveType::Absent;
  // A drive folder that is a mount of its own takes the type the system
  // reports for the device under it.
  if (is_mount_point(root))
    if (auto dev = device_of_host_path(root)) switch (media_kind(*dev)) {
        case MediaKind::Optical: return DriveType::CdRom;
        case MediaKind::Removable: return DriveType::Removable;
        default: break;
      }
  return DriveType::Fixed;
}

std::string volume_label(char letter) {
  int i = drive_index(letter);
  if (i < 0 || drive_type(letter) == DriveType::Absent) return "";
  const char upper = char('A' + i);
  const std::string set = platform_setting("VolumeLabels", std::string(1, upper), "");
  if (!set.empty()) return set;
  const std::string root = drive_root(upper).string();
  if (!is_mount_point(root)) return "";
  auto dev = device_of_host_path(root);
  return dev ? volume_label_of(*dev) : "";
}

namespace {

// The sizes of the files under root, as written. Others add and remove
// files and folders meanwhile: a folder that goes while it is walked counts
// what was read of it, and the walk goes on with the rest (one that stopped
// at the first folder gone would leave most of the drive uncounted and show
// a full drive as having room). Links are not followed.
uint64_t bytes_under(const fs::path& root) {
  uint64_t used = 0;
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      const fs::file_status st = it->symlink_status(entry_ec);
      if (entry_ec) continue;
      if (fs::is_directory(st)) {
        folders.push_back(it->path());
      } else if (fs::is_regular_file(st)) {
        const uint64_t n = it->file_size(entry_ec);
        if (!entry_ec) used += n;
      }
    }
  }
  return used;
}

}  // namespace

std::optional<DiskSpace> disk_space(char letter) {
  int i = drive_index(letter);
  if (i < 0 || drive_type(letter) == DriveType::Absent) return std::nullopt;
  std::optional<uint64_t> quota;
  {
    auto& o = drive_overrides();
    std::lock_guard lock(o.mutex);
    if (o.space[size_t(i)]) return *o.space[size_t(i)];
    quota = o.quota[size_t(i)];
  }
  if (quota) {
    const uint64_t used = bytes_under(drive_root(char('A' + i)));
    return DiskSpace{*quota, *quota > used ? *quota - used : 0};
  }
  struct statvfs sv;
  if (::statvfs(drive_root(char('A' + i)).c_str(), &sv) != 0) return std::nullopt;
  DiskSpace s;
  s.total = uint64_t(sv.f_blocks) * sv.f_frsize;
  s.free = uint64_t(sv.f_bavail) * sv.f_frsize;
  return s;
}

void override_drive_type(char letter, DriveType t) { set_drive_override(letter, &DriveOverrides::type, t); }

void override_disk_space(char letter, DiskSpace s) { set_drive_override(letter, &DriveOverrides::space, s); }

void override_disk_quota(char letter, uint64_t total_bytes) {
  set_drive_override(letter, &DriveOverrides::quota, total_bytes);
}

void clear_drive_overrides() {
  auto& o = drive_overrides();
  std::lock_guard lock(o.mutex);
  o.type.fill(std::nullopt);
  o.space.fill(std::nullopt);
  o.quota.fill(std::nullopt);
}

std::string logical_drives() {
  std::string out;
  for (char c = 'A'; c <= 'Z'; ++c)
    if (drive_type(c) != DriveType::Absent) out += c;
  return out;
}

}  // namespace plat
