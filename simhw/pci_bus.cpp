/*
 * Simulates a PCI bus as a driver sees it: configuration space, BAR memory, physical mappings,
 * capture buffers and interrupts. A test override, simhw.ini or the default layout gives a
 * PciBusConfig, from which the PciBus constructor builds its functions. Word accesses find the
 * memory behind a physical address and pass through a device if one is installed there. One mutex
 * guards the bus state and a second the interrupt hooks; devices are called with the bus mutex
 * released. open_pci_driver and close_pci_driver share a single bus by counting opens.
 */
#include "simhw/pci_bus.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/ini.h"
#include "simhw/card_controller.h"
#include "simhw/sim_config.h"
#include "simhw/surfaces.h"

namespace simhw {
namespace {

// ---- configuration -------------------------------------------------------

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Private-profile reading of the host file: first match wins.
class HostIni {
 public:
  // Reads the file into entries_ in file order. If it cannot be read, entries_ stays empty and
  // lookups fall back to their defaults. Keys before the first section header get an empty section
  // name.
  explicit HostIni(const std::filesystem::path& p) {
    auto bytes = plat::profile_detail::read_host_file(p);
    if (!bytes) return;
    std::string_view rest = *bytes, section;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = trim(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        auto close = line.find(']');
        // A missing "]" is tolerated: "[PciBus" and "[PciBus]" both name PciBus.
        section = trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
        continue;
      }
      auto eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view value = trim(line.substr(eq + 1));
      // One pair of quotes is removed after trimming, so blanks inside the quotes survive. The
      // size check keeps a lone quote from counting as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      // Copied into strings, because the views point into bytes, which ends with the constructor.
      entries_.push_back({std::string(section), std::string(trim(line.substr(0, eq))),
                          std::string(value)});
    }
  }

  std::optional<std::string> get(std::string_view section, std::string_view key) const {
    using plat::profile_detail::names_equal;
    for (const auto& e : entries_)
      if (names_equal(e.section, section) && names_equal(e.key, key)) return e.value;
    return std::nullopt;
  }

  // Decimal, or "$"/"0x" hex of at most 32 bits; malformed gives the default.
  int64_t integer(std::string_view section, std::string_view key, int64_t def) const {
    auto v = get(section, key);
    if (!v || v->empty()) return def;
    std::string_view s = *v;
    bool neg = false;
    // from_chars takes neither "+" nor a base prefix, so both are removed by hand, the sign first:
    // "-0x10" gives -16.
    if (s[0] == '-' || s[0] == '+') {
      neg = s[0] == '-';
      s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s[0] == '$') {
      base = 16;
      s.remove_prefix(1);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      s.remove_prefix(2);
    }
    uint64_t out = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    // from_chars stops quietly at the first character that is no digit; comparing p with the end
    // turns "12ab" into the default instead of 12.
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || out > 0xFFFFFFFFu) return def;
    return neg ? -static_cast<int64_t>(out) : static_cast<int64_t>(out);
  }

 private:
  struct Entry {
    std::string section, key, value;
  };
  std::vector<Entry> entries_;
};

