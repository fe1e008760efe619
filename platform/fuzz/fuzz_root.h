// For the platform's fuzz targets: a private $VQL_ROOT in memory (writes
// flush to the disk, which tmpfs makes cheap), made once and removed at exit,
// and a helper that puts the input where the reader under test finds it.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzroot {

inline std::filesystem::path& root() {
  static std::filesystem::path r;
  return r;
}

inline void make() {
  std::string tmpl = "/dev/shm/vqlfuzz-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    tmpl = "/tmp/vqlfuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
  }
  root() = tmpl;
  std::filesystem::create_directories(root() / "C" / "Windows");
  std::filesystem::create_directories(root() / "registry");
  ::setenv("VQL_ROOT", root().c_str(), 1);
  ::setenv("VQL_RUNTIME_DIR", (root() / "run").c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root(), ec);
  });
}

// Replaces the host file with the bytes (a new file each time, as a writer
// that renames would leave it).
inline void put(const std::filesystem::path& p, const uint8_t* data, size_t size) {
  ::unlink(p.c_str());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace fuzzroot
