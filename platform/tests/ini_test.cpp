// Ini files: the private-profile reading and writing rules on real files,
// and writers in two threads and two processes that must lose nothing.
#include "platform/ini.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/files.h"
#include "platform/testing/temp_root.h"

// Exercises the profile read and write functions and the IniFile wrapper on real files, checking
// the values returned and, after most writes, the exact bytes on disk. A typical test puts bytes
// at a host path, calls the functions with the Windows-style path of the same file, and compares
// the result with bytes(). The load tests have two writers fill one section at the same time,
// first as threads, then as child processes. Both end in expect_all_keys, which must run only
// after both writers have finished.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using plat::get_private_profile_int;
using plat::get_private_profile_string;
using plat::write_private_profile_string;

// The same file as host_file() gives by default: drive C is the folder C under the temporary root.
// The two spellings must change together, or the tests would prepare one file and read another.
const char* kFile = "C:\\Vql-Video\\Test.ini";

// GoogleTest builds a new fixture object for each test, so root_ is constructed afresh and no test
// sees another's files.
class IniTest : public ::testing::Test {
 protected:
  // Makes the folder but no ini file. A write into a folder that does not exist is refused, and
  // put() could not create its file either.
  void SetUp() override { fs::create_directories(host_file().parent_path()); }

  fs::path host_file(const char* rel = "Vql-Video/Test.ini") const { return root_.path() / "C" / rel; }
  // Binary mode keeps LF, CR LF and NUL bytes as given. The stream is a temporary, so the file is
  // flushed and closed before put() returns and the next profile call sees all of it.
  void put(const std::string& bytes) const {
    std::ofstream(host_file(), std::ios::binary) << bytes;
  }
  // Returns the raw bytes, so tests can see line ends and untouched lines. A file that cannot be
  // opened gives an empty string, just as an empty file does.
  std::string bytes() const {
    std::ifstream in(host_file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  vqltest::TempRoot root_;
};

// LF line ends (accepted), comments, a foreign line, duplicates, a second
// section of the same name, and every kind of number.
const char* kReadFile =
    "; comment before any section\n"
    "Orphan=not in a section\n"
    "[System]\n"
    "  Name  =  Value One  \n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Mismatch=\"abc'\n"
    "Empty=\n"
    "Dec=42\n"
    "Neg=-17\n"
    "Plus=+5\n"
    "HexDollar=$1F\n"
    "HexC=0x1f\n"
    "HexUpper=0X1F\n"
    "HexNeg=-$10\n"
    "HexAll=$FFFFFFFF\n"
    "HexLong=$100000000\n"
    "Junk=12abc\n"
    "Space=1 2\n"
    "Big=2147483648\n"
    "Min=-2147483648\n"
    "QuotedNum=\"7\"\n"
    "Word=abc\n"
    "Sign=-\n"
    "DollarOnly=$\n"
    "Dup=first\n"
    "dup=second\n"
    "Equals=a=b\n"
    "; Commented=1\n"
    "NoEquals line\n"
    "Tail=value ; not a comment\r\n"
    "[ system ]\n"
    "Later=from the second section\n"
    "Dup=third\n"
    "[Other]\n"
    "Dec=1\n";

// The default "<def>" is no value in the file, so a fallback cannot pass for a value that was
// read. Dup stands three times in sections named System and the first wins, while Later is found
// only because the search goes on into the second of them.
TEST_F(IniTest, ReadsStringsByTheProfileRules) {
  put(kReadFile);
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"System", "Name", "Value One"},
      {"SYSTEM", "name", "Value One"},
      {" system ", " NAME ", "Value One"},
      {"System", "Quoted", "  spaced  "},
      {"System", "Single", "x"},
      {"System", "Mismatch", "\"abc'"},
      {"System", "Empty", ""},  // present but empty: not the default
      {"System", "Dup", "first"},
      {"System", "Equals", "a=b"},
      {"System", "Tail", "value ; not a comment"},
      {"System", "Later", "from the second section"},
      {"Other", "Dec", "1"},
      {"System", "Missing", "<def>"},
      {"System", "NoEquals line", "<def>"},
      {"System", "; Commented", "<def>"},
      {"", "Orphan", "<def>"},
      {"Nowhere", "Name", "<def>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get_private_profile_string(c.section, c.key, "<def>", kFile), c.want)
        << "[" << c.section << "] " << c.key;
  // A missing file and a missing folder are no special errors to the reader: both give the
  // default.
  EXPECT_EQ(get_private_profile_string("System", "Name", "<def>", "C:\\Vql-Video\\Missing.ini"), "<def>");
  EXPECT_EQ(get_private_profile_string("System", "Name", "<def>", "C:\\NoFolder\\Test.ini"), "<def>");
}

TEST_F(IniTest, ReadsIntegersAndGivesTheDefaultForMalformedOnes) {
  put(kReadFile);
  struct Case {
    const char* key;
    // Hex values may use all 32 bits and are taken as signed, so $FFFFFFFF is -1, while $100000000
    // needs a 33rd bit and gives the default. Decimal must fit the signed range: -2147483648 is
    // read, but 2147483648 is one too many. The whole value must be a number, so 12abc is not 12.
    int want;
  } cases[] = {
      {"Dec", 42},         {"Neg", -17},       {"Plus", 5},          {"HexDollar", 31},
      {"HexC", 31},        {"HexUpper", 31},   {"HexNeg", -16},      {"HexAll", -1},
      {"Min", INT32_MIN},  {"QuotedNum", 7},   {"HexLong", -99},     {"Junk", -99},
      {"Space", -99},      {"Big", -99},       {"Word", -99},        {"Sign", -99},
      {"DollarOnly", -99}, {"Empty", -99},     {"Name", -99},        {"Missing", -99},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get_private_profile_int("System", c.key, -99, kFile), c.want) << c.key;
  EXPECT_EQ(get_private_profile_int("System", "Dec", -99, "C:\\Vql-Video\\Missing.ini"), -99);
}

// A damaged file: lines of binary garbage are passed over and said by
// number; a garbage line that looks like a section takes no keys, the valid
// lines after the garbage are read, a header that the garbage ran into for
// want of its own line end is read, and a write keeps the garbage as it is.
TEST_F(IniTest, LinesOfBinaryGarbageArePassedOverAndTheValidLinesRead) {
  // The explicit length of 10 is needed because the text starts with a NUL byte: two control
  // bytes, the six of [Fake], and two high bytes. Without it the string would be empty.
  const std::string garbage1("\x00\x01[Fake]\xff\xfe", 10);
  const std::string garbage2 = "\x07\x1b=\x02Name=garbage";
  const std::string file = "[System]\r\n"
                           "First=1\r\n" +
                           garbage1 + "\r\n" +                        // line 3
                           "Second=2\r\n" +
                           garbage2 + "\r\n" +                        // line 5
                           "Third=3\r\n" +
                           "junk\x10\x11 ran on[VidHost]\r\n" +     // line 7
                           "Port=2345\r\n"
                           "[Fake]\r\n"
                           "Real=yes\r\n";
  put(file);
  for (const auto& [section, key, want] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"System", "First", "1"},
           {"System", "Second", "2"},
           {"System", "Third", "3"},
           {"System", "Name", "?"},
           {"VidHost", "Port", "2345"},
           {"Fake", "Real", "yes"},
           {"Fake", "Second", "?"},
       })
    EXPECT_EQ(get_private_profile_string(section, key, "?", kFile), want) << section << "/" << key;
  EXPECT_EQ(plat::get_private_profile_garbage_lines(kFile), (std::vector<int>{3, 5, 7}));
  EXPECT_EQ(plat::get_private_profile_section_names(kFile),
            (std::vector<std::string>{"System", "VidHost", "Fake"}));
  // The expected text below is made from the original bytes by the same two edits, so the
  // comparison also proves that the garbage lines survive a write.
  ASSERT_TRUE(write_private_profile_string("System", "Third", std::string_view("three"), kFile));
  ASSERT_TRUE(write_private_profile_string("VidHost", "Added", std::string_view("x"), kFile));
  std::string want = file;
  want.replace(want.find("Third=3"), 7, "Third=three");
  // The counts are the lengths of the text replaced: 7 for Third=3, and 11 for Port=2345 with its
  // CR LF. Added belongs after the last key of VidHost, before the [Fake] header.
  want.replace(want.find("Port=2345\r\n"), 11, "Port=2345\r\nAdded=x\r\n");
  EXPECT_EQ(bytes(), want);
  put(kReadFile);
  EXPECT_TRUE(plat::get_private_profile_garbage_lines(kFile).empty());
  EXPECT_TRUE(plat::get_private_profile_garbage_lines("C:\\Vql-Video\\Missing.ini").empty());
}