PciBusConfig read_file_config() {
  HostIni ini(plat::vql_root() / "simhw.ini");
  PciBusConfig c;
  int devices = static_cast<int>(ini.integer("PciBus", "Devices", -1));
  // A missing or negative Devices selects the default layout, while 0 means an empty bus. This
  // replaces all of c, so it must come before the settings below.
  if (devices < 0) c = default_pci_bus_config(sim_config().processors);
  c.driver_missing = ini.integer("PciBus", "DriverMissing", 0) != 0;
  c.capture_buffer_size = static_cast<uint32_t>(
      std::clamp<int64_t>(ini.integer("PciBus", "CaptureBuffer", c.capture_buffer_size), 0,
                          64u << 20));
  // A negative count makes no pass, which leaves the default devices alone. The cap of 65536 is
  // the number of bus, device and function combinations.
  for (int n = 0; n < std::min(devices, 256 * 32 * 8); ++n) {
    std::string sec = "PciDevice" + std::to_string(n);
    // Values out of range are clamped, not refused: Device=40 becomes 31.
    auto num = [&](const char* key, int64_t def, int64_t hi) {
      return static_cast<uint32_t>(std::clamp<int64_t>(ini.integer(sec, key, def), 0, hi));
    };
    PciDeviceSpec d;
    d.bus = static_cast<uint8_t>(num("Bus", 0, 255));
    d.device = static_cast<uint8_t>(num("Device", 0, 31));
    d.function = static_cast<uint8_t>(num("Function", 0, 7));
    // A section without Vendor gets 0xFFFF and is dropped at the end of the pass.
    d.vendor_id = static_cast<uint16_t>(num("Vendor", 0xFFFF, 0xFFFF));
    d.device_id = static_cast<uint16_t>(num("DeviceId", 0xFFFF, 0xFFFF));
    d.subsystem_vendor_id = static_cast<uint16_t>(num("SubVendor", 0, 0xFFFF));
    d.subsystem_id = static_cast<uint16_t>(num("SubDevice", 0, 0xFFFF));
    d.class_code = num("Class", 0, 0xFFFFFF);
    d.revision = static_cast<uint8_t>(num("Revision", 0, 255));
    d.interrupt_pin = static_cast<uint8_t>(num("InterruptPin", 1, 4));
    for (int i = 0; i < 6; ++i) {
      std::string b = "Bar" + std::to_string(i);
      uint32_t size = num((b + "Size").c_str(), 0, 0x80000000u);
      // A power of two shares no bit with itself minus one: 0x1000 & 0xFFF is 0, but 0x3000 &
      // 0x2FFF is 0x2000, so that size is turned into 0.
      if (size != 0 && (size < 16 || (size & (size - 1)) != 0)) size = 0;  // not a BAR size
      d.bars[i].size = size;
      // Aligns the base to the size: 0x12345678 with size 0x1000 becomes 0x12345000. With size 0
      // the mask is 0 and so is the base.
      d.bars[i].base = num((b + "Base").c_str(), 0, 0xFFFFFFFFu) & ~(size - 1);
      d.bars[i].prefetchable = num((b + "Prefetch").c_str(), 0, 1) != 0;
    }
    if (d.vendor_id == 0xFFFF) continue;  // a function reading all ones is absent
    c.devices.push_back(d);
  }
  return c;
}

std::mutex g_config_mu;
std::optional<PciBusConfig> g_config_override;

// ---- physical address space of buffers -----------------------------------

// Capture buffers get physical addresses from here on (below the windows).
constexpr uint32_t kBufferSpaceBase = 0x08000000u;
constexpr uint32_t kBufferSpaceTop = 0x3F000000u;

// a must be a power of two: round_up(0x1234, 0x1000) is 0x2000.
uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

}  // namespace

