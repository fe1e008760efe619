// The client's Qt forms on the offscreen platform, driven by their buttons:
// the host list with its edit panel and checks, the server dialog's list
// face, the patrol list, the look-up servers' list, the full-screen window,
// the hidden diagnostic submenu and the server information dialog's date.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/qt/testing/text_fit.h"
#include "qt_fixture.h"
#include "remoteview/app/host_list.h"
#include "remoteview/ui/dialogs_qt.h"
#include "remoteview/ui/full_screen.h"
#include "remoteview/ui/lists_qt.h"
#include "remoteview/ui/main_window.h"

using namespace clienttest;

namespace {

QString u(const char* t) { return QString::fromUtf8(t); }

// The forms are driven through their own buttons, while the fixture beneath supplies the recorded
// message boxes, the client and the server port that the tests use.
struct RemoteviewForms : RemoteviewQtServer {
  // Overwrites all four inputs and presses nothing, so no text from a refused attempt reaches the
  // next one. The caller then clicks "添加" or "修改" to submit.
  void type_host(ui::HostListDialog& d, const char* name, const char* host, const char* ip, bool find) {
    d.name_edit()->setText(u(name));
    d.host_edit()->setText(u(host));
    d.ip_edit()->setText(u(ip));
    d.registered_box()->setChecked(find);
  }
};

// "添加" and "修改" each have two meanings: with the panel closed the click opens it, with the panel
// open the click submits it. The clicks below therefore have to be read together with the state
// the previous step left.
TEST_F(RemoteviewForms, TheHostListAddsEditsChecksDeletesAndStores) {
  ui::HostListDialog d;
  EXPECT_EQ(d.grid()->rowCount(), 1) << "an empty list shows one empty row";
  EXPECT_EQ(d.grid()->horizontalHeaderItem(0)->text(), u("服务器名称"));
  EXPECT_EQ(d.grid()->columnWidth(5), 80);
  EXPECT_TRUE(d.editor()->isHidden());

  // Opens the panel only. While it is open, the three buttons checked below are disabled, so the
  // list can be neither stored nor changed from elsewhere.
  d.button("添加")->click();
  EXPECT_FALSE(d.editor()->isHidden());
  EXPECT_FALSE(d.button("确定")->isEnabled());
  EXPECT_FALSE(d.button("修改")->isEnabled());
  EXPECT_FALSE(d.button("删除")->isEnabled());
  // Each check refuses with its own message; the panel stays open.
  struct Case {
    const char *name, *host, *ip, *refusal;
  } refused[] = {{"", "gate", "", "服务器不能为空"},
                 {"Gate", "", "", "主机名称或IP地址不能同时为空"},
                 {"Gate", "", "10.0.0", "IP地址输入错误"}};
  // The panel is still open after each refusal, so one click per case is enough to submit the next
  // input.
  for (const Case& c : refused) {
    type_host(d, c.name, c.host, c.ip, false);
    d.button("添加")->click();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), c.refusal);
    EXPECT_FALSE(d.editor()->isHidden());
  }
  // Submits into the panel the last refusal left open. With no host name the address alone is
  // enough, and "×" in column 3 shows the unticked registration box.
  type_host(d, "Gate", "", "10.0.0.5", false);
  d.button("添加")->click();
  EXPECT_TRUE(d.editor()->isHidden());
  ASSERT_EQ(d.rows().size(), 1u) << "the empty row took the first entry";
  EXPECT_EQ(d.grid()->item(0, 2)->text(), "10.0.0.5");
  EXPECT_EQ(d.grid()->item(0, 3)->text(), u("×"));

  d.button("添加")->click();
  type_host(d, "Gate", "lobby", "", true);
  // The count proves that this click raised a new box; the last message alone could be left over
  // from an earlier refusal.
  const size_t before = boxes.size();
  d.button("添加")->click();
  ASSERT_EQ(boxes.size(), before + 1);
  EXPECT_EQ(boxes.back(), "服务器名称己经存在！");
  // No opening click is needed here, as the duplicate name left the panel open.
  type_host(d, "Lobby", "lobby-dvr", "", true);
  d.button("添加")->click();
  ASSERT_EQ(d.rows().size(), 2u);
  EXPECT_EQ(d.grid()->item(1, 3)->text(), u("√"));

  // Editing a row and keeping its own name is accepted; "取消" ends an edit.
  d.grid()->setCurrentCell(0, 0);
  // Opens the panel with the values of the selected row; the second click, after the address is
  // changed, writes them back to that row. Gate keeps its name here, so the duplicate check must
  // leave out the row being edited.
  d.button("修改")->click();
  EXPECT_EQ(d.name_edit()->text(), "Gate");
  d.ip_edit()->setText("10.0.0.6");
  d.button("修改")->click();
  EXPECT_EQ(d.rows()[0].ip, "10.0.0.6");
  d.button("修改")->click();
  d.button("取消")->click();
  EXPECT_TRUE(d.editor()->isHidden());
  EXPECT_TRUE(d.isVisible() || !d.result());

  d.button("确定")->click();
  // Reads the entries back from where "确定" stored them, not from the dialog's own rows, so a list
  // that was only changed on screen would fail here.
  const auto stored = read_host_entries();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].ip, "10.0.0.6");
  EXPECT_EQ(stored[1].host, "lobby-dvr");
  EXPECT_TRUE(stored[1].find);

  // Deleting the rows leaves one empty row, which stores as no entries.
  ui::HostListDialog again;
  ASSERT_EQ(again.grid()->rowCount(), 2);
  again.grid()->setCurrentCell(0, 0);
  again.button("删除")->click();
  EXPECT_EQ(again.grid()->item(0, 0)->text(), "Lobby");
  // No row is selected anew: after Gate is gone, Lobby has moved up to row 0, and the second click
  // must find it as the current row.
  again.button("删除")->click();
  EXPECT_EQ(again.grid()->rowCount(), 1);
  again.button("确定")->click();
  EXPECT_TRUE(read_host_entries().empty());
}

