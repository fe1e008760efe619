// The PCI access library's exports over the driver's control calls.
#include "pcimem/pcimem.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "pcimem/driver.h"
#include "pcimem/library.h"
#include "platform/sync.h"

namespace {

using pcimem::driver::MemoryRecord;
using pcimem::driver::Op;
using pcimem::driver::PortRecord;

constexpr uint32_t kAddressPort = 0xCF8;
constexpr uint32_t kDataPort = 0xCFC;

// The library's records and the address/data port pair: one call at a time.
std::mutex g_mu;
bool g_open = false;  // the driver was opened at load

bool port_call(Op op, uint32_t port, uint32_t value, uint32_t* result = nullptr) {
  if (!g_open) return false;
  PortRecord in{port, value}, out;
  if (!pcimem::driver::control(op, in, out)) return false;
  if (result) *result = out.value;
  return true;
}

bool memory_call(Op op, const MemoryRecord& in, MemoryRecord* out) {
  if (!g_open) return false;
  MemoryRecord o;
  if (!pcimem::driver::control(op, in, o)) return false;
  if (out) *out = o;
  return true;
}

// A configuration word through the address and data ports (g_mu held).
bool config_read(uint32_t address, uint32_t* value) {
  return port_call(Op::OutPort32, kAddressPort, address) &&
         port_call(Op::InPort32, kDataPort, 0, value);
}

bool config_write(uint32_t address, uint32_t value) {
  return port_call(Op::OutPort32, kAddressPort, address) &&
         port_call(Op::OutPort32, kDataPort, value);
}

void to_record(const MemoryRecord& m, PciBufferRecord* r) {
  r->Handle = m.handle;
  r->Size = m.size;
  r->Physical = m.physical;
  r->Linear = m.linear;
  r->Fifth = m.fifth;
}

// ---- interrupt hooks -------------------------------------------------------

// The value word and the second word of a hook's block.
uint32_t* value_word(void* base) { return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(base) + 256); }
uint32_t* second_word(void* base) { return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(base) + 260); }

// The driver's side of an interrupt: the value and second words written.
void store_words(void* base, uint32_t value, uint32_t second) {
  std::atomic_ref<uint32_t>(*value_word(base)).store(value);
  std::atomic_ref<uint32_t>(*second_word(base)).store(second);
}

// One event hook: a thread that waits for the hook's event and calls the
// callback with the value the driver left in the value word.
struct TInterruptHook {
  uint32_t index = 0;
  plat::Event event{true, false};  // manual reset, initially clear
  std::atomic<uint32_t> last_value{0};
  uint32_t* value_ptr = nullptr;
  uint32_t* second_ptr = nullptr;
  PciInterruptCallback callback = nullptr;
  std::atomic<bool> stop{false};
  std::thread thread;

  void run() {
    plat::set_thread_name("pcimem-hook");
    // The event is cleared after each wake-up, before the value is read, so
    // an interrupt that arrives while the thread starts or while the
    // callback runs is taken on the next turn rather than lost.
    for (;;) {
      event.wait(plat::kInfinite);
      if (stop.load()) break;
      event.reset();
      uint32_t v = std::atomic_ref<uint32_t>(*value_ptr).load();
      last_value.store(v);
      callback(index, v, value_ptr, second_ptr);
    }
  }

  // Stops by the flag and joins.
  void finish() {
    stop.store(true);
    event.set();
    if (thread.joinable()) thread.join();
  }
};

std::mutex g_hooks_mu;
std::map<uint32_t, std::unique_ptr<TInterruptHook>> g_event_hooks;
std::set<uint32_t> g_direct_hooks;  // indices hooked by HookInterrupt

bool usable(const PciHookRecord* r) {
  return r && r->Callback && r->Base && r->Index < kPciHookSlots;
}

pcimem::driver::HookRecord hook_record(const PciHookRecord& r, void* target, uint32_t a2,
                                       uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6,
                                       uint32_t a7) {
  pcimem::driver::HookRecord h;
  h.target = target;
  h.word1 = r.Word1;
  h.word2 = r.Word2;
  h.index = r.Index;
  h.base = r.Base;
  const uint32_t args[6] = {a3, a2, a4, a5, a6, a7};
  for (int i = 0; i < 6; ++i) h.args[i] = args[i];
  return h;
}

