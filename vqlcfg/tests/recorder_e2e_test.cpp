// The applet as the recorder starts it: the real recorder runs headless in
// the test process on the simulated cards (site_run_support.h); its
// configuration button starts the applet as its child program. The checks are
// on the recorder's side (the window it keeps for the applet, which the
// applet's (1425, ...) messages set and clear) and on what the child and the
// tool it starts write.
//
// The first test runs the program vqlcfg itself and lets the recorder close
// it; the others run the applet's library in a program whose windows a script
// drives (tests/helpers/driven_applet.cpp), one action at a time, so that
// the recorder can be looked at between them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/registry.h"
#include "recstation/app/main_seams.h"
#include "recstation/app/operator_record.h"
#include "recstation/tests/site_run_support.h"
#include "vqlcfg/tests/applet_site.h"

namespace {

using vqlcfgtest::split_nul;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using siterun::SiteRun;
using vqltest::read_text;
using Args = std::vector<std::string>;

class RecorderApplet : public SiteRun {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SiteRun::SetUp());
    // The applet's windows, in the child, on Qt's offscreen platform.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_NO_FATAL_FAILURE(vqlcfgtest::write_applet_site());
    // The tool of slot 10 in the applet's process: a stand-in that registers.
    fs::create_directories(root_.path() / "bin");
    fs::create_symlink(TOOL_STANDIN, root_.path() / "bin" / "accessdesk");
    std::ofstream(root_.path() / "platform.ini", std::ios::app)
        << "[Programs]\r\nAccessdesk.exe=" << (root_.path() / "bin" / "accessdesk").string() << "\r\n";
    ASSERT_NO_FATAL_FAILURE(write_config(base_config()));
  }
  void TearDown() override {
    plat::register_program("VqlCfg.exe", "");
    ::unsetenv("VQLCFG_DRIVE");
    SiteRun::TearDown();
  }

  // The recorder's configuration button.
  void press_config_button() {
    bool started = false;
    on_main([&] { started = form_.load()->programs().StartOutside(rec::ProgramActions::Outside::ControlPanel); });
    ASSERT_TRUE(started);
  }
  plat::Hwnd applet_window() {
    plat::Hwnd h = 0;
    on_main([&] { h = form_.load()->Slots.get(rec::kSlotConfigForm); });
    return h;
  }
  // Waits until the recorder keeps a live window of that class for the
  // applet ("" : none).
  plat::Hwnd wait_applet_window(const std::string& cls) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      const plat::Hwnd h = applet_window();
      if (cls.empty() ? h == 0 : (h != 0 && plat::window_class(h) == cls)) return h;
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the recorder never kept a window of class '" << cls << "'";
        return 0;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  bool wait_text(const fs::path& file, const std::string& what) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (read_text(file).find(what) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // The driven applet: its script, and the go for action n.
  void drive(const std::string& script) {
    const fs::path p = root_.path() / "script.txt";
    std::ofstream(p) << script;
    ::setenv("VQLCFG_DRIVE", p.c_str(), 1);
    plat::register_program("VqlCfg.exe", DRIVEN_APPLET);
  }
  void go(int n) {
    std::ofstream(root_.path() / ("go-" + std::to_string(n))) << "";
    ASSERT_TRUE(wait_text(root_.path() / "driven.out", "done " + std::to_string(n) + "\n")) << read_text(root_.path() / "driven.out");
  }
  std::string driven() { return read_text(root_.path() / "driven.out"); }
};

// The recorder's button starts the program vqlcfg; its logon window is what
// the recorder keeps; when the recorder closes it closes the applet.
TEST_F(RecorderApplet, TheButtonStartsTheAppletAndTheRecordersCloseEndsIt) {
  ASSERT_NO_FATAL_FAILURE(start(1, "2026-12-15 10:00:00"));
  ASSERT_NO_FATAL_FAILURE(press_config_button());
  const plat::Hwnd logon = wait_applet_window("TLogonForm");
  ASSERT_NE(logon, 0u);
  EXPECT_EQ(plat::window_title(logon), "Logon");
  EXPECT_EQ(stop(), 0);
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (plat::is_window(logon) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(plat::is_window(logon)) << "the applet did not close with the recorder";
}

// NIGHT (rights word 2) is refused, SUPER logs on: the recorder keeps the
// logon window, then the configuration window; Setup on Users starts tool 10
// with the operator and both windows; the close box closes the tool and the
// recorder forgets the applet.
TEST_F(RecorderApplet, SuperLogsOnAfterARefusalStartsTool10AndClosesIt) {
  drive("logon NIGHT night\nlogon SUPER boss\nsetup Users\nclose\n");
  ASSERT_NO_FATAL_FAILURE(start(1, "2026-12-15 10:00:00"));
  plat::Hwnd main = 0;
  on_main([&] { main = form_.load()->Handle(); });
  ASSERT_NO_FATAL_FAILURE(press_config_button());
  const plat::Hwnd logon = wait_applet_window("TLogonForm");
  ASSERT_NE(logon, 0u);

  ASSERT_NO_FATAL_FAILURE(go(1));
  EXPECT_NE(driven().find("box User not popedom。\n"), std::string::npos) << driven();
  EXPECT_EQ(applet_window(), logon);

  ASSERT_NO_FATAL_FAILURE(go(2));
  const plat::Hwnd config = wait_applet_window("TConfigForm");
  ASSERT_NE(config, 0u);
  EXPECT_EQ(plat::window_title(config), "DVR Configuration");

  ASSERT_NO_FATAL_FAILURE(go(3));
  EXPECT_NE(driven().find("tools Cameras|Recording|Options|Users\n"), std::string::npos) << driven();
  const fs::path tool = root_.path() / "tool-accessdesk";
  ASSERT_TRUE(wait_text(tool.string() + ".args", std::string(1, '\0')));
  EXPECT_EQ(split_nul(read_text(tool.string() + ".args")),
            (Args{"C:\\Vql-Video\\Configuration", "SUPER", std::to_string(config), std::to_string(main)}));

  ASSERT_NO_FATAL_FAILURE(go(4));
  EXPECT_EQ(wait_applet_window(""), 0u);
  EXPECT_TRUE(wait_text(tool.string() + ".msgs", "16 0 0\n"));
  EXPECT_TRUE(wait_text(root_.path() / "driven.out", "end\n"));
  EXPECT_EQ(driven().find("box Incorrect"), std::string::npos);
}

// DAY (rights word 1) logs on and cancels; the recorder forgets the applet.
TEST_F(RecorderApplet, AnOperatorWithTheRightLogsOnAndCancels) {
  drive("logon DAY day\ncancel\n");
  ASSERT_NO_FATAL_FAILURE(start(1, "2026-12-15 10:00:00"));
  ASSERT_NO_FATAL_FAILURE(press_config_button());
  ASSERT_NE(wait_applet_window("TLogonForm"), 0u);
  ASSERT_NO_FATAL_FAILURE(go(1));
  ASSERT_NE(wait_applet_window("TConfigForm"), 0u);
  ASSERT_NO_FATAL_FAILURE(go(2));
  EXPECT_EQ(wait_applet_window(""), 0u);
  EXPECT_TRUE(wait_text(root_.path() / "driven.out", "end\n"));
  EXPECT_EQ(driven().find("box "), std::string::npos) << driven();
}

}  // namespace