// The server information dialog ("获取服务端信息") writes the journal's
// start date as the client's other texts write dates (2026-12-17, not
// "17 Dec 2026"), and shows every text whole at its opening size.
TEST_F(RemoteviewForms, TheServerInformationDialogWritesItsDateAsTheOtherTextsDo) {
  ui::QtDialogs dialogs;
  QString date_text;
  // A starting value that differs from the empty report expected at the end: if the dialog were
  // never shown, the last check would fail instead of passing unnoticed.
  std::string report = "not shown";
  // Has to be registered before fetch() is called, because fetch() returns only when the dialog
  // has ended. The handler reads what it needs while the dialog is alive and then rejects it,
  // which is why fetch() answers false.
  when_shown<QDialog>([&](QDialog& d) {
    auto* date = d.findChild<QDateEdit*>();
    ASSERT_NE(date, nullptr);
    date_text = date->text();
    report = vqltest::text_fit_report(&d);
    d.reject();
  });
  FetchFields f;
  EXPECT_FALSE(dialogs.fetch(f));
  EXPECT_EQ(date_text.toStdString(), QDate::currentDate().toString("yyyy-MM-dd").toStdString());
  EXPECT_EQ(report, "");
}

TEST_F(RemoteviewForms, TheServerDialogsListFaceChoosesARegisteredHostByItsName) {
  write_host_entries({HostEntry{"Gate", "", "10.0.0.5", false, false, ""}, HostEntry{"Lobby", "lobby-dvr", "10.0.0.9", true, false, ""}});
  ui::QtDialogs dialogs;
  ServerChoice c;
  when_shown<QDialog>([](QDialog& d) {
    // To the list face, the second name, "确定".
    for (QPushButton* b : d.findChildren<QPushButton*>())
      if (b->text() == ">>") b->click();
    // The two faces have a combo box each, told apart by isEditable(): the list of names is fixed,
    // the typed address can be edited.
    auto combos = d.findChildren<QComboBox*>();
    for (QComboBox* box : combos)
      if (!box->isEditable()) box->setCurrentText("Lobby");
    // findChildren() also returns hidden children, hence the test for visibility. The handler
    // returns right after the click, since that click ends the dialog and there is nothing left to
    // look for.
    for (QPushButton* b : d.findChildren<QPushButton*>())
      if (b->text() == u("确定") && b->isVisible()) {
        b->click();
        return;
      }
  });
  ASSERT_TRUE(dialogs.server(c));
  EXPECT_TRUE(c.list_face);
  EXPECT_EQ(c.list_name, "Lobby");
  EXPECT_EQ(c.typed, "lobby-dvr") << "the host name, not the address";
  EXPECT_TRUE(c.registered);

  // The typed face adds a new text to the history.
  ServerChoice t;
  // The same steps for the other face: "<<" leads to the typed address, whose combo box is the
  // editable one.
  when_shown<QDialog>([](QDialog& d) {
    for (QPushButton* b : d.findChildren<QPushButton*>())
      if (b->text() == "<<") b->click();
    for (QComboBox* box : d.findChildren<QComboBox*>())
      if (box->isEditable()) box->setCurrentText("10.1.2.3");
    for (QPushButton* b : d.findChildren<QPushButton*>())
      if (b->text() == u("确定") && b->isVisible()) {
        b->click();
        return;
      }
  });
  ASSERT_TRUE(dialogs.server(t));
  EXPECT_FALSE(t.list_face);
  EXPECT_EQ(t.typed, "10.1.2.3");
  // The history holds the typed address alone: choosing Lobby from the list face before has added
  // nothing to it.
  EXPECT_EQ(read_host_history(), std::vector<std::string>{"10.1.2.3"});
}

