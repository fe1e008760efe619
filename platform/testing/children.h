// For tests that run real child programs beside them: the files the children
// write, a loopback port for a child to serve on, and the demonstration site
// (tools/demo-site) a recorder child runs on.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/testing/temp_root.h"

namespace vqltest {

// The whole file as bytes; "" when it cannot be read.
std::string read_text(const std::filesystem::path& p);

// A loopback TCP port that is free now (the child binds it a moment later);
// 0 when none could be had.
uint16_t free_port();

// Writes the demonstration site under the test's root with the site script
// (tools/demo-site), which takes its programs from the build folder, the video
// server on `port`. Its output goes to <root>/site.txt. A fatal test failure,
// with that output, when it did not end with 0 within a minute; call it
// inside ASSERT_NO_FATAL_FAILURE.
void write_demo_site(const TempRoot& root, const std::string& script, uint16_t port);

}  // namespace vqltest
