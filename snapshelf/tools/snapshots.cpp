// snapshelf-snapshots FOLDER COUNT: takes COUNT snapshots of the simulated
// cameras the way the recorder's snapshot command does (the capture-card
// library saves the channel's picture as a BMP file) under the recorder's
// snapshot names "<camera>-yyyymmdd-hhmmss.bmp", cameras 1 to 4 in turn, a
// minute apart back from now. Needs $VQL_ROOT; writes its simhw.ini when
// there is none.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cardlink/ordinals.h"
#include "platform/clock.h"
#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/messages.h"

namespace {

constexpr uint32_t kCardStreamMessage = 5024;

struct Ops {
#define SNAP_SLOT(n, name, ret, params) cardlink::fn::name* name = nullptr;
  CARDLINK_ORDINALS(SNAP_SLOT)
#undef SNAP_SLOT
} ops;

void pump_for(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  plat::Msg m;
  while (std::chrono::steady_clock::now() < until) {
    if (plat::peek_message(m, 20)) plat::dispatch_message(m);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: snapshelf-snapshots FOLDER COUNT\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int count = std::atoi(argv[2]);
  if (!std::filesystem::exists(plat::vql_root() / "simhw.ini")) {
    std::ofstream f(plat::vql_root() / "simhw.ini");
    f << "[Processors]\r\nCount=4\r\n[Video]\r\nStandard=PAL\r\nSource=pattern\r\n";
  }
  if (!plat::create_directories(folder)) {
    std::fprintf(stderr, "snapshelf-snapshots: cannot make %s\n", folder.c_str());
    return 1;
  }
  std::string error;
  auto module = plat::Module::load("Cardlink.DLL", &error);
  if (!module) {
    std::fprintf(stderr, "snapshelf-snapshots: %s\n", error.c_str());
    return 1;
  }
  auto* table = static_cast<const CardlinkOrdinalTable*>(module->symbol(CARDLINK_TABLE_SYMBOL));
  std::vector<std::pair<uint16_t, void**>> wanted;
#define SNAP_BIND(n, name, ret, params) wanted.emplace_back(n, reinterpret_cast<void**>(&ops.name));
  CARDLINK_ORDINALS(SNAP_BIND)
#undef SNAP_BIND
  if (!table || table->count == 0 || !cardlink::bind_ordinals(table, wanted, &error)) {
    std::fprintf(stderr, "snapshelf-snapshots: cannot bind the capture-card library: %s\n", error.c_str());
    return 1;
  }
  const plat::Hwnd window = plat::create_window("TSnapshots", "snapshots", [](const plat::Msg& m) -> plat::LResult {
    if (m.message == kCardStreamMessage) {
      TMessage t{m.message, static_cast<int32_t>(m.wparam), static_cast<int32_t>(m.lparam), 0};
      ops.Stream_Read_Proc(&t);
    }
    return 0;
  });
  ops.InitMem();
  ops.Set_Form_Hwnd(window);
  for (uint16_t ch = 1; ch <= 4; ++ch) ops.Start_Capture(1, ch, 352, 288);
  pump_for(std::chrono::seconds(2));
  const auto now = plat::clock().wall();
  int made = 0;
  for (int i = 0; i < count; ++i) {
    const uint16_t camera = uint16_t(1 + i % 4);
    const plat::LocalTime t = plat::to_local(now - std::chrono::minutes(count - i));
    char name[64];
    std::snprintf(name, sizeof name, "%d-%04d%02d%02d-%02d%02d%02d.bmp", camera, t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    const std::string path = plat::path_join(folder, name);
    // The board gives up on a picture that does not come within its wait; a
    // loaded machine is given a few more tries.
    for (int attempt = 0; attempt < 20 && !plat::file_exists(path); ++attempt) {
      ops.Save_Video_To_Bmp(1, camera, path.c_str());
      pump_for(std::chrono::milliseconds(100));
    }
    if (plat::file_exists(path)) ++made;
  }
  for (uint16_t ch = 1; ch <= 4; ++ch) ops.Stop_Capture(1, ch);
  ops.UnInitMem();
  plat::destroy_window(window);
  std::printf("%d snapshots in %s\n", made, folder.c_str());
  return made == count ? 0 : 1;
}