// Gives each card its own bus number, starting at 1, with the video chip as device 0 and the
// processors from device 1 on. The card count rounds up: with four per card, 5 processors make 2
// cards, the second with a single processor.
PciBusConfig default_pci_bus_config(int processors) {
  PciBusConfig c;
  processors = std::clamp(processors, 0, kMaxProcessors);
  const int cards = (processors + kProcessorsPerCard - 1) / kProcessorsPerCard;
  for (int card = 0; card < cards; ++card) {
    PciDeviceSpec chip;
    chip.bus = static_cast<uint8_t>(card + 1);
    chip.device = 0;
    chip.vendor_id = kVideoChipVendor;
    chip.device_id = kVideoChipDevice;
    chip.subsystem_vendor_id = kVideoChipVendor;
    chip.subsystem_id = kVideoChipDevice;
    chip.class_code = 0x040000;  // multimedia, video
    chip.revision = 0x11;
    chip.bars[0] = {kVideoChipWindowSize, kVideoChipWindowBase + card * kVideoChipWindowSize, true};
    c.devices.push_back(chip);
    for (int k = 0; k < kProcessorsPerCard; ++k) {
      const int n = card * kProcessorsPerCard + k;
      if (n >= processors) break;
      PciDeviceSpec p;
      p.bus = static_cast<uint8_t>(card + 1);
      p.device = static_cast<uint8_t>(1 + k);
      p.vendor_id = kProcessorVendor;
      p.device_id = kProcessorDevice;
      p.subsystem_vendor_id = kProcessorVendor;
      p.subsystem_id = kProcessorDevice;
      p.class_code = 0x048000;  // multimedia, other
      p.revision = 0x01;
      p.bars[0] = {kProcessorMemorySize, kProcessorMemoryBase + n * kProcessorMemorySize, true};
      // Register windows go downwards from the top while memory windows go upwards: processor 1's
      // registers lie one window size below processor 0's.
      p.bars[1] = {kProcessorRegisterSize, kProcessorRegisterTop - n * kProcessorRegisterSize,
                   false};
      c.devices.push_back(p);
    }
  }
  return c;
}

// An override replaces the file entirely; nothing is merged. Without one, the file is read anew on
// each call.
PciBusConfig pci_bus_config() {
  {
    std::lock_guard lk(g_config_mu);
    if (g_config_override) return *g_config_override;
  }
  return read_file_config();
}

// nullopt removes the override. A bus that exists already keeps the configuration it was built
// with.
void set_pci_bus_config_for_test(std::optional<PciBusConfig> cfg) {
  std::lock_guard lk(g_config_mu);
  g_config_override = std::move(cfg);
}

// ---- the bus -------------------------------------------------------------

// Backing memory, made on first use so that large apertures cost nothing
// until somebody maps them.
struct PciBus::Region {
  // memory() gives zeroed memory, or null when the allocation fails, and then tries again on the
  // next call. Once made, the block stays in place as long as the bus lives, which mappings rely
  // on because they hold raw pointers into it. resolve calls it with mu held, so two first users
  // cannot both allocate.
  uint32_t size = 0;
  std::unique_ptr<uint8_t, void (*)(void*)> mem{nullptr, std::free};
  uint8_t* memory() {
    if (!mem) mem.reset(static_cast<uint8_t*>(std::calloc(1, size)));
    return mem.get();
  }
};

// words is the configuration space, word n at byte offset 4n; words 4 to 9 hold the current
// addresses of bars 0 to 5.
struct PciBus::Function {
  PciDeviceSpec spec;
  std::array<uint32_t, 64> words{};
  std::array<Region, 6> bars;
};

// info.linear points into mem. Moving a Buffer moves only the ownership, so the address already
// handed out stays valid.
struct Buffer {
  PciCaptureBuffer info;
  std::unique_ptr<uint8_t, void (*)(void*)> mem{nullptr, std::free};
};

struct WindowDevice {
  uint32_t physical = 0;
  uint32_t size = 0;
  std::shared_ptr<PciWindowDevice> dev;
};

// keep is set only for display surfaces; BAR and buffer memory belongs to the bus itself.
struct MapEntry {
  uint8_t* linear = nullptr;
  uint32_t physical = 0;
  uint32_t size = 0;
  std::shared_ptr<void> keep;  // keeps a surface's memory alive while mapped
};

struct PciBus::Impl {
  std::mutex mu;  // everything below but the interrupts
  // The map's order is bus, then device, then function, and find_first and find_next report
  // matches in that order.
  std::map<uint32_t, Function> functions;  // by configuration address (register 0)
  uint32_t address_port = 0;
  uint32_t search_id = 0;
  // Stored with bit 31 set, so a match at bus 0, device 0, function 0 still differs from 0.
  uint32_t search_at = 0;  // last match; 0 = no search
  std::map<uint32_t, MapEntry> maps;  // by handle
  uint32_t next_handle = 1;
  std::optional<Buffer> standing;
  // Once set it stays set: the standing buffer is not made a second time.
  bool standing_freed = false;
  std::map<uint32_t, Buffer> buffers;  // by handle
  uint32_t next_physical = kBufferSpaceBase;
  std::vector<WindowDevice> devices;

