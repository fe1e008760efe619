// The card controller link against the simulated controllers behind the
// simulated PCI bus: the scan and its windows, every command's bytes as the
// controller decoded them and its replies, refusals, keyed reads, the
// acknowledge polling, faults, contention on the shared chip bus, the
// watchdog on virtual time, and the start-up scan over the real link.
#include "recstation/devices/controller_link.h"

#include <gtest/gtest.h>

#include "pcimem/library.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/startup_tools.h"
#include "recstation/state/logs.h"
#include "simhw/card_controller.h"
#include "simhw/pci_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives PciControllerLink over a simulated PCI bus and judges each command by what the simulated
// controllers logged, not just by its return value. A test loads a bus layout, which maps the
// windows through the scan, then issues commands and reads the controller's log and state.
// Controller 0 is the one on the video chips' shared bus, and the others go by processor number.
// The simulation is global state shared between tests, so it is reset before and after each one.
class ControllerLink : public ::testing::Test {
 protected:
  void SetUp() override { simhw::card_controllers_reset(); }
  // The order runs from user to provider: the link gives up its windows while the access library
  // is still loaded, and the bus layout goes last.
  void TearDown() override {
    link_.ReleaseCardDevices();
    pcimem::unload();
    simhw::set_pci_bus_config_for_test(std::nullopt);
    simhw::card_controllers_reset();
  }
  // The layout has to be set before the library loads and the scan runs. A failed ASSERT here
  // leaves this helper only, so the calling test continues.
  void load(const simhw::PciBusConfig& cfg) {
    simhw::set_pci_bus_config_for_test(cfg);
    ASSERT_TRUE(pcimem::load());
    ASSERT_EQ(link_.ScanCardDevices(), 0);
  }
  void load_cards(int processors) { load(simhw::default_pci_bus_config(processors)); }
  // The bytes of the last frame the controller saw.
  static Bytes last_sent(int controller) {
    auto log = simhw::card_controller(controller).log();
    // An empty log gives an empty frame, which fails the caller's comparison; back() on an empty
    // log would be undefined.
    return log.empty() ? Bytes{} : log.back().received;
  }

  vqltest::TempRoot root_;
  // Declared before link_ because the link is constructed with this timer and must not outlive it.
  rec::CountingBusTimer timer_;
  rec::PciControllerLink link_{timer_};
};

TEST_F(ControllerLink, ScanMapsTheWindowsAndReleaseUnmapsThemOnce) {
  auto cfg = simhw::default_pci_bus_config(8);
  cfg.devices[1].bars[1].prefetchable = true;  // a flag bit in the processor's base
  load(cfg);
  EXPECT_EQ(link_.VideoChipCount(), 2);
  EXPECT_EQ(link_.ProcessorCount(), 8);
  EXPECT_EQ(link_.video_chip(2).physical, simhw::kVideoChipWindowBase + 0x1000);
  EXPECT_EQ(link_.processor(1).physical, simhw::kProcessorRegisterTop) << "flag bits cleared";
  EXPECT_EQ(static_cast<uint8_t*>(link_.processor(3).output),
            static_cast<uint8_t*>(link_.processor(3).linear) + 0x102C00);
  auto bus = simhw::current_pci_bus();
  // Two chips and eight processors, one window each.
  EXPECT_EQ(bus->mapping_count(), 10u);
  EXPECT_EQ(link_.SetAlarmOutputs(1, 0x0F, 1), 0) << "the processor with the flagged base works";
  EXPECT_TRUE(link_.ReleaseCardDevices());
  EXPECT_EQ(bus->mapping_count(), 0u);
  EXPECT_EQ(link_.VideoChipCount(), 0);
  // A second release succeeds, so TearDown can call it even after a test has already released the
  // link.
  EXPECT_TRUE(link_.ReleaseCardDevices()) << "nothing left to unmap";
  EXPECT_EQ(link_.SetRunMark(1, 85), -1);
}

