// The PCI access driver as the library sees it: opened at load, closed at
// unload, and one control call per operation with an input and an output
// record, numbered as the driver's operations are. Hooks carry the function
// the driver calls on each interrupt of their index.
#pragma once
#include <cstdint>
#include <functional>

namespace pcimem::driver {

enum class Op : uint32_t {
  GetCatch = 1,        // memory record: the standing capture buffer
  FreeCatch = 2,       // memory record
  AllocNewCatch = 3,   // memory record: size in word 1, word 2 as given
  FreeNewCatch = 4,    // memory record: words 0, 3 and 4
  MapPhysical = 5,     // memory record: physical in word 2, size in word 1
  UnmapPhysical = 6,   // memory record: handle in word 0, linear in word 3
  InPort8 = 7,         // port records
  OutPort8 = 8,
  InPort16 = 9,
  OutPort16 = 10,
  InPort32 = 11,
  OutPort32 = 12,
  FindFirst = 14,      // port record: id in word 0, address out in word 1
  FindNext = 15,
  TestMemory = 16,     // port record: address, value; result in word 1
};

struct PortRecord {
  uint32_t port = 0;   // port, address or id
  uint32_t value = 0;  // value in, result out
};

struct MemoryRecord {
  uint32_t handle = 0;
  uint32_t size = 0;
  uint32_t physical = 0;
  void* linear = nullptr;
  uint32_t fifth = 0;
};

// The hook record: word 0 (callback or event), words 1-4 of the caller's
// record, then the caller's arguments 3, 2, 4, 5, 6 and 7.
struct HookRecord {
  void* target = nullptr;
  uint32_t word1 = 0;
  uint32_t word2 = 0;
  uint32_t index = 0;
  void* base = nullptr;
  uint32_t args[6] = {};
};
using Delivery = std::function<void(uint32_t value, uint32_t second)>;

// True when the driver is present and opened.
bool open();
void close();
// One control call; false when the driver refuses or fails it.
bool control(Op op, const PortRecord& in, PortRecord& out);
bool control(Op op, const MemoryRecord& in, MemoryRecord& out);
// Interrupt hooks; false without a driver. After unhook returns, the
// delivery of that index is never called again.
bool hook(const HookRecord& record, Delivery deliver);
bool unhook(uint32_t index);
// A 32-bit register access at a linear address inside a mapped window: what
// the device behind the window answers (0 when nothing is mapped there).
uint32_t read_mapped(const void* linear);
void write_mapped(void* linear, uint32_t value);
// True when the devices are simulated and answer every access at once: no
// line on them needs time to settle.
bool simulated();

}  // namespace pcimem::driver
