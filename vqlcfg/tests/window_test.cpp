// The applet as the recorder's site meets it: its entry CPlApplet runs the
// real logon and configuration windows on Qt's offscreen platform, driven
// with QTest keys and clicks while they are shown modally. A window of the
// recorder's class hears what the applet posts; the tool of slot 10 is a
// real child program that registers its window; the checks are what a site
// sees: the messages, the tool's arguments, its close, the journal file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/registry.h"
#include "platform/testing/children.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"
#include "recstation/app/operator_record.h"
#include "platform/qt/testing/text_fit.h"
#include "platform/qt/testing/typing.h"
#include "vqlcfg/app/applet.h"
#include "vqlcfg/app/cpl.h"
#include "vqlcfg/tests/applet_site.h"

namespace {

using vqlcfgtest::split_nul;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

struct Box {
  std::string text, caption;
  unsigned flags;
};

struct Posted {
  plat::WParam w;
  plat::LParam l;
  bool operator==(const Posted&) const = default;
};

// A script of steps run while the applet's windows are shown modally: each
// step is polled until it says it is done; a step that does not finish in
// 20 s fails the test and the windows are cancelled so that the entry
// returns.
class Script {
 public:
  void then(std::string name, std::function<bool()> step) { steps_.push_back({std::move(name), std::move(step)}); }
  // Runs the open request through the applet's entry; true when every step ran.
  bool run() {
    size_t next = 0;
    auto started = std::chrono::steady_clock::now();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (next < steps_.size()) {
        if (steps_[next].second()) {
          ++next;
          started = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - started > 20s) {
          ADD_FAILURE() << "stuck at: " << steps_[next].first;
          next = steps_.size() + 1;
        }
      }
      if (next > steps_.size())
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    timer.start(10);
    EXPECT_EQ(CPlApplet(0, vqlcfg::CPL_DBLCLK, 0, 0), 1);
    return next == steps_.size();
  }

 private:
  std::vector<std::pair<std::string, std::function<bool()>>> steps_;
};

// The shown modal window of that name, or nullptr.
QWidget* shown(const char* name) {
  QWidget* w = QApplication::activeModalWidget();
  return w && w->isVisible() && w->objectName() == name ? w : nullptr;
}

template <class T>
T* child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center()); }

void click_row(QListWidget* list, int row, bool twice = false) {
  const QPoint at = list->visualItemRect(list->item(row)).center();
  // A double click is a click and then the second press.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  if (twice) QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Chooses an operator in the list with the keyboard.
void choose(QComboBox* list, int index) {
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Home);
  for (int i = 0; i < index; ++i) QTest::keyClick(list, Qt::Key_Down);
}

void type_password(QWidget* logon, const char* text) {
  auto* edit = child<QLineEdit>(logon, "PassWordEdit");
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// A script's step: SUPER's password typed in the logon window, and Enter.
bool super_logs_on_by_enter() {
  QWidget* w = shown("LogonForm");
  if (!w) return false;
  type_password(w, "boss");
  QTest::keyClick(child<QLineEdit>(w, "PassWordEdit"), Qt::Key_Enter);
  return true;
}

class AppletWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    vqltest::qt_app();
    ASSERT_NO_FATAL_FAILURE(vqlcfgtest::write_applet_site());
    fs::create_directories(root_.path() / "bin");
    fs::create_symlink(TOOL_STANDIN, root_.path() / "bin" / "accessdesk");
    plat::register_program("Accessdesk.exe", (root_.path() / "bin" / "accessdesk").string());
    plat::set_message_box_answerer([this](std::string_view text, std::string_view caption, unsigned flags) {
      boxes_.push_back({std::string(text), std::string(caption), flags});
      return plat::IDOK;
    });
    plat::set_message_box_log([this](const std::string& line) { box_log_ += line + "\n"; });
    recorder_ = plat::create_window(vqlcfg::kRecorderClass, "", [this](const plat::Msg& m) -> plat::LResult {
      if (m.message == vqlcfg::WM_CFG_NOTIFY) posted_.push_back({m.wparam, m.lparam});
      return 0;
    });
  }
  void TearDown() override {
    plat::set_message_box_answerer({});
    plat::set_message_box_log({});
    plat::register_program("Accessdesk.exe", "");
    plat::destroy_window(recorder_);
  }
  // Delivers what is still queued for the test thread's windows.
  void drain() {
    const auto end = std::chrono::steady_clock::now() + 200ms;
    plat::Msg m;
    while (std::chrono::steady_clock::now() < end)
      if (plat::peek_message(m, 10)) plat::dispatch_message(m);
  }
  std::string tool_file(const char* ext) { return vqltest::read_text(root_.path() / (std::string("tool-accessdesk") + ext)); }
  // The recorder has heard (1, window of that class) as its n-th message.
  bool told_window(size_t n, const char* cls) {
    return posted_.size() > n && posted_[n].w == 1 && plat::window_class(plat::Hwnd(posted_[n].l)) == cls;
  }

  vqltest::TempRoot root_;
  plat::Hwnd recorder_ = 0;
  std::vector<Posted> posted_;
  std::vector<Box> boxes_;
  std::string box_log_;
};