void stop_hooks() {
  std::map<uint32_t, std::unique_ptr<TInterruptHook>> hooks;
  std::set<uint32_t> direct;
  {
    std::lock_guard lk(g_hooks_mu);
    hooks.swap(g_event_hooks);
    direct.swap(g_direct_hooks);
  }
  for (uint32_t index : direct) pcimem::driver::unhook(index);
  for (auto& [index, h] : hooks) {
    pcimem::driver::unhook(index);
    h->finish();
  }
}

}  // namespace

namespace pcimem {

bool load() {
  std::lock_guard lk(g_mu);
  if (g_open) return true;
  g_open = driver::open();
  // Without the driver every call fails; say so once, here, rather than in
  // a box on every call.
  if (!g_open)
    std::fprintf(stderr, "Pcimem: 驱动设备错误: 载入虚拟设备文件错误!\n");
  return g_open;
}

void unload() {
  stop_hooks();
  std::lock_guard lk(g_mu);
  if (g_open) driver::close();
  g_open = false;
}

}  // namespace pcimem

PCIMEM_API PciBool IsInstallFlag(void) {
  std::lock_guard lk(g_mu);
  return g_open ? 1 : 0;
}

PCIMEM_API uint32_t FindFirstDevice(uint32_t id) {
  std::lock_guard lk(g_mu);
  uint32_t r = 0;
  return port_call(Op::FindFirst, id, 0, &r) ? r : 0;
}

PCIMEM_API uint32_t FindNextDevice(void) {
  std::lock_guard lk(g_mu);
  uint32_t r = 0;
  return port_call(Op::FindNext, 0, 0, &r) ? r : 0;
}

PCIMEM_API PciBool FindDiviceA(uint32_t* address) {
  constexpr uint32_t kStart = 0x7FFFFF00u, kBound = 0x80FFFF01u;
  if (!address) return 0;
  std::lock_guard lk(g_mu);
  uint32_t a = *address;
  if (a < kStart || a > kBound) a = kStart;
  for (;;) {
    a += 256;
    if (a >= kBound) break;
    uint32_t w = 0;
    // A failed read is no function (rather than a function reading 0).
    if (!config_read(a, &w)) break;
    if ((w & 0xFFFF) != 0xFFFF) {
      *address = a;
      return 1;
    }
  }
  *address = a;
  return 0;
}

PCIMEM_API uint32_t GetDeviceBaseInfo(uint32_t address, uint32_t index) {
  std::lock_guard lk(g_mu);
  uint32_t v = 0;
  if (!config_read(address + 16 + 4 * index, &v)) return 0;
  return v & ~0xFu;
}

PCIMEM_API PciBool SetDeviceBaseInfo(uint32_t address, uint32_t index, uint32_t value) {
  std::lock_guard lk(g_mu);
  return config_write(address + 16 + 4 * index, value + 8) ? 1 : 0;
}

PCIMEM_API uint32_t PciConfigGet(uint32_t address, uint32_t index) {
  std::lock_guard lk(g_mu);
  uint32_t v = 0;
  return config_read(address + 4 * index, &v) ? v : 0;
}

PCIMEM_API PciBool PciConfigSet(uint32_t address, uint32_t index, uint32_t value) {
  std::lock_guard lk(g_mu);
  return config_write(address + 4 * index, value) ? 1 : 0;
}

