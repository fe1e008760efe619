// The PCI access library over the simulated bus: the recorder's scan of the
// cards, configuration words and base addresses, the device record, ports,
// physical windows, capture buffers, interrupt hooks with their threads, and
// a missing driver.
#include "pcimem/pcimem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "pcimem/library.h"
#include "platform/msgbox.h"
#include "platform/testing/temp_root.h"
#include "simhw/pci_bus.h"
#include "simhw/sim_config.h"

namespace {

using simhw::pci_config_address;

// Device id in the high half, vendor id in the low half: 0x036E and 0x109E. That is the form
// FindFirstDevice takes and also what configuration word 0 reads, so one constant serves both
// checks.
constexpr uint32_t kChipId = 0x036E109E;
constexpr uint32_t kProcessorId = 0x54021131;

// Tests choose their own bus before loading the library: most through load_cards, the
// missing-driver test through an ini file in root_. TearDown also runs after a failed ASSERT, so a
// test that stops early leaves neither a loaded library nor its configuration to the next one.
class Pcimem : public ::testing::Test {
 protected:
  void TearDown() override {
    // Unloading comes first because it joins the hook threads a test left running, while the bus
    // configuration is still in place.
    pcimem::unload();
    simhw::set_pci_bus_config_for_test(std::nullopt);
    simhw::set_sim_config_for_test(std::nullopt);
    // The missing-driver test installs an answerer that refers to a local variable of its body,
    // which is gone by now.
    plat::set_message_box_answerer(nullptr);
  }
  // The cards of `processors` processors plus a host bridge at 0:0.0 and a
  // look-alike chip (another device id) on bus 0.
  void load_cards(int processors) {
    auto cfg = simhw::default_pci_bus_config(processors);
    simhw::PciDeviceSpec bridge;
    bridge.vendor_id = 0x8086;
    bridge.device_id = 0x7190;
    bridge.class_code = 0x060000;
    cfg.devices.push_back(bridge);
    simhw::PciDeviceSpec other;
    other.device = 7;
    other.vendor_id = 0x109E;
    // One off kChipId's device id with the same vendor, so a search that compared the vendor alone
    // would report it.
    other.device_id = 0x036F;
    cfg.devices.push_back(other);
    cfg.capture_buffer_size = 0x10000;
    // Has to be set before load, which opens the driver.
    simhw::set_pci_bus_config_for_test(cfg);
    // ASSERT_TRUE needs a function that returns void, so load_cards cannot hand back a result.
    ASSERT_TRUE(pcimem::load());
  }
  vqltest::TempRoot root_;
};

// The search position lives in the library, as FindNextDevice takes no argument. One search has to
// run to its closing 0 before the next FindFirstDevice begins.
std::vector<uint32_t> find_all(uint32_t id) {
  std::vector<uint32_t> out;
  for (uint32_t d = FindFirstDevice(id); d != 0; d = FindNextDevice()) out.push_back(d);
  return out;
}

TEST_F(Pcimem, RecorderScanFindsTheCardsInOrderAndMapsTheirWindows) {
  load_cards(10);  // three cards: 4 + 4 + 2 processors
  EXPECT_EQ(IsInstallFlag(), 1);
  auto chips = find_all(kChipId);
  auto procs = find_all(kProcessorId);
  ASSERT_EQ(chips.size(), 3u);
  ASSERT_EQ(procs.size(), 10u);
  for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(chips[c], pci_config_address(c + 1, 0, 0));
  // Each card is a bus with its video chip at device 0 and up to four processors at devices 1 to
  // 4. Processor 9 is therefore on bus 9 / 4 + 1 = 3 as device 9 % 4 + 1 = 2.
  for (uint32_t n = 0; n < 10; ++n) EXPECT_EQ(procs[n], pci_config_address(n / 4 + 1, n % 4 + 1, 0));
  EXPECT_EQ(FindNextDevice(), 0u) << "the search stays ended";
  EXPECT_EQ(FindFirstDevice(0x12345678), 0u);

  // Video chips: first base with its low bits cleared, a 768-byte window.
  auto bus = simhw::current_pci_bus();
  ASSERT_NE(bus, nullptr);
  std::vector<std::pair<void*, uint32_t>> maps;
  for (uint32_t c = 0; c < 3; ++c) {
    uint32_t base = GetDeviceBaseInfo(chips[c], 0);
    // The chips' register blocks lie 0x1000 apart, so chip 2 is at 0xE0002000.
    EXPECT_EQ(base, 0xE0000000u + c * 0x1000);
    void* lin = nullptr;
    uint32_t h = 0;
    ASSERT_EQ(MapPhyaddrtoLineaddr(base, 768, &lin, &h), 1);
    EXPECT_NE(h, 0u);
    // The pin data register of this chip and no other.
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lin) + 0x200))
        .store(0x300000u + c);
    // Written through the linear address and read back by physical address, which shows that both
    // reach the same register. The value differs for each chip, so windows that overlapped would
    // show.
    EXPECT_EQ(bus->read32(base + 0x200), 0x300000u + c);
    // The windows stay open until the end, so all thirteen, 3 chips and 10 processors, are mapped
    // at the same time.
    maps.emplace_back(lin, h);
  }
  // Processors: configuration word 5 as read, a 2 MB window with the output
  // register at 0x102C00.
  for (uint32_t n = 0; n < 10; ++n) {
    uint32_t base = PciConfigGet(procs[n], 5);
    // The processors' windows go downwards in steps of 2 MB: processor 9 is at 0xEFE00000 -
    // 0x1200000 = 0xEEC00000.
    EXPECT_EQ(base, 0xEFE00000u - n * 0x200000u);
    void* lin = nullptr;
    uint32_t h = 0;
    ASSERT_EQ(MapPhyaddrtoLineaddr(base, 0x200000, &lin, &h), 1);
    // The bus's write32 takes a linear address, its read32 below a physical one.
    EXPECT_TRUE(bus->write32(static_cast<uint8_t*>(lin) + 0x102C00, n << 18));
    EXPECT_EQ(bus->read32(base + 0x102C00), n << 18);
    maps.emplace_back(lin, h);
  }
  // Bound by reference because a successful unmap clears the pointer and the handle it is given.
  for (auto& [lin, h] : maps) EXPECT_EQ(UnMapPhyaddrtoLineaddr(&lin, &h), 1);
  EXPECT_EQ(bus->mapping_count(), 0u);
}