  // Separate from mu so that a delivery can call bus functions that take mu. The mutex is not
  // recursive, so a delivery must not hook, unhook or raise an interrupt on its own thread.
  std::mutex irq_mu;  // held while a delivery runs
  std::map<uint32_t, InterruptDelivery> hooks;

  // Mappings and buffers draw from the same counter. The wrap skips 0, so 0 is never a handle.
  uint32_t new_handle() {
    uint32_t h = next_handle++;
    if (next_handle == 0) next_handle = 1;
    return h;
  }

  // Host memory behind [physical, physical + size) inside one BAR or buffer.
  uint8_t* resolve(uint32_t physical, uint32_t size) {
    // Computed in 64 bits so that a range reaching the top of the 32-bit space does not wrap to a
    // small end.
    const uint64_t end = uint64_t(physical) + size;
    for (auto& [addr, f] : functions) {
      for (int i = 0; i < 6; ++i) {
        Region& r = f.bars[i];
        if (r.size == 0) continue;
        // The base comes from the live configuration word, not from the spec, so writing the BAR
        // register moves the window. The masks strip the flag bits: 0xE0000008 gives 0xE0000000.
        uint32_t base = f.words[4 + i] & ~(r.size - 1) & ~0xFu;
        if (physical >= base && end <= uint64_t(base) + r.size) {
          uint8_t* m = r.memory();
          return m ? m + (physical - base) : nullptr;
        }
      }
    }
    auto in_buffer = [&](Buffer& b) -> uint8_t* {
      if (physical >= b.info.physical && end <= uint64_t(b.info.physical) + b.info.size)
        return b.mem.get() + (physical - b.info.physical);
      return nullptr;
    };
    if (standing)
      if (uint8_t* p = in_buffer(*standing)) return p;
    for (auto& [h, b] : buffers)
      if (uint8_t* p = in_buffer(b)) return p;
    return nullptr;
  }

  // Physical address of a linear address inside a live mapping.
  std::optional<uint32_t> physical_of(const void* linear) {
    auto p = reinterpret_cast<uintptr_t>(linear);
    for (auto& [h, m] : maps) {
      auto b = reinterpret_cast<uintptr_t>(m.linear);
      // The whole 4-byte word must lie inside the mapping: in one of 16 bytes, offset 12 is the
      // last that passes.
      if (p >= b && p + 4 <= b + m.size) return m.physical + static_cast<uint32_t>(p - b);
    }
    return std::nullopt;
  }

  // Buffers start on page boundaries, and next_physical only moves up, so the address range of a
  // freed buffer is not handed out again. The range is checked and the memory allocated before
  // next_physical moves, so a failure uses up no address space.
  std::optional<Buffer> make_buffer(uint32_t size) {
    if (size == 0) return std::nullopt;
    uint32_t phys = round_up(next_physical, 0x1000);
    if (uint64_t(phys) + size > kBufferSpaceTop) return std::nullopt;
    Buffer b;
    b.mem.reset(static_cast<uint8_t*>(std::calloc(1, size)));
    if (!b.mem) return std::nullopt;
    next_physical = round_up(phys + size, 0x1000);
    b.info.handle = new_handle();
    b.info.size = size;
    b.info.physical = phys;
    b.info.linear = b.mem.get();
    // A size of 5000 rounds up to 8192, which gives a tag of 2. free_buffer wants this number
    // back.
    b.info.tag = round_up(size, 0x1000) / 0x1000;  // pages
    return b;
  }

