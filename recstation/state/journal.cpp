/*
 * Writes the operator journal, a ring of numbered files, and two single-file logs for errors and
 * renames. For a journal line the text is formatted, the file is chosen under the journal's mutex,
 * moving on when the current one is full, and the line is appended before its end date goes to the
 * ini index. The line writers swallow exceptions, so logging cannot break their callers. Failures
 * are counted or flagged and go to the error log, whose own first failure goes to stderr. The
 * journal's mutex is taken before the log mutex, never after it.
 */
#include "recstation/state/journal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace rec {
namespace {

std::atomic<uint64_t> g_lost_log_lines{0};
std::atomic<bool> g_error_loss_reported{false};
std::atomic<bool> g_rename_loss_reported{false};
// Not recursive: WriteErrorText takes it, so no caller may hold it when reporting an error.
std::mutex g_log_mu;  // one Error.txt or Rename.txt line at a time in this process

// Dropping CR and LF keeps one entry on one line. The unsigned cast matters: with a signed char,
// UTF-8 bytes from 0x80 up would compare as negative and be dropped too.
std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) out += c;
  }
  return out;
}

// Milliseconds are left out, so two times within one second count as equal.
bool same_time(const plat::LocalTime& a, const plat::LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

// One whole line per open, write and close; the folder of the file is made
// again when it has gone. On failure *error holds the system's code of the
// refused open or write (a link in the file's place, a second name, no room).
bool append_whole(std::string_view path, std::string_view bytes, bool remake_folder, int* error = nullptr) {
  auto fail = [&](int code) {
    if (error) *error = code;
    return false;
  };
  if (plat::append_file(path, bytes)) return true;
  // Kept at once, because the folder calls below may overwrite errno.
  const int first = errno;
  if (!remake_folder) return fail(first);
  const std::string folder = plat::path_parent(path);
  // When the folder is still there the append failed for another reason, so a second try is made
  // only after the folder was really made again.
  if (plat::directory_exists(folder) || !plat::create_directories(folder)) return fail(first);
  if (plat::append_file(path, bytes)) return true;
  return fail(errno);
}

}  // namespace

std::string JournalDir() { return plat::fonts_dir() + "\\Sys"; }

std::string OperateJournalPath(int k, std::string_view ext) {
  return JournalDir() + "\\Operate" + std::to_string(k) + std::string(ext);
}

std::string FormatJournalLine(const plat::LocalTime& t, std::string_view user,
                              std::string_view text) {
  std::string name = plat::utf8_to_cp936(without_controls(user));
  // Padded after the conversion, so the width is 10 code page bytes: a name of three two-byte
  // characters gets 4 spaces. Longer names are not cut.
  if (name.size() < 10) name.append(10 - name.size(), ' ');
  return "[" + plat::format_time(t) + "][" + name + "]" +
         plat::utf8_to_cp936(without_controls(text)) + "\r\n";
}

plat::LocalTime date_only(const plat::LocalTime& t) {
  plat::LocalTime d = t;
  d.hour = d.minute = d.second = d.millisecond = 0;
  return d;
}

