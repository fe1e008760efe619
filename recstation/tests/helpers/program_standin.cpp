// Stands in for the programs the recorder starts, in the launch tests. The
// name it is started under (the last part of argv[0]) chooses the part:
//   reeldesk      window class "Kos_REELSOLO"; reports (message, id, window)
//                 to the launcher window of its command line; records the
//                 launcher's answer; on WM_CLOSE reports (message, id + 1, 1)
//                 and ends.
//   sirenline     window "Sirenline"; registers with WM_ALARM_CALLER (0,
//                 window) at the window of its command line; ends on WM_CLOSE
//                 or WM_ALARM_CALLER (0, 0).
//   lensdesk, tapeplan, prefdesk
//                 reports WM_RECORDER_NOTIFY (kind, 1) to the window of its
//                 command line and ends.
//   tiltpad, tiltpadserver
//                 window titled "Tiltpad" / "TiltpadServer"; ends on WM_CLOSE.
//   snapshelf     window class "KZC_SNAPSHELF"; ends on WM_CLOSE.
//   vqlcfg        the configuration applet: finds the recorder's window by
//                 its class, registers its form with WM_CFG_NOTIFY (1, form);
//                 on WM_CLOSE reports (3, 0) and ends.
//   housekeeping  ends at once.
// Each writes $VQL_ROOT/standin-<part>.args (its arguments, NUL-ended,
// written whole) when it starts, appends "<message> <w> <l>" lines of what
// its window receives to standin-<part>.msgs, and ends by itself after a
// minute at the latest.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/messages.h"
#include "platform/program_start.h"

namespace {

constexpr uint32_t kRecorderNotify = 1325;
constexpr uint32_t kCfgNotify = 1425;
constexpr uint32_t kAlarmCaller = 6582;

std::string g_part;
std::filesystem::path g_root;

void write_args(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    out += argv[i];
    out.push_back('\0');
  }
  const auto path = g_root / ("standin-" + g_part + ".args");
  {
    std::ofstream f(path.string() + ".tmp", std::ios::binary);
    f << out;
  }
  std::filesystem::rename(path.string() + ".tmp", path);
}

void log_message(const plat::Msg& m) {
  std::ofstream f(g_root / ("standin-" + g_part + ".msgs"), std::ios::app);
  f << m.message << ' ' << m.wparam << ' ' << m.lparam << '\n';
}

plat::Hwnd arg_window(int argc, char** argv, int i) {
  return i < argc ? static_cast<plat::Hwnd>(std::strtoul(argv[i], nullptr, 10)) : 0;
}

// Runs the loop until the window asks to end, or a minute has passed.
int run(bool& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  plat::Msg m;
  while (!done && std::chrono::steady_clock::now() < deadline)
    if (plat::peek_message(m, 100)) plat::dispatch_message(m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  const char* root = std::getenv("VQL_ROOT");
  if (root == nullptr || argc < 1) return 2;
  g_root = root;
  g_part = std::filesystem::path(argv[0]).filename().string();
  write_args(argc, argv);
  bool done = false;
  plat::Hwnd self = 0;

  if (g_part == "reeldesk") {
    const plat::Hwnd launcher = arg_window(argc, argv, 1);
    const uint32_t message = argc > 2 ? uint32_t(std::atoi(argv[2])) : 0;
    const uint64_t id = argc > 3 ? uint64_t(std::atoi(argv[3])) : 0;
    self = plat::create_window("Kos_REELSOLO", "Reeldesk", [&](const plat::Msg& m) -> plat::LResult {
      log_message(m);
      if (m.message == plat::WM_CLOSE) {
        plat::post_message(launcher, message, id + 1, 1);
        done = true;
      }
      return 0;
    });
    plat::post_message(launcher, message, id, self);
    return run(done);
  }
  if (g_part == "sirenline") {
    const plat::Hwnd launcher = arg_window(argc, argv, 1);
    self = plat::create_window("TSirenlineFrm", "Sirenline", [&](const plat::Msg& m) -> plat::LResult {
      log_message(m);
      if (m.message == plat::WM_CLOSE || (m.message == kAlarmCaller && m.wparam == 0 && m.lparam == 0))
        done = true;
      return 0;
    });
    plat::post_message(launcher, kAlarmCaller, 0, self);
    return run(done);
  }
  if (g_part == "lensdesk" || g_part == "tapeplan" || g_part == "prefdesk") {
    const plat::Hwnd launcher = arg_window(argc, argv, 1);
    const uint64_t kind = argc > 4 ? uint64_t(std::atoi(argv[4])) : 0;
    plat::post_message(launcher, kRecorderNotify, kind, 1);
    return 0;
  }
  if (g_part == "tiltpad" || g_part == "tiltpadserver" || g_part == "snapshelf") {
    const char* cls = g_part == "snapshelf" ? "KZC_SNAPSHELF" : "TStandinFrm";
    const char* title = g_part == "tiltpad" ? "Tiltpad" : g_part == "tiltpadserver" ? "TiltpadServer" : "Photos";
    self = plat::create_window(cls, title, [&](const plat::Msg& m) -> plat::LResult {
      log_message(m);
      if (m.message == plat::WM_CLOSE) done = true;
      return 0;
    });
    return run(done);
  }
  if (g_part == "vqlcfg") {
    const plat::Hwnd recorder = plat::find_window("Kos_TKX5100_8Q", "");
    self = plat::create_window("TConfigForm", "VqlCfg", [&](const plat::Msg& m) -> plat::LResult {
      log_message(m);
      if (m.message == plat::WM_CLOSE) {
        plat::post_message(recorder, kCfgNotify, 3, 0);
        done = true;
      }
      return 0;
    });
    plat::post_message(recorder, kCfgNotify, 1, self);
    return run(done);
  }
  return 0;
}