// SUPER logs on after a wrong password, starts the administration program
// (tool 10), which registers; the close box of the configuration window
// closes it and tells the recorder.
TEST_F(AppletWindow, SuperLogsOnStartsTool10AndTheCloseBoxClosesIt) {
  Script s;
  plat::Hwnd logon_h = 0, config_h = 0;
  s.then("the logon window", [&] {
    QWidget* w = shown("LogonForm");
    if (!w || !told_window(0, "TLogonForm")) return false;
    logon_h = plat::Hwnd(posted_[0].l);
    EXPECT_EQ(w->windowTitle(), "Logon");
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    auto* list = child<QComboBox>(w, "OperatorList");
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->itemText(i);
    EXPECT_EQ(names, (QStringList{"SUPER", "DAY", "NIGHT"}));
    EXPECT_EQ(list->currentText(), "SUPER");
    EXPECT_EQ(child<QPushButton>(w, "SureButton")->text(), "OK");
    EXPECT_EQ(child<QPushButton>(w, "CancelButton")->text(), "Cancel");
    EXPECT_EQ(child<QLineEdit>(w, "PassWordEdit")->echoMode(), QLineEdit::Password);
    // A wrong password and Enter (OK is the default button): message 8, the
    // window stays with what was typed.
    type_password(w, "bosz");
    QTest::keyClick(child<QLineEdit>(w, "PassWordEdit"), Qt::Key_Return);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(child<QLineEdit>(w, "PassWordEdit")->text(), "bosz");
    EXPECT_EQ(list->currentText(), "SUPER");
    type_password(w, "boss");
    click(child<QPushButton>(w, "SureButton"));
    return true;
  });
  s.then("the configuration window", [&] {
    QWidget* w = shown("ConfigForm");
    if (!w || !told_window(1, "TConfigForm")) return false;
    config_h = plat::Hwnd(posted_[1].l);
    EXPECT_EQ(w->windowTitle(), "DVR Configuration");
    auto* list = child<QListWidget>(w, "OptionListBox");
    QStringList captions;
    for (int i = 0; i < list->count(); ++i) captions << list->item(i)->text();
    EXPECT_EQ(captions, (QStringList{"Cameras", "Recording", "Options", "Users"}));
    EXPECT_FALSE(child<QListWidget>(w, "FileNameListBox")->isVisible());
    EXPECT_EQ(child<QPushButton>(w, "SureButton")->text(), "Setup");
    // Setup with nothing chosen does nothing; then Users and Setup.
    click(child<QPushButton>(w, "SureButton"));
    click_row(list, 3);
    click(child<QPushButton>(w, "SureButton"));
    return true;
  });
  s.then("tool 10 started and registered", [&] { return !tool_file(".args").empty(); });
  s.then("the close box", [&] {
    QWidget* w = shown("ConfigForm");
    if (!w) return false;
    w->close();  // what the title bar's close box does
    return true;
  });
  ASSERT_TRUE(s.run());
  drain();

  EXPECT_EQ(posted_, (std::vector<Posted>{{1, logon_h}, {1, config_h}, {3, 0}}));
  EXPECT_EQ(split_nul(tool_file(".args")),
            (Args{"C:\\Vql-Video\\Configuration", "SUPER", std::to_string(config_h), std::to_string(recorder_)}));
  EXPECT_EQ(vqlcfg::CfgToolLaunchLine("C:\\Vql-Video", "Accessdesk.exe", "SUPER", config_h, recorder_),
            "C:\\Vql-Video\\Configuration\\Accessdesk.exe SUPER " + std::to_string(config_h) + " " +
                std::to_string(recorder_));
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (tool_file(".msgs").find("16 0 0\n") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(tool_file(".msgs"), "16 0 0\n");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Incorrect Password。");
  EXPECT_EQ(boxes_[0].caption, "Logon");
  EXPECT_EQ(boxes_[0].flags & plat::MB_ICONMASK, plat::MB_ICONWARNING);
  // Neither password is written anywhere a site reads.
  EXPECT_EQ(box_log_.find("bos"), std::string::npos);
  EXPECT_EQ(vqltest::read_text(root_.path() / "C" / "Vql-Video" / "Error.txt"), "");
}

// The real administration program as tool 10: started by Setup, it
// registers its window; the close box of the configuration window sends it
// WM_CLOSE, and it ends as its Cancel ends it, telling the recorder (2, 10).
TEST_F(AppletWindow, ClosingTheAppletEndsTheAdministrationProgramItStarted) {
  plat::register_program("Accessdesk.exe", ACCESSDESK);
  plat::Hwnd tool = 0;
  int tool_pid = 0;
  Script s;
  s.then("log on", [&] {
    QWidget* w = shown("LogonForm");
    if (!w) return false;
    type_password(w, "boss");
    click(child<QPushButton>(w, "SureButton"));
    return true;
  });
  s.then("Users and Setup", [&] {
    QWidget* w = shown("ConfigForm");
    if (!w) return false;
    click_row(child<QListWidget>(w, "OptionListBox"), 3);
    click(child<QPushButton>(w, "SureButton"));
    return true;
  });
  s.then("the program's window", [&] {
    tool = plat::find_window("KZC_ACCESSDESK", "");
    if (!tool) return false;
    tool_pid = plat::window_process_id(tool).value_or(0);
    // Answered once the program has made its window and posted its
    // registration, which the same connection brings before the answer.
    plat::send_message(tool, plat::WM_USER, 0, 0, 20000);
    return true;
  });
  s.then("the close box", [&] {
    QWidget* w = shown("ConfigForm");
    if (!w) return false;
    w->close();
    return true;
  });
  ASSERT_TRUE(s.run());
  ASSERT_NE(tool_pid, 0);
  const auto ended = plat::wait_for_exit(tool_pid, 60000);
  if (!ended) ::kill(tool_pid, SIGKILL);
  EXPECT_EQ(ended, 0);
  drain();
  ASSERT_EQ(posted_.size(), 4u);
  // The applet's close notice and the tool's end come from two processes:
  // either may arrive first.
  const std::set<std::pair<int64_t, int64_t>> last = {{int64_t(posted_[2].w), int64_t(posted_[2].l)},
                                                     {int64_t(posted_[3].w), int64_t(posted_[3].l)}};
  EXPECT_EQ(last, (std::set<std::pair<int64_t, int64_t>>{{3, 0}, {2, 10}}));
  EXPECT_EQ(plat::find_window("KZC_ACCESSDESK", ""), 0u);
}

// The rights word decides: 2 (bit 0 clear) is refused with message 9 and the
// window stays; 1 logs on. Cancel of the configuration window tells the
// recorder.
TEST_F(AppletWindow, AnOperatorNeedsTheConfigurationRight) {
  Script s;
  s.then("NIGHT is refused, DAY logs on", [&] {
    QWidget* w = shown("LogonForm");
    if (!w) return false;
    auto* list = child<QComboBox>(w, "OperatorList");
    choose(list, 2);
    EXPECT_EQ(list->currentText(), "NIGHT");
    type_password(w, "night");
    click(child<QPushButton>(w, "SureButton"));
    EXPECT_TRUE(w->isVisible());
    choose(list, 1);
    EXPECT_EQ(list->currentText(), "DAY");
    type_password(w, "day");
    click(child<QPushButton>(w, "SureButton"));
    return true;
  });
  s.then("Users by a double click; Cancel", [&] {
    QWidget* w = shown("ConfigForm");
    if (!w) return false;
    click_row(child<QListWidget>(w, "OptionListBox"), 3, true);
    return true;
  });
  s.then("the tool started", [&] { return !tool_file(".args").empty(); });
  s.then("Cancel", [&] {
    QWidget* w = shown("ConfigForm");
    if (!w) return false;
    click(child<QPushButton>(w, "CancelButton"));
    return true;
  });
  ASSERT_TRUE(s.run());
  drain();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "User not popedom。");
  EXPECT_EQ(boxes_[0].caption, "Logon");
  EXPECT_EQ(split_nul(tool_file(".args"))[1], "DAY");
  ASSERT_EQ(posted_.size(), 3u);
  EXPECT_EQ(posted_.back(), (Posted{3, 0}));
}

