// The main window's behaviour as a user and a site meet it: the current and
// history lists, acceptance, the blink and the sound, the buttons, the tray
// menu and the close box, the "/s" switch, double clicks, and forwarding by
// window message and file.
#include <sys/stat.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixture.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/sound.h"
#include "platform/testing/children.h"
#include "platform/text.h"

using namespace bwtest;
namespace fs = std::filesystem;

namespace {

struct BellwatchWindow : Receiver {
  plat::net::Socket s;
  void open_and_connect(const std::vector<std::string>& args = {}) {
    ASSERT_NO_FATAL_FAILURE(open(args));
    s = sender();
  }
  void deliver(const AlarmFields& f) {
    const size_t before = history_rows();
    send_all(s, record(f));
    ASSERT_TRUE(pump_until([&] { return history_rows() == before + 1; }));
  }
  size_t current_rows() const {
    size_t n = 0;
    for (auto& r : w->receiver().current()) n += r[kColChannel].empty() ? 0 : 1;
    return n;
  }
  QColor bar_colour() { return w->bar()->palette().color(QPalette::Window); }
  // What argv-echo noted of the last program started (its arguments).
  std::vector<std::string> started_args() {
    std::vector<std::string> rec;
    const fs::path out = root.path() / "argv-echo.out";
    if (!pump_until([&] { return fs::exists(out); }, 20, 1)) return rec;
    std::ifstream f(out, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string all = ss.str();
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == '\0') {
        rec.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    fs::remove(out);
    return rec.size() >= 3 ? std::vector<std::string>(rec.begin() + 3, rec.end()) : rec;
  }
  // What the sound device wrote, one WAV file per sound played.
  static std::vector<std::optional<plat::Wave>> played(const fs::path& folder) {
    std::vector<std::optional<plat::Wave>> out;
    for (auto& e : fs::directory_iterator(folder)) {
      out.push_back(plat::parse_wav(vqltest::read_text(e.path())));
      EXPECT_TRUE(out.back()) << e.path();
      if (!out.back()) out.pop_back();
    }
    return out;
  }
  void write_options(const std::string& text) {
    std::ofstream(root.path() / "C" / "Windows" / "Alarm_Option.Ini") << text;
  }
};

TEST_F(BellwatchWindow, CurrentAndHistoryListsFollowStartsAndStops) {
  write_options("[ALARM]\r\nAuto_Link=0\r\n");
  open_and_connect();
  // Two starts for channel 2 of one address: one current row, two history rows.
  deliver(alarm(2, "10.0.0.5"));
  deliver(alarm(2, "10.0.0.5"));
  EXPECT_EQ(current_rows(), 1u);
  EXPECT_EQ(history_rows(), 2u);
  // The same channel of another address is another row.
  deliver(alarm(2, "10.0.0.6"));
  EXPECT_EQ(current_rows(), 2u);
  EXPECT_EQ(cell(w->current_grid(), 1, kColIp), "10.0.0.6");
  // A stop that is not listed changes only the history.
  deliver(alarm(3, "10.0.0.5", false));
  EXPECT_EQ(current_rows(), 2u);
  EXPECT_EQ(history_rows(), 4u);
  EXPECT_EQ(cell(w->history_grid(), 3, kColState), "Stop");
  // A stop of a listed row among several removes it, the rows below move up.
  deliver(alarm(2, "10.0.0.5", false));
  ASSERT_EQ(w->current_grid()->rowCount(), 1);
  EXPECT_EQ(cell(w->current_grid(), 0, kColIp), "10.0.0.6");
  // The stop of the only row empties it.
  deliver(alarm(2, "10.0.0.6", false));
  ASSERT_EQ(w->current_grid()->rowCount(), 1);
  for (int c = 0; c < kColumns; ++c) EXPECT_EQ(cell(w->current_grid(), 0, c), "");
  EXPECT_EQ(w->history_grid()->rowCount(), 6);
  // Headers and widths as the window is laid out: the design widths, but
  // the channel and state columns as wide as their title and the words
  // "Alarm" and "Stop" need (the whole-text test checks that they show).
  for (int c = 0; c < kColumns; ++c) {
    EXPECT_EQ(w->current_grid()->horizontalHeaderItem(c)->text().toStdString(), kColumnTitles[c]);
    if (c == kColChannel || c == kColState)
      EXPECT_GE(w->history_grid()->columnWidth(c), kColumnWidths[c]);
    else
      EXPECT_EQ(w->history_grid()->columnWidth(c), kColumnWidths[c]);
  }
}

// The history keeps its last kHistoryRows records, the oldest going first,
// and the list shows just those; the current list follows starts and stops
// row by row.
TEST_F(BellwatchWindow, TheHistoryKeepsItsLastRowsAndTheListShowsThem) {
  write_options("[ALARM]\r\nAuto_Link=0\r\n");
  ASSERT_NO_FATAL_FAILURE(open());
  const size_t total = kHistoryRows + 25;
  for (size_t i = 0; i < total; ++i) {
    AlarmFields f = alarm(1 + int(i % 64), "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                          i % 3 != 2);
    f.second = uint16_t(i % 60);
    rx().ProcessAlarmPacket(make_alarm_packet(f));
  }
  QTableWidget* h = w->history_grid();
  ASSERT_EQ(rx().history().size(), kHistoryRows);
  ASSERT_EQ(size_t(h->rowCount()), kHistoryRows);
  // Record 25 is the oldest kept, the last one the newest.
  EXPECT_EQ(cell(h, 0, kColIp), "10.2.0.25");
  EXPECT_EQ(cell(h, 0, kColChannel), "26");
  EXPECT_EQ(cell(h, 0, kColTime), "03:04:25");
  const size_t last = total - 1;
  EXPECT_EQ(cell(h, int(kHistoryRows - 1), kColIp), "10.2." + std::to_string(last / 250) + "." + std::to_string(last % 250));
  EXPECT_EQ(cell(h, int(kHistoryRows - 1), kColState), last % 3 != 2 ? "Alarm" : "Stop");
  for (int r = 0; r < h->rowCount(); r += 499)
    EXPECT_EQ(cell(h, r, kColIp), rx().history()[size_t(r)][kColIp]) << "row " << r;
  // Starts stay listed, each address and channel once; their stops went.
  QTableWidget* c = w->current_grid();
  ASSERT_EQ(size_t(c->rowCount()), rx().current().size());
  for (int r = 0; r < c->rowCount(); ++r) {
    ASSERT_EQ(cell(c, r, kColIp), rx().current()[size_t(r)][kColIp]) << "row " << r;
    ASSERT_EQ(cell(c, r, kColState), "Alarm") << "row " << r;
  }
}

TEST_F(BellwatchWindow, AcceptSilencesUntilStartsOutnumberStopsAgain) {
  write_options("[ALARM]\r\nAuto_Link=0\r\n");
  const fs::path wavs = root.path() / "waves";
  fs::create_directories(wavs);
  ::setenv("VQL_SOUND", ("wav:" + wavs.string()).c_str(), 1);
  open_and_connect();
  EXPECT_EQ(bar_colour(), QColor(0x80, 0x80, 0x80));
  deliver(alarm(1));
  deliver(alarm(2));
  deliver(alarm(3));
  deliver(alarm(1, "10.0.0.5", false));
  EXPECT_TRUE(rx().pending_alarm());  // 3 starts, 1 stop
  // The bar blinks every second and a beep sounds with each tick.
  std::vector<QColor> seen;
  for (int i = 0; i < 6; ++i) {
    for (int t = 0; t < 100; ++t) turn(10);
    seen.push_back(bar_colour());
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
  EXPECT_EQ(seen[1], seen[3]);
  // Tones, not silence. A beep's samples are written by the player's thread,
  // which a busy machine may run late (the next tick's beep then cuts it
  // short): the ticks go on until four were heard whole.
  const auto tones = [&] {
    size_t n = 0;
    for (auto& wave : played(wavs)) {
      int peak = 0;
      for (size_t i = 0; i + 1 < wave->pcm.size(); i += 2)
        peak = std::max(peak, std::abs(int(int16_t(wave->pcm[i] | (wave->pcm[i + 1] << 8)))));
      n += peak > 5000 ? 1 : 0;
    }
    return n;
  };
  EXPECT_TRUE(pump_until([&] { return tones() >= 4; }, 60)) << tones() << " tones";
  plat::stop_sound();
  // "Accept": no more beeps, the bar settles grey, the counts stay.
  QTest::mouseClick(w->accept_button(), Qt::LeftButton);
  EXPECT_FALSE(rx().pending_alarm());
  for (int t = 0; t < 300; ++t) turn(10);
  EXPECT_EQ(bar_colour(), QColor(0x80, 0x80, 0x80));
  const size_t after_accept = size_t(std::distance(fs::directory_iterator(wavs), fs::directory_iterator()));
  for (int t = 0; t < 300; ++t) turn(10);
  EXPECT_EQ(size_t(std::distance(fs::directory_iterator(wavs), fs::directory_iterator())), after_accept);
  // The next stop: 3 starts > 2 stops, the alarm is pending again.
  deliver(alarm(2, "10.0.0.5", false));
  EXPECT_TRUE(rx().pending_alarm());
  EXPECT_EQ(rx().start_count(), 3u);
  EXPECT_EQ(rx().end_count(), 2u);
}

TEST_F(BellwatchWindow, TheChosenWaveFileSoundsUntilAccepted) {
  const fs::path wavs = root.path() / "waves";
  fs::create_directories(wavs);
  // A 0.5 s ramp of samples as the alarm sound.
  plat::WaveFormat f{8000, 1, 16};
  std::vector<uint8_t> pcm(8000);
  for (size_t i = 0; i < pcm.size(); i += 2) {
    const auto v = int16_t(i * 7);
    pcm[i] = uint8_t(uint16_t(v) & 0xFF);
    pcm[i + 1] = uint8_t(uint16_t(v) >> 8);
  }
  std::ofstream(root.path() / "C" / "Alarm.wav", std::ios::binary) << plat::make_wav(f, pcm);
  write_options("[ALARM]\r\nAuto_Link=0\r\nPlay_Alarm_Audio=1\r\nAlarm_Audio_File=C:\\Alarm.wav\r\n");
  ::setenv("VQL_SOUND", ("wav:" + wavs.string()).c_str(), 1);
  open_and_connect();
  deliver(alarm(1));
  ASSERT_TRUE(pump_until([&] { return rx().sounding(); }));
  // It plays again when it has played to its end (each playing makes a file
  // of its own): the ticks go on until it did, however late the player's
  // thread runs on a busy machine.
  ASSERT_TRUE(pump_until([&] { return std::distance(fs::directory_iterator(wavs), fs::directory_iterator()) >= 2; }, 60));
  QTest::mouseClick(w->accept_button(), Qt::LeftButton);
  ASSERT_TRUE(pump_until([&] { return !rx().sounding(); }));
  std::vector<std::string> heard;
  for (auto& wave : played(wavs)) heard.emplace_back(wave->pcm.begin(), wave->pcm.end());
  ASSERT_GE(heard.size(), 2u);
  // The whole file was heard (the last playing may be cut by "Accept").
  const std::string whole(pcm.begin(), pcm.end());
  EXPECT_GE(std::count(heard.begin(), heard.end(), whole), 1);
}

TEST_F(BellwatchWindow, ButtonsTrayMenuAndCloseBox) {
  write_options("[ALARM]\r\nAuto_Link=0\r\n");
  open_and_connect();
  EXPECT_FALSE(rx().window_shown());
  // An alarm brings the window out of the tray.
  deliver(alarm(1));
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isMinimized());
  // "Close" hides it to the tray.
  QTest::mouseClick(w->close_button(), Qt::LeftButton);
  EXPECT_FALSE(rx().window_shown());
  EXPECT_TRUE(!w->isVisible() || w->isMinimized());
  // "Restore" shows it.
  w->restore_action()->trigger();
  EXPECT_TRUE(rx().window_shown());
  EXPECT_TRUE(w->isVisible() && !w->isMinimized());
  // The close box only hides it; the program goes on receiving.
  EXPECT_FALSE(w->close());
  EXPECT_FALSE(rx().window_shown());
  EXPECT_FALSE(w->ended());
  EXPECT_TRUE(!w->isVisible() || w->isMinimized());
  // The next alarm brings it out again.
  deliver(alarm(2));
  EXPECT_TRUE(w->isVisible() && !w->isMinimized());
  // Message $0D27 to the window found by its class and caption: other
  // wParams are ignored, 0 ends the program.
  ASSERT_EQ(plat::find_window("TForm1", "Alarm Recive V1.1"), rx().window());
  plat::post_message(rx().window(), WM_BELLWATCH_END, 1, 0);
  settle();
  EXPECT_FALSE(w->ended());
  plat::post_message(rx().window(), WM_BELLWATCH_END, 0, 0);
  ASSERT_TRUE(pump_until([&] { return w->ended(); }));
}

TEST_F(BellwatchWindow, ExitFromTheTrayMenuEndsTheProgram) {
  open_and_connect();
  w->exit_action()->trigger();
  EXPECT_TRUE(w->ended());
}

TEST_F(BellwatchWindow, WithTheSlashSSwitchAlarmsStayInTheTrayButSound) {
  write_options("[ALARM]\r\nAuto_Link=0\r\n");
  open_and_connect({"/s"});
  deliver(alarm(1));
  EXPECT_FALSE(rx().window_shown());
  EXPECT_TRUE(!w->isVisible() || w->isMinimized());
  EXPECT_TRUE(rx().pending_alarm());
  const QColor before = bar_colour();
  for (int t = 0; t < 100; ++t) turn(10);
  EXPECT_NE(bar_colour(), before);
}

TEST_F(BellwatchWindow, AutoLinkStartsOneClientPerChannelWithThePasswordOffItsCommandLine) {
  open_and_connect();
  AlarmFields f = alarm(4, "10.0.0.5");
  f.user = "guard";
  f.password = "s3cret";
  deliver(f);
  // Address, camera index from 0 and the user; the password is not there.
  EXPECT_EQ(started_args(), (std::vector<std::string>{"10.0.0.5", "3", "/Uguard"}));
  EXPECT_EQ(rx().auto_links(), 1);
  // While the pause after a start runs, the same channel starts nothing more;
  // another channel does.
  deliver(f);
  deliver(alarm(5, "10.0.0.5"));
  EXPECT_EQ(started_args(), (std::vector<std::string>{"10.0.0.5", "4"}));
  EXPECT_EQ(rx().auto_links(), 2);
  // After the pause, with the first client gone, it starts again.
  for (int t = 0; t < 110; ++t) turn(100);
  // (The first client's end is seen in real time, by the launcher's reaper.)
  for (int i = 0; i < 200 && rx().auto_links() < 3; ++i) {
    deliver(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(rx().auto_links(), 3);
  // A stop starts nothing.
  deliver(alarm(6, "10.0.0.5", false));
  EXPECT_EQ(rx().auto_links(), 3);
}

TEST_F(BellwatchWindow, DoubleClickStartsTheClientOnTheRowsChannel) {
  write_options("[ALARM]\r\nAuto_Link=0\r\n");
  open_and_connect();
  // On the empty first row nothing starts.
  QTableWidget* g = w->current_grid();
  w->showNormal();
  settle();
  g->selectRow(0);
  const QPoint empty = g->visualItemRect(g->item(0, 0)).center();
  QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, empty);
  QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, empty);
  settle();
  EXPECT_FALSE(fs::exists(root.path() / "argv-echo.out"));
  deliver(alarm(7, "10.0.0.9"));
  settle();
  ASSERT_EQ(cell(g, 0, kColChannel), "7");
  g->selectRow(0);
  const QPoint at = g->visualItemRect(g->item(0, 2)).center();
  QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(started_args(), (std::vector<std::string>{"10.0.0.9", "6"}));
}

TEST_F(BellwatchWindow, ForwardingAppendsToTheOwnersFileAndSendsTheWindowItsMessage) {
  write_options("[ALARM]\r\nAuto_Link=0\r\nCAN_SEND=1\r\nSEND_WINS=Alarm Sink\r\n");
  std::vector<plat::Msg> got;
  const plat::Hwnd sink = plat::create_window("Sink", "Alarm Sink", [&](const plat::Msg& m) {
    got.push_back(m);
    return plat::LResult(1);
  });
  open_and_connect();
  AlarmFields f = alarm(3, "10.0.0.5");
  f.user = "guard";
  f.password = "pw";
  deliver(f);
  deliver(alarm(3, "192.168.1.200", false));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_ALARM_FORWARD);
  EXPECT_EQ(got[0].wparam, 0x00010003u);
  EXPECT_EQ(got[0].lparam, 0x0A000005);
  EXPECT_EQ(got[1].wparam, 0x00000003u);
  EXPECT_EQ(got[1].lparam, 0xC0A801C8);
  const fs::path dat = root.path() / "C" / "User_Pass.Dat";
  EXPECT_EQ(vqltest::read_text(dat),
            "1:[00010003]\r\n2:[0A000005]\r\n3:[guard]\r\n4:[pw]\r\n"
            "1:[00000003]\r\n2:[C0A801C8]\r\n3:[]\r\n4:[]\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(dat.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  plat::destroy_window(sink);
}

// A record's texts are code page 936 bytes: both lists show them decoded,
// and forwarding passes them on as they came.
TEST_F(BellwatchWindow, TextsInCodePage936ShowDecodedInBothListsAndAreForwardedAsReceived) {
  write_options("[ALARM]\r\nAuto_Link=0\r\nCAN_SEND=1\r\n");
  open_and_connect();
  const std::string host = "门口主机", user = "值班员";
  AlarmFields f = alarm(3, "10.0.0.5");
  f.host = plat::utf8_to_cp936(host);
  f.user = plat::utf8_to_cp936(user);
  f.password = "pw";
  ASSERT_EQ(f.host.size(), 8u);  // two bytes a character
  deliver(f);
  for (QTableWidget* g : {w->current_grid(), w->history_grid()}) {
    EXPECT_EQ(cell(g, 0, kColHost), host);
    EXPECT_EQ(cell(g, 0, kColChannel), "3");
    EXPECT_EQ(cell(g, 0, kColIp), "10.0.0.5");
  }
  EXPECT_EQ(vqltest::read_text(root.path() / "C" / "User_Pass.Dat"),
            "1:[00010003]\r\n2:[0A000005]\r\n3:[" + plat::utf8_to_cp936(user) + "]\r\n4:[pw]\r\n");
}

// Without a tray, a right click on the window offers the tray menu's
// commands, and its "Exit" ends the program.
TEST_F(BellwatchWindow, WithoutATrayARightClickOffersTheTrayMenuWithExit) {
  open_and_connect();
  ASSERT_FALSE(w->tray_shown());
  w->showNormal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  for (QWidget* at : std::initializer_list<QWidget*>{w.get(), w->history_grid()->viewport()}) {
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), at->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(at, &e);
    ASSERT_TRUE(pump_until([&] { return QApplication::activePopupWidget() != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* a : menu->actions()) items << a->text();
    EXPECT_EQ(items, (QStringList{"Restore", "Exit"}));
    menu->close();
  }
  w->exit_action()->trigger();
  EXPECT_TRUE(w->ended());
}

// Without a tray the window is put away by minimising it and brought back
// from the task bar: the shown flag follows, so that alarms bring the window
// forward only while it is put away.
TEST_F(BellwatchWindow, WithoutATrayTheShownFlagFollowsTheUsersMinimiseAndRestore) {
  write_options("[ALARM]\r\nAuto_Link=0\r\n");
  open_and_connect();
  ASSERT_TRUE(w->isMinimized());
  EXPECT_FALSE(rx().window_shown());
  // An alarm brings it out; that alone does not count as shown.
  deliver(alarm(1));
  EXPECT_FALSE(w->isMinimized());
  EXPECT_FALSE(rx().window_shown());
  // The user minimises it, and restores it.
  w->showMinimized();
  EXPECT_FALSE(rx().window_shown());
  w->showNormal();
  EXPECT_TRUE(rx().window_shown());
  // While the user works in another window, alarms leave it there.
  QWidget other;
  other.setWindowTitle("other");
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  other.activateWindow();
  ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == &other; }));
  deliver(alarm(2));
  settle();
  EXPECT_EQ(QApplication::activeWindow(), &other);
  // Put away again ("Close"), the next alarm brings it forward.
  QTest::mouseClick(w->close_button(), Qt::LeftButton);
  EXPECT_FALSE(rx().window_shown());
  deliver(alarm(3));
  EXPECT_FALSE(w->isMinimized());
  ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == w.get(); }));
}

