// The site the recorder takes its snapshots on in the photo manager's tests:
// the demonstration site (tools/demo-site) under the test's root, the video
// server on a free loopback port, and a kept layout that logs its operator
// in with cameras 1 to 4 in their panes (recstation-site kept-layout 4).
#pragma once
#include <gtest/gtest.h>

#include "platform/testing/children.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"

namespace snapshelftest {

// Call inside ASSERT_NO_FATAL_FAILURE.
inline void write_recorder_site(const vqltest::TempRoot& root) {
  const uint16_t port = vqltest::free_port();
  ASSERT_NE(port, 0);
  ASSERT_NO_FATAL_FAILURE(vqltest::write_demo_site(root, DEMO_SITE, port));
  auto kept = vqltest::run_program(
      {(vqltest::binary_dir() / "recstation" / "recstation-site").string(), "kept-layout", "4"});
  ASSERT_EQ(kept.exit_code, 0) << kept.output;
}

// The program that runs the recorder and takes its snapshots.
inline std::string snapshots_program() { return (vqltest::binary_dir() / "snapshelf" / "snapshelf-snapshots").string(); }

}  // namespace snapshelftest
