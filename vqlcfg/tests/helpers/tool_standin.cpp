// Stands in for a configuration tool in the applet's tests. Started as
//   <name> <operator> <configuration window> <recorder window>
// (the name is the last part of argv[0]) it
// makes a window of class "TToolForm", registers it with the configuration
// window by WM_TOOL_REGISTER (1149, slot, window; sent, so that it is taken
// when the send returns) when its name has a slot (accessdesk 10, stampset 9,
// ptzset 5), then writes $VQL_ROOT/tool-<name>.args (its folder from
// VQL_PROGRAM_DIR, then its arguments, each NUL-ended, written whole), appends "<message> <w> <l>"
// lines of what its window receives to tool-<name>.msgs, and ends on WM_CLOSE
// or after a minute.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/messages.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  const char* root_env = std::getenv("VQL_ROOT");
  if (root_env == nullptr || argc < 1) return 2;
  const std::filesystem::path root = root_env;
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  bool done = false;
  const plat::Hwnd self = plat::create_window("TToolForm", name, [&](const plat::Msg& m) -> plat::LResult {
    std::ofstream(root / ("tool-" + name + ".msgs"), std::ios::app) << m.message << ' ' << m.wparam << ' '
                                                                      << m.lparam << '\n';
    if (m.message == plat::WM_CLOSE) done = true;
    return 0;
  });
  const std::map<std::string, int> slots{{"accessdesk", 10}, {"stampset", 9}, {"ptzset", 5}};
  const plat::Hwnd config = argc > 2 ? plat::Hwnd(std::strtoul(argv[2], nullptr, 10)) : 0;
  // Registered before anything is written: a test that sees the arguments
  // knows the applet holds the window.
  if (auto it = slots.find(name); it != slots.end() && config != 0)
    plat::send_message(config, 1149, plat::WParam(it->second), plat::LParam(self), 10000);
  {
    std::string out;
    const char* dir = std::getenv("VQL_PROGRAM_DIR");
    out += dir ? dir : "";
    out.push_back('\0');
    for (int i = 1; i < argc; ++i) {
      out += argv[i];
      out.push_back('\0');
    }
    const auto path = root / ("tool-" + name + ".args");
    {
      std::ofstream f(path.string() + ".tmp", std::ios::binary);
      f << out;
    }
    std::filesystem::rename(path.string() + ".tmp", path);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  plat::Msg m;
  while (!done && std::chrono::steady_clock::now() < deadline)
    if (plat::peek_message(m, 100)) plat::dispatch_message(m);
  return 0;
}
