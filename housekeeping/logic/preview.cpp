#include "housekeeping/logic/preview.h"

#include "platform/files.h"
#include "platform/launch.h"

namespace housekeeping {

std::vector<std::string> FfplayArgs(const std::string& host_file, const std::string& title) {
  return {"ffplay", "-hide_banner", "-loglevel", "error", "-window_title", title, "-vcodec", "mpeg4", host_file};
}

PreviewStart StartPreview(std::string_view player, const std::string& recording, const std::string& log) {
  PreviewStart s;
  const std::string name = plat::path_name(player);
  if (plat::resolve_program(player)) {
    s.player = name;
    s.pid = plat::exec_program(player, {recording});
    if (!s.pid) s.error = name + " cannot be started";
    return s;
  }
  const auto host = plat::host_path(recording);
  if (!host || !plat::file_exists(recording)) {
    s.error = recording + " is not there";
    return s;
  }
  s.player = "ffplay";
  plat::SpawnOptions so;
  so.stdout_path = log;
  so.stderr_path = log;
  so.stdin_bytes = std::string();
  s.pid = plat::spawn_process(FfplayArgs(host->string(), recording), so);
  if (!s.pid) s.error = name + " is not installed here, and ffplay (of Debian's ffmpeg package) cannot be started";
  return s;
}

}  // namespace housekeeping
