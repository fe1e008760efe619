#include "platform/launch.h"
#include "platform/testing/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/error_codes.h"
#include "platform/testing/temp_root.h"

namespace {
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

struct SplitCase {
  const char* line;
  Args want;
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  const SplitCase cases[] = {
      {"prog a b c", {"prog", "a", "b", "c"}},
      {"C:\\Vql-Video\\Reeldesk.exe 123 1325 4 SUPER USER",
       {"C:\\Vql-Video\\Reeldesk.exe", "123", "1325", "4", "SUPER", "USER"}},
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      {"C:\\dir\\x.exe a\\b \\\\server\\share", {"C:\\dir\\x.exe", "a\\b", "\\\\server\\share"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\"b", {"p", "a\"b"}},                 // \"     -> "
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},         // \\"    -> \ and the quote groups
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},           // \\\"   -> \"
      {"p a\\\\\\\\\"b\"", {"p", "a\\\\b"}},       // \\\\"  -> \\ and the quote groups
      {"p a\\\\b", {"p", "a\\\\b"}},               // backslashes not before a quote stay
      {"p \"\"", {"p", ""}},                       // an empty argument
      {"p \"a\"\"b\"", {"p", "a\"b"}},             // "" inside quotes
      {"p a\"b c\"d", {"p", "ab cd"}},             // quotes inside a word
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"\"unterminated prog", {"unterminated prog"}},
      {"  p\t\ta  \tb  ", {"p", "a", "b"}},
      {"rundll32.exe shell32.dll,Control_RunDLL VqlCfg.cpl",
       {"rundll32.exe", "shell32.dll,Control_RunDLL", "VqlCfg.cpl"}},
      {"C:\\a\\\"b c\" d", {"C:\\a\\\"b", "c d"}},  // no escapes in the program word
      {"", {}},
      {" \t ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::split_command_line(c.line), c.want) << c.line;
  EXPECT_EQ(plat::split_arguments("a \"b c\" d\\\"e"), (Args{"a", "b c", "d\"e"}));
  EXPECT_TRUE(plat::split_arguments("").empty());
}

struct Echo {
  std::string cwd, program_dir;
  int extra_fds = -1;
  Args args;
};

// Waits for the child and reads what argv-echo wrote.
Echo run_and_read(std::optional<int> pid, const fs::path& root) {
  Echo e;
  EXPECT_TRUE(pid.has_value());
  if (!pid) return e;
  EXPECT_EQ(plat::wait_for_exit(*pid, 30000), 7);
  std::ifstream f(root / "argv-echo.out", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string all = ss.str();
  std::vector<std::string> rec;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == '\0') {
      rec.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  EXPECT_GE(rec.size(), 3u);
  if (rec.size() < 3) return e;
  e.cwd = rec[0];
  e.program_dir = rec[1];
  e.extra_fds = std::stoi(rec[2]);
  e.args.assign(rec.begin() + 3, rec.end());
  fs::remove(root / "argv-echo.out");
  return e;
}

class Launch : public ::testing::Test {
 protected:
  void TearDown() override {
    plat::register_program("Reeldesk.exe", "");
    ::unsetenv("VQL_BIN_DIR");
  }
  vqltest::TempRoot root_;
};

TEST_F(Launch, ReeldeskGetsExactlyItsArguments) {
  plat::register_program("Reeldesk.exe", VQL_ARGV_ECHO);
  // A descriptor without close-on-exec must not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto e = run_and_read(plat::win_exec("C:\\Vql-Video\\Reeldesk.exe 123 1325 4 SUPER USER"), root_.path());
  ::close(leaky);
  EXPECT_EQ(e.args, (Args{"123", "1325", "4", "SUPER", "USER"}));
  EXPECT_EQ(e.program_dir, "C:\\Vql-Video");
  EXPECT_EQ(e.extra_fds, 0);

  // Quoting survives the trip; shell characters are plain text.
  e = run_and_read(plat::win_exec("\"C:\\Program Files\\REELDESK.EXE\" \"a b\" c\\\"d ;$(x) `y` *"),
                   root_.path());
  EXPECT_EQ(e.args, (Args{"a b", "c\"d", ";$(x)", "`y`", "*"}));
  EXPECT_EQ(e.program_dir, "C:\\Program Files");
}

// An argument list reaches the program as it stands: blanks, quotes and
// backslashes in one argument are never split or unquoted.
TEST_F(Launch, ExecProgramPassesTheArgumentListUnchanged) {
  plat::register_program("Reeldesk.exe", VQL_ARGV_ECHO);
  auto e = run_and_read(plat::exec_program("C:\\Tools dir\\Reeldesk.exe", {"Night Shift", "a\\\"b", "", "$(x)"}),
                        root_.path());
  EXPECT_EQ(e.args, (Args{"Night Shift", "a\\\"b", "", "$(x)"}));
  EXPECT_EQ(e.program_dir, "C:\\Tools dir");
  EXPECT_FALSE(plat::exec_program("", {"x"}));
  EXPECT_FALSE(plat::exec_program("C:\\Nowhere\\NotAProgram.exe", {}));
}

// A program that cannot start says why as WinExec does; a start clears it.
TEST_F(Launch, AStartThatFailsSaysWhyAsWinExecDoes) {
  const fs::path bin = root_.path() / "bin";
  fs::create_directories(bin);
  const auto file = [&](const char* name, const std::string& text, fs::perms mode) {
    std::ofstream(bin / name, std::ios::binary) << text;
    fs::permissions(bin / name, mode);
    plat::register_program(std::string(name) + ".exe", (bin / name).string());
  };
  // A script whose interpreter may not be run.
  file("text", "not a program\n", fs::perms::owner_read | fs::perms::owner_write);
  file("plain", "#!" + (bin / "text").string() + "\n", fs::perms::owner_all);
  file("garbage", std::string("\x7f" "ELF\x01\x02 no program", 12), fs::perms::owner_all);
  plat::register_program("Gone.exe", (bin / "gone").string());
  plat::register_program("Reeldesk.exe", VQL_ARGV_ECHO);
  const struct {
    const char* program;
    const char* dir;
    uint32_t error;
  } cases[] = {
      {"", "", plat::kErrorFileNotFound},
      {"C:\\Nowhere\\NotAProgram.exe", "", plat::kErrorFileNotFound},
      {"C:\\Vql-Video\\Gone.exe", "", plat::kErrorFileNotFound},
      {"C:\\Vql-Video\\Text.exe", "", plat::kErrorFileNotFound},  // no execute right: no program
      {"C:\\Vql-Video\\Plain.exe", "", plat::kErrorAccessDenied},
      {"C:\\Vql-Video\\Garbage.exe", "", plat::kErrorBadFormat},
      {"C:\\Vql-Video\\Reeldesk.exe", "C:\\No Such Folder", plat::kErrorPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " in " + c.dir);
    uint32_t error = 12345;
    EXPECT_FALSE(plat::exec_program(c.program, {}, c.dir, std::nullopt, &error));
    EXPECT_EQ(error, c.error);
  }
  uint32_t error = 12345;
  const auto pid = plat::exec_program("C:\\Vql-Video\\Reeldesk.exe", {"x"}, "", std::nullopt, &error);
  EXPECT_EQ(error, 0u);
  run_and_read(pid, root_.path());
  for (const char* name : {"Text.exe", "Plain.exe", "Garbage.exe", "Gone.exe"}) plat::register_program(name, "");
}

// A program given a secret on its input that ends before reading it leaves
// the program that started it running (no broken pipe reaches it).
TEST_F(Launch, AProgramThatEndsWithoutReadingItsSecretLeavesItsStarterAlone) {
  plat::register_program("Quick.exe", "/bin/true");
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(plat::exec_program("Quick.exe", {}, "", std::string("s3cret")));
  // Still here, and the secret still reaches a program that reads it.
  plat::register_program("Reeldesk.exe", VQL_ARGV_ECHO);
  auto e = run_and_read(plat::exec_program("Reeldesk.exe", {"x"}, "", std::string("pw")), root_.path());
  EXPECT_EQ(e.args, (Args{"x"}));
  plat::register_program("Quick.exe", "");
}

TEST_F(Launch, ProgramNamesResolveWithoutRegardToCaseFolderOrExe) {
  plat::register_program("reeldesk", VQL_ARGV_ECHO);
  for (const char* name : {"Reeldesk.exe", "REELDESK.EXE", "reeldesk", "C:\\Vql-Video\\ReelDesk.Exe",
                           "c:/vql-video/reeldesk.exe"})
    EXPECT_EQ(plat::resolve_program(name), std::optional<std::string>(VQL_ARGV_ECHO)) << name;
  for (const char* name : {"Nosuch.exe", "", "C:\\Vql-Video\\", "Reeldesk.exe.bak"})
    EXPECT_FALSE(plat::resolve_program(name)) << name;
  EXPECT_FALSE(plat::win_exec(""));
  EXPECT_FALSE(plat::win_exec("C:\\Vql-Video\\Nosuch.exe 1 2"));
  // A mapping to a binary that does not exist fails cleanly too.
  plat::register_program("reeldesk", "/nonexistent/reeldesk");
  EXPECT_FALSE(plat::win_exec("Reeldesk.exe 1"));
}

TEST_F(Launch, BuiltInTableFindsBinariesInTheBinFolder) {
  // Every program the system starts has an entry; with $VQL_BIN_DIR holding a
  // binary of that name the launcher starts it.
  fs::path bin = root_.path() / "bin";
  fs::create_directories(bin);
  ::setenv("VQL_BIN_DIR", bin.c_str(), 1);
  const std::pair<const char*, const char*> names[] = {
      {"C:\\Vql-Video\\Housekeeping.exe Kos", "housekeeping"},
      {"REELSOLO.EXE", "reelsolo"},
      {"C:\\Vql-Video\\Tiltpad.exe HOST1", "tiltpad"},
      {"C:\\Vql-Video\\TiltpadServer.exe", "tiltpadserver"},
      {"C:\\Vql-Video\\Sirenline.exe 77", "sirenline"},
      {"VqlCfg.exe", "vqlcfg"},
  };
  for (auto& [line, binary] : names) {
    fs::create_symlink(VQL_ARGV_ECHO, bin / binary);
    auto argv = plat::split_command_line(line);
    auto e = run_and_read(plat::win_exec(line), root_.path());
    EXPECT_EQ(e.args, Args(argv.begin() + 1, argv.end())) << line;
  }
}

TEST_F(Launch, ShellExecuteUsesTheSettingsTableAndStartsInTheFolder) {
  root_.make_drive('C');
  fs::create_directories(root_.path() / "C" / "Vql-Video");
  std::ofstream(root_.path() / "platform.ini") << "[Programs]\r\nSnapshelf.Exe = " << VQL_ARGV_ECHO << "\r\n";
  auto e = run_and_read(plat::shell_execute("Snapshelf.Exe", "", "C:\\Vql-Video"), root_.path());
  EXPECT_TRUE(e.args.empty());
  EXPECT_EQ(fs::path(e.cwd), root_.path() / "C" / "Vql-Video");
  EXPECT_EQ(e.program_dir, "C:\\Vql-Video");

  e = run_and_read(plat::shell_execute("snapshelf.exe", "one \"two three\"", ""), root_.path());
  EXPECT_EQ(e.args, (Args{"one", "two three"}));
  // A folder that does not exist or is unsafe starts nothing.
  EXPECT_FALSE(plat::shell_execute("Snapshelf.Exe", "", "C:\\NoSuchFolder"));
  EXPECT_FALSE(plat::shell_execute("Snapshelf.Exe", "", "C:\\..\\.."));
}

TEST_F(Launch, ARunningChildIsAskedToEndAndAnEndedOneIsLeftAlone) {
  auto pid = plat::spawn_process({"sleep", "600"});
  ASSERT_TRUE(pid);
  EXPECT_TRUE(plat::child_running(*pid));
  EXPECT_TRUE(plat::end_child(*pid));
  EXPECT_EQ(plat::wait_for_exit(*pid, 60000), 128 + SIGTERM);
  EXPECT_FALSE(plat::end_child(*pid));
  EXPECT_FALSE(plat::end_child(1));  // not ours
}

// A child that ignores the request to end, and what it started, are
// killed with its group.
TEST_F(Launch, AChildThatIgnoresTheRequestToEndIsKilledWithItsGroup) {
  const fs::path child_file = root_.path() / "child.pid";
  plat::SpawnOptions o;
  o.own_process_group = true;
  auto pid = plat::spawn_process(
      {"sh", "-c", "trap '' TERM; sleep 600 & echo $! > " + child_file.string() + "; wait; wait"}, o);
  ASSERT_TRUE(pid);
  int child = 0;
  for (int i = 0; i < 60000 && child <= 0; ++i) {
    std::ifstream in(child_file);
    in >> child;
    if (child <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(plat::end_child(*pid));
  EXPECT_FALSE(plat::wait_for_exit(*pid, 300));  // it goes on
  EXPECT_TRUE(plat::child_running(*pid));
  EXPECT_TRUE(plat::kill_child(*pid));
  EXPECT_EQ(plat::wait_for_exit(*pid, 60000), 128 + SIGKILL);
  // The sleep it started went with it (its zombie, if any, is init's to reap).
  auto gone = [child] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
  };
  for (int i = 0; i < 60000 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(gone());
  EXPECT_FALSE(plat::kill_child(*pid));  // ended: left alone
  EXPECT_FALSE(plat::kill_child(1));     // not ours
}

// A child that ended by itself, leaving a worker of its group that ignores
// the request to end: what is left of its group is found, asked to end and
// killed after the grace; a child without a group of its own is the child
// alone.
TEST_F(Launch, WhatAnEndedChildLeftInItsGroupIsEndedWithIt) {
  const fs::path child_file = root_.path() / "worker.pid";
  plat::SpawnOptions o;
  o.own_process_group = true;
  auto pid = plat::spawn_process({"sh", "-c", "(trap '' TERM; exec sleep 600) & echo $! > " + child_file.string()}, o);
  ASSERT_TRUE(pid);
  ASSERT_EQ(plat::wait_for_exit(*pid, 60000), 0);
  int worker = 0;
  std::ifstream(child_file) >> worker;
  ASSERT_GT(worker, 0);
  ASSERT_EQ(::kill(worker, 0), 0);
  EXPECT_FALSE(plat::child_running(*pid));
  EXPECT_TRUE(plat::group_running(*pid));
  plat::end_groups({*pid}, 200);
  for (int i = 0; i < 60000 && !vqltest::no_longer_running(worker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(vqltest::no_longer_running(worker));
  if (!vqltest::no_longer_running(worker)) ::kill(worker, SIGKILL);
  // Without a group of its own: nothing is left of an ended child.
  auto alone = plat::spawn_process({"true"});
  ASSERT_TRUE(alone);
  ASSERT_EQ(plat::wait_for_exit(*alone, 60000), 0);
  EXPECT_FALSE(plat::group_running(*alone));
  EXPECT_FALSE(plat::end_group(*alone));
  EXPECT_FALSE(plat::group_running(1));  // not ours
}

TEST_F(Launch, ChildrenAreReapedAndOtherChildrenAreLeftAlone) {
  plat::register_program("Reeldesk.exe", VQL_ARGV_ECHO);
  // A child that other code started and waits for itself.
  pid_t own = -1;
  char* argv[] = {const_cast<char*>("true"), nullptr};
  ASSERT_EQ(::posix_spawnp(&own, "true", nullptr, nullptr, argv, environ), 0);

  auto pid = plat::win_exec("Reeldesk.exe x");
  ASSERT_TRUE(pid);
  EXPECT_EQ(plat::wait_for_exit(*pid, 30000), 7);
  EXPECT_FALSE(plat::child_running(*pid));
  // Reaped: no zombie remains.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*pid)));

  int status = 0;
  EXPECT_EQ(::waitpid(own, &status, 0), own);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A pid never started here is not waited for.
  EXPECT_FALSE(plat::wait_for_exit(own, 10));
}

TEST_F(Launch, SpawnProcessRedirectsOutputAndSearchesThePath) {
  fs::path out = root_.path() / "out.txt";
  plat::SpawnOptions o;
  o.stdout_path = out.string();
  o.extra_env = {"VQL_LAUNCH_PROBE=hello world"};
  auto pid = plat::spawn_process({"printenv", "VQL_LAUNCH_PROBE"}, o);
  ASSERT_TRUE(pid);
  EXPECT_EQ(plat::wait_for_exit(*pid, 30000), 0);
  std::ifstream f(out);
  std::string line;
  std::getline(f, line);
  EXPECT_EQ(line, "hello world");
  EXPECT_FALSE(plat::spawn_process({"/nonexistent/program"}));
  EXPECT_FALSE(plat::spawn_process({}));
}

// A stream thrown away to the null device starts the program (the device is
// no log of the caller's), while the other stream still goes to its log.
TEST_F(Launch, SpawnProcessThrowsAStreamAwayToTheNullDevice) {
  const fs::path err = root_.path() / "err.txt";
  for (const bool null_out : {true, false}) {
    SCOPED_TRACE(null_out ? "output thrown away" : "errors thrown away");
    plat::SpawnOptions o;
    o.stdout_path = null_out ? "/dev/null" : err.string();
    o.stderr_path = null_out ? err.string() : "/dev/null";
    auto pid = plat::spawn_process({"sh", "-c", "echo out; echo err >&2"}, o);
    ASSERT_TRUE(pid);
    EXPECT_EQ(plat::wait_for_exit(*pid, 30000), 0);
    std::ifstream f(err);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, null_out ? "err" : "out");
  }
}

}  // namespace
