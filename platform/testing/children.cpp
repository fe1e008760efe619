/*
 * Reads what child programs wrote, finds a port for one to serve on, and runs the site script to
 * its end before the test goes on.
 */
#include "platform/testing/children.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/launch.h"
#include "platform/net.h"

namespace vqltest {

std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

uint16_t free_port() {
  auto s = plat::net::Socket::tcp();
  // Port 0 lets the system choose; local_port() then tells which.
  if (!s || !s->bind("127.0.0.1", 0)) return 0;
  return s->local_port();
}

void write_demo_site(const TempRoot& root, const std::string& script, uint16_t port) {
  plat::SpawnOptions o;
  o.extra_env = {"VQL_BUILD_DIR=" + binary_dir().string()};
  o.stdout_path = (root.path() / "site.txt").string();
  // One file for both streams, so the failure text holds errors too.
  o.stderr_path = o.stdout_path;
  auto pid = plat::spawn_process({script, "--port", std::to_string(port)}, o);
  ASSERT_TRUE(pid);
  ASSERT_EQ(plat::wait_for_exit(*pid, 60000), std::optional<int>(0)) << read_text(root.path() / "site.txt");
}

}  // namespace vqltest
