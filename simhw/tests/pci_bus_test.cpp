// The simulated PCI bus: the cards' devices by default and devices from
// simhw.ini, the configuration mechanism behind ports 0xCF8/0xCFC, BARs
// backed by memory, mapped windows, register windows served by a device,
// capture buffers and interrupts.
#include "simhw/pci_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/testing/temp_root.h"
#include "simhw/sim_config.h"
#include "simhw/tmman.h"

namespace {

using namespace simhw;

// Fixture for bus tests. The configuration overrides are process-wide, while root_ gives each test
// its own directory. root_ is a member, so it outlives TearDown and is still there while the
// overrides are cleared.
class PciBusTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_pci_bus_config_for_test(std::nullopt);
    set_sim_config_for_test(std::nullopt);
  }
  // Replaces the whole file, so sections from an earlier call do not linger. Binary mode keeps the
  // \r\n line ends exactly as the test wrote them.
  void write_ini(const std::string& text) {
    std::ofstream(root_.path() / "simhw.ini", std::ios::binary) << text;
  }
  vqltest::TempRoot root_;
};

// The low byte of the result is free for a register offset, which the tests simply add: cfg(1, 2,
// 0) is 0x80011000, and + 20 names its second BAR.
uint32_t cfg(uint32_t bus, uint32_t dev, uint32_t fn) { return pci_config_address(bus, dev, fn); }

TEST_F(PciBusTest, DefaultDevicesAreThoseOfTheSimulatedCards) {
  struct Case {
    int processors;
    int chips;
  };
  // Up to four processors share one video chip, rounded up: 6 processors need 2 chips.
  for (Case c : {Case{0, 0}, Case{4, 1}, Case{6, 2}, Case{16, 4}}) {
    PciBus bus(default_pci_bus_config(c.processors));
    std::vector<uint32_t> chips, procs;
    // find_next takes no argument, so the bus itself remembers the search position. The chip
    // search has to run to its 0 before the processor search starts. The id has the device in the
    // high half and the vendor in the low half.
    for (uint32_t d = bus.find_first(0x036E109E); d; d = bus.find_next()) chips.push_back(d);
    for (uint32_t d = bus.find_first(0x54021131); d; d = bus.find_next()) procs.push_back(d);
    ASSERT_EQ(static_cast<int>(chips.size()), c.chips) << c.processors;
    ASSERT_EQ(static_cast<int>(procs.size()), c.processors);
    for (int card = 0; card < c.chips; ++card) {
      EXPECT_EQ(chips[card], cfg(card + 1, 0, 0));
      // The 8 is the prefetchable flag in the BAR's low bits, not part of the address: card 1
      // reads 0xE0001008.
      EXPECT_EQ(bus.config_read(chips[card] + 16), (0xE0000000u + card * 0x1000u) | 8u);
    }
    for (int n = 0; n < c.processors; ++n) {
      // Device 0 on each card's bus is the chip, so processors start at device 1. Processor 5 is
      // on bus 5 / 4 + 1 = 2, device 5 % 4 + 1 = 2, with memory at 0x42800000 and registers at
      // 0xEF400000, since register windows go downwards.
      EXPECT_EQ(procs[n], cfg(n / 4 + 1, n % 4 + 1, 0)) << n;
      EXPECT_EQ(bus.config_read(procs[n] + 16), (0x40000000u + n * 0x800000u) | 8u);
      EXPECT_EQ(bus.config_read(procs[n] + 20), 0xEFE00000u - n * 0x200000u);
    }
  }
}

TEST_F(PciBusTest, ProcessorWindowsAgreeWithTheProcessorManager) {
  SimConfig sc;
  sc.processors = 8;
  // Must come before pci_bus_config(), which derives the devices from these processors.
  set_sim_config_for_test(sc);
  auto bus_cfg = pci_bus_config();  // no [PciBus] section: the cards of sim_config
  PciBus bus(bus_cfg);
  int n = 0;
  // n advances with the search, so this also checks that the order of discovery on the bus is the
  // processor manager's numbering.
  for (uint32_t d = bus.find_first(0x54021131); d; d = bus.find_next(), ++n) {
    tmmanHandle h = 0;
    ASSERT_EQ(tmmanDSPOpen(n, &h), TMOK);
    tmmanDSPInfo info{};
    ASSERT_EQ(tmmanDSPGetInfo(h, &info), TMOK);
    EXPECT_EQ(bus.config_read(d + 20), info.MMIOPhysical) << n;
    // The mask removes the flag bits. The register window at offset 20 has none set and is
    // compared whole.
    EXPECT_EQ(bus.config_read(d + 16) & ~0xFu, info.SDRAMBase) << n;
    EXPECT_EQ(tmmanDSPClose(h), TMOK);
  }
  EXPECT_EQ(n, 8);
}