TEST_F(ControllerLink, SeventeenChipsGiveSixteen) {
  simhw::PciBusConfig cfg;
  for (int i = 0; i < 17; ++i) {
    simhw::PciDeviceSpec chip;
    // A bus number of its own for each chip, and bases 0x1000 apart, make the windows seventeen
    // separate devices that do not overlap.
    chip.bus = uint8_t(i + 1);
    chip.vendor_id = simhw::kVideoChipVendor;
    chip.device_id = simhw::kVideoChipDevice;
    chip.bars[0] = {0x1000, simhw::kVideoChipWindowBase + uint32_t(i) * 0x1000, true};
    cfg.devices.push_back(chip);
  }
  load(cfg);
  EXPECT_EQ(link_.VideoChipCount(), 16);
  // The chip past the limit is not mapped either, so no window is left without an entry to release
  // it.
  EXPECT_EQ(simhw::current_pci_bus()->mapping_count(), 16u);
  EXPECT_EQ(link_.SetRunMark(16, 1), 0);
  EXPECT_EQ(link_.SetRunMark(17, 1), -1);
}

TEST_F(ControllerLink, DriverAbsentLeavesTheTablesEmpty) {
  simhw::PciBusConfig cfg;
  cfg.driver_missing = true;
  // The scan writes its failure to a log file, which this test reads back below.
  plat::create_directory("C:\\Vql-Video");
  simhw::set_pci_bus_config_for_test(cfg);
  // The result is not asserted, since the driver is missing here; the scan's -1 is what counts.
  pcimem::load();
  EXPECT_EQ(link_.ScanCardDevices(), -1);
  EXPECT_EQ(link_.VideoChipCount(), 0);
  EXPECT_EQ(link_.ProcessorCount(), 0);
  const std::string log = plat::read_file(rec::kBottomIni, 64u << 20).value_or("");
  EXPECT_NE(log.find("ScanCardDevices: PCI access driver not installed="), std::string::npos) << log;
}

TEST_F(ControllerLink, EveryCommandsBytesAndReplies) {
  load_cards(8);
  auto& chip = simhw::card_controller(0);
  auto& card = simhw::card_controller(1);
  card.set_inputs(0xA5);

  EXPECT_EQ(link_.ReadControllerVersion(1, 0), "VerP.1");
  EXPECT_EQ(last_sent(0), (Bytes{'$', 'K', 'Z', 'C', ':', 'V'}));
  EXPECT_EQ(chip.log().back().reply, (Bytes{'V', 'e', 'r', 'P', '.', '1'}));
  EXPECT_EQ(link_.SetRunMark(1, 85), 0);
  EXPECT_EQ(last_sent(0), (Bytes{0x1E, 85}));
  EXPECT_EQ(chip.state().run_mark, 85);
  EXPECT_EQ(link_.SetRunState(2, 3), 0) << "every chip reaches the chip bus";
  EXPECT_EQ(last_sent(0), (Bytes{'$', 'K', 'Z', 'C', ':', 'S', 3}));
  EXPECT_EQ(chip.state().run_state, 3);

  // sent is the complete frame expected at the controller, command bytes included.
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    Bytes sent;
  };
  // Watchdog and listen share the first byte 0x1F, and the top bit of the second marks listen:
  // 0xC0 is on, 0x80 is off. The seconds therefore keep seven bits: 130 goes out as 2, and 128 as
  // 0, the same frame as a stop.
  const Case cases[] = {
      {"watchdog 6", [&] { return link_.StartControllerWatchdog(1, 6, 1); }, {0x1F, 6}},
      {"watchdog 130", [&] { return link_.StartControllerWatchdog(1, 130, 1); }, {0x1F, 2}},
      {"watchdog 128", [&] { return link_.StartControllerWatchdog(1, 128, 1); }, {0x1F, 0}},
      {"watchdog stop", [&] { return link_.StopControllerWatchdog(1, 1); }, {0x1F, 0}},
      {"feed", [&] { return link_.FeedControllerWatchdog(1, 1); }, {0x00, 0x03}},
      {"outputs", [&] { return link_.SetAlarmOutputs(1, 0x5C, 1); }, {0x00, 0x01, 0x5C}},
      {"listen on", [&] { return link_.SetListenOutput(1, true, 1); }, {0x1F, 0xC0}},
      {"listen off", [&] { return link_.SetListenOutput(1, false, 1); }, {0x1F, 0x80}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(last_sent(1), c.sent) << c.what;
    EXPECT_EQ(card.log().back().acknowledged, c.sent.size()) << c.what;
  }
  EXPECT_EQ(card.state().outputs, 0x5C);
  EXPECT_FALSE(card.state().listen);
  EXPECT_EQ(card.state().feeds, 1u);

  uint8_t inputs = 0;
  EXPECT_EQ(link_.ReadAlarmInputs(1, &inputs, 1), 0);
  EXPECT_EQ(inputs, 0xA5);
  EXPECT_EQ(last_sent(1), (Bytes{0x00, 0x02}));
  EXPECT_EQ(card.log().back().reply, Bytes{0xA5});

  std::string identity;
  EXPECT_EQ(link_.IdentifyCard(1, identity), rec::CardControllerLink::CardSpan::Four);
  // The length is given because the identity contains a zero byte; built from the literal alone,
  // the string would end after four characters.
  EXPECT_EQ(identity, std::string("KZ4\x51\x00\x03", 6));
  EXPECT_EQ(link_.IdentifyCard(2, identity), rec::CardControllerLink::CardSpan::None)
      << "no controller on a card's second processor";
  EXPECT_EQ(simhw::two_wire_contentions(), 0u);
}

