// Every text of the remote client's main window shows whole in the font the
// program uses, at the default picture width (the status panels included),
// while a camera's pictures arrive, as tools/screenshot-remoteview draws it,
// and so while the client talks and its status bar is red.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStatusBar>

#include <QLabel>
#include <cstdlib>

#include "platform/qt/message_pump.h"
#include "platform/qt/testing/text_fit.h"
#include "qt_fixture.h"
#include "remoteview/ui/main_window.h"

using namespace clienttest;

namespace {

struct RemoteviewWholeText : RemoteviewQtServer {
  // Two seconds of pictures at 25 a second: the rate and the counts fill
  // the status panels.
  void pictures_arrive() {
    CardPictures cam;
    for (int i = 0; i < 50; ++i) {
      bool key = false;
      fill(1, 1, chunk("00db", cam.next(i % 25 == 0, &key)));
      for (int t = 0; t < 2; ++t) {
        QCoreApplication::processEvents();
        turn(20);
      }
    }
    ASSERT_TRUE(pump_qt([&] { return client->model().has_picture && !client->model().panels[5].empty(); }));
  }
};

TEST_F(RemoteviewWholeText, MainWindowWithPicturesArrivingShowsEveryTextWhole) {
  ui::MainWindow w(*client, {});
  w.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(vqltest::text_fit_report(&w), "") << "before a connection";
  connect_camera(1);
  ASSERT_NO_FATAL_FAILURE(pictures_arrive());
  w.refresh();
  QCoreApplication::processEvents();
  ASSERT_TRUE(w.statusBar()->isVisible());
  EXPECT_EQ(vqltest::text_fit_report(&w), "") << "pictures arriving";
  client->close();
}

// Talking, the status bar is red in the same face as before: its panels (the
// clock, the connected time, the retries) show whole at either colour.
TEST_F(RemoteviewWholeText, TheRedStatusBarOfATalkingClientShowsItsTextsWhole) {
  setenv("VQL_SOUND_IN", "null", 1);
  ui::MainWindow w(*client, {});
  w.show();
  connect_camera(1);
  ASSERT_NO_FATAL_FAILURE(pictures_arrive());
  // Some seconds connected, so that the clock panels are filled.
  for (int t = 0; t < 3000; t += 100) {
    QCoreApplication::processEvents();
    turn(100);
  }
  w.refresh();
  QCoreApplication::processEvents();
  auto* clock = w.findChild<QLabel*>("StatusPanel6");
  ASSERT_NE(clock, nullptr);
  const QFont face = clock->font();
  EXPECT_EQ(vqltest::text_fit_report(&w), "") << "not talking";
  client->command(item::kTalk);
  ASSERT_TRUE(pump_qt([&] { return client->model().status_red; }));
  for (int t = 0; t < 2000; t += 100) {
    QCoreApplication::processEvents();
    turn(100);
  }
  w.refresh();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.statusBar()->palette().color(QPalette::Window), QColor(Qt::red));
  EXPECT_EQ(clock->font().pointSizeF(), face.pointSizeF()) << "the red bar keeps its face";
  EXPECT_FALSE(client->model().panels[7].empty());
  EXPECT_EQ(vqltest::text_fit_report(&w), "") << "talking";
  client->command(item::kTalk);
  client->close();
  unsetenv("VQL_SOUND_IN");
}

}  // namespace
