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
                                       R"((WriteOnly|ReadWrite|Append|Truncate|NewOnly|copy|link|rename|resize)\b)")},
      {"an image or picture saved", std::regex(R"((\.|->)\s*save\s*\(\s*[^)\s]|\bQImageWriter\b)")},
      {"QSettings", std::regex(R"(\bQSettings\b)")},
      {"a temporary file", std::regex(R"(\b(mkstemp|mkostemp|mkstemps|tmpfile)\s*\(|\bQTemporaryFile\b)")},
      {"a file system copy", std::regex(R"(\bcopy_file\s*\(|\b(fs|std::filesystem)::copy\s*\()")},
      // A call of the C library or the system: not a member of an object or
      // a class (a layer's File::truncate, a QFile's rename), nor a variable
      // declared with that name.
      {"a rename", std::regex(R"((^|[^\w.>:\s]|\breturn)\s*(::|std::)?(rename|renameat|renameat2)\s*\()"
                              R"(|\b(fs|filesystem)::rename\s*\()")},
      {"a truncation", std::regex(R"((^|[^\w.>:\s]|\breturn)\s*(::)?(truncate|truncate64)\s*\()"
                                  R"(|\b(fs|filesystem)::resize_file\s*\()")},
      {"a link made", std::regex(R"((^|[^\w.>:\s]|\breturn)\s*(::)?(link|linkat|symlink|symlinkat)\s*\()"
                                 R"(|\b(fs|filesystem)::create_(hard_link|symlink|directory_symlink)\s*\()")},
      {"a printer's output file", std::regex(R"(\bsetOutputFileName\s*\()")},
      {"a started program's output file", std::regex(R"(\bsetStandard(Output|Error)File\s*\()")},
      {"QLockFile", std::regex(R"(\bQLockFile\b)")},
      // A PDF writer given a name (not a device it writes into).
      {"a PDF written", std::regex(R"(\bQPdfWriter\b\s*(\w+\s*)?[({]\s*[^&)}\s])")},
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
// that follows it. Only #include lines are left out (a macro of any name
// is read like code).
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
      const std::string directive(src.substr(i, j - i));
      static const std::regex include(R"(^#\s*include(_next)?\b)");
      if (!std::regex_search(directive, include))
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

// The text of an argument without its blanks at either end.
std::string trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// fopen and freopen make or cut a file unless their mode is a literal that
// only reads; a mode held in a variable may write.
bool fopen_for_writing(const std::string& s) {
  static const std::regex call(R"(\b(fopen|fopen64|freopen|freopen64)\s*\()");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), call); it != std::sregex_iterator(); ++it) {
    const auto args = call_arguments(s, size_t(it->position() + it->length() - 1));
    if (args.size() < 2) return true;
    const std::string mode = trimmed(args[1]);
    if (mode.size() < 2 || mode.front() != '"' || mode.back() != '"') return true;
    if (mode.find_first_of("wa+") != std::string::npos) return true;
  }
  return false;
}

