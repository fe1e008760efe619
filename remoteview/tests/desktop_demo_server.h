// Desktop tests of the viewer: the video server on loopback it connects to,
// the demonstration server (the recorder's server library fed the simulated
// camera) on a free port that [Ports] of the test's $VQL_ROOT gives the
// viewer's fixed one.
#pragma once
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/children.h"
#include "platform/testing/desktop.h"
#include "remoteview/app/remote_client.h"

namespace vqltest {

// Starts it with `more` words after its port and time, and waits until it
// listens. Call inside ASSERT_NO_FATAL_FAILURE.
inline void start_demo_server(const Desktop& desk, const TempRoot& root, std::unique_ptr<DesktopProgram>& server,
                              const std::vector<std::string>& more = {}) {
  const int port = free_port();
  ASSERT_NE(port, 0);
  {
    std::ofstream out(root.path() / "platform.ini", std::ios::binary);
    out << "[Ports]\r\n" << remoteview::VideoLinkPort << "=" << port << "\r\n";
  }
  std::vector<std::string> argv{program_path("remoteview/remoteview-demo-server"),
                                std::to_string(remoteview::VideoLinkPort), "86400"};
  argv.insert(argv.end(), more.begin(), more.end());
  server = std::make_unique<DesktopProgram>(desk, argv);
  ASSERT_TRUE(wait_until([&] { return server->output().find("PORT ") != std::string::npos || !server->running(); }));
  ASSERT_EQ(server->output(), "PORT " + std::to_string(port) + "\n");
}

}  // namespace vqltest
