// The playback program's two builds, as the desktop tests start them.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace vqltest {

struct Build {
  const char* program;  // under reeldesk/ in the build tree
  const char* title;    // the main window's title at start
};

inline const Build kBuilds[] = {{"reeldesk", "Video Player--Local"}, {"reelsolo", "视频播放器--Local"}};

inline void PrintTo(const Build& b, std::ostream* os) { *os << b.program; }

inline std::string build_name(const ::testing::TestParamInfo<Build>& info) { return info.param.program; }

// What a user does to the list around a run of rows: Reset (the whole day
// again) or Magnify (the time around the current row).
enum class ListAction { Reset, Magnify };
inline const char* name(ListAction a) { return a == ListAction::Reset ? "Reset" : "Magnify"; }
// Parameters of a test run on each build with each action, named "reeldesk_Reset".
using BuildAndAction = std::tuple<Build, ListAction>;
inline std::string build_and_action_name(const ::testing::TestParamInfo<BuildAndAction>& info) {
  return std::string(std::get<0>(info.param).program) + "_" + name(std::get<1>(info.param));
}

}  // namespace vqltest