TEST_F(IniTest, NothingIsCachedBetweenCalls) {
  put("[A]\nk=1\n");
  EXPECT_EQ(get_private_profile_int("A", "k", 0, kFile), 1);
  // Both contents are 8 bytes long, so a change in file size cannot be what gives the new value
  // away.
  put("[A]\nk=2\n");
  EXPECT_EQ(get_private_profile_int("A", "k", 0, kFile), 2);
}

TEST_F(IniTest, WritesInPlaceAtSectionEndAndAtFileEndKeepingOtherLines) {
  put("; header comment\n"
      "[Camera_1]\n"
      "Name=Gate\n"
      "  weird foreign line\n"
      "Port = 3\n"
      "; about camera 2\n"
      "\n"
      "[Camera_2]\n"
      "Name=Yard\n"
      "\n");
  // The line becomes Port=4: the key keeps the file's spelling, not the caller's PORT, and the
  // spaces around the equals sign go.
  EXPECT_TRUE(write_private_profile_string("camera_1", "PORT", "4", kFile));       // in place
  // The end of a section is the place after its last key, so Title lands before the comment and
  // blank line that lead up to Camera_2.
  EXPECT_TRUE(write_private_profile_string("CAMERA_1", "Title", "\"Gate 1\"", kFile));  // section end
  EXPECT_TRUE(write_private_profile_string("Camera_3", "Name", "Road", kFile));    // file end
  EXPECT_TRUE(write_private_profile_string("Camera_2", "Name", "Yard", kFile));    // unchanged
  // The input had LF ends; a write gives every line CR LF, including the lines it did not
  // otherwise touch.
  EXPECT_EQ(bytes(),
            "; header comment\r\n"
            "[Camera_1]\r\n"
            "Name=Gate\r\n"
            "  weird foreign line\r\n"
            "Port=4\r\n"
            "Title=\"Gate 1\"\r\n"
            "; about camera 2\r\n"
            "\r\n"
            "[Camera_2]\r\n"
            "Name=Yard\r\n"
            "\r\n"
            "[Camera_3]\r\n"
            "Name=Road\r\n");
  // The quotes are stored in the file as given and taken off only when the value is read.
  EXPECT_EQ(get_private_profile_string("Camera_1", "title", "", kFile), "Gate 1");
  EXPECT_EQ(get_private_profile_int("Camera_1", "Port", 0, kFile), 4);
}