TEST_F(PciBusTest, DevicesAndDriverMissingFromTheIniFile) {
  // Section names match in any case, and both $ and 0x introduce hexadecimal. Devices=3 counts the
  // sections from PciDevice0, but only two survive because vendor $FFFF is what an empty slot
  // answers.
  write_ini(
      "[Processors]\r\nCount=4\r\n"
      "[pcibus]\r\nDevices=3\r\nCaptureBuffer=$10000\r\n"
      "[PciDevice0]\r\nBus=2\r\nDevice=5\r\nVendor=$8086\r\nDeviceId=$7190\r\nClass=$060000\r\n"
      "[PciDevice1]\r\nBus=0\r\nDevice=3\r\nFunction=1\r\nVendor=0x109E\r\nDeviceId=0x036E\r\n"
      "Bar0Size=$1000\r\nBar0Base=$E1234000\r\nBar0Prefetch=1\r\nSubVendor=$1234\r\nSubDevice=$5678\r\n"
      "[PciDevice2]\r\nVendor=$FFFF\r\n");
  PciBusConfig c = pci_bus_config();
  EXPECT_FALSE(c.driver_missing);
  EXPECT_EQ(c.capture_buffer_size, 0x10000u);
  ASSERT_EQ(c.devices.size(), 2u) << "a function reading all ones is absent";
  PciBus bus(c);
  EXPECT_EQ(bus.find_first(0x036E109E), cfg(0, 3, 1));
  // With Devices given, Count=4 adds no card; otherwise a second chip with this id would turn up.
  EXPECT_EQ(bus.find_next(), 0u) << "only the ini's devices";
  EXPECT_EQ(bus.config_read(cfg(0, 3, 1) + 16), 0xE1234008u);
  // Subsystem device in the high half, subsystem vendor in the low half.
  EXPECT_EQ(bus.config_read(cfg(0, 3, 1) + 44), 0x56781234u);
  // The class code fills the upper 24 bits above the revision byte, hence the shift.
  EXPECT_EQ(bus.config_read(cfg(2, 5, 0) + 8) >> 8, 0x060000u);
  EXPECT_EQ(bus.config_read(cfg(0, 3, 0)), 0xFFFFFFFFu);

  write_ini("[PciBus]\r\nDriverMissing=1\r\n");
  EXPECT_TRUE(pci_bus_config().driver_missing);
  EXPECT_EQ(open_pci_driver(), nullptr);
  EXPECT_EQ(current_pci_bus(), nullptr);
  // This file has no PciBus section, so the bus again comes from the processor count: 5 processors
  // and the 2 chips they need make 7 devices.
  write_ini("[Processors]\r\nCount=5\r\n");
  auto opened = open_pci_driver();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(current_pci_bus(), opened);
  EXPECT_EQ(opened->config().devices.size(), 2u + 5u);
  // Closing clears the current bus even though `opened` still refers to it.
  close_pci_driver();
  EXPECT_EQ(current_pci_bus(), nullptr);
}