  // The device serving the word at a physical address, if any.
  std::shared_ptr<PciWindowDevice> device_at(uint32_t physical, uint32_t* offset) {
    for (auto& d : devices)
      if (physical >= d.physical && uint64_t(physical) + 4 <= uint64_t(d.physical) + d.size) {
        *offset = physical - d.physical;
        return d.dev;
      }
    return nullptr;
  }

  // Expects mu to be held. The mask drops the enable bit and the register number, leaving the
  // function's key; an absent function reads as all ones, as on a real bus.
  uint32_t config_read(uint32_t address) {
    auto it = functions.find(address & 0x00FFFF00u);
    if (it == functions.end()) return 0xFFFFFFFFu;
    return it->second.words[(address & 0xFC) >> 2];
  }

  // Expects mu to be held. The mask names the bits software may change; the others keep their
  // value, and writes to an absent function are dropped.
  void config_write(uint32_t address, uint32_t value) {
    auto it = functions.find(address & 0x00FFFF00u);
    if (it == functions.end()) return;
    Function& f = it->second;
    const int w = (address & 0xFC) >> 2;
    uint32_t mask = 0;
    switch (w) {
      case 1: mask = 0x000007FF; break;  // command
      case 3: mask = 0x0000FFFF; break;  // cache line size, latency timer
      case 4: case 5: case 6: case 7: case 8: case 9: {
        // This makes the usual size probe work: after all ones are written to a BAR of size
        // 0x1000, its address bits read back as 0xFFFFF000. The flag bits stay, and a BAR without
        // a size stays 0.
        uint32_t size = f.bars[w - 4].size;
        mask = size ? ~(size - 1) & ~0xFu : 0;
        break;
      }
      case 15: mask = 0x000000FF; break;  // interrupt line
      default: mask = w >= 16 ? 0xFFFFFFFFu : 0; break;  // device registers
    }
    f.words[w] = (f.words[w] & ~mask) | (value & mask);
  }
};

PciBus::PciBus(PciBusConfig cfg) : cfg_(std::move(cfg)), impl_(std::make_unique<Impl>()) {
  for (const PciDeviceSpec& d : cfg_.devices) {
    uint32_t key = pci_config_address(d.bus, d.device, d.function) & 0x00FFFF00u;
    if (impl_->functions.count(key)) continue;  // first description of a function wins
    Function f;
    f.spec = d;
    f.words[0] = uint32_t(d.device_id) << 16 | d.vendor_id;
    f.words[1] = 0x02900006u;  // status: 66 MHz, fast back-to-back, medium timing; memory + master
    f.words[2] = (d.class_code & 0xFFFFFF) << 8 | d.revision;
    f.words[3] = 0x00004000u;  // latency timer 64, header type 0
    for (int i = 0; i < 6; ++i) {
      const PciBarSpec& b = d.bars[i];
      f.bars[i].size = b.size;
      // Bit 3 marks prefetchable memory: base 0xE0000000 is stored as 0xE0000008.
      if (b.size) f.words[4 + i] = (b.base & ~(b.size - 1) & ~0xFu) | (b.prefetchable ? 8u : 0u);
    }
    f.words[11] = uint32_t(d.subsystem_id) << 16 | d.subsystem_vendor_id;
    f.words[15] = uint32_t(d.interrupt_pin) << 8 | (d.interrupt_pin ? 11u : 0xFFu);
    impl_->functions.emplace(key, std::move(f));
  }
  // Functions beside function 0 make the device a multi-function one.
  for (auto& [key, f] : impl_->functions)
    if (f.spec.function != 0) {
      // Clearing bits 8 to 10 gives the key of function 0 of the same device. Bit 23 of its word 3
      // is the multi-function bit of the header type.
      auto first = impl_->functions.find(key & ~0x700u);
      if (first != impl_->functions.end()) first->second.words[3] |= 0x00800000u;
    }
}

PciBus::~PciBus() = default;