TEST_F(IniTest, AKeyGoesRightAfterAnEmptySectionsHeader) {
  put("[Empty]\n; note\n[Next]\nA=1\n");
  // With no key to follow, the header itself is the anchor, so the note ends up below the new key.
  EXPECT_TRUE(write_private_profile_string("Empty", "K", "v", kFile));
  EXPECT_EQ(bytes(), "[Empty]\r\nK=v\r\n; note\r\n[Next]\r\nA=1\r\n");
}

TEST_F(IniTest, DeletesKeysAndSections) {
  put("[A]\nx=1\nX=2\ny=3\n; end of A\n[B]\nz=4\n[a]\nx=5\nw=6\n");
  // A missing value means delete. It removes x and X from the first section and x from the later
  // [a], since any one left behind would become the key's value.
  EXPECT_TRUE(write_private_profile_string("A", "x", std::nullopt, kFile));
  // No later duplicate may turn up in the deleted key's place.
  EXPECT_EQ(get_private_profile_string("A", "x", "<gone>", kFile), "<gone>");
  EXPECT_EQ(bytes(), "[A]\r\ny=3\r\n; end of A\r\n[B]\r\nz=4\r\n[a]\r\nw=6\r\n");
  // With the key missing too, the whole section goes: both [A] and [a], with their keys and the
  // comment inside.
  EXPECT_TRUE(write_private_profile_string("a", std::nullopt, std::nullopt, kFile));
  EXPECT_EQ(bytes(), "[B]\r\nz=4\r\n");
  // Deleting what is not there is no error and changes nothing.
  EXPECT_TRUE(write_private_profile_string("B", "nope", std::nullopt, kFile));
  EXPECT_TRUE(write_private_profile_string("Nope", std::nullopt, std::nullopt, kFile));
  // Succeeds without creating the file, as the next check confirms.
  EXPECT_TRUE(write_private_profile_string("B", "x", std::nullopt, "C:\\Vql-Video\\Absent.ini"));
  EXPECT_FALSE(fs::exists(host_file("Vql-Video/Absent.ini")));
  EXPECT_EQ(bytes(), "[B]\r\nz=4\r\n");
}

