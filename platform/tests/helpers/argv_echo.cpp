// Test helper started by the launcher tests: writes what it was started with
// to $VQL_ROOT/argv-echo.out as NUL-ended records: the working folder,
// $VQL_PROGRAM_DIR, the number of open descriptors above 2, then argv[1..].
// The file appears whole (temporary file and rename).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  const char* root = std::getenv("VQL_ROOT");
  if (!root) return 2;
  std::string out;
  auto add = [&](const std::string& s) {
    out += s;
    out.push_back('\0');
  };
  std::error_code ec;
  add(std::filesystem::current_path(ec).string());
  const char* pd = std::getenv("VQL_PROGRAM_DIR");
  add(pd ? pd : "");
  int extra_fds = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      int fd = std::atoi(e->d_name);
      if (e->d_name[0] != '.' && fd > 2 && fd != own) ++extra_fds;
    }
    ::closedir(d);
  }
  add(std::to_string(extra_fds));
  for (int i = 1; i < argc; ++i) add(argv[i]);
  std::string path = std::string(root) + "/argv-echo.out";
  {
    std::ofstream f(path + ".tmp", std::ios::binary);
    f << out;
    if (!f) return 3;
  }
  std::filesystem::rename(path + ".tmp", path, ec);
  return ec ? 4 : 7;
}
