// The main window's controls as a user meets them, on the offscreen platform
// against the server library: the status bar names and shows the picture
// statistics, a picture size chosen in the menu is the size the picture area
// takes, the connection-state dialog shows the server's answers as they
// arrive while it is open, and a talk start that fails leaves the talk item
// and the status bar as they were.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <memory>

#include "platform/qt/message_pump.h"
#include "qt_fixture.h"
#include "remoteview/ui/dialogs_qt.h"
#include "remoteview/ui/main_window.h"
#include "vidhost/talkback.h"

using namespace clienttest;

namespace {

struct RemoteviewWindowControls : RemoteviewQtServer {
  void SetUp() override {
    RemoteviewQtServer::SetUp();
    client.reset();  // this window's client has the Qt dialogs
    c = std::make_unique<RemoteClient>(dialogs);
    c->set_server_port(port);
    w = std::make_unique<ui::MainWindow>(*c, std::vector<std::string>{});
    dialogs.set_owner(w.get());
    dialogs.set_client(c.get(), w->popup_menu());
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
  void TearDown() override {
    if (c) c->close();
    w.reset();
    c.reset();
    RemoteviewQtServer::TearDown();
  }
  void connect_one() {
    c->state().server_address = "127.0.0.1";
    c->state().camera = 1;
    c->connect_server();
    ASSERT_TRUE(pump_qt([&] { return c->state().verified; }));
  }
  QString panel(int i) { return w->findChild<QLabel*>(QString("StatusPanel%1").arg(i))->text(); }
  QAction* action(const char* id) {
    auto* a = w->findChild<QAction*>(id);
    EXPECT_NE(a, nullptr) << id;
    return a;
  }

  plat::qt::MessagePump pump;
  ui::QtDialogs dialogs;
  std::unique_ptr<RemoteClient> c;
  std::unique_ptr<ui::MainWindow> w;
};

TEST_F(RemoteviewWindowControls, StatusBarShowsFrameSizeAndFrameRate) {
  EXPECT_EQ(panel(2), QString::fromUtf8("帧大小"));
  EXPECT_EQ(panel(4), QString::fromUtf8("帧数"));
  connect_one();
  CardPictures cam;
  bool key = false;
  for (int i = 0; i < 6; ++i) {
    fill(1, 1, chunk("00db", cam.next(true, &key)));
    vclock.advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(pump_qt([&] { return c->model().has_picture; }));
  }
  ASSERT_TRUE(pump_qt([&] { return !c->model().panels[5].empty(); }));
  w->refresh();
  EXPECT_EQ(panel(2), QString::fromUtf8("帧大小"));
  EXPECT_TRUE(panel(3).endsWith(" B/f")) << panel(3).toStdString();
  EXPECT_GT(panel(3).split(' ').front().toInt(), 0) << panel(3).toStdString();
  EXPECT_EQ(panel(4), QString::fromUtf8("帧数"));
  EXPECT_TRUE(panel(5).endsWith(" F/s")) << panel(5).toStdString();
}

TEST_F(RemoteviewWindowControls, ThePictureAreaTakesTheChosenPictureSize) {
  auto area_is = [&](int width, int height) {
    return pump_qt([&] { return w->picture_area()->size() == QSize(width, height); });
  };
  for (int tag : {1, 3, 2}) {
    action(("size." + std::to_string(tag)).c_str())->trigger();
    const int pw = c->state().picture_width, ph = c->state().picture_height;
    EXPECT_TRUE(area_is(pw, ph)) << tag << ": " << w->picture_area()->width() << "x" << w->picture_area()->height()
                                 << " for " << pw << "x" << ph;
    EXPECT_TRUE(action(("size." + std::to_string(tag)).c_str())->isChecked());
  }
  // Showing the detail panel keeps the picture at its size: the window grows.
  const QSize before = w->picture_area()->size();
  const int window_height = w->height();
  action("display.detail")->trigger();
  EXPECT_TRUE(area_is(before.width(), before.height()));
  EXPECT_GT(w->height(), window_height);
}

TEST_F(RemoteviewWindowControls, ConnectionStateDialogShowsAnswersWhileOpen) {
  connect_one();
  QString first, later;
  when_shown<QDialog>([&](QDialog& d) {
    auto* memo = d.findChild<QPlainTextEdit*>("StateMemo");
    ASSERT_NE(memo, nullptr);
    first = memo->toPlainText();
    // The server's answer arrives while the dialog is open.
    auto* t = new QTimer(&d);
    auto ticks = std::make_shared<int>(0);
    QDialog* dialog = &d;
    QObject::connect(t, &QTimer::timeout, [&later, memo, t, ticks, dialog] {
      if (memo->toPlainText().contains(QString::fromUtf8("编号:")) || ++*ticks > 500) {
        later = memo->toPlainText();
        t->stop();
        dialog->reject();
      }
    });
    t->start(20);
  });
  action("remote.state")->trigger();
  EXPECT_TRUE(first.contains(QString::fromUtf8("查看网络状态:"))) << first.toStdString();
  EXPECT_FALSE(first.contains(QString::fromUtf8("编号:"))) << "the answer came after the dialog opened";
  EXPECT_TRUE(later.contains(QString::fromUtf8("编号:"))) << later.toStdString();
}

// The talk slot granted on a machine without sound input: the box says so,
// the slot goes back to the server, and the window does not look as if it
// talked: the item still reads "发话" and the status bar keeps its colour.
TEST_F(RemoteviewWindowControls, AFailedTalkStartLeavesTheTalkItemAndTheStatusBarAsTheyWere) {
  const NoSoundInput no_sound_input;
  connect_one();
  ASSERT_TRUE(pump_qt([&] { return c->timer_on(kLinkTimer); }));
  w->refresh();
  const QColor bar = w->statusBar()->palette().color(QPalette::Window);
  QAction* talk = action(item::kTalk);
  ASSERT_EQ(talk->text(), QString::fromUtf8("发话"));
  talk->trigger();
  ASSERT_TRUE(pump_qt([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes, std::vector<std::string>{"初始化声卡错误！"});
  ASSERT_TRUE(pump_qt([] { return vidhost::talkback::talker() == vidhost::kTalkerNone; }));
  w->refresh();
  EXPECT_EQ(talk->text(), QString::fromUtf8("发话"));
  EXPECT_EQ(w->statusBar()->palette().color(QPalette::Window), bar);
  const QImage shown = w->statusBar()->grab().toImage();
  EXPECT_NE(shown.pixelColor(shown.width() / 2, 2), QColor(Qt::red));
  // Chosen again, it asks the server again (and is told the same).
  talk->trigger();
  ASSERT_TRUE(pump_qt([&] { return boxes.size() == 2; }));
  EXPECT_EQ(boxes.back(), "初始化声卡错误！");
  EXPECT_TRUE(c->socket_open());
}

}  // namespace
