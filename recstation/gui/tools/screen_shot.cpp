// recstation-screen-shot: shows the recorder's main screen in a layout with
// the simulated cameras in its panes and writes the 1024x768 screen to PNG.
//
//   recstation-screen-shot --layout N [--seconds S] OUT.png
//
// N is a layout's pane count (1, 4, 6, 7, 8, 9, 16 or 32). When $VQL_ROOT
// holds no simulator settings yet, a demo site is set up there first: four
// simulated cards (16 cameras) and a camera configuration naming them. The
// capture-card library is loaded and started as the recorder does, each
// camera of the layout is shown in its pane, and the screen is written once
// every shown pane carries a picture (or after S seconds, 20 by default).
#include <QApplication>
#include <QDateTime>
#include <QPixmap>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/qt/message_pump.h"
#include "recstation/devices/card_calls.h"
#include "recstation/devices/channel_control.h"
#include "recstation/gui/main_screen.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: recstation-screen-shot --layout N [--seconds S] OUT.png\n");
  return 2;
}

// A demo site: 16 processors (four cards) and cameras 1..16 on them.
void ensure_demo_site(int processors) {
  const std::filesystem::path ini = plat::vql_root() / "simhw.ini";
  if (!std::filesystem::exists(ini)) {
    std::filesystem::create_directories(plat::vql_root());
    std::ofstream f(ini, std::ios::binary);
    f << "[Processors]\r\nCount=" << processors << "\r\n[Video]\r\nStandard=PAL\r\nSource=pattern\r\n";
  }
  // Drive C is the folder C of the root.
  std::filesystem::create_directories(plat::vql_root() / "C" / "Windows");
  plat::create_directories("C:\\Vql-Video");
  plat::IniFile cams(rec::kCameraIni);
  if (cams.read_string("Camera_1", "CameraTitle", "").empty()) {
    for (int n = 1; n <= processors && n <= rec::kCameras; ++n) {
      const std::string s = "Camera_" + std::to_string(n);
      cams.write_integer(s, "Card", (n - 1) / 4 + 1);
      cams.write_integer(s, "Channel", (n - 1) % 4 + 1);
      cams.write_string(s, "CameraTitle", "Camera " + std::to_string(n));
      cams.write_bool(s, "Active", true);
    }
  }
}

struct Site : rec::gui::MainScreenHooks, rec::ChannelViewHooks {
  rec::ConfigStore config;
  rec::ChannelRecordStates states;
  rec::DisplayPanes panes;
  std::unique_ptr<rec::CardCalls> calls;
  std::unique_ptr<rec::ChannelControl> channels;
  rec::gui::MainScreenWidget* screen = nullptr;

  // MainScreenHooks
  uint8_t CameraState(int c) override { return channels->CameraState(c); }
  void ShowCamera(int c) override { channels->ShowCamera(c); }
  void HideCamera(int c) override { channels->HideCamera(c); }
  void RedisplayCamera(int c) override { channels->ZoomCamera(c, rec::kZoomReset); }
  // ChannelViewHooks
  rec::PaneRect display_rect(int c) override { return screen ? screen->DisplayRectOf(c) : rec::PaneRect{}; }
  rec::PaneRect pane_size(int c) override { return screen ? screen->ClientSizeOf(c) : rec::PaneRect{}; }
  void monitor_button(int c, bool on) override {
    if (screen) screen->SetMonitorButton(c, on, config.snapshot()->cameras[size_t(c)].MotionDetectionEnable);
  }
  void repaint(int c) override {
    if (screen) screen->RepaintPane(c);
  }
};

