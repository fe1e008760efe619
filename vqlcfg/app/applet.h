// The configuration applet's logic: the open request, the operator logon,
// the tool list, launching a tool, the tools' registrations, the close of the
// configuration window and the journal trim of its timer. Plain C++ over the
// platform; the windows are behind AppletWindows.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messages.h"

namespace vqlcfg {

// Messages this applet speaks.
inline constexpr uint32_t WM_CFG_NOTIFY = 1425;     // to the recorder
inline constexpr uint32_t WM_TOOL_REGISTER = 1149;  // from a tool
inline constexpr const char* kRecorderClass = "Kos_TKX5100_8Q";
inline constexpr const char* kLogonClass = "TLogonForm";
inline constexpr const char* kConfigClass = "TConfigForm";
inline constexpr const char* kRecorderKey = ".Default\\software\\Orvn\\TKX5100-8Q";
inline constexpr const char* kToolListName = "\\VQLConfg.txt";
inline constexpr const char* kToolFolder = "\\Configuration\\";
inline constexpr const char* kCfgJournalName = "\\CFGJournal.drv";
inline constexpr uint64_t kCfgJournalLimit = 1000000;
inline constexpr int kCfgJournalExtraLines = 100;
inline constexpr const char* kErrorLog = "C:\\Vql-Video\\Error.txt";
inline constexpr const char* kNotLoggedOn = "UNLOGON";

// Texts of the applet's string table.
enum AppletText : int {
  kTxtTitle = 1,          // "DVR Configuration"
  kTxtLogon = 2,          // "Logon"
  kTxtUserName = 3,
  kTxtPassword = 4,
  kTxtOk = 5,
  kTxtCancel = 6,
  kTxtSetup = 7,
  kTxtBadPassword = 8,    // "Incorrect Password。"
  kTxtNoRight = 9,        // "User not popedom。"
};

// ---- Operators (the recorder's records, read as the recorder reads them) --

// The value names of the OPERATOR key; empty when the key is missing.
std::vector<std::string> ListOperators();
// Whether two texts name the same operator record, by the registry's rule
// for the names of the OPERATOR key.
bool SameOperatorName(std::string_view a, std::string_view b);
// -1 (every right) for "SUPER" in any case; else the record's rights word; 0
// when the key or the value is missing or the value is not a record.
uint32_t OperatorRights(std::string_view name);
// Bit 0 of the rights: the operator may use the configuration tools.
bool MayConfigure(std::string_view name);
// The typed password (UTF-8 from the keyboard) against the operator's record,
// compared in code page 936 and in constant time. False when the key or the
// value is missing, or when code page 936 cannot hold the typed password
// whole. (The name is the registry's, looked up as it stands; the applet
// hands it on in UTF-8 and never converts it.)
bool CheckOperatorPassword(std::string_view name, std::string_view typed_utf8);

// ---- The tool list ----

struct ToolLine {
  std::string caption;
  std::string program;
  bool operator==(const ToolLine&) const = default;
};
// One line of the tool list file: the caption before the first blank or tab,
// the program between the first and the last (trimmed); both empty without a
// separator, an empty program with a single separator run.
ToolLine ParseToolLine(std::string_view line);

// The tool slots: 0 the configuration window, 1 to 100 the tools' windows.
inline constexpr int kToolSlots = 101;

// The command line of a tool as the recorder's site reads it in a log:
// <working dir>\Configuration\<program> <operator> <configuration window>
// <recorder window>.
std::string CfgToolLaunchLine(std::string_view working_dir, std::string_view program,
                              std::string_view operator_name, plat::Hwnd config_window,
                              plat::Hwnd recorder_window);

// ---- The windows, as the logic needs them ----

class AppletWindows {
 public:
  virtual ~AppletWindows() = default;
  // The platform handles of the two windows (made before the open request
  // runs); the logon window's is 0 once it is destroyed.
  virtual plat::Hwnd logon_window() = 0;
  virtual plat::Hwnd config_window() = 0;
  // Shows the logon window modally; true when it closed with OK.
  virtual bool run_logon() = 0;
  virtual void destroy_logon() = 0;
  // Fills the configuration window's tool list with these captions.
  virtual void show_tools(const std::vector<std::string>& captions) = 0;
  // Switches the configuration window's 1-second timer on.
  virtual void start_timer() = 0;
  // Shows the configuration window modally until it closes.
  virtual void run_config() = 0;
  // Lets the window thread's waiting messages run (during a journal trim).
  virtual void let_messages_run() = 0;
};

enum class LogonResult { Accepted, BadPassword, NoRight };

class Applet {
 public:
  // The open request: everything from the logon to the close of the
  // configuration window. Returns when either is done.
  void Open(AppletWindows& windows);

  // The logon window's OK: the password, then the right. The caller shows
  // the message of a refusal (text 8 or 9) and keeps the window open.
  LogonResult LogonOk(std::string_view operator_name, std::string_view typed_password);
  // The same for an operator the list shows otherwise than the registry
  // holds it (upper-cased): the record is the stored name's; the current
  // operator is the shown text when it names that record (it differs in
  // the case of ASCII letters only), else the stored name.
  LogonResult LogonOk(std::string_view stored_name, std::string_view shown_name, std::string_view typed_password);
  // The logon window's Cancel (its button, Esc or a WM_CLOSE).
  void LogonCancel();

  // Setup or a double click on the tool at `index` (-1: none selected).
  // False when nothing was started; a tool that cannot start is written to
  // the error log with the code WinExec gives for why: 2 no such tool, 5 a
  // tool outside the tools' folder (refused) or one that may not be run, 11
  // a file that is no program.
  bool Launch(int index);
  // WM_TOOL_REGISTER (slot, window): slots 1 to 100 only.
  void ToolRegister(plat::WParam slot, plat::LParam window);
  // The configuration window closes (Cancel, its close box, a WM_CLOSE).
  void ConfigClosing();
  // A tick of the configuration window's timer: the journal trim. A tick
  // that comes while a trim runs does not start another one.
  void TimerTick();

  // State, for the windows and the tests.
  const std::string& JournalDir() const { return journal_dir_; }
  const std::string& WorkingDir() const { return working_dir_; }
  plat::Hwnd RecorderWindow() const { return recorder_; }
  const std::string& CurrentOperator() const { return operator_; }
  plat::Hwnd Slot(int n) const { return n >= 0 && n < kToolSlots ? slots_[size_t(n)] : 0; }
  int HighestSlot() const { return highest_; }
  const std::vector<std::string>& Captions() const { return captions_; }
  const std::vector<std::string>& Programs() const { return programs_; }

  // ReadWorkingDir and ReadToolList of the open request.
  void ReadWorkingDir();
  void ReadToolList();

 private:
  void notify_recorder(plat::WParam w, plat::LParam l);

  AppletWindows* windows_ = nullptr;
  std::string journal_dir_;
  std::string working_dir_;
  plat::Hwnd recorder_ = 0;
  std::string operator_;
  std::array<plat::Hwnd, kToolSlots> slots_{};
  int highest_ = 0;
  std::vector<std::string> captions_;
  std::vector<std::string> programs_;
  bool trimming_ = false;
};

}  // namespace vqlcfg
