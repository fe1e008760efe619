// Every text of the remote client's main window shows whole in the font the
// program uses, at the default picture width (the status panels included),
// while a camera's pictures arrive, as tools/screenshot-remoteview draws it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStatusBar>

#include "platform/qt/message_pump.h"
#include "platform/qt/testing/text_fit.h"
#include "qt_fixture.h"
#include "remoteview/ui/main_window.h"

using namespace clienttest;

namespace {

struct RemoteviewWholeText : RemoteviewQtServer {};

TEST_F(RemoteviewWholeText, MainWindowWithPicturesArrivingShowsEveryTextWhole) {
  ui::MainWindow w(*client, {});
  w.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(vqltest::text_fit_report(&w), "") << "before a connection";
  connect_camera(1);
  CardPictures cam;
  // Two seconds of pictures at 25 a second: the rate and the counts fill
  // the status panels.
  for (int i = 0; i < 50; ++i) {
    bool key = false;
    fill(1, 1, chunk("00db", cam.next(i % 25 == 0, &key)));
    for (int t = 0; t < 2; ++t) {
      QCoreApplication::processEvents();
      turn(20);
    }
  }
  ASSERT_TRUE(pump_qt([&] { return client->model().has_picture && !client->model().panels[5].empty(); }));
  w.refresh();
  QCoreApplication::processEvents();
  ASSERT_TRUE(w.statusBar()->isVisible());
  EXPECT_EQ(vqltest::text_fit_report(&w), "") << "pictures arriving";
  client->close();
}

}  // namespace
