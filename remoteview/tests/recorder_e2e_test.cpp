// The client against the running recorder: `recstation --headless` on the
// simulated cards as a child program (its site written by tools/demo-site),
// its serial peripheral on a pseudo-terminal that the test reads as the
// peripheral would. The client records the viewed channel into the
// recorder's own tree; the playback program's search finds the file and its
// engine plays it. The light and lock commands travel client -> video server
// -> recorder window -> serial port.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/net.h"
#include "reeldesk/tests/quiet_search_hooks.h"
#include "platform/registry.h"
#include "platform/testing/children.h"
#include "platform/testing/temp_root.h"
#include "reeldesk/player/channel_player.h"
#include "reeldesk/player/loading.h"
#include "reeldesk/search/recording_search.h"
#include "reeldesk/shared/media_type.h"
#include "remoteview/app/remote_client.h"
#include "vidhost/access.h"
#include "vidhost/vidlink/video_link.h"

namespace {

namespace fs = std::filesystem;
using namespace remoteview;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

using vqltest::free_port;
using vqltest::read_text;

struct NoDialogs : ClientDialogs {
  bool login(LoginFields&) override { return false; }
  bool server(ServerChoice&) override { return false; }
  bool compression(CompressionFields&) override { return false; }
  bool fetch(FetchFields&) override { return false; }
  bool input(const std::string&, const std::string&, std::string&) override { return false; }
  void show_state(const std::vector<std::string>&) override {}
  void about() override {}
  void patrol_setup() override {}
  void full_screen() override {}
};

class RecorderEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('D');
    // The peripheral's side of the recorder's serial port.
    int slave = -1;
    ASSERT_EQ(::openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    char name[256];
    ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
    ::close(slave);
    {
      std::ofstream ini(root_.path() / "platform.ini", std::ios::binary | std::ios::app);
      ini << "[Serial]\r\nCOM1=" << name << "\r\n";
    }
    port_ = free_port();
    ASSERT_NE(port_, 0);
    ASSERT_NO_FATAL_FAILURE(vqltest::write_demo_site(root_, DEMO_SITE, port_));
    ASSERT_NO_FATAL_FAILURE(adjust_site());
    // A viewer who may open locks.
    auto k = plat::RegKey::open(plat::RegRoot::LocalMachine, vidhost::access::kServerKey, true);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->write_dword("UsePassword", 1));
    auto users = plat::RegKey::open(plat::RegRoot::LocalMachine, std::string(vidhost::access::kServerKey) + "\\Users",
                                    true);
    ASSERT_TRUE(users);
    uint8_t r[36] = {};
    auto f = vidhost::access::encode_password("pw", vidlink::user_password_key());
    std::copy(f.begin(), f.end(), r);
    vidlink::put_u32(r + 20, 0xFFFFFFFFu);
    ASSERT_TRUE(users->write_binary("guard", r, sizeof r));
    f = vidhost::access::encode_password("", vidlink::user_password_key());
    std::copy(f.begin(), f.end(), r);
    vidlink::put_u32(r + 16, 1);  // the remote-unlock right
    vidlink::put_u32(r + 20, 0);
    ASSERT_TRUE(users->write_binary("guard:AUDIO", r, sizeof r));

