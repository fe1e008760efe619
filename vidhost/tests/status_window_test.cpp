// The status window: the headless model, and the Qt dialog over it on the
// offscreen platform with the platform's messages served by the Qt loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>

#include "platform/files.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/text.h"
#include "vidhost/qt/status_dialog.h"
#include "vidhost/tests/status_fixture.h"

using namespace vidhost;
using namespace vidhost::testing;

namespace {

// Tests the status window at two levels: the status functions with their rows, texts and log, and
// the Qt dialog that shows them. The dialog tests start the server first and build the dialog on
// the same thread, then let qt_until turn the loop until the widgets show what is expected,
// because clients and posted messages take effect only some time after the call that causes them.
// Language, log and client slots are shared by the whole process, so SetUp puts English back and
// tests that fill a slot or the log clear it again.
struct StatusWindowTest : ServerFixture {
  void SetUp() override {
    // Qt allows no widget before a QApplication exists, so the application is made ahead of
    // everything a test may build.
    vqltest::qt_app();
    ServerFixture::SetUp();
    status::set_language(status::Language::English);
  }
  // Runs the Qt loop (which serves the platform queue) until pred() holds.
  static bool qt_until(const std::function<bool()>& pred, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      plat::Msg m;
      // One platform message is also taken by hand in each turn, so posted messages move on in
      // tests that build no MessagePump themselves.
      if (plat::peek_message(m, 1)) plat::dispatch_message(m);
    }
    // The condition may have come true in the last turn, after its check, so it is asked once
    // more.
    return pred();
  }
  static int rows(qt::StatusDialog& d) { return d.client_list()->topLevelItemCount(); }
};

TEST_F(StatusWindowTest, ARowAppearsAndGoesWithAClient) {
  start_server();
  qt::StatusDialog dialog;
  {
    // The socket lives only in this block. Its destructor closes the connection, and that is what
    // makes the row go afterwards.
    auto c = connect_client();
    ASSERT_TRUE(qt_until([&] { return rows(dialog) == 1; }));
    auto* item = dialog.client_list()->topLevelItem(0);
    // The first column is the slot index plus one, so slot 0 shows as 1.
    EXPECT_EQ(item->text(0), "1");
    EXPECT_EQ(item->text(1), "127.0.0.1");
    EXPECT_EQ(item->text(3), "");  // no channel asked for yet
    // The time differs from run to run, so only its length is checked, as in 12:34:56.
    EXPECT_EQ(item->text(4).size(), 8);
    EXPECT_EQ(item->text(5), QString::fromUtf8("连接"));
    // Each receive shows the bytes received and the room left in the caption.
    ASSERT_EQ(c.send("abc", 3), 3);
    EXPECT_TRUE(qt_until([&] {
      return QRegularExpression("^3, \\d+$").match(dialog.windowTitle()).hasMatch();
    })) << dialog.windowTitle().toStdString();
  }
  EXPECT_TRUE(qt_until([&] { return rows(dialog) == 0; }));
  EXPECT_TRUE(status::client_rows().empty());
}

TEST_F(StatusWindowTest, TheCameraColumnNamesTheRequestedChannel) {
  ClientSlot& s = app().slots[3];
  {
    // The slot is filled by hand, without server or socket. The mutex is held across the changes
    // and the update_client_list calls.
    std::lock_guard lk(s.mu);
    s.index = 3;
    s.alive = true;
    s.peer_address = "10.0.0.9";
    s.user_name = "guard";
    s.channel = -1;
    status::update_client_list(s);
    s.channel = 1;  // net channel 2
    status::update_client_list(s);
  }
  auto r = status::client_rows();
  // Both updates concern one slot, so the second must rewrite the row and not add another. Index 3
  // gives id 4, and channel 1 gives camera 2.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, 4);
  EXPECT_EQ(r[0].user, "guard");
  EXPECT_EQ(r[0].camera, "camera 2");
  {
    std::lock_guard lk(s.mu);
    s.alive = false;
    status::update_client_list(s);
    // The row goes because alive was false at the update. The other fields are reset because the
    // slots outlive this test.
    s.channel = -1;
    s.peer_address.clear();
    s.user_name.clear();
  }
  EXPECT_TRUE(status::client_rows().empty());
}