TEST_F(ControllerLink, RefusalsSendNothingAndTouchNoRegister) {
  load_cards(4);
  auto bus = simhw::current_pci_bus();
  const uint32_t chip = link_.video_chip(1).physical, proc = link_.processor(1).physical;
  // Reads the registers straight from the simulated bus, past the link, so that a refused command
  // that still wrote to one would show up.
  auto registers = [&] {
    return std::vector<uint32_t>{*bus->read32(chip + 0x118), *bus->read32(chip + 0x200),
                                 *bus->read32(proc + 0x102C00)};
  };
  const auto before = registers();
  // 7 is a marker: a refused read must leave the caller's byte as it was.
  uint8_t b = 7, block[3];
  // The calls run in order while this array is built, and the loop below only compares. The codes
  // belong to the command: a wrong last argument gives -3 for the watchdog but -1 for a block
  // read, whose -2 means a selector outside 1 to 64.
  const std::pair<int32_t, int32_t> results[] = {
      {link_.SetRunMark(0, 1), -1},
      {link_.SetRunMark(2, 1), -1},
      {link_.SetRunState(2, 1), -1},
      {link_.ReadControllerStatus(2), -1},
      {link_.StartControllerWatchdog(1, 6, 2), -3},
      {link_.StartControllerWatchdog(5, 6, 1), -1},
      {link_.StartControllerWatchdog(1, 0, 1), -2},
      {link_.StopControllerWatchdog(1, -1), -3},
      {link_.FeedControllerWatchdog(0, 1), -1},
      {link_.SetAlarmOutputs(1, 1, 7), -3},
      {link_.ReadAlarmInputs(1, &b, 2), -3},
      {link_.SetListenOutput(5, true, 1), -1},
      {link_.ReadControllerBlock(1, 0, block, 3, 0), -2},
      {link_.ReadControllerBlock(1, 65, block, 3, 0), -2},
      {link_.ReadControllerBlock(1, 13, block, 3, 3), -1},
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i].first, results[i].second) << i;
  EXPECT_EQ(link_.ReadControllerVersion(1, 2), "");
  EXPECT_EQ(link_.ReadControllerVersion(3, 0), "");
  EXPECT_EQ(b, 7);
  EXPECT_EQ(registers(), before);
  EXPECT_TRUE(simhw::card_controller(0).log().empty());
  EXPECT_TRUE(simhw::card_controller(1).log().empty());
  EXPECT_EQ(timer_.elapsed_us(), 0u) << "no bus time spent";
}

