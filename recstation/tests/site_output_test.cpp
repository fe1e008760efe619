// The headless recorder's output read through a pipe whose reader goes away
// after the first lines, as `recstation --headless | head` does: the
// recorder records on, says once in its error log that its output is
// dropped, and a SIGTERM still ends it in order with every file named. And
// the recorder started with its standard output closed (`>&-`): no file it
// opens takes the output's place, and it records and ends the same.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recstation/tests/stop_run_support.h"

extern char** environ;

namespace {

using namespace siterun;

class SiteOutput : public SiteStop {
 protected:
  // Starts the recorder with its standard output into a pipe, the read end
  // staying with the test; with read_end null, with its standard output
  // closed.
  void start(int* read_end) {
    int fds[2] = {-1, -1};
    if (read_end) {
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    }
    const std::string err = (root_.path() / "recstation.err").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (read_end)
      posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    else
      posix_spawn_file_actions_addclose(&fa, 1);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env{"VQL_CLOCK_RATE=60"};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "VQL_CLOCK_RATE=", 15) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = RECSTATION, headless = "--headless";
    char* argv[] = {program.data(), headless.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, RECSTATION, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (read_end) ::close(fds[1]);
    ASSERT_EQ(rc, 0);
    pid_ = pid;
    if (read_end) *read_end = fds[0];
  }

  // The count of finished recordings in the tree.
  int finished_files() {
    int n = 0;
    rectest::walk_finished(root_.path() / "D" / "Vql-Video" / "Image", nullptr,
                           [&](const fs::path&, const rectest::FinishedName&) { ++n; });
    return n;
  }

  // Whether the child runs; once it has ended, exit_code_ holds how.
  bool alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // Waits for the child's end for up to `seconds`: its exit code, or -1.
  int wait_end(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (alive() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    return alive() ? -1 : exit_code_;
  }
  int exit_code_ = -1;

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    SiteStop::TearDown();
  }
};

TEST_F(SiteOutput, AClosedOutputIsDroppedAndTheRecorderRecordsOnAndEndsInOrder) {
  constexpr int kCameras = 4;
  // Files change every clock minute: a real second at sixty times.
  ASSERT_TRUE(rectest::write_all_day_cameras(kCameras, port_, 25, 1));
  std::ofstream(root_.path() / "simhw.ini", std::ios::binary | std::ios::trunc) << rectest::sim_cards_ini(kCameras);
  int out = -1;
  ASSERT_NO_FATAL_FAILURE(start(&out));
  // The first lines: the port, and every camera's first file.
  std::string text;
  const auto end = std::chrono::steady_clock::now() + 300s;
  while (count(text, " records into ") < kCameras && std::chrono::steady_clock::now() < end) {
    char buf[4096];
    const ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  ASSERT_GE(count(text, " records into "), kCameras) << text << read_text(root_.path() / "recstation.err");
  EXPECT_EQ(count(text, "video server on TCP port"), 1) << text;
  // The reader goes away.
  ::close(out);
  // Recording goes on through file changes, whose lines cannot be written.
  const int before = finished_files();
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (finished_files() < before + 2 * kCameras && std::chrono::steady_clock::now() < deadline &&
         alive())
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(alive()) << "ended with " << exit_code_ << "\n" << read_text(root_.path() / "recstation.err");
  ASSERT_GE(finished_files(), before + 2 * kCameras);
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(wait_end(180), 0) << read_text(root_.path() / "recstation.err");
  expect_every_file_named();
  const std::string journal = read_text(root_.path() / "C" / "Windows" / "Fonts" / "Sys" / "Operate1.Drv");
  EXPECT_EQ(count(journal, "Recorder closed."), 1) << journal;
  const std::string errors = read_text(root_.path() / "C" / "Vql-Video" / "Error.txt");
  EXPECT_EQ(count(errors, "The standard output cannot be written (Broken pipe); its lines are dropped and "
                          "recording goes on."),
            1)
      << errors << read_text(root_.path() / "recstation.err");
}

TEST_F(SiteOutput, AClosedOutputAtStartLeavesTheRecorderFilesItsOwn) {
  constexpr int kCameras = 4;
  ASSERT_TRUE(rectest::write_all_day_cameras(kCameras, port_, 25, 1));
  std::ofstream(root_.path() / "simhw.ini", std::ios::binary | std::ios::trunc) << rectest::sim_cards_ini(kCameras);
  ASSERT_NO_FATAL_FAILURE(start(nullptr));
  // Recording through file changes, whose headless lines have nowhere to go.
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (finished_files() < 2 * kCameras && std::chrono::steady_clock::now() < deadline && alive())
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(alive()) << "ended with " << exit_code_ << "\n" << read_text(root_.path() / "recstation.err");
  ASSERT_GE(finished_files(), 2 * kCameras);
  // The output's place holds the null device, and no file the recorder
  // keeps open (its instance lock among them) holds a headless line.
  const fs::path fds = "/proc/" + std::to_string(pid_) + "/fd";
  EXPECT_EQ(fs::read_symlink(fds / "1").string(), "/dev/null");
  int locks = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(fds, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code lec;
    const fs::path target = fs::read_symlink(it->path(), lec);
    if (lec || target.filename().string().rfind("lock-", 0) != 0) continue;
    ++locks;
    const std::string held = read_text(target);
    EXPECT_EQ(count(held, " records into "), 0) << target << "\n" << held;
    EXPECT_EQ(count(held, "video server on TCP port"), 0) << target << "\n" << held;
  }
  EXPECT_GT(locks, 0);
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(wait_end(180), 0) << read_text(root_.path() / "recstation.err");
  expect_every_file_named();
  const std::string journal = read_text(root_.path() / "C" / "Windows" / "Fonts" / "Sys" / "Operate1.Drv");
  EXPECT_EQ(count(journal, "Recorder closed."), 1) << journal;
}

}  // namespace
