// snapshelf-snapshots COUNT [--photo-manager]: the recorder takes COUNT
// snapshots of its simulated cameras, as an operator takes them, into its
// snapshot folder "C:\Vql-Video\Photo" (tests and the screenshot tool of
// the photo manager). With --photo-manager the operator then clicks the
// recorder's photo button, which starts the photo manager; once its window
// (class "KZC_SNAPSHELF") is there, the recorder closes, and its close
// closes the photo manager.
//
// The recorder is the program main.cpp assembles (RunRecstation with its
// ProgramScreen), on the offscreen platform, with the real capture-card,
// board, video server and disk-space libraries on the simulated cards. The
// site under $VQL_ROOT is the caller's: tools/demo-site and a kept layout
// that logs its operator in with cameras 1 to 4 in their panes
// ("recstation-site kept-layout 4"). Once they show, the operator's clicks
// are played with QTest: the tool-bar button, the snapshot tool
// (MonitorControl 8), then the panes of cameras 1 to 4 in turn, each click
// in a second of its own so that every snapshot has a time of its own. A
// snapshot that the board gives up on (the picture did not come within its
// wait on a loaded machine) is taken again with another click, as the
// operator would. The recorder then closes in order.
//
// Prints each snapshot's name; exit code 0 when all COUNT were written, 1
// when not, or the recorder's own exit code when it did not start.
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/qt/message_pump.h"
#include "recstation/app/main_form.h"
#include "recstation/app/program.h"
#include "recstation/gui/program_screen.h"
#include "recstation/state/shared_routines.h"
#include "platform/program_start.h"

namespace {

// Bounds on waits for the recorder; a failure, never a measure of speed.
constexpr int kStartBoundMs = 300000;
constexpr int kStepBoundMs = 30000;
constexpr int kTriesPerSnapshot = 20;

bool click(QWidget* w) {
  if (!w || !w->isVisible()) return false;
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
  QApplication::processEvents();
  return true;
}

int take_snapshots(rec::TMainFrm& form, rec::gui::ProgramScreen& screen, int count, bool photo_manager) {
  auto ready = [&] {
    if (!form.logged_in() || !screen.widget()) return false;
    for (int camera = 1; camera <= 4; ++camera) {
      auto* pane = screen.widget()->DispArea(camera);
      if (!form.states()[size_t(camera)].Shown.load() || !pane || !pane->isVisible()) return false;
    }
    return true;
  };
  if (!QTest::qWaitFor(ready, kStartBoundMs)) {
    std::fprintf(stderr, "snapshelf-snapshots: the operator's four cameras were not shown\n");
    return 0;
  }
  auto* w = screen.widget();
  if (!click(w->Button("Btn_ToolBarCtrl")) || !click(w->Button("MonitorControl", 8)) ||
      w->layouts().panes().DisplayTool != 8) {
    std::fprintf(stderr, "snapshelf-snapshots: the snapshot tool could not be chosen\n");
    return 0;
  }
  // The time part of a snapshot's name ("yyyymmdd-hhmmss.bmp").
  auto time_of = [](const std::string& name) { return name.size() < 19 ? name : name.substr(name.size() - 19); };
  std::string last_time;
  int made = 0;
  for (int i = 0; i < count; ++i) {
    const int camera = 1 + i % 4;
    bool written = false;
    for (int attempt = 0; attempt < kTriesPerSnapshot && !written; ++attempt) {
      // A second of its own: the name holds the time to the second, and the
      // snapshots follow each other in time as they were taken.
      if (!QTest::qWaitFor([&] { return time_of(rec::SnapshotFileName(camera, plat::local_time())) != last_time; },
                           kStepBoundMs))
        break;
      const std::string before = rec::last_snapshot();
      if (!click(w->DispArea(camera))) break;
      const std::string name = rec::last_snapshot();
      if (name == before) continue;
      last_time = time_of(name);
      // The board writes the picture within the click (the call waits for it).
      written = plat::file_exists(name);
      if (written) std::printf("%s\n", name.c_str());
    }
    if (!written) {
      std::fprintf(stderr, "snapshelf-snapshots: no snapshot of camera %d\n", camera);
      break;
    }
    ++made;
  }
  if (photo_manager && made == count) {
    if (!click(w->Button("Btn_Snapshelf")) ||
        !QTest::qWaitFor([] { return plat::find_window("KZC_SNAPSHELF", "") != 0; }, kStartBoundMs)) {
      std::fprintf(stderr, "snapshelf-snapshots: the photo button showed no photo manager\n");
      return 0;
    }
    std::printf("the photo manager's window is there\n");
  }
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  const bool photo_manager = argc == 3 && std::strcmp(argv[2], "--photo-manager") == 0;
  if ((argc != 2 && !photo_manager) || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: snapshelf-snapshots COUNT [--photo-manager]\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
  plat::qt::MessagePump pump;
  rec::gui::ProgramScreen screen;
  rec::ProgramOptions o = screen.program_options();
  int made = 0;
  o.run_loop = [&](rec::TMainFrm& form) {
    made = take_snapshots(form, screen, count, photo_manager);
    return form.exit_code();
  };
  const int code = rec::RunRecstation(o);
  if (code != 0) return code;
  std::printf("%d snapshots in %s\n", made, rec::kPhotoDir);
  return made == count ? 0 : 1;
}