uint32_t PciBus::port_in(uint16_t port, int width) {
  const uint32_t ones = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  std::lock_guard lk(impl_->mu);
  if (port == 0xCF8 && width == 4) return impl_->address_port;
  // An access must end within the four data ports. A 1-byte read at 0xCFD returns bits 8 to 15 of
  // the selected word.
  if (port >= 0xCFC && port <= 0xCFF && port + width <= 0xD00) {
    if (!(impl_->address_port & 0x80000000u)) return ones;
    uint32_t word = impl_->config_read(impl_->address_port);
    return (word >> (8 * (port - 0xCFC))) & ones;
  }
  return ones;
}

void PciBus::port_out(uint16_t port, int width, uint32_t value) {
  std::lock_guard lk(impl_->mu);
  if (port == 0xCF8 && width == 4) {
    // Keeps the enable bit and the bus, device, function and register numbers; the reserved bits
    // and the two lowest are cleared.
    impl_->address_port = value & 0x80FFFFFCu;
    return;
  }
  if (port >= 0xCFC && port <= 0xCFF && port + width <= 0xD00) {
    if (!(impl_->address_port & 0x80000000u)) return;
    const int shift = 8 * (port - 0xCFC);
    const uint32_t mask = (width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) << shift;
    // A narrow write is merged into the whole word, since config_write takes only full words: 2
    // bytes at 0xCFE change the upper half. The lock covers both steps, so no other write can come
    // between them.
    uint32_t word = impl_->config_read(impl_->address_port);
    impl_->config_write(impl_->address_port, (word & ~mask) | ((value << shift) & mask));
  }
}

uint32_t PciBus::config_read(uint32_t address) {
  std::lock_guard lk(impl_->mu);
  return impl_->config_read(address);
}

void PciBus::config_write(uint32_t address, uint32_t value) {
  std::lock_guard lk(impl_->mu);
  impl_->config_write(address, value);
}

// id is compared with word 0, so the device ID is in the upper half and the vendor ID in the
// lower. A match is returned with the enable bit set, ready for port 0xCF8; 0 means none.
uint32_t PciBus::find_first(uint32_t id) {
  std::lock_guard lk(impl_->mu);
  impl_->search_id = id;
  impl_->search_at = 0;
  for (auto& [key, f] : impl_->functions)
    if (f.words[0] == id) return impl_->search_at = key | 0x80000000u;
  return 0;
}

// Goes on strictly after the last match. The bus keeps a single search, so a find_first from
// another caller replaces it; after the end, the result stays 0 until the next find_first.
uint32_t PciBus::find_next() {
  std::lock_guard lk(impl_->mu);
  if (impl_->search_at == 0) return 0;
  auto it = impl_->functions.upper_bound(impl_->search_at & 0x00FFFF00u);
  for (; it != impl_->functions.end(); ++it)
    if (it->second.words[0] == impl_->search_id) return impl_->search_at = it->first | 0x80000000u;
  impl_->search_at = 0;
  return 0;
}

std::optional<PciBus::Mapping> PciBus::map_physical(uint32_t physical, uint32_t size) {
  if (size == 0) return std::nullopt;
  std::lock_guard lk(impl_->mu);
  MapEntry e;
  e.physical = physical;
  e.size = size;
  // BARs and buffers of this bus are tried first, and a display surface only when none of them
  // holds the whole range.
  e.linear = impl_->resolve(physical, size);
  if (!e.linear) {
    PhysicalView v = resolve(physical, 0, size);  // a display surface
    if (!v) return std::nullopt;
    e.linear = v.ptr;
    e.keep = v.keep;
  }
  uint32_t h = impl_->new_handle();
  Mapping m{e.linear, h};
  impl_->maps.emplace(h, std::move(e));
  return m;
}

