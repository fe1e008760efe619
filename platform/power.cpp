/*
 * Turns a power-off or reboot call into one configured command that is either run or merely
 * recorded. Both calls go through request(), which reads the setting, splits it into arguments,
 * spawns it unless the run is dry, then logs the outcome and stores it. The mutex covers the log
 * append and the stored request, not the spawn.
 */
#include "platform/power.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host_settings.h"
#include "platform/launch.h"

namespace plat {
namespace {

std::mutex g_mu;
// Callers hold g_mu for as long as they use the returned reference.
std::optional<PowerRequest>& last() {
  static std::optional<PowerRequest> r;
  return r;
}

std::string now_text() {
  auto t = std::chrono::system_clock::to_time_t(clock().wall());
  tm lt{};
  localtime_r(&t, &lt);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1,
                lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
  return buf;
}

bool request(PowerAction action) {
  const bool poweroff = action == PowerAction::PowerOff;
  std::string line = platform_setting("Power", poweroff ? "PowerOffCommand" : "RebootCommand",
                                      poweroff ? "systemctl poweroff" : "systemctl reboot");
  PowerRequest r;
  r.action = action;
  r.argv = split_arguments(line);
  r.dry_run = power_dry_run();
  // In a real run an empty argv spawns nothing: started stays false, the log says "failed" and the
  // caller gets false.
  if (!r.dry_run && !r.argv.empty()) {
    auto pid = spawn_process(r.argv);
    r.started = pid.has_value();
    r.pid = pid.value_or(0);
  }

  std::string text = now_text() + (poweroff ? " poweroff " : " reboot ") +
                     (r.dry_run ? "dry" : r.started ? "started" : "failed");
  for (auto& a : r.argv) text += " " + a;
  // One lock over both steps keeps log order and last() in agreement when threads overlap.
  std::lock_guard lk(g_mu);
  // A log of the platform's own: a link or a second name in its place is
  // refused (and said once) by the file layer; the request stands all the same.
  append_host_file(vql_root() / "power-requests.log", text + "\n");
  last() = r;
  return r.dry_run || r.started;
}

}  // namespace

// The match is exact: unset, empty or "REAL" all mean dry.
bool power_dry_run() {
  const char* v = std::getenv("VQL_POWER");
  return !(v && std::string(v) == "real");
}

bool power_off() { return request(PowerAction::PowerOff); }
bool reboot() { return request(PowerAction::Reboot); }

std::optional<PowerRequest> last_power_request() {
  // The returned copy is made before the lock is released.
  std::lock_guard lk(g_mu);
  return last();
}

}  // namespace plat
