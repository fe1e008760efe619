// The applet's logic without windows: the recorder's operator records as the
// applet reads them, the tool list lines and the tool's command line, safe
// launching of real child programs, the tools' registrations and the close,
// and the journal trim (a table of sizes, lines appended during a trim, a
// tick during a trim).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/testing/children.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/operator_record.h"
#include "vqlcfg/app/applet.h"
#include "vqlcfg/app/journal_trim.h"
#include "vqlcfg/tests/applet_site.h"

namespace {

using vqlcfgtest::split_nul;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

void write_operator(const std::string& name, uint32_t rights, const std::string& password_cp936) {
  auto key = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
  ASSERT_TRUE(key);
  const auto b = rec::MakeOperatorRecord(rights, password_cp936).bytes();
  ASSERT_TRUE(key->write_binary(name, b.data(), b.size()));
}

// ---- Operators ----

TEST(AppletOperators, RightsAndPasswordsAsTheRecorderWritesThem) {
  vqltest::TempRoot root;
  EXPECT_TRUE(vqlcfg::ListOperators().empty());  // no OPERATOR key
  EXPECT_FALSE(vqlcfg::CheckOperatorPassword("SUPER", ""));
  EXPECT_EQ(vqlcfg::OperatorRights("super"), 0xFFFFFFFFu);

  write_operator("SUPER", 0, "boss");
  write_operator("Day", 1, "");
  write_operator("Night", 2, "n1ght-shift-long");
  write_operator("Zhang", 0x201, "\xC3\xDC\xC2\xEB");  // "密码" in code page 936
  {
    auto key = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, false);
    const uint8_t short_value[] = {0, 0, 0, 1, 9};
    ASSERT_TRUE(key->write_binary("Broken", short_value, sizeof short_value));
  }
  EXPECT_EQ(vqlcfg::ListOperators(), (Args{"SUPER", "Day", "Night", "Zhang", "Broken"}));

  struct Case {
    const char* name;
    uint32_t rights;
    bool may;
  } rights[] = {{"SUPER", 0xFFFFFFFFu, true}, {"sUpEr", 0xFFFFFFFFu, true}, {"Day", 1, true},
                {"DAY", 1, true},                {"Night", 2, false},           {"Zhang", 0x201, true},
                {"Broken", 0, false},            {"Nobody", 0, false}};
  for (const Case& c : rights) {
    EXPECT_EQ(vqlcfg::OperatorRights(c.name), c.rights) << c.name;
    EXPECT_EQ(vqlcfg::MayConfigure(c.name), c.may) << c.name;
  }

  struct Check {
    const char* name;
    std::string typed;  // UTF-8, as from the keyboard
    bool ok;
  } checks[] = {
      {"SUPER", "boss", true},      {"super", "boss", true},     {"SUPER", "Boss", false},
      {"SUPER", "", false},         {"Day", "", true},           {"Day", "x", false},
      // Only the first 8 characters count; the length and last character
      // choose the pad, so a longer text with other characters fails.
      {"Night", "n1ght-shift-long", true},
      {"Night", "n1ght-shXXXXXXXg", true},
      {"Night", "n1ght-sh", false},
      {"Zhang", "密码", true},      {"Zhang", "密", false},
      {"Broken", "", false},        {"Nobody", "", false},
  };
  for (const Check& c : checks) EXPECT_EQ(vqlcfg::CheckOperatorPassword(c.name, c.typed), c.ok) << c.name << " " << c.typed;
}

