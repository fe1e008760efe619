// Bus time of one 300-ms alarm pass of the recorder over 16 cards: the alarm
// inputs of every card and one watchdog feed, over the two-wire link to the
// simulated controllers (target: under 150 ms of bus time, so that a pass
// ends well before the next). The figure is the bus time the link's waits
// add up to; the anchor is the same pass timed on the real busy-wait
// counter in this run; the ratio is figure / anchor.
#include <benchmark/benchmark.h>

#include <chrono>

#include "pcimem/library.h"
#include "platform/testing/temp_root.h"
#include "recstation/devices/controller_link.h"
#include "simhw/card_controller.h"
#include "simhw/pci_bus.h"

namespace {

constexpr int kCards = 16;

// 16 cards of one processor each, every card with its controller.
simhw::PciBusConfig sixteen_cards() {
  simhw::PciBusConfig cfg;
  for (int c = 0; c < kCards; ++c) {
    simhw::PciDeviceSpec chip;
    chip.bus = uint8_t(c + 1);
    chip.vendor_id = simhw::kVideoChipVendor;
    chip.device_id = simhw::kVideoChipDevice;
    chip.bars[0] = {simhw::kVideoChipWindowSize, simhw::kVideoChipWindowBase + uint32_t(c) * 0x1000, true};
    cfg.devices.push_back(chip);
    simhw::PciDeviceSpec p;
    p.bus = uint8_t(c + 1);
    p.device = 1;
    p.vendor_id = simhw::kProcessorVendor;
    p.device_id = simhw::kProcessorDevice;
    p.bars[1] = {simhw::kProcessorRegisterSize, simhw::kProcessorRegisterTop - uint32_t(c) * 0x200000, false};
    cfg.devices.push_back(p);
  }
  return cfg;
}

bool alarm_pass(rec::PciControllerLink& link) {
  bool ok = true;
  for (int card = 1; card <= kCards; ++card) {
    uint8_t inputs = 0;
    ok = link.ReadAlarmInputs(card, &inputs, 1) == 0 && ok;
  }
  return link.FeedControllerWatchdog(1, 1) == 0 && ok;
}

void BM_AlarmPassSixteenCards(benchmark::State& state) {
  vqltest::TempRoot root;
  simhw::set_pci_bus_config_for_test(sixteen_cards());
  pcimem::load();
  double bus_ms = 0, real_ms = 0;
  for (auto _ : state) {
    rec::CountingBusTimer counting;
    rec::PciControllerLink counted(counting);
    counted.ScanCardDevices();
    if (!alarm_pass(counted)) state.SkipWithError("a command failed");
    bus_ms = double(counting.elapsed_us()) / 1000.0;
    counted.ReleaseCardDevices();

    rec::PerformanceCounterTimer real;
    rec::PciControllerLink timed(real);
    timed.ScanCardDevices();
    const auto t0 = std::chrono::steady_clock::now();
    alarm_pass(timed);
    real_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    timed.ReleaseCardDevices();
  }
  pcimem::unload();
  simhw::set_pci_bus_config_for_test(std::nullopt);
  state.counters["bus_ms"] = bus_ms;
  state.counters["limit_ms"] = 150;
  state.counters["anchor_real_ms"] = real_ms;
  state.counters["ratio"] = real_ms > 0 ? bus_ms / real_ms : 0;
}
BENCHMARK(BM_AlarmPassSixteenCards)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
