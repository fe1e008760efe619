// The user administration of the main window: the user list and table as
// loaded from the registry, adding, editing and deleting users, the three
// server switches, and the save that the OK button makes. Plain C++; the
// window (ui/main_form.h) shows it and turns clicks into these calls.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "accessdesk/app/user_records.h"
#include "platform/messages.h"

namespace accessdesk {

// The user dialog's fields, as the main window hands them over.
struct UserFields {
  std::string name;
  std::string password;
  std::string time;  // minutes as typed; empty reads as 0
  bool unlock = false;
};

enum class AddResult { Added, EmptyName, Duplicate, ReservedName, BlankAtEdge };

class UserAdmin {
 public:
  // Reads the switches and the users from the registry, and whether they
  // could be read at all.
  void Load();
  // Why the settings could not be read at the last Load (nullopt when they were).
  const std::optional<std::string>& unreadable() const { return unreadable_; }

  // The user list, sorted alphabetically.
  const std::vector<std::string>& users() const { return users_; }
  const std::vector<UserRow>& rows() const { return rows_; }
  ServerFlags flags;
  // The 128 video and audio flags the user dialog edits.
  ChannelFlags channels;

  // A new user from the dialog's fields and the channel flags. Registry names
  // ignore letter case, so a name equal to a listed one in any case is a
  // duplicate, as is one whose stored name (code page 936) is another user's;
  // a name ending in ":AUDIO" would name another user's audio record and is
  // refused, as is a name that begins or ends with a blank (" ", or "tr "
  // beside "tr"): no one can tell it from another name, or from none, where
  // it is shown or typed.
  AddResult AddUser(const UserFields& f);
  // Fills the fields and the channel flags from the user's rows; false when
  // the user has no user row (its value could not be read): such a user is
  // not edited.
  bool BeginEdit(const std::string& name, UserFields* f);
  // Writes the dialog's fields and the channel flags into the user's rows.
  void FinishEdit(const UserFields& f);
  // Removes the user from the list and both its rows from the table.
  bool DeleteUser(const std::string& name);

  // Writes the switches, the deletions and every user in one registry
  // transaction; false (and why) when nothing could be written. Settings
  // that could not be read at loading are never written over.
  bool Save(std::string* error);

 private:
  int find_row(const std::string& value_name) const;
  void sort_users();

  std::vector<std::string> users_;
  std::vector<UserRow> rows_;
  std::vector<std::string> loaded_users_;  // the snapshot taken at loading
  StoredNames stored_;                      // the loaded values' stored names
  // Stored values of a removed user whose name was added again: the new user
  // is stored in code page 936, the old values go at the save.
  std::vector<std::string> replaced_values_;
  std::string editing_;
  std::optional<std::string> unreadable_;
};

// The control-panel applet's launch line: exactly three parameters (the
// operator, the applet's window and the recorder's window, both decimal);
// any other count, or a window that is not a decimal number, gives 0.
struct LaunchLine {
  plat::Hwnd applet = 0;
  plat::Hwnd recorder = 0;
};
LaunchLine ParseLaunchLine(const std::vector<std::string>& args);  // args[0] is the program

inline constexpr const char* kMainWindowClass = "KZC_ACCESSDESK";
inline constexpr uint32_t WM_WAKE_INSTANCE = 0x0500;
inline constexpr uint32_t WM_TOOL_REGISTER = 1149;
inline constexpr uint32_t WM_CFG_NOTIFY = 1425;
inline constexpr int kToolNumber = 10;

// What the program's platform window needs of the window on screen.
class ProgramScreen {
 public:
  virtual ~ProgramScreen() = default;
  // A second copy was started: restore when minimised, else to the front.
  virtual void wake() = 0;
  // WM_CLOSE from another program (the applet closing its tools): the
  // program ends as its Cancel ends it, without saving, closing any dialog
  // that is open first.
  virtual void close_requested() = 0;
};

// The program's platform window (class "KZC_ACCESSDESK"): found by a second
// copy, registered with the applet, closed by the applet's WM_CLOSE, and
// announcing the end to the recorder.
class ProgramWindow {
 public:
  ProgramWindow(ProgramScreen& screen, const std::vector<std::string>& args, const std::string& title);
  ~ProgramWindow();
  plat::Hwnd hwnd() const { return hwnd_; }
  const LaunchLine& launch() const { return launch_; }
  // The main window closes: tells the recorder (WM_CFG_NOTIFY 2, 10).
  void Closed();
  // A second copy: wakes the running one and answers true when there is one.
  static bool WakeRunningCopy();

 private:
  ProgramScreen& screen_;
  LaunchLine launch_;
  plat::Hwnd hwnd_ = 0;
  bool closed_ = false;
};

}  // namespace accessdesk
