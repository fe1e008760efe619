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

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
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
      {"std::filebuf", std::regex(R"(\b(std::)?(basic_)?filebuf\b)")},
      {"open for writing", std::regex(R"(\bO_(CREAT|TMPFILE|WRONLY|RDWR|TRUNC|APPEND)\b)")},
      {"creat()", std::regex(R"(\bcreat\s*\()")},
      {"QSaveFile", std::regex(R"(\bQSaveFile\b)")},
      {"QFile for writing", std::regex(R"(\b(QIODevice|QIODeviceBase|QFile|QFileDevice)::(OpenModeFlag::)?)"
                                       R"((WriteOnly|ReadWrite|Append|Truncate|NewOnly|copy|link)\b)")},
      {"an image or picture saved", std::regex(R"((\.|->)\s*save\s*\(\s*[^)\s]|\bQImageWriter\b)")},
      {"QSettings", std::regex(R"(\bQSettings\b)")},
      {"a temporary file", std::regex(R"(\b(mkstemp|mkostemp|mkstemps|tmpfile)\s*\(|\bQTemporaryFile\b)")},
      {"a file system copy", std::regex(R"(\bcopy_file\s*\(|\b(fs|std::filesystem)::copy\s*\()")},
  };
  return f;
}

// A statement of a source: its text with comments taken out and every run
// of blanks and line ends made one blank, and the line it begins on.
struct Statement {
  std::string text;
  int line = 0;
};

// Cuts a source into statements (at ';', '{' and '}'), reading comments,
// string and character literals (raw strings too) as the compiler does, so
// that a call spread over lines is one statement and a comment hides nothing
// that follows it. Only #include lines are left out.
std::vector<Statement> statements_of(std::string_view src) {
  std::vector<Statement> out;
  Statement cur;
  int line = 1;
  bool line_start = true;  // nothing but blanks before, on this line
  auto put = [&](char c) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!cur.text.empty() && cur.text.back() != ' ') cur.text += ' ';
      return;
    }
    if (cur.text.empty()) cur.line = line;
    cur.text += c;
  };
  auto end = [&] {
    while (!cur.text.empty() && cur.text.back() == ' ') cur.text.pop_back();
    if (!cur.text.empty()) out.push_back(cur);
    cur = Statement{};
  };
  size_t i = 0;
  const size_t n = src.size();
  while (i < n) {
    const char c = src[i];
    if (c == '\n') {
      ++line;
      line_start = true;
      put(c);
      ++i;
      continue;
    }
    if (line_start && c == '#') {
      // A preprocessor line (with its continuations) is a statement of its own.
      end();
      size_t j = i;
      while (j < n && src[j] != '\n') j += (src[j] == '\\' && j + 1 < n) ? 2 : 1;
      const std::string_view directive = src.substr(i, j - i);
      if (directive.find("include") == std::string_view::npos)
        for (char d : directive) put(d == '\\' ? ' ' : d);
      for (size_t k = i; k < j; ++k) line += src[k] == '\n';
      end();
      i = j;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\r') line_start = false;
    if (c == '/' && i + 1 < n && src[i + 1] == '/') {
      while (i < n && src[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      const size_t close = src.find("*/", i + 2);
      const size_t stop = close == std::string_view::npos ? n : close + 2;
      for (size_t k = i; k < stop; ++k) line += src[k] == '\n';
      put(' ');
      i = stop;
      continue;
    }
    if (c == 'R' && i + 1 < n && src[i + 1] == '"' &&
        (i == 0 || !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_'))) {
      const size_t open = src.find('(', i + 2);
      if (open != std::string_view::npos) {
        const std::string close = ")" + std::string(src.substr(i + 2, open - i - 2)) + "\"";
        const size_t at = src.find(close, open + 1);
        const size_t stop = at == std::string_view::npos ? n : at + close.size();
        for (size_t k = i; k < stop; ++k) {
          put(src[k] == '\n' ? ' ' : src[k]);
          line += src[k] == '\n';
        }
        i = stop;
        continue;
      }
    }
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < n && src[j] != c && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
      for (size_t k = i; k <= j && k < n; ++k) put(src[k]);
      i = j + 1;
      continue;
    }
    put(c);
    ++i;
    if (c == ';' || c == '{' || c == '}') end();
  }
  end();
  return out;
}

// The arguments of the call whose '(' is at `open`, cut at the commas of
// its own level.
std::vector<std::string> call_arguments(const std::string& s, size_t open) {
  std::vector<std::string> args(1);
  int depth = 0;
  char quote = 0;
  for (size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == '\\') {
        args.back() += c;
        if (++i < s.size()) args.back() += s[i];
        continue;
      }
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      if (depth++ == 0) continue;
    } else if (c == ')') {
      if (--depth == 0) return args;
    } else if (c == ',' && depth == 1) {
      args.emplace_back();
      continue;
    }
    args.back() += c;
  }
  return args;
}

