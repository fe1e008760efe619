// The main window on Qt's offscreen platform against the server library: the
// grabbed picture area shows what an independent decode of the card picture
// shows, and the menus follow the client's state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenuBar>

#include "outside/vcodec/vcodec.h"
#include "platform/qt/message_pump.h"
#include "qt_fixture.h"
#include "remoteview/ui/main_window.h"

using namespace clienttest;

namespace {

struct RemoteviewWindow : RemoteviewQtServer {};

TEST_F(RemoteviewWindow, TheGrabbedPictureIsTheDecodedPicture) {
  ui::MainWindow w(*client, {});
  w.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.menuBar()->actions().isEmpty());
  connect_camera(1);
  CardPictures cam;
  bool key = false;
  const Bytes pic = cam.next(true, &key);
  fill(1, 1, chunk("00db", pic));
  ASSERT_TRUE(pump_qt([&] { return client->model().has_picture; }));
  w.refresh();
  const QImage grab = w.picture_area()->grab().toImage();
  ASSERT_FALSE(grab.isNull());
  // An independent decode of the same bytes, sampled where the area shows it.
  auto* hic = vcodec::ICOpen(vcodec::ICTYPE_VIDEO, vcodec::FOURCC_WPKZ, vcodec::ICMODE_FASTDECOMPRESS);
  ASSERT_NE(hic, nullptr);
  vcodec::BitmapInfoHeader in{}, out{};
  in.biWidth = out.biWidth = 352;
  in.biHeight = out.biHeight = 288;
  in.biBitCount = out.biBitCount = 24;
  in.biCompression = vcodec::FOURCC_WPKZ;
  in.biSizeImage = uint32_t(pic.size());
  std::vector<uint8_t> dec(352 * 288 * 3);
  out.biSizeImage = uint32_t(dec.size());
  ASSERT_EQ(vcodec::ICDecompressBegin(hic, &in, &out), vcodec::ICERR_OK);
  ASSERT_EQ(vcodec::ICDecompress(hic, 0, &in, pic.data(), &out, dec.data()), vcodec::ICERR_OK);
  vcodec::ICClose(hic);
  int close = 0, total = 0;
  for (int gy = 10; gy < grab.height() - 10; gy += 23) {
    for (int gx = 10; gx < grab.width() - 10; gx += 29) {
      const int sx = gx * 352 / grab.width(), sy = gy * 288 / grab.height();
      const uint8_t* p = &dec[size_t((287 - sy) * 352 + sx) * 3];  // bottom row first
      const QColor c = grab.pixelColor(gx, gy);
      ++total;
      if (std::abs(c.blue() - p[0]) < 40 && std::abs(c.green() - p[1]) < 40 && std::abs(c.red() - p[2]) < 40) ++close;
    }
  }
  ASSERT_GT(total, 20);
  EXPECT_GE(close * 10, total * 9) << close << " of " << total;
  client->close();
}

}  // namespace
