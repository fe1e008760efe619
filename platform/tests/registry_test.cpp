// The registry: typed values, names without case, the files on disk, other
// processes (the wreg command) reading and writing the same store, and wreg
// itself.
#include "platform/ini.h"
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/ini.h"
#include "platform/testing/temp_root.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using plat::RegKey;
using plat::RegRoot;
using plat::RegType;

class RegistryTest : public ::testing::Test {
 protected:
  fs::path reg_file(const char* root) const { return root_.path() / "registry" / (std::string(root) + ".reg"); }
  std::string file_text(const char* root) const {
    std::ifstream in(reg_file(root), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  vqltest::TempRoot root_;
};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndAWrongTypeReadFails) {
  auto k = RegKey::open(RegRoot::LocalMachine, "Software\\Orvn\\VideoServer", true);
  ASSERT_TRUE(k);
  const uint8_t bytes[] = {0x00, 0x7f, 0xff, '"', '\\', '\n'};
  ASSERT_TRUE(k->write_dword("UsePassword", 1));
  ASSERT_TRUE(k->write_string("Title", "Gate \"North\"\\\r\n\x1b\xc9\xe3"));
  ASSERT_TRUE(k->write_binary("Key", bytes, sizeof bytes));
  ASSERT_TRUE(k->write_string("Empty", ""));

  EXPECT_EQ(k->read_dword("UsePassword"), 1u);
  EXPECT_EQ(k->read_string("Title"), "Gate \"North\"\\\r\n\x1b\xc9\xe3");
  EXPECT_EQ(k->read_binary("Key"), std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  EXPECT_EQ(k->read_string("Empty"), "");
  EXPECT_EQ(k->value_type("Title"), RegType::Sz);

  EXPECT_FALSE(k->read_string("UsePassword"));
  EXPECT_FALSE(k->read_binary("UsePassword"));
  EXPECT_FALSE(k->read_dword("Title"));
  EXPECT_FALSE(k->read_dword("Key"));
  EXPECT_FALSE(k->read_string("Key"));
  EXPECT_FALSE(k->read_dword("Missing"));
  EXPECT_FALSE(k->value_type("Missing"));

  // A value changes type when written with another.
  ASSERT_TRUE(k->write_string("UsePassword", "yes"));
  EXPECT_FALSE(k->read_dword("UsePassword"));
  EXPECT_EQ(k->read_string("UsePassword"), "yes");
  EXPECT_EQ(k->value_names(), (std::vector<std::string>{"UsePassword", "Title", "Key", "Empty"}));
}

TEST_F(RegistryTest, BinaryReadIntoAShortBufferFails) {
  auto k = RegKey::open(RegRoot::Users, ".DEFAULT\\Software\\Orvn\\TKX5100-8Q\\OPERATOR", true);
  ASSERT_TRUE(k);
  const uint8_t value[12] = {0x80, 0x01, 'p', 'w', 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(k->write_binary("admin", value, sizeof value));
  uint8_t buf[16] = {};
  EXPECT_FALSE(k->read_binary("admin", buf, 11));
  EXPECT_EQ(buf[0], 0);  // nothing copied
  EXPECT_EQ(k->read_binary("admin", buf, 12), 12u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 12), std::vector<uint8_t>(value, value + 12));
  EXPECT_FALSE(k->read_binary("nobody", buf, sizeof buf));
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCaseAndKeepTheirSpelling) {
  auto k = RegKey::open(RegRoot::Users, ".Default\\Software\\Orvn\\TKX5100-8Q", true);
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->write_dword("MaxLogSize", 5));
  auto same = RegKey::open(RegRoot::Users, ".DEFAULT\\SOFTWARE\\orvn\\tkx5100-8q", false);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->read_dword("maxlogsize"), 5u);
  ASSERT_TRUE(same->write_dword("MAXLOGSIZE", 6));  // the same value, spelled as created
  EXPECT_EQ(k->value_names(), std::vector<std::string>{"MaxLogSize"});
  EXPECT_EQ(k->read_dword("MaxLogSize"), 6u);
  // Creating it again in another case adds nothing.
  ASSERT_TRUE(RegKey::open(RegRoot::Users, ".default\\software\\ORVN\\TKX5100-8Q\\WatchDog", true));
  auto top = RegKey::open(RegRoot::Users, "", false);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->subkeys(), std::vector<std::string>{".Default"});
  EXPECT_EQ(RegKey::open(RegRoot::Users, ".DEFAULT\\Software", false)->subkeys(),
            std::vector<std::string>{"Orvn"});
  EXPECT_EQ(k->subkeys(), std::vector<std::string>{"WatchDog"});
  EXPECT_TRUE(RegKey::key_exists(RegRoot::Users, ".default\\SOFTWARE\\Orvn\\TKX5100-8Q\\watchdog"));
  // The roots are separate stores.
  EXPECT_FALSE(RegKey::key_exists(RegRoot::CurrentUser, ".Default"));
}