// fopen and freopen make or cut a file unless their mode is a literal that
// only reads; a mode held in a variable may write.
bool fopen_for_writing(const std::string& s) {
  static const std::regex call(R"(\b(fopen|fopen64|freopen|freopen64)\s*\()");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), call); it != std::sregex_iterator(); ++it) {
    const auto args = call_arguments(s, size_t(it->position() + it->length() - 1));
    if (args.size() < 2) return true;
    std::string mode = args[1];
    mode.erase(0, mode.find_first_not_of(' '));
    mode.erase(mode.find_last_not_of(' ') + 1);
    if (mode.size() < 2 || mode.front() != '"' || mode.back() != '"') return true;
    if (mode.find_first_of("wa+") != std::string::npos) return true;
  }
  return false;
}

// The forms a statement holds.
std::vector<std::string> forms_in(const std::string& statement) {
  std::vector<std::string> out;
  for (const auto& f : forms()) {
    if (!std::regex_search(statement, f.pattern)) continue;
    // Writing to the null device makes no file.
    if (std::string_view(f.what) == "open for writing" && statement.find("\"/dev/null\"") != std::string::npos) continue;
    out.push_back(f.what);
  }
  if (fopen_for_writing(statement)) out.push_back("fopen for writing");
  return out;
}

// The forms a whole source holds, each with the line its statement begins on.
std::vector<std::pair<int, std::string>> forms_in_source(std::string_view src) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& st : statements_of(src))
    for (auto& what : forms_in(st.text)) out.emplace_back(st.line, what + ": " + st.text);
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

// Places in product code that the survey finds and that make no file, each
// named by its file and statement, with why.
struct Allowed {
  const char* path;
  const char* statement;
  const char* why;
};
const Allowed kAllowed[] = {
    {"platform/serial.cpp", "int fd = ::open(dev->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);",
     "opens a serial port's device for reading and writing; without O_CREAT it makes no file"},
};

bool allowed(const std::string& rel, const std::string& what) {
  for (const auto& a : kAllowed)
    if (rel == a.path && what.ends_with(std::string(": ") + a.statement)) return true;
  return false;
}

bool left_out(const std::string& rel) {
  const fs::path p(rel);
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s == "tests" || s == "fuzz" || s == ".git") return true;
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

// A build tree (CMake leaves its cache at the top of one) holds generated
// files, not product code. Any other folder is walked, whatever its name.
bool build_tree(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / "CMakeCache.txt", ec);
}