TEST_F(Pcimem, FindDiviceAWalksEveryPresentFunction) {
  load_cards(5);
  std::vector<uint32_t> found;
  uint32_t a = 0;  // outside the range: starts before bus 0, device 0, function 0
  while (FindDiviceA(&a)) found.push_back(a);
  // Five processors make a full card on bus 1 and a card with a single processor on bus 2. With
  // the two functions on bus 0 that gives nine addresses, in rising order of bus and device.
  const std::vector<uint32_t> expected = {
      pci_config_address(0, 0, 0), pci_config_address(0, 7, 0),  // bridge, look-alike
      pci_config_address(1, 0, 0), pci_config_address(1, 1, 0), pci_config_address(1, 2, 0),
      pci_config_address(1, 3, 0), pci_config_address(1, 4, 0), pci_config_address(2, 0, 0),
      pci_config_address(2, 1, 0)};
  EXPECT_EQ(found, expected);
  // The last function of the last bus, 255:31.7, is 0x80FFFF00. A walk that finds nothing more
  // leaves the address beyond it.
  EXPECT_GE(a, 0x80FFFF01u);
  // From a present function, the next one.
  a = pci_config_address(1, 2, 0);
  // The search starts after the address passed in, so a present function does not find itself
  // again.
  ASSERT_EQ(FindDiviceA(&a), 1);
  EXPECT_EQ(a, pci_config_address(1, 3, 0));
  a = pci_config_address(255, 31, 7);
  // No function can follow the last one, so the walk ends at once.
  EXPECT_EQ(FindDiviceA(&a), 0);
}

