#include "housekeeping/logic/preview.h"

#include <cstring>
#include <optional>
#include <vector>

#include "encboard/aviformat/avi_layout.h"
#include "encboard/aviformat/avi_reader.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "outside/vcodec/vcodec.h"

namespace housekeeping {

namespace {

// Whether the key picture `data` of a recording of width x height decodes
// whole with the card coding's decoder.
bool KeyPictureDecodes(const std::vector<uint8_t>& data, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > 4096 || height > 4096) return false;
  vcodec::BitmapInfoHeader in;
  in.biWidth = int32_t(width);
  in.biHeight = int32_t(height);
  in.biCompression = vcodec::FOURCC_WPKZ;
  in.biSizeImage = uint32_t(data.size());
  vcodec::BitmapInfoHeader out = in;
  out.biCompression = vcodec::FOURCC_I420;
  out.biBitCount = 12;
  out.biSizeImage = 0;
  vcodec::Hic h = vcodec::ICOpen(vcodec::ICTYPE_VIDEO, vcodec::FOURCC_WPKZ, vcodec::ICMODE_DECOMPRESS);
  if (!h) return false;
  bool whole = false;
  if (vcodec::ICDecompressBegin(h, &in, &out) == vcodec::ICERR_OK) {
    std::vector<uint8_t> picture(vcodec::image_size(out));
    whole = vcodec::ICDecompress(h, vcodec::ICDECOMPRESS_STRICT, &in, data.data(), &out, picture.data()) ==
            vcodec::ICERR_OK;
    vcodec::ICDecompressEnd(h);
  }
  vcodec::ICClose(h);
  return whole;
}

}  // namespace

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
  // Only the chunks up to the first key picture are read: a player begins
  // there, and a whole recording of some hundred megabytes need not be walked.
  int pictures = 0;
  std::optional<ChunkRef> key;
  for_each_chunk(recording, [&](const ChunkRef& c) {
    if (c.id == fourcc("01wb")) return true;
    ++pictures;
    uint8_t head[4];
    if (f->pread(head, sizeof head, c.position + 8) == int64_t(sizeof head) && is_key_picture(head, c.size)) {
      key = c;
      return false;
    }
    return true;
  });
  if (key) {
    std::vector<uint8_t> data(key->size);
    if (f->pread(data.data(), data.size(), key->position + 8) == int64_t(data.size()) &&
        KeyPictureDecodes(data, summary->width, summary->height))
      return "";
    return "its pictures are damaged: its first key picture, where showing begins, cannot be decoded";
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
