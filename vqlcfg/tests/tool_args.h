// What the tool stand-in (helpers/tool_standin.cpp) wrote of how it was
// started: its folder, then its arguments, each ended by NUL.
#pragma once
#include <string>
#include <vector>

namespace vqlcfgtest {

inline std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

}  // namespace vqlcfgtest
