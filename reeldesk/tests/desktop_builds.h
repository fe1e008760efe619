// The playback program's two builds, as the desktop tests start them.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace vqltest {

struct Build {
  const char* program;  // under reeldesk/ in the build tree
  const char* title;    // the main window's title at start
};

inline const Build kBuilds[] = {{"reeldesk", "Video Player--Local"}, {"reelsolo", "视频播放器--Local"}};

inline void PrintTo(const Build& b, std::ostream* os) { *os << b.program; }

inline std::string build_name(const ::testing::TestParamInfo<Build>& info) { return info.param.program; }

}  // namespace vqltest