TEST_F(StatusWindowTest, TickingEncryptWritesTheOptionAndLeavesCurrentClientsAlone) {
  start_server();
  qt::StatusDialog dialog;
  auto first = connect_client();
  // The first client must already be accepted before the box is ticked, or it could be taken in
  // under the new setting.
  ASSERT_TRUE(qt_until([] { return slot_in_use(0); }));
  QCheckBox* box = dialog.box(status::kBoxEncrypt);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());
  box->click();
  EXPECT_EQ(ini_value("Encrypt"), "1");
  EXPECT_TRUE(status::box_checked(status::kBoxEncrypt));
  {
    ClientSlot& s = app().slots[0];
    std::lock_guard lk(s.mu);
    // A slot gets its scramble setting when the client is accepted, so ticking the box does not
    // change a running connection.
    EXPECT_FALSE(s.scramble);
  }
  auto second = connect_client();
  ASSERT_TRUE(qt_until([] { return slot_in_use(1); }));
  {
    ClientSlot& s = app().slots[1];
    std::lock_guard lk(s.mu);
    EXPECT_TRUE(s.scramble);  // accepted afterwards
  }
  box->click();
  EXPECT_EQ(ini_value("Encrypt"), "0");
}

TEST_F(StatusWindowTest, TheOtherBoxesWriteTheirKeys) {
  start_server();
  qt::StatusDialog dialog;
  // The box starts ticked, so it is first cleared with setChecked, which emits no clicked signal.
  // The click then ticks it and writes "1".
  dialog.box(status::kBoxRecompress)->setChecked(false);
  dialog.box(status::kBoxRecompress)->click();
  EXPECT_EQ(ini_value("ReCompress"), "1");
  dialog.box(status::kBoxRegistry)->click();
  EXPECT_EQ(ini_value("Registry"), "1");
  dialog.box(status::kBoxRegistry)->click();
  EXPECT_EQ(ini_value("Registry"), "0");
}

TEST_F(StatusWindowTest, HostCommandsShowAndHideTheWindow) {
  start_server();
  qt::StatusDialog dialog;
  const plat::Hwnd w = app().status_window;
  // Code 1 shows the window and code 2 hides it.
  plat::post_message(w, WM_VIDHOST_CONTROL, 1, 0);
  EXPECT_TRUE(qt_until([&] { return dialog.isVisible(); }));
  plat::post_message(w, WM_VIDHOST_CONTROL, 5, 7);  // accepted without effect
  plat::post_message(w, WM_VIDHOST_CONTROL, 2, 0);
  EXPECT_TRUE(qt_until([&] { return !dialog.isVisible(); }));
  // Showing also works through command(), without a message posted by the test.
  status::command(status::kCmdShow);
  EXPECT_TRUE(qt_until([&] { return dialog.isVisible(); }));
  dialog.button(status::kCmdClose)->click();
  EXPECT_TRUE(qt_until([&] { return !dialog.isVisible(); }));
}

TEST_F(StatusWindowTest, CommandOneHundredOneClosesTheServerAndEndsTheLoop) {
  start_server();
  qt::StatusDialog dialog;
  // Inside exec() qt_until is not running, so the pump has to serve the platform queue there.
  plat::qt::MessagePump pump;
  auto c = connect_client();
  ASSERT_TRUE(qt_until([] { return slot_in_use(0); }));
  // Posted and not called directly, so that it is handled inside exec(). Asking Qt to exit before
  // the loop runs would have no effect.
  plat::post_message(app().status_window, WM_VIDHOST_CONTROL, 101, 0);
  // A guard in case the loop does not end.
  QTimer guard;
  guard.setSingleShot(true);
  // Exit code 99 makes a loop that never ended by itself fail the check for 0 after 20 seconds,
  // instead of hanging the run.
  QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(99); });
  guard.start(20000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(app().running.load());
  EXPECT_EQ(listening_port(), 0);
  // Exactly one line shows that the closing ran once.
  EXPECT_EQ(count_log("Stop video server."), 1);
}