TEST_F(PciBusTest, ConfigurationMechanismThroughThePorts) {
  PciBus bus(default_pci_bus_config(4));
  const uint32_t chip = cfg(1, 0, 0), proc = cfg(1, 2, 0);
  // Address register latches 32-bit writes and reads back.
  bus.port_out(0xCF8, 4, proc + 20);
  EXPECT_EQ(bus.port_in(0xCF8, 4), proc + 20);
  // Device 2 on bus 1 is processor 1, so its register BAR is 0xEFE00000 - 0x200000.
  EXPECT_EQ(bus.port_in(0xCFC, 4), 0xEFC00000u);
  bus.port_out(0xCF8, 4, chip);
  EXPECT_EQ(bus.port_in(0xCFC, 4), 0x036E109Eu);
  EXPECT_EQ(bus.port_in(0xCFC, 2), 0x109Eu);
  // Ports 0xCFC to 0xCFF are bytes 0 to 3 of the selected register, lowest first. Of 0x036E109E,
  // two bytes at 0xCFE give 0x036E and one byte at 0xCFD gives 0x10.
  EXPECT_EQ(bus.port_in(0xCFE, 2), 0x036Eu);
  EXPECT_EQ(bus.port_in(0xCFD, 1), 0x10u);
  // Absent functions and a clear enable bit read all ones.
  for (uint32_t addr : {cfg(0, 0, 0), cfg(1, 0, 1), cfg(1, 5, 0), cfg(255, 31, 7), chip & 0x7FFFFFFF}) {
    // Cards start at bus 1 and use devices 0 to 4, so the first four addresses hit nothing. The
    // last is the real chip with bit 31 cleared.
    bus.port_out(0xCF8, 4, addr);
    EXPECT_EQ(bus.port_in(0xCFC, 4), 0xFFFFFFFFu) << std::hex << addr;
    EXPECT_EQ(bus.port_in(0xCFC, 1), 0xFFu);
  }
  // Other ports float.
  EXPECT_EQ(bus.port_in(0x60, 1), 0xFFu);
  EXPECT_EQ(bus.port_in(0x3F8, 2), 0xFFFFu);
  // Command register writable (byte access), vendor id read only.
  bus.port_out(0xCF8, 4, chip + 4);
  bus.port_out(0xCFC, 1, 0x07);
  // The mask drops the status half that shares this register.
  EXPECT_EQ(bus.config_read(chip + 4) & 0xFFFF, 0x0007u);
  bus.port_out(0xCF8, 4, chip);
  bus.port_out(0xCFC, 4, 0x12345678);
  EXPECT_EQ(bus.config_read(chip), 0x036E109Eu);
  // BAR size probe: all ones answer the size mask and the flags.
  bus.config_write(proc + 20, 0xFFFFFFFF);
  // The size shows as the lowest address bit that stays set: 0x200000 bytes answer 0xFFE00000. The
  // chip's 4 KB window answers 0xFFFFF000 plus its flag 8.
  EXPECT_EQ(bus.config_read(proc + 20), ~(0x200000u - 1) & ~0xFu);
  bus.config_write(chip + 16, 0xFFFFFFFF);
  EXPECT_EQ(bus.config_read(chip + 16), 0xFFFFF008u);
  bus.config_write(chip + 16, 0xE0005000);
  // Written without the flag, read back with it: the low bits are fixed by the device and only the
  // base changes.
  EXPECT_EQ(bus.config_read(chip + 16), 0xE0005008u);
  // Unused BARs stay 0.
  bus.config_write(chip + 20, 0xFFFFFFFF);
  EXPECT_EQ(bus.config_read(chip + 20), 0u);
}

TEST_F(PciBusTest, WindowsMapOntoBarMemoryThatFollowsTheBar) {
  PciBus bus(default_pci_bus_config(4));
  auto regs = bus.map_physical(0xEFE00000u - 0x200000u, 0x200000);  // processor 1
  ASSERT_TRUE(regs);
  EXPECT_NE(regs->handle, 0u);
  // A second mapping inside the first one's range. Both must reach the same memory, so the linear
  // addresses differ by exactly the offset 0x102C00.
  auto slice = bus.map_physical(0xEFC00000u + 0x102C00, 8);
  ASSERT_TRUE(slice);
  EXPECT_EQ(static_cast<uint8_t*>(slice->linear), static_cast<uint8_t*>(regs->linear) + 0x102C00);
  // 0x1FFFFC + 8 is 4 bytes past the 0x200000 window.
  EXPECT_FALSE(bus.map_physical(0xEFC00000u + 0x1FFFFC, 8)) << "crosses the end of the BAR";
  EXPECT_FALSE(bus.map_physical(0x00001000u, 16)) << "no memory there";
  EXPECT_FALSE(bus.map_physical(0xEFC00000u, 0));
  // The same memory by physical and linear address.
  ASSERT_TRUE(bus.write32(0xEFC00000u + 0x102C00, 0xA5A5A5A5u));
  EXPECT_EQ(*static_cast<uint32_t*>(slice->linear), 0xA5A5A5A5u);
  EXPECT_EQ(bus.read32(slice->linear), 0xA5A5A5A5u);
  EXPECT_FALSE(bus.read32(0xEFC00002u)) << "unaligned";
  // Moving the BAR moves the window.
  const uint32_t proc = cfg(1, 2, 0);
  // The contents belong to the BAR and not to the address: the word written earlier appears at the
  // new base, and the old address stops answering.
  bus.config_write(proc + 20, 0xD0000000u);
  EXPECT_EQ(bus.read32(0xD0000000u + 0x102C00), 0xA5A5A5A5u);
  EXPECT_FALSE(bus.read32(0xEFC00000u + 0x102C00));
  // Unmap needs the matching pair, once.
  EXPECT_FALSE(bus.unmap_physical(slice->linear, regs->handle));
  EXPECT_TRUE(bus.unmap_physical(slice->linear, slice->handle));
  EXPECT_FALSE(bus.unmap_physical(slice->linear, slice->handle));
  // Only `regs` is left; the refused calls changed nothing.
  EXPECT_EQ(bus.mapping_count(), 1u);
}