TEST_F(Pcimem, ConfigurationWordsAndBaseAddresses) {
  load_cards(4);
  // Device 3 is the third processor on the card, hence the two steps of 0x200000 in its expected
  // base below.
  const uint32_t chip = pci_config_address(1, 0, 0), proc = pci_config_address(1, 3, 0);
  // Word 5 of a processor is its second base; word 4 keeps its flag bits
  // while GetDeviceBaseInfo clears them.
  EXPECT_EQ(PciConfigGet(proc, 5), 0xEFE00000u - 2 * 0x200000u);
  EXPECT_EQ(GetDeviceBaseInfo(proc, 1), PciConfigGet(proc, 5));
  EXPECT_EQ(PciConfigGet(proc, 4), 0x41000008u);
  EXPECT_EQ(GetDeviceBaseInfo(proc, 0), 0x41000000u);
  EXPECT_EQ(GetDeviceBaseInfo(proc, 2), 0u) << "an unused base stays 0";
  EXPECT_EQ(PciConfigGet(chip, 0), kChipId);
  EXPECT_EQ(PciConfigGet(pci_config_address(1, 6, 0), 0), 0xFFFFFFFFu) << "empty slot";
  // SetDeviceBaseInfo writes value + 8 (the prefetchable bit).
  EXPECT_EQ(SetDeviceBaseInfo(chip, 0, 0xE0400000u), 1);
  // 0xE0400000 + 8 is what the register holds; GetDeviceBaseInfo below clears the low four bits
  // and gives the plain address again.
  EXPECT_EQ(PciConfigGet(chip, 4), 0xE0400008u);
  EXPECT_EQ(GetDeviceBaseInfo(chip, 0), 0xE0400000u);
  // PciConfigSet reaches writable bits only.
  EXPECT_EQ(PciConfigSet(chip, 15, 0x0000010A), 1);
  EXPECT_EQ(PciConfigGet(chip, 15), 0x0000010Au);
  // Word 0 holds the ids and is read-only. The result 1 says that the write was carried out, not
  // that the word changed.
  EXPECT_EQ(PciConfigSet(chip, 0, 0), 1);
  EXPECT_EQ(PciConfigGet(chip, 0), kChipId);
}

TEST_F(Pcimem, DeviceInfoRecordAndEmptySlot) {
  load_cards(4);
  DeviceInfo info;
  // A filler other than 0, so that the fields expected to be 0 below must really have been
  // written.
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(GetDeviceInfo(pci_config_address(1, 1, 0), &info), 1);
  EXPECT_EQ(info.DeviceId, 0x5402);
  EXPECT_EQ(info.VendorId, 0x1131);
  EXPECT_EQ(info.SubsystemId, 0x5402);
  EXPECT_EQ(info.SubsystemVendorId, 0x1131);
  // Command and status share configuration word 1, the command in the low half: 0x02900006 splits
  // into 0x0006 and 0x0290.
  EXPECT_EQ(info.Command, 0x0006);
  EXPECT_EQ(info.Status, 0x0290);
  // Class code and revision share word 2: 0x04800001 gives the class 0x048000 from the upper 24
  // bits and the revision 0x01 from the low byte.
  EXPECT_EQ(info.ClassCode, 0x048000u);
  EXPECT_EQ(info.Revision, 0x01u);
  EXPECT_EQ(info.ConfigWord3, 0x00004000u);
  EXPECT_EQ(info.BaseAddress[0], 0x40000000u) << "flag bits cleared";
  EXPECT_EQ(info.BaseAddress[1], 0xEFE00000u);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(info.BaseAddress[i], 0u);
  EXPECT_EQ(info.CardBusPointer, 0u);
  EXPECT_EQ(info.ExpansionRom, 0u);
  EXPECT_EQ(info.ConfigWord15, 0x0000010Bu);
  // The record's layout: 60 bytes, fields in order.
  EXPECT_EQ(offsetof(DeviceInfo, ClassCode), 12u);
  // Six 16-bit fields take 12 bytes and three 32-bit words 12 more, so the bases start at 24. They
  // end at 48, and two further words put ConfigWord15 at 56.
  EXPECT_EQ(offsetof(DeviceInfo, BaseAddress), 24u);
  EXPECT_EQ(offsetof(DeviceInfo, ConfigWord15), 56u);

  // Empty slots answer false and leave the record as it was.
  for (uint32_t empty : {pci_config_address(1, 5, 0), pci_config_address(0, 0, 1),
                         pci_config_address(200, 3, 2)}) {
    // The three addresses are an unused device on a card, a second function of a device that has
    // one, and a bus without devices. Comparing whole records byte for byte catches a partial fill
    // as well.
    DeviceInfo before;
    std::memset(&before, 0x5C, sizeof before);
    DeviceInfo after = before;
    EXPECT_EQ(GetDeviceInfo(empty, &after), 0);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  }
}