TEST_F(StatusWindowTest, DisconnectWithoutASelectedRowDoesNothing) {
  start_server();
  qt::StatusDialog dialog;
  auto c = connect_client();
  ASSERT_TRUE(qt_until([&] { return rows(dialog) == 1; }));
  dialog.client_list()->clearSelection();
  dialog.button(status::kCmdDisconnect)->click();
  {
    ClientSlot& s = app().slots[0];
    std::lock_guard lk(s.mu);
    EXPECT_FALSE(s.closing);
  }
  dialog.client_list()->topLevelItem(0)->setSelected(true);
  // selected_slot() counts from 0, although the same row shows 1 in its first column.
  EXPECT_EQ(status::selected_slot(), 0);
  dialog.button(status::kCmdDisconnect)->click();
  EXPECT_TRUE(qt_until([&] { return rows(dialog) == 0; }));
}

TEST_F(StatusWindowTest, TheWindowStartsWithCaptionTextsAndTheLog) {
  start_server();
  qt::StatusDialog dialog;
  // No client connects in this test, since a receive would replace the caption with its byte
  // counts.
  ASSERT_TRUE(qt_until([&] { return dialog.windowTitle() == "Video Server V2.1.2"; }));
  EXPECT_EQ(dialog.button(status::kCmdDisconnect)->text(), "Disconnect");
  EXPECT_EQ(dialog.box(status::kBoxRecompress)->text(), "Recompress");
  EXPECT_TRUE(dialog.box(status::kBoxRecompress)->isChecked());  // "Recompress" defaults to 1
  EXPECT_EQ(dialog.client_list()->headerItem()->text(4), "Link Time");
  ASSERT_TRUE(qt_until([&] { return dialog.log_list()->count() >= 1; }));
  // Only the newest line is matched, however many stand before it.
  const QString last = dialog.log_list()->item(dialog.log_list()->count() - 1)->text();
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Start video server\\.$").match(last).hasMatch())
      << last.toStdString();
}

TEST(StatusTexts, BothTablesCarryEveryNumber) {
  for (int n = 1; n <= 48; ++n) {
    status::set_language(status::Language::English);
    EXPECT_FALSE(status::text(n).empty()) << n;
    status::set_language(status::Language::Chinese);
    EXPECT_FALSE(status::text(n).empty()) << n;
  }
  status::set_language(status::Language::Chinese);
  EXPECT_EQ(status::text(28), "没有远程连接。");
  EXPECT_EQ(plat::utf8_to_cp936(status::text(16)), plat::utf8_to_cp936("--无效通道。"));
  status::set_language(status::Language::English);
  EXPECT_EQ(status::text(14), "--Invalid Password.\n\r");
  // This is a printf format: a change to the text must keep a string first and an integer second,
  // to match the arguments.
  EXPECT_EQ(status::text(43), "%s try view camera%d.");
  // The number after the last one gives an empty string.
  EXPECT_EQ(status::text(49), "");
}

TEST(StatusLog, TheLogKeepsTheLatestLinesOnly) {
  vqltest::TempRoot root;
  status::clear_log();
  for (size_t i = 0; i < status::kLogCap + 10; ++i) status::append_log("line " + std::to_string(i));
  const auto lines = status::log_lines();
  ASSERT_EQ(lines.size(), status::kLogCap);
  EXPECT_EQ(lines.front(), "line 10");
  EXPECT_EQ(lines.back(), "line " + std::to_string(status::kLogCap + 9));
  status::clear_log();
}

TEST(StatusLog, WithoutADisplayTheLogGoesToAFileInCodePage936) {
  vqltest::TempRoot root;
  root.make_drive('C');
  plat::create_directories("C:\\Vql-Video");
  // The log file is expected only while no view exists, so a dialog left over from another test
  // would spoil this one.
  ASSERT_FALSE(status::has_view());
  status::set_language(status::Language::Chinese);
  // The text is looked up in the language set at the time of the call, so one file can hold lines
  // in both languages.
  log_text(45);
  status::set_language(status::Language::English);
  log_text(46);
  const auto file = plat::read_file(status::kLogFile, 64u << 20);
  ASSERT_TRUE(file);
  // The file holds code page 936 bytes, so it is converted before the search. The leading space in
  // the searched text is the one after the time.
  const std::string utf8 = plat::cp936_to_utf8(*file);
  EXPECT_NE(utf8.find(" 启用网络视频服务。\r\n"), std::string::npos);
  EXPECT_NE(utf8.find(" Stop video server.\r\n"), std::string::npos);
  status::clear_log();
}

}  // namespace
