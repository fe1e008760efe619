#include "platform/tree_nofollow.h"

#include "platform/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/windows_path.h"

namespace plat {
namespace {

struct Split {
  char drive = 0;
  std::vector<std::string> parts;
};

bool is_sep(char c) { return c == '\\' || c == '/'; }

// "D:\a\b" into D and {a, b}. Only absolute paths with a drive; no "." or
// ".." levels; the names are checked by host_path as every file call does.
std::optional<Split> split(std::string_view win_path) {
  if (win_path.size() < 2 || win_path[1] != ':') return std::nullopt;
  char d = win_path[0];
  if (d >= 'a' && d <= 'z') d = char(d - 'a' + 'A');
  if (d < 'A' || d > 'Z') return std::nullopt;
  if (!host_path(win_path)) return std::nullopt;
  Split s;
  s.drive = d;
  std::string cur;
  for (size_t i = 2; i <= win_path.size(); ++i) {
    if (i == win_path.size() || is_sep(win_path[i])) {
      // Windows drops the periods and blanks a name ends with.
      while (!cur.empty() && (cur.back() == '.' || cur.back() == ' ')) cur.pop_back();
      if (!cur.empty()) s.parts.push_back(cur);
      cur.clear();
    } else {
      cur += win_path[i];
    }
  }
  return s;
}

// The entry of the folder dirfd that is `name`: the exact name when there,
// else the smallest one equal to it without regard to case; the name itself
// when none is.
std::string entry_name(int dirfd, const std::string& name) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return name;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return name;
  }
  std::string found;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (ascii_iequals(n, name) && (found.empty() || n < found)) found = std::string(n);
  }
  ::closedir(d);
  return found.empty() ? name : found;
}

int open_drive(char drive) {
  const std::string root = (vql_root() / std::string(1, drive)).string();
  return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int open_level(int dirfd, const std::string& name) {
  return ::openat(dirfd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The same, telling a link from a file: a link there gives -1 with errno
// ELOOP, a file ENOTDIR.
int open_level_told(int dirfd, const std::string& name) {
  const int fd = open_level(dirfd, name);
  if (fd < 0 && errno == ENOTDIR) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    else errno = ENOTDIR;
  }
  return fd;
}

// The folder holding the last level of a path and that level's name.
struct Parent {
  int fd = -1;
  std::string name;
};
std::optional<Parent> open_parent(std::string_view win_path) {
  auto s = split(win_path);
  if (!s || s->parts.empty()) return std::nullopt;
  int fd = open_drive(s->drive);
  for (size_t i = 0; fd >= 0 && i + 1 < s->parts.size(); ++i) {
    const int next = open_level_told(fd, entry_name(fd, s->parts[i]));
    const int e = errno;
    ::close(fd);
    fd = next;
    errno = e;
  }
  if (fd < 0) return std::nullopt;
  return Parent{fd, entry_name(fd, s->parts.back())};
}

// The name a path gives its last level, as spelled (the periods and blanks
// it ends with dropped).
std::string spelled_name(std::string_view win_path) {
  auto s = split(win_path);
  return s && !s->parts.empty() ? s->parts.back() : std::string();
}

// What stands at the name in the folder, as it stands: 0 for a regular file,
// else -1 with errno ELOOP (a link), EISDIR (a folder), EINVAL (anything
// else) or as fstatat left it.
int regular_entry(int dirfd, const std::string& name, struct stat& st) {
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISREG(st.st_mode)) return 0;
  errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return -1;
}

}  // namespace

int open_directory_nofollow(std::string_view win_dir) {
  auto s = split(win_dir);
  if (!s) {
    errno = EINVAL;
    return -1;
  }
  int fd = open_drive(s->drive);
  for (size_t i = 0; fd >= 0 && i < s->parts.size(); ++i) {
    const int next = open_level(fd, entry_name(fd, s->parts[i]));
    const int e = errno;
    ::close(fd);
    fd = next;
    errno = e;
  }
  return fd;
}

