/*
 * Turns a fetch request into a text file on disk and then posts a notice that it is there.
 * HandleRemoteFetch decodes the message, WriteRemoteDump has BuildRemoteDump assemble the bytes in
 * memory, and the file is replaced in one go. The settings branch copies ini files and prints
 * options from memory. The journal branch turns the requested days into date texts and keeps the
 * lines that contain one of them. Nothing is kept between requests.
 */
#include "recstation/app/remote_dump.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "recstation/state/message_ids.h"
#include "recstation/recording/record_decision.h"

namespace rec {
namespace {

const std::string kSeparator(50, '=');
constexpr const char* kCrLf = "\r\n";

// Titles are UTF-8 literals in this source and are converted here, so callers pass them
// unconverted.
void section(std::string& out, std::string_view title_utf8) {
  out += kSeparator + kCrLf;
  out += plat::utf8_to_cp936(title_utf8) + kCrLf;
  out += kSeparator + kCrLf;
}

// The lines of a text file without their ends (CR LF, LF or CR); empty when
// the file cannot be read.
std::vector<std::string> read_lines(const std::string& win_path) {
  std::vector<std::string> lines;
  auto bytes = plat::read_file(win_path, 64u << 20);
  if (!bytes) return lines;
  const std::string& s = *bytes;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find_first_of("\r\n", i);
    if (j == std::string::npos) {
      lines.push_back(s.substr(i));
      break;
    }
    lines.push_back(s.substr(i, j - i));
    // CR LF counts as one line end, so it must be skipped as a pair or an extra empty line would
    // appear. "a\r\n\r\nb" gives "a", "" and "b"; an end at the very end of the file adds no empty
    // line.
    i = (s[j] == '\r' && j + 1 < s.size() && s[j + 1] == '\n') ? j + 2 : j + 1;
  }
  return lines;
}

// The settings files are UTF-8; the dump is code page 936 throughout, so
// their lines are converted on the way in.
void copy_file_lines(std::string& out, const std::string& win_path) {
  for (const std::string& line : read_lines(win_path)) out += plat::utf8_to_cp936(line) + kCrLf;
}

std::string settings_dump(const RecorderOptions& o) {
  std::string out;
  section(out, "摄像机设定：VqlCamera.ini");
  copy_file_lines(out, kCameraIni);
  section(out, "录像设定：VqlRecorder.ini");
  copy_file_lines(out, kRecorderIni);
  section(out, "选项设定：VqlSystem.ini");
  copy_file_lines(out, kSystemIni);
  section(out, "注册表配置");
  auto line = [&](const char* key, const std::string& value) { out += std::string(key) + "=" + value + kCrLf; };
  auto b = [](bool v) { return std::string(v ? "1" : "0"); };
  line("Alarm Alert", b(o.AlarmAlert));
  line("DisableWindow", b(o.DisableWindow));
  line("DeleteAlarmFiles", b(o.DeleteAlarmFiles));
  line("PTZ", b(o.PTZ));
  // The cast prints the drive mask as an unsigned number, so a set top bit does not show as a
  // minus sign.
  line("Drive", std::to_string(static_cast<uint32_t>(o.Drive)));
  line("CircularSpace", std::to_string(static_cast<uint32_t>(o.CirCularSpace)));
  line("DogType", std::to_string(o.DogType));
  line("DosInCard", std::to_string(o.DogInCard));
  line("EnableDog", o.DogEnable ? "TRUE" : "FALSE");
  line("ResponseTime", std::to_string(o.ResponseTime));
  return out;
}

// The day texts "yyyy-mm-dd " of the requested days; empty when the first
// day is no calendar date.
std::vector<std::string> day_texts(int64_t first_day, int extra_days, double& start, double& last) {
  using namespace std::chrono;
  std::vector<std::string> texts;
  // The bounds keep the year within 1 to 9999, which fits the four-digit format below. 20240315
  // splits into year 2024, month 315 / 100 = 3 and day 15; month 13 or 30 February passes here but
  // fails ok().
  if (first_day < 10000 || first_day > 99991231) return texts;
  const year_month_day d{year{int(first_day / 10000)}, month{unsigned(first_day % 10000 / 100)},
                         day{unsigned(first_day % 100)}};
  if (!d.ok()) return texts;
  const sys_days s{d};
  // The loop includes both ends, so extra_days 2 gives three texts. Counting in sys_days carries
  // over month ends and leap days: from 2024-02-28 the texts are 02-28, 02-29 and 03-01.
  for (int i = 0; i <= extra_days; ++i) {
    const year_month_day t{s + days{i}};
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u ", int(t.year()), unsigned(t.month()), unsigned(t.day()));
    texts.emplace_back(buf);
  }
  plat::LocalTime lt;
  lt.year = int(d.year());
  lt.month = int(unsigned(d.month()));
  lt.day = int(unsigned(d.day()));
  start = to_date_time(lt);
  last = start + extra_days;
  return texts;
}

// Copies the lines that hold one of the day texts at any position. Unlike the ini lines they are
// not converted, so the journals must already be in the dump's code page.
void copy_selected(std::string& out, const std::string& win_path, const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  for (const std::string& line : read_lines(win_path)) {
    for (const std::string& t : texts)
      if (line.find(t) != std::string::npos) {
        out += line + kCrLf;
        // Leaving at the first match keeps a line that names two of the days from being copied
        // twice.
        break;
      }
  }
}

std::string journal_extract(int64_t first_day, int extra_days, const OperateJournalIndex& ix) {
  double start = 0, last = 0;
  const std::vector<std::string> texts = day_texts(first_day, extra_days, start, last);
  const std::string dir = JournalDir();
  std::string out;
  static constexpr struct {
    const char* title;
    const char* file;
  } kToolJournals[] = {
      {"摄像机设定日志：Lensdesk.drv", "Lensdesk.drv"},
      {"录像设定日志：RecordingSet.drv", "RecordingSet.drv"},
      {"录像设定日志：Option.drv", "Option.drv"},
      {"控制面板设置日志：CFGJournal.drv", "CFGJournal.drv"},
  };
  // The headings are written even when no day was valid, so the reader finds the same sections in
  // either case.
  for (const auto& j : kToolJournals) {
    section(out, j.title);
    copy_selected(out, plat::path_join(dir, j.file), texts);
  }
  section(out, "系统操作日志");
  if (texts.empty()) return out;
  // From the oldest operation journal to the one being written.
  const int lastfile = ix.LastFile >= 1 && ix.LastFile <= kJournalFiles ? ix.LastFile : 1;
  std::vector<int> order;
  // The journals are a ring, and the file after the last written one is the oldest. With LastFile
  // 3 the order is 4 up to kJournalFiles, then 1, 2, 3; when LastFile equals kJournalFiles this
  // first loop adds nothing.
  for (int k = lastfile + 1; k <= kJournalFiles; ++k) order.push_back(k);
  for (int k = 1; k <= lastfile; ++k) order.push_back(k);
  for (int k : order) {
    if (to_date_time(ix.StartTime[size_t(k)]) > last || to_date_time(ix.EndTime[size_t(k)]) < start) continue;
    copy_selected(out, OperateJournalPath(k, ".drv"), texts);
  }
  return out;
}

}  // namespace