TEST_F(IniTest, RefusesWritesThatWouldChangeTheFilesShape) {
  put("[A]\nk=1\n");
  // Written as it stands, this value would add a section and a key of its own.
  EXPECT_FALSE(write_private_profile_string("A", "k", "2\r\n[Evil]\r\nx=1", kFile));
  // The line would read k=j=2, which is key k with the value j=2, not the key that was asked for.
  EXPECT_FALSE(write_private_profile_string("A", "k=j", "2", kFile));
  EXPECT_FALSE(write_private_profile_string("A", "", "2", kFile));
  EXPECT_FALSE(write_private_profile_string("A\n[B", "k", "2", kFile));
  EXPECT_FALSE(write_private_profile_string("", "k", "2", kFile));
  EXPECT_FALSE(write_private_profile_string("A", "k", "2", "C:\\NoFolder\\Test.ini"));
  EXPECT_FALSE(write_private_profile_string("A", "k", "2", "C:\\Vql-Video\\..\\Test.ini"));
  // Still LF line ends: a write that went through would have turned them into CR LF, so this also
  // shows that the file was not rewritten.
  EXPECT_EQ(bytes(), "[A]\nk=1\n");
}

TEST_F(IniTest, ABareFileNameLivesInTheWindowsFolder) {
  EXPECT_TRUE(write_private_profile_string("Board", "Count", "2", "QWTM1300.ini"));
  EXPECT_TRUE(fs::exists(root_.path() / "C" / "Windows" / "QWTM1300.ini"));
  // The file on disk is QWTM1300.ini, so the lookup has to ignore case even where the host's file
  // system does not.
  EXPECT_EQ(get_private_profile_int("board", "count", 0, "c:\\windows\\qwtm1300.INI"), 2);
  EXPECT_EQ(get_private_profile_int("Board", "Count", 0, "qwtm1300.ini"), 2);
  // Another spelling of the same file writes the same file.
  EXPECT_TRUE(write_private_profile_string("Board", "Mode", "1", "C:\\WINDOWS\\Qwtm1300.Ini"));
  EXPECT_EQ(get_private_profile_int("Board", "Mode", 0, "QWTM1300.ini"), 1);
  EXPECT_EQ(plat::get_private_profile_keys("BOARD", "QWTM1300.ini"),
            (std::vector<std::string>{"Count", "Mode"}));
}

TEST_F(IniTest, AReadOnlyFileIsNotWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  put("[A]\nk=1\n");
  fs::permissions(host_file(), fs::perms(0444));
  // The folder stays writable, so replacing the file by a rename would still be possible; the
  // refusal has to come from the file's own mode.
  EXPECT_FALSE(write_private_profile_string("A", "k", "2", kFile));
  EXPECT_EQ(bytes(), "[A]\nk=1\n");
}