// An alarm brings the window out once for its spell of alarms: while the
// user works in another window, a flood of alarms (with sound addresses and
// without) leaves it there. After "Accept" the next alarm brings it forward
// again, once. However often the user puts it away, the window is brought
// out at most kBringOutsPerSecond times a second; one more waits for the
// next tick of the timer.
TEST_F(BellwatchWindow, AFloodOfAlarmsBringsTheWindowOutOncePerSpell) {
  write_options("[ALARM]\r\nAuto_Link=0\r\n");
  open_and_connect();
  deliver(alarm(1));
  ASSERT_FALSE(w->isMinimized());
  ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == w.get(); }));
  QWidget other;
  other.setWindowTitle("other");
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  auto go_to_other = [&] {
    other.activateWindow();
    return pump_until([&] { return QApplication::activeWindow() == &other; });
  };
  ASSERT_TRUE(go_to_other());
  std::string many;
  for (int i = 0; i < 3000; ++i) many += record(alarm(1 + i % 16, i % 2 ? "10.0.0.5" : "recorder-7"));
  send_all(s, many);
  ASSERT_TRUE(pump_until([&] { return history_rows() == 3001; }, 60));
  settle();
  EXPECT_EQ(QApplication::activeWindow(), &other);
  QTest::mouseClick(w->accept_button(), Qt::LeftButton);
  EXPECT_FALSE(rx().pending_alarm());
  ASSERT_TRUE(go_to_other());
  deliver(alarm(2));
  ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == w.get(); }));
  ASSERT_TRUE(go_to_other());
  deliver(alarm(3));
  settle();
  EXPECT_EQ(QApplication::activeWindow(), &other);

  // Put away and brought out again and again within one second.
  for (int t = 0; t < 2; ++t) turn(1000);
  for (int round = 0; round <= int(kBringOutsPerSecond); ++round) {
    SCOPED_TRACE(round);
    QTest::mouseClick(w->close_button(), Qt::LeftButton);
    ASSERT_TRUE(w->isMinimized());
    deliver(alarm(4));
    EXPECT_EQ(w->isMinimized(), round == int(kBringOutsPerSecond));
  }
  ASSERT_TRUE(pump_until([&] { return !w->isMinimized(); }, 20, 100));
}

