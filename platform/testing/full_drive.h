// A drive that fills on cue, for tests: every write to a file under one
// host folder (a drive's folder) fails while the drive is full, the first
// one after a part of it was written, as a drive that fills in the middle
// of a write does; free() gives the room back. Writes elsewhere go through.
#pragma once
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/recording_faults.h"

namespace vqltest {

class FullDrive {
 public:
  explicit FullDrive(std::filesystem::path folder) : folder_(std::filesystem::absolute(folder).lexically_normal().string()) {
    plat::set_write_fault([this](int fd, size_t n) { return fault(fd, n); });
  }
  ~FullDrive() { plat::set_write_fault(nullptr); }
  FullDrive(const FullDrive&) = delete;
  FullDrive& operator=(const FullDrive&) = delete;

  // From now on the drive is full; the first write under the folder still
  // writes `partial` bytes of itself.
  void fill(size_t partial) {
    std::lock_guard lk(mu_);
    partial_ = partial;
    full_ = true;
  }
  void free() {
    std::lock_guard lk(mu_);
    full_ = false;
  }
  // Writes that failed under the folder.
  int failed() const { return failed_.load(); }

 private:
  std::optional<plat::WriteFault> fault(int fd, size_t n) {
    {
      std::lock_guard lk(mu_);
      if (!full_) return std::nullopt;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t k = ::readlink(link, target, sizeof target - 1);
    if (k <= 0) return std::nullopt;
    const std::string path(target, size_t(k));
    if (path.compare(0, folder_.size(), folder_) != 0) return std::nullopt;
    std::lock_guard lk(mu_);
    if (!full_) return std::nullopt;
    failed_.fetch_add(1);
    const size_t allow = partial_ < n ? partial_ : n - 1;
    partial_ = 0;
    return plat::WriteFault{allow, ENOSPC};
  }

  std::string folder_;
  std::mutex mu_;
  bool full_ = false;
  size_t partial_ = 0;
  std::atomic<int> failed_{0};
};

}  // namespace vqltest
