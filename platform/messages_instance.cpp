// Single instance: the named mutex of a program becomes an exclusive flock on
// a file in the private runtime folder. The descriptor is opened close-on-exec
// so that programs this one starts never hold the lock, and it stays open
// until the process ends, when the kernel releases the lock (also after a
// crash or kill).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "platform/files.h"
#include "platform/messages.h"
#include "platform/messages_internal.h"

namespace plat {
namespace {

// The file name for a mutex name: letters, digits, '.', '-' and '_' as they
// are, every other byte as %XX, so that different names never share a file.
// Mutex names are case-sensitive, as on Windows.
std::string lock_file_name(std::string_view name) {
  std::string out = "lock-";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  if (out.size() > 200) {  // keep within the file-name limit, still unique
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016zx", std::hash<std::string_view>{}(name));
    out = out.substr(0, 160) + tail;
  }
  return out;
}

}  // namespace

InstanceLock acquire_instance_lock(std::string_view mutex_name) {
  static std::mutex mu;
  static auto* held = new std::set<std::string>;  // lock files; their fds stay open for life
  const std::string dir = msgdetail::runtime_dir();
  if (dir.empty()) return InstanceLock::kUnavailable;  // runtime_dir said why
  const std::string path = dir + "/" + lock_file_name(mutex_name);
  std::lock_guard lk(mu);
  if (held->count(path)) return InstanceLock::kHeld;
  // A link or a file with a second name in the lock's place is refused by
  // the file layer: no copy holds the lock then, it just cannot be had.
  auto file = File::open_host(path, File::Mode::OpenOrCreate, 0600);
  const int fd = file ? file->release() : -1;
  if (fd < 0) {
    std::fprintf(stderr, "platform: cannot open the instance lock %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return InstanceLock::kUnavailable;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return InstanceLock::kHeld;
    std::fprintf(stderr, "platform: cannot lock the instance lock %s: %s\n", path.c_str(), std::strerror(error));
    return InstanceLock::kUnavailable;
  }
  held->insert(path);
  return InstanceLock::kTaken;
}

}  // namespace plat