PCIMEM_API PciBool GetDeviceInfo(uint32_t address, DeviceInfo* info) {
  if (!info) return 0;
  std::lock_guard lk(g_mu);
  uint32_t w[16] = {};
  // Words 0 to 12 and 15, in order; nothing is stored unless all were read
  // and a function answered.
  for (int i = 0; i < 16; ++i) {
    if (i == 13 || i == 14) continue;
    if (!config_read(address + 4 * i, &w[i])) return 0;
    if (i == 0 && (w[0] & 0xFFFF) == 0xFFFF) return 0;
  }
  info->DeviceId = static_cast<uint16_t>(w[0] >> 16);
  info->VendorId = static_cast<uint16_t>(w[0]);
  info->SubsystemId = static_cast<uint16_t>(w[11] >> 16);
  info->SubsystemVendorId = static_cast<uint16_t>(w[11]);
  info->Status = static_cast<uint16_t>(w[1] >> 16);
  info->Command = static_cast<uint16_t>(w[1]);
  info->ClassCode = w[2] >> 8;
  info->Revision = w[2] & 0xFF;
  info->ConfigWord3 = w[3];
  for (int i = 0; i < 6; ++i) info->BaseAddress[i] = w[4 + i] & ~0xFu;
  info->CardBusPointer = w[10];
  info->ExpansionRom = w[12];
  info->ConfigWord15 = w[15];
  return 1;
}

namespace {
uint32_t in_port(Op op, uint32_t port, uint32_t mask) {
  std::lock_guard lk(g_mu);
  uint32_t v = 0;
  return port_call(op, port, 0, &v) ? v & mask : 0;
}
PciBool out_port(Op op, uint32_t port, uint32_t value, uint32_t mask) {
  std::lock_guard lk(g_mu);
  return port_call(op, port, value & mask) ? 1 : 0;
}
}  // namespace

PCIMEM_API uint32_t Sinport(uint32_t port) { return in_port(Op::InPort8, port, 0xFF); }
PCIMEM_API uint32_t Sinportw(uint32_t port) { return in_port(Op::InPort16, port, 0xFFFF); }
PCIMEM_API uint32_t Sinportd(uint32_t port) { return in_port(Op::InPort32, port, 0xFFFFFFFFu); }
PCIMEM_API PciBool Soutport(uint32_t port, uint32_t value) {
  return out_port(Op::OutPort8, port, value, 0xFF);
}
PCIMEM_API PciBool Soutportw(uint32_t port, uint32_t value) {
  return out_port(Op::OutPort16, port, value, 0xFFFF);
}
PCIMEM_API PciBool Soutportd(uint32_t port, uint32_t value) {
  return out_port(Op::OutPort32, port, value, 0xFFFFFFFFu);
}

PCIMEM_API PciBool MapPhyaddrtoLineaddr(uint32_t physical, uint32_t size, void** linear,
                                        uint32_t* handle) {
  if (!linear || !handle) return 0;
  std::lock_guard lk(g_mu);
  MemoryRecord in, out;
  in.physical = physical;
  in.size = size;
  if (!memory_call(Op::MapPhysical, in, &out)) return 0;
  *linear = out.linear;
  *handle = out.handle;
  return 1;
}

PCIMEM_API PciBool UnMapPhyaddrtoLineaddr(void** linear, uint32_t* handle) {
  if (!linear || !handle) return 0;
  std::lock_guard lk(g_mu);
  MemoryRecord in;
  in.handle = *handle;
  in.linear = *linear;
  if (!memory_call(Op::UnmapPhysical, in, nullptr)) return 0;
  *linear = nullptr;
  *handle = 0;
  return 1;
}

// Register accesses go straight to the driver's window: no library record
// is involved, so they need not wait for the library lock.
PCIMEM_API uint32_t ReadMappedDword(const void* linear) { return pcimem::driver::read_mapped(linear); }

PCIMEM_API void WriteMappedDword(void* linear, uint32_t value) {
  pcimem::driver::write_mapped(linear, value);
}

PCIMEM_API PciBool IsSimulatedBus(void) { return pcimem::driver::simulated() ? 1 : 0; }

PCIMEM_API PciBool getcatchaddres(PciBufferRecord* buffer) {
  if (!buffer) return 0;
  std::lock_guard lk(g_mu);
  MemoryRecord out;
  if (!memory_call(Op::GetCatch, {}, &out)) return 0;
  to_record(out, buffer);
  return 1;
}

PCIMEM_API uint32_t getcathcsize(void) {
  std::lock_guard lk(g_mu);
  MemoryRecord out;
  return memory_call(Op::GetCatch, {}, &out) ? out.size : 0;
}

PCIMEM_API PciBool freecatch(void) {
  std::lock_guard lk(g_mu);
  return memory_call(Op::FreeCatch, {}, nullptr) ? 1 : 0;
}

