// A drive on a file system of its own, for tests that need the system's
// own answers where a drive has no room: a tmpfs of a given size and number
// of inodes mounted on the drive's folder, whose inodes can be taken and
// given back, and which can be remounted read-only. Mounting needs the
// right to mount (root); mounted() says whether the drive is there, and
// why_not() why it is not, for a test to skip with.
#pragma once
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vqltest {

class TmpfsDrive {
 public:
  TmpfsDrive(std::filesystem::path folder, uint64_t size_bytes, uint64_t inodes) : folder_(std::move(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string options = "size=" + std::to_string(size_bytes) + ",nr_inodes=" + std::to_string(inodes);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
      options_ = options;
    } else {
      why_not_ = std::string("cannot mount a tmpfs on ") + folder_.string() + ": " + std::strerror(errno);
    }
  }
  ~TmpfsDrive() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  TmpfsDrive(const TmpfsDrive&) = delete;
  TmpfsDrive& operator=(const TmpfsDrive&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

  // Takes every inode left with empty files in a folder of the drive's own;
  // the number taken.
  int take_inodes() {
    std::error_code ec;
    std::filesystem::create_directory(filler(), ec);
    int n = 0;
    for (;; ++n) {
      std::ofstream f(filler() / std::to_string(n));
      if (!f) break;
    }
    return n;
  }
  // Gives them back.
  void give_back_inodes() {
    std::error_code ec;
    std::filesystem::remove_all(filler(), ec);
  }
  // Remounts the drive read-only, or writable again; false when refused
  // (files open for writing keep a drive from going read-only).
  bool set_read_only(bool read_only) {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options_.c_str()) == 0;
  }

 private:
  std::filesystem::path filler() const { return folder_ / "filler"; }

  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string options_;
  std::string why_not_;
};

}  // namespace vqltest