TEST_F(ControllerLink, AWindowThatDidNotMapAnswersMinusOne) {
  auto cfg = simhw::default_pci_bus_config(4);
  cfg.devices[0].bars[0].size = 16;  // too small for the chip's 768-byte window
  load(cfg);
  EXPECT_EQ(link_.VideoChipCount(), 1) << "counted all the same";
  // The chip keeps its place in the count, so its number stays valid, and the null window is what
  // makes commands to it answer -1.
  EXPECT_EQ(link_.video_chip(1).linear, nullptr);
  EXPECT_EQ(link_.SetRunMark(1, 85), -1);
  EXPECT_EQ(link_.ReadControllerVersion(1, 0), "");
  EXPECT_EQ(link_.ReadControllerStatus(1), -1);
  EXPECT_EQ(link_.SetAlarmOutputs(1, 1, 1), 0) << "the processor still works";
  EXPECT_TRUE(link_.ReleaseCardDevices());
}

TEST_F(ControllerLink, KeyedReadsRoundTripForEveryShiftAndKey) {
  load_cards(4);
  const Bytes block = {0x00, 0xFF, 0x81, 0x3C, 0x7E};
  simhw::card_controller(0).set_block(20, block);
  for (uint8_t shift = 1; shift <= 6; ++shift)
    for (uint8_t key : {0, 8, 13, 0x55, 0xAA, 254}) {
      // A fixed key source makes the frame predictable, so the test can look for the key at the
      // index the shift names.
      link_.set_frame_key_source([=] { return std::pair<uint8_t, uint8_t>{key, shift}; });
      Bytes out(block.size());
      ASSERT_EQ(link_.ReadControllerBlock(1, 20, out.data(), int(out.size()), 0), 0);
      EXPECT_EQ(out, block) << int(shift) << "," << int(key);
      const auto sent = last_sent(0);
      // One header byte and eight more, as in the request frame.
      ASSERT_EQ(sent.size(), 9u);
      EXPECT_EQ(sent[0], shift << 5);
      EXPECT_EQ(sent[shift], key) << "the key travels where the header says";
    }
  // The status is the run mark, read with the clock's own keys.
  link_.set_frame_key_source(nullptr);
  ASSERT_EQ(link_.SetRunMark(1, 85), 0);
  EXPECT_EQ(link_.ReadControllerStatus(1), 85);
  // Clearing the mark first matters: the 85 read at the end can then come only from run state 3.
  ASSERT_EQ(link_.SetRunMark(1, 0), 0);
  EXPECT_EQ(link_.ReadControllerStatus(1), 0);
  ASSERT_EQ(link_.SetRunState(1, 3), 0);
  EXPECT_EQ(link_.ReadControllerStatus(1), 85) << "a running controller of the newer kind";
}

TEST_F(ControllerLink, AcknowledgePollingAndFaults) {
  load_cards(4);
  auto& card = simhw::card_controller(1);
  simhw::ControllerFaults f;
  // This pair pins the polling limit: an acknowledge after 51 polls is still accepted, and one
  // after 52 is a failure.
  f.ack_after_polls = 51;
  card.set_faults(f);
  EXPECT_EQ(link_.SetAlarmOutputs(1, 3, 1), 0);
  f.ack_after_polls = 52;
  card.set_faults(f);
  EXPECT_EQ(link_.SetAlarmOutputs(1, 4, 1), -2);
  // The same fault has a different code per command: -3 for starting the watchdog, -2 for setting
  // the outputs.
  EXPECT_EQ(link_.StartControllerWatchdog(1, 6, 1), -3);
  // The outputs still hold the 3 of the last accepted command, so the failed write of 4 had no
  // effect.
  EXPECT_EQ(card.state().outputs, 3);
  EXPECT_EQ(card.state().watchdog_seconds, 0);

  // Resetting the whole structure before each new fault keeps the previous one from adding to it.
  f = {};
  f.nack_byte = 2;
  card.set_faults(f);
  EXPECT_EQ(link_.SetAlarmOutputs(1, 9, 1), -2);
  // The full frame has three bytes; the value 9 is never sent once the second byte is refused.
  EXPECT_EQ(card.log().back().received, (Bytes{0x00, 0x01})) << "stopped at the refused byte";
  EXPECT_EQ(card.log().back().acknowledged, 1u);
  EXPECT_EQ(link_.StopControllerWatchdog(1, 1), -2);

  f = {};
  f.absent = true;
  card.set_faults(f);
  uint8_t b = 0;
  EXPECT_EQ(link_.ReadAlarmInputs(1, &b, 1), -2);
  EXPECT_EQ(link_.ReadControllerVersion(1, 1), "");

  f = {};
  f.corrupt_reply = 0xFF;
  card.set_faults(f);
  card.set_inputs(0x0F);
  EXPECT_EQ(link_.ReadAlarmInputs(1, &b, 1), 0) << "replies carry no check";
  // The inverted reply, 0x0F ^ 0xFF = 0xF0, reaches the caller with a result of 0, so the code
  // alone does not tell whether the data is right.
  EXPECT_EQ(b, 0xF0);

  f = {};
  f.stuck_data_low = true;
  card.set_faults(f);
  EXPECT_EQ(link_.ReadAlarmInputs(1, &b, 1), 0) << "a stuck data line reads as acknowledged";
  EXPECT_EQ(b, 0x00);
  f = {};
  f.stuck_clock_low = true;
  card.set_faults(f);
  EXPECT_EQ(link_.SetAlarmOutputs(1, 0x77, 1), -2) << "no clock edge reaches the controller";
  EXPECT_NE(card.state().outputs, 0x77);
  EXPECT_GT(simhw::two_wire_contentions(), 0u) << "the host drove the stuck line high";
}

