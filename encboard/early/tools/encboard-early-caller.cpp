// encboard-early-caller: drives the early build of the encoder-board library
// the way its caller does.
//
//   encboard-early-caller --pictures P --out DIR
//
// Loads the library, brings the simulated processors up, previews the
// channel of every processor that came up into the overlay, and captures by
// pull: its window answers every stream message by reading the next piece
// with ReadStreamData and writes the pieces to DIR/Channel<n>.avi (a header
// over the first 2,048 bytes, everything else appended). After P pictures a
// channel stops; the window then reads the index and the final header. It
// prints one line per channel: "channel <n>: <pictures> pictures, <bytes>
// bytes". A processor of the machine that did not come up is named on
// standard error, and the run then ends with 1 once the others have
// captured.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/dll_names.h"
#include "platform/messages.h"
#include "platform/program_start.h"

namespace {

struct Rect32 {
  int32_t left, top, right, bottom;
};

constexpr uint32_t kStreamMessage = plat::WM_USER + 100;
constexpr uint32_t kReadLength = 131072;

struct Library {
  int32_t (*InitDSPs)() = nullptr;
  int32_t (*DeInitDSPs)() = nullptr;
  int32_t (*GetTotalChannels)() = nullptr;
  int32_t (*GetTotalDSPs)() = nullptr;
  int32_t (*ChannelOpen)(int32_t) = nullptr;
  int32_t (*ChannelClose)(int32_t) = nullptr;
  int32_t (*StartVideoPreview)(int32_t, int32_t, Rect32*, int32_t, int32_t, int32_t) = nullptr;
  int32_t (*StopVideoPreview)(int32_t) = nullptr;
  int32_t (*RegisterMessageNotifyHandle)(uint32_t, uint32_t) = nullptr;
  int32_t (*StartVideoCapture)(int32_t) = nullptr;
  int32_t (*StopVideoCapture)(int32_t) = nullptr;
  int32_t (*ReadStreamData)(int32_t, void*, uint32_t*, uint32_t*) = nullptr;
  void* (*BeginDDPaint)(const void*, int32_t*) = nullptr;
  int32_t (*EndDDPaint)(void*) = nullptr;
};

template <class F>
void bind_fn(const plat::Module& m, const char* name, F*& f, std::string& missing) {
  f = reinterpret_cast<F*>(m.symbol(name));
  if (f == nullptr) missing += std::string(" ") + name;
}

// One channel's file as the window writes it.
struct ChannelFile {
  std::fstream file;
  std::string path;
  // Chunk pieces: those read while capturing and those the library still
  // hands out after the stop, before its index ("idx1") begins.
  int pictures = 0;
  bool stopping = false;
  bool index_started = false;
  bool write_failed = false;
};

Rect32 pane(int i) {
  const int x = (i % 2) * 352, y = (i / 2) * 288;
  return Rect32{x, y, x + 352, y + 288};
}

// Paints the screen in the key colour where the panes are, so that the
// overlay shows there.
void paint_panes(const Library& lib, int count) {
  int32_t pitch = 0;
  auto* pixels = static_cast<uint8_t*>(lib.BeginDDPaint(nullptr, &pitch));
  if (pixels == nullptr) return;
  constexpr uint16_t kKey = 0xF81F;  // $FF00FF in RGB565
  for (int i = 0; i < count; ++i) {
    const Rect32 r = pane(i);
    for (int y = r.top; y < r.bottom && y < 768; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(pixels + static_cast<size_t>(y) * pitch);
      for (int x = r.left; x < r.right && x < 1024; ++x) row[x] = kKey;
    }
  }
  lib.EndDDPaint(pixels);
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  int pictures = 50;
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pictures") == 0) pictures = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
  }
  if (out.empty() || pictures < 1) {
    std::fprintf(stderr, "usage: encboard-early-caller --pictures <n> --out <folder>\n");
    return 2;
  }
  // The files go into an existing folder; one that is missing is said at
  // once, before any processor is brought up.
  {
    std::error_code ec;
    if (!std::filesystem::is_directory(out, ec)) {
      std::fprintf(stderr, "encboard-early-caller: the folder %s does not exist\n", out.c_str());
      return 1;
    }
  }
#ifdef ENCBOARD_EARLY_LIBRARY
  plat::register_library("EncboardEarly.DLL", ENCBOARD_EARLY_LIBRARY);
#endif
  std::string error;
  auto module = plat::Module::load("EncboardEarly.DLL", &error);
  if (!module) {
    std::fprintf(stderr, "encboard-early-caller: cannot load the library: %s\n", error.c_str());
    return 1;
  }
  Library lib;
  std::string missing;
  bind_fn(*module, "InitDSPs", lib.InitDSPs, missing);
  bind_fn(*module, "DeInitDSPs", lib.DeInitDSPs, missing);
  bind_fn(*module, "GetTotalChannels", lib.GetTotalChannels, missing);
  bind_fn(*module, "GetTotalDSPs", lib.GetTotalDSPs, missing);
  bind_fn(*module, "ChannelOpen", lib.ChannelOpen, missing);
  bind_fn(*module, "ChannelClose", lib.ChannelClose, missing);
  bind_fn(*module, "StartVideoPreview", lib.StartVideoPreview, missing);
  bind_fn(*module, "StopVideoPreview", lib.StopVideoPreview, missing);
  bind_fn(*module, "RegisterMessageNotifyHandle", lib.RegisterMessageNotifyHandle, missing);
  bind_fn(*module, "StartVideoCapture", lib.StartVideoCapture, missing);
  bind_fn(*module, "StopVideoCapture", lib.StopVideoCapture, missing);
  bind_fn(*module, "ReadStreamData", lib.ReadStreamData, missing);
  bind_fn(*module, "BeginDDPaint", lib.BeginDDPaint, missing);
  bind_fn(*module, "EndDDPaint", lib.EndDDPaint, missing);
  if (!missing.empty()) {
    std::fprintf(stderr, "encboard-early-caller: the library does not export:%s\n", missing.c_str());
    return 1;
  }