// The pad is the key text's 8 characters from (last byte + length + 1) mod
// 24 combined with the password: a record made by hand that way is accepted.
TEST(AppletOperators, ARecordMadeByTheRuleIsAccepted) {
  vqltest::TempRoot root;
  const std::string pw = "demo";
  const size_t k = (size_t('o') + pw.size() + 1) % 24;  // 20
  uint8_t value[12] = {0, 0, 0, 1};
  for (size_t j = 0; j < 8; ++j) value[4 + j] = uint8_t(rec::kOperatorKeyText[k - 1 + j]);
  for (size_t j = 0; j < pw.size(); ++j) value[4 + j] ^= uint8_t(pw[j]);
  auto key = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
  ASSERT_TRUE(key->write_binary("DEMO", value, sizeof value));
  EXPECT_TRUE(vqlcfg::CheckOperatorPassword("DEMO", "demo"));
  EXPECT_FALSE(vqlcfg::CheckOperatorPassword("DEMO", "demp"));
}

// ---- Tool list ----

TEST(AppletToolList, LinesSplitIntoCaptionAndProgram) {
  struct Case {
    const char* line;
    vqlcfg::ToolLine want;
  } cases[] = {
      {"Users\tAccessdesk.exe\t10", {"Users", "Accessdesk.exe"}},
      {"Users Accessdesk.exe", {"Users", ""}},  // a single separator: no program
      {"  Users \t My Tool.exe \t 10 \r", {"Users", "My Tool.exe"}},
      {"Cameras  Lensdesk.exe   1", {"Cameras", "Lensdesk.exe"}},
      {"NoSeparator", {"", ""}},
      {"", {"", ""}},
      {"\t \t", {"", ""}},
      {"A b c d", {"A", "b c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(vqlcfg::ParseToolLine(c.line), c.want) << c.line;
  EXPECT_EQ(vqlcfg::CfgToolLaunchLine("C:\\Vql-Video", "Accessdesk.exe", "SUPER", 1234, 5678),
            "C:\\Vql-Video\\Configuration\\Accessdesk.exe SUPER 1234 5678");
  EXPECT_EQ(vqlcfg::CfgToolLaunchLine("C:\\Vql-Video", "A.exe", "SUPER", 0xFFFFFFF0u, 0),
            "C:\\Vql-Video\\Configuration\\A.exe SUPER 4294967280 0");
}

TEST(AppletToolList, ReadFromTheWorkingFolder) {
  vqltest::TempRoot root;
  vqlcfg::Applet none;
  none.ReadWorkingDir();  // no key: stays empty, the list too
  none.ReadToolList();
  EXPECT_EQ(none.WorkingDir(), "");
  EXPECT_TRUE(none.Captions().empty());

  auto key = plat::RegKey::open(plat::RegRoot::Users, vqlcfg::kRecorderKey, true);
  ASSERT_TRUE(key && key->write_string("WorkingDir", "C:\\Vql-Video"));
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  vqlcfg::Applet missing_file;
  missing_file.ReadWorkingDir();
  missing_file.ReadToolList();
  EXPECT_EQ(missing_file.WorkingDir(), "C:\\Vql-Video");
  EXPECT_TRUE(missing_file.Captions().empty());

  // Code page 936 captions; a blank line gives an empty entry; the last line
  // needs no line end.
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\VQLConfg.txt",
                                        "Cameras\tLensdesk.exe\t1\r\n\r\n\xD3\xC3\xBB\xA7\tAccessdesk.exe\t10"));
  vqlcfg::Applet a;
  a.ReadWorkingDir();
  a.ReadToolList();
  EXPECT_EQ(a.Captions(), (Args{"Cameras", "", "用户"}));
  EXPECT_EQ(a.Programs(), (Args{"Lensdesk.exe", "", "Accessdesk.exe"}));
}

// ---- Launching, registrations and the close ----

// Messages a window of the test thread received.
struct Spy {
  std::vector<plat::Msg> got;
  plat::Hwnd h = 0;
  explicit Spy(const char* cls) {
    h = plat::create_window(cls, "", [this](const plat::Msg& m) -> plat::LResult {
      got.push_back(m);
      return 0;
    });
  }
  ~Spy() { plat::destroy_window(h); }
};

void pump_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  plat::Msg m;
  while (std::chrono::steady_clock::now() < end)
    if (plat::peek_message(m, 10)) plat::dispatch_message(m);
}

