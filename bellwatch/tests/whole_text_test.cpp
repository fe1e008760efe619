// Every text of the alarm receiver's windows shows whole in the font the
// program uses: the main window with alarms listed (its list headers and
// cells) and the options window, as tools/screenshot-bellwatch draws them.
#include <QCoreApplication>
#include <fstream>

#include "fixture.h"
#include "bellwatch/ui/options_window.h"
#include "platform/qt/testing/text_fit.h"

using namespace bwtest;

namespace {

struct BellwatchWholeText : Receiver {
  // No remote client is started for the alarms.
  void write_options() { std::ofstream(root.path() / "C" / "Windows" / "Alarm_Option.Ini") << "[ALARM]\r\nAuto_Link=0\r\n"; }
};

TEST_F(BellwatchWholeText, MainWindowWithAlarmsListedShowsEveryTextWhole) {
  write_options();
  ASSERT_NO_FATAL_FAILURE(open());
  struct {
    int channel, kind;
    const char* address;
    const char* host;
    bool started;
  } alarms[] = {{1, 0, "192.168.1.20", "Gate house", true},  {3, 1, "192.168.1.20", "Gate house", true},
                {2, 2, "192.168.1.31", "Warehouse", true},   {1, 0, "192.168.1.20", "Gate house", false},
                {16, 1, "192.168.101.231", "Warehouse", true}};
  for (auto& a : alarms) {
    AlarmFields f = alarm(a.channel, a.address, a.started);
    f.kind = uint8_t(a.kind);
    f.host = a.host;
    f.minute = 7;
    rx().ProcessAlarmPacket(make_alarm_packet(f));
  }
  w->showNormal();
  w->refresh();
  settle();
  ASSERT_GE(w->history_grid()->rowCount(), 5);
  EXPECT_EQ(vqltest::text_fit_report(w.get()), "");
}

TEST_F(BellwatchWholeText, OptionsWindowShowsEveryTextWhole) {
  write_options();
  ASSERT_NO_FATAL_FAILURE(open());
  w->showNormal();
  ui::OptionsWindow opts(rx(), w.get());
  opts.show();
  settle();
  EXPECT_EQ(vqltest::text_fit_report(&opts), "");
}

}  // namespace
