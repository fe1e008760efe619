// Power-off and reboot of the machine (ExitWindowsEx). Each runs a configured
// command: $VQL_ROOT/platform.ini [Power] PowerOffCommand and RebootCommand
// (an argv written as a command line; defaults "systemctl poweroff" and
// "systemctl reboot"), started without a shell. Unless $VQL_POWER is "real"
// the request is only recorded (dry run): tests and CI machines never power
// anything off. Every request, dry or real, is appended as a line to
// $VQL_ROOT/power-requests.log ("<yyyy-mm-dd hh:nn:ss> poweroff dry <argv>")
// and kept for last_power_request().
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace plat {

enum class PowerAction { PowerOff, Reboot };

struct PowerRequest {
  PowerAction action = PowerAction::PowerOff;
  std::vector<std::string> argv;  // the command that was (or would have been) run
  bool dry_run = true;
  bool started = false;           // real mode: the command was started
  int pid = 0;                    // and its process id
};

// True when the request was recorded (dry run) or its command started.
bool power_off();
bool reboot();

// The last request of this process, if any.
std::optional<PowerRequest> last_power_request();
// True unless $VQL_POWER is "real".
bool power_dry_run();

}  // namespace plat