bool pump_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  plat::Msg m;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (plat::peek_message(m, 10)) plat::dispatch_message(m);
  }
  return true;
}

// The open request's windows without widgets: the logon answers as told, the
// configuration window is a platform window that takes registrations.
class Windows : public vqlcfg::AppletWindows {
 public:
  explicit Windows(vqlcfg::Applet& a) : applet(a) {
    logon = plat::create_window(vqlcfg::kLogonClass, "Logon", [](const plat::Msg&) -> plat::LResult { return 0; });
    config = plat::create_window(vqlcfg::kConfigClass, "DVR Configuration", [this](const plat::Msg& m) -> plat::LResult {
      if (m.message == vqlcfg::WM_TOOL_REGISTER) applet.ToolRegister(m.wparam, m.lparam);
      return 0;
    });
  }
  ~Windows() override {
    plat::destroy_window(config);
    if (logon) plat::destroy_window(logon);
  }
  plat::Hwnd logon_window() override { return logon; }
  plat::Hwnd config_window() override { return config; }
  bool run_logon() override { return logon_result(); }
  void destroy_logon() override {
    plat::destroy_window(logon);
    logon = 0;
  }
  void show_tools(const std::vector<std::string>& c) override { shown = c; }
  void start_timer() override { timer_on = true; }
  void run_config() override { in_config(); }
  void let_messages_run() override { between(); }

  vqlcfg::Applet& applet;
  plat::Hwnd logon = 0, config = 0;
  std::function<bool()> logon_result = [] { return false; };
  std::function<void()> in_config = [] {};
  std::function<void()> between = [] {};
  std::vector<std::string> shown;
  bool timer_on = false;
};

class AppletLaunching : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = plat::RegKey::open(plat::RegRoot::Users, vqlcfg::kRecorderKey, true);
    ASSERT_TRUE(key && key->write_string("WorkingDir", "C:\\Vql-Video"));
    write_operator("SUPER", 0, "boss");
    write_operator("Day Shift", 1, "day");
    ASSERT_TRUE(plat::create_directories("C:\\Vql-Video\\Configuration\\Sub"));
    for (const char* f : {"Accessdesk.exe", "My Tool.exe", "Sub\\Stampset.exe"})
      ASSERT_TRUE(plat::replace_file_atomic(std::string("C:\\Vql-Video\\Configuration\\") + f, "tool"));
    ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Outside.exe", "not a tool"));
    fs::create_symlink(root_.path() / "C" / "Vql-Video" / "Outside.exe",
                       root_.path() / "C" / "Vql-Video" / "Configuration" / "Linked.exe");
    bin_ = root_.path() / "bin";
    fs::create_directories(bin_);
    for (const char* name : {"accessdesk", "my tool", "stampset", "outside", "linked", "missing", "evil"}) {
      fs::create_symlink(TOOL_STANDIN, bin_ / name);
      plat::register_program(std::string(name) + ".exe", (bin_ / name).string());
    }
    ASSERT_TRUE(plat::replace_file_atomic(
        "C:\\Vql-Video\\VQLConfg.txt",
        "Users\tAccessdesk.exe\t10\r\nMine\tMy Tool.exe\t4\r\nStamps\tSub\\Stampset.exe\t9\r\n"
        "Up\t..\\Outside.exe\t0\r\nRooted\t\\Vql-Video\\Outside.exe\t0\r\nDrive\tC:\\Vql-Video\\Outside.exe\t0\r\n"
        "Link\tLinked.exe\t0\r\nGone\tMissing.exe\t0\r\nEmpty x\r\nShell\tEvil.exe;rm -rf x\t0\r\n"));
  }
  void TearDown() override {
    for (const char* name : {"accessdesk", "my tool", "stampset", "outside", "linked", "missing", "evil"})
      plat::register_program(std::string(name) + ".exe", "");
  }
  std::string args_file(const std::string& name) {
    return vqltest::read_text(root_.path() / ("tool-" + name + ".args"));
  }
  vqltest::TempRoot root_;
  fs::path bin_;
};

