// simhw-dump: renders what the simulated screen of a running program shows
// (the primary surface with the overlay where the colour key is) to a PNG.
//
//   simhw-dump --png out.png [--pid N]
//
// Without --pid it takes the display of the live process that changed its
// display last. The surfaces are found under $VQL_ROOT/simhw/surfaces.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "simhw/surfaces.h"
#include "platform/program_start.h"

namespace {
int usage() {
  std::fprintf(stderr, "usage: simhw-dump --png <file> [--pid <process id>]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  std::string png;
  int pid = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--png" && i + 1 < argc) {
      png = argv[++i];
    } else if (a == "--pid" && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (!end || *end || v <= 0 || v > 0x7FFFFFFF) return usage();
      pid = static_cast<int>(v);
    } else {
      return usage();
    }
  }
  if (png.empty()) return usage();
  std::string error;
  const auto img = simhw::composite_from_files(pid, &error);
  if (!img) {
    std::fprintf(stderr, "simhw-dump: %s\n", error.c_str());
    return 1;
  }
  if (!simhw::write_png(png, *img)) {
    std::fprintf(stderr, "simhw-dump: cannot write %s\n", png.c_str());
    return 1;
  }
  return 0;
}
