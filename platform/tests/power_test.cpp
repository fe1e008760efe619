/*
 * Checks how a power-off or reboot request becomes an argument list, is logged and, in real mode,
 * is started as a process. Each test sets its inputs first, the VQL_POWER variable and
 * platform.ini under a temporary root, then makes the request and compares last_power_request with
 * power-requests.log.
 */
#include "platform/power.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/launch.h"
#include "platform/testing/temp_root.h"

namespace {
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

std::vector<std::string> log_lines(const fs::path& root) {
  std::ifstream f(root / "power-requests.log");
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

class Power : public ::testing::Test {
 protected:
  // A value of "real" inherited from the caller's environment would make the dry-run test start
  // systemctl poweroff on the machine running it.
  void SetUp() override { ::unsetenv("VQL_POWER"); }
  void TearDown() override { ::unsetenv("VQL_POWER"); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next request; a second call replaces the whole file.
  void settings(const std::string& text) { std::ofstream(root_.path() / "platform.ini") << text; }
  vqltest::TempRoot root_;
};

TEST_F(Power, DryRunByDefaultRecordsTheRequestOnly) {
  EXPECT_TRUE(plat::power_dry_run());
  ::setenv("VQL_POWER", "REAL", 1);  // only the exact word switches it
  EXPECT_TRUE(plat::power_dry_run());
  ::unsetenv("VQL_POWER");

  EXPECT_TRUE(plat::power_off());
  auto r = plat::last_power_request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->action, plat::PowerAction::PowerOff);
  EXPECT_EQ(r->argv, (Args{"systemctl", "poweroff"}));
  EXPECT_TRUE(r->dry_run);
  EXPECT_FALSE(r->started);

  EXPECT_TRUE(plat::reboot());
  r = plat::last_power_request();
  EXPECT_EQ(r->action, plat::PowerAction::Reboot);
  EXPECT_EQ(r->argv, (Args{"systemctl", "reboot"}));

  auto lines = log_lines(root_.path());
  ASSERT_EQ(lines.size(), 2u);
  // The stamp takes 20 characters (date 10, blank, time 8, blank), so substr(20) below begins at
  // the action word.
  std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  EXPECT_TRUE(std::regex_search(lines[0], stamp)) << lines[0];
  EXPECT_EQ(lines[0].substr(20), "poweroff dry systemctl poweroff");
  EXPECT_EQ(lines[1].substr(20), "reboot dry systemctl reboot");
}

TEST_F(Power, ConfiguredCommandsAreUsed) {
  // Quotes keep "now please" one argument, and the blanks around the second "=" don't reach the
  // command.
  settings("[Power]\nPowerOffCommand=/sbin/shutdown -h \"now please\"\nRebootCommand = my-reboot --fast\n");
  plat::power_off();
  EXPECT_EQ(plat::last_power_request()->argv, (Args{"/sbin/shutdown", "-h", "now please"}));
  plat::reboot();
  EXPECT_EQ(plat::last_power_request()->argv, (Args{"my-reboot", "--fast"}));
}

TEST_F(Power, RealModeRunsTheCommandWithoutAShell) {
  // The command is the argv-echo helper: it records its arguments and ends.
  settings(std::string("[Power]\nRebootCommand=") + VQL_ARGV_ECHO + " reboot \"$(touch x)\" ;\n");
  ::setenv("VQL_POWER", "real", 1);
  EXPECT_TRUE(plat::reboot());
  auto r = plat::last_power_request();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->dry_run);
  EXPECT_TRUE(r->started);
  ASSERT_GT(r->pid, 0);
  EXPECT_EQ(plat::wait_for_exit(r->pid, 30000), 7);
  std::ifstream f(root_.path() / "argv-echo.out", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string all = ss.str();
  // Records: cwd, program dir, descriptor count, then the arguments.
  std::vector<std::string> rec;
  // Each record ends with a NUL, so empty ones count too and bytes after the last NUL are ignored.
  for (size_t s = 0, i; (i = all.find('\0', s)) != std::string::npos; s = i + 1) rec.push_back(all.substr(s, i - s));
  ASSERT_EQ(rec.size(), 6u);
  // A shell would have replaced $(touch x) and taken the ";" as a separator; here both arrive
  // literally.
  EXPECT_EQ(Args(rec.begin() + 3, rec.end()), (Args{"reboot", "$(touch x)", ";"}));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));

  // A command that cannot start is reported as a failure, and logged.
  settings("[Power]\nPowerOffCommand=/nonexistent/poweroff now\n");
  // VQL_POWER is still "real" here, so a start is attempted.
  EXPECT_FALSE(plat::power_off());
  EXPECT_FALSE(plat::last_power_request()->started);
  auto lines = log_lines(root_.path());
  // The reboot above wrote the first line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(20), "poweroff failed /nonexistent/poweroff now");
}

}  // namespace