// Names are UTF-8: an ASCII letter matches its other case wherever it
// stands, before or after a Chinese character; other characters match only
// themselves. Registry keys and values and ini sections and keys alike.
TEST_F(RegistryTest, NamesIgnoreTheCaseOfEveryAsciiLetterBesideChineseOnes) {
  const struct {
    const char* stored;
    const char* asked;
    bool same;
  } cases[] = {
      {"门AB", "门ab", true},  {"门AB", "门Ab", true}, {"A门", "a门", true},  {"门A", "门a", true},
      {"x门Y门z", "X门y门Z", true}, {"门A", "门B", false}, {"门A", "门", false},  {"Émile", "émile", false},
      {"ÄBC", "äbc", false}, {"大门", "大门", true},
      // Code page 936 names (the video server's users): a trail byte that
      // looks like a letter is not folded; letters beside them are.
      {"\xB0\x41", "\xB0\x61", false}, {"A\xB0\x41", "a\xB0\x41", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + c.asked);
    const std::string key = "Software\\Names" + std::to_string(++n);
    auto k = RegKey::open(RegRoot::Users, key + "\\" + c.stored, true);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->write_dword(c.stored, 1));
    EXPECT_EQ(RegKey::key_exists(RegRoot::Users, key + "\\" + c.asked), c.same);
    EXPECT_EQ(k->read_dword(c.asked).has_value(), c.same);
    // Writing the other spelling writes the same value, or adds one (two
    // operators "门A" and "门a" cannot both exist, nor can "A门" and "a门").
    ASSERT_TRUE(k->write_dword(c.asked, 2));
    EXPECT_EQ(k->value_names().size(), c.same ? 1u : 2u);
    EXPECT_EQ(k->read_dword(c.stored), c.same ? 2u : 1u);
    // Ini files: sections and keys.
    const std::string ini = "C:\\Names" + std::to_string(n) + ".ini";
    ASSERT_TRUE(plat::write_private_profile_string(c.stored, std::string_view(c.stored), "v", ini));
    EXPECT_EQ(plat::get_private_profile_string(c.asked, c.stored, "-", ini), c.same ? "v" : "-");
    EXPECT_EQ(plat::get_private_profile_string(c.stored, c.asked, "-", ini), c.same ? "v" : "-");
  }
}

TEST_F(RegistryTest, OpenForReadCreatesNothing) {
  EXPECT_FALSE(RegKey::open(RegRoot::CurrentUser, "Software\\VQL\\PTZ\\setup", false));
  EXPECT_FALSE(RegKey::key_exists(RegRoot::CurrentUser, "Software"));
  EXPECT_FALSE(fs::exists(reg_file("HKEY_CURRENT_USER")));
  ASSERT_TRUE(RegKey::open(RegRoot::CurrentUser, "Software\\VQL\\PTZ\\setup", true));
  EXPECT_TRUE(RegKey::key_exists(RegRoot::CurrentUser, "Software\\VQL"));  // keys on the way too
}

TEST_F(RegistryTest, DeletesValuesAndWholeKeys) {
  auto k = RegKey::open(RegRoot::LocalMachine, "Software\\Orvn\\VideoServer\\Users", true);
  ASSERT_TRUE(k && k->write_dword("a", 1) && k->write_dword("b", 2));
  ASSERT_TRUE(RegKey::open(RegRoot::LocalMachine, "Software\\Orvn\\VideoServer\\IpAddrListGroup\\IPList", true));
  ASSERT_TRUE(RegKey::open(RegRoot::LocalMachine, "Software\\Orvn\\VideoServerOld", true));
  EXPECT_TRUE(k->delete_value("A"));
  EXPECT_FALSE(k->delete_value("a"));
  EXPECT_EQ(k->value_names(), std::vector<std::string>{"b"});
  EXPECT_TRUE(RegKey::delete_key(RegRoot::LocalMachine, "software\\orvn\\videoserver"));
  EXPECT_FALSE(RegKey::key_exists(RegRoot::LocalMachine, "Software\\Orvn\\VideoServer"));
  EXPECT_FALSE(RegKey::key_exists(RegRoot::LocalMachine, "Software\\Orvn\\VideoServer\\IpAddrListGroup\\IPList"));
  EXPECT_TRUE(RegKey::key_exists(RegRoot::LocalMachine, "Software\\Orvn\\VideoServerOld"));
  EXPECT_FALSE(k->read_dword("b"));     // its key is gone
  EXPECT_FALSE(k->write_dword("b", 3));  // and is not brought back by a write
  EXPECT_FALSE(RegKey::delete_key(RegRoot::LocalMachine, "Software\\Orvn\\VideoServer"));
  EXPECT_FALSE(RegKey::delete_key(RegRoot::LocalMachine, ""));
}

