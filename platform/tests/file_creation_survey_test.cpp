// The survey of the ways product code makes files: every file a program
// names itself is made and written through the platform's file layer
// (platform/files.h), which follows no link and refuses what must not stand
// in a file's place. This test reads every source of the product and lists
// each other way of making a file that remains; it fails while one does.
//
// Product code is what the programs and libraries are built from. Left out:
// the tests and fuzz targets, the benchmarks, the test helpers, the layer
// itself, and the tools that make test fixtures, demonstrations, screenshots
// or build files (named below one by one, with why).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Form {
  const char* what;
  std::regex pattern;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> f = {
      {"std::ofstream", std::regex(R"(\b(std::)?(basic_)?ofstream\b)")},
      {"std::fstream", std::regex(R"(\b(std::)?(basic_)?fstream\b)")},
      {"fopen for writing", std::regex(R"(\b(fopen|fopen64|freopen)\s*\([^;]*,\s*"[^"]*[wa+])")},
      {"open with O_CREAT", std::regex(R"(\bO_(CREAT|TMPFILE)\b)")},
      {"creat()", std::regex(R"(\bcreat\s*\()")},
      {"QSaveFile", std::regex(R"(\bQSaveFile\b)")},
      {"QFile for writing",
       std::regex(R"(\b(QIODevice|QFile|QFileDevice)::(WriteOnly|ReadWrite|Append|Truncate|NewOnly|copy|link)\b)")},
      {"a temporary file", std::regex(R"(\b(mkstemp|mkostemp|mkstemps|tmpfile)\s*\(|\bQTemporaryFile\b)")},
      {"a file system copy", std::regex(R"(\bcopy_file\s*\(|\b(fs|std::filesystem)::copy\s*\()")},
  };
  return f;
}

// The forms a line of source holds (none for a comment line).
std::vector<std::string> forms_in(const std::string& line) {
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::string_view text = std::string_view(line).substr(first);
  if (text.starts_with("//") || text.starts_with("*") || text.starts_with("/*") || text.starts_with("#include"))
    return {};
  std::vector<std::string> out;
  for (const auto& f : forms())
    if (std::regex_search(line, f.pattern)) out.push_back(f.what);
  return out;
}

// Folders and files that are not product code, relative to the source root.
struct Left {
  const char* path;
  const char* why;
};
const Left kLeftOut[] = {
    {"platform/files.h", "the file layer itself"},
    {"platform/files.cpp", "the file layer itself"},
    {"platform/testing", "helpers of the tests"},
    {"bench", "benchmarks"},
    {"tools/mzq4gen", "writes container files for tests, fuzzing and trying the player"},
    {"recstation/tools/vqldat-pack.cpp", "a build step: makes the resource file at build time"},
    {"encboard/early/tools/encboard-early-caller.cpp", "drives the library's early build for its tests"},
    {"cardlink/tools/cardlink-demo.cpp", "a demonstration in a root of its own"},
    {"encboard/tools/encboard-demo.cpp", "a demonstration in a root of its own"},
    {"remoteview/tools/demo_server.cpp", "a video server for looking at the remote client"},
    {"snapshelf/tools/snapshots.cpp", "takes snapshots for the tests and the screenshot tool"},
};

bool left_out(const std::string& rel) {
  const fs::path p(rel);
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s == "tests" || s == "fuzz" || s == ".git" || s.starts_with("build")) return true;
  }
  const std::string name = p.filename().string();
  // Screenshot commands: render windows to PNG files for the documentation.
  if (name.ends_with("_shot.cpp") || name == "screen_shot.cpp") return true;
  for (const auto& l : kLeftOut) {
    const std::string_view path = l.path;
    if (rel == path || (rel.starts_with(path) && rel.size() > path.size() && rel[path.size()] == '/')) return true;
  }
  return false;
}

bool is_source(const fs::path& p) {
  const std::string e = p.extension().string();
  return e == ".cpp" || e == ".h" || e == ".cc" || e == ".hpp";
}

TEST(FileCreationSurvey, TheFormsAreRecognised) {
  struct Case {
    const char* line;
    bool flagged;
  };
  const Case cases[] = {
      {R"(  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);)", true},
      {R"(  std::fstream file;)", true},
      {R"(    if (std::FILE* f = std::fopen(sim.c_str(), "wb")) {)", true},
      {R"(  FILE* f = fopen(path, "a+");)", true},
      {R"(  FILE* f = std::fopen(argv[1], "rb");)", false},
      {R"(  int fd = ::open(p.c_str(), O_RDWR | O_CREAT, 0600);)", true},
      {R"(  posix_spawn_file_actions_addopen(&fa, 1, path, O_WRONLY | O_CREAT | O_TRUNC, 0644);)", true},
      {R"(  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);)", false},
      {R"(  QSaveFile out(name);)", true},
      {R"(  if (!f.open(QIODevice::WriteOnly)) return;)", true},
      {R"(  QFile::copy(from, to);)", true},
      {R"(  if (!f.open(QIODevice::ReadOnly)) return;)", false},
      {R"(  std::filesystem::copy_file(a, b, ec);)", true},
      {R"(void copy_file_lines(std::string& out, const std::string& win_path) {)", false},
      {R"(  std::ifstream in(path, std::ios::binary);)", false},
      {R"(  // std::ofstream in a comment)", false},
      {R"(#include <fstream>)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!forms_in(c.line).empty(), c.flagged) << c.line;
}

TEST(FileCreationSurvey, EveryPlaceLeftOutExists) {
  const fs::path root = VQL_SOURCE_DIR;
  for (const auto& l : kLeftOut) EXPECT_TRUE(fs::exists(root / l.path)) << l.path << " (" << l.why << ")";
}

TEST(FileCreationSurvey, ProductCodeMakesFilesOnlyThroughTheFileLayer) {
  const fs::path root = VQL_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(root / "platform")) << root;
  std::vector<std::string> found;
  size_t sources = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_directory() && left_out(rel)) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !is_source(it->path()) || left_out(rel)) continue;
    ++sources;
    std::ifstream in(it->path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
      for (const auto& what : forms_in(line)) found.push_back(rel + ":" + std::to_string(n) + ": " + what + ": " + line);
  }
  EXPECT_GT(sources, 100u);  // the walk did reach the sources
  std::sort(found.begin(), found.end());
  std::string list;
  for (const auto& f : found) list += f + "\n";
  EXPECT_TRUE(found.empty()) << found.size()
                             << " place(s) make files outside the platform's file layer:\n"
                             << list;
}

}  // namespace
