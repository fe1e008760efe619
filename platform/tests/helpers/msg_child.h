// For the message, timer and instance-lock tests: a private runtime folder for
// the whole test program (children inherit it through $VQL_RUNTIME_DIR), and
// child processes started with an argv (posix_spawn, never a shell) whose
// standard output is read line by line.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace msgtest {

// Set before main, so that the platform's runtime folder is private to this
// program run; removed at exit.
struct RuntimeFolder {
  std::string base;
  RuntimeFolder() {
    for (const char* dir : {"/dev/shm", "/tmp"}) {
      std::string tmpl = std::string(dir) + "/vqlmsg-XXXXXX";
      if (char* d = ::mkdtemp(tmpl.data())) {
        base = d;
        ::setenv("VQL_RUNTIME_DIR", (base + "/run").c_str(), 1);
        break;
      }
    }
  }
  ~RuntimeFolder() {
    std::error_code ec;
    if (!base.empty()) std::filesystem::remove_all(base, ec);
  }
  std::string run() const { return base + "/run"; }
};
inline RuntimeFolder g_runtime;

class Child {
 public:
  // Starts argv[0] with argv; its stdout comes to us, and its stdin from a pipe
  // we hold when with_stdin is set.
  explicit Child(const std::vector<std::string>& argv, bool with_stdin = false) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    int in[2] = {-1, -1};
    if (with_stdin && ::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (with_stdin) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = out[0];
    if (with_stdin) {
      ::close(in[0]);
      in_ = in[1];
    }
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) ::close(out_);
    close_stdin();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of its output (without the newline), waiting at most
  // timeout in real time; nullopt on timeout or end of output.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[4096];
      ssize_t n = ::read(out_, tmp, sizeof tmp);
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  void say(const std::string& s) {
    if (in_ >= 0) [[maybe_unused]] auto n = ::write(in_, s.data(), s.size());
  }
  void close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  void kill9() { ::kill(pid_, SIGKILL); }

  // Waits for the end; the exit code, or 128 + signal.
  int wait() {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  bool reaped_ = false;
  std::string buf_;
};

}  // namespace msgtest
