// The remote client's real binary against the video server on loopback, on
// a site where the server asks for a name and a password. The viewer runs on
// a clock twenty (or ten) times as fast as the test's, so that minutes of its
// time pass in seconds:
//  - the name and password typed into the login dialog, "保存口令" left
//    unticked, serve the window's own reconnects while it runs: a recording
//    goes on across its file changes without asking again;
//  - a reconnect the server refuses brings the login dialog, and while it
//    asks, the window makes no connection (the server's log counts every
//    refused login).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "desktop_demo_server.h"
#include "platform/registry.h"
#include "platform/testing/children.h"
#include "platform/testing/desktop.h"
#include "vidhost/access.h"
#include "vidhost/vidlink/video_link.h"

namespace vqltest {
namespace {

namespace fs = std::filesystem;

// The video server's user `name` with `password`, allowed every channel, in
// the site's registry (the server reads it at every login).
void set_server_user(const std::string& name, const std::string& password) {
  auto k = plat::RegKey::open(plat::RegRoot::LocalMachine, std::string(vidhost::access::kServerKey) + "\\Users", true);
  ASSERT_TRUE(k);
  uint8_t r[36] = {};
  const auto f = vidhost::access::encode_password(password, vidlink::user_password_key());
  std::copy(f.begin(), f.end(), r);
  vidlink::put_u32(r + 16, 0);            // no time limit
  vidlink::put_u32(r + 20, 0xFFFFFFFFu);  // every channel
  ASSERT_TRUE(k->write_binary(name, r, sizeof r));
}

// The server's log lines that say a login was refused.
int refused_logins(const TempRoot& root) {
  std::ifstream in(root.path() / "C" / "Vql-Video" / "VidHost.log", std::ios::binary);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find("User validate error.") != std::string::npos;
  return n;
}

// The viewer's finished recordings (their final names, with the frame
// index reached above 0) anywhere in the recording tree of drive C.
int finished_recordings(const TempRoot& root) {
  static const std::regex final_name(R"(R-\d{6}-\d{6}-(\d{5})\.avi)", std::regex::icase);
  const fs::path tree = root.path() / "C" / "Vql-Video" / "Image";
  int n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::smatch m;
    const std::string name = it->path().filename().string();
    if (std::regex_match(name, m, final_name) && std::stoi(m[1]) > 0) ++n;
  }
  return n;
}

constexpr const char* kLoginTitle = "登入视频服务器";

// The site: the server asks for a password and knows the user "guard" with
// "pw"; the viewer makes a new recording file every minute and waits ten
// minutes of silence before it takes a link for dead (its fast clock must
// not take a busy machine's pause for one).
class RemoteviewPasswords : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    {
      auto k = plat::RegKey::open(plat::RegRoot::LocalMachine, vidhost::access::kServerKey, true);
      ASSERT_TRUE(k);
      ASSERT_TRUE(k->write_dword("UsePassword", 1));
    }
    ASSERT_NO_FATAL_FAILURE(set_server_user("guard", "pw"));
    {
      fs::create_directories(root_.path() / "C" / "Windows");
      std::ofstream out(root_.path() / "C" / "Windows" / "HOST_Option.Ini", std::ios::binary);
      out << "[COMPRESS]\r\nRecordTime=1\r\nTimeOut=600\r\n";
    }
    ASSERT_NO_FATAL_FAILURE(start_demo_server(desk_, root_, server_));
  }
  // The viewer of camera 1 ("Gate") on a clock `rate` times as fast.
  XWindow start_viewer(std::vector<std::string> args, int rate) {
    args.insert(args.begin(), program_path("remoteview/remoteview"));
    return start(args, {.wm_class = "remoteview"}, {"VQL_SOUND_IN=none", "VQL_CLOCK_RATE=" + std::to_string(rate)});
  }
  bool shows_camera(XWindow w) const { return desk_.title(w).find("Gate") != std::string::npos; }
  // Opens the menu bar's entry `entry` (counted from 0: "服务器", "摄像机",
  // "录像", ...) and takes its item `down` places below the top.
  void choose_in_menu_bar(XWindow w, size_t entry, int down) {
    ASSERT_TRUE(desk_.activate(w));
    std::vector<int> entries;
    ASSERT_TRUE(wait_until([&] { return (entries = menu_bar_entries(desk_, w)).size() == 7u; })) << entries.size();
    ASSERT_TRUE(open_menu(w, entries[entry], 11));
    for (int i = 0; i < down; ++i) ASSERT_TRUE(desk_.key("Down"));
    ASSERT_TRUE(desk_.key("Return"));
  }
  // The viewer's own clock (its status bar) in seconds of the day.
  int viewer_clock(XWindow w) const { return clock_seconds(control_named(w, "StatusPanel6").text); }
  std::unique_ptr<DesktopProgram> server_;
};

