// The start every program makes: a write to a pipe whose reader went away is
// an error the write returns, never the end of the program; and every
// program with a main in the tree makes that start first.
#include "platform/program_start.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(ProgramStart, AWriteToAPipeWithoutReaderFailsAndIsHandledWhereItHappens) {
  plat::start_program();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // The raw write: EPIPE, and this process goes on.
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  // Through a stream: false, the stream's error cleared for the next try.
  std::FILE* f = ::fdopen(fds[1], "w");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(plat::write_output(f, "a line\n"));
  EXPECT_FALSE(std::ferror(f));
  EXPECT_FALSE(plat::write_output(f, "another\n"));
  std::fclose(f);
}

TEST(ProgramStart, AToolWhoseOutputCouldNotBeWrittenFails) {
  plat::start_program();
  // Standard output into a pipe without reader, for the time of the call.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  std::fputs("the result\n", stdout);
  testing::internal::CaptureStderr();
  const int failed = plat::finish_output("tool", 0);
  const std::string said = testing::internal::GetCapturedStderr();
  std::clearerr(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(failed, 1);
  // Why, as far as the stream still knows it.
  EXPECT_EQ(said.rfind("tool: standard output could not be written: ", 0), 0u) << said;
  // Written: the tool's own code.
  EXPECT_EQ(plat::finish_output("tool", 3), 3);
}

// Every main of the tree (programs, tools, test helpers, benchmarks) starts
// with the platform's start, before anything can write.
TEST(ProgramStart, EveryMainOfTheTreeStartsWithIt) {
  const std::regex main_start(R"(\nint main\([^)]*\)\s*\{\s*plat::start_program\(\);)");
  const std::regex any_main(R"(\nint main\()");
  int mains = 0;
  for (const auto& e : fs::recursive_directory_iterator(VQL_SOURCE_DIR)) {
    const std::string p = e.path().string();
    if (p.find("/build/") != std::string::npos || p.find("/.git/") != std::string::npos) continue;
    if (!e.is_regular_file() || e.path().extension() != ".cpp") continue;
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = "\n" + ss.str();
    if (!std::regex_search(text, any_main)) continue;
    ++mains;
    EXPECT_TRUE(std::regex_search(text, main_start)) << p;
  }
  EXPECT_GT(mains, 30);
}

}  // namespace
