// CPU of one 300-ms alarm pass of the recorder over 16 cards: the alarm
// inputs of every card and one watchdog feed, over the two-wire link to the
// simulated controllers.
//
// Two figures, each with its anchor measured in the same run:
// - On the simulated bus, as the recorder runs here: the bus wait with its
//   window-message server (an empty queue). Anchor: the same pass with waits
//   that do nothing at all, that is the register work of the pass alone.
// - On hardware timing: the bus wait measured on the performance counter
//   (sleeping what is long enough to sleep, spinning the rest). Anchor: the
//   same pass whose every wait is a plain sleep of its length, the least a
//   wait that must last its time costs (a wake-up each). Beside it the bus
//   time the pass needs, its wall time, and what the former busy wait cost.
// The ratio of the hardware figure to its anchor is printed last.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "pcimem/library.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/testing/temp_root.h"
#include "recstation/devices/controller_link.h"
#include "simhw/card_controller.h"
#include "simhw/pci_bus.h"

namespace {

constexpr int kCards = 16;
constexpr int kRounds = 5;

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

double seconds(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Every wait a plain sleep of its length.
class SleepingWait final : public rec::BusTimer {
 public:
  void exchange_begins() override {}
  void wait_us(uint32_t n) override { plat::sleep_real_us(n); }
};

// The former wait: a spin on the counter for the whole length.
class SpinningWait final : public rec::BusTimer {
 public:
  void exchange_begins() override {}
  void wait_us(uint32_t n) override {
    const int64_t start = plat::performance_counter();
    const int64_t f = plat::performance_frequency();
    while ((plat::performance_counter() - start) * 1000000 / f <= int64_t(n)) {
    }
  }
};

struct PassCost {
  double cpu_ms = 0;
  double wall_ms = 0;
};

// The median of kRounds passes, each on a freshly scanned link.
PassCost measure(rec::BusTimer& timer, benchmark::State& state) {
  std::vector<double> cpu, wall;
  for (int r = 0; r < kRounds; ++r) {
    rec::PciControllerLink link(timer);
    link.ScanCardDevices();
    const double c0 = seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = seconds(CLOCK_MONOTONIC);
    if (!alarm_pass(link)) state.SkipWithError("a command failed");
    wall.push_back(1e3 * (seconds(CLOCK_MONOTONIC) - w0));
    cpu.push_back(1e3 * (seconds(CLOCK_PROCESS_CPUTIME_ID) - c0));
    link.ReleaseCardDevices();
  }
  std::sort(cpu.begin(), cpu.end());
  std::sort(wall.begin(), wall.end());
  return {cpu[kRounds / 2], wall[kRounds / 2]};
}

void BM_AlarmPassSixteenCards(benchmark::State& state) {
  vqltest::TempRoot root;
  simhw::set_pci_bus_config_for_test(sixteen_cards());
  pcimem::load();
  // The recorder's message server over an empty queue of this thread.
  auto serve = [] {
    plat::Msg m;
    while (plat::peek_message(m, 0)) plat::dispatch_message(m);
  };
  for (auto _ : state) {
    // A pass first, unmeasured: the windows' pages and the code are warm for
    // every figure alike.
    rec::CountingBusTimer warm;
    measure(warm, state);
    rec::CountingBusTimer counting;
    const PassCost work = measure(counting, state);
    const double bus_ms = double(counting.elapsed_us()) / 1000.0 / kRounds;

    rec::BusWait simulated(rec::BusWait::timing_of_bus());
    simulated.set_message_server(serve);
    const PassCost sim = measure(simulated, state);

    rec::BusWait timed(rec::BusWait::Timing::Counter);
    timed.set_message_server(serve);
    const PassCost hw = measure(timed, state);
    SleepingWait sleeping;
    const PassCost anchor = measure(sleeping, state);
    SpinningWait spinning;
    const PassCost spun = measure(spinning, state);

    std::printf("alarm pass over %d cards, simulated bus: cpu %.3f ms; anchor (the pass without waits) %.3f ms; "
                "ratio %.2f\n",
                kCards, sim.cpu_ms, work.cpu_ms, sim.cpu_ms / work.cpu_ms);
    std::printf("  hardware timing: bus time %.1f ms, wall %.1f ms; former busy wait cpu %.1f ms; "
                "sleep/spin threshold %u us\n",
                bus_ms, hw.wall_ms, spun.cpu_ms, rec::BusWait::spin_limit_us());
    std::printf("alarm pass over %d cards, hardware timing: cpu %.2f ms; anchor (every wait a sleep) %.2f ms; "
                "ratio %.2f\n",
                kCards, hw.cpu_ms, anchor.cpu_ms, hw.cpu_ms / anchor.cpu_ms);
    state.counters["a_sim_cpu_ms"] = sim.cpu_ms;
    state.counters["b_sim_anchor_ms"] = work.cpu_ms;
    state.counters["c_bus_ms"] = bus_ms;
    state.counters["d_hw_wall_ms"] = hw.wall_ms;
    state.counters["e_spin_cpu_ms"] = spun.cpu_ms;
    state.counters["f_hw_cpu_ms"] = hw.cpu_ms;
    state.counters["g_hw_anchor_ms"] = anchor.cpu_ms;
    state.counters["h_ratio"] = hw.cpu_ms / anchor.cpu_ms;
  }
  pcimem::unload();
  simhw::set_pci_bus_config_for_test(std::nullopt);
}
BENCHMARK(BM_AlarmPassSixteenCards)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
