// Writes the alarm receiver's main window with alarms listed and its
// options window to PNG files in a folder.
//   bellwatch-shot <out-folder>
// Works in $VQL_ROOT; the alarms are handed to the window as the receiver
// hands on the records it takes from the network.
#include <QApplication>
#include <QDir>
#include <cstdio>

#include "bellwatch/ui/main_window.h"
#include "bellwatch/ui/options_window.h"
#include "platform/qt/message_pump.h"
#include "platform/text.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  plat::start_program();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out-folder>\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  plat::qt::MessagePump pump;
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  bellwatch::ui::MainWindow w;
  w.start({}, 0);
  bellwatch::AlarmOptions o = w.receiver().options();
  o.Auto_Link = false;  // no remote client for the picture
  w.receiver().set_options(o);
  struct {
    int channel, kind;
    const char* address;
    const char* host;
    bool started;
    int minute;
  } alarms[] = {
      {1, 0, "192.168.1.20", "Gate house", true, 1},  {3, 1, "192.168.1.20", "Gate house", true, 2},
      {2, 2, "192.168.1.31", "仓库", true, 4},        {1, 0, "192.168.1.20", "Gate house", false, 6},
      {4, 1, "192.168.1.31", "仓库", true, 7},
  };
  for (auto& a : alarms) {
    bellwatch::AlarmFields f;
    f.channel = uint8_t(a.channel);
    f.kind = uint8_t(a.kind);
    f.address = a.address;
    f.host = plat::utf8_to_cp936(a.host);  // a recorder sends code page 936
    f.started = a.started;
    f.minute = uint16_t(a.minute);
    w.receiver().ProcessAlarmPacket(bellwatch::make_alarm_packet(f));
  }
  w.showNormal();
  w.refresh();
  app.processEvents();
  bool ok = w.grab().save(out + "/bellwatch-main.png", "PNG");
  bellwatch::ui::OptionsWindow opts(w.receiver(), &w);
  opts.show();
  app.processEvents();
  ok = opts.grab().save(out + "/bellwatch-options.png", "PNG") && ok;
  opts.hide();
  return ok ? 0 : 1;
}
