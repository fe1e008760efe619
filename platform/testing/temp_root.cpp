/*
 * Gives a test its own folder tree in the system's temporary directory and points two environment
 * variables at it, putting the earlier values back before the tree is deleted.
 */
#include "platform/testing/temp_root.h"

#include <cstdlib>
#include <random>
#include <system_error>
#include <unistd.h>

namespace vqltest {

TempRoot::TempRoot() {
  if (const char* old = std::getenv("VQL_ROOT")) {
    old_root_ = old;
    // Tells a variable set to an empty text from an unset one, which the destructor must unset
    // again.
    had_old_ = true;
  }
  if (const char* old = std::getenv("VQL_RUNTIME_DIR")) {
    old_runtime_ = old;
    had_old_runtime_ = true;
  }
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("vqltest-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    // False both for a name already there and for an error, so the loop ends only with a folder
    // made here; otherwise it draws another number.
    if (std::filesystem::create_directory(path_, ec)) break;
  }
  std::filesystem::create_directories(path_ / "C" / "Windows" / "Fonts");
  std::filesystem::create_directories(path_ / "C" / "Windows" / "Temp");
  ::setenv("VQL_ROOT", path_.c_str(), 1);
  // Windows, instance locks and handles of this test stay among this test's
  // own processes, so tests running side by side cannot meet.
  std::filesystem::create_directories(path_ / "run");
  // Replaces the mode the umask left with 0700.
  std::filesystem::permissions(path_ / "run", std::filesystem::perms::owner_all);
  ::setenv("VQL_RUNTIME_DIR", (path_ / "run").c_str(), 1);
}

TempRoot::~TempRoot() {
  if (had_old_) ::setenv("VQL_ROOT", old_root_.c_str(), 1);
  else ::unsetenv("VQL_ROOT");
  if (had_old_runtime_) ::setenv("VQL_RUNTIME_DIR", old_runtime_.c_str(), 1);
  else ::unsetenv("VQL_RUNTIME_DIR");
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempRoot::make_drive(char letter) const {
  std::filesystem::create_directories(path_ / std::string(1, letter));
}

std::filesystem::path binary_dir() {
#ifdef VQL_BINARY_DIR
  return VQL_BINARY_DIR;
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

}  // namespace vqltest
