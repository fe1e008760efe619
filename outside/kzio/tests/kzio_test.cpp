// The physical-memory library over the simulated PCI bus: initialisation
// follows the driver, words read back what was written both by address and
// through a mapped view, and nothing answers where no card has memory.
#include <gtest/gtest.h>

#include <cstring>

#include "outside/kzio/kzio.h"
#include "platform/testing/temp_root.h"
#include "simhw/pci_bus.h"

namespace {

// The library keeps the driver once it opened it, so one test walks the
// whole life: refused while the driver is missing, then usable.
TEST(Kzio, InitialisationFollowsTheDriverAndMemoryIsReachable) {
  vqltest::TempRoot root;
  simhw::PciBusConfig missing = simhw::default_pci_bus_config(4);
  missing.driver_missing = true;
  simhw::set_pci_bus_config_for_test(missing);
  EXPECT_EQ(InitializeWinIo(), 0);
  uint32_t handle = 0;
  EXPECT_EQ(MapPhysToLin(simhw::kProcessorMemoryBase, 4096, &handle), nullptr);
  uint32_t v = 7;
  EXPECT_EQ(GetPhysLong(simhw::kProcessorMemoryBase, &v), 0);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(SetPhysLong(simhw::kProcessorMemoryBase, 1), 0);

  simhw::set_pci_bus_config_for_test(simhw::default_pci_bus_config(4));
  ASSERT_NE(InitializeWinIo(), 0);
  EXPECT_NE(InitializeWinIo(), 0);  // a second call answers the same

  // A word written by address reads back by address and through a view.
  const uint32_t at = simhw::kProcessorMemoryBase + 0x100;
  ASSERT_NE(SetPhysLong(at, 0xA5C3F00Du), 0);
  ASSERT_NE(GetPhysLong(at, &v), 0);
  EXPECT_EQ(v, 0xA5C3F00Du);
  auto* view = static_cast<uint8_t*>(MapPhysToLin(simhw::kProcessorMemoryBase, 0x1000, &handle));
  ASSERT_NE(view, nullptr);
  EXPECT_NE(handle, 0u);
  uint32_t seen = 0;
  std::memcpy(&seen, view + 0x100, 4);
  EXPECT_EQ(seen, 0xA5C3F00Du);
  const uint32_t through_view = 0x11223344u;
  std::memcpy(view + 0x200, &through_view, 4);
  ASSERT_NE(GetPhysLong(simhw::kProcessorMemoryBase + 0x200, &v), 0);
  EXPECT_EQ(v, through_view);

  // Where no card announced memory, nothing is mapped, read or written.
  const uint32_t nowhere = 0x10000000u;
  v = 9;
  EXPECT_EQ(MapPhysToLin(nowhere, 4, &handle), nullptr);
  EXPECT_EQ(MapPhysToLin(simhw::kProcessorMemoryBase, 0, &handle), nullptr);
  EXPECT_EQ(GetPhysLong(nowhere, &v), 0);
  EXPECT_EQ(v, 9u);
  EXPECT_EQ(SetPhysLong(nowhere, 1), 0);
  EXPECT_EQ(GetPhysLong(at, nullptr), 0);
  simhw::set_pci_bus_config_for_test(std::nullopt);
}

}  // namespace