TEST_F(RegistryTest, FilesAreReadableTextWithMode0600) {
  auto k = RegKey::open(RegRoot::LocalMachine, "Software\\Orvn\\VideoServer", true);
  ASSERT_TRUE(k && k->write_dword("UsePassword", 1));
  const uint8_t b[] = {1, 0xab};
  ASSERT_TRUE(k->write_binary("Bin", b, 2));
  ASSERT_TRUE(k->write_string("Text", "a\"b"));
  struct stat st{};
  ASSERT_EQ(::stat(reg_file("HKEY_LOCAL_MACHINE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((root_.path() / "registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  std::string text = file_text("HKEY_LOCAL_MACHINE");
  EXPECT_NE(text.find("[Software\\Orvn\\VideoServer]\n\"UsePassword\"=dword:00000001\n"
                      "\"Bin\"=hex:01,ab\n\"Text\"=\"a\\\"b\"\n"),
            std::string::npos)
      << text;
  // Odd bytes in key names are escaped and come back.
  ASSERT_TRUE(RegKey::open(RegRoot::LocalMachine, "Software\\50%]x[\xc9\xe3\n", true));
  EXPECT_EQ(RegKey::open(RegRoot::LocalMachine, "Software", false)->subkeys(),
            (std::vector<std::string>{"50%]x[\xc9\xe3\n", "Orvn"}));
}

// A damaged line costs that line only: it is reported (file and line, on
// standard error and to the program's reporter) and the rest of the file is
// read; nothing is written over the file until it is mended.
TEST_F(RegistryTest, ADamagedLineIsReportedAndTheRestIsRead) {
  std::vector<std::string> reports;
  plat::set_registry_damage_reporter([&](const std::string& t) { reports.push_back(t); });
  fs::create_directories(root_.path() / "registry");
  const std::string bad =
      "[Software]\n\"a\"=dword:00000001\n\"b\"=qword:5\n\"c\"=\"after\"\n[Software\\\\Bad]\n"
      "\"lost\"=dword:00000002\n[Software\\Good]\n\"d\"=dword:00000004\n";
  std::ofstream(reg_file("HKEY_USERS"), std::ios::binary) << bad;
  testing::internal::CaptureStderr();
  auto k = RegKey::open(RegRoot::Users, "Software", false);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->read_dword("a"), 1u);
  EXPECT_EQ(k->read_string("c"), "after");
  EXPECT_FALSE(k->read_dword("b"));
  EXPECT_EQ(RegKey::open(RegRoot::Users, "Software\\Good", false)->read_dword("d"), 4u);
  EXPECT_EQ(k->subkeys(), std::vector<std::string>{"Good"});
  ASSERT_EQ(reports.size(), 2u);
  const std::string file = reg_file("HKEY_USERS").string();
  EXPECT_EQ(reports[0].rfind(file + ": line 3: ", 0), 0u) << reports[0];
  EXPECT_EQ(reports[1].rfind(file + ": line 5: bad key line", 0), 0u) << reports[1];
  EXPECT_NE(err.find(file + ": line 3: "), std::string::npos) << err;
  // Said once: reading again reports nothing new.
  EXPECT_EQ(k->read_dword("a"), 1u);
  EXPECT_EQ(reports.size(), 2u);

  // Nothing is written over the damaged file; mended, it takes changes again.
  EXPECT_FALSE(RegKey::open(RegRoot::Users, "Software\\New", true));
  EXPECT_NE(plat::reg_last_error().find("damaged lines"), std::string::npos) << plat::reg_last_error();
  EXPECT_EQ(file_text("HKEY_USERS"), bad);
  std::ofstream(reg_file("HKEY_USERS"), std::ios::binary | std::ios::trunc) << "[Software]\n\"a\"=dword:00000001\n";
  EXPECT_TRUE(RegKey::open(RegRoot::Users, "Software\\New", true));
  EXPECT_EQ(RegKey::open(RegRoot::Users, "Software", false)->read_dword("a"), 1u);

  // A registry file that is no regular file is reported, once.
  reports.clear();
  fs::create_directories(reg_file("HKEY_LOCAL_MACHINE"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RegKey::open(RegRoot::LocalMachine, "Software", false));
  EXPECT_FALSE(RegKey::open(RegRoot::LocalMachine, "Software", false));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(reg_file("HKEY_LOCAL_MACHINE").string()), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("not a readable regular file"), std::string::npos) << reports[0];
  plat::set_registry_damage_reporter(nullptr);
}

// A file cut short is damaged: every file the registry writes ends with a
// line end and writes a dword as 8 hex digits, so a last line without its
// line end, or a dword of fewer digits, is what is left of a cut. The root
// says so, and nothing is written over it.
TEST_F(RegistryTest, AFileCutShortIsDamaged) {
  std::vector<std::string> reports;
  plat::set_registry_damage_reporter([&](const std::string& t) { reports.push_back(t); });
  ASSERT_TRUE(RegKey::open(RegRoot::LocalMachine, "Software\\Orvn", true)->write_dword("UsePassword", 1));
  const std::string whole = file_text("HKEY_LOCAL_MACHINE");
  ASSERT_EQ(whole.back(), '\n');
  const size_t digits = whole.find("=dword:") + 7;
  const std::string file = reg_file("HKEY_LOCAL_MACHINE").string();
  struct Case {
    const char* what;
    std::string bytes;
    const char* said;
  } cases[] = {
      {"no line end after the last value", whole.substr(0, whole.size() - 1), "cut short"},
      {"cut inside the dword", whole.substr(0, digits + 1), "cut short"},
      {"cut after \"dword:\"", whole.substr(0, digits), "cut short"},
      {"one digit and a line end", whole.substr(0, digits + 1) + "\n", "wants 8 hex digits"},
      {"seven digits and a line end", whole.substr(0, digits + 7) + "\n", "wants 8 hex digits"},
      {"nine digits", whole.substr(0, digits) + "000000001\n", "wants 1 to 8 hex digits"},
      {"a comment cut short", whole + "; a note", "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    std::ofstream(reg_file("HKEY_LOCAL_MACHINE"), std::ios::binary | std::ios::trunc) << c.bytes;
    testing::internal::CaptureStderr();
    const auto why = plat::reg_root_unreadable(RegRoot::LocalMachine);
    EXPECT_FALSE(RegKey::open(RegRoot::LocalMachine, "Software\\New", true));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(why);
    EXPECT_EQ(*why, file + ": 1 damaged line");
    // The damage, then the refused change.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find(c.said), std::string::npos) << reports[0];
    EXPECT_EQ(reports[1], file + ": not written to: a registry file that cannot be read whole is left as it is until "
                                 "it is mended or removed by hand");
    EXPECT_EQ(file_text("HKEY_LOCAL_MACHINE"), c.bytes);
  }
  // Whole again: read, and written to.
  std::ofstream(reg_file("HKEY_LOCAL_MACHINE"), std::ios::binary | std::ios::trunc) << whole;
  EXPECT_FALSE(plat::reg_root_unreadable(RegRoot::LocalMachine));
  EXPECT_TRUE(RegKey::open(RegRoot::LocalMachine, "Software\\New", true));
  plat::set_registry_damage_reporter(nullptr);
}

// A registry file damaged all through is said in a few lines, not one per
// line; one larger than any registry file is not read at all (its values
// are missing), said once, and not written over.
TEST_F(RegistryTest, AFileDamagedThroughoutOrTooLargeIsSaidInAFewLines) {
  std::vector<std::string> reports;
  plat::set_registry_damage_reporter([&](const std::string& t) { reports.push_back(t); });
  fs::create_directories(root_.path() / "registry");
  const std::string file = reg_file("HKEY_USERS").string();
  std::string damaged = "[Software]\n\"a\"=dword:00000001\n";
  for (int i = 0; i < 1000; ++i) damaged += "\x01garbage\xff\n";
  std::ofstream(reg_file("HKEY_USERS"), std::ios::binary) << damaged;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegKey::open(RegRoot::Users, "Software", false)->read_dword("a"), 1u);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(reports.size(), 6u);
  EXPECT_EQ(reports[0].rfind(file + ": line 3: ", 0), 0u) << reports[0];
  EXPECT_EQ(reports[5], file + ": 995 more damaged lines, not listed; the rest of the file is read");

  reports.clear();
  const std::string big = "[Software]\n\"a\"=dword:00000001\n;" + std::string(plat::kMaxSettingsFileBytes, 'x') + "\n";
  std::ofstream(reg_file("HKEY_USERS"), std::ios::binary | std::ios::trunc) << big;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RegKey::open(RegRoot::Users, "Software", false));
  EXPECT_FALSE(RegKey::open(RegRoot::Users, "Software", true));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(reports, (std::vector<std::string>{
                         file + ": " + std::to_string(big.size()) +
                             " bytes, more than a registry file holds (1048576); its values cannot be read",
                         file + ": not written to: a registry file that cannot be read whole is left as it is until "
                                "it is mended or removed by hand"}));
  EXPECT_EQ(file_text("HKEY_USERS"), big);
  plat::set_registry_damage_reporter(nullptr);
}

// Whether a root's file can be read whole, for readers of settings that guard
// something: a missing file (a fresh site) and an intact one can; an empty,
// too large, damaged or unreadable one cannot, each with its reason, and the
// empty file is said once like the others.
TEST_F(RegistryTest, AFileThatCannotBeReadWholeSaysWhy) {
  std::vector<std::string> reports;
  plat::set_registry_damage_reporter([&](const std::string& t) { reports.push_back(t); });
  const fs::path file = reg_file("HKEY_LOCAL_MACHINE");
  const std::string intact = "; VQL registry\n[Software]\n\"UsePassword\"=dword:00000001\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;  // nullptr: read whole
  } cases[] = {
      {"missing", [&] { fs::remove_all(file); }, nullptr},
      {"intact", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << intact; }, nullptr},
      {"empty", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc); }, ": the file is empty"},
      {"damaged",
       [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << "\x01\xfe garbage\n\x7f\x80\n" << intact; },
       ": 2 damaged lines"},
      {"huge",
       [&] {
         std::ofstream(file, std::ios::binary | std::ios::trunc)
             << intact << ";" << std::string(plat::kMaxSettingsFileBytes, 'x') << "\n";
       },
       "more than a registry file holds"},
      {"a folder", [&] { fs::create_directories(file); }, "not a readable regular file"},
  };
  fs::create_directories(file.parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file);
    c.make();
    reports.clear();
    testing::internal::CaptureStderr();
    const auto why = plat::reg_root_unreadable(RegRoot::LocalMachine);
    plat::reg_root_unreadable(RegRoot::LocalMachine);
    testing::internal::GetCapturedStderr();
    if (!c.reason) {
      EXPECT_FALSE(why) << *why;
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_TRUE(why);
    EXPECT_EQ(why->rfind(file.string(), 0), 0u) << *why;
    EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
    EXPECT_FALSE(reports.empty());
    EXPECT_LE(reports.size(), 2u);  // damaged lines are said one by one
  }
  // The empty file is said once, as it is each time it turns up anew.
  fs::remove_all(file);
  std::ofstream(file, std::ios::binary);
  reports.clear();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) plat::reg_root_unreadable(RegRoot::LocalMachine);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(reports, std::vector<std::string>{file.string() + ": the file is empty; its values cannot be read"});
  plat::set_registry_damage_reporter(nullptr);
}