TEST_F(ControllerLink, ReleasingTheOtherChipsPreventsContention) {
  load_cards(12);  // three chips on the chip bus
  ASSERT_EQ(link_.VideoChipCount(), 3);
  // The second round adds the step from chip 3 back to chip 1, which a single pass in rising order
  // would not cover.
  for (int round = 0; round < 2; ++round)
    for (int chip = 1; chip <= 3; ++chip) ASSERT_EQ(link_.SetRunMark(chip, uint8_t(chip)), 0);
  EXPECT_EQ(simhw::two_wire_contentions(), 0u);
  // With the release step switched off, the same kind of commands must collide. This shows that
  // the zero above comes from the release and that the simulation does notice contention.
  link_.set_skip_release_for_test(true);
  link_.SetRunMark(1, 1);
  link_.SetRunMark(2, 2);
  EXPECT_GT(simhw::two_wire_contentions(), 0u);
}

TEST_F(ControllerLink, WatchdogFedEveryFourSecondsNeverExpires) {
  plat::VirtualClock clock;
  plat::set_clock(&clock);
  // Puts the clock back on every way out, including a failed ASSERT. It is declared after clock
  // and so destroyed first, which keeps the global pointer from outliving the object.
  struct Restore {
    ~Restore() { plat::set_clock(nullptr); }
  } restore;
  load_cards(4);
  auto& card = simhw::card_controller(1);
  int fired = 0;
  card.on_watchdog_expired([&] { ++fired; });
  ASSERT_EQ(link_.StartControllerWatchdog(1, 6, 1), 0);
  // Twenty steps of 4 seconds make 80, far beyond the 6-second limit, so only the feeds can keep
  // the watchdog from expiring.
  for (int i = 0; i < 20; ++i) {
    clock.advance(std::chrono::seconds(4));
    EXPECT_FALSE(card.watchdog_expired()) << i;
    ASSERT_EQ(link_.FeedControllerWatchdog(1, 1), 0);
  }
  // Counted from the last feed: 5 seconds is still inside the limit of 6, and the 2 added below
  // make 7, past it.
  clock.advance(std::chrono::seconds(5));
  EXPECT_FALSE(card.watchdog_expired());
  clock.advance(std::chrono::seconds(2));
  EXPECT_TRUE(card.watchdog_expired());
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(card.watchdog_expiries(), 1u);
  // Stopped, it never expires.
  ASSERT_EQ(link_.StartControllerWatchdog(1, 6, 1), 0);
  ASSERT_EQ(link_.StopControllerWatchdog(1, 1), 0);
  clock.advance(std::chrono::seconds(60));
  EXPECT_FALSE(card.watchdog_expired());
  EXPECT_EQ(fired, 1);
  // Released here while the virtual clock is still installed; the calls in TearDown then find
  // nothing left to do.
  link_.ReleaseCardDevices();
  pcimem::unload();
}