    plat::SpawnOptions ro;
    ro.stdout_path = (root_.path() / "rec.out").string();
    ro.stderr_path = (root_.path() / "rec.err").string();
    auto pid = plat::spawn_process({RECSTATION, "--headless"}, ro);
    ASSERT_TRUE(pid);
    pid_ = *pid;
    ASSERT_TRUE(wait_for_output("video server on TCP port")) << output();
    plat::set_message_box_answerer([](std::string_view, std::string_view, unsigned) { return 1; });
  }
  // What a fixture of its own changes in the site before the recorder starts.
  virtual void adjust_site() {}
  void TearDown() override {
    client_.reset();
    plat::set_message_box_answerer(nullptr);
    if (pid_ > 0 && plat::child_running(pid_)) {
      ::kill(pid_, SIGTERM);
      if (!plat::wait_for_exit(pid_, 60000)) {
        ::kill(pid_, SIGKILL);
        plat::wait_for_exit(pid_, 30000);
      }
    }
    if (master_ >= 0) ::close(master_);
  }

  std::string output() { return read_text(root_.path() / "rec.out") + read_text(root_.path() / "rec.err"); }
  bool wait_for_output(const std::string& text) {
    const auto end = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < end) {
      if (output().find(text) != std::string::npos) return true;
      if (!plat::child_running(pid_)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return output().find(text) != std::string::npos;
  }
  void pump(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    plat::Msg m;
    while (Clock::now() < end)
      if (plat::peek_message(m, 10)) plat::dispatch_message(m);
  }
  bool pump_until(const std::function<bool()>& pred, int seconds = 30) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (pred()) return true;
      pump(20);
    }
    return pred();
  }
  void make_client() {
    client_ = std::make_unique<RemoteClient>(dialogs_);
    client_->set_server_port(port_);
    client_->resize_picture_area(384, 288);
    client_->state().server_address = "127.0.0.1";
    client_->state().camera = 1;
    client_->state().user = "guard";
    client_->state().password = "pw";
    client_->state().keep_login = true;
  }
  // Records the viewed channel on drive D until at least `pictures` are
  // written, and stops; the file's working name ("" when it never began).
  std::string record(uint32_t pictures) {
    client_->options().record_disk = "D:";
    client_->options().record_time = 0;
    client_->command(item::kRecordStart);
    if (!pump_until([&] { return client_->recorder().active(); })) {
      ADD_FAILURE() << "no recording began\n" << output();
      return "";
    }
    const std::string working = client_->recorder().path();
    EXPECT_TRUE(pump_until([&] { return client_->recorder().frame_index >= pictures; }));
    client_->command(item::kRecordStop);
    return working;
  }
  // What the peripheral reads: one 7-byte frame, or what came within 20 s;
  // the client's messages are served meanwhile.
  Bytes read_frame() {
    Bytes out;
    pump_until([&] {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        uint8_t buf[7];
        const ssize_t r = ::read(master_, buf, 7 - out.size());
        if (r > 0) out.insert(out.end(), buf, buf + r);
      }
      return out.size() >= 7;
    }, 20);
    return out;
  }

  vqltest::TempRoot root_;
  int master_ = -1;
  uint16_t port_ = 0;
  int pid_ = -1;
  NoDialogs dialogs_;
  std::unique_ptr<RemoteClient> client_;
};