// SUPER logs on; tools inside the tools' folder start with their argument
// list as it stands; everything else is refused and written to the error log;
// the registered tools are closed with the window and the recorder is told.
TEST_F(AppletLaunching, OnlyToolsInTheToolFolderStartAndRegisteredOnesCloseWithTheWindow) {
  Spy recorder(vqlcfg::kRecorderClass);
  Spy own_tool("TToolForm");
  Spy gone_tool("TToolForm");
  vqlcfg::Applet applet;
  Windows w(applet);
  plat::Hwnd logon = 0;
  w.logon_result = [&] {
    logon = w.logon;
    EXPECT_EQ(applet.LogonOk("SUPER", "wrong"), vqlcfg::LogonResult::BadPassword);
    EXPECT_EQ(applet.LogonOk("SUPER", "boss"), vqlcfg::LogonResult::Accepted);
    return true;
  };
  w.in_config = [&] {
    EXPECT_TRUE(w.timer_on);
    EXPECT_EQ(w.shown, (Args{"Users", "Mine", "Stamps", "Up", "Rooted", "Drive", "Link", "Gone", "Empty", "Shell"}));
    EXPECT_EQ(applet.Slot(0), w.config);
    EXPECT_FALSE(applet.Launch(-1));
    EXPECT_FALSE(applet.Launch(10));
    // Users (tool 10) registers when it starts.
    ASSERT_TRUE(applet.Launch(0));
    ASSERT_TRUE(pump_until([&] { return !args_file("accessdesk").empty(); }));
    EXPECT_EQ(split_nul(args_file("accessdesk")),
              (Args{"C:\\Vql-Video\\Configuration", "SUPER", std::to_string(w.config), std::to_string(recorder.h)}));
    EXPECT_EQ(applet.HighestSlot(), 10);
    const plat::Hwnd tool10 = applet.Slot(10);
    EXPECT_EQ(plat::window_class(tool10), "TToolForm");
    // A program name with a blank reaches its program whole; one in a
    // subfolder of the tools' folder starts too.
    ASSERT_TRUE(applet.Launch(1));
    ASSERT_TRUE(applet.Launch(2));
    ASSERT_TRUE(pump_until([&] { return !args_file("my tool").empty() && !args_file("stampset").empty(); }));
    EXPECT_EQ(split_nul(args_file("my tool"))[1], "SUPER");
    EXPECT_EQ(split_nul(args_file("stampset"))[0], "C:\\Vql-Video\\Configuration\\Sub");
    // Out of the folder, missing, or not a program name: nothing starts.
    for (int i = 3; i <= 9; ++i) EXPECT_FALSE(applet.Launch(i)) << w.shown[size_t(i)];
    // Registrations outside 1..100 reach nothing; slot 0 keeps the window.
    applet.ToolRegister(0, 77);
    applet.ToolRegister(101, 77);
    applet.ToolRegister(uint64_t(1) << 40, 77);
    EXPECT_EQ(applet.Slot(0), w.config);
    EXPECT_EQ(applet.HighestSlot(), 10);
    applet.ToolRegister(3, own_tool.h);
    applet.ToolRegister(4, gone_tool.h);
    plat::destroy_window(gone_tool.h);
    applet.ConfigClosing();
  };
  applet.Open(w);
  pump_for(200ms);
  // The recorder heard of the logon window, the configuration window and the
  // close, in that order.
  ASSERT_EQ(recorder.got.size(), 3u);
  EXPECT_EQ(recorder.got[0].message, vqlcfg::WM_CFG_NOTIFY);
  EXPECT_EQ(recorder.got[0].wparam, 1u);
  EXPECT_EQ(plat::Hwnd(recorder.got[0].lparam), logon);
  EXPECT_EQ(recorder.got[1].wparam, 1u);
  EXPECT_EQ(plat::Hwnd(recorder.got[1].lparam), w.config);
  EXPECT_EQ(recorder.got[2].wparam, 3u);
  EXPECT_EQ(recorder.got[2].lparam, 0);
  EXPECT_EQ(applet.CurrentOperator(), "SUPER");
  // The registered tool 10 got WM_CLOSE and ended; the window of slot 3 too;
  // the unregistered tool keeps running.
  ASSERT_TRUE(pump_until([&] { return vqltest::read_text(root_.path() / "tool-accessdesk.msgs").find("16 0 0\n") != std::string::npos; }));
  ASSERT_EQ(own_tool.got.size(), 1u);
  EXPECT_EQ(own_tool.got[0].message, plat::WM_CLOSE);
  EXPECT_EQ(vqltest::read_text(root_.path() / "tool-my tool.msgs"), "");
  EXPECT_EQ(vqltest::read_text(root_.path() / "tool-evil.args"), "");
  // Each refused tool is a line of the error log, with the code WinExec
  // gives: out of the tools' folder, refused (5); no such tool (2).
  const std::string log = vqltest::read_text(root_.path() / "C" / "Vql-Video" / "Error.txt");
  const std::pair<const char*, int> refused[] = {
      {"..\\Outside.exe", 5}, {"\\Vql-Video\\Outside.exe", 5}, {"C:\\Vql-Video\\Outside.exe", 5},
      {"Linked.exe", 5},      {"Missing.exe", 2},                {"Evil.exe;rm -rf x", 2},
      {"", 2},  // the empty program
  };
  for (const auto& [what, code] : refused)
    EXPECT_NE(log.find(std::string("cannot start the tool C:\\Vql-Video\\Configuration\\") + what + " ErrCode:" +
                       std::to_string(code) + "\r\n"),
              std::string::npos)
        << what << "\n" << log;
}