// A device that keeps the input register's bit 0 equal to the output
// register's bit 18 and counts accesses.
class LoopbackDevice : public PciWindowDevice {
 public:
  // `stored` is the word held in the window's memory. Returning it unchanged makes every offset
  // but 0x102C04 behave like plain memory.
  uint32_t read32(uint32_t offset, uint32_t stored) override {
    reads++;
    if (offset == 0x102C04) return (out.load() >> 18) & 1;
    return stored;
  }
  void write32(uint32_t offset, uint32_t value) override {
    writes++;
    if (offset == 0x102C00) out = value;
  }
  std::atomic<uint32_t> out{0};
  std::atomic<int> reads{0}, writes{0};
};

TEST_F(PciBusTest, RegisterWindowCallsItsDevice) {
  PciBus bus(default_pci_bus_config(4));
  const uint32_t base = 0xEFE00000u;
  auto dev = std::make_shared<LoopbackDevice>();
  bus.install_device(base, 0x200000, dev);
  auto m = bus.map_physical(base, 0x200000);
  ASSERT_TRUE(m);
  auto* lin = static_cast<uint8_t*>(m->linear);
  EXPECT_TRUE(bus.write32(lin + 0x102C00, 1u << 18));
  EXPECT_EQ(bus.read32(lin + 0x102C04), 1u);
  // Reading through the pointer bypasses the bus and the device, so it shows what is in memory and
  // leaves the counters alone.
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(lin + 0x102C04), 1u) << "the answer is stored";
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(lin + 0x102C00), 1u << 18) << "the write lands";
  EXPECT_TRUE(bus.write32(base + 0x102C00, 0));
  EXPECT_EQ(bus.read32(base + 0x102C04), 0u);
  // Two bus reads and two bus writes so far; the direct pointer reads do not count.
  EXPECT_EQ(dev->reads, 2);
  EXPECT_EQ(dev->writes, 2);
  // Another processor's window has no device: plain memory.
  EXPECT_TRUE(bus.write32(base - 0x200000 + 0x102C00, 1u << 18));
  EXPECT_EQ(bus.read32(base - 0x200000 + 0x102C04), 0u);
  EXPECT_EQ(dev->writes, 2);
  bus.remove_device(base);
  // With the device removed the write still succeeds as plain memory, but no longer reaches the
  // counter.
  EXPECT_TRUE(bus.write32(base + 0x102C00, 7));
  EXPECT_EQ(dev->writes, 2);
  // Not inside a mapping: refused.
  uint32_t stray = 0;
  // The address of a local variable lies in no mapping, so the bus must refuse it rather than
  // touch it.
  EXPECT_FALSE(bus.read32(&stray));
  EXPECT_FALSE(bus.write32(&stray, 1));
}

