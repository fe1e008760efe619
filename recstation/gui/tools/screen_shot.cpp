// recstation-screen-shot: looks at the display the running recorder draws
// on, waits until every pane of its kept N-pane layout that names a shown
// camera carries a live picture, and writes the 1024x768 screen to PNG.
// tools/screenshot-recstation keeps the layout in the site, starts the
// recorder under Xvfb and runs this beside it.
//
//   recstation-screen-shot --layout N [--seconds S] OUT.png
//
// A pane carries a live picture when its client area is neither one flat
// colour nor the overlay's key colour, and changes between two looks (the
// simulated cameras move and count their frames; the logo panel does not).
// The shot is taken a second after that. After S seconds (90 by default)
// without every pane live the screen is written all the same, the panes
// still waiting are named, and the exit code is 1.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "recstation/app/pane_layout.h"
#include "recstation/state/config.h"
#include "platform/program_start.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: recstation-screen-shot --layout N [--seconds S] OUT.png\n");
  return 2;
}

constexpr QRgb kKeyColour = 0xFFFF00FF;

struct Watched {
  int pane = 0;
  int camera = 0;
  QRect area;
  QImage last;
  bool live = false;
};

// The pane's picture area, sampled on a grid (border and title stay out).
QImage sample(const QImage& screen, const QRect& area) {
  QImage s(area.width() / 5, area.height() / 5, QImage::Format_RGB32);
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) s.setPixel(x, y, screen.pixel(area.left() + 5 * x, area.top() + 5 * y));
  return s;
}

bool live(const QImage& now, const QImage& before) {
  if (now.isNull() || before.isNull() || now.size() != before.size()) return false;
  const QRgb first = now.pixel(0, 0);
  int differ = 0, key = 0, changed = 0;
  const int total = now.width() * now.height();
  for (int y = 0; y < now.height(); ++y)
    for (int x = 0; x < now.width(); ++x) {
      const QRgb c = now.pixel(x, y);
      differ += c != first;
      key += (c | 0xFF000000) == kKeyColour;
      changed += c != before.pixel(x, y);
    }
  return differ > total / 10 && key < total / 20 && changed > 0;
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  int layout = 0, seconds = 90;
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

  // The panes to wait for: the kept layout's shown words whose camera is
  // configured and active.
  const rec::StatusRetainState kept = rec::LoadStatusRetain(true);
  if (kept.MonitorMode != mode || !kept.MonitorCamera) {
    std::fprintf(stderr, "recstation-screen-shot: the site keeps no %d-pane layout\n", layout);
    return 1;
  }
  rec::Configuration config;
  rec::LoadCameraSettings(config);
  std::vector<Watched> watched;
  for (int k = 1; k <= layout; ++k) {
    const uint16_t word = (*kept.MonitorCamera)[size_t(k - 1)];
    const int camera = rec::PaneCamera(word);
    if (camera == 0 || !(word & rec::kPaneShowBit)) continue;
    const rec::CameraSettings& cam = config.cameras[size_t(camera)];
    if (cam.Card == 0 || cam.Channel == 0 || !cam.Active) continue;
    const auto g = rec::NormalPaneGeometry(layout, k);
    if (!g) continue;
    // Inside the sunken border, below the title.
    watched.push_back({k, camera, QRect(g->left + 6, g->top + 30, g->width - 12, g->height - 36), {}});
  }

  if (watched.empty()) {
    std::fprintf(stderr, "recstation-screen-shot: the kept layout shows no configured camera\n");
    return 1;
  }

  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "recstation-screen-shot: no display\n");
    return 1;
  }
  const auto deadline = plat::clock().monotonic() + std::chrono::seconds(seconds);
  QImage shot;
  bool all_live = false;
  while (true) {
    shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    all_live = !shot.isNull();
    for (Watched& w : watched) {
      const QImage now = shot.rect().contains(w.area) ? sample(shot, w.area) : QImage();
      w.live = live(now, w.last);
      all_live = all_live && w.live;
      w.last = now;
    }
    if (all_live || plat::clock().monotonic() >= deadline) break;
    QThread::msleep(500);
  }
  // The rest of the screen (channel buttons, labels) follows the panes
  // within a moment: the shot is taken a second later.
  if (all_live) {
    QThread::msleep(1000);
    shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  }
  if (!shot.save(QString::fromStdString(out), "PNG")) {
    std::fprintf(stderr, "recstation-screen-shot: %s could not be written\n", out.c_str());
    return 1;
  }
  if (!all_live) {
    std::string waiting;
    for (const Watched& w : watched)
      if (!w.live) waiting += " " + std::to_string(w.pane) + " (camera " + std::to_string(w.camera) + ")";
    std::fprintf(stderr, "recstation-screen-shot: after %d s these panes show no picture:%s\n", seconds,
                 waiting.c_str());
    return 1;
  }
  std::printf("recstation-screen-shot: %s (%dx%d, %zu panes with pictures)\n", out.c_str(), shot.width(),
              shot.height(), watched.size());
  return 0;
}