std::string format_ini_date(const plat::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

bool parse_ini_date(std::string_view s, plat::LocalTime& out) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  const std::string str(s);
  // The extra %c catches anything after the day: "2024-01-05x" gives 4 conversions instead of 3
  // and is refused.
  if (std::sscanf(str.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  // February passes the table with 29 days, and this decides the rest: 2000 is a leap year, 1900
  // is not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return false;
  out = plat::LocalTime{};
  out.year = y;
  out.month = m;
  out.day = d;
  return true;
}

plat::LocalTime journal_epoch() {
  plat::LocalTime t;
  t.year = 1990;
  t.month = 1;
  t.day = 1;
  t.weekday = 1;
  return t;
}

// Slots start at the epoch and keep it when their date is missing or malformed. A LastFile outside
// the ring gives 1, so the result can be used as a subscript.
OperateJournalIndex LoadJournalIndex(std::string_view ini_file) {
  OperateJournalIndex ix;
  ix.StartTime.fill(journal_epoch());
  ix.EndTime.fill(journal_epoch());
  ix.LastFile = 1;
  plat::IniFile ini{std::string(ini_file)};
  const int last = ini.read_integer("Operate", "LastFile", 1);
  ix.LastFile = last >= 1 && last <= kJournalFiles ? uint8_t(last) : 1;
  for (int k = 1; k <= kJournalFiles; ++k) {
    plat::LocalTime t;
    if (parse_ini_date(ini.read_string("Operate", "StartTime_" + std::to_string(k), ""), t))
      ix.StartTime[k] = t;
    if (parse_ini_date(ini.read_string("Operate", "EndTime_" + std::to_string(k), ""), t))
      ix.EndTime[k] = t;
  }
  return ix;
}

// A file that cannot be opened or measured counts as 0 bytes, so it never looks full.
uint32_t JournalFileSize(std::string_view path) {
  auto f = plat::File::open(path, plat::File::Mode::Read);
  if (!f) return 0;
  const int64_t n = f->size();
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}

Journal::Journal(OperateJournalIndex index, uint16_t max_log_size_mb, std::string ini_file)
    : index_(index), max_log_size_(max_log_size_mb), ini_file_(std::move(ini_file)) {
  if (index_.LastFile < 1 || index_.LastFile > kJournalFiles) index_.LastFile = 1;
}

void Journal::set_max_log_size(uint16_t mb) {
  std::lock_guard lk(mu_);
  max_log_size_ = mb;
}

OperateJournalIndex Journal::index() const {
  std::lock_guard lk(mu_);
  return index_;
}

uint64_t Journal::lost_lines() const {
  std::lock_guard lk(mu_);
  return lost_;
}

std::string Journal::CurrentJournalFile() {
  const plat::LocalTime now = plat::local_time();
  std::lock_guard lk(mu_);
  return current_file_locked(now);
}

// The caller holds mu_. With a limit of 2, a file of 2097152 bytes or more is full and the ring
// moves on one slot, from the last back to 1; a file that does not exist yet is used as it is.
std::string Journal::current_file_locked(const plat::LocalTime& now) {
  std::string path = OperateJournalPath(index_.LastFile);
  const uint64_t limit = uint64_t(max_log_size_) * 1048576u;
  if (plat::file_exists(path) && uint64_t(JournalFileSize(path)) >= limit) {
    index_.LastFile = index_.LastFile >= kJournalFiles ? 1 : uint8_t(index_.LastFile + 1);
    const int k = index_.LastFile;
    const std::string today = format_ini_date(now);
    plat::IniFile ini(ini_file_);
    errno = 0;
    bool ok = ini.write_integer("Operate", "LastFile", k);
    // The write stands before "&& ok" so that it is tried even when an earlier key failed.
    ok = ini.write_string("Operate", "StartTime_" + std::to_string(k), today) && ok;
    ok = ini.write_string("Operate", "EndTime_" + std::to_string(k), today) && ok;
    const int code = errno;
    if (ok) {
      index_lost_ = false;
    } else if (!index_lost_) {
      // One report per run of failures; the next index write that succeeds arms it again.
      index_lost_ = true;
      WriteErrorText("Journal index write error. FN:" + ini_file_, code);
    }
    // Updated even when the ini refused the dates, so this process goes on with the new file.
    index_.StartTime[k] = date_only(now);
    index_.EndTime[k] = date_only(now);
    path = OperateJournalPath(k, ".drv");
    // The ring drops its oldest file.
    if (plat::file_exists(path)) plat::delete_file(path);
  }
  return path;
}

// Enters with lk held. On the first failure of a run it returns with lk released, so the caller
// must not touch guarded members afterwards.
bool Journal::write_index_locked(std::unique_lock<std::mutex>& lk, const std::string& key,
                                 const std::string& value) {
  errno = 0;
  const bool ok = plat::IniFile(ini_file_).write_string("Operate", key, value);
  const int code = errno;
  if (ok) {
    index_lost_ = false;
    return true;
  }
  if (index_lost_) return false;
  index_lost_ = true;
  lk.unlock();
  WriteErrorText("Journal index write error. FN:" + ini_file_, code);
  return false;
}

void Journal::WriteJournalLine(std::string_view user, std::string_view text) {
  try {
    const plat::LocalTime now = plat::local_time();
    const std::string line = FormatJournalLine(now, user, text);
    std::unique_lock lk(mu_);
    const std::string path = current_file_locked(now);
    int error = 0;
    if (!append_whole(path, line, true, &error)) {
      // Every lost line is counted, but only the first in this object's life is reported, after
      // the mutex is released.
      const bool first = lost_++ == 0;
      lk.unlock();
      if (first) WriteErrorText("Journal write error. FN:" + path, error);
      return;
    }
    const int k = index_.LastFile;
    // The ini is written at most once for lines within the same second. Memory keeps the full
    // time, while the file gets the date alone.
    if (!same_time(index_.EndTime[k], now)) {
      index_.EndTime[k] = now;
      write_index_locked(lk, "EndTime_" + std::to_string(k), format_ini_date(now));
    }
  } catch (...) {
    // A journal line never fails its caller.
  }
}

std::string FormatErrorLine(const plat::LocalTime& t, std::string_view text, int32_t code) {
  return plat::format_time(t) + plat::utf8_to_cp936(without_controls(text)) +
         " ErrCode:" + std::to_string(code) + "\r\n";
}

// Its own failure cannot be logged here, so the first one in the process goes to stderr and later
// ones only raise the count.
void WriteErrorText(std::string_view text, int32_t code) {
  try {
    const std::string line = FormatErrorLine(plat::local_time(), text, code);
    std::lock_guard lk(g_log_mu);
    if (append_whole(kErrorTxt, line, false)) return;
    ++g_lost_log_lines;
    if (!g_error_loss_reported.exchange(true))
      std::fprintf(stderr, "Recstation: cannot write %s; error lines are lost\n", kErrorTxt);
  } catch (...) {
  }
}

void AddRenameQueue(std::string_view old_path, std::string_view new_path) {
  try {
    const std::string old_clean = without_controls(old_path), new_clean = without_controls(new_path);
    const std::string old_936 = plat::utf8_to_cp936(old_clean), new_936 = plat::utf8_to_cp936(new_clean);
    // Written only when both paths come back whole from code page 936: a
    // '?' in place of a character would name no file for the playback
    // program. The recorder's own retries still name the file.
    if (plat::cp936_to_utf8(old_936) != old_clean || plat::cp936_to_utf8(new_936) != new_clean) {
      // Called before g_log_mu is taken, since WriteErrorText locks it itself.
      WriteErrorText(kRenameQueueRefusedText + std::string(old_path), 0);
      return;
    }
    const std::string line = old_936 + "=" + new_936 + "\r\n";
    int error = 0;
    {
      // The block ends the lock before the report below; holding it there would deadlock in
      // WriteErrorText.
      std::lock_guard lk(g_log_mu);
      if (append_whole(kRenameTxt, line, false, &error)) return;
      ++g_lost_log_lines;
    }
    if (!g_rename_loss_reported.exchange(true))
      WriteErrorText("Rename queue write error." + std::string(old_path), error);
  } catch (...) {
  }
}

uint64_t lost_log_lines() { return g_lost_log_lines.load(); }

// The format must take exactly one int. Text beyond 63 characters is cut.
std::string CardErrorText(const char* format, int card) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, card);
  return buf;
}

}  // namespace rec