TEST_F(RemoteviewForms, ThePatrolListAppendsEditsDeletesAndIsWrittenOnClose) {
  // Must be written before the dialog is made: the target box takes its entries from this history
  // and starts on the first one.
  write_host_history({"10.0.0.5", "lobby-dvr"});
  ui::PatrolDialog d;
  ASSERT_EQ(d.grid()->rowCount(), 1);
  EXPECT_EQ(d.grid()->horizontalHeaderItem(2)->text(), u("中止时间"));
  EXPECT_EQ(d.target_box()->currentText(), "10.0.0.5");
  EXPECT_FALSE(d.button("高级")->isEnabled());
  d.date_edit()->setDate(QDate(2026, 12, 14));
  d.begin_edit()->setTime(QTime(8, 0, 0));
  d.end_edit()->setTime(QTime(8, 30, 0));
  d.camera_box()->setCurrentText("3");
  d.button("追加")->click();
  ASSERT_EQ(d.rows().size(), 1u) << "the empty row is filled first";
  EXPECT_EQ(d.grid()->item(0, 0)->text(), "2026-12-14");
  EXPECT_EQ(d.grid()->item(0, 1)->text(), "08:00:00");
  // Only the target and the start time are changed. The other pickers keep their values after
  // "追加", so the second row also gets camera 3, as the stored rows confirm further down.
  d.target_box()->setCurrentText("lobby-dvr");
  d.begin_edit()->setTime(QTime(9, 0, 0));
  d.button("追加")->click();
  ASSERT_EQ(d.rows().size(), 2u);
  // A click on a row loads it; "修改" writes the pickers into the selected row.
  d.grid()->setCurrentCell(0, 0);
  // setCurrentCell() selects the row but does not emit cellClicked, and it is the click that loads
  // the pickers. Without this line they would still show 09:00:00 and "lobby-dvr" from the last
  // entry.
  Q_EMIT d.grid()->cellClicked(0, 0);
  EXPECT_EQ(d.begin_edit()->time(), QTime(8, 0, 0));
  EXPECT_EQ(d.target_box()->currentText(), "10.0.0.5");
  d.end_edit()->setTime(QTime(8, 45, 0));
  // Writes the pickers back to row 0. Only the end time was changed after the row was loaded, so
  // 08:30:00 becomes 08:45:00.
  d.button("修改")->click();
  EXPECT_EQ(d.rows()[0].end_time, "08:45:00");
  d.button("确定")->click();
  auto rows = read_patrol_rows("", "", "");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].end_time, "08:45:00");
  EXPECT_EQ(rows[1].host, "lobby-dvr");
  EXPECT_EQ(rows[1].camera, "3");

  // Deleting down to the last row empties it.
  ui::PatrolDialog again;
  again.grid()->setCurrentCell(1, 0);
  // The first click removes row 1 and the second acts on the row that is left, without a new
  // selection. That last row is blanked and not removed, so the grid keeps one row.
  again.button("删除")->click();
  again.button("删除")->click();
  ASSERT_EQ(again.grid()->rowCount(), 1);
  EXPECT_EQ(again.grid()->item(0, 0)->text(), "");
  again.reject();  // closing in any way writes the list
  // The blank row is counted in the file, unlike in the host list, where it stores as no entries.
  // The default of -1 would show if no count had been written.
  EXPECT_EQ(plat::get_private_profile_int("SYS", "COUNT", -1, settings_path(kPatrolFile)), 1);
}

