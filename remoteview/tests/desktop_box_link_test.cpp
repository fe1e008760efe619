// The remote client's real binary against the video server on loopback, on a
// desktop with a window manager and a busy machine: a message box opened
// while a packet is handled (the talk slot granted on a machine without
// sound input) stays open a while; closed, the pictures go on at once, the
// link was never given up, and the window does not look as if it talked.
// The server is the demonstration server with its heavy stream (it fills the
// client's receive ring while the box is open) and the recorder itself
// (recstation --headless on the demonstration site).
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/testing/children.h"
#include "platform/testing/desktop.h"
#include "desktop_demo_server.h"
#include "remoteview/app/remote_client.h"

namespace vqltest {
namespace {

// Every core busy twice over, for as long as it lives.
class BusyLoops {
 public:
  BusyLoops() {
    const unsigned n = 2 * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
        sink_.fetch_add(x, std::memory_order_relaxed);
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

// The video server the viewer connects to.
enum class Server { HeavyDemo, Recorder };
std::string server_name(const ::testing::TestParamInfo<Server>& info) {
  return info.param == Server::HeavyDemo ? "HeavyDemoServer" : "Recorder";
}

// The viewer of camera 1 of the video server on loopback (on a free port
// that [Ports] gives the viewer's fixed one), on a machine without sound
// input. The demonstration server ("Gate") sends every picture as a key
// picture: in 15 seconds that is several times what the client's receive
// ring holds. The recorder ("Camera 1") sends the viewer's stream as the
// viewer asks for it: the finest, every picture a key picture, as heavy.
class RemoteviewBusyBox : public DesktopTestWithParam<Server> {
 protected:
  void SetUp() override {
    DesktopTestWithParam<Server>::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (GetParam() == Server::HeavyDemo) {
      ASSERT_NO_FATAL_FAILURE(start_demo_server(desk_, root_, server_, {"heavy"}));
      return;
    }
    root_.make_drive('D');
    const uint16_t port = free_port();
    ASSERT_NE(port, 0);
    ASSERT_NO_FATAL_FAILURE(write_demo_site(root_, DEMO_SITE, port));
    {
      std::ofstream out(root_.path() / "platform.ini", std::ios::binary | std::ios::app);
      out << "[Ports]\r\n" << remoteview::VideoLinkPort << "=" << port << "\r\n";
    }
    {
      // The viewer asks for its stream at the finest quality and rate, every
      // picture a key picture: in 15 seconds several times what its receive
      // ring holds.
      std::filesystem::create_directories(root_.path() / "C" / "Windows");
      std::ofstream out(root_.path() / "C" / "Windows" / "HOST_Option.Ini", std::ios::binary);
      out << "[COMPRESS]\r\nQUALITY=100\r\nRate=100\r\nKey=1\r\n";
    }
    server_ = std::make_unique<DesktopProgram>(desk_, std::vector<std::string>{RECSTATION, "--headless"});
    ASSERT_TRUE(wait_until([&] {
      return server_->output().find("video server on TCP port") != std::string::npos || !server_->running();
    }));
    ASSERT_NE(server_->output().find("video server on TCP port " + std::to_string(port)), std::string::npos)
        << server_->output();
  }
  std::string camera_title() const { return GetParam() == Server::HeavyDemo ? "Gate" : "Camera 1"; }
  // The text of the window's control called `name`; "" when it has none.
  std::string text_of(XWindow w, const std::string& name) const {
    for (const Control& c : desk_.controls(w))
      if (c.name == name) return c.text;
    return "";
  }
  std::unique_ptr<DesktopProgram> server_;
};

TEST_P(RemoteviewBusyBox, ABoxOpenWhileConnectedLeavesTheLinkAndThePicturesGoOnAfterIt) {
  const XWindow w = start({program_path("remoteview/remoteview"), "127.0.0.1", "0"}, {.wm_class = "remoteview"},
                          {"VQL_SOUND_IN=none"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(wait_until([&] { return desk_.title(w).find(camera_title()) != std::string::npos; }))
      << desk_.title(w) << prog_->output() << server_->output();
  QRect area;
  for (const Control& c : desk_.controls(w))
    if (c.cls.find("PictureArea") != std::string::npos) area = c.rect;
  ASSERT_FALSE(area.isEmpty());
  auto picture = [&](const QRect& part) { return desk_.grab(w).copy(part); };
  // Pictures arrive: the picture changes.
  const QImage first = picture(area);
  ASSERT_TRUE(wait_until([&] { return picture(area) != first; })) << prog_->output();

  // "音频控制" > "发话" in the picture area's menu: the server grants the
  // slot, and this machine cannot take sound in.
  ASSERT_TRUE(open_menu(w, area.center().x(), area.center().y(), 3));
  for (const char* k : {"Down", "Down", "Down", "Right", "Down", "Return"}) ASSERT_TRUE(desk_.key(k)) << k;
  const XWindow box = prog_->window({.title_regex = "^Remoteview$"});
  ASSERT_NE(box, 0u) << prog_->output();
  bool said = false;
  for (const Control& c : desk_.controls(box)) said = said || c.text == "初始化声卡错误！";
  EXPECT_TRUE(said);
  // The title bar shows the box's title whole (the program's name).
  EXPECT_TRUE(title_has_room(desk_, box));
  // The part of the picture below the box (the box stands over the middle
  // of the window; the picture's burnt-in frame counter is near its bottom
  // right): what the box covers shows its own repaint when it goes.
  const QRect box_frame = desk_.state(box).frame.translated(-desk_.state(w).client.topLeft());
  const QRect open_part = QRect(QPoint(area.left(), box_frame.bottom() + 1), area.bottomRight()).intersected(area);
  ASSERT_GT(open_part.height(), 8) << "the box covers the picture";

  BusyLoops busy;
  // The box stays open 15 seconds on the busy machine.
  std::this_thread::sleep_for(std::chrono::seconds(15));
  ASSERT_TRUE(desk_.state(box).viewable);
  ASSERT_TRUE(desk_.has_keyboard(box));
  ASSERT_TRUE(desk_.key("Return"));
  ASSERT_TRUE(desk_.wait_closed(box));
  // The program's own clock when the box had gone, and the picture then.
  const int closed_at = clock_seconds(text_of(w, "StatusPanel6"));
  ASSERT_GE(closed_at, 0);
  const QImage after_box = picture(open_part);
  // The pictures go on (each look reads the program's clock first). How
  // soon is a matter of the machine's load, not of the link: it is printed,
  // and the link's own counters below show that nothing was re-made.
  int clock_then = -1;
  ASSERT_TRUE(wait_until([&] {
    clock_then = clock_seconds(text_of(w, "StatusPanel6"));
    return picture(open_part) != after_box;
  })) << prog_->output();
  std::printf("pictures went on %d s after the box closed (program clock)\n", (clock_then - closed_at + 86400) % 86400);
  // The link was never ended: no retry (a full ring taken for a fault of the
  // link, "接收缓冲已满!", counts one), and the connected time runs on.
  EXPECT_EQ(text_of(w, "StatusPanel8"), "重试:0 最长中止:0");
  const std::string connected = text_of(w, "StatusPanel7");
  EXPECT_FALSE(connected.empty());
  EXPECT_TRUE(wait_until([&] { return text_of(w, "StatusPanel7") != connected; }));
  // The status bar keeps its colour: no red in it.
  QRect bar;
  for (const Control& c : desk_.controls(w))
    if (c.cls == "QStatusBar") bar = c.rect;
  ASSERT_FALSE(bar.isEmpty());
  const QImage shown = desk_.grab(w).copy(bar);
  int red = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (shown.pixel(x, y) == qRgb(255, 0, 0)) ++red;
  EXPECT_EQ(red, 0);
  EXPECT_TRUE(server_->running()) << server_->output();
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteviewBusyBox, ::testing::Values(Server::HeavyDemo, Server::Recorder),
                         server_name);

}  // namespace
}  // namespace vqltest