PCIMEM_API PciBool allocnewcatch(const uint32_t* in, PciBufferRecord* buffer) {
  if (!in || !buffer) return 0;
  std::lock_guard lk(g_mu);
  MemoryRecord rec, out;
  rec.physical = in[0];  // word 2
  rec.size = in[1];      // word 1
  if (!memory_call(Op::AllocNewCatch, rec, &out)) return 0;
  to_record(out, buffer);
  return 1;
}

PCIMEM_API PciBool freenewcatch(PciBufferRecord* buffer) {
  if (!buffer) return 0;
  std::lock_guard lk(g_mu);
  MemoryRecord rec, out;
  rec.handle = buffer->Handle;
  rec.linear = buffer->Linear;
  rec.fifth = buffer->Fifth;
  if (!memory_call(Op::FreeNewCatch, rec, &out)) return 0;
  to_record(out, buffer);
  return 1;
}

PCIMEM_API void getcatchPhyAddr(void) {}

PCIMEM_API uint32_t testmemor(uint32_t address, uint32_t value) {
  std::lock_guard lk(g_mu);
  uint32_t r = 0;
  return port_call(Op::TestMemory, address, value, &r) ? r : 0;
}

PCIMEM_API PciBool HookInterrupt(const PciHookRecord* record, uint32_t a2, uint32_t a3,
                                 uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7) {
  if (!usable(record)) return 0;
  const PciHookRecord r = *record;
  auto h = hook_record(r, reinterpret_cast<void*>(r.Callback), a2, a3, a4, a5, a6, a7);
  std::lock_guard lk(g_hooks_mu);
  if (g_event_hooks.count(r.Index)) return 0;
  // The driver calls the callback itself, on the interrupt's thread.
  bool ok = pcimem::driver::hook(h, [r](uint32_t value, uint32_t second) {
    store_words(r.Base, value, second);
    r.Callback(r.Index, value, value_word(r.Base), second_word(r.Base));
  });
  if (ok) g_direct_hooks.insert(r.Index);
  return ok ? 1 : 0;
}

PCIMEM_API PciBool UnHookInterrupt(uint32_t index) {
  {
    std::lock_guard lk(g_hooks_mu);
    if (g_event_hooks.count(index)) return 0;  // an event hook: UnHookInterruptEv's
    g_direct_hooks.erase(index);
  }
  return pcimem::driver::unhook(index) ? 1 : 0;
}

PCIMEM_API PciBool HookInterruptEv(const PciHookRecord* record, uint32_t a2, uint32_t a3,
                                   uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7) {
  if (!usable(record)) return 0;
  std::lock_guard lk(g_hooks_mu);
  if (g_event_hooks.count(record->Index)) return 0;
  auto hook = std::make_unique<TInterruptHook>();
  TInterruptHook* h = hook.get();
  h->index = record->Index;
  h->value_ptr = value_word(record->Base);
  h->second_ptr = second_word(record->Base);
  h->callback = record->Callback;
  h->thread = std::thread([h] { h->run(); });
  auto rec = hook_record(*record, &h->event, a2, a3, a4, a5, a6, a7);
  void* base = record->Base;
  // The driver leaves the value in the block and sets the hook's event.
  bool ok = pcimem::driver::hook(rec, [h, base](uint32_t value, uint32_t second) {
    store_words(base, value, second);
    h->event.set();
  });
  if (!ok) {
    h->finish();
    return 0;
  }
  g_event_hooks.emplace(h->index, std::move(hook));
  return 1;
}

PCIMEM_API PciBool UnHookInterruptEv(uint32_t index) {
  std::unique_ptr<TInterruptHook> hook;
  {
    std::lock_guard lk(g_hooks_mu);
    auto it = g_event_hooks.find(index);
    if (it == g_event_hooks.end()) return 0;
    // The hook's own callback cannot wait for its own thread to end.
    if (it->second->thread.get_id() == std::this_thread::get_id()) return 0;
    hook = std::move(it->second);
    g_event_hooks.erase(it);
  }
  bool ok = pcimem::driver::unhook(index);
  hook->finish();
  return ok ? 1 : 0;
}