TEST_F(RemoteviewForms, TheLookupServersListIsShownWithoutBlockingAndSaved) {
  // The call returns while the list is still open, so the test works on the returned pointer
  // directly and needs no handler set up beforehand.
  ui::LookupServerDialog* d = ui::show_lookup_servers(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(d->isModal());
  EXPECT_EQ(d->grid()->horizontalHeaderItem(0)->text(), u("注册IP"));
  ASSERT_EQ(d->rows().size(), 1u) << "the built-in look-up server";
  EXPECT_EQ(d->rows()[0].port, "2202");
  EXPECT_EQ(ui::show_lookup_servers(nullptr), d) << "one list at a time";
  // The last row is the blank one, which rows() does not count. With the built-in server in row 0,
  // last is 1, and filling it makes the grid grow to 3 rows.
  const int last = d->grid()->rowCount() - 1;
  // The table takes ownership of the items passed to setItem(), so they are not deleted here.
  d->grid()->setItem(last, 0, new QTableWidgetItem("dns.example"));
  d->grid()->setItem(last, 1, new QTableWidgetItem(""));
  EXPECT_EQ(d->grid()->rowCount(), last + 2) << "a new empty row for the next server";
  d->button("确定")->click();
  const auto rows = read_lookup_servers("127.0.0.1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].key, "dns.example");
  EXPECT_EQ(rows[1].port, "");
  QCoreApplication::processEvents();
}

TEST_F(RemoteviewForms, FullScreenShowsThePicturesUntilItsPanelIsClicked) {
  // The order of these declarations matters: the client is built on the dialogs and the window on
  // the client, so they are destroyed in reverse, the user before what it uses. The dialogs get to
  // know the window and the client only afterwards, through the two setters.
  ui::QtDialogs dialogs;
  RemoteClient c(dialogs);
  c.set_server_port(port);
  ui::MainWindow w(c, {});
  dialogs.set_owner(&w);
  dialogs.set_client(&c, w.popup_menu());
  w.show();
  QCoreApplication::processEvents();
  // Read after the window is shown and its events have run, so that it is the laid-out width; the
  // end of the test compares with it.
  const int area_width = c.display().display_width();
  c.state().server_address = "127.0.0.1";
  c.state().camera = 1;
  c.connect_server();
  ASSERT_TRUE(pump_qt([&] { return c.state().verified; }));
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  bool seen = false;
  // Registered before the command, because the command returns only once the full-screen window is
  // gone. The checks inside see the state in between: pictures go to the new window, at its
  // panel's width, and the menu item is disabled.
  when_shown<ui::FullScreenWindow>([&](ui::FullScreenWindow& f) {
    seen = true;
    EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(f.geometry(), QRect(QPoint(0, 0), screen));
    EXPECT_NE(plat::find_window(kFullWindowClass, ""), 0u);
    EXPECT_EQ(c.picture_window(), plat::find_window(kFullWindowClass, ""));
    EXPECT_EQ(c.display().display_width(), f.panel()->width());
    EXPECT_FALSE(c.model().menu[item::kFullScreen].enabled);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // This press is what ends the full-screen window, so it comes after the checks.
    QCoreApplication::sendEvent(f.panel(), &press);
  });
  c.command(item::kFullScreen);
  EXPECT_TRUE(seen);
  EXPECT_EQ(plat::find_window(kFullWindowClass, ""), 0u);
  // Everything the full-screen window took over is given back: the picture window, the display
  // width and the menu item.
  EXPECT_EQ(c.picture_window(), c.window());
  EXPECT_EQ(c.display().display_width(), area_width);
  EXPECT_TRUE(c.model().menu[item::kFullScreen].enabled);
  c.close();
}

TEST_F(RemoteviewForms, TheDiagnosticSubmenuIsHiddenAndCallsTheLibrary) {
  ui::MainWindow w(*client, {});
  w.refresh();
  QMenu* diag = nullptr;
  for (QAction* a : w.popup_menu()->actions())
    if (a->menu() && a->text() == u("测试")) diag = a->menu();
  ASSERT_NE(diag, nullptr);
  // Only the submenu's own action is hidden. Its entries can still be triggered directly, as
  // below.
  EXPECT_FALSE(diag->menuAction()->isVisible());
  std::vector<QString> captions;
  for (QAction* a : diag->actions()) captions.push_back(a->text());
  // The order counts as well as the texts, since the entries are triggered by index below: 0
  // starts the library up, 1 connects and 4 ends it.
  EXPECT_EQ(captions, (std::vector<QString>{u("初始化"), u("开始连接"), u("获取状态"), u("断开连接"), u("结束")}));
  // The library is a stand-in here: its start-up and clean-up fail.
  diag->actions()[0]->trigger();
  EXPECT_TRUE(log_line("初始化错误!"));
  diag->actions()[1]->trigger();
  EXPECT_EQ(client->model().log.back(), "-1");
  diag->actions()[4]->trigger();
  EXPECT_TRUE(log_line("结束错误!"));
}

}  // namespace