TEST_F(RemoteviewPasswords, TheTypedPasswordServesTheRecordingsFileChanges) {
  // Started without a name: the server refuses, the login dialog asks.
  const XWindow w = start_viewer({"127.0.0.1", "0"}, 20);
  ASSERT_NE(w, 0u);
  const XWindow login = shown({.title = kLoginTitle});
  ASSERT_NE(login, 0u) << prog_->output();
  ASSERT_TRUE(desk_.has_keyboard(login));
  // The name, the password; "保存口令" stays as it is, not ticked.
  ASSERT_TRUE(desk_.type("guard"));
  ASSERT_TRUE(desk_.key("Tab"));
  ASSERT_TRUE(desk_.type("pw"));
  ASSERT_TRUE(desk_.key("Return"));
  ASSERT_TRUE(desk_.wait_closed(login));
  ASSERT_TRUE(wait_until([&] { return shows_camera(w); })) << desk_.title(w) << prog_->output();
  // "录像" > "开始": a new connection, then a new file every minute (three
  // seconds here), each with a connection of its own.
  ASSERT_NO_FATAL_FAILURE(choose_in_menu_bar(w, 2, 1));
  XWindow asked = 0;
  ASSERT_TRUE(wait_until([&] {
    asked = desk_.find_window({.title = kLoginTitle, .pid = prog_->pid()}, std::chrono::milliseconds(0));
    return asked != 0 || finished_recordings(root_) >= 2;
  })) << finished_recordings(root_) << " recordings\n" << prog_->output();
  EXPECT_EQ(asked, 0u) << "the login dialog asked again at a file change";
  EXPECT_GE(finished_recordings(root_), 2);
  EXPECT_EQ(refused_logins(root_), 1) << "only the first, nameless login";
  EXPECT_TRUE(stays(w));
}

TEST_F(RemoteviewPasswords, WhileTheLoginDialogAsksNoConnectionIsMade) {
  const XWindow w = start_viewer({"127.0.0.1", "0", "/Uguard", "/Ppw"}, 10);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(wait_until([&] { return shows_camera(w); })) << desk_.title(w) << prog_->output();
  ASSERT_EQ(refused_logins(root_), 0);
  // The site's password changes; camera 2 from the menu: the viewer connects
  // anew with the old password, the server refuses it, the link drops.
  ASSERT_NO_FATAL_FAILURE(set_server_user("guard", "new"));
  ASSERT_NO_FATAL_FAILURE(choose_in_menu_bar(w, 1, 2));
  const XWindow login = shown({.title = kLoginTitle});
  ASSERT_NE(login, 0u) << prog_->output();
  ASSERT_TRUE(wait_until([&] { return refused_logins(root_) >= 1; }));
  // The dialog stays open ten seconds of the viewer's clock (one of the
  // test's): the viewer would have relinked every second.
  const int asked_at = viewer_clock(w);
  ASSERT_GE(asked_at, 0);
  ASSERT_TRUE(wait_until([&] {
    const int now = viewer_clock(w);
    return now >= 0 && (now - asked_at + 86400) % 86400 >= 10;
  })) << control_named(w, "StatusPanel6").text;
  EXPECT_EQ(refused_logins(root_), 1);
  EXPECT_TRUE(desk_.state(login).viewable);
  // Cancelled: the viewer stays unconnected, and tries nothing by itself.
  ASSERT_TRUE(close_by(desk_, login, CloseWay::Escape));
  const int cancelled_at = viewer_clock(w);
  ASSERT_TRUE(wait_until([&] {
    const int now = viewer_clock(w);
    return now >= 0 && (now - cancelled_at + 86400) % 86400 >= 5;
  }));
  EXPECT_EQ(refused_logins(root_), 1);
  EXPECT_TRUE(stays(w));
  EXPECT_TRUE(server_->running()) << server_->output();
}

}  // namespace
}  // namespace vqltest
