// A private $VQL_ROOT for one test: a fresh folder with drive C (and the
// Windows folder) made, removed again at the end. The runtime folder of the
// window messages ($VQL_RUNTIME_DIR) is a private one inside it.
#pragma once
#include <filesystem>
#include <string>

namespace vqltest {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Makes drive X exist ($VQL_ROOT/X).
  void make_drive(char letter) const;

 private:
  std::filesystem::path path_;
  std::string old_root_;
  bool had_old_ = false;
  std::string old_runtime_;
  bool had_old_runtime_ = false;
};

// Folder holding the build's programs (for tests that start children).
std::filesystem::path binary_dir();

}  // namespace vqltest