TEST_F(Pcimem, PortsInThreeWidths) {
  load_cards(4);
  const uint32_t chip = pci_config_address(1, 0, 0);
  // Port 0xCF8 selects a configuration word and ports 0xCFC to 0xCFF are its four bytes, so this
  // write decides what the reads below see.
  EXPECT_EQ(Soutportd(0xCF8, chip), 1);
  EXPECT_EQ(Sinportd(0xCF8), chip);
  EXPECT_EQ(Sinportd(0xCFC), kChipId);
  EXPECT_EQ(Sinportw(0xCFC), 0x109Eu);
  // Two bytes into the word is its upper half, the device id; 0xCFF below is the top byte, 0x03 of
  // 0x036E109E.
  EXPECT_EQ(Sinportw(0xCFE), 0x036Eu);
  EXPECT_EQ(Sinport(0xCFF), 0x03u);
  // The command register by bytes and words.
  EXPECT_EQ(Soutportd(0xCF8, chip + 4), 1);
  // Port 0xCF8 now selects word 1. Of 0x107 only 0x07 is written; had the 1 above it got through,
  // the next read would give 0x0107.
  EXPECT_EQ(Soutport(0xCFC, 0x107), 1);  // only the low byte travels
  EXPECT_EQ(Sinportw(0xCFC), 0x0007u);
  EXPECT_EQ(Soutportw(0xCFC, 0x0106), 1);
  // The mask drops the status, which is the upper half of the same word.
  EXPECT_EQ(PciConfigGet(chip, 1) & 0xFFFF, 0x0106u);
  // A port with nothing behind it floats.
  EXPECT_EQ(Sinport(0x278), 0xFFu);
}

TEST_F(Pcimem, UnmapClearsTheCallersWordsOnlyOnSuccess) {
  load_cards(4);
  void* lin = nullptr;
  uint32_t h = 0;
  // Nothing at that physical address: failure, words untouched.
  void* untouched = &h;
  // Recognisable values in both words, so that a failed call that cleared or filled them would
  // show.
  uint32_t uh = 77;
  EXPECT_EQ(MapPhyaddrtoLineaddr(0x00100000u, 4096, &untouched, &uh), 0);
  EXPECT_EQ(untouched, &h);
  EXPECT_EQ(uh, 77u);

  ASSERT_EQ(MapPhyaddrtoLineaddr(0xE0000000u, 768, &lin, &h), 1);
  // Still inside the window, but not its start: unmapping needs the exact address that mapping
  // returned.
  void* wrong_lin = static_cast<uint8_t*>(lin) + 4;
  uint32_t wrong_h = h;
  EXPECT_EQ(UnMapPhyaddrtoLineaddr(&wrong_lin, &wrong_h), 0);
  EXPECT_EQ(wrong_lin, static_cast<uint8_t*>(lin) + 4);
  EXPECT_EQ(wrong_h, h);
  void* same_lin = lin;
  // Right address, wrong handle: the two are checked as a pair, and a refusal keeps the caller's
  // words so that the real pair can still be released.
  uint32_t other_h = h + 1;
  EXPECT_EQ(UnMapPhyaddrtoLineaddr(&same_lin, &other_h), 0);
  EXPECT_EQ(same_lin, lin);
  EXPECT_EQ(other_h, h + 1);

  EXPECT_EQ(UnMapPhyaddrtoLineaddr(&lin, &h), 1);
  EXPECT_EQ(lin, nullptr);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(UnMapPhyaddrtoLineaddr(&lin, &h), 0) << "nothing left to unmap";
}

