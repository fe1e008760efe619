// encboard-demo: the encoder-board library on the simulated cards, end to end.
//
//   encboard-demo --dsps N --seconds S --out DIR
//
// Loads the library the way the capture-card library does ("Encboard4.DLL"),
// brings N simulated processors up, shows every channel's preview in the
// overlay, records one AVI file per channel for S seconds, takes one snapshot
// of channel 1 and writes what the screen shows as a PNG. Nothing is played
// aloud. The results land in DIR: Channel<n>.AVI, Snapshot.bmp, Screen.png;
// the drives and settings of the run are kept in DIR/root.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/program_start.h"

namespace {

namespace fs = std::filesystem;

struct Rect32 {
  int32_t left, top, right, bottom;
};

struct Options {
  int dsps = 4;
  int seconds = 10;
  std::string out;
};

int usage() {
  std::fprintf(stderr, "usage: encboard-demo --dsps <1..16> --seconds <1..3600> --out <folder>\n");
  return 2;
}

bool parse_int(const char* s, int lo, int hi, int* v) {
  char* end = nullptr;
  long x = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || x < lo || x > hi) return false;
  *v = static_cast<int>(x);
  return true;
}

// The library's functions as the demo calls them.
struct Library {
  int32_t (*InitDSPs)() = nullptr;
  int32_t (*DeInitDSPs)() = nullptr;
  int32_t (*GetTotalChannels)() = nullptr;
  int32_t (*ChannelOpen)(int32_t) = nullptr;
  int32_t (*ChannelClose)(int32_t) = nullptr;
  int32_t (*StartVideoPreview)(int32_t, int32_t, const Rect32*, int32_t, int32_t, int32_t) = nullptr;
  int32_t (*StopVideoPreview)(int32_t) = nullptr;
  int32_t (*AviStreamCaptureStart)(int32_t, const char*) = nullptr;
  int32_t (*AviStreamCaptureCut)(int32_t) = nullptr;
  int32_t (*SnapBitMap)(int32_t, const char*) = nullptr;
  int32_t (*SetOverlayColorKey)(uint32_t) = nullptr;
  void* (*BeginDDPaint)(const void*, int32_t*) = nullptr;
  int32_t (*EndDDPaint)(void*) = nullptr;
};

template <class F>
bool bind_fn(const plat::Module& m, const char* name, F*& f, std::vector<std::string>& missing) {
  f = reinterpret_cast<F*>(m.symbol(name));
  if (f == nullptr) missing.emplace_back(name);
  return f != nullptr;
}

// Where channel i's preview goes: a 2x2 grid of CIF panes for up to four
// channels, else a 4x4 grid of quarter-screen panes.
Rect32 pane(int i, int count) {
  const int cols = count <= 4 ? 2 : 4;
  const int w = count <= 4 ? 352 : 256, h = count <= 4 ? 288 : 192;
  const int x = (i % cols) * w, y = (i / cols) * h;
  return Rect32{x, y, x + w, y + h};
}

// Paints the screen dark grey and the panes in the key colour, as the
// recorder paints its display panes, so that the overlay shows there.
void paint_screen(const Library& lib, int count) {
  int32_t pitch = 0;
  auto* pixels = static_cast<uint8_t*>(lib.BeginDDPaint(nullptr, &pitch));
  if (pixels == nullptr) return;
  constexpr uint16_t kGrey = 0x2104, kKey = 0xF81F;  // RGB565; the key is $FF00FF
  for (int y = 0; y < 768; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(pixels + static_cast<size_t>(y) * pitch);
    for (int x = 0; x < 1024; ++x) row[x] = kGrey;
  }
  for (int i = 0; i < count; ++i) {
    Rect32 r = pane(i, count);
    for (int y = r.top; y < r.bottom; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(pixels + static_cast<size_t>(y) * pitch);
      for (int x = r.left; x < r.right; ++x) row[x] = kKey;
    }
  }
  lib.EndDDPaint(pixels);
}

std::string demo_folder() { return "C:\\Vql-Video\\Demo"; }