TEST_F(RecorderEndToEnd, TheClientsRecordingIsFoundAndPlayedByThePlaybackProgram) {
  make_client();
  // About three seconds of pictures on the 25-per-second time line.
  const std::string working = record(75);
  ASSERT_FALSE(working.empty());
  EXPECT_FALSE(client_->recorder().active());
  const uint32_t frames = client_->recorder().frame_index;
  client_->command(item::kDisconnect);

  // The final name sits in the recorder's tree beside the working name.
  const std::string server = client_->state().server_name.empty() ? "127.0.0.1" : client_->state().server_name;
  const std::string camera = client_->state().camera_name.empty() ? "Camera" : client_->state().camera_name;
  // The day is the recording's own (its folder), whatever the day the test
  // runs on: the recording may begin before midnight and end after it.
  const std::string camera_folder = "D:\\Vql-Video\\Image\\" + server + "\\" + camera + "\\";
  ASSERT_EQ(working.rfind(camera_folder, 0), 0u) << working;
  const std::string day = working.substr(camera_folder.size(), 8);
  ASSERT_EQ(day.find_first_not_of("0123456789"), std::string::npos) << working;
  EXPECT_EQ(working.substr(camera_folder.size() + 8, 3), "\\R-") << working;
  const std::string slash_day = day.substr(0, 4) + "/" + day.substr(4, 2) + "/" + day.substr(6, 2);
  EXPECT_FALSE(plat::file_exists(working));

  // The playback program's search: local drives, the server, the camera, the day.
  reeldesk::testing::QuietSearchHooks no_window;
  reeldesk::RecordingSearch search(&no_window);
  search.LocalFormCreate(true, 1);
  search.ServerComboBoxChange(server);
  search.VidiconComboBoxChange(camera);
  search.DateComboBoxChange(slash_day);
  std::string found;
  const auto& grid = search.ch[1].grid;
  for (size_t row = 1; row < grid.rows.size(); ++row)
    if (grid.rows[row][0].rfind("R-", 0) == 0) {
      EXPECT_TRUE(found.empty()) << "one client recording";
      found = search.Find_Synchro_Reco(1, int(row));
      EXPECT_EQ(grid.rows[row][2], "REC") << "a remote recording";
    }
  ASSERT_FALSE(found.empty()) << "the search lists the client's file";
  const std::string name = found.substr(found.rfind('\\') + 1);
  char count[8];
  std::snprintf(count, sizeof count, "%05u", frames);
  EXPECT_EQ(name.substr(16, 5), count);

  // Its engine plays it: the picture count on the 25-per-second line, and
  // pictures decoded while it plays.
  EXPECT_EQ(reeldesk::DetectMediaType(found), reeldesk::MediaMp42Avi);
  reeldesk::MediaPlayUnit unit;
  ASSERT_TRUE(reeldesk::FileNameMediaPlayer(unit, found, 1, false));
  EXPECT_EQ(unit.ChannelMediaType[1], reeldesk::MediaMp42Avi);
  const int32_t total = unit.GetChannelTotalFrames(1);
  EXPECT_GE(total + 2, int32_t(frames));
  EXPECT_LE(total, int32_t(frames) + 2);
  std::atomic<int> pictures{0};
  std::atomic<int> width{0};
  unit.ChannelMediaControl[1]->set_picture_sink([&](const mediaengine::Picture& p) {
    width = p.width;
    ++pictures;
  });
  unit.ChannelPlayControl(1, 1);
  // Twenty pictures, or the whole file where a slow machine recorded fewer.
  const int want = std::min(20, int(total));
  ASSERT_GT(want, 0);
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (pictures < want && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(pictures.load(), want) << total << " pictures in the file";
  EXPECT_EQ(width.load(), client_->display().width());
  unit.ChannelPlayControl(1, 3);
}

TEST_F(RecorderEndToEnd, LightAndLockCommandsReachTheRecordersSerialPort) {
  make_client();
  client_->connect_server();
  ASSERT_TRUE(pump_until([&] { return client_->state().verified && client_->timer_on(kLinkTimer); })) << output();
  // The recorder's peripheral of the default kind: fixed 7-byte frames.
  client_->command(item::kLight);
  EXPECT_EQ(client_->model().menu[item::kLight].caption, "远程关灯");
  EXPECT_EQ(read_frame(), (Bytes{'0', '0', 0x0D, '0', '0', '1', '~'})) << "light on";
  client_->command(item::kLight);
  EXPECT_EQ(read_frame(), (Bytes{'0', '0', 0x1D, '0', '0', '1', '~'})) << "light off";
  client_->command(item::kLock);
  EXPECT_EQ(read_frame(), (Bytes{'0', '0', 0x0E, '0', '0', '1', '~'})) << "lock opened";
  // The recorder closes the lock again after its delay (10 s by default).
  EXPECT_EQ(read_frame(), (Bytes{'0', '0', 0x1E, '0', '0', '1', '~'})) << "lock closed again";
}

// A camera titled "Door=4": the recorder records it on its schedule and the
// client records the same camera; both recordings lie in one camera folder,
// the recorder's own, and the playback program's search lists one camera.
class TitleWithEqualsEndToEnd : public RecorderEndToEnd {
 protected:
  void adjust_site() override {
    ASSERT_TRUE(plat::write_private_profile_string("Camera_1", "CameraTitle", "Door=4",
                                                   "C:\\Vql-Video\\VqlCamera.ini"));
  }
};

TEST_F(TitleWithEqualsEndToEnd, TheClientRecordsIntoTheRecordersCameraFolder) {
  // The recorder records camera 1 on its schedule: its folder for "Door=4"
  // under its computer's folder.
  auto recorder_folders = [] {
    std::vector<std::string> out;
    for (const auto& server : plat::list_directory("D:\\Vql-Video\\Image", "*"))
      for (const auto& camera : plat::list_directory("D:\\Vql-Video\\Image\\" + server.name, "Door*"))
        for (const auto& day : plat::list_directory("D:\\Vql-Video\\Image\\" + server.name + "\\" + camera.name, "*"))
          if (!plat::list_directory("D:\\Vql-Video\\Image\\" + server.name + "\\" + camera.name + "\\" + day.name,
                                    "S-*.AVI")
                   .empty())
            out.push_back("D:\\Vql-Video\\Image\\" + server.name + "\\" + camera.name);
    return out;
  };
  ASSERT_TRUE(pump_until([&] { return !recorder_folders().empty(); }, 60)) << output();
  const std::string camera_folder = recorder_folders().front();
  const std::string computer = plat::path_name(plat::path_parent(camera_folder));
  EXPECT_EQ(plat::path_name(camera_folder), "Door_4");

  // The user reaches the recorder by its computer name and records camera 1.
  make_client();
  client_->state().server_name = computer;
  const std::string working = record(25);
  ASSERT_FALSE(working.empty());
  client_->command(item::kDisconnect);
  EXPECT_EQ(client_->state().camera_name, "Door=4");

  // Its file lies in the recorder's camera folder, and the drive holds one
  // folder for the camera.
  EXPECT_EQ(plat::path_parent(plat::path_parent(working)), camera_folder) << working;
  std::vector<std::string> cameras;
  for (const auto& server : plat::list_directory("D:\\Vql-Video\\Image", "*"))
    for (const auto& camera : plat::list_directory("D:\\Vql-Video\\Image\\" + server.name, "Door*"))
      cameras.push_back("D:\\Vql-Video\\Image\\" + server.name + "\\" + camera.name);
  EXPECT_EQ(cameras, std::vector<std::string>{camera_folder});

  // The playback program's search lists that one camera.
  reeldesk::testing::QuietSearchHooks no_window;
  reeldesk::RecordingSearch search(&no_window);
  search.LocalFormCreate(true, 1);
  search.ServerComboBoxChange(computer);
  const auto& listed = search.ch[1].cameras;
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const std::string& c) { return c.rfind("Door", 0) == 0; }),
            1)
      << "one camera for Door=4";
}

