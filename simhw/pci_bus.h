// The simulated PCI bus: what the PCI access driver reaches on these
// machines. Configuration space of the functions present (absent functions
// read all ones), the configuration mechanism behind the address and data
// ports 0xCF8 and 0xCFC, memory base-address registers backed by host
// memory, physical windows mapped into the process, contiguous capture
// buffers, register windows whose 32-bit accesses can be served by a
// simulated device, and interrupts raised by index.
//
// Devices come from $VQL_ROOT/simhw.ini, section [PciBus] (private-profile
// rules: sections and keys without case, first match wins, "$"/"0x" hex):
//
//   [PciBus]
//   DriverMissing=0          ; 1: the driver is not installed; nothing opens
//   Devices=                 ; number of [PciDevice<n>] sections (n from 0);
//                            ; absent: the devices of the simulated cards
//   CaptureBuffer=$400000    ; bytes of the driver's standing capture buffer
//   [PciDevice<n>]
//   Bus=1  Device=0  Function=0
//   Vendor=$109E  DeviceId=$036E  SubVendor=0  SubDevice=0
//   Class=$040000  Revision=0  InterruptPin=1
//   Bar<i>Size=$1000  Bar<i>Base=$E0000000  Bar<i>Prefetch=1   ; i = 0..5
//
// The simulated cards (by default): card c (0-based, cards = processors of
// [Processors] Count / 4, rounded up) sits on bus c + 1 with its video chip
// 109E:036E at device 0 (BAR0: 4 KB at 0xE0000000 + c x 0x1000) and its
// processors 1131:5402 at devices 1..4 (processor n: BAR0 its 8 MB memory at
// 0x40000000 + n x 8 MB, BAR1 its 2 MB register window at 0xEFE00000 -
// n x 2 MB, the addresses the processor manager reports), one processor
// device per processor of the configuration.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace simhw {

struct PciBarSpec {
  uint32_t size = 0;  // 0: no BAR; else a power of two, at least 16
  uint32_t base = 0;
  bool prefetchable = false;
};

struct PciDeviceSpec {
  uint8_t bus = 0;
  uint8_t device = 0;    // 0..31
  uint8_t function = 0;  // 0..7
  uint16_t vendor_id = 0;
  uint16_t device_id = 0;
  uint16_t subsystem_vendor_id = 0;
  uint16_t subsystem_id = 0;
  uint32_t class_code = 0;  // 24 bits: class, subclass, interface
  uint8_t revision = 0;
  uint8_t interrupt_pin = 1;  // 0 none, 1 INTA ...
  std::array<PciBarSpec, 6> bars{};
};

struct PciBusConfig {
  bool driver_missing = false;
  uint32_t capture_buffer_size = 0x400000;
  std::vector<PciDeviceSpec> devices;
};

inline constexpr uint16_t kVideoChipVendor = 0x109E;
inline constexpr uint16_t kVideoChipDevice = 0x036E;
inline constexpr uint16_t kProcessorVendor = 0x1131;
inline constexpr uint16_t kProcessorDevice = 0x5402;
inline constexpr uint32_t kVideoChipWindowBase = 0xE0000000u;
inline constexpr uint32_t kVideoChipWindowSize = 0x1000;
inline constexpr uint32_t kProcessorMemoryBase = 0x40000000u;
inline constexpr uint32_t kProcessorMemorySize = 8u << 20;
inline constexpr uint32_t kProcessorRegisterTop = 0xEFE00000u;
inline constexpr uint32_t kProcessorRegisterSize = 0x200000;

// Configuration address of a function (enable bit set, register 0).
constexpr uint32_t pci_config_address(uint32_t bus, uint32_t device, uint32_t function) {
  return 0x80000000u | (bus & 0xFF) << 16 | (device & 0x1F) << 11 | (function & 7) << 8;
}

// The devices of `cards` simulated cards holding `processors` processors.
PciBusConfig default_pci_bus_config(int processors);
// The configuration in force: the test override when set, else the file
// (with the cards of sim_config() as the default device list).
PciBusConfig pci_bus_config();
// Tests: a configuration used instead of the file (nullopt removes it).
void set_pci_bus_config_for_test(std::optional<PciBusConfig> cfg);

// A simulated device behind a register window: 32-bit accesses at byte
// offsets from the window's base. The stored word is what memory holds
// there; a read answers the register's value (which is also stored), a
// write lands in memory after the handler saw it.
class PciWindowDevice {
 public:
  virtual ~PciWindowDevice() = default;
  virtual uint32_t read32(uint32_t offset, uint32_t stored) { return stored; }
  virtual void write32(uint32_t offset, uint32_t value) {}
};

