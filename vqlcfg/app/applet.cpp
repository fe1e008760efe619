/*
 * Runs a configuration session from logon to close: it checks an operator against records in the
 * registry, reads a list of tools from a text file, starts the chosen tool and keeps the windows
 * that tools register. Open drives the order, and the window layer calls back into the same Applet
 * while its modal windows run. The working folder must be read before the tool list, and the
 * recorder window found before the logon runs, since a cancel already reports to it. Captions and
 * programs are parallel lists, so a list index picks the program to launch.
 */
#include "vqlcfg/app/applet.h"

#include <algorithm>
#include <optional>

#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "recstation/app/operator_record.h"
#include "vqlcfg/app/journal_trim.h"

namespace vqlcfg {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t'; }
// The cast matters where char is signed: without it, bytes from 0x80 up would be negative and trim
// would eat UTF-8 text.
bool is_space_or_control(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Changes ASCII letters only, so the bytes of multi-byte characters pass through intact.
std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space_or_control(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space_or_control(s.back())) s.remove_suffix(1);
  return s;
}

// A missing key and a missing value both give nullopt, which callers turn into no rights or a
// failed password.
std::optional<rec::OperatorRecord> read_record(std::string_view name) {
  auto key = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, false);
  if (!key) return std::nullopt;
  auto bytes = key->read_binary(name);
  if (!bytes) return std::nullopt;
  return rec::OperatorRecord::parse(bytes->data(), bytes->size());
}

// Whether a relative name steps up a folder ("..\x.exe", "a/../../x.exe").
bool has_parent_step(std::string_view name) {
  size_t start = 0;
  // Running i up to size() treats the end as a separator, so the last part is tested too. Whole
  // parts are compared: "a\..\b" matches at its second part, while "..a" does not.
  for (size_t i = 0; i <= name.size(); ++i)
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (name.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  return false;
}

// One line of the error log: the time, the text, its code; code page 936.
void write_error(std::string_view text, uint32_t code) {
  const std::string line = plat::format_time(plat::local_time()) + plat::utf8_to_cp936(text) +
                           " ErrCode:" + std::to_string(code) + "\r\n";
  plat::append_file(kErrorLog, line);
}

}  // namespace

// ---- Operators ----

std::vector<std::string> ListOperators() {
  auto key = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, false);
  if (!key) return {};
  return key->value_names();
}

bool SameOperatorName(std::string_view a, std::string_view b) {
  return plat::reg_value_names_equal(plat::RegRoot::Users, rec::kOperatorKey, a, b);
}

uint32_t OperatorRights(std::string_view name) {
  // This grants rights without a record, but a logon as SUPER still needs one, because
  // CheckOperatorPassword reads it.
  if (upper(name) == "SUPER") return rec::kAllRights;
  const auto r = read_record(name);
  return r ? r->rights : 0;
}

bool MayConfigure(std::string_view name) { return (OperatorRights(name) & rec::RightConfigApplet) != 0; }

bool CheckOperatorPassword(std::string_view name, std::string_view typed_utf8) {
  const auto r = read_record(name);
  // A password the code page cannot hold whole matches no record: "x?"
  // must not stand for "x😀".
  const auto password = plat::utf8_to_cp936_whole(typed_utf8);
  return r && password && rec::PasswordMatches(*r, *password);
}

// ---- Tool list ----

ToolLine ParseToolLine(std::string_view raw) {
  const std::string_view line = trim(raw);
  const auto first = std::find_if(line.begin(), line.end(), is_separator);
  if (first == line.end()) return {};
  // base() of a reverse iterator points one past the element found, hence the -1. "Video video.exe
  // 0" gives caption "Video" and program "video.exe"; in "Video video.exe" first and last are the
  // same blank, so the program is empty.
  const auto last = std::find_if(line.rbegin(), line.rend(), is_separator).base() - 1;
  ToolLine t;
  t.caption.assign(line.begin(), first);
  t.program = std::string(trim(std::string_view(&*first, size_t(last - first))));
  return t;
}

std::string CfgToolLaunchLine(std::string_view working_dir, std::string_view program,
                              std::string_view operator_name, plat::Hwnd config_window,
                              plat::Hwnd recorder_window) {
  // The argument order (operator, configuration window, recorder window) is the one Launch passes;
  // keep the two in step.
  return std::string(working_dir) + kToolFolder + std::string(program) + " " + std::string(operator_name) +
         " " + std::to_string(config_window) + " " + std::to_string(recorder_window);
}

// ---- The applet ----

void Applet::ReadWorkingDir() {
  auto key = plat::RegKey::open(plat::RegRoot::Users, kRecorderKey, false);
  if (!key) return;
  // A missing value leaves the folder empty; ReadToolList then adds nothing.
  working_dir_ = key->read_string("WorkingDir").value_or("");
}

void Applet::ReadToolList() {
  if (working_dir_.empty()) return;
  const auto bytes = plat::read_file(working_dir_ + kToolListName, 1u << 20);
  if (!bytes) return;
  const std::string& b = *bytes;
  size_t pos = 0;
  while (pos < b.size()) {
    size_t nl = b.find('\n', pos);
    if (nl == std::string::npos) nl = b.size();
    const ToolLine t = ParseToolLine(plat::cp936_to_utf8(std::string_view(b).substr(pos, nl - pos)));
    // Lines that parse to nothing are added as well, to both lists, so that positions stay equal.
    // The carriage return of a CRLF line has already gone in ParseToolLine's trim.
    captions_.push_back(t.caption);
    programs_.push_back(t.program);
    pos = nl + 1;
  }
}

