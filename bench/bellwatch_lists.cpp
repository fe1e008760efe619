// Cost of one alarm record in the alarm receiver's real main window, as its
// lists grow: 6,000 records (starts and stops of 16 channels on 8 recorders)
// go through the receiver's record handling into the window shown on Qt's
// offscreen platform, with Qt's events served after each, as the program's
// loop serves them between two reads.
//
// The anchor is the first thousand records, measured in the same run; the
// figure is the last thousand, with the history past its bound. Printed:
// the time per record of the first and the last thousand, and the ratio last
// (target: at most 1.5, a flat cost per record).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bellwatch/ui/main_window.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/testing/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 6000, kSlice = 1000;

bellwatch::AlarmPacket record_of(int i) {
  bellwatch::AlarmFields f;
  f.channel = uint8_t(1 + i % 16);
  f.address = "10.0.0." + std::to_string(1 + (i / 16) % 8);
  f.started = (i / 128) % 2 == 0;
  f.second = uint16_t(i % 60);
  return bellwatch::make_alarm_packet(f);
}

void BM_AlarmRecordsIntoTheWindow(benchmark::State& state) {
  ::setenv("VQL_SOUND", "null", 1);
  vqltest::qt_app();
  double first_s = 0, last_s = 0;
  int runs = 0;
  for (auto _ : state) {
    vqltest::TempRoot root;
    std::ofstream(root.path() / "C" / "Windows" / "Alarm_Option.Ini") << "[ALARM]\r\nAuto_Link=0\r\n";
    bellwatch::ui::MainWindow w;
    bellwatch::AlarmOptions o = w.receiver().options();
    o.Auto_Link = false;
    w.receiver().set_options(o);
    w.show();
    QCoreApplication::processEvents();
    double pass = 0;
    Clock::time_point slice_start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      const auto t0 = Clock::now();
      w.receiver().ProcessAlarmPacket(record_of(i));
      QCoreApplication::processEvents();
      pass += std::chrono::duration<double>(Clock::now() - t0).count();
      if (i + 1 == kSlice) first_s += std::chrono::duration<double>(Clock::now() - slice_start).count();
      if (i + 1 == kRecords - kSlice) slice_start = Clock::now();
    }
    last_s += std::chrono::duration<double>(Clock::now() - slice_start).count();
    state.SetIterationTime(pass);
    ++runs;
  }
  const double first_us = 1e6 * first_s / (double(runs) * kSlice);
  const double last_us = 1e6 * last_s / (double(runs) * kSlice);
  state.counters["a_last_thousand_us_per_record"] = last_us;
  state.counters["b_first_thousand_anchor_us_per_record"] = first_us;
  state.counters["c_ratio"] = last_us / first_us;
  std::printf("alarm record into the window, last thousand of %d: %.1f us; anchor, first thousand: %.1f us; "
              "ratio %.2f\n",
              kRecords, last_us, first_us, last_us / first_us);
}
BENCHMARK(BM_AlarmRecordsIntoTheWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