// A file larger than any settings file is damaged: it reads as missing
// (every value at its default) and is not written over, so nothing of it is
// lost; one at the limit is read and written as usual.
TEST_F(IniTest, AFileLargerThanASettingsFileIsNeitherReadNorWrittenOver) {
  const std::string head = "[A]\r\nk=1\r\n;";
  for (const size_t size : {plat::kMaxSettingsFileBytes, plat::kMaxSettingsFileBytes + 1}) {
    SCOPED_TRACE(size);
    const bool read = size <= plat::kMaxSettingsFileBytes;
    // Fills up to the exact size with one long comment line: 11 bytes of head, size - 13 of x, and
    // 2 for CR LF. The only key is thus the same in both files.
    put(head + std::string(size - head.size() - 2, 'x') + "\r\n");
    ASSERT_EQ(fs::file_size(host_file()), size);
    EXPECT_EQ(get_private_profile_int("A", "k", 7, kFile), read ? 1 : 7);
    // The new value is as long as the old one, so the file at the limit does not grow past it and
    // can be read again below.
    EXPECT_EQ(write_private_profile_string("A", "k", "2", kFile), read);
    EXPECT_EQ(get_private_profile_int("A", "k", 7, kFile), read ? 2 : 7);
    if (!read) EXPECT_EQ(fs::file_size(host_file()), size);
  }
}