bool PciBus::unmap_physical(void* linear, uint32_t handle) {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->maps.find(handle);
  // Handle and address must both belong to the same mapping, or nothing is released.
  if (it == impl_->maps.end() || it->second.linear != linear) return false;
  impl_->maps.erase(it);
  return true;
}

size_t PciBus::mapping_count() {
  std::lock_guard lk(impl_->mu);
  return impl_->maps.size();
}

// Made on the first request; later calls return the same buffer. If making it fails, the next call
// tries again, but after free_standing_buffer the answer is nullopt for good.
std::optional<PciCaptureBuffer> PciBus::standing_buffer() {
  std::lock_guard lk(impl_->mu);
  if (!impl_->standing) {
    if (impl_->standing_freed) return std::nullopt;
    impl_->standing = impl_->make_buffer(cfg_.capture_buffer_size);
    if (!impl_->standing) return std::nullopt;
  }
  return impl_->standing->info;
}

bool PciBus::free_standing_buffer() {
  std::lock_guard lk(impl_->mu);
  // Succeeds once, even if the buffer was never asked for; it can then no longer be made.
  if (impl_->standing_freed) return false;
  impl_->standing.reset();
  impl_->standing_freed = true;
  return true;
}

std::optional<PciCaptureBuffer> PciBus::alloc_buffer(uint32_t size) {
  std::lock_guard lk(impl_->mu);
  auto b = impl_->make_buffer(size);
  if (!b) return std::nullopt;
  // Copied out first, because the buffer is moved into the map on the next line.
  PciCaptureBuffer info = b->info;
  impl_->buffers.emplace(info.handle, std::move(*b));
  return info;
}

bool PciBus::free_buffer(uint32_t handle, void* linear, uint32_t tag) {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->buffers.find(handle);
  if (it == impl_->buffers.end() || it->second.info.linear != linear || it->second.info.tag != tag)
    return false;
  impl_->buffers.erase(it);
  return true;
}

// Both steps go through the normal word access, so an installed device sees them. The lock is not
// held in between, so another thread's write may be what is read back.
std::optional<uint32_t> PciBus::test_memory(uint32_t physical, uint32_t value) {
  if (!write32(physical, value)) return std::nullopt;
  return read32(physical);
}

// A device already installed at the same physical address is replaced; a null dev only removes it,
// which is how remove_device works.
void PciBus::install_device(uint32_t physical, uint32_t size, std::shared_ptr<PciWindowDevice> dev) {
  std::lock_guard lk(impl_->mu);
  auto& v = impl_->devices;
  v.erase(std::remove_if(v.begin(), v.end(), [&](auto& d) { return d.physical == physical; }),
          v.end());
  if (dev) v.push_back({physical, size, std::move(dev)});
}

void PciBus::remove_device(uint32_t physical) { install_device(physical, 0, nullptr); }

// Needs an address divisible by 4 with memory behind it, even when a device serves the word.
// Holding the shared_ptr keeps the device alive if it is removed during the call.
std::optional<uint32_t> PciBus::read32(uint32_t physical) {
  std::shared_ptr<PciWindowDevice> dev;
  uint32_t offset = 0;
  uint8_t* mem = nullptr;
  {
    std::lock_guard lk(impl_->mu);
    if (physical & 3) return std::nullopt;
    mem = impl_->resolve(physical, 4);
    if (!mem) return std::nullopt;
    dev = impl_->device_at(physical, &offset);
    if (!dev) return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(mem)).load();
  }
  // The device is called without the bus lock (it may raise an interrupt);
  // its window is BAR memory, which lives as long as the bus.
  std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(mem));
  // The device gets the stored word and decides what is read. Its answer is stored back, so code
  // reading through a mapped pointer sees the same value.
  uint32_t v = dev->read32(offset, word.load());
  word.store(v);
  return v;
}

