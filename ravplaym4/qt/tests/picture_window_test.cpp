// The window display: a port playing into a registered window draws its
// pictures on the widget, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "ravplaym4/outputs.h"
#include "ravplaym4/player_port.h"
#include "ravplaym4/qt/picture_window.h"
#include "tools/mzq4gen/mzq4_writer.h"

namespace {

// Covers the path from file to widget with a hand-fired timer, so the number of pictures drawn
// does not depend on timing.
TEST(PlayerWindowDisplay, PicturesOfAPlayingPortReachTheRegisteredWidget) {
  // Qt picks its platform plugin while QApplication is constructed, so this must come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "picture_window_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  vqltest::TempRoot root;

  mzq4gen::GenOptions o;
  o.head.picture_size = mzq4::kSizeQuarter;
  o.head.content_kind = mzq4::kContentVideo;
  o.blocks = 20;
  o.encode = true;
  std::string bytes;
  ASSERT_TRUE(mzq4gen::generate(o, bytes));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\w.mzq", bytes));

  const ravplay::Backends saved = ravplay::backends();
  ravplay::ManualTimer* timer = nullptr;
  // The library owns the timer; the raw pointer kept here lets the test fire it.
  ravplay::backends().make_timer = [&] {
    auto t = std::make_unique<ravplay::ManualTimer>();
    timer = t.get();
    return t;
  };
  ravplay::qt::PictureWindow w;
  w.resize(352, 288);
  w.show();
  ravplay::qt::register_window(4321, &w);
  ASSERT_TRUE(Rav_PlayM4_OpenFile(0, "C:\\w.mzq"));
  ASSERT_TRUE(Rav_PlayM4_SetOverlayMode(0, 1, 0x00FF00));
  ASSERT_TRUE(Rav_PlayM4_Play(0, 4321));
  // Waits up to about 5 seconds (5000 sleeps of 1 ms) for a decoded picture.
  for (int i = 0; i < 5000 && ravplay::port(0).ready_queue.count() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(timer && timer->fire());
  QCoreApplication::processEvents();
  // One tick shows one picture.
  EXPECT_EQ(w.presented(), 1u);
  // The picture keeps its decoded size; only painting stretches it to 352 by 288.
  EXPECT_EQ(w.picture().size(), QSize(176, 144));
  const QImage shot = w.grab().toImage();
  EXPECT_EQ(shot.size(), QSize(352, 288));
  EXPECT_TRUE(Rav_PlayM4_RefreshPlay(0));
  EXPECT_TRUE(Rav_PlayM4_CloseFile(0));
  // Must happen before w goes out of scope.
  ravplay::qt::unregister_window(4321);
  ravplay::backends() = saved;
}

}  // namespace
