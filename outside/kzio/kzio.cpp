#include "outside/kzio/kzio.h"

#include <memory>
#include <mutex>

#include "simhw/pci_bus.h"

namespace {

std::mutex g_mutex;
// The driver, once opened, stays open for the library's life: the bus goes
// away with the last reference when the library is unloaded (nothing is
// closed from a static destructor, whose order against the bus's own
// statics is not fixed).
std::shared_ptr<simhw::PciBus> g_bus;

std::shared_ptr<simhw::PciBus> bus() {
  std::lock_guard lk(g_mutex);
  return g_bus;
}

}  // namespace

int32_t InitializeWinIo(void) {
  std::lock_guard lk(g_mutex);
  if (!g_bus) g_bus = simhw::open_pci_driver();
  return g_bus ? 1 : 0;
}

void* MapPhysToLin(uint32_t physical, uint32_t size, uint32_t* handle) {
  auto b = bus();
  if (!b || size == 0) return nullptr;
  auto m = b->map_physical(physical, size);
  if (!m) return nullptr;
  if (handle != nullptr) *handle = m->handle;
  return m->linear;
}

int32_t GetPhysLong(uint32_t physical, uint32_t* value) {
  auto b = bus();
  if (!b || value == nullptr) return 0;
  auto v = b->read32(physical);
  if (!v) return 0;
  *value = *v;
  return 1;
}

int32_t SetPhysLong(uint32_t physical, uint32_t value) {
  auto b = bus();
  if (!b) return 0;
  return b->write32(physical, value) ? 1 : 0;
}
