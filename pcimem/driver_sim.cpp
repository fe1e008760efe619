// The driver on these machines is the simulated PCI bus, called in-process.
// This file is the only one of the library that knows it.
#include <memory>

#include "pcimem/driver.h"
#include "simhw/pci_bus.h"

namespace pcimem::driver {
namespace {
std::shared_ptr<simhw::PciBus> g_bus;  // set by open, cleared by close (load and unload)
}

// A repeated open keeps the bus already held. A failed one leaves g_bus null, so a later call
// tries again.
bool open() {
  if (!g_bus) g_bus = simhw::open_pci_driver();
  return g_bus != nullptr;
}

// Drops this side's reference before closing the driver. Without a successful open it does
// nothing, so a second close is harmless.
void close() {
  if (!g_bus) return;
  g_bus.reset();
  simhw::close_pci_driver();
}

bool control(Op op, const PortRecord& in, PortRecord& out) {
  if (!g_bus) return false;
  simhw::PciBus& bus = *g_bus;
  // Only the port operations use the narrowed number. FindFirst and TestMemory take in.port whole,
  // since an address such as 0xD0000 would be cut to 0 here.
  const auto port = static_cast<uint16_t>(in.port);
  // Clears the result for operations that return none. It also means in and out must be separate
  // records, or in.value would be lost before it is used.
  out = {};
  switch (op) {
    case Op::InPort8: out.value = bus.port_in(port, 1); return true;
    case Op::InPort16: out.value = bus.port_in(port, 2); return true;
    case Op::InPort32: out.value = bus.port_in(port, 4); return true;
    case Op::OutPort8: bus.port_out(port, 1, in.value); return true;
    case Op::OutPort16: bus.port_out(port, 2, in.value); return true;
    case Op::OutPort32: bus.port_out(port, 4, in.value); return true;
    case Op::FindFirst: out.value = bus.find_first(in.port); return true;
    case Op::FindNext: out.value = bus.find_next(); return true;
    case Op::TestMemory: {
      auto r = bus.test_memory(in.port, in.value);
      // An empty result is a refusal, which keeps it distinct from a test that succeeds with the
      // value 0.
      if (!r) return false;
      out.value = *r;
      return true;
    }
    default: return false;
  }
}

bool control(Op op, const MemoryRecord& in, MemoryRecord& out) {
  if (!g_bus) return false;
  simhw::PciBus& bus = *g_bus;
  // On failure out keeps its old contents, unlike in the port overload. The buffer's tag travels
  // in the fifth word, and FreeNewCatch hands it back to the bus.
  auto from_buffer = [&](const std::optional<simhw::PciCaptureBuffer>& b) {
    if (!b) return false;
    out = {b->handle, b->size, b->physical, b->linear, b->tag};
    return true;
  };
  switch (op) {
    case Op::GetCatch: return from_buffer(bus.standing_buffer());
    case Op::FreeCatch: out = {}; return bus.free_standing_buffer();
    case Op::AllocNewCatch: return from_buffer(bus.alloc_buffer(in.size));
    case Op::FreeNewCatch:
      if (!bus.free_buffer(in.handle, in.linear, in.fifth)) return false;
      out = {};
      return true;
    case Op::MapPhysical: {
      auto m = bus.map_physical(in.physical, in.size);
      if (!m) return false;
      // Size and physical repeat the request; only the handle and linear address come from the
      // bus, and UnmapPhysical needs both.
      out = {m->handle, in.size, in.physical, m->linear, 0};
      return true;
    }
    case Op::UnmapPhysical:
      if (!bus.unmap_physical(in.linear, in.handle)) return false;
      out = {};
      return true;
    default: return false;
  }
}

bool hook(const HookRecord& record, Delivery deliver) {
  // Only the index and the delivery reach the bus, so the delivery itself must carry the callback
  // or event and the block's base.
  return g_bus && g_bus->hook_interrupt(record.index, std::move(deliver));
}

bool unhook(uint32_t index) { return g_bus && g_bus->unhook_interrupt(index); }

// A simulated device sees only accesses made through the bus, never plain
// stores into the memory behind its window.
uint32_t read_mapped(const void* linear) {
  if (!g_bus) return 0;
  // A result of 0 can therefore mean either an unanswered read or a register holding 0.
  return g_bus->read32(linear).value_or(0);
}

void write_mapped(void* linear, uint32_t value) {
  if (g_bus) g_bus->write32(linear, value);
}

bool simulated() { return true; }

}  // namespace pcimem::driver