TEST_F(ControllerLink, StartupScanOverTheLink) {
  load_cards(6);  // a card of four processors and one of two
  // StartupScan maps the windows itself, so those from load_cards are given back first.
  link_.ReleaseCardDevices();
  simhw::card_controller(0).set_version("Ver1.0");
  rec::CardScanState s;
  ASSERT_TRUE(rec::StartupScan(link_, s));
  EXPECT_EQ(s.ControllerKind, 1);
  EXPECT_EQ(s.VideoChips, 2);
  EXPECT_EQ(s.CardCount, 6);
  EXPECT_EQ(simhw::card_controller(0).state().run_mark, 85);
  for (int n = 1; n <= 6; ++n) EXPECT_TRUE(s.cards[size_t(n)].present) << n;
  EXPECT_EQ(s.cards[1].model, 0x5100);
  EXPECT_TRUE(s.cards[1].watchdog_capable);
  EXPECT_TRUE(s.cards[5].alarm_io_capable);
  // Processor 2 belongs to the first card but has no controller of its own, so it is present
  // without any capability.
  EXPECT_EQ(s.cards[2].capability, 0);
  rec::ReleaseCardController(link_, s);
  // ReleaseCardController clears the mark and unmaps the windows. The mark has to go first, since
  // a command after the release is refused.
  EXPECT_EQ(simhw::card_controller(0).state().run_mark, 0);
  EXPECT_EQ(simhw::current_pci_bus()->mapping_count(), 0u);

  // A run that ends without clearing its mark leaves it on the chip.
  ASSERT_TRUE(rec::StartupScan(link_, s));
  link_.ReleaseCardDevices();
  EXPECT_EQ(simhw::card_controller(0).state().run_mark, 85);
  EXPECT_EQ(simhw::two_wire_contentions(), 0u);
}