namespace {

// A level opened to be held: readable (a lock needs more than O_PATH), never
// through a link.
int open_level_to_hold(int dirfd, const std::string& name) {
  return ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// True while the entry `name` of dirfd is still the folder fd.
bool still_there(int dirfd, const std::string& name, int fd) {
  struct stat at, mine;
  return ::fstatat(dirfd, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &mine) == 0 &&
         at.st_dev == mine.st_dev && at.st_ino == mine.st_ino;
}

// Makes every missing level of win_dir. With `held`, each level is opened
// readable and locked shared (the mark remove_empty_directory_nofollow
// respects) and its descriptor kept there; a level removed between its
// making and its lock is made again.
bool make_levels(std::string_view win_dir, std::vector<std::string>* replaced_links, std::vector<int>* held) {
  auto s = split(win_dir);
  if (!s) return false;
  int fd = open_drive(s->drive);
  if (fd < 0) return false;
  bool fd_held = false;
  std::string shown = std::string(1, s->drive) + ":";
  // A parent held stays; only the level itself can go between its making
  // and its hold, and only while it is empty and unheld: a few rounds do.
  constexpr int kRounds = 16;
  for (const std::string& part : s->parts) {
    const std::string name = entry_name(fd, part);
    shown += "\\" + name;
    int next = -1;
    for (int round = 0; round < kRounds && next < 0; ++round) {
      next = held ? open_level_to_hold(fd, name) : open_level(fd, name);
      if (next < 0) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          if (!S_ISLNK(st.st_mode) || ::unlinkat(fd, name.c_str(), 0) != 0) break;
          if (replaced_links) replaced_links->push_back(shown);
        }
        // Made meanwhile by another thread: opened below all the same.
        if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) break;
        next = held ? open_level_to_hold(fd, name) : open_level(fd, name);
        if (next < 0) continue;
      }
      if (!held) break;
      if (::flock(next, LOCK_SH) != 0 || !still_there(fd, name, next)) {
        ::close(next);
        next = -1;
      }
    }
    // A held parent stays open with its hold; the drive's folder is not held.
    if (!fd_held) ::close(fd);
    if (next < 0) return false;
    if (held) held->push_back(next);
    fd_held = held != nullptr;
    fd = next;
  }
  if (!fd_held) ::close(fd);
  return true;
}

}  // namespace

bool make_directories_nofollow(std::string_view win_dir, std::vector<std::string>* replaced_links) {
  return make_levels(win_dir, replaced_links, nullptr);
}

FolderHold::FolderHold(FolderHold&& o) noexcept : fds_(std::move(o.fds_)) { o.fds_.clear(); }

FolderHold& FolderHold::operator=(FolderHold&& o) noexcept {
  if (this != &o) {
    release();
    fds_ = std::move(o.fds_);
    o.fds_.clear();
  }
  return *this;
}

FolderHold::~FolderHold() { release(); }

void FolderHold::release() {
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

std::optional<FolderHold> make_directories_held(std::string_view win_dir, std::vector<std::string>* replaced_links) {
  FolderHold hold;
  if (!make_levels(win_dir, replaced_links, &hold.fds_)) return std::nullopt;
  return hold;
}

bool remove_empty_directory_nofollow(std::string_view win_dir) {
  auto p = open_parent(win_dir);
  if (!p) return false;
  const int fd = open_level_to_hold(p->fd, p->name);
  if (fd < 0) {
    const int e = errno;
    ::close(p->fd);
    errno = e;
    return false;
  }
  // A maker holding it (shared) keeps it; while this lock is taken no maker
  // can take its hold, so the folder found empty is the one removed.
  bool removed = false;
  int e = EBUSY;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (!still_there(p->fd, p->name, fd)) {
      e = ENOENT;
    } else {
      removed = ::unlinkat(p->fd, p->name.c_str(), AT_REMOVEDIR) == 0;
      e = errno == EEXIST ? ENOTEMPTY : errno;
    }
  }
  ::close(fd);
  ::close(p->fd);
  if (!removed) errno = e;
  return removed;
}