// What stands in the test's root, links and file contents included (the
// registry's lock files aside): a change that writes nothing leaves it as it
// was, wherever a link would have led.
std::string root_picture(const fs::path& root) {
  std::string out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (p.filename() == ".locks" || p.filename() == "run") {
      it.disable_recursion_pending();
      continue;
    }
    out += fs::relative(p, root).string();
    const auto st = fs::symlink_status(p);
    if (fs::is_symlink(st)) {
      out += " -> " + fs::read_symlink(p).string();
    } else if (fs::is_regular_file(st)) {
      std::ifstream in(p, std::ios::binary);
      out += " = " + std::string(std::istreambuf_iterator<char>(in), {});
    } else if (fs::is_fifo(st)) {
      out += " (fifo)";
    }
    out += "\n";
  }
  return out;
}

// No change of any kind writes over a registry file that cannot be read
// whole (empty, damaged, cut short, too large, no regular file), nor makes
// one where the registry is not there in a way no fresh site is (a link to
// nothing for the file or the folder, a plain file for the folder): each
// change fails, everything stays byte for byte, and the refusal is said once
// however many changes are refused. A change that writes nothing (a key that
// is there) still passes, so what the file holds stays readable. A fresh
// site (no registry folder, or one without the file) takes every change.
TEST_F(RegistryTest, NoChangeWritesOverARegistryThatCannotBeReadWhole) {
  std::vector<std::string> reports;
  plat::set_registry_damage_reporter([&](const std::string& t) { reports.push_back(t); });
  const fs::path dir = root_.path() / "registry";
  const fs::path file = reg_file("HKEY_USERS");
  const std::string whole = "; VQL registry: HKEY_USERS\n[Software]\n\"a\"=dword:00000001\n";
  auto put = [&](const std::string& bytes) {
    fs::create_directories(dir);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  struct State {
    const char* what;
    std::function<void()> make;
    bool software_readable;  // the key "Software" is read from what is there
  } states[] = {
      {"empty", [&] { put(""); }, false},
      {"a damaged line", [&] { put(whole + "\x01\xfe garbage\n"); }, true},
      {"cut short", [&] { put(whole + "\"b\"=dword:0"); }, true},
      {"too large", [&] { put(whole + ";" + std::string(plat::kMaxSettingsFileBytes, 'x') + "\n"); }, false},
      {"a named pipe", [&] {
         fs::create_directories(dir);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       }, false},
      {"a folder", [&] { fs::create_directories(file); }, false},
      {"the file a link to nothing", [&] {
         fs::create_directories(dir);
         fs::create_symlink(root_.path() / "elsewhere.reg", file);
       }, false},
      {"the folder a link to nothing", [&] { fs::create_symlink(root_.path() / "elsewhere", dir); }, false},
      {"the folder a plain file", [&] { std::ofstream(dir) << "not a folder\n"; }, false},
  };
  struct Change {
    const char* what;
    std::function<bool()> make;
  } changes[] = {
      {"a key made", [] { return RegKey::open(RegRoot::Users, "Software\\New", true).has_value(); }},
      {"a value written",
       [] {
         plat::RegBatch b;
         b.write_dword("Software\\New", "v", 1);
         return b.commit(RegRoot::Users);
       }},
      {"a value deleted and one written",
       [] {
         plat::RegBatch b;
         b.delete_value("Software", "a");
         b.write_string("Software", "s", "text");
         return b.commit(RegRoot::Users);
       }},
      {"a key deleted", [] { return RegKey::delete_key(RegRoot::Users, "Software"); }},
  };
  for (const State& st : states) {
    SCOPED_TRACE(st.what);
    fs::remove_all(dir);
    st.make();
    const std::string before = root_picture(root_.path());
    reports.clear();
    testing::internal::CaptureStderr();
    for (const Change& c : changes) {
      SCOPED_TRACE(c.what);
      EXPECT_FALSE(c.make());
      // (An empty file has no key to delete.)
      const std::string why = plat::reg_last_error();
      EXPECT_TRUE(why.find("nothing is written over it until it is mended or removed by hand") != std::string::npos ||
                  (std::string(st.what) == "empty" && why == "key not found"))
          << why;
    }
    // What can be read is read, and a change that writes nothing passes.
    auto software = RegKey::open(RegRoot::Users, "Software", true);
    EXPECT_EQ(software.has_value(), st.software_readable);
    if (software) EXPECT_EQ(software->read_dword("a"), 1u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(root_picture(root_.path()), before);
    EXPECT_TRUE(plat::reg_root_unreadable(RegRoot::Users));
    EXPECT_TRUE(plat::reg_root_file_exists(RegRoot::Users));
    const auto refusals = std::count_if(reports.begin(), reports.end(), [&](const std::string& r) {
      return r == file.string() + ": not written to: a registry file that cannot be read whole is left as it is "
                                  "until it is mended or removed by hand";
    });
    EXPECT_EQ(refusals, 1) << testing::PrintToString(reports);
  }
  // Mended (here: removed by hand), the same changes are made; so on a fresh
  // site without a registry folder.
  for (const char* fresh : {"an empty registry folder", "no registry folder"}) {
    SCOPED_TRACE(fresh);
    fs::remove_all(dir);
    if (std::string(fresh) == "an empty registry folder") fs::create_directories(dir);
    EXPECT_FALSE(plat::reg_root_unreadable(RegRoot::Users));
    EXPECT_FALSE(plat::reg_root_file_exists(RegRoot::Users));
    for (const Change& c : changes) EXPECT_TRUE(c.make()) << c.what << ": " << plat::reg_last_error();
    EXPECT_FALSE(RegKey::key_exists(RegRoot::Users, "Software"));
    EXPECT_TRUE(fs::is_regular_file(file));
  }
  plat::set_registry_damage_reporter(nullptr);
}

// Value names compare by the rule of the code page their key holds them in.
// The video server's users are code page 936: "\xe4\xb8\x81A" (涓丄) and
// "\xe4\xb8\x81a" (涓乤) are two users there, since the letter is the second
// byte of 丄/乤, though both names are well-formed UTF-8 ("丁A", "丁a") too.
// Everywhere else names are UTF-8 and those two are one name; a name that is
// no UTF-8 is an older writer's code page 936.
TEST_F(RegistryTest, ValueNamesCompareByTheCodePageOfTheirKey) {
  const std::string users = "Software\\Orvn\\VideoServer\\Users";
  const std::string operators = ".DEFAULT\\Software\\Orvn\\TKX5100-8Q\\OPERATOR";
  const struct {
    RegRoot root;
    std::string key;
    const char* stored;
    const char* asked;
    bool same;
  } cases[] = {
      {RegRoot::LocalMachine, users, "\xe4\xb8\x81" "A", "\xe4\xb8\x81" "a", false},
      {RegRoot::LocalMachine, "software\\orvn\\videoserver\\USERS", "\xe4\xb8\x81" "A", "\xe4\xb8\x81" "a", false},
      {RegRoot::LocalMachine, users, "\xd5\xc5" "Bob", "\xd5\xc5" "BOB", true},
      {RegRoot::LocalMachine, users, "bob", "BOB", true},
      {RegRoot::LocalMachine, users, "\xb0\x41" "x", "\xb0\x61" "X", false},
      {RegRoot::Users, operators, "\xe4\xb8\x81" "A", "\xe4\xb8\x81" "a", true},
      {RegRoot::LocalMachine, "Software\\Orvn\\VideoServer", "\xe4\xb8\x81" "A", "\xe4\xb8\x81" "a", true},
      {RegRoot::Users, operators, "\xb0\x41", "\xb0\x61", false},
      {RegRoot::Users, operators, "A\xb0\x41", "a\xb0\x41", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(++n));
    ASSERT_TRUE(RegKey::delete_key(c.root, c.key) || plat::reg_last_error() == "key not found");
    auto k = RegKey::open(c.root, c.key, true);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->write_dword(c.stored, 1));
    EXPECT_EQ(k->read_dword(c.asked).has_value(), c.same);
    ASSERT_TRUE(k->write_dword(c.asked, 2));
    EXPECT_EQ(k->value_names().size(), c.same ? 1u : 2u);
    EXPECT_EQ(k->read_dword(c.stored), c.same ? 2u : 1u);
    EXPECT_EQ(plat::reg_value_names_equal(c.root, c.key, c.stored, c.asked), c.same);
    // Deleting the one leaves the other where they are two.
    ASSERT_TRUE(k->delete_value(c.asked));
    EXPECT_EQ(k->read_dword(c.stored).has_value(), !c.same);
    // Read back from the file by another process's eyes: the same.
    ASSERT_TRUE(k->write_dword(c.asked, 3));
    plat::RegBatch b;
    b.delete_value(c.key, c.asked);
    ASSERT_TRUE(b.commit(c.root));
    EXPECT_EQ(k->value_names().size(), c.same ? 0u : 1u);
  }
}

// A switch that guards something reads its number, its default when it or
// its key is missing from a file read whole, and nothing (with why) when it
// is stored as another type or its file cannot be read whole.
TEST_F(RegistryTest, AGuardSwitchOfAnotherTypeIsDamagedNotOff) {
  const std::string key = "Software\\Orvn\\VideoServer";
  const uint8_t one4[] = {1, 0, 0, 0}, one[] = {1};
  const struct {
    const char* what;
    std::function<void(RegKey&)> store;
    std::optional<uint32_t> read;
    const char* why;
  } cases[] = {
      {"a number", [](RegKey& k) { ASSERT_TRUE(k.write_dword("UsePassword", 7)); }, 7u, ""},
      {"missing", [](RegKey&) {}, 5u, ""},
      {"text \"1\"", [](RegKey& k) { ASSERT_TRUE(k.write_string("UsePassword", "1")); }, std::nullopt,
       "HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer: \"UsePassword\" is stored as SZ, not as a DWORD number"},
      {"hex:01,00,00,00", [&](RegKey& k) { ASSERT_TRUE(k.write_binary("UsePassword", one4, 4)); }, std::nullopt,
       "HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer: \"UsePassword\" is stored as BINARY, not as a DWORD number"},
      {"hex:01", [&](RegKey& k) { ASSERT_TRUE(k.write_binary("UsePassword", one, 1)); }, std::nullopt,
       "HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer: \"UsePassword\" is stored as BINARY, not as a DWORD number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegKey::delete_key(RegRoot::LocalMachine, "Software");
    auto k = RegKey::open(RegRoot::LocalMachine, key, true);
    ASSERT_TRUE(k);
    c.store(*k);
    std::string why;
    EXPECT_EQ(plat::reg_read_guard(RegRoot::LocalMachine, key, "UsePassword", 5, &why), c.read);
    EXPECT_EQ(why, c.why);
  }
  RegKey::delete_key(RegRoot::LocalMachine, "Software");
  EXPECT_EQ(plat::reg_read_guard(RegRoot::LocalMachine, key, "UsePassword", 5), 5u);  // no key: the default
  std::ofstream(reg_file("HKEY_LOCAL_MACHINE"), std::ios::binary | std::ios::trunc);
  std::string why;
  testing::internal::CaptureStderr();
  EXPECT_EQ(plat::reg_read_guard(RegRoot::LocalMachine, key, "UsePassword", 5, &why), std::nullopt);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(why, reg_file("HKEY_LOCAL_MACHINE").string() + ": the file is empty");
}

// A batch lands in one write: all of its changes or, when the store cannot be
// read or a path is bad, none.
TEST_F(RegistryTest, ABatchIsWrittenWholeOrNotAtAll) {
  auto k = RegKey::open(RegRoot::LocalMachine, "Software\\Old", true);
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->write_dword("Gone", 1));
  plat::RegBatch b;
  b.write_dword("Software\\New\\Deep", "N", 7);
  b.write_string("Software\\New", "S", "text");
  const uint8_t bytes[] = {1, 2, 3};
  b.write_binary("Software\\New", "B", bytes, sizeof bytes);
  b.delete_value("Software\\Old", "gone");     // names ignore case
  b.delete_value("Software\\Old", "Missing");  // not there: no error
  b.delete_value("Software\\Nowhere", "X");
  ASSERT_TRUE(b.commit(RegRoot::LocalMachine)) << plat::reg_last_error();
  auto deep = RegKey::open(RegRoot::LocalMachine, "Software\\New\\Deep", false);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->read_dword("N"), 7u);
  auto n = RegKey::open(RegRoot::LocalMachine, "Software\\New", false);
  EXPECT_EQ(n->read_string("S"), "text");
  EXPECT_EQ(n->read_binary("B"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(k->value_type("Gone"));
  EXPECT_FALSE(RegKey::key_exists(RegRoot::LocalMachine, "Software\\Nowhere"));

  const std::string before = file_text("HKEY_LOCAL_MACHINE");
  plat::RegBatch bad;
  bad.write_dword("Software\\New", "First", 1);
  bad.write_dword("Software\\\\Twice", "Second", 2);  // an empty key name
  EXPECT_FALSE(bad.commit(RegRoot::LocalMachine));
  EXPECT_EQ(file_text("HKEY_LOCAL_MACHINE"), before);
  std::ofstream(reg_file("HKEY_LOCAL_MACHINE"), std::ios::binary | std::ios::app) << "[broken\n";
  const std::string broken = file_text("HKEY_LOCAL_MACHINE");
  // A damaged file is read all but its damaged line, but not written over.
  plat::RegBatch later;
  later.write_dword("Software\\New", "First", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(later.commit(RegRoot::LocalMachine));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("line 14"), std::string::npos);
  EXPECT_EQ(file_text("HKEY_LOCAL_MACHINE"), broken);
  EXPECT_EQ(RegKey::open(RegRoot::LocalMachine, "Software\\New\\Deep", false)->read_dword("N"), 7u);
}

TEST_F(RegistryTest, TwoThreadsWritingOneKeyLoseNothing) {
  ASSERT_TRUE(RegKey::open(RegRoot::CurrentUser, "Software\\VQL\\PTZ\\setup", true));
  constexpr int kEach = 100;
  auto writer = [](char prefix, bool* ok) {
    auto k = RegKey::open(RegRoot::CurrentUser, "Software\\VQL\\PTZ\\setup", false);
    for (int i = 0; i < kEach; ++i)
      if (!k || !k->write_dword(prefix + std::to_string(i), static_cast<uint32_t>(i))) *ok = false;
  };
  bool ok1 = true, ok2 = true;
  {
    std::jthread a(writer, 'a', &ok1);
    std::jthread b(writer, 'b', &ok2);
  }
  EXPECT_TRUE(ok1 && ok2);
  auto k = RegKey::open(RegRoot::CurrentUser, "Software\\VQL\\PTZ\\setup", false);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->value_names().size(), 2u * kEach);
  EXPECT_EQ(k->read_dword("a99"), 99u);
  EXPECT_EQ(k->read_dword("b0"), 0u);
}

// ---------------------------------------------------------------------------
// Other processes: the wreg command.

struct WregRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string slurp(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// Starts wreg with argv (no shell); stdout through a pipe, stderr to a file.
struct Started {
  pid_t pid = -1;
  int out = -1;
  std::string err_file;
};

Started start_wreg(const std::vector<std::string>& args) {
  static int serial = 0;
  const std::string exe = (vqltest::binary_dir() / "platform" / "wreg").string();
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  Started s;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return s;
  s.err_file = std::string(std::getenv("VQL_ROOT")) + "/wreg" + std::to_string(++serial) + ".err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, s.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&s.pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    s.pid = -1;
    return s;
  }
  s.out = out[0];
  return s;
}

WregRun finish(Started s) {
  WregRun r;
  if (s.pid < 0) return r;
  r.out = slurp(s.out);
  ::close(s.out);
  int status = 0;
  if (::waitpid(s.pid, &status, 0) == s.pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  std::ifstream e(s.err_file);
  std::stringstream ss;
  ss << e.rdbuf();
  r.err = ss.str();
  return r;
}

WregRun wreg(const std::vector<std::string>& args) { return finish(start_wreg(args)); }

const std::string kServer = "HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer";

TEST_F(RegistryTest, WregSetThenGetPrintsTheValue) {
  WregRun set = wreg({"set", kServer, "UsePassword", "dword", "1"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  WregRun get = wreg({"get", kServer, "UsePassword"});
  EXPECT_EQ(get.exit_code, 0) << get.err;
  EXPECT_EQ(get.out, "1\n");

  struct Case {
    const char* type;
    const char* value;
    const char* printed;
  } cases[] = {
      {"dword", "4294967295", "4294967295\n"},
      {"dword", "0x1F", "31\n"},
      {"sz", "192.168.0.5", "192.168.0.5\n"},
      {"binary", "01,ab ff", "01 ab ff\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wreg({"set", "HKLM\\Software\\Orvn\\VideoServer\\NetBreadth", "V", c.type, c.value}).exit_code, 0);
    WregRun g = wreg({"get", "hklm\\SOFTWARE\\Orvn\\VideoServer\\NetBreadth", "v"});
    EXPECT_EQ(g.out, c.printed) << c.type << " " << c.value;
  }
}

TEST_F(RegistryTest, AValueWrittenByOneProcessIsReadByAnother) {
  // This process reads first, so it holds the file's old contents.
  auto k = RegKey::open(RegRoot::Users, ".DEFAULT\\Software\\Orvn\\TKX5100-8Q", true);
  ASSERT_TRUE(k && k->write_dword("Cards", 1));
  EXPECT_EQ(k->read_dword("Cards"), 1u);
  ASSERT_EQ(wreg({"set", "HKU\\.default\\software\\orvn\\TKX5100-8Q", "cards", "dword", "2"}).exit_code, 0);
  ASSERT_EQ(wreg({"set", "HKU\\.DEFAULT\\Software\\Orvn\\TKX5100-8Q", "Blob", "binary", "0102"}).exit_code, 0);
  EXPECT_EQ(k->read_dword("Cards"), 2u);
  EXPECT_EQ(k->read_binary("blob"), (std::vector<uint8_t>{1, 2}));
  // And the other way round.
  ASSERT_TRUE(k->write_string("Site", "North gate"));
  WregRun g = wreg({"get", "HKEY_USERS\\.DEFAULT\\Software\\Orvn\\TKX5100-8Q", "SITE"});
  EXPECT_EQ(g.out, "North gate\n");
  struct stat st{};
  ASSERT_EQ(::stat(reg_file("HKEY_USERS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(RegistryTest, WregRefusesBadInputWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "usage"},
      {{"get", kServer}, "usage"},
      {{"get", "HKEY_NOWHERE\\Software", "x"}, "unknown root"},
      {{"get", kServer, "Missing"}, "not found"},
      {{"set", kServer, "x", "qword", "1"}, "unknown type"},
      {{"set", kServer, "x", "dword", "12abc"}, "not a dword"},
      {{"set", kServer, "x", "dword", "4294967296"}, "not a dword"},
      {{"set", kServer, "x", "binary", "1g"}, "not hex"},
      {{"delete", "HKLM\\Software\\Nowhere"}, "not found"},
      {{"import", "/nonexistent/file.reg"}, "/nonexistent/file.reg"},
  };
  for (const auto& c : cases) {
    WregRun r = wreg(c.args);
    EXPECT_EQ(r.exit_code, 1) << testing::PrintToString(c.args);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << testing::PrintToString(c.args) << ": " << r.err;
  }
}

TEST_F(RegistryTest, WregImportsRegTextAndListsAndDeletes) {
  const fs::path file = root_.path() / "setup.reg";
  std::ofstream(file, std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer]\r\n"
         "\"UsePassword\"=dword:00000001\r\n"
         "\"Title\"=\"Main \\\"gate\\\"\"\r\n"
         "\"Mac\"=hex:00,0c,29,\\\r\n"
         "  aa,bb,cc\r\n"
         "\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer\\Users]\r\n"
         "@=\"unnamed\"\r\n";
  WregRun imp = wreg({"import", file.string()});
  ASSERT_EQ(imp.exit_code, 0) << imp.err;
  auto k = RegKey::open(RegRoot::LocalMachine, "Software\\Orvn\\VideoServer", false);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->read_dword("UsePassword"), 1u);
  EXPECT_EQ(k->read_string("Title"), "Main \"gate\"");
  EXPECT_EQ(k->read_binary("Mac"), (std::vector<uint8_t>{0, 0x0c, 0x29, 0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(RegKey::open(RegRoot::LocalMachine, "Software\\Orvn\\VideoServer\\Users", false)->read_string(""),
            "unnamed");

  WregRun list = wreg({"list", kServer});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out,
            "key\tUsers\n"
            "dword\tUsePassword\t1\n"
            "sz\tTitle\tMain \"gate\"\n"
            "binary\tMac\t00 0c 29 aa bb cc\n");

  // A file with a bad line changes nothing at all.
  std::ofstream(file, std::ios::binary) << "[HKLM\\Software\\Orvn\\VideoServer]\n"
                                           "\"UsePassword\"=dword:00000000\n"
                                           "\"Broken\"=dword:xyz\n";
  WregRun bad = wreg({"import", file.string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find(":3:"), std::string::npos) << bad.err;
  EXPECT_EQ(k->read_dword("UsePassword"), 1u);

  EXPECT_EQ(wreg({"delete", kServer, "title"}).exit_code, 0);
  EXPECT_FALSE(k->read_string("Title"));
  EXPECT_EQ(wreg({"delete", kServer}).exit_code, 0);
  EXPECT_FALSE(RegKey::key_exists(RegRoot::LocalMachine, "Software\\Orvn\\VideoServer\\Users"));
  EXPECT_TRUE(RegKey::key_exists(RegRoot::LocalMachine, "Software\\Orvn"));
}

}  // namespace

namespace {

TEST_F(RegistryTest, TwoProcessesImportingIntoOneKeyLoseNothing) {
  constexpr int kEach = 50;
  std::vector<std::string> files;
  for (char prefix : {'p', 'q'}) {
    fs::path f = root_.path() / (std::string(1, prefix) + ".reg");
    std::ofstream out(f, std::ios::binary);
    out << "[HKEY_USERS\\.DEFAULT\\software\\VQL\\PTZ\\Setup]\n";
    for (int i = 0; i < kEach; ++i) out << "\"" << prefix << i << "\"=dword:" << std::hex << i << std::dec << "\n";
    files.push_back(f.string());
  }
  Started a = start_wreg({"import", files[0]});
  Started b = start_wreg({"import", files[1]});
  WregRun ra = finish(a);
  WregRun rb = finish(b);
  EXPECT_EQ(ra.exit_code, 0) << ra.err;
  EXPECT_EQ(rb.exit_code, 0) << rb.err;
  auto k = RegKey::open(RegRoot::Users, ".DEFAULT\\software\\VQL\\PTZ\\Setup", false);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->value_names().size(), 2u * kEach);
  EXPECT_EQ(k->read_dword("p49"), 49u);
  EXPECT_EQ(k->read_dword("q17"), 17u);
}

}  // namespace