// A capture buffer: contiguous memory with a physical address.
struct PciCaptureBuffer {
  uint32_t handle = 0;
  uint32_t size = 0;
  uint32_t physical = 0;
  void* linear = nullptr;
  uint32_t tag = 0;  // the fifth word: the driver's own bookkeeping
};

class PciBus {
 public:
  explicit PciBus(PciBusConfig cfg);
  ~PciBus();
  PciBus(const PciBus&) = delete;
  PciBus& operator=(const PciBus&) = delete;

  const PciBusConfig& config() const { return cfg_; }

  // Port I/O of `width` bytes (1, 2 or 4). 0xCF8 is the configuration
  // address (32-bit accesses only), 0xCFC..0xCFF the data of the addressed
  // word while its enable bit is set; every other port floats (all ones).
  uint32_t port_in(uint16_t port, int width);
  void port_out(uint16_t port, int width, uint32_t value);

  // Configuration words by address (bus, device, function, register bits;
  // the enable bit is ignored). Absent functions read 0xFFFFFFFF and ignore
  // writes; read-only bits keep their value.
  uint32_t config_read(uint32_t address);
  void config_write(uint32_t address, uint32_t value);

  // Search by id (device << 16 | vendor) in configuration-address order.
  // 0 when there is no (further) match.
  uint32_t find_first(uint32_t id);
  uint32_t find_next();

  // Physical windows: the host memory behind [physical, physical + size)
  // when the range lies inside one memory BAR, capture buffer or display
  // surface; nullopt otherwise. Handles are never 0.
  struct Mapping {
    void* linear = nullptr;
    uint32_t handle = 0;
  };
  std::optional<Mapping> map_physical(uint32_t physical, uint32_t size);
  // False unless handle and linear address belong together.
  bool unmap_physical(void* linear, uint32_t handle);
  size_t mapping_count();

  // The driver's standing capture buffer (made on first use) and its release.
  std::optional<PciCaptureBuffer> standing_buffer();
  bool free_standing_buffer();
  // Further buffers of `size` bytes; freed by handle, address and tag.
  std::optional<PciCaptureBuffer> alloc_buffer(uint32_t size);
  bool free_buffer(uint32_t handle, void* linear, uint32_t tag);

  // Memory test: writes value to the 32-bit word at a physical address and
  // answers what reads back; nullopt when no memory is there.
  std::optional<uint32_t> test_memory(uint32_t physical, uint32_t value);

  // Register windows. The device serves every 32-bit access made through
  // read32/write32 inside [physical, physical + size); accesses elsewhere
  // (and to windows without a device) go to the backing memory, atomically.
  void install_device(uint32_t physical, uint32_t size, std::shared_ptr<PciWindowDevice> dev);
  void remove_device(uint32_t physical);
  std::optional<uint32_t> read32(uint32_t physical);
  bool write32(uint32_t physical, uint32_t value);
  // The same by a linear address inside a live mapping.
  std::optional<uint32_t> read32(const void* linear);
  bool write32(void* linear, uint32_t value);

  // Interrupts by index. A hooked index gets deliver(value, second) for
  // each raise, on the raising thread; unhook waits for a delivery in
  // progress, so after it returns deliver is never called again. A
  // delivery must not hook or unhook.
  using InterruptDelivery = std::function<void(uint32_t value, uint32_t second)>;
  bool hook_interrupt(uint32_t index, InterruptDelivery deliver);  // false when hooked already
  bool unhook_interrupt(uint32_t index);
  // False when nobody hooked the index.
  bool raise_interrupt(uint32_t index, uint32_t value, uint32_t second = 0);

 private:
  struct Function;
  struct Region;
  struct Impl;
  PciBusConfig cfg_;
  std::unique_ptr<Impl> impl_;
};

// The driver's side: the bus exists while the driver is open. open gives
// null when the configuration says the driver is missing. Opens are counted;
// the last close destroys the bus.
std::shared_ptr<PciBus> open_pci_driver();
void close_pci_driver();
// The bus while a driver is open, else null (devices and tests use it).
std::shared_ptr<PciBus> current_pci_bus();
// Runs `setup` on every bus created from now on (simulated devices attach
// themselves to their windows this way).
void on_pci_bus_created(std::function<void(PciBus&)> setup);

}  // namespace simhw