std::optional<FileIdentity> file_identity_nofollow(std::string_view win_path) {
  auto p = open_parent(win_path);
  if (!p) return std::nullopt;
  struct stat st;
  const bool ok = ::fstatat(p->fd, p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  ::close(p->fd);
  if (!ok) return std::nullopt;
  return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

std::optional<FileHold> FileHold::take(std::string_view win_path) {
  auto p = open_parent(win_path);
  if (!p) return std::nullopt;
  const int fd = ::openat(p->fd, p->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  ::close(p->fd);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  const FileIdentity id{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  // The same file opened for reading (through its descriptor, so no name
  // is walked again) carries a shared flock, the mark is_held looks for. It
  // lives apart from the writers' record locks, so it is taken while the
  // writer holds its own. A file that cannot be read is held unmarked.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const int readable = ::open(self, O_RDONLY | O_CLOEXEC);
  if (readable < 0) return FileHold(fd, id);
  ::close(fd);
  // Another holder's probe keeps its exclusive lock only for an instant.
  for (int tries = 0; tries < 1000; ++tries) {
    if (::flock(readable, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) break;
    ::sched_yield();
  }
  return FileHold(readable, id);
}

bool is_held(std::string_view win_path) {
  auto h = host_path(win_path);
  if (!h) return false;
  const int fd = host::open_regular(h->c_str(), O_RDONLY);
  if (fd < 0) return false;
  // An exclusive flock is refused only while another description holds one.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // the probe's own lock goes with it
  return held;
}

FileHold::FileHold(FileHold&& o) noexcept : fd_(o.fd_), id_(o.id_) { o.fd_ = -1; }

FileHold& FileHold::operator=(FileHold&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    id_ = o.id_;
    o.fd_ = -1;
  }
  return *this;
}

FileHold::~FileHold() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileHold::still_named() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
}

std::string FileHold::place() const {
  if (!still_named()) return "";
  // The kernel keeps the name of an open file up to date through renames.
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
  char buf[4096];
  const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
  if (n <= 0) return "";
  const std::string host(buf, size_t(n));
  if (auto win = windows_path_of_host(host)) return *win;
  return host;
}

NameHolder name_holder_nofollow(std::string_view win_path) {
  auto p = open_parent(win_path);
  if (!p) return NameHolder::None;
  struct stat st;
  NameHolder h = NameHolder::None;
  if (::fstatat(p->fd, p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode)) {
      h = st.st_nlink > 1 ? NameHolder::FileWithSecondName : NameHolder::File;
    } else if (S_ISLNK(st.st_mode)) {
      struct stat target;
      h = ::fstatat(p->fd, p->name.c_str(), &target, 0) == 0 ? NameHolder::Link : NameHolder::DanglingLink;
    } else {
      h = S_ISDIR(st.st_mode) ? NameHolder::Folder : NameHolder::Other;
    }
  }
  ::close(p->fd);
  return h;
}

IdentifiedRename rename_identified_file(std::string_view from, std::string_view to_name, FileIdentity id) {
  auto p = open_parent(from);
  if (!p) return IdentifiedRename::NotThere;
  struct stat st;
  IdentifiedRename r = IdentifiedRename::NotThere;
  if (::fstatat(p->fd, p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)} == id) {
    const std::string to(to_name);
    r = to.empty() || to.find_first_of("\\/") != std::string::npos ||
                ::renameat2(p->fd, p->name.c_str(), p->fd, to.c_str(), RENAME_NOREPLACE) != 0
            ? IdentifiedRename::Failed
            : IdentifiedRename::Renamed;
  }
  ::close(p->fd);
  return r;
}

bool delete_file_nofollow(std::string_view win_path) {
  auto p = open_parent(win_path);
  if (!p) return false;
  struct stat st;
  // The folder is held open: whatever is done to the names above it, the
  // entry removed is the one in this folder.
  bool ok = regular_entry(p->fd, p->name, st) == 0 && ::unlinkat(p->fd, p->name.c_str(), 0) == 0;
  const int e = errno;
  ::close(p->fd);
  errno = e;
  return ok;
}

EraseIfUnused erase_file_if_unused_nofollow(std::string_view win_path) {
  auto p = open_parent(win_path);
  if (!p) return EraseIfUnused::Failed;
  EraseIfUnused outcome = EraseIfUnused::Failed;
  struct stat st;
  int fd = -1;
  if (regular_entry(p->fd, p->name, st) == 0)
    fd = ::openat(p->fd, p->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat opened;
  if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
    struct flock fl{};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    struct stat now;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      // A writer holds its write lock.
      if (errno == EAGAIN || errno == EACCES) outcome = EraseIfUnused::InUse;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // A maker's hold: written, not yet finished.
      if (errno == EWOULDBLOCK) outcome = EraseIfUnused::InUse;
    } else if (regular_entry(p->fd, p->name, now) == 0 && now.st_dev == opened.st_dev &&
               now.st_ino == opened.st_ino) {
      // The name still is the file looked at.
      if (::unlinkat(p->fd, p->name.c_str(), 0) == 0) outcome = EraseIfUnused::Erased;
    } else {
      errno = ENOENT;
    }
  } else if (fd >= 0) {
    errno = EINVAL;
  }
  const int e = errno;
  if (fd >= 0) ::close(fd);  // its locks go with it
  ::close(p->fd);
  errno = e;
  return outcome;
}

bool rename_file_nofollow(std::string_view from, std::string_view to) {
  auto pf = open_parent(from);
  if (!pf) return false;
  auto pt = open_parent(to);
  if (!pt) {
    const int e = errno;
    ::close(pf->fd);
    errno = e;
    return false;
  }
  struct stat src, dst_dir, src_dir;
  bool ok = regular_entry(pf->fd, pf->name, src) == 0;
  std::string target = pt->name;
  if (ok && ::fstat(pf->fd, &src_dir) == 0 && ::fstat(pt->fd, &dst_dir) == 0 && src_dir.st_dev == dst_dir.st_dev &&
      src_dir.st_ino == dst_dir.st_ino && target == pf->name) {
    // The new name finds the source itself: only a change of case renames.
    target = spelled_name(to);
    if (target == pf->name) {
      errno = EEXIST;
      ok = false;
    }
  }
  if (ok && ::renameat2(pf->fd, pf->name.c_str(), pt->fd, target.c_str(), RENAME_NOREPLACE) != 0) {
    ok = false;
    // A file system that cannot rename without replacing: a second name
    // refuses an existing target just the same.
    if ((errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) &&
        ::linkat(pf->fd, pf->name.c_str(), pt->fd, target.c_str(), 0) == 0) {
      ::unlinkat(pf->fd, pf->name.c_str(), 0);
      ok = true;
    }
  }
  const int e = errno;
  ::close(pf->fd);
  ::close(pt->fd);
  errno = e;
  return ok;
}

}  // namespace plat