TEST_F(PciBusTest, CaptureBuffersAndMemoryTest) {
  PciBusConfig c = default_pci_bus_config(4);
  c.capture_buffer_size = 0x20000;
  PciBus bus(c);
  auto standing = bus.standing_buffer();
  ASSERT_TRUE(standing);
  EXPECT_EQ(standing->size, 0x20000u);
  EXPECT_EQ(bus.standing_buffer()->handle, standing->handle) << "the same buffer";
  auto more = bus.alloc_buffer(5000);
  ASSERT_TRUE(more);
  EXPECT_NE(more->physical, standing->physical);
  EXPECT_EQ(more->physical % 0x1000, 0u);
  EXPECT_FALSE(bus.alloc_buffer(0));
  // Physical addresses of the buffers reach their memory.
  EXPECT_EQ(bus.test_memory(more->physical + 4, 0xCAFEF00D), 0xCAFEF00Du);
  // Physical offset 4 is element 1 of the 32-bit view.
  EXPECT_EQ(static_cast<uint32_t*>(more->linear)[1], 0xCAFEF00Du);
  EXPECT_FALSE(bus.test_memory(0x1000, 1));
  auto m = bus.map_physical(standing->physical, standing->size);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->linear, standing->linear);
  EXPECT_TRUE(bus.unmap_physical(m->linear, m->handle));
  // Freed by the matching words only, once.
  EXPECT_FALSE(bus.free_buffer(more->handle, more->linear, more->tag + 1));
  EXPECT_TRUE(bus.free_buffer(more->handle, more->linear, more->tag));
  EXPECT_FALSE(bus.free_buffer(more->handle, more->linear, more->tag));
  EXPECT_TRUE(bus.free_standing_buffer());
  // Once freed, the standing buffer is not created again on request.
  EXPECT_FALSE(bus.standing_buffer());
  EXPECT_FALSE(bus.free_standing_buffer());
}

TEST_F(PciBusTest, InterruptsReachTheirHookUntilUnhooked) {
  PciBus bus(default_pci_bus_config(4));
  std::atomic<int> calls{0};
  std::atomic<uint32_t> last{0};
  EXPECT_FALSE(bus.raise_interrupt(3, 1));
  EXPECT_TRUE(bus.hook_interrupt(3, [&](uint32_t v, uint32_t s) {
    last = v + s;
    calls++;
  }));
  EXPECT_FALSE(bus.hook_interrupt(3, [](uint32_t, uint32_t) {})) << "hooked already";
  EXPECT_FALSE(bus.hook_interrupt(4, nullptr));
  // Raised from another thread, as a device would.
  std::thread t([&] {
    for (uint32_t i = 1; i <= 100; ++i) bus.raise_interrupt(3, i, 1000);
  });
  t.join();
  EXPECT_EQ(calls, 100);
  // The hook adds both arguments, and the last call passes 100 and 1000.
  EXPECT_EQ(last, 1100u);
  EXPECT_TRUE(bus.unhook_interrupt(3));
  EXPECT_FALSE(bus.unhook_interrupt(3));
  EXPECT_FALSE(bus.raise_interrupt(3, 1));
  // The raise after unhooking must not reach the old hook, whose captured locals would be gone
  // once the test returns.
  EXPECT_EQ(calls, 100);
}

// A device that answers a fixed word, attached to every new bus while armed.
class FixedDevice : public PciWindowDevice {
 public:
  // Ignores offset and stored word, so any read inside the window shows whether the device is
  // attached.
  uint32_t read32(uint32_t, uint32_t) override { return 0x5AFE0000u; }
};

TEST_F(PciBusTest, DevicesAttachToEveryNewBus) {
  static std::atomic<bool> armed{false};
  // The callback stays registered after the test ends. It therefore uses a static switch instead
  // of a captured local, and this guard keeps a repeated run in the same process from registering
  // it twice.
  static bool registered = false;
  if (!registered) {
    on_pci_bus_created([](PciBus& bus) {
      if (armed) bus.install_device(kVideoChipWindowBase, kVideoChipWindowSize,
                                    std::make_shared<FixedDevice>());
    });
    registered = true;
  }
  set_pci_bus_config_for_test(default_pci_bus_config(4));
  // Armed only around the opening, because the callback runs while the bus is being created.
  armed = true;
  auto bus = open_pci_driver();
  armed = false;
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(bus->read32(kVideoChipWindowBase + 0x100), 0x5AFE0000u);
  close_pci_driver();
  // Drops this test's reference to the first bus before the second is opened.
  bus.reset();
  bus = open_pci_driver();
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(bus->read32(kVideoChipWindowBase + 0x100), 0u) << "a new bus, set up while disarmed";
  close_pci_driver();
}

}  // namespace
