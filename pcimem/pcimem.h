// PCI access library: PCI configuration space, I/O ports, physical memory
// mapped into the process, contiguous capture buffers and interrupt hooks,
// all through the PCI access driver, which the library opens when it is
// loaded and closes when it is unloaded. "Bool" results are a byte, 1 or 0.
//
// Records that carried addresses in 32-bit words carry native pointers here;
// they are only ever handed between the library and its caller in one
// process.
#pragma once
#include <cstdint>

#if defined(PCIMEM_BUILD)
#define PCIMEM_API extern "C" __attribute__((visibility("default")))
#else
#define PCIMEM_API extern "C"
#endif

using PciBool = uint8_t;

// Filled by GetDeviceInfo (configuration words 0 to 12 and 15).
struct DeviceInfo {
  uint16_t DeviceId;
  uint16_t VendorId;
  uint16_t SubsystemId;
  uint16_t SubsystemVendorId;
  uint16_t Status;
  uint16_t Command;
  uint32_t ClassCode;      // 24 bits
  uint32_t Revision;
  uint32_t ConfigWord3;    // cache line size, latency timer, header type, BIST
  uint32_t BaseAddress[6]; // low 4 bits cleared, 0 kept
  uint32_t CardBusPointer;
  uint32_t ExpansionRom;
  uint32_t ConfigWord15;   // interrupt line and pin, grant, latency
};
static_assert(sizeof(DeviceInfo) == 60);

// The caller's buffer record: {handle, size, physical address, linear
// address, fifth word}.
struct PciBufferRecord {
  uint32_t Handle;
  uint32_t Size;
  uint32_t Physical;
  void* Linear;
  uint32_t Fifth;
};

// Called for each interrupt of a hooked index: (index, value, pointer to the
// value word, pointer to the second word).
using PciInterruptCallback = void (*)(uint32_t index, uint32_t value, uint32_t* value_word,
                                      uint32_t* second_word);

// The caller's hook record: word 0 the callback, words 1 and 2 handed to the
// driver as they are, word 3 the index, word 4 the base of a block whose
// bytes 256..263 hold the value word and the second word.
struct PciHookRecord {
  PciInterruptCallback Callback;
  uint32_t Word1;
  uint32_t Word2;
  uint32_t Index;
  void* Base;
};

// Hook indices accepted: 0 .. kPciHookSlots - 1.
inline constexpr uint32_t kPciHookSlots = 32;

PCIMEM_API PciBool IsInstallFlag(void);
PCIMEM_API uint32_t FindFirstDevice(uint32_t id);  // id = device << 16 | vendor
PCIMEM_API uint32_t FindNextDevice(void);
PCIMEM_API PciBool FindDiviceA(uint32_t* address);
PCIMEM_API uint32_t GetDeviceBaseInfo(uint32_t address, uint32_t index);
PCIMEM_API PciBool SetDeviceBaseInfo(uint32_t address, uint32_t index, uint32_t value);
PCIMEM_API uint32_t PciConfigGet(uint32_t address, uint32_t index);
PCIMEM_API PciBool PciConfigSet(uint32_t address, uint32_t index, uint32_t value);
PCIMEM_API PciBool GetDeviceInfo(uint32_t address, DeviceInfo* info);

PCIMEM_API uint32_t Sinport(uint32_t port);
PCIMEM_API uint32_t Sinportw(uint32_t port);
PCIMEM_API uint32_t Sinportd(uint32_t port);
PCIMEM_API PciBool Soutport(uint32_t port, uint32_t value);
PCIMEM_API PciBool Soutportw(uint32_t port, uint32_t value);
PCIMEM_API PciBool Soutportd(uint32_t port, uint32_t value);

PCIMEM_API PciBool MapPhyaddrtoLineaddr(uint32_t physical, uint32_t size, void** linear,
                                        uint32_t* handle);
PCIMEM_API PciBool UnMapPhyaddrtoLineaddr(void** linear, uint32_t* handle);
// 32-bit register access at a linear address inside a window mapped with
// MapPhyaddrtoLineaddr (the address must be 4-byte aligned). A read of an
// address that is not mapped answers 0; such a write is dropped.
PCIMEM_API uint32_t ReadMappedDword(const void* linear);
PCIMEM_API void WriteMappedDword(void* linear, uint32_t value);
// 1 when the devices behind the windows are simulated: they answer every
// register access at once, so a caller that gives real lines time to settle
// (the two-wire bus of the card controllers) need not wait. 0 on hardware.
PCIMEM_API PciBool IsSimulatedBus(void);

PCIMEM_API PciBool getcatchaddres(PciBufferRecord* buffer);
PCIMEM_API uint32_t getcathcsize(void);
PCIMEM_API PciBool freecatch(void);
PCIMEM_API PciBool allocnewcatch(const uint32_t* in, PciBufferRecord* buffer);  // in: 2 words
PCIMEM_API PciBool freenewcatch(PciBufferRecord* buffer);
PCIMEM_API void getcatchPhyAddr(void);
PCIMEM_API uint32_t testmemor(uint32_t address, uint32_t value);

PCIMEM_API PciBool HookInterrupt(const PciHookRecord* record, uint32_t a2, uint32_t a3,
                                 uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7);
PCIMEM_API PciBool UnHookInterrupt(uint32_t index);
PCIMEM_API PciBool HookInterruptEv(const PciHookRecord* record, uint32_t a2, uint32_t a3,
                                   uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7);
PCIMEM_API PciBool UnHookInterruptEv(uint32_t index);