TEST_F(Pcimem, CaptureBuffersAndMemoryTest) {
  load_cards(4);
  PciBufferRecord r{};
  ASSERT_EQ(getcatchaddres(&r), 1);
  EXPECT_NE(r.Handle, 0u);
  EXPECT_EQ(r.Size, 0x10000u);
  EXPECT_NE(r.Physical, 0u);
  ASSERT_NE(r.Linear, nullptr);
  EXPECT_EQ(getcathcsize(), 0x10000u);
  // The buffer is memory at its physical address.
  static_cast<uint32_t*>(r.Linear)[2] = 0x11223344u;
  // Element 2 of the 32-bit array is at byte 8, so this hits the word just written through the
  // linear address. The result is the new value, or 0 where there is no memory.
  EXPECT_EQ(testmemor(r.Physical + 8, 0x55667788u), 0x55667788u);
  EXPECT_EQ(static_cast<uint32_t*>(r.Linear)[2], 0x55667788u);
  EXPECT_EQ(testmemor(0x00001000u, 1), 0u) << "no memory there";

  // The second word is the size in bytes, here three pages of 4096.
  const uint32_t in[2] = {0, 3 * 4096};
  PciBufferRecord more{};
  ASSERT_EQ(allocnewcatch(in, &more), 1);
  EXPECT_EQ(more.Size, 3u * 4096);
  EXPECT_NE(more.Physical, r.Physical);
  std::memset(more.Linear, 0x5A, more.Size);  // all of it is ours (AddressSanitizer)
  // The free is tried on a copy, so more keeps the true fifth word for the release that has to
  // succeed.
  PciBufferRecord copy = more;
  copy.Fifth ^= 1;
  EXPECT_EQ(freenewcatch(&copy), 0) << "the fifth word must match";
  EXPECT_EQ(copy.Handle, more.Handle);
  ASSERT_EQ(freenewcatch(&more), 1);
  EXPECT_EQ(more.Handle, 0u);
  EXPECT_EQ(more.Linear, nullptr);
  const uint32_t none[2] = {0, 0};
  // A size of 0 is refused.
  EXPECT_EQ(allocnewcatch(none, &more), 0);

  getcatchPhyAddr();
  // Releases the buffer that exists since the library was loaded. Afterwards its record and size
  // are gone, and a second release fails.
  EXPECT_EQ(freecatch(), 1);
  PciBufferRecord gone{};
  EXPECT_EQ(getcatchaddres(&gone), 0);
  EXPECT_EQ(getcathcsize(), 0u);
  EXPECT_EQ(freecatch(), 0);
}

// What the interrupt callbacks saw.
struct Seen {
  // second is the content of the second word at the time of the callback, not its address, because
  // a later interrupt may change the word.
  uint32_t index, value, second;
  uint32_t* value_word;
  std::thread::id thread;
};
// Guards g_seen, which callbacks fill from hook threads or from the raising thread while the test
// reads it. The vector outlives a test, so each hook test empties it first.
std::mutex g_seen_mu;
std::condition_variable g_seen_cv;
std::vector<Seen> g_seen;

// Runs on a thread the library or the raiser chooses, so it only records what it got; the tests do
// the checking on their own thread.
void on_interrupt(uint32_t index, uint32_t value, uint32_t* value_word, uint32_t* second_word) {
  std::lock_guard lk(g_seen_mu);
  g_seen.push_back({index, value, std::atomic_ref<uint32_t>(*second_word).load(), value_word,
                    std::this_thread::get_id()});
  g_seen_cv.notify_all();
}

// Waits until at least n callbacks are recorded. Those that came before the call count too, as the
// predicate is tested first. A lost interrupt gives false after 30 seconds instead of a hang.
bool wait_seen(size_t n) {
  std::unique_lock lk(g_seen_mu);
  return g_seen_cv.wait_for(lk, std::chrono::seconds(30), [&] { return g_seen.size() >= n; });
}

