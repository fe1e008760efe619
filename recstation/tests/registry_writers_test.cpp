// Every program that writes the registry, over a registry file that cannot
// be read whole (empty, or with a damaged line): the wreg tool's set and
// import, and the start-up (and closing) writes of the recorder, the
// playback program and the PTZ keypad. None writes over the file: it stays
// byte for byte, and the refusal is said once on the program's standard
// error, however many writes it refused.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "platform/testing/children.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vqltest::read_text;

const std::string kRefusal = "not written to: a registry file that cannot be read whole is left as it is";

enum class Writer { WregSet, WregImport, Recorder, Playback, Keypad };
enum class State { Empty, Damaged };

struct WriterCase {
  const char* name;
  Writer writer;
  State state;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class RegistryWriters : public ::testing::TestWithParam<WriterCase> {
 protected:
  void TearDown() override {
    if (pid_ > 0 && plat::child_running(pid_)) {
      ::kill(pid_, SIGKILL);
      plat::wait_for_exit(pid_, 30000);
    }
  }

  fs::path file(const char* root) const { return root_.path() / "registry" / (std::string(root) + ".reg"); }

  // The root's file as the case wants it: empty, or what a site holds with
  // one damaged line among its lines.
  std::string damage(const fs::path& f, State s) {
    std::string bytes;
    if (s == State::Damaged) {
      bytes = read_text(f);
      if (bytes.empty()) bytes = "; VQL registry\n[Software]\n\"a\"=dword:00000001\n";
      bytes += "\x01\xfe garbage\n";
    }
    fs::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
    return bytes;
  }

  // Starts argv with its output in files under the root.
  void start(const std::vector<std::string>& argv, std::vector<std::string> env = {}) {
    plat::SpawnOptions o;
    o.stdout_path = (root_.path() / "child.out").string();
    o.stderr_path = (root_.path() / "child.err").string();
    o.extra_env = std::move(env);
    const auto pid = plat::spawn_process(argv, o);
    ASSERT_TRUE(pid);
    pid_ = *pid;
  }
  std::string out() const { return read_text(root_.path() / "child.out"); }
  std::string err() const { return read_text(root_.path() / "child.err"); }

  // Waits until the child has tried its first write: it said the refusal,
  // or the file changed (the fault this guards against), or it ended.
  void wait_for_a_write(const fs::path& target, const std::string& bytes) {
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end && plat::child_running(pid_) && err().find(kRefusal) == std::string::npos &&
           read_text(target) == bytes)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // The child's window of that class, once its message loop answers.
  plat::Hwnd window_running(const char* window_class) {
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end && plat::child_running(pid_)) {
      for (plat::Hwnd h : plat::find_windows(window_class, ""))
        if (plat::window_process_id(h) == pid_ && plat::send_message(h, 0, 0, 0, 0xFFFFFFFFu)) return h;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  std::optional<int> finish() {
    const auto rc = plat::wait_for_exit(pid_, 120000);
    if (rc) pid_ = -1;
    return rc;
  }

  vqltest::TempRoot root_;
  int pid_ = -1;
};

TEST_P(RegistryWriters, NothingIsWrittenOverAFileThatCannotBeReadWhole) {
  const WriterCase& c = GetParam();
  fs::path target;
  std::string bytes;
  switch (c.writer) {
    case Writer::WregSet: {
      target = file("HKEY_LOCAL_MACHINE");
      bytes = damage(target, c.state);
      start({WREG, "set", "HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer\\NetBreadth", "NetBreadth1", "dword",
             "64"});
      EXPECT_EQ(finish(), std::optional<int>(1));
      EXPECT_EQ(count(err(), "nothing is written over it until it is mended or removed by hand"), 1) << err();
      break;
    }
    case Writer::WregImport: {
      target = file("HKEY_LOCAL_MACHINE");
      bytes = damage(target, c.state);
      const fs::path reg = root_.path() / "import.reg";
      std::ofstream(reg) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer]\n"
                            "\"UsePassword\"=dword:00000000\n\"LimitVisited\"=dword:00000000\n";
      start({WREG, "import", reg.string()});
      EXPECT_EQ(finish(), std::optional<int>(1));
      break;
    }
    case Writer::Recorder: {
      const uint16_t port = vqltest::free_port();
      ASSERT_NE(port, 0);
      ASSERT_NO_FATAL_FAILURE(vqltest::write_demo_site(root_, DEMO_SITE, port));
      target = file("HKEY_USERS");
      bytes = damage(target, c.state);
      start({RECSTATION, "--headless"});
      const auto end = Clock::now() + std::chrono::seconds(300);
      while (Clock::now() < end && out().find("video server on TCP port") == std::string::npos &&
             plat::child_running(pid_))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_NE(out().find("video server on TCP port"), std::string::npos) << out() << err();
      ASSERT_EQ(::kill(pid_, SIGTERM), 0);
      EXPECT_EQ(finish(), std::optional<int>(0)) << err();
      break;
    }
    case Writer::Playback: {
      target = file("HKEY_USERS");
      bytes = damage(target, c.state);
      start({REELDESK}, {"QT_QPA_PLATFORM=offscreen"});
      // Its start-up reads (and would make) its recent lists.
      wait_for_a_write(target, bytes);
      ASSERT_NE(window_running("Kos_REELSOLO"), 0u) << err();
      ASSERT_EQ(::kill(pid_, SIGTERM), 0);
      EXPECT_TRUE(finish());
      break;
    }
    case Writer::Keypad: {
      target = file("HKEY_USERS");
      bytes = damage(target, c.state);
      // Local mode: no login dialog waits for an answer.
      start({TILTPAD_BIN, plat::net::computer_name()}, {"QT_QPA_PLATFORM=offscreen"});
      wait_for_a_write(target, bytes);
      const plat::Hwnd h = window_running("#32770");
      ASSERT_NE(h, 0u) << err();
      // Closed as the recorder closes it: its places and texts are written.
      ASSERT_TRUE(plat::post_message(h, plat::WM_CLOSE, 0, 0));
      EXPECT_EQ(finish(), std::optional<int>(0)) << err();
      break;
    }
  }
  EXPECT_EQ(read_text(target), bytes);
  EXPECT_EQ(count(err(), kRefusal), 1) << err();
}

INSTANTIATE_TEST_SUITE_P(
    Writers, RegistryWriters,
    ::testing::Values(WriterCase{"WregSetEmpty", Writer::WregSet, State::Empty},
                      WriterCase{"WregSetDamaged", Writer::WregSet, State::Damaged},
                      WriterCase{"WregImportEmpty", Writer::WregImport, State::Empty},
                      WriterCase{"WregImportDamaged", Writer::WregImport, State::Damaged},
                      WriterCase{"RecorderEmpty", Writer::Recorder, State::Empty},
                      WriterCase{"RecorderDamaged", Writer::Recorder, State::Damaged},
                      WriterCase{"PlaybackEmpty", Writer::Playback, State::Empty},
                      WriterCase{"PlaybackDamaged", Writer::Playback, State::Damaged},
                      WriterCase{"KeypadEmpty", Writer::Keypad, State::Empty},
                      WriterCase{"KeypadDamaged", Writer::Keypad, State::Damaged}),
    [](const ::testing::TestParamInfo<WriterCase>& i) { return std::string(i.param.name); });

}  // namespace
