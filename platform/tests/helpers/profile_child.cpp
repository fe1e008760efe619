// A second process for the ini tests: writes keys into an ini file while the
// test (or another copy of this program) writes the same file.
//
//   profile_child ini-write <file> <section> <key prefix> <count>
//
// Writes <prefix>0 .. <prefix><count-1> with the key's number as its value.
// Exit 0 when every write succeeded, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ini.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  if (argc != 6 || std::string(argv[1]) != "ini-write") {
    std::fprintf(stderr, "usage: profile_child ini-write <file> <section> <prefix> <count>\n");
    return 1;
  }
  const std::string file = argv[2];
  const std::string section = argv[3];
  const std::string prefix = argv[4];
  const int count = std::atoi(argv[5]);
  for (int i = 0; i < count; ++i) {
    if (!plat::write_private_profile_string(section, prefix + std::to_string(i), std::to_string(i), file)) {
      std::fprintf(stderr, "profile_child: write %d failed\n", i);
      return 1;
    }
  }
  return 0;
}