bool PciBus::write32(uint32_t physical, uint32_t value) {
  std::shared_ptr<PciWindowDevice> dev;
  uint32_t offset = 0;
  uint8_t* mem = nullptr;
  {
    std::lock_guard lk(impl_->mu);
    if (physical & 3) return false;
    mem = impl_->resolve(physical, 4);
    if (!mem) return false;
    dev = impl_->device_at(physical, &offset);
    if (!dev) {
      std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(mem)).store(value);
      return true;
    }
  }
  // The device runs before the store, so while it handles the write, memory still holds the old
  // word. The store then puts the written value there, whatever the device did to it.
  dev->write32(offset, value);
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(mem)).store(value);
  return true;
}

std::optional<uint32_t> PciBus::read32(const void* linear) {
  std::optional<uint32_t> phys;
  {
    std::lock_guard lk(impl_->mu);
    phys = impl_->physical_of(linear);
  }
  // The lock is released by now, as it must be: the physical read32 takes it again.
  return phys ? read32(*phys) : std::nullopt;
}

bool PciBus::write32(void* linear, uint32_t value) {
  std::optional<uint32_t> phys;
  {
    std::lock_guard lk(impl_->mu);
    phys = impl_->physical_of(linear);
  }
  return phys ? write32(*phys, value) : false;
}

// An empty function is refused because raise_interrupt calls the hook unchecked. An index that is
// already hooked keeps its first delivery, and the result is false.
bool PciBus::hook_interrupt(uint32_t index, InterruptDelivery deliver) {
  if (!deliver) return false;
  std::lock_guard lk(impl_->irq_mu);
  return impl_->hooks.emplace(index, std::move(deliver)).second;
}

// Waits for a running delivery, since that holds irq_mu; once this returns, the removed hook is no
// longer called.
bool PciBus::unhook_interrupt(uint32_t index) {
  std::lock_guard lk(impl_->irq_mu);
  return impl_->hooks.erase(index) != 0;
}

// Runs the delivery on the caller's thread with irq_mu held, so deliveries of all indexes take
// place one at a time.
bool PciBus::raise_interrupt(uint32_t index, uint32_t value, uint32_t second) {
  std::lock_guard lk(impl_->irq_mu);
  auto it = impl_->hooks.find(index);
  if (it == impl_->hooks.end()) return false;
  it->second(value, second);
  return true;
}

// ---- the driver's bus ----------------------------------------------------

namespace {
std::mutex g_driver_mu;
std::shared_ptr<PciBus> g_bus;
int g_opens = 0;
std::vector<std::function<void(PciBus&)>> g_setups;
}  // namespace

// The first open builds the bus, attaches the card controllers and then runs the setups in the
// order they were registered; later opens share that bus. A missing driver gives null and is not
// counted, so it needs no close. Setups run with g_driver_mu held and must not call the functions
// here that take it.
std::shared_ptr<PciBus> open_pci_driver() {
  std::lock_guard lk(g_driver_mu);
  if (!g_bus) {
    PciBusConfig cfg = pci_bus_config();
    if (cfg.driver_missing) return nullptr;
    g_bus = std::make_shared<PciBus>(std::move(cfg));
    attach_card_controllers(*g_bus);
    for (auto& setup : g_setups) setup(*g_bus);
  }
  ++g_opens;
  return g_bus;
}

void close_pci_driver() {
  std::lock_guard lk(g_driver_mu);
  // The last close drops only this reference: a caller still holding the shared_ptr keeps the old
  // bus alive, while the next open builds a new one. Surplus closes are ignored.
  if (g_opens > 0 && --g_opens == 0) g_bus.reset();
}

// Does not count as an open, and gives null while no bus is open.
std::shared_ptr<PciBus> current_pci_bus() {
  std::lock_guard lk(g_driver_mu);
  return g_bus;
}

// The setup is kept and runs for each bus created from now on; one that is already open does not
// get it.
void on_pci_bus_created(std::function<void(PciBus&)> setup) {
  std::lock_guard lk(g_driver_mu);
  g_setups.push_back(std::move(setup));
}

}  // namespace simhw