// Every place under the root that makes a file outside the file layer, as
// "<path>:<line>: <form>: <statement>", sorted; `sources` counts the files read.
// Allowed places met are counted in `allowed_found`.
std::vector<std::string> survey(const fs::path& root, size_t& sources, size_t& allowed_found) {
  std::vector<std::string> found;
  sources = allowed_found = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_directory() && (left_out(rel) || build_tree(it->path()))) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !is_source(it->path()) || left_out(rel)) continue;
    ++sources;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [line, what] : forms_in_source(text)) {
      if (allowed(rel, what)) {
        ++allowed_found;
        continue;
      }
      found.push_back(rel + ":" + std::to_string(line) + ": " + what);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(FileCreationSurvey, TheFormsAreRecognised) {
  struct Case {
    const char* source;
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
      // The ways a write was written past the survey before.
      {R"(  if (!f.open(QIODeviceBase::WriteOnly)) return;)", true},
      {"  FILE* f = fopen(p,\n                  \"w\");", true},
      {R"(  FILE* f = fopen(p, mode);)", true},
      {R"(  const int fd = ::open(p, O_WRONLY | O_TRUNC);)", true},
      {R"(  image.save(QString::fromStdString(path), "PNG");)", true},
      {"/* a note */\n*out = fopen(p, \"wb\");", true},
      {R"(  /* made here */ FILE* f = fopen(p, "w");)", true},
      {"  std::filebuf buf;\n  buf.open(p, std::ios::out);", true},
      {R"(  QSettings ini(path, QSettings::IniFormat);)", true},
      // Comments and literals hide nothing, and read nothing in.
      {"/* fopen(p, \"w\"); */ int x = 0;", false},
      {"  const char* s = \"// not a comment\"; FILE* f = fopen(p, \"w\");", true},
      {"  const char* s = R\"(std::ofstream)\";", true},
      {R"(  FILE* f = fopen(p, "r"); const char c = '"'; FILE* g = fopen(q, "rb");)", false},
      {R"(  settings.save();)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!forms_in_source(c.source).empty(), c.flagged) << c.source;
  // The line a statement begins on is the one said.
  const auto at = forms_in_source("int a;\n/* one\n two */\nFILE* f = fopen(p,\n \"w\");\n");
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0].first, 4);
}

// A folder is walked whatever its name; only the build tree itself is not.
TEST(FileCreationSurvey, FoldersNamedLikeTheBuildTreeAreWalked) {
  const fs::path root = fs::temp_directory_path() / ("survey-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* dir : {"builder", "build_tools", "build/default", "app"}) fs::create_directories(root / dir);
  for (const char* file :
       {"builder/a.cpp", "build_tools/b.cpp", "build/default/gen.cpp", "build/default/CMakeCache.txt", "app/c.h"}) {
    std::FILE* f = std::fopen((root / file).c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("void w(const char* p) { std::ofstream o(p); }\n", f);
    std::fclose(f);
  }
  size_t sources = 0, allowed_found = 0;
  const auto found = survey(root, sources, allowed_found);
  fs::remove_all(root);
  EXPECT_EQ(sources, 3u);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_TRUE(found[0].starts_with("app/c.h:1: std::ofstream")) << found[0];
  EXPECT_TRUE(found[1].starts_with("build_tools/b.cpp:1: std::ofstream")) << found[1];
  EXPECT_TRUE(found[2].starts_with("builder/a.cpp:1: std::ofstream")) << found[2];
}

TEST(FileCreationSurvey, EveryPlaceLeftOutExists) {
  const fs::path root = VQL_SOURCE_DIR;
  for (const auto& l : kLeftOut) EXPECT_TRUE(fs::exists(root / l.path)) << l.path << " (" << l.why << ")";
}

TEST(FileCreationSurvey, ProductCodeMakesFilesOnlyThroughTheFileLayer) {
  const fs::path root = VQL_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(root / "platform")) << root;
  size_t sources = 0, allowed_found = 0;
  const auto found = survey(root, sources, allowed_found);
  EXPECT_GT(sources, 100u);  // the walk did reach the sources
  EXPECT_EQ(allowed_found, std::size(kAllowed)) << "every place allowed is still there, as it stands";
  std::string list;
  for (const auto& f : found) list += f + "\n";
  EXPECT_TRUE(found.empty()) << found.size()
                             << " place(s) make files outside the platform's file layer:\n"
                             << list;
}

}  // namespace