// open(2) and its kin make or cut a file unless their flags are written out
// as names that only read; flags given by number or held in a name of the
// program's own may write.
bool open_by_flags_that_may_write(const std::string& s) {
  struct Call {
    const char* name;
    size_t flags;  // the argument that holds the flags
  };
  static const Call calls[] = {{"open", 1}, {"open64", 1}, {"openat", 2}, {"openat64", 2},
                               {"posix_spawn_file_actions_addopen", 3}};
  static const std::regex call(
      R"((^|[^\w.>:\s]|\breturn)\s*(::)?(open|open64|openat|openat64|posix_spawn_file_actions_addopen)\s*\()");
  static const std::regex reading(R"(O_(RDONLY|CLOEXEC|NOFOLLOW|DIRECTORY|PATH|NONBLOCK|NDELAY|NOCTTY|NOATIME|)"
                                  R"(LARGEFILE|SYNC|DSYNC|RSYNC|ASYNC|DIRECT))");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), call); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[3];
    size_t at = 0;
    for (const Call& c : calls)
      if (name == c.name) at = c.flags;
    const auto args = call_arguments(s, size_t(it->position() + it->length() - 1));
    if (args.size() <= at) continue;  // a declaration or a call of another kind
    std::string flags = args[at];
    for (char& c : flags)
      if (c == '(' || c == ')') c = ' ';
    size_t from = 0;
    while (from <= flags.size()) {
      size_t bar = flags.find('|', from);
      if (bar == std::string::npos) bar = flags.size();
      const std::string one = trimmed(flags.substr(from, bar - from));
      if (!std::regex_match(one, reading)) return true;
      from = bar + 1;
    }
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
  if (open_by_flags_that_may_write(statement) &&
      std::find(out.begin(), out.end(), std::string("open for writing")) == out.end() &&
      statement.find("\"/dev/null\"") == std::string::npos)
    out.push_back("open for writing");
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
    {"platform/host_file.h", "the file layer itself: opening host files by name"},
    {"platform/host_file.cpp", "the file layer itself: opening host files by name"},
    {"platform/tree_nofollow.h", "the file layer itself: making and renaming without following a link"},
    {"platform/tree_nofollow.cpp", "the file layer itself: making and renaming without following a link"},
    {"platform/testing", "helpers of the tests"},
    {"bench", "benchmarks"},
    {"tools/mzq4gen", "writes container files for tests, fuzzing and trying the player"},
    {"recstation/tools/vqldat-pack.cpp", "a build step: makes the resource file at build time"},
    {"encboard/early/tools/encboard-early-caller.cpp", "drives the library's early build for its tests"},
    {"cardlink/tools/cardlink-demo.cpp", "a demonstration in a root of its own"},
    {"encboard/tools/encboard-demo.cpp", "a demonstration in a root of its own"},
    {"remoteview/tools/demo_server.cpp", "a video server for looking at the remote client"},
    {"snapshelf/tools/snapshots.cpp", "takes snapshots for the tests and the screenshot tool"},
    // Screenshot commands: they render windows to PNG files for the
    // documentation, in a root of their own.
    {"accessdesk/tools/accessdesk_shot.cpp", "a screenshot command"},
    {"bellwatch/tools/bellwatch_shot.cpp", "a screenshot command"},
    {"housekeeping/tools/housekeeping_shot.cpp", "a screenshot command"},
    {"recstation/dialogs/tools/dialogs_shot.cpp", "a screenshot command"},
    {"recstation/gui/tools/screen_shot.cpp", "a screenshot command"},
    {"reeldesk/tools/screen_shot.cpp", "a screenshot command"},
    {"remoteview/tools/remoteview_shot.cpp", "a screenshot command"},
    {"snapshelf/tools/snapshelf_shot.cpp", "a screenshot command"},
    {"tiltpad/tools/tiltpad_shot.cpp", "a screenshot command"},
    {"vidhost/qt/status_shot.cpp", "a screenshot command"},
    {"vqlcfg/tools/vqlcfg_shot.cpp", "a screenshot command"},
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
    {"platform/messages_bus.cpp", "if (!ok || ::rename(tmp.c_str(), win_path.c_str()) != 0) ::unlink(tmp.c_str());",
     "the message bus replaces its list of windows in its own runtime folder (0700): the new list was made new "
     "through the file layer, and the rename replaces the name only, never writing through a link"},
    {"housekeeping/logic/backup.cpp", "fs::rename(*htmp, *hto, ec);",
     "a verified backup copy takes the name of the file the user agreed to overwrite: the copy was made new "
     "through the file layer, the rename replaces the name only (a link there is replaced, not followed), "
     "and what bears the name afterwards is checked to be the copy"},
    {"reeldesk/tools/avi_repair.cpp", "fs::create_symlink(canon, link, ec);",
     "the repair command shows a recording the user named outside the drives to the repair through a link in "
     "a private root it has just made; the link leads to the user's own file"},
    {"reeldesk/ui/main_form.cpp", "if (!buffer.open(QIODevice::WriteOnly)) return false;",
     "opens a buffer in memory that the printed report is made in before the file layer writes it; no file"},
};

// The place of kAllowed that the finding is, or -1.
int allowed(const std::string& rel, const std::string& what) {
  for (size_t i = 0; i < std::size(kAllowed); ++i)
    if (rel == kAllowed[i].path && what.ends_with(std::string(": ") + kAllowed[i].statement)) return int(i);
  return -1;
}

bool left_out(const std::string& rel) {
  const fs::path p(rel);
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s == "tests" || s == "fuzz" || s == ".git") return true;
  }
  for (const auto& l : kLeftOut) {
    const std::string_view path = l.path;
    if (rel == path || (rel.starts_with(path) && rel.size() > path.size() && rel[path.size()] == '/')) return true;
  }
  return false;
}

bool is_source(const fs::path& p) {
  const std::string e = p.extension().string();
  return e == ".cpp" || e == ".h" || e == ".cc" || e == ".hpp" || e == ".cxx" || e == ".hh" || e == ".inc" ||
         e == ".ipp";
}

// A build tree (CMake leaves its cache at the top of one) holds generated
// files, not product code. Any other folder is walked, whatever its name.
bool build_tree(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / "CMakeCache.txt", ec);
}