// The bus waits serve the thread's window messages: a window answers in the
// middle of a command; a command its handler starts on the same bus is
// refused as busy and sends nothing; the outer command's exchange and answer
// are those of a command that ran alone.
TEST_F(ControllerLink, AWindowAnswersDuringABusWaitAndANestedCommandIsBusy) {
  load_cards(8);  // controllers on processors 1 and 5
  ASSERT_EQ(rec::BusWait::timing_of_bus(), rec::BusWait::Timing::None) << "the simulated bus needs no time";
  rec::BusWait wait(rec::BusWait::timing_of_bus());
  // This is what lets a window run in the middle of a command: the wait calls it, and it
  // dispatches whatever is queued for the thread.
  wait.set_message_server([] {
    plat::Msg m;
    while (plat::peek_message(m, 0)) plat::dispatch_message(m);
  });
  // A second link beside the fixture's link_, with waits that serve messages; link_ has none and
  // serves as the comparison further down.
  rec::PciControllerLink link(wait);
  ASSERT_EQ(link.ScanCardDevices(), 0);
  simhw::card_controller(1).set_inputs(0x5A);
  simhw::card_controller(5).set_inputs(0xC3);
  auto& chip = simhw::card_controller(0);
  // Empties the logs after the scans, so that the later checks see just the commands of this test.
  chip.clear_log();
  simhw::card_controller(1).clear_log();
  simhw::card_controller(5).clear_log();

  // The starting values differ from the ones expected, so a handler that never ran, or stopped
  // halfway, cannot pass.
  struct Nested {
    bool held = false;
    int32_t inputs = 0, outputs = 0, status = 0, watchdog = 0;
    std::string version = "unset";
    bool released = true;
    int answered = 0;
  } nested;
  // The handler works on the same link as the interrupted command and tries a read, two writes,
  // the status, the version and a release. Each has to be turned away, the release above all,
  // because the outer command is still using the mapped windows.
  const plat::Hwnd w = plat::create_window("TBusPeer", "", [&](const plat::Msg& m) -> plat::LResult {
    if (m.message != plat::WM_USER + 1) return 0;
    ++nested.answered;
    nested.held = rec::ControllerBusHeld();
    uint8_t bits = 0;
    nested.inputs = link.ReadAlarmInputs(5, &bits, 1);
    nested.outputs = link.SetAlarmOutputs(5, 0xFF, 1);
    nested.watchdog = link.StopControllerWatchdog(1, 1);
    nested.status = link.ReadControllerStatus(1);
    nested.version = link.ReadControllerVersion(1, 0);
    nested.released = link.ReleaseCardDevices();
    return 0;
  });
  ASSERT_NE(w, 0u);
  // The message is posted, not sent, so it stays queued until a bus wait inside the next command
  // dispatches it.
  ASSERT_TRUE(plat::post_message(w, plat::WM_USER + 1, 0, 0));

  uint8_t bits = 0;
  EXPECT_EQ(link.ReadAlarmInputs(1, &bits, 1), 0);
  EXPECT_EQ(bits, 0x5A);
  EXPECT_EQ(nested.answered, 1) << "the window answered while the command waited";
  EXPECT_TRUE(nested.held);
  for (int32_t r : {nested.inputs, nested.outputs, nested.watchdog, nested.status})
    EXPECT_EQ(r, rec::kBusBusy);
  EXPECT_EQ(nested.version, "");
  EXPECT_FALSE(nested.released) << "the windows stay mapped under the command";
  // Exactly one exchange on the card: the refused watchdog stop left no trace, and the outer read
  // was not broken up or repeated.
  ASSERT_EQ(simhw::card_controller(1).log().size(), 1u);
  EXPECT_EQ(simhw::card_controller(1).log()[0].received, (Bytes{0x00, 0x02}));
  EXPECT_EQ(simhw::card_controller(1).log()[0].reply, (Bytes{0x5A}));
  EXPECT_TRUE(simhw::card_controller(5).log().empty()) << "the refused commands sent nothing";
  EXPECT_TRUE(chip.log().empty());
  EXPECT_EQ(simhw::card_controller(5).state().outputs, 0);

  // The bus is free again; a pass over both cards reads what a pass whose
  // waits serve nothing reads.
  EXPECT_FALSE(rec::ControllerBusHeld());
  // Queues the handler again, this time to interrupt the first of the two reads made through link.
  ASSERT_TRUE(plat::post_message(w, plat::WM_USER + 1, 0, 0));
  std::vector<uint8_t> served, alone;
  for (int card : {1, 5}) {
    uint8_t b = 0;
    EXPECT_EQ(link.ReadAlarmInputs(card, &b, 1), 0);
    served.push_back(b);
    EXPECT_EQ(link_.ReadAlarmInputs(card, &b, 1), 0);
    alone.push_back(b);
  }
  // Two in total, so the handler ran once more during this pass, and the equal results below were
  // read with an interruption in between.
  EXPECT_EQ(nested.answered, 2);
  EXPECT_EQ(served, alone);
  EXPECT_EQ(served, (Bytes{0x5A, 0xC3}));
  EXPECT_EQ(simhw::two_wire_contentions(), 0u);
  EXPECT_TRUE(link.ReleaseCardDevices());
  plat::destroy_window(w);
}

// On hardware a wait lasts at least its length on the performance counter,
// whether it sleeps or spins.
TEST_F(ControllerLink, ATimedWaitLastsAtLeastItsLength) {
  rec::BusWait wait(rec::BusWait::Timing::Counter);
  int served = 0;
  wait.set_message_server([&] { ++served; });
  for (uint32_t us : {1u, 80u, 100u, 3000u}) {
    // Marks a new exchange for each length. Messages are served on an exchange's first wait, so
    // four lengths give a count of 4.
    wait.exchange_begins();
    const int64_t start = plat::performance_counter();
    wait.wait_us(us);
    // The division drops the fraction, and the comparison below is strict, so a wait of 80 has to
    // measure at least 81 whole microseconds.
    const int64_t elapsed = (plat::performance_counter() - start) * 1000000 / plat::performance_frequency();
    EXPECT_GT(elapsed, int64_t(us)) << us;
  }
  EXPECT_EQ(served, 4) << "each exchange's first wait serves the messages";
}

}  // namespace
