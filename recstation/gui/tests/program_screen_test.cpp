// The recorder's main window drawing its main screen on the offscreen
// platform: the window's start-up builds the screen widget over the cards
// it found, the screen's routines reach the widget, and a layout shows the
// cameras in their panes through the window's channel display.
#include "recstation/gui/program_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>

#include "pcimem/library.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "recstation/devices/controller_link.h"
#include "recstation/state/registry_options.h"
#include "recstation/state/resource_module.h"
#include "recstation/tests/fake_cardlink_fixture.h"
#include "simhw/card_controller.h"
#include "simhw/pci_bus.h"

// The font library keeps its cache for the life of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so\nrace:libQt6Gui.so\n";
}

namespace {

namespace fs = std::filesystem;

QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "recstation_gui_program_screen_test";
  static char* argv[] = {name, nullptr};
  static QApplication* a = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *a;
}

class ProgramScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_app();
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
    for (int n = 1; n <= 4; ++n)
      ini += "[Camera_" + std::to_string(n) + "]\r\nCard=1\r\nChannel=" + std::to_string(n) +
             "\r\nCameraTitle=Camera " + std::to_string(n) + "\r\nActive=1\r\n";
    ASSERT_TRUE(plat::replace_file_atomic(rec::kCameraIni, ini));
    auto k = plat::RegKey::open(plat::RegRoot::Users, rec::kOptionsKey, true);
    ASSERT_TRUE(k);
    k->write_dword("Drive", 8);
    k->write_dword("Alarm Alert", 0);
  }
  void TearDown() override {
    if (form_ && !form_->closed()) form_->FormClose();
    form_.reset();
    fake_.unload();
    pcimem::unload();
    simhw::set_pci_bus_config_for_test(std::nullopt);
    simhw::card_controllers_reset();
    rec::resource_module().FreeResourceModule();
  }

  vqltest::TempRoot root_;
  rectest::FakeCardlink fake_;
  rec::CountingBusTimer bus_timer_;
  rec::PciControllerLink link_{bus_timer_};
  rec::gui::ProgramScreen screen_;
  std::unique_ptr<rec::TMainFrm> form_;
};

TEST_F(ProgramScreenTest, StartUpBuildsTheScreenAndALayoutShowsTheCamerasInTheirPanes) {
  rec::MainFormParts p;
  p.calls = fake_.calls.get();
  p.link = &link_;
  p.screen = &screen_;
  p.view = &screen_;
  rec::Configuration c;
  rec::LoadRegistryOptions(c.options, c.cameras);
  form_ = std::make_unique<rec::TMainFrm>(p, std::move(c));
  screen_.attach(*form_);
  EXPECT_EQ(screen_.widget(), nullptr);
  ASSERT_TRUE(form_->Create());
  rec::gui::MainScreenWidget* w = screen_.widget();
  ASSERT_NE(w, nullptr);
  QApplication::processEvents();

  // Built as the window's client area, captioned, opening on the logo panel.
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->pos(), QPoint(0, 0));
  EXPECT_EQ(w->windowTitle().toStdString(), form_->Caption);
  EXPECT_TRUE(w->LogoPanel()->isVisible());
  EXPECT_FALSE(w->DispArea(1)->isVisible());

  // The window's routines reach the widget.
  screen_.SetClock("2026-12-14\r9:05:00 AM");
  EXPECT_TRUE(w->ClockLabel()->text().contains("2026-12-14"));
  screen_.SetAlarmCallButton(false);
  EXPECT_FALSE(w->Button("Btn_AlarmCall")->isEnabled());
  screen_.SetAlarmCallButton(true);
  EXPECT_TRUE(w->Button("Btn_AlarmCall")->isEnabled());

  // The four-pane layout: each camera's pane is shown, the channel display
  // shows the camera there and takes the pane's rectangle.
  w->layouts().ChooseLayout(2);
  QApplication::processEvents();
  EXPECT_FALSE(w->LogoPanel()->isVisible());
  for (int cam = 1; cam <= 4; ++cam) {
    SCOPED_TRACE(cam);
    EXPECT_TRUE(w->DispArea(cam)->isVisible());
    EXPECT_TRUE(form_->states()[size_t(cam)].Shown.load());
    const rec::PaneRect r = screen_.display_rect(cam);
    EXPECT_GT(r.width, 0);
    EXPECT_GT(r.height, 0);
  }
  EXPECT_FALSE(w->DispArea(5)->isVisible());
}

}  // namespace