// Refusals and a cancelled logon: the current operator becomes UNLOGON on a
// missing right; a cancel tells the recorder (3, 0) and shows nothing more.
TEST_F(AppletLaunching, RefusedAndCancelledLogons) {
  Spy recorder(vqlcfg::kRecorderClass);
  write_operator("Night", 2, "night");
  vqlcfg::Applet applet;
  Windows w(applet);
  bool config_shown = false;
  w.in_config = [&] { config_shown = true; };
  w.logon_result = [&] {
    EXPECT_EQ(applet.LogonOk("NIGHT", "night"), vqlcfg::LogonResult::NoRight);
    EXPECT_EQ(applet.CurrentOperator(), "UNLOGON");
    EXPECT_EQ(applet.LogonOk("Nobody", ""), vqlcfg::LogonResult::BadPassword);
    EXPECT_EQ(applet.LogonOk("DAY SHIFT", "day"), vqlcfg::LogonResult::Accepted);
    EXPECT_EQ(applet.CurrentOperator(), "DAY SHIFT");
    applet.LogonCancel();
    return false;
  };
  applet.Open(w);
  pump_for(100ms);
  EXPECT_FALSE(config_shown);
  ASSERT_EQ(recorder.got.size(), 2u);
  EXPECT_EQ(recorder.got[0].wparam, 1u);
  EXPECT_EQ(recorder.got[1].wparam, 3u);
  EXPECT_EQ(recorder.got[1].lparam, 0);
}

// Without the recorder nothing is posted and the applet works the same.
TEST_F(AppletLaunching, WithoutTheRecorderNothingIsPosted) {
  vqlcfg::Applet applet;
  Windows w(applet);
  w.logon_result = [&] { return applet.LogonOk("SUPER", "boss") == vqlcfg::LogonResult::Accepted; };
  w.in_config = [&] {
    ASSERT_TRUE(applet.Launch(0));
    ASSERT_TRUE(pump_until([&] { return !args_file("accessdesk").empty(); }));
    EXPECT_EQ(split_nul(args_file("accessdesk")).back(), "0");
    applet.ConfigClosing();
  };
  applet.Open(w);
  EXPECT_EQ(applet.RecorderWindow(), 0u);
  ASSERT_TRUE(pump_until([&] { return vqltest::read_text(root_.path() / "tool-accessdesk.msgs").find("16 0 0\n") != std::string::npos; }));
}