// True when the pane shows a picture: its picture area is not one flat colour.
bool pane_has_picture(rec::gui::TMyStaticText* p) {
  const QImage img = p->ScreenImage();
  const QRect r(p->contentsRect().x() + p->DispRect.left, p->contentsRect().y() + p->DispRect.top, p->DispWidth,
                p->DispHeight);
  if (r.width() < 8 || r.height() < 8) return false;
  QRgb first = img.pixel(r.center());
  int differ = 0;
  for (int y = r.top() + 4; y < r.bottom(); y += 7)
    for (int x = r.left() + 4; x < r.right(); x += 7) {
      const QRgb c = img.pixel(x, y);
      if (c == rec::gui::kOverlayKey) return false;
      differ += c != first;
    }
  return differ > 20;
}

}  // namespace

int main(int argc, char** argv) {
  int layout = 0, seconds = 20;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--layout") == 0 && i + 1 < argc)
      layout = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
      seconds = std::atoi(argv[++i]);
    else if (argv[i][0] != '-' && out.empty())
      out = argv[i];
    else
      return usage();
  }
  int mode = 0;
  for (int i = 1; i <= 8; ++i)
    if (rec::PaneCounts[size_t(i)] == layout) mode = i;
  if (mode == 0 || out.empty() || seconds < 1) return usage();

  QApplication app(argc, argv);
  plat::qt::MessagePump pump;
  ensure_demo_site(16);

  Site site;
  std::string error;
  site.calls = rec::CardCalls::load(&error);
  if (!site.calls) {
    std::fprintf(stderr, "recstation-screen-shot: the capture-card library does not load: %s\n", error.c_str());
    return 1;
  }
  const int32_t init = site.calls->InitMem();
  if (init != 0 && init != -215) {
    std::fprintf(stderr, "recstation-screen-shot: InitMem answered %d\n", init);
    return 1;
  }
  site.config.update([](rec::Configuration& c) { rec::LoadCameraSettings(c); });
  rec::CardList cards;
  cards.count = 4;
  for (int k = 1; k <= 4; ++k) {
    cards.present[size_t(k)] = true;
    cards.channels[size_t(k)] = 0x1E;  // channels 1..4
  }
  site.channels = std::make_unique<rec::ChannelControl>(*site.calls, site.config, site.states, site);
  site.channels->set_cards(cards);
  site.panes.table = rec::DefaultPaneAssignment([&](int c) { return site.channels->CameraState(c); });

  const QDateTime start = QDateTime::currentDateTime();
  rec::gui::MainScreenWidget screen(
      rec::gui::MainScreenState{site.config, site.states, site.panes, cards, false, 0,
                                start.toString("yyyy-MM-dd hh:mm").toStdString()},
      site);
  site.screen = &screen;
  screen.setWindowFlags(Qt::FramelessWindowHint);
  screen.move(0, 0);
  screen.show();
  QApplication::processEvents();

  screen.layouts().ChooseLayout(mode);
  screen.SetModeButtonDown(mode, true);
  screen.RefreshMonitorPage(0);
  screen.RefreshRecordPage(0);

  const QDateTime until = QDateTime::currentDateTime().addSecs(seconds);
  bool ready = false;
  while (!ready && QDateTime::currentDateTime() < until) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(50);
    ready = true;
    int shown = 0;
    for (int c = 1; c <= rec::kCameras; ++c) {
      rec::gui::TMyStaticText* p = screen.DispArea(c);
      if (!p->isVisible() || !site.states[size_t(c)].Shown.load()) continue;
      ++shown;
      if (!pane_has_picture(p)) ready = false;
    }
    if (shown == 0) ready = false;
  }
  QApplication::processEvents();
  const QPixmap shot = screen.grab();
  const bool saved = shot.save(QString::fromStdString(out), "PNG");
  for (int c = 1; c <= rec::kCameras; ++c)
    if (site.states[size_t(c)].Shown.load()) site.channels->HideCamera(c);
  site.calls->UnInitMem();
  if (!saved) {
    std::fprintf(stderr, "recstation-screen-shot: cannot write %s\n", out.c_str());
    return 1;
  }
  if (!ready) std::fprintf(stderr, "recstation-screen-shot: not every pane showed a picture in time\n");
  std::printf("%s\n", out.c_str());
  return ready ? 0 : 3;
}