// Cancel, Esc and the recorder's WM_CLOSE end the logon: the recorder hears
// (3, 0) and no configuration window is shown.
TEST_F(AppletWindow, EveryWayOutOfTheLogonTellsTheRecorder) {
  enum Way { CancelButton, Escape, RecorderClose };
  for (Way way : {CancelButton, Escape, RecorderClose}) {
    SCOPED_TRACE(way);
    posted_.clear();
    bool config_seen = false;
    Script s;
    s.then("leave the logon", [&] {
      QWidget* w = shown("LogonForm");
      if (!w || posted_.empty()) return false;
      if (way == CancelButton) click(child<QPushButton>(w, "CancelButton"));
      if (way == Escape) QTest::keyClick(w, Qt::Key_Escape);
      if (way == RecorderClose) plat::post_message(plat::Hwnd(posted_[0].l), plat::WM_CLOSE, 0, 0);
      return true;
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { config_seen = config_seen || shown("ConfigForm"); });
    watch.start(5);
    ASSERT_TRUE(s.run());
    drain();
    EXPECT_FALSE(config_seen);
    ASSERT_EQ(posted_.size(), 2u);
    EXPECT_EQ(posted_[0].w, 1u);
    EXPECT_EQ(posted_[1], (Posted{3, 0}));
  }
  EXPECT_TRUE(boxes_.empty());
}

// Esc and a WM_CLOSE from outside close the configuration window as its
// Cancel does: every registered window that still exists gets WM_CLOSE, then
// the recorder hears (3, 0). Registrations outside 1..100 reach nothing.
TEST_F(AppletWindow, EveryWayOutOfTheConfigurationClosesTheRegisteredTools) {
  enum Way { Escape, OutsideClose };
  for (Way way : {Escape, OutsideClose}) {
    SCOPED_TRACE(way);
    posted_.clear();
    std::vector<uint32_t> tool_got, stray_got;
    const plat::Hwnd tool = plat::create_window("TToolForm", "tool", [&](const plat::Msg& m) -> plat::LResult {
      tool_got.push_back(m.message);
      return 0;
    });
    const plat::Hwnd stray = plat::create_window("TToolForm", "stray", [&](const plat::Msg& m) -> plat::LResult {
      stray_got.push_back(m.message);
      return 0;
    });
    const plat::Hwnd gone = plat::create_window("TToolForm", "gone", [](const plat::Msg&) -> plat::LResult { return 0; });
    // The thread's messages come in order: once a message posted after the
    // registrations has arrived, they have been taken.
    bool marked = false;
    const plat::Hwnd marker = plat::create_window("TMarker", "", [&](const plat::Msg&) -> plat::LResult {
      marked = true;
      return 0;
    });
    plat::Hwnd config_h = 0;
    Script s;
    s.then("log on", super_logs_on_by_enter);
    s.then("tools register", [&] {
      if (!shown("ConfigForm") || posted_.size() < 2) return false;
      config_h = plat::Hwnd(posted_[1].l);
      plat::post_message(config_h, vqlcfg::WM_TOOL_REGISTER, 7, tool);
      plat::post_message(config_h, vqlcfg::WM_TOOL_REGISTER, 9, gone);
      plat::post_message(config_h, vqlcfg::WM_TOOL_REGISTER, 0, stray);
      plat::post_message(config_h, vqlcfg::WM_TOOL_REGISTER, 101, stray);
      plat::post_message(marker, plat::WM_USER, 0, 0);
      return true;
    });
    s.then("the registrations taken", [&] { return marked; });
    s.then("leave", [&] {
      QWidget* w = shown("ConfigForm");
      if (!w) return false;
      plat::destroy_window(gone);
      if (way == Escape) QTest::keyClick(w, Qt::Key_Escape);
      if (way == OutsideClose) plat::post_message(config_h, plat::WM_CLOSE, 0, 0);
      return true;
    });
    ASSERT_TRUE(s.run());
    drain();
    EXPECT_EQ(tool_got, std::vector<uint32_t>{plat::WM_CLOSE});
    EXPECT_TRUE(stray_got.empty());
    ASSERT_EQ(posted_.size(), 3u);
    EXPECT_EQ(posted_[2], (Posted{3, 0}));
    plat::destroy_window(tool);
    plat::destroy_window(stray);
    plat::destroy_window(marker);
  }
}

// A tool that cannot start, chosen and started with Setup, is a line of
// the error log with the code WinExec gives for why: no such tool in the
// tools' folder (2), a file there that is no program (11).
TEST_F(AppletWindow, AToolThatCannotStartIsLoggedWithItsCode) {
  // Options (Prefdesk.exe) lies in the folder, but is no program.
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Configuration\\Prefdesk.exe", "tool"));
  const fs::path broken = root_.path() / "bin" / "prefdesk";
  std::ofstream(broken, std::ios::binary) << std::string("\x7f" "ELF\x01\x02 no program", 12);
  fs::permissions(broken, fs::perms::owner_all);
  plat::register_program("Prefdesk.exe", broken.string());
  Script s;
  s.then("log on", super_logs_on_by_enter);
  s.then("Cameras and Options, each started with Setup", [&] {
    QWidget* w = shown("ConfigForm");
    if (!w) return false;
    auto* list = child<QListWidget>(w, "OptionListBox");
    for (int row : {0, 2}) {
      click_row(list, row);
      click(child<QPushButton>(w, "SureButton"));
    }
    QTest::keyClick(w, Qt::Key_Escape);
    return true;
  });
  ASSERT_TRUE(s.run());
  drain();
  plat::register_program("Prefdesk.exe", "");
  const std::string log = vqltest::read_text(root_.path() / "C" / "Vql-Video" / "Error.txt");
  const std::string lines[] = {"VqlCfg cannot start the tool C:\\Vql-Video\\Configuration\\Lensdesk.exe ErrCode:2\r\n",
                               "VqlCfg cannot start the tool C:\\Vql-Video\\Configuration\\Prefdesk.exe ErrCode:11\r\n"};
  for (const std::string& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "in\n" << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

// The configuration window's 1-second timer keeps the configuration journal
// under one million bytes (on virtual time).
TEST_F(AppletWindow, TheTimerTrimsTheConfigurationJournal) {
  plat::VirtualClock clock;
  plat::set_clock(&clock);
  std::string journal;
  for (int i = 0; i < 10000; ++i) journal += "[2026-12-15 03:00:00][SUPER     ]line " + std::string(60 - std::to_string(i).size(), '.') + std::to_string(i) + "\r\n";
  ASSERT_EQ(journal.size(), 1000000u);
  const std::string path = "C:\\Windows\\Fonts\\Sys\\CFGJournal.drv";
  ASSERT_TRUE(plat::replace_file_atomic(path, journal + "new\r\n"));
  Script s;
  s.then("log on", [&] {
    QWidget* w = shown("LogonForm");
    if (!w) return false;
    type_password(w, "boss");
    click(child<QPushButton>(w, "SureButton"));
    return true;
  });
  s.then("a tick", [&] {
    if (!shown("ConfigForm")) return false;
    clock.advance(1s);
    return true;
  });
  s.then("the journal trimmed", [&] { return plat::file_size(path) < 1000000u; });
  s.then("close", [&] {
    click(child<QPushButton>(shown("ConfigForm"), "CancelButton"));
    return true;
  });
  const bool ran = s.run();
  plat::set_clock(nullptr);
  ASSERT_TRUE(ran);
  const size_t line = journal.size() / 10000;
  EXPECT_EQ(plat::read_file(path, 64u << 20), journal.substr(101 * line) + "new\r\n");
}

// The shell's other messages: 1 to each; the description names the applet.
TEST(AppletEntry, AnswersTheShell) {
  for (uint32_t m : {vqlcfg::CPL_INIT, vqlcfg::CPL_GETCOUNT, vqlcfg::CPL_SELECT, vqlcfg::CPL_STOP, vqlcfg::CPL_EXIT, 99u})
    EXPECT_EQ(CPlApplet(0, m, 0, 0), 1) << m;
  vqlcfg::NEWCPLINFO info;
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(CPlApplet(0, vqlcfg::CPL_NEWINQUIRE, 0, reinterpret_cast<intptr_t>(&info)), 1);
  EXPECT_EQ(info.dwSize, 244u);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(info.dwHelpContext, 0u);
  EXPECT_EQ(info.lData, 0u);
  EXPECT_EQ(info.hIcon, vqlcfg::kMainIcon);
  EXPECT_STREQ(info.szName, "DVR Configuration");
  EXPECT_STREQ(info.szInfo, "DVR Configuration");
  EXPECT_STREQ(info.szHelpFile, "");
}

}  // namespace

// Every text of the logon and configuration windows shows whole in the font
// the applet uses, as tools/screenshot-vqlcfg draws them.
TEST_F(AppletWindow, LogonAndConfigurationWindowsShowEveryTextWhole) {
  Script s;
  std::string logon_report = "not shown", config_report = "not shown";
  s.then("the logon window", [&] {
    QWidget* w = shown("LogonForm");
    if (!w) return false;
    child<QLineEdit>(w, "PassWordEdit")->setText("boss");
    logon_report = vqltest::text_fit_report(w);
    click(child<QPushButton>(w, "SureButton"));
    return true;
  });
  s.then("the configuration window", [&] {
    QWidget* w = shown("ConfigForm");
    if (!w) return false;
    child<QListWidget>(w, "OptionListBox")->setCurrentRow(3);
    QCoreApplication::processEvents();
    config_report = vqltest::text_fit_report(w);
    click(child<QPushButton>(w, "CancelButton"));
    return true;
  });
  ASSERT_TRUE(s.run());
  drain();
  EXPECT_EQ(logon_report, "");
  EXPECT_EQ(config_report, "");
}

// Operators whose names hold letters with a case outside ASCII: the list
// shows a name upper-cased where that text names its record (the registry
// folds ASCII letters only) and as stored where it would not, so no two rows
// look alike; the right password logs them on (the record is looked up by
// the name as stored), a wrong one is refused, and the tool hears the shown
// name, which names the record, as the current operator.
TEST_F(AppletWindow, OperatorsWithNonAsciiCasedNamesLogOn) {
  struct Case {
    const char* stored;
    const char* shown;
    const char* password;
  };
  const Case cases[] = {{"дежурный", "дежурный", "смена"}, {"Émile", "ÉMILE", "émile"}, {"émile", "émile", "e"},
                        {"Weiß", "Weiß", "w"},              {"ÄBC", "ÄBC", "a"},         {"张三", "张三", "新密"},
                        {"op门a", "OP门A", "p"}};
  auto ops = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
  ASSERT_TRUE(ops);
  for (const Case& c : cases) {
    const auto b = rec::MakeOperatorRecord(1, plat::utf8_to_cp936(c.password)).bytes();
    ASSERT_TRUE(ops->write_binary(c.stored, b.data(), b.size()));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    posted_.clear();
    boxes_.clear();
    std::filesystem::remove(root_.path() / "tool-accessdesk.args");
    Script s;
    s.then("a wrong password, then the right one", [&] {
      QWidget* w = shown("LogonForm");
      if (!w) return false;
      auto* list = child<QComboBox>(w, "OperatorList");
      const int row = list->findText(QString::fromUtf8(c.shown));
      EXPECT_GE(row, 0);
      choose(list, row);
      EXPECT_EQ(list->currentText(), QString::fromUtf8(c.shown));
      type_password(w, "wrong");
      click(child<QPushButton>(w, "SureButton"));
      EXPECT_TRUE(w->isVisible());
      auto* edit = child<QLineEdit>(w, "PassWordEdit");
      edit->clear();
      // Typed a key at a time, as an input method hands letters of other
      // scripts over (QTest knows the keys of ASCII letters only).
      for (const QChar ch : QString::fromUtf8(c.password)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
        QApplication::sendEvent(edit, &release);
      }
      EXPECT_EQ(edit->text(), QString::fromUtf8(c.password));
      click(child<QPushButton>(w, "SureButton"));
      return true;
    });
    s.then("Users", [&] {
      QWidget* w = shown("ConfigForm");
      if (!w) return false;
      click_row(child<QListWidget>(w, "OptionListBox"), 3, true);
      return true;
    });
    s.then("the tool started", [&] { return !tool_file(".args").empty(); });
    s.then("Cancel", [&] {
      QWidget* w = shown("ConfigForm");
      if (!w) return false;
      click(child<QPushButton>(w, "CancelButton"));
      return true;
    });
    ASSERT_TRUE(s.run());
    drain();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Incorrect Password。");
    EXPECT_EQ(split_nul(tool_file(".args"))[1], c.shown);
    // The name the tool hears names the operator's own record.
    EXPECT_TRUE(vqlcfg::CheckOperatorPassword(c.shown, c.password));
  }
}

// A typed password that code page 936 cannot hold whole never logs on: "x?"
// is kept for "x🚪" (the settings program keeps a character it has no code
// for as '?'), and neither "x🚪" nor "x😀" typed matches it. What the code
// page holds, Chinese too, does.
TEST_F(AppletWindow, OnlyPasswordsTheCodePageHoldsWholeLogOn) {
  const std::string door = "\xF0\x9F\x9A\xAA", face = "\xF0\x9F\x98\x80";
  auto ops = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
  ASSERT_TRUE(ops);
  auto put = [&](const std::string& name, const std::string& password) {
    const auto b = rec::MakeOperatorRecord(1, plat::utf8_to_cp936(password)).bytes();
    ASSERT_TRUE(ops->write_binary(name, b.data(), b.size()));
  };
  put("X", "x" + door);
  put("张三", "密码");
  struct Case {
    std::string stored, typed;
    bool accepted;
  };
  const Case cases[] = {
      {"X", "x" + door, false},     {"X", "x" + face, false}, {"X", "x?", true},
      {"张三", "密" + face, false}, {"张三", "密码", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " / " + c.typed);
    posted_.clear();
    boxes_.clear();
    Script s;
    s.then("the operator and the password; OK", [&] {
      QWidget* w = shown("LogonForm");
      if (!w) return false;
      auto* list = child<QComboBox>(w, "OperatorList");
      const int row = list->findData(QString::fromStdString(c.stored));
      EXPECT_GE(row, 0);
      choose(list, row);
      auto* edit = child<QLineEdit>(w, "PassWordEdit");
      edit->setFocus();
      vqltest::type_text(edit, QString::fromStdString(c.typed));
      EXPECT_EQ(edit->text(), QString::fromStdString(c.typed));
      click(child<QPushButton>(w, "SureButton"));
      return true;
    });
    // Accepted: the configuration window, which the recorder hears of;
    // refused: the logon stays.
    s.then("out by Cancel", [&] {
      QWidget* w = shown(c.accepted ? "ConfigForm" : "LogonForm");
      if (!w || (c.accepted && !told_window(1, "TConfigForm"))) return false;
      click(child<QPushButton>(w, "CancelButton"));
      return true;
    });
    ASSERT_TRUE(s.run());
    drain();
    if (c.accepted) {
      EXPECT_TRUE(boxes_.empty());
    } else {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].text, "Incorrect Password。");
      EXPECT_EQ(posted_.size(), 2u);
      EXPECT_EQ(posted_.back(), (Posted{3, 0}));
    }
  }
}