void Applet::notify_recorder(plat::WParam w, plat::LParam l) {
  if (recorder_ != 0) plat::post_message(recorder_, WM_CFG_NOTIFY, w, l);
}

void Applet::Open(AppletWindows& windows) {
  // The pointer is kept after Open returns and TimerTick uses it, so the windows must outlive the
  // last tick.
  windows_ = &windows;
  journal_dir_ = plat::fonts_dir() + "\\Sys";
  highest_ = 0;
  ReadWorkingDir();
  slots_[0] = windows.config_window();
  recorder_ = plat::find_window(kRecorderClass, "");
  notify_recorder(1, windows.logon_window());
  if (!windows.run_logon()) return;
  windows.destroy_logon();
  ReadToolList();
  windows.show_tools(captions_);
  windows.start_timer();
  notify_recorder(1, windows.config_window());
  windows.run_config();
}

LogonResult Applet::LogonOk(std::string_view operator_name, std::string_view typed_password) {
  return LogonOk(operator_name, operator_name, typed_password);
}

LogonResult Applet::LogonOk(std::string_view stored_name, std::string_view shown_name,
                            std::string_view typed_password) {
  // A wrong password returns before operator_ is touched, whereas a missing right resets it to
  // kNotLoggedOn.
  if (!CheckOperatorPassword(stored_name, typed_password)) return LogonResult::BadPassword;
  if (upper(stored_name) != "SUPER" && !MayConfigure(stored_name)) {
    operator_ = kNotLoggedOn;
    return LogonResult::NoRight;
  }
  // The tools look the current operator up by name: the shown text only
  // when it names this record (it differs in the case of ASCII letters).
  operator_ = std::string(SameOperatorName(shown_name, stored_name) ? shown_name : stored_name);
  return LogonResult::Accepted;
}

void Applet::LogonCancel() { notify_recorder(3, 0); }

bool Applet::Launch(int index) {
  if (index < 0 || size_t(index) >= programs_.size()) return false;
  const std::string& program = programs_[size_t(index)];
  const std::string folder = working_dir_ + "\\Configuration";
  const std::string path = working_dir_ + kToolFolder + program;
  // Only a program that lies in the tools' folder starts: no drive, no
  // rooted name, no way up, no link that leads out of it.
  const bool inside = !program.empty() && program.find(':') == std::string::npos &&
                      program.front() != '\\' && program.front() != '/' &&
                      plat::file_within(folder, path);
  const plat::Hwnd config = slots_[0];
  // Why it did not start, as WinExec says it: a name that leads out of the
  // folder, or a file there whose real place lies outside it, is refused;
  // a name with no file is not found; else what the start itself met.
  const bool leads_out = !program.empty() && (program.find(':') != std::string::npos || program.front() == '\\' ||
                                              program.front() == '/' || has_parent_step(program));
  // Preset for the case where no start is attempted: "..\x.exe" gives access denied, a plain name
  // with no file gives file not found. exec_program receives the address to report its own
  // failure.
  uint32_t error = leads_out || plat::file_exists(path) ? plat::kErrorAccessDenied : plat::kErrorFileNotFound;
  if (inside && plat::exec_program(path, {operator_, std::to_string(config), std::to_string(recorder_)}, "",
                                   std::nullopt, &error))
    return true;
  write_error("VqlCfg cannot start the tool " + path, error);
  return false;
}

void Applet::ToolRegister(plat::WParam slot, plat::LParam window) {
  // Slot 0 is refused so that a tool cannot replace the configuration window's handle, which
  // Launch hands to every tool.
  if (slot < 1 || slot >= kToolSlots) return;
  slots_[size_t(slot)] = static_cast<plat::Hwnd>(window);
  if (int(slot) > highest_) highest_ = int(slot);
}

void Applet::ConfigClosing() {
  // highest_ bounds the walk: after registrations in slots 3 and 2 it is 3, and slot 1, still 0,
  // is skipped. The is_window test covers tools that have already closed.
  for (int n = 1; n <= highest_; ++n)
    if (slots_[size_t(n)] != 0 && plat::is_window(slots_[size_t(n)]))
      plat::post_message(slots_[size_t(n)], plat::WM_CLOSE, 0, 0);
  notify_recorder(3, 0);
}

void Applet::TimerTick() {
  // The trim's callback runs waiting messages, so another tick can arrive inside this call; the
  // flag turns it away.
  if (trimming_) return;
  const std::string journal = journal_dir_ + kCfgJournalName;
  // Before Open the folder is empty, and the name alone would point at the root of the current
  // drive.
  if (journal_dir_.empty() || !plat::file_exists(journal)) return;
  trimming_ = true;
  TrimJournalFile(journal, kCfgJournalLimit, kCfgJournalExtraLines, [this] {
    if (windows_) windows_->let_messages_run();
  });
  trimming_ = false;
}

}  // namespace vqlcfg