// ---- Journal trim ----

constexpr const char* kJournal = "C:\\Windows\\Fonts\\Sys\\CFGJournal.drv";

// n lines of exactly `len` bytes each (CR LF included), numbered.
std::string lines(int n, size_t len, int first = 0) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    std::string l = "[" + std::to_string(first + i) + "]";
    l.resize(len - 2, 'x');
    s += l + "\r\n";
  }
  return s;
}

TEST(AppletJournalTrim, SizesAgainstTheLimit) {
  vqltest::TempRoot root;
  ASSERT_TRUE(plat::create_directories("C:\\Windows\\Fonts\\Sys"));
  const std::string base = lines(10000, 100);  // exactly 1,000,000 bytes
  struct Case {
    const char* what;
    std::string journal;
    bool trimmed;
    std::string after;
  } cases[] = {
      {"at the limit", base, false, base},
      {"one byte over: the first line and 100 more go", base + "z", true, base.substr(101 * 100) + "z"},
      {"a first line longer than the excess goes whole", std::string(500, 'a') + "\r\n" + base, true,
       base.substr(100 * 100)},
      {"the excess covers several lines", base + std::string(250, 'b') + "\n", true,
       base.substr(103 * 100) + std::string(250, 'b') + "\n"},
      {"fewer than 100 lines after the excess: empty", lines(150, 10000), true, ""},
      {"lone line ends count with their own length", lines(1, 1000001 - 90 * 6) + std::string(90 * 6, '\n') , true,
       std::string(90 * 6 - 100, '\n')},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(plat::replace_file_atomic(kJournal, c.journal));
    EXPECT_EQ(vqlcfg::TrimJournalFile(kJournal, 1000000, 100), c.trimmed) << c.what;
    const auto now = plat::read_file(kJournal, 64u << 20);
    ASSERT_TRUE(now) << c.what;
    EXPECT_TRUE(*now == c.after) << c.what << ": " << now->size() << " bytes, want " << c.after.size();
    // Replaced in one step: no temporary file stays beside it.
    EXPECT_EQ(plat::list_directory("C:\\Windows\\Fonts\\Sys").size(), 1u) << c.what;
  }
  EXPECT_FALSE(vqlcfg::TrimJournalFile("C:\\Windows\\Fonts\\Sys\\Missing.drv", 10, 1));
}

// The timer's trim: a tick that comes while a trim lets messages run starts
// no second trim, and lines a tool appends meanwhile stay in the journal.
TEST(AppletJournalTrim, TicksDuringATrimWaitAndAppendedLinesStay) {
  vqltest::TempRoot root;
  ASSERT_TRUE(plat::create_directories("C:\\Windows\\Fonts\\Sys"));
  const std::string base = lines(10001, 100);  // 100 bytes over
  ASSERT_TRUE(plat::replace_file_atomic(kJournal, base));
  vqlcfg::Applet applet;
  Windows w(applet);
  int calls = 0;
  w.between = [&] {
    if (++calls == 50) {
      applet.TimerTick();  // a tick during the trim: must not trim again
      ASSERT_TRUE(plat::append_file(kJournal, "[late]\r\n"));
    }
  };
  w.logon_result = [] { return true; };
  w.in_config = [&] { applet.TimerTick(); };
  applet.Open(w);
  EXPECT_GT(calls, 100);
  EXPECT_EQ(plat::read_file(kJournal, 64u << 20), base.substr(101 * 100) + "[late]\r\n");
  // Under the limit now: the next tick leaves it alone.
  calls = 0;
  applet.TimerTick();
  EXPECT_EQ(calls, 0);
}

}  // namespace