TEST_F(BellwatchWindow, ASlowReceiverOfForwardsCannotHoldUpReception) {
  write_options("[ALARM]\r\nAuto_Link=0\r\nCAN_SEND=1\r\nSEND_WINS=Busy Sink\r\n");
  // The receiving window belongs to a thread that does not serve its queue.
  std::atomic<plat::Hwnd> sink{0};
  std::atomic<bool> release{false};
  std::thread busy([&] {
    sink = plat::create_window("Sink", "Busy Sink", [](const plat::Msg&) { return plat::LResult(1); });
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    plat::destroy_window(sink);
  });
  while (sink == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  open_and_connect();
  // The first forward waits its timeout on the virtual clock, which a
  // helper moves on while the window thread waits.
  std::atomic<bool> done{false};
  std::thread keeper([&] {
    while (!done) {
      if (vclock.await_waiters(1, std::chrono::milliseconds(20))) vclock.advance(std::chrono::milliseconds(kForwardTimeoutMs));
    }
  });
  std::string many;
  for (int i = 1; i <= 20; ++i) many += record(alarm(i));
  send_all(s, many);
  const bool all = pump_until([&] { return history_rows() == 20; });
  done = true;
  keeper.join();
  release = true;
  busy.join();
  ASSERT_TRUE(all);
  // One timeout, then the rest were posted.
  size_t timeouts = 0;
  for (auto& l : rx().log()) timeouts += l.find("did not take an alarm") != std::string::npos ? 1 : 0;
  EXPECT_EQ(timeouts, 1u);
}

}  // namespace