bool copy_out(const std::string& win_path, const fs::path& to) {
  auto from = plat::host_path(win_path);
  std::error_code ec;
  if (!from || !fs::exists(*from, ec)) return false;
  fs::copy_file(*from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

std::string dump_tool(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::weakly_canonical(argv0, ec);
  if (!ec) {
    fs::path p = self.parent_path().parent_path() / "simhw" / "simhw-dump";
    if (fs::exists(p, ec)) return p.string();
  }
#ifdef SIMHW_DUMP
  return SIMHW_DUMP;
#else
  return "simhw-dump";
#endif
}

// The run itself, inside the private root.
int run(const Options& o, const char* argv0) {
  std::string error;
  auto module = plat::Module::load("Encboard4.DLL", &error);
  if (!module) {
    std::fprintf(stderr, "encboard-demo: cannot load Encboard4.DLL: %s\n", error.c_str());
    return 1;
  }
  std::printf("encboard-demo: loaded %s\n", module->file().c_str());
  Library lib;
  std::vector<std::string> missing;
  bind_fn(*module, "InitDSPs", lib.InitDSPs, missing);
  bind_fn(*module, "DeInitDSPs", lib.DeInitDSPs, missing);
  bind_fn(*module, "GetTotalChannels", lib.GetTotalChannels, missing);
  bind_fn(*module, "ChannelOpen", lib.ChannelOpen, missing);
  bind_fn(*module, "ChannelClose", lib.ChannelClose, missing);
  bind_fn(*module, "StartVideoPreview", lib.StartVideoPreview, missing);
  bind_fn(*module, "StopVideoPreview", lib.StopVideoPreview, missing);
  bind_fn(*module, "AviStreamCaptureStart", lib.AviStreamCaptureStart, missing);
  bind_fn(*module, "AviStreamCaptureCut", lib.AviStreamCaptureCut, missing);
  bind_fn(*module, "SnapBitMap", lib.SnapBitMap, missing);
  bind_fn(*module, "SetOverlayColorKey", lib.SetOverlayColorKey, missing);
  bind_fn(*module, "BeginDDPaint", lib.BeginDDPaint, missing);
  bind_fn(*module, "EndDDPaint", lib.EndDDPaint, missing);
  if (!missing.empty()) {
    std::string names;
    for (auto& n : missing) names += " " + n;
    std::fprintf(stderr, "encboard-demo: the library does not export:%s\n", names.c_str());
    return 1;
  }

  const int reported = lib.InitDSPs();
  const int count = lib.GetTotalChannels();
  std::printf("encboard-demo: %d processors reported, %d running\n", reported, count);
  if (count <= 0) {
    lib.DeInitDSPs();
    std::fprintf(stderr, "encboard-demo: no processor came up\n");
    return 1;
  }
  lib.SetOverlayColorKey(0xFF00FF);
  paint_screen(lib, count);
  plat::create_directories(demo_folder());

  std::vector<int32_t> handles;
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    int32_t h = lib.ChannelOpen(i);
    if (h <= 0) {
      std::fprintf(stderr, "encboard-demo: channel %d does not open\n", i + 1);
      ++failures;
      continue;
    }
    handles.push_back(h);
    Rect32 r = pane(i, count);
    if (lib.StartVideoPreview(h, 0, &r, 0, 0, 0) != 0) ++failures;
    std::string file = plat::path_join(demo_folder(), "Channel" + std::to_string(h) + ".AVI");
    if (lib.AviStreamCaptureStart(h, file.c_str()) != 0) {
      std::fprintf(stderr, "encboard-demo: channel %d does not record\n", h);
      ++failures;
    }
  }

  std::printf("encboard-demo: recording %d channel(s) for %d s\n", count, o.seconds);
  for (int s = 0; s < o.seconds; ++s) plat::sleep_ms(1000);

  const std::string snapshot = plat::path_join(demo_folder(), "Snapshot.bmp");
  if (!handles.empty() && lib.SnapBitMap(handles.front(), snapshot.c_str()) != 0) ++failures;

  // The screen, taken by the display dump from outside while the previews run.
  const fs::path out(o.out);
  const fs::path png = out / "Screen.png";
  auto pid = plat::spawn_process({dump_tool(argv0), "--png", png.string()});
  auto code = pid ? plat::wait_for_exit(*pid, 60000) : std::nullopt;
  if (!code || *code != 0) {
    std::fprintf(stderr, "encboard-demo: the screen dump failed\n");
    ++failures;
  }

  for (int32_t h : handles) {
    int32_t frames = lib.AviStreamCaptureCut(h);
    std::printf("encboard-demo: channel %d: %d pictures recorded\n", h, frames);
    lib.StopVideoPreview(h);
    lib.ChannelClose(h);
    std::string file = plat::path_join(demo_folder(), "Channel" + std::to_string(h) + ".AVI");
    if (!copy_out(file, out / ("Channel" + std::to_string(h) + ".AVI"))) ++failures;
  }
  lib.DeInitDSPs();
  if (!copy_out(snapshot, out / "Snapshot.bmp")) ++failures;
  std::printf("encboard-demo: results in %s%s\n", out.string().c_str(),
              failures ? " (with failures)" : "");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  Options o;
  bool have_out = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dsps" && i + 1 < argc) {
      if (!parse_int(argv[++i], 1, 16, &o.dsps)) return usage();
    } else if (a == "--seconds" && i + 1 < argc) {
      if (!parse_int(argv[++i], 1, 3600, &o.seconds)) return usage();
    } else if (a == "--out" && i + 1 < argc) {
      o.out = argv[++i];
      have_out = !o.out.empty();
    } else {
      return usage();
    }
  }
  if (!have_out) return usage();

  std::error_code ec;
  fs::path out = fs::absolute(o.out, ec);
  if (ec) return usage();
  o.out = out.string();
  if (const char* child = std::getenv("ENCBOARD_DEMO_CHILD"); child != nullptr && *child == '1')
    return run(o, argv[0]);

  // The run gets a root of its own with a simulator configuration of N
  // processors; it runs as a child so that the library sees that root.
  fs::path root = out / "root";
  fs::create_directories(root / "C" / "Windows", ec);
  if (ec) {
    std::fprintf(stderr, "encboard-demo: cannot create %s\n", root.string().c_str());
    return 1;
  }
  {
    std::ofstream ini(root / "simhw.ini", std::ios::trunc);
    ini << "[Processors]\r\nCount=" << o.dsps << "\r\n[Video]\r\nStandard=PAL\r\nSource=pattern\r\n";
    if (!ini) {
      std::fprintf(stderr, "encboard-demo: cannot write the simulator settings\n");
      return 1;
    }
  }
  std::vector<std::string> args(argv, argv + argc);
  plat::SpawnOptions so;
  so.extra_env = {"VQL_ROOT=" + root.string(), "ENCBOARD_DEMO_CHILD=1", "VQL_SOUND=null",
                  "VQL_RUNTIME_DIR=" + (root / "run").string()};
  auto pid = plat::spawn_process(args, so);
  if (!pid) {
    std::fprintf(stderr, "encboard-demo: cannot start the run\n");
    return 1;
  }
  auto code = plat::wait_for_exit(*pid, static_cast<uint32_t>(o.seconds + 300) * 1000u);
  return code ? *code : 1;
}