// Every place under the root that makes a file outside the file layer, as
// "<path>:<line>: <form>: <statement>", sorted; `sources` counts the files read.
// The allowed places met are counted in `allowed_found`, each once however
// many forms its statement holds.
std::vector<std::string> survey(const fs::path& root, size_t& sources, size_t& allowed_found) {
  std::vector<std::string> found;
  std::vector<bool> met(std::size(kAllowed));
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
      if (const int a = allowed(rel, what); a >= 0) {
        met[size_t(a)] = true;
        continue;
      }
      found.push_back(rel + ":" + std::to_string(line) + ": " + what);
    }
  }
  allowed_found = size_t(std::count(met.begin(), met.end(), true));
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
      // Renames, truncations and links by name.
      {R"(  if (::rename(tmp.c_str(), path.c_str()) != 0) return false;)", true},
      {R"(  std::rename(a, b);)", true},
      {R"(  std::filesystem::rename(from, to, ec);)", true},
      {R"(  fs::rename(from, to);)", true},
      {R"(  ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE);)", true},
      {R"(  QFile::rename(from, to);)", true},
      {R"(  QFile::resize(name, 0);)", true},
      {R"(  ::truncate(path, 0);)", true},
      {R"(  std::filesystem::resize_file(p, 0);)", true},
      {R"(  ::link(a, b);)", true},
      {R"(  symlink(target, name);)", true},
      {R"(  fs::create_symlink(target, name);)", true},
      {R"(  std::filesystem::create_hard_link(a, b);)", true},
      {R"(  if (!file->truncate(len)) return false;)", false},
      {R"(  item.rename(name);)", false},
      {R"(  bool ok = plat::rename_file(from, to);)", false},
      {R"(  ui->link(a, b);)", false},
      // open() by flags written as a number or held in a name.
      {R"(  int fd = ::open(p, 0101, 0644);)", true},
      {R"(  int fd = open(p, 577, 0644);)", true},
      {R"(  int fd = ::open(p, kWriteFlags, 0600);)", true},
      {R"(  int fd = ::openat(dir, name, flags);)", true},
      {R"(  posix_spawn_file_actions_addopen(&fa, 1, path, out_flags, 0644);)", true},
      {R"(  int fd = ::open(p, O_RDONLY | O_CLOEXEC);)", false},
      {R"(  int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_DIRECTORY);)", false},
      {R"(  if (!in.open(QIODevice::ReadOnly)) return;)", false},
      // Files that Qt names and writes itself.
      {R"(  printer.setOutputFileName(pdf);)", true},
      {R"(  process.setStandardOutputFile(log);)", true},
      {R"(  p->setStandardErrorFile(log, QIODevice::Append);)", true},
      {R"(  QLockFile lock(path);)", true},
      {R"(  QPdfWriter writer(name);)", true},
      {R"(  QPdfWriter writer(&buffer);)", false},
      // A macro whose name holds "include" is read like any other line.
      {"#define INCLUDE_LOG(p) std::ofstream log(p)", true},
      {"#  include <fstream>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!forms_in_source(c.source).empty(), c.flagged) << c.source;
  // The line a statement begins on is the one said.
  const auto at = forms_in_source("int a;\n/* one\n two */\nFILE* f = fopen(p,\n \"w\");\n");
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0].first, 4);
}

// Writes each file of a small source tree with its text.
void write_tree(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::remove_all(root);
  for (const auto& [name, text] : files) {
    fs::create_directories((root / name).parent_path());
    std::FILE* f = std::fopen((root / name).c_str(), "w");
    ASSERT_TRUE(f) << name;
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

// A folder is walked whatever its name; only the build tree itself is not.
// Sources are read whatever their name: a file named like a screenshot
// command and the fragments a source includes (.inc) are surveyed too; only
// the places named in the list are left out.
TEST(FileCreationSurvey, EveryFolderAndSourceButTheBuildTreeIsRead) {
  const fs::path root = fs::temp_directory_path() / ("survey-" + std::to_string(::getpid()));
  const std::string writer = "void w(const char* p) { std::ofstream o(p); }\n";
  ASSERT_NO_FATAL_FAILURE(write_tree(root, {{"builder/a.cpp", writer},
                                            {"build_tools/b.cpp", writer},
                                            {"build/default/gen.cpp", writer},
                                            {"build/default/CMakeCache.txt", writer},
                                            {"app/c.h", writer},
                                            {"app/snap_shot.cpp", "void w(const char* p) { QFile::rename(p, \"x\"); }\n"},
                                            {"app/screen_shot.cpp", "void w(const char* p) { ::truncate(p, 0); }\n"},
                                            {"app/writers.inc", writer},
                                            {"app/notes.txt", writer}}));
  size_t sources = 0, allowed_found = 0;
  const auto found = survey(root, sources, allowed_found);
  fs::remove_all(root);
  EXPECT_EQ(sources, 6u);
  const char* want[] = {
      "app/c.h:1: std::ofstream",
      "app/screen_shot.cpp:1: a truncation",
      "app/snap_shot.cpp:1: QFile for writing",
      "app/writers.inc:1: std::ofstream",
      "build_tools/b.cpp:1: std::ofstream",
      "builder/a.cpp:1: std::ofstream",
  };
  ASSERT_EQ(found.size(), std::size(want));
  for (size_t i = 0; i < found.size(); ++i) EXPECT_TRUE(found[i].starts_with(want[i])) << found[i];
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
