// Memory of the simulated processor manager across processor restarts. Every
// restart of a four-port processor destroys its 748,992-byte shared block and
// creates a new one; the processor stays open all the while. The figure is the
// process's resident memory after 200 restarts; the anchor is the same after
// 10 restarts, measured in the same run; the ratio comes last. A manager that
// kept every destroyed block would grow by about 140 MB between the two.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

#include "simhw/sim_config.h"
#include "simhw/tmman.h"
#include "platform/program_start.h"

namespace {

constexpr uint32_t kBlockBytes = 748992;

double resident_mb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// One restart as the host library makes it: the old block goes, a new one
// comes, and the processor program fills it.
bool restart(tmmanHandle dsp, tmmanHandle& shared) {
  if (shared != 0 && tmmanSharedMemoryDestroy(shared) != TMOK) return false;
  shared = 0;
  void* address = nullptr;
  if (tmmanSharedMemoryCreate(dsp, "Memory0", kBlockBytes, &address, &shared) != TMOK) return false;
  std::memset(address, 0x5A, kBlockBytes);
  return true;
}

}  // namespace

int main() {
  plat::start_program();
  simhw::SimConfig cfg;
  cfg.processors = 1;
  simhw::set_sim_config_for_test(cfg);
  tmmanHandle dsp = 0, shared = 0;
  if (tmmanDSPOpen(0, &dsp) != TMOK) {
    std::fprintf(stderr, "processor_restarts: the processor does not open\n");
    return 1;
  }
  double after10 = 0, after200 = 0;
  for (int n = 1; n <= 200; ++n) {
    if (!restart(dsp, shared)) {
      std::fprintf(stderr, "processor_restarts: restart %d failed\n", n);
      return 1;
    }
    if (n == 10) after10 = resident_mb();
  }
  after200 = resident_mb();
  if (shared != 0) tmmanSharedMemoryDestroy(shared);
  tmmanDSPClose(dsp);
  std::printf("processor_restarts: resident memory after 200 restarts %.1f MB\n", after200);
  std::printf("  anchor: resident memory after 10 restarts %.1f MB\n", after10);
  std::printf("  growth: %.1f MB (target: at most 20 MB)\n", after200 - after10);
  std::printf("ratio (after 200 / after 10): %.2f\n", after200 / after10);
  return 0;
}