TEST_F(IniTest, AWriteKeepsTheFilesMode) {
  put("[A]\nk=1\n");
  // 0640 is neither the usual 0644 of a new file nor the 0600 of a mkstemp file, so a write that
  // replaces the file must carry the mode over.
  fs::permissions(host_file(), fs::perms(0640));
  EXPECT_TRUE(write_private_profile_string("A", "k", "2", kFile));
  EXPECT_EQ(fs::status(host_file()).permissions() & fs::perms::all, fs::perms(0640));
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(host_file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(IniTest, IniFileWrappers) {
  put("[Empty]\n[S]\nA=1\nB='yes'\n");
  plat::IniFile ini(kFile);
  EXPECT_TRUE(ini.write_integer("S", "N", -5));
  EXPECT_TRUE(ini.write_bool("S", "On", true));
  EXPECT_TRUE(ini.write_bool("S", "Off", false));
  EXPECT_TRUE(ini.write_string("T", "Text", "hello"));
  EXPECT_EQ(ini.read_integer("S", "N", 0), -5);
  EXPECT_TRUE(ini.read_bool("S", "On", false));
  EXPECT_FALSE(ini.read_bool("S", "Off", true));
  EXPECT_TRUE(ini.read_bool("S", "Missing", true));
  EXPECT_TRUE(ini.read_bool("S", "B", true));  // malformed number: the default
  EXPECT_EQ(ini.read_string("S", "B", ""), "yes");
  EXPECT_EQ(ini.read_string("T", "Text", ""), "hello");
  EXPECT_TRUE(ini.section_exists("s"));
  EXPECT_FALSE(ini.section_exists("Empty"));  // a section without keys does not count
  EXPECT_FALSE(ini.section_exists("Nope"));
  EXPECT_TRUE(ini.value_exists("S", "a"));
  EXPECT_FALSE(ini.value_exists("S", "Z"));
  // Keys come in file order, with new ones after the existing ones.
  EXPECT_EQ(ini.read_section("S"), (std::vector<std::string>{"A", "B", "N", "On", "Off"}));
  // Empty is listed here although section_exists denies it: the list goes by headers, the other by
  // keys.
  EXPECT_EQ(ini.read_sections(), (std::vector<std::string>{"Empty", "S", "T"}));
  EXPECT_TRUE(ini.delete_key("S", "b"));
  EXPECT_FALSE(ini.value_exists("S", "B"));
  EXPECT_TRUE(ini.erase_section("T"));
  EXPECT_EQ(ini.read_sections(), (std::vector<std::string>{"Empty", "S"}));
}

// Returns void because the ASSERT macros need that; a failed one leaves this helper, not the
// calling test. With two prefixes and 1000 keys, exactly 2000 names must be listed and each
// expected one present, which leaves no room for lost, doubled or stray keys.
void expect_all_keys(const char* file, const std::vector<std::string>& prefixes, int count) {
  auto keys = plat::get_private_profile_keys("Load", file);
  std::set<std::string> have(keys.begin(), keys.end());
  ASSERT_EQ(keys.size(), prefixes.size() * static_cast<size_t>(count));
  for (const auto& p : prefixes)
    for (int i = 0; i < count; ++i) ASSERT_TRUE(have.count(p + std::to_string(i))) << p << i;
  // Checks one value per writer, that of its last key: 999 for a count of 1000.
  for (const auto& p : prefixes)
    EXPECT_EQ(get_private_profile_int("Load", p + std::to_string(count - 1), -1, file), count - 1);
}

constexpr int kKeysPerWriter = 1000;

// Every write flushes its file to the disk; the load tests are about the
// lock, so their root lives in memory (/dev/shm) where there is one.
struct TmpdirInMemory {
  TmpdirInMemory() {
    if (const char* t = std::getenv("TMPDIR")) old = t;
    // Changing the environment is not thread-safe; here it happens while the fixture is built,
    // before the test starts its threads.
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  ~TmpdirInMemory() {
    if (old) ::setenv("TMPDIR", old->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  // Empty when TMPDIR was not set, in which case the destructor removes the variable again instead
  // of leaving it behind.
  std::optional<std::string> old;
};

class IniLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_.path() / "C" / "Vql-Video"); }
  // Must stay declared before root_: members are built in this order, so TMPDIR is already changed
  // when root_ is made, and root_ is destroyed before TMPDIR is put back.
  TmpdirInMemory tmpdir_;
  vqltest::TempRoot root_;
};

TEST_F(IniLoadTest, TwoThreadsWritingOneFileLoseNoKey) {
  auto writer = [](std::string prefix, bool* ok) {
    for (int i = 0; i < kKeysPerWriter; ++i)
      if (!write_private_profile_string("Load", prefix + std::to_string(i), std::to_string(i), kFile))
        *ok = false;
  };
  // Each flag is written by one thread only and read after the block below, whose end joins both
  // threads. No atomic is needed as long as that holds.
  bool ok1 = true, ok2 = true;
  {
    std::jthread a(writer, "a", &ok1);
    // The second thread spells the file differently: the same file, the same lock.
    std::jthread b([&] {
      for (int i = 0; i < kKeysPerWriter; ++i)
        if (!write_private_profile_string("LOAD", "b" + std::to_string(i), std::to_string(i),
                                          "c:\\VQL-VIDEO\\test.INI"))
          ok2 = false;
    });
  }
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  expect_all_keys(kFile, {"a", "b"}, kKeysPerWriter);
}

struct Child {
  pid_t pid = -1;
};

// Takes the program's path as the first argument, with no PATH search, so args must not be empty.
// The pointers refer to the strings in args, which outlive the call.
Child start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child c;
  // On failure posix_spawn leaves the pid unspecified, so it is set back to -1, the mark for a
  // child that never started.
  if (posix_spawn(&c.pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) c.pid = -1;
  return c;
}

// Gives -1 for a child that did not start, could not be waited for or was ended by a signal, which
// no exit code can equal. Call it once per child, since the first wait reaps it.
int wait_exit(Child c) {
  int status = 0;
  if (c.pid < 0 || waitpid(c.pid, &status, 0) != c.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(IniLoadTest, TwoProcessesWritingOneFileLoseNoKey) {
  const std::string child = VQL_PROFILE_CHILD;
  const std::string n = std::to_string(kKeysPerWriter);
  Child a = start({child, "ini-write", kFile, "Load", "p", n});
  // Started before the first child is waited for, so that the two can write at the same time. File
  // and section are spelled differently but must count as the same.
  Child b = start({child, "ini-write", "c:\\vql-video\\TEST.ini", "load", "q", n});
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  // The child stops with 1 at its first failed write, so 0 means that all 1000 were reported as
  // done; whether they are still in the file is checked next.
  EXPECT_EQ(wait_exit(a), 0);
  EXPECT_EQ(wait_exit(b), 0);
  expect_all_keys(kFile, {"p", "q"}, kKeysPerWriter);
}

}  // namespace