std::optional<std::string> BuildRemoteDump(int kind, int64_t first_day, int extra_days,
                                           const RecorderOptions& options,
                                           const OperateJournalIndex& index) {
  if (kind == 1) return settings_dump(options);
  if (kind == 2) {
    // Clamping before the day texts are made limits them to 256, whatever the caller asked for.
    const int extra = extra_days < 0 ? 0 : extra_days > kMaxExtraDays ? kMaxExtraDays : extra_days;
    return journal_extract(first_day, extra, index);
  }
  return std::nullopt;
}

bool WriteRemoteDump(int kind, int64_t first_day, int extra_days, const RecorderOptions& options,
                     const OperateJournalIndex& index) {
  auto bytes = BuildRemoteDump(kind, first_day, extra_days, options, index);
  // An unknown kind stops here, before the file is touched, so an earlier dump stays as it was.
  if (!bytes) return false;
  // Written whole: a reader never finds half a dump.
  return plat::replace_file_atomic(kSystemOptFile, *bytes);
}

bool HandleRemoteFetch(const plat::Msg& m, const RecorderOptions& options,
                       const OperateJournalIndex& index, const ProgramWindowSlots& slots) {
  const uint32_t w = static_cast<uint32_t>(m.wparam);
  bool written = false;
  if (w == 0x10000) {
    written = WriteRemoteDump(1, 0, 0, options, index);
  } else if ((w >> 16) == 2) {
    // The low word counts days including the first, while the dump wants the days after it:
    // 0x20003 gives n = 3 and 2 extra days. 0x20000 and 0x20001 both mean the one day.
    const int n = int(w & 0xFFFF);
    written = WriteRemoteDump(2, m.lparam, n > 0 ? n - 1 : 0, options, index);
  } else {
    return false;
  }
  if (!written) return false;
  plat::sleep_ms(10);
  // Posted only after the file has been replaced, so the receiver can open it at once. The
  // request's wParam goes back unchanged and tells which dump is ready; a failed write posts
  // nothing.
  slots.post_untested(kSlotVidhostStatus, WM_REMOTE_FETCH, m.wparam, 1);
  return true;
}

}  // namespace rec
