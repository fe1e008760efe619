// A site for tests that run the recorder's main window in-process: a private
// root with drive D, the card controller on the simulated PCI bus (4
// processors), the PCI access library, the stand-in capture-card library
// recording every guarded call, the recorder's resource file, and 4 cameras
// on card 1 recording to drive D. Also a window that keeps the messages the
// main window sends it, and a pass over the test thread's queue.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pcimem/library.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "recstation/devices/controller_link.h"
#include "recstation/state/config.h"
#include "recstation/state/registry_options.h"
#include "recstation/state/resource_module.h"
#include "recstation/tests/fake_cardlink_fixture.h"
#include "simhw/card_controller.h"
#include "simhw/pci_bus.h"

namespace rectest {

// A window of the test thread that keeps what it receives.
struct Peer {
  std::vector<plat::Msg> got;
  plat::Hwnd h = 0;
  Peer(const char* cls = "TPeer", const char* title = "peer") {
    h = plat::create_window(cls, title, [this](const plat::Msg& m) -> plat::LResult {
      got.push_back(m);
      return 0;
    });
  }
  ~Peer() {
    if (h) plat::destroy_window(h);
  }
  bool has(uint32_t msg, plat::WParam w, plat::LParam l) const {
    for (const auto& m : got)
      if (m.message == msg && m.wparam == w && m.lparam == l) return true;
    return false;
  }
};

// Dispatches what waits on the test thread's queue.
inline void pump() {
  plat::Msg m;
  while (plat::peek_message(m, 0)) plat::dispatch_message(m);
}

class MainWindowSiteTest : public ::testing::Test {
 protected:
  // Call from SetUp, under ASSERT_NO_FATAL_FAILURE. Camera n's section holds
  // its card, channel, title and the active flag, then the lines
  // `more_camera_lines(n)` gives. Every other setting is at its default but
  // the recording drive (D) and the alarm alert (off).
  void make_site(const std::function<std::string(int)>& more_camera_lines = {}) {
    namespace fs = std::filesystem;
    root_.make_drive('D');
    simhw::card_controllers_reset();
    simhw::set_pci_bus_config_for_test(simhw::default_pci_bus_config(4));
    ASSERT_TRUE(pcimem::load());
    fake_.load();
    fs::create_directories(root_.path() / "C" / "Vql-Video");
    fs::create_directories(root_.path() / "C" / "Windows" / "Fonts" / "Sys");
    fs::copy_file(RECSTATION_VQLDAT, root_.path() / "C" / "Vql-Video" / "Vql.Dat");
    ASSERT_TRUE(rec::resource_module().LoadResourceModule());
    std::string ini;
    for (int n = 1; n <= 4; ++n) {
      ini += "[Camera_" + std::to_string(n) + "]\r\nCard=1\r\nChannel=" + std::to_string(n) +
             "\r\nCameraTitle=Camera " + std::to_string(n) + "\r\nActive=1\r\n";
      if (more_camera_lines) ini += more_camera_lines(n);
    }
    ASSERT_TRUE(plat::replace_file_atomic(rec::kCameraIni, ini));
    auto k = plat::RegKey::open(plat::RegRoot::Users, rec::kOptionsKey, true);
    ASSERT_TRUE(k);
    k->write_dword("Drive", 8);
    k->write_dword("Alarm Alert", 0);
  }
  // Call from TearDown once the main window is gone.
  void drop_site() {
    fake_.unload();
    pcimem::unload();
    simhw::set_pci_bus_config_for_test(std::nullopt);
    simhw::card_controllers_reset();
    rec::resource_module().FreeResourceModule();
  }
  // A recorder option in the registry.
  static void set_option(const char* name, uint32_t v) {
    plat::RegKey::open(plat::RegRoot::Users, rec::kOptionsKey, true)->write_dword(name, v);
  }

  vqltest::TempRoot root_;
  FakeCardlink fake_;
  rec::CountingBusTimer bus_timer_;
  rec::PciControllerLink link_{bus_timer_};
};

}  // namespace rectest
