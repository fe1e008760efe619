// The project's own files speak of the system as its developers build it:
// code, comments, documents and tests never point at a design document's
// "Parts", its section numbers or the document itself. This test reads every
// text file of the source tree and lists each line that still does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Wording {
  const char* what;
  std::regex pattern;
};

const std::vector<Wording>& wordings() {
  static const std::vector<Wording> w = {
      {"a document's Parts", std::regex(R"(\b(the|a|its|those|these|which|what) Parts?\b)")},
      {"a section number", std::regex(R"(\bParts? [0-9]+\.[0-9]+)")},
      // (The class [c] keeps this file from spelling the word it looks for.)
      {"the design document itself", std::regex(R"(\b[Ss]pe[c]ification\b|\bthe spe[c]\b|\bspe[c]'s\b)")},
      {"a piece file", std::regex(R"(\bpiece-0[0-9]\.md\b)")},
  };
  return w;
}

bool skipped_folder(const fs::path& p) {
  const std::string name = p.filename().string();
  return name.empty() || name[0] == '.' || name.rfind("build", 0) == 0 || name == "corpus" ||
         name == "screenshots";
}

bool text_file(const std::string& content) { return content.find('\0') == std::string::npos; }

TEST(OwnWords, NoFileSpeaksOfADesignDocument) {
  const fs::path root = VQL_SOURCE_DIR;
  const fs::path self = fs::path(__FILE__).filename();
  std::vector<std::string> found;
  size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory()) {
      if (skipped_folder(it->path())) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->path().filename() == self) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text_file(content)) continue;
    ++files;
    size_t line_no = 0, start = 0;
    while (start <= content.size()) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      const std::string line = content.substr(start, end - start);
      ++line_no;
      for (const auto& w : wordings())
        if (std::regex_search(line, w.pattern))
          found.push_back(fs::relative(it->path(), root).string() + ":" + std::to_string(line_no) + ": " +
                          w.what + ": " + line);
      start = end + 1;
    }
  }
  EXPECT_GT(files, 100u) << "the source tree was not found at " << root;
  std::string list;
  for (const auto& f : found) list += "  " + f + "\n";
  EXPECT_TRUE(found.empty()) << "lines that speak of a design document instead of the system:\n" << list;
}

}  // namespace
