// The recordings of a recording tree as their finished names read,
// "<L>-<hhmmss>-<hhmmss>-<nnnnn>.AVI": the letter, the start and end (seconds
// of the day) and the frame count. Files still under their working name are
// the unfinished ones.
#pragma once
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace rectest {

struct FinishedName {
  char letter = 0;
  int start_s = 0, end_s = 0;  // seconds of the day
  int frames = 0;
};

// Every file under `base` (none when it does not exist): each with a finished
// name is handed to `found` with what its name reads; the paths of the others
// go into `unfinished` when it is given.
inline void walk_finished(const std::filesystem::path& base, std::vector<std::string>* unfinished,
                          const std::function<void(const std::filesystem::path&, const FinishedName&)>& found) {
  namespace fs = std::filesystem;
  const std::regex finished(R"(([ARS])-(\d{6})-(\d{6})-(\d{5,})\.AVI)");
  if (!fs::exists(base)) return;
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    std::smatch m;
    if (!std::regex_match(name, m, finished)) {
      if (unfinished) unfinished->push_back(e.path().string());
      continue;
    }
    auto secs = [](const std::string& hhmmss) {
      return std::stoi(hhmmss.substr(0, 2)) * 3600 + std::stoi(hhmmss.substr(2, 2)) * 60 +
             std::stoi(hhmmss.substr(4, 2));
    };
    FinishedName f;
    f.letter = m[1].str()[0];
    f.start_s = secs(m[2]);
    f.end_s = secs(m[3]);
    f.frames = std::stoi(m[4]);
    found(e.path(), f);
  }
}

}  // namespace rectest
