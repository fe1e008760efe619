// The numbers of the texts a program asks for, read from its sources at test
// time: every call that matches one of the given patterns gives the numbers
// written in its first group (a literal, or the two literals of a choice
// such as "mode == 0 ? 76 : 131"). Folders named "tests" and "fuzz" are
// passed over. Header-only.
#pragma once
#include <filesystem>
#include <map>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/temp_root.h"

namespace vqltest {

// The folder of a source file named by __FILE__: the compiler is given the
// sources relative to the build tree's root (or absolute).
inline std::filesystem::path source_folder_of(const char* file) {
  std::filesystem::path p(file);
  if (p.is_relative()) p = binary_dir() / p;
  return std::filesystem::weakly_canonical(p).parent_path();
}

// "where:number" for each number asked for, keyed by the number.
inline std::set<int> text_numbers_in_sources(const std::filesystem::path& folder,
                                             const std::vector<std::string>& patterns,
                                             std::vector<std::string>* where = nullptr) {
  namespace fs = std::filesystem;
  std::vector<std::regex> res;
  for (const std::string& p : patterns) res.emplace_back(p);
  static const std::regex number(R"(\b[0-9]+\b)");
  std::set<int> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory()) {
      const std::string name = it->path().filename().string();
      if (name == "tests" || name == "fuzz") it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string src = ss.str();
    for (const std::regex& re : res) {
      for (auto m = std::sregex_iterator(src.begin(), src.end(), re); m != std::sregex_iterator(); ++m) {
        const std::string args = (*m)[1].str();
        for (auto n = std::sregex_iterator(args.begin(), args.end(), number); n != std::sregex_iterator(); ++n) {
          const int v = std::stoi(n->str());
          if (v <= 0) continue;
          out.insert(v);
          if (where) where->push_back(it->path().filename().string() + ":" + std::to_string(v));
        }
      }
    }
  }
  return out;
}

// A program's string table file ("<number>=<text>" lines, "#" comments), as
// the build compiles it in: number to text ("\n" left as written).
inline std::map<int, std::string> read_string_table(const std::filesystem::path& file) {
  std::map<int, std::string> out;
  std::ifstream in(file, std::ios::binary);
  static const std::regex line_re(R"(^([0-9]+)=(.*)$)");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_match(line, m, line_re)) out.emplace(std::stoi(m[1].str()), m[2].str());
  }
  return out;
}

// The numbers of `asked` that the table lacks or holds empty, as "n n n ".
inline std::string missing_text_numbers(const std::set<int>& asked, const std::map<int, std::string>& table) {
  std::string out;
  for (int n : asked) {
    auto it = table.find(n);
    if (it == table.end() || it->second.empty()) out += std::to_string(n) + " ";
  }
  return out;
}

}  // namespace vqltest
