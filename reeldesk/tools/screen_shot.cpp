// reeldesk-screen-shot [--mode 1|2|3] [--solo] [--seconds S] [--snapshot|--preview] OUT.png
// Opens the playback window on the recordings under $VQL_ROOT, plays the
// first recording of the first date (in mode 2 the first four cameras in
// step, in mode 3 one camera per channel), waits until the pictures show and
// writes the window to a PNG file (the fuller build's at 1024 x 768, the
// stand-alone build's at the size it opens at). --snapshot takes a snapshot first (mode
// 1); --preview shows the snapshot's print preview and writes that window
// (the report goes to a PDF printer when the system lists none). A window of this program plays the
// recorder's part of the launch line and answers the playback window as the
// recorder does, so that four-channel synchronous play is enabled.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTimer>
#include <QElapsedTimer>
#include <QImage>
#include <cstdio>
#include <cstring>

#include "platform/messages.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/process_events.h"
#include "reeldesk/ui/main_form.h"

#include <QPrinterInfo>
#include "platform/program_start.h"

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: reeldesk-screen-shot [--mode 1|2|3] [--solo] [--seconds S] [--snapshot|--preview] OUT.png\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  int mode = 1, seconds = 3;
  bool solo = false, snapshot = false, preview = false;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--mode") && i + 1 < argc) mode = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--solo")) solo = true;
    else if (!std::strcmp(argv[i], "--snapshot")) snapshot = true;
    else if (!std::strcmp(argv[i], "--preview")) preview = snapshot = true;
    else if (argv[i][0] == '-') return usage();
    else out = argv[i];
  }
  if (out.empty() || mode < 1 || mode > 3 || (solo && mode != 1) || (snapshot && mode != 1)) return usage();
  QApplication app(argc, argv);
  plat::qt::MessagePump pump;
  // The recorder's side of the link: it answers every announcement with (1325, 4, 1).
  const plat::Hwnd recorder = plat::create_window("TVqlRecorderShot", "", [](const plat::Msg& m) -> plat::LResult {
    if (m.message == reeldesk::WM_RECORDER_NOTIFY && m.wparam == 4 && m.lparam)
      plat::post_message(plat::Hwnd(m.lparam), reeldesk::WM_RECORDER_NOTIFY, 4, 1);
    return 0;
  });
  std::vector<std::string> args{"Reeldesk"};
  if (!solo) args = {"Reeldesk", std::to_string(recorder), "1325", "4", "DEMO"};
  reeldesk::ui::TMainForm form(solo ? reeldesk::Build::Solo : reeldesk::Build::Full, args);
  if (!solo) form.resize(1024, 768);
  form.show();
  form.logic().Activated();
  plat::qt::process_events_for(300);
  reeldesk::PlaybackMain& m = form.logic();
  auto& s = m.search;
  const auto cameras = s.vidicon_combo.items;
  if (cameras.empty()) {
    std::fprintf(stderr, "reeldesk-screen-shot: no recordings under $VQL_ROOT\n");
    return 1;
  }
  auto first_date = [&] {
    for (const auto& d : s.date_combo.items)
      if (d != "All") return d;
    return std::string();
  };
  std::vector<int> channels{1};
  if (mode == 1) {
    m.choice.ChooseCamera(cameras.front());
    m.choice.ChooseDate(first_date());
    m.choice.SelectRow(1);
    m.transport.OpenOneSpeedButtonClick();
  } else if (mode == 2) {
    if (!m.FourSyncEnabled) {
      std::fprintf(stderr, "reeldesk-screen-shot: the recorder's answer did not arrive\n");
      return 1;
    }
    m.choice.FourSySpeedButtonClick();
    const auto free_cameras = m.CameraList1;
    for (size_t i = 0; i < free_cameras.size() && i < 4; ++i) m.sync.SynChro_Chioce_Vidicon(free_cameras[i]);
    m.choice.ChooseDate(first_date());
    m.choice.Chiose_Main_Play_Vidicon(1);
    m.choice.SelectRow(1);
    m.transport.OpenOneSpeedButtonClick();
    channels = {1, 2, 3, 4};
  } else {
    m.choice.FourPlSpeedButtonClick();
    for (int c = 1; c <= 4 && c <= int(cameras.size()); ++c) {
      m.choice.Chiose_Main_Play_Vidicon(c);
      m.choice.ChooseCamera(cameras[size_t(c - 1)]);
      m.choice.ChooseDate(first_date());
      m.choice.SelectRow(1);
      m.transport.OpenOneSpeedButtonClick();
    }
    channels = {1, 2, 3, 4};
  }
  QElapsedTimer t;
  t.start();
  for (;;) {
    plat::qt::process_events_for(100);
    bool all = true;
    for (int c : channels)
      if (c <= int(cameras.size()) && m.picture(c).count < 5) all = false;
    if ((all && t.elapsed() > seconds * 1000) || t.elapsed() > 30000) break;
  }
  form.refresh();
  plat::qt::process_events_for(200);
  if (snapshot) {
    if (auto* shoot = form.findChild<TKosButton*>("ShootSpeedButton"); shoot && shoot->OnClick) shoot->OnClick(shoot);
    plat::qt::process_events_for(200);
  }
  QImage shot = form.grab().toImage();
  if (preview) {
    QPrinter& printer = form.printer();
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QDir::temp().filePath("reeldesk-screen-shot.pdf"));
    }
    QTimer::singleShot(1500, [&] {
      if (QWidget* d = QApplication::activeModalWidget()) {
        shot = d->grab().toImage();
        d->close();
      }
    });
    for (QAction* a : form.findChild<QMenu*>("Files")->actions())
      if (a->objectName() == "PrintView") a->trigger();
  }
  plat::destroy_window(recorder);
  if (!shot.save(QString::fromStdString(out), "PNG")) {
    std::fprintf(stderr, "reeldesk-screen-shot: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
