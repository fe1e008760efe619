// Small counts the library's tests compare: occurrences of a text in a log,
// and the threads of the test's own process.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

namespace enctest {

inline size_t count_of(const std::string& s, const std::string& text) {
  size_t n = 0;
  for (size_t at = 0; (at = s.find(text, at)) != std::string::npos; at += text.size()) ++n;
  return n;
}

inline size_t threads_of_process() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace enctest
