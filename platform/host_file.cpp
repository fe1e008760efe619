#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat::host {

namespace {

int refusal(mode_t m) { return S_ISDIR(m) ? EISDIR : EINVAL; }

}  // namespace

int open_regular(const char* path, int flags, mode_t mode) {
  // Looked at first, so that a pipe or device is not even opened (opening a
  // pipe waits for its other end; opening a device may do something).
  struct stat st;
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = refusal(st.st_mode);
    return -1;
  }
  // Opened without blocking all the same, in case the name was replaced
  // since: the descriptor is checked again and put back to blocking.
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const int err = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? refusal(st.st_mode) : 0;
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> read_regular(const char* path, size_t max_bytes) {
  const int fd = open_regular(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
      ::close(fd);
      errno = EFBIG;
      return std::nullopt;
    }
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      errno = err;
      return std::nullopt;
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > max_bytes) {  // grew while read
      ::close(fd);
      errno = EFBIG;
      return std::nullopt;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace plat::host
