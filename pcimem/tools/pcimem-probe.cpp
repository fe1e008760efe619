// pcimem-probe: loads the PCI access library as the recorder does (bound at
// load time) and prints what its scan of the encoder cards finds, one fact a
// line. Used by the library's tests and by people checking a configuration.
#include <cinttypes>
#include <cstdio>

#include "pcimem/pcimem.h"
#include "platform/program_start.h"

int main() {
  plat::start_program();
  std::printf("installed %u\n", IsInstallFlag());
  for (uint32_t d = FindFirstDevice(0x036E109E); d != 0; d = FindNextDevice())
    std::printf("chip %08" PRIX32 " base %08" PRIX32 "\n", d, GetDeviceBaseInfo(d, 0));
  for (uint32_t d = FindFirstDevice(0x54021131); d != 0; d = FindNextDevice()) {
    uint32_t base = PciConfigGet(d, 5);
    void* linear = nullptr;
    uint32_t handle = 0;
    unsigned mapped = MapPhyaddrtoLineaddr(base, 0x200000, &linear, &handle);
    unsigned unmapped = mapped ? UnMapPhyaddrtoLineaddr(&linear, &handle) : 0;
    std::printf("processor %08" PRIX32 " base %08" PRIX32 " map %u unmap %u\n", d, base, mapped,
                unmapped);
  }
  std::printf("capture %" PRIu32 "\n", getcathcsize());
  return IsInstallFlag() ? 0 : 3;
}
