#include "platform/program_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

void start_program() {
  // A descriptor of 0, 1, 2 closed at start would be the next one a file
  // open takes: the lines meant for standard output would go into that file
  // (the instance lock, a recording). Each closed one is held by /dev/null.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0 || null == fd) continue;
    ::dup2(null, fd);
    ::close(null);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

bool write_output(std::FILE* stream, std::string_view text) {
  // A failed write may leave the byte count whole and the flush with nothing
  // to do: the stream's error mark is what tells.
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  const bool flushed = std::fflush(stream) == 0;
  const bool ok = written && flushed && !std::ferror(stream);
  if (!ok) std::clearerr(stream);
  return ok;
}

int finish_output(std::string_view who, int code) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return code;
  const int e = errno;
  std::fprintf(stderr, "%.*s: standard output could not be written: %s\n", int(who.size()), who.data(),
               e ? std::strerror(e) : "write error");
  return code == 0 ? 1 : code;
}

}  // namespace plat
