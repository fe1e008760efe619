#include "housekeeping/logic/preview.h"

#include <cstring>

#include "encboard/aviformat/avi_layout.h"
#include "encboard/aviformat/avi_reader.h"
#include "platform/files.h"
#include "platform/launch.h"

namespace housekeeping {

std::string PictureFault(const std::string& recording) {
  using namespace aviformat;
  auto f = plat::File::open(recording, plat::File::Mode::Read);
  if (!f) return "";
  uint8_t riff[12];
  if (f->pread(riff, sizeof riff, 0) != int64_t(sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "AVI ", 4) != 0)
    return "";
  const auto summary = read_summary(recording);
  if (!summary) return "it ends inside its header: the file is cut short";
  int pictures = 0;
  for (const ChunkRef& c : walk_chunks(recording)) {
    if (c.id == fourcc("01wb")) continue;
    ++pictures;
    uint8_t head[4];
    if (f->pread(head, sizeof head, c.position + 8) == int64_t(sizeof head) && is_key_picture(head, c.size))
      return "";
  }
  if (pictures > 0)
    return "its pictures are damaged: it holds " + std::to_string(pictures) +
           (pictures == 1 ? " picture" : " pictures") + " but no key picture, where showing begins";
  if (summary->file_size <= kFirstChunkOffset + 8) return "it ends before its first picture: the file is cut short";
  return "its pictures are damaged: no picture can be read after its header";
}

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
  // Its reports go to standard error; what it writes to standard output
  // (a line at its end) is dropped, so that it cannot overwrite them in the
  // log.
  so.stdout_path = "/dev/null";
  so.stderr_path = log;
  so.stdin_bytes = std::string();
  // A group of its own, so that ending the player ends all of it.
  so.own_process_group = true;
  s.pid = plat::spawn_process(FfplayArgs(host->string(), recording), so);
  if (!s.pid) s.error = name + " is not installed here, and ffplay (of Debian's ffmpeg package) cannot be started";
  return s;
}

bool FfplayOpenedNothing(std::string_view output, std::string_view host_file) {
  if (host_file.empty()) return false;
  const std::string opened_not = std::string(host_file) + ": ";
  const std::string failed = "Failed to open file '" + std::string(host_file) + "'";
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(at, end - at);
    if (line.substr(0, opened_not.size()) == opened_not || line.find(failed) != std::string_view::npos) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace housekeeping