// Camera titles of a Chinese site, as the camera settings leave them in
// VqlCamera.ini: "大门 2"; sixteen characters, of which the 30-byte title of
// the video parameters holds fifteen; and a digit before 24 characters,
// which the server's 49-byte title keeps whole and the parameters' title
// cuts after 14 characters (29 bytes: half of a 15th never travels).
class ChineseTitlesEndToEnd : public RecorderEndToEnd {
 protected:
  static std::string gates(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "门";
    return s;
  }
  void adjust_site() override {
    for (int n = 1; n <= 3; ++n)
      ASSERT_TRUE(plat::write_private_profile_string("Camera_" + std::to_string(n), "CameraTitle", titles()[n - 1],
                                                     "C:\\Vql-Video\\VqlCamera.ini"));
  }
  static std::vector<std::string> titles() { return {"大门 2", gates(16), "1" + gates(24)}; }
};

TEST_F(ChineseTitlesEndToEnd, TheClientShowsTheTitlesTheRecorderShows) {
  struct Case {
    int camera;
    std::string shown;  // the camera's label and the caption's part
  };
  const Case cases[] = {{1, "大门 2"}, {2, gates(15)}, {3, "1" + gates(14)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera);
    make_client();
    client_->state().camera = c.camera;
    client_->connect_server();
    ASSERT_TRUE(pump_until([&] { return client_->state().verified && !client_->model().camera_label.empty(); }))
        << output();
    EXPECT_EQ(client_->model().camera_label, c.shown);
    EXPECT_NE(client_->model().caption.find(" " + c.shown + " "), std::string::npos) << client_->model().caption;
    // The camera menu carries the server's titles whole.
    auto caption = [&](int n) {
      const auto& menu = client_->model().menu;
      const auto it = menu.find(item::camera(n));
      return it == menu.end() || !it->second.visible ? std::string() : it->second.caption;
    };
    ASSERT_TRUE(pump_until([&] { return !caption(3).empty(); }));
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(caption(n), titles()[n - 1]);
    client_->command(item::kDisconnect);
    client_.reset();
  }
}

}  // namespace