  std::map<int32_t, ChannelFile> files;
  std::vector<uint8_t> buffer(kReadLength);
  auto on_stream = [&](const plat::Msg& m) -> plat::LResult {
    const int32_t handle = static_cast<int32_t>(m.wparam) + 1;
    auto it = files.find(handle);
    uint32_t length = kReadLength, type = 0;
    lib.ReadStreamData(handle, buffer.data(), &length, &type);
    if (it == files.end() || length == 0) return 0;
    ChannelFile& f = it->second;
    if (type == 128) {
      f.file.seekp(0);
    } else {
      f.file.seekp(0, std::ios::end);
      if (!f.index_started && f.stopping && length >= 4 && std::memcmp(buffer.data(), "idx1", 4) == 0)
        f.index_started = true;
      if (!f.index_started) ++f.pictures;
    }
    f.file.write(reinterpret_cast<const char*>(buffer.data()), length);
    f.file.flush();
    // A piece that did not reach the file leaves it without what the index
    // says: said once, and the run fails.
    if (!f.file && !f.write_failed) {
      f.write_failed = true;
      std::fprintf(stderr, "encboard-early-caller: cannot write %s\n", f.path.c_str());
    }
    return 0;
  };
  const plat::Hwnd window = plat::create_window("EarlyCaller", "0", [&](const plat::Msg& m) -> plat::LResult {
    return m.message == kStreamMessage ? on_stream(m) : 0;
  });
  if (window == 0) {
    std::fprintf(stderr, "encboard-early-caller: no window\n");
    return 1;
  }
  lib.RegisterMessageNotifyHandle(window, kStreamMessage);

  const int up = lib.InitDSPs();
  const int count = lib.GetTotalChannels();
  // Every processor of the machine was asked to come up; one channel each.
  // Those that came up need not be the first ones: each is opened by its
  // own number.
  const int present = lib.GetTotalDSPs();
  std::printf("encboard-early-caller: %d processors up\n", up);
  if (count <= 0) {
    lib.DeInitDSPs();
    return 1;
  }
  paint_panes(lib, present);
  std::vector<int32_t> handles;
  bool failed = false;
  bool processor_down = false;
  for (int i = 0; i < present; ++i) {
    const int32_t h = lib.ChannelOpen(i);
    if (h <= 0) {
      std::fprintf(stderr, "encboard-early-caller: processor %d did not come up\n", i);
      processor_down = true;
      continue;
    }
    const std::string path = out + "/Channel" + std::to_string(h) + ".avi";
    files[h].path = path;
    files[h].file.open(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!files[h].file.is_open()) {
      std::fprintf(stderr, "encboard-early-caller: cannot create %s\n", path.c_str());
      lib.ChannelClose(h);
      files.erase(h);
      failed = true;
      break;
    }
    handles.push_back(h);
    Rect32 r = pane(i);
    lib.StartVideoPreview(h, 0, &r, 0, 0, 0);
    lib.StartVideoCapture(h);
  }
  // The window answers the stream messages until every channel has its pictures.
  auto done = [&] {
    for (int32_t h : handles)
      if (files[h].pictures < pictures) return false;
    return true;
  };
  while (!failed && !done()) {
    plat::Msg m;
    if (plat::peek_message(m, 100)) plat::dispatch_message(m);
  }
  for (int32_t h : handles) {
    files[h].stopping = true;
    lib.StopVideoCapture(h);
  }
  for (int32_t h : handles) {
    lib.StopVideoPreview(h);
    lib.ChannelClose(h);
    ChannelFile& f = files[h];
    f.file.seekp(0, std::ios::end);
    std::printf("channel %d: %d pictures, %lld bytes\n", h, f.pictures,
                static_cast<long long>(f.file.tellp()));
    f.file.close();
    if (f.write_failed) failed = true;
  }
  lib.DeInitDSPs();
  plat::destroy_window(window);
  return failed || processor_down ? 1 : 0;
}