size_t seen_count() {
  std::lock_guard lk(g_seen_mu);
  return g_seen.size();
}

TEST_F(Pcimem, EventHookThreadFiresAndStopsOnUnhook) {
  load_cards(4);
  {
    std::lock_guard lk(g_seen_mu);
    g_seen.clear();
  }
  // 256 bytes, then the value word at 256 and the second word at 260. It is static because the
  // hook made at the end of this test runs until TearDown unloads the library, when the locals of
  // the body are gone.
  alignas(4) static uint8_t block[264];
  PciHookRecord rec{on_interrupt, 0, 0, 5, block};
  ASSERT_EQ(HookInterruptEv(&rec, 1, 2, 3, 4, 5, 6), 1);
  EXPECT_EQ(HookInterruptEv(&rec, 1, 2, 3, 4, 5, 6), 0) << "index hooked already";
  EXPECT_EQ(UnHookInterrupt(5), 0) << "an event hook is undone by UnHookInterruptEv";
  PciHookRecord bad = rec;
  // Indices run from 0 to 31, so 32 is the first one refused.
  bad.Index = kPciHookSlots;
  EXPECT_EQ(HookInterruptEv(&bad, 0, 0, 0, 0, 0, 0), 0);
  // Restores the valid index, so that only the missing callback can be the reason for the refusal.
  bad = rec;
  bad.Callback = nullptr;
  EXPECT_EQ(HookInterruptEv(&bad, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(HookInterruptEv(nullptr, 0, 0, 0, 0, 0, 0), 0);

  auto bus = simhw::current_pci_bus();
  ASSERT_TRUE(bus->raise_interrupt(5, 0x1234, 0x99));
  // Delivery is on another thread, so the record may not be there yet when raise_interrupt
  // returns.
  ASSERT_TRUE(wait_seen(1));
  {
    std::lock_guard lk(g_seen_mu);
    EXPECT_EQ(g_seen[0].index, 5u);
    EXPECT_EQ(g_seen[0].value, 0x1234u);
    EXPECT_EQ(g_seen[0].second, 0x99u);
    EXPECT_EQ(g_seen[0].value_word, reinterpret_cast<uint32_t*>(block + 256));
    EXPECT_NE(g_seen[0].thread, std::this_thread::get_id()) << "called on the hook's thread";
  }
  // Raised only after the first callback was seen, since both interrupts of this index use the
  // same two words of the block.
  ASSERT_TRUE(bus->raise_interrupt(5, 0x5678));
  ASSERT_TRUE(wait_seen(2));

  EXPECT_EQ(UnHookInterruptEv(5), 1);
  EXPECT_EQ(UnHookInterruptEv(5), 0);
  EXPECT_FALSE(bus->raise_interrupt(5, 1)) << "the driver no longer delivers";
  EXPECT_EQ(seen_count(), 2u);
  // The index is free again.
  ASSERT_EQ(HookInterruptEv(&rec, 0, 0, 0, 0, 0, 0), 1);
  ASSERT_TRUE(bus->raise_interrupt(5, 7));
  ASSERT_TRUE(wait_seen(3));
  // Unloading the library stops and joins the remaining hook threads.
}

TEST_F(Pcimem, DirectHookCallsBackOnTheInterruptsThread) {
  load_cards(4);
  {
    std::lock_guard lk(g_seen_mu);
    g_seen.clear();
  }
  alignas(4) static uint8_t block[264];
  PciHookRecord rec{on_interrupt, 0, 0, 9, block};
  ASSERT_EQ(HookInterrupt(&rec, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(HookInterrupt(&rec, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(UnHookInterruptEv(9), 0) << "not an event hook";
  auto bus = simhw::current_pci_bus();
  std::thread raiser([&] { bus->raise_interrupt(9, 42, 43); });
  // Has to be read before join, after which the thread object has no id.
  std::thread::id raiser_id = raiser.get_id();
  raiser.join();
  // No waiting here: a direct hook is called inside raise_interrupt, so the callback is over once
  // the raiser is joined.
  ASSERT_EQ(seen_count(), 1u);
  {
    std::lock_guard lk(g_seen_mu);
    EXPECT_EQ(g_seen[0].value, 42u);
    EXPECT_EQ(g_seen[0].second, 43u);
    EXPECT_EQ(g_seen[0].thread, raiser_id);
  }
  EXPECT_EQ(UnHookInterrupt(9), 1);
  EXPECT_EQ(UnHookInterrupt(9), 0);
  EXPECT_FALSE(bus->raise_interrupt(9, 1));
}

TEST_F(Pcimem, MissingDriverFailsEveryCallAndIsLoggedOnce) {
  // Goes through the ini file in the test's root instead of load_cards, which asserts that loading
  // succeeds.
  std::ofstream(root_.path() / "simhw.ini", std::ios::binary) << "[PciBus]\r\nDriverMissing=1\r\n";
  int boxes = 0;
  plat::set_message_box_answerer([&](std::string_view, std::string_view, unsigned) {
    ++boxes;
    return plat::IDOK;
  });
  // Starts before load, because that is where the one log line is written.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pcimem::load());
  // The second round shows that failing calls leave nothing behind that changes later answers, and
  // that they do not log again.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(IsInstallFlag(), 0);
    EXPECT_EQ(FindFirstDevice(kChipId), 0u);
    EXPECT_EQ(FindNextDevice(), 0u);
    uint32_t a = 0;
    EXPECT_EQ(FindDiviceA(&a), 0) << "a failed read is no function";
    EXPECT_EQ(GetDeviceBaseInfo(pci_config_address(1, 0, 0), 0), 0u);
    EXPECT_EQ(SetDeviceBaseInfo(pci_config_address(1, 0, 0), 0, 0), 0);
    EXPECT_EQ(PciConfigGet(pci_config_address(1, 0, 0), 0), 0u);
    EXPECT_EQ(PciConfigSet(pci_config_address(1, 0, 0), 1, 6), 0);
    DeviceInfo info, before;
    std::memset(&info, 0x3C, sizeof info);
    before = info;
    EXPECT_EQ(GetDeviceInfo(pci_config_address(1, 0, 0), &info), 0);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(Sinport(0xCFC), 0u);
    EXPECT_EQ(Sinportw(0xCFC), 0u);
    EXPECT_EQ(Sinportd(0xCFC), 0u);
    EXPECT_EQ(Soutport(0x80, 1), 0);
    EXPECT_EQ(Soutportw(0x80, 1), 0);
    EXPECT_EQ(Soutportd(0xCF8, 0x80000000u), 0);
    // Out parameters start with values of their own, so a failing call that wrote to them would be
    // noticed.
    void* lin = &a;
    uint32_t h = 5;
    EXPECT_EQ(MapPhyaddrtoLineaddr(0xE0000000u, 768, &lin, &h), 0);
    EXPECT_EQ(UnMapPhyaddrtoLineaddr(&lin, &h), 0);
    EXPECT_EQ(lin, &a);
    EXPECT_EQ(h, 5u);
    PciBufferRecord r{1, 2, 3, &a, 4};
    EXPECT_EQ(getcatchaddres(&r), 0);
    EXPECT_EQ(getcathcsize(), 0u);
    EXPECT_EQ(freecatch(), 0);
    const uint32_t in[2] = {0, 4096};
    EXPECT_EQ(allocnewcatch(in, &r), 0);
    EXPECT_EQ(freenewcatch(&r), 0);
    EXPECT_EQ(r.Handle, 1u);
    EXPECT_EQ(r.Linear, &a);
    getcatchPhyAddr();
    EXPECT_EQ(testmemor(0x08000000u, 1), 0u);
    alignas(4) static uint8_t block[264];
    PciHookRecord rec{on_interrupt, 0, 0, 1, block};
    EXPECT_EQ(HookInterrupt(&rec, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(HookInterruptEv(&rec, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(UnHookInterrupt(1), 0);
    EXPECT_EQ(UnHookInterruptEv(1), 0);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(boxes, 0) << "no box, neither at load nor per call";
  const std::string line = "载入虚拟设备文件错误!";
  size_t first = err.find(line);
  ASSERT_NE(first, std::string::npos) << err;
  // Searching on from one byte past the first hit finds any second copy of the message.
  EXPECT_EQ(err.find(line, first + 1), std::string::npos) << "logged once: " << err;
  EXPECT_EQ(simhw::current_pci_bus(), nullptr);
}

TEST_F(Pcimem, LoadAndUnloadAreRepeatable) {
  load_cards(4);
  // A repeated load succeeds, and the single unload below is enough to close the driver.
  EXPECT_TRUE(pcimem::load()) << "loaded already";
  EXPECT_EQ(FindFirstDevice(kChipId), pci_config_address(1, 0, 0));
  pcimem::unload();
  EXPECT_EQ(IsInstallFlag(), 0);
  EXPECT_EQ(simhw::current_pci_bus(), nullptr) << "the driver is closed";
  EXPECT_EQ(FindFirstDevice(kChipId), 0u);
  ASSERT_TRUE(pcimem::load());
  // The configuration set by load_cards outlives the unload, so the same cards are found again.
  EXPECT_EQ(FindFirstDevice(kChipId), pci_config_address(1, 0, 0));
}

}  // namespace

namespace {

// A register that counts the accesses it sees and answers the last value
// written plus one.
struct CountingRegister : simhw::PciWindowDevice {
  // Atomic, so the counts hold whichever thread the bus makes the access on.
  std::atomic<int> reads{0}, writes{0};
  std::atomic<uint32_t> last{0};
  uint32_t read32(uint32_t offset, uint32_t) override {
    ++reads;
    // Differs from the stored value, so a read served from plain window memory instead of the
    // device would show. The device starts at base + 0x200, so a read there has offset 0 and gives
    // 0x00300000 + 1.
    return last.load() + 1 + offset;
  }
  void write32(uint32_t, uint32_t value) override {
    ++writes;
    last = value;
  }
};

TEST_F(Pcimem, MappedDwordAccessReachesTheDeviceBehindTheWindow) {
  load_cards(4);
  auto bus = simhw::current_pci_bus();
  const uint32_t base = PciConfigGet(FindFirstDevice(kProcessorId), 5);
  auto reg = std::make_shared<CountingRegister>();
  // Covers only the four bytes at base + 0x200; the rest of the window stays memory, which the
  // accesses at 0x118 below rely on.
  bus->install_device(base + 0x200, 4, reg);
  void* lin = nullptr;
  uint32_t h = 0;
  ASSERT_EQ(MapPhyaddrtoLineaddr(base, 0x1000, &lin, &h), 1);
  auto* at = static_cast<uint8_t*>(lin) + 0x200;
  WriteMappedDword(at, 0x00300000u);
  // One call must make exactly one access, as a repeated read or write could matter to a real
  // register.
  EXPECT_EQ(reg->writes.load(), 1);
  EXPECT_EQ(ReadMappedDword(at), 0x00300001u);
  EXPECT_EQ(reg->reads.load(), 1);
  // Outside the device: the window's memory, as stored.
  WriteMappedDword(static_cast<uint8_t*>(lin) + 0x118, 0x00100000u);
  EXPECT_EQ(ReadMappedDword(static_cast<uint8_t*>(lin) + 0x118), 0x00100000u);
  EXPECT_EQ(reg->writes.load(), 1);
  ASSERT_EQ(UnMapPhyaddrtoLineaddr(&lin, &h), 1);
  // No longer mapped: reads answer 0 and writes are dropped.
  EXPECT_EQ(ReadMappedDword(at), 0u);
  WriteMappedDword(at, 5);
  EXPECT_EQ(reg->writes.load(), 1);
  // The devices behind these windows answer at once: callers need not time
  // their accesses.
  EXPECT_EQ(IsSimulatedBus(), 1);
}

}  // namespace
