// Desktop tests of the viewer: the video server on loopback it connects to,
// the demonstration server (the recorder's server library fed the simulated
// camera) on a free port that [Ports] of the test's $VQL_ROOT gives the
// viewer's fixed one; and what the tests read of the viewer's window.
#pragma once
#include <QImage>
#include <cstdio>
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

// The horizontal centres of the menu bar's entries, left to right, read
// from the screen: each entry is a run of text columns darker than the bar
// (a disabled entry's grey text too), entries apart by the bar's padding.
inline std::vector<int> menu_bar_entries(const Desktop& desk, XWindow w) {
  const QImage img = desk.grab(w);
  const QRgb bar = img.pixel(img.width() - 2, 2);
  std::vector<int> centres;
  int run_start = -1, last_dark = -100;
  for (int x = 0; x < img.width(); ++x) {
    bool dark = false;
    // the bar's texts sit in the window's rows 3 to 18
    for (int y = 3; y < 19 && !dark; ++y) dark = qGray(img.pixel(x, y)) + 30 < qGray(bar);
    if (!dark) continue;
    if (x - last_dark > 6) {
      if (run_start >= 0) centres.push_back((run_start + last_dark) / 2);
      run_start = x;
    }
    last_dark = x;
  }
  if (run_start >= 0) centres.push_back((run_start + last_dark) / 2);
  return centres;
}

// "HH:MM:SS" (the status bar's clock) as seconds of the day; -1 for anything else.
inline int clock_seconds(const std::string& t) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(t.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

}  // namespace vqltest
