#include "reeldesk/shared/rename_queue.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/tree_nofollow.h"
#include "reeldesk/shared/journal.h"
#include "reeldesk/shared/recording_names.h"
#include "reeldesk/shared/text_routines.h"

namespace reeldesk {

std::string pending_rename_list() { return plat::path_join(plat::temp_dir(), "OthRename.txt"); }
std::string rename_scratch() { return plat::path_join(plat::temp_dir(), "TmpRename.txt"); }

namespace {

// The last whole lines of an open file, at most `bound` bytes of them, and
// the place they begin. A line longer than the bound (nothing a rename queue
// holds: a line names two paths) has no whole line there: its last `bound`
// bytes are passed over, so that the next call reaches the lines before it.
struct TailLines {
  std::string text;
  uint64_t cut = 0;         // the file keeps what lies before this
  uint64_t passed_over = 0; // bytes of a too long line left out
};

std::optional<TailLines> tail_lines(plat::File& f, uint64_t bound) {
  const int64_t size = f.size();
  if (size < 0) return std::nullopt;
  TailLines t;
  if (uint64_t(size) <= bound) {
    t.text.resize(size_t(size));
    if (size > 0 && f.pread(t.text.data(), t.text.size(), 0) != size) return std::nullopt;
    return t;
  }
  // One byte more than the bound: a line end just before it tells that the
  // bound begins on a whole line. The file's own last byte ends the last
  // line: a line end there alone leaves no whole line within the bound.
  const uint64_t from = uint64_t(size) - bound - 1;
  std::string block(size_t(bound + 1), '\0');
  if (f.pread(block.data(), block.size(), from) != int64_t(block.size())) return std::nullopt;
  const size_t end = std::string_view(block).substr(0, block.size() - 1).find('\n');
  if (end == std::string::npos) {
    t.cut = uint64_t(size) - bound;
    t.passed_over = bound;
    return t;
  }
  t.cut = from + end + 1;
  t.text = block.substr(end + 1);
  return t;
}

// Said once for each file taken in part.
void say_kept(std::string_view file, uint64_t kept, uint64_t passed_over) {
  std::string text = std::string(file) + " holds more than is taken at once; " + std::to_string(kept) +
                     " bytes before the lines taken are kept for later";
  if (passed_over) text += " (" + std::to_string(passed_over) + " bytes of a line too long for a rename passed over)";
  std::fprintf(stderr, "Playback: %s\n", text.c_str());
  AppendPlaybackJournal(text);
}

}  // namespace

bool move_lines_into(std::string_view from, std::string_view to, uint64_t bound) {
  auto f = plat::File::open(from, plat::File::Mode::ReadWrite);
  if (!f) return false;
  const auto tail = tail_lines(*f, bound);
  if (!tail) return false;
  std::string out;
  for (const auto& line : split_lines(tail->text)) {
    if (line.empty()) continue;
    out += line;
    out += "\r\n";
  }
  if (!out.empty() && !plat::append_file(to, out)) return false;
  if (out.empty() && !plat::file_exists(to) && !plat::append_file(to, "")) return false;
  if (tail->cut == 0) {
    f->close();
    return plat::delete_file(from);
  }
  // The lines taken leave the file; what lies before them waits for a later call.
  if (!f->truncate(tail->cut)) return false;
  say_kept(from, tail->cut, tail->passed_over);
  return true;
}

RenameOutcome ProcessRenameQueue(std::string_view queue) {
  const std::string scratch = rename_scratch();
  const std::string pending = pending_rename_list();
  plat::create_directories(plat::temp_dir());
  // A scratch copy left by an earlier run (one that stopped half-way, or a
  // queue larger than one start takes) goes first.
  if (plat::file_exists(scratch)) move_lines_into(scratch, pending, kRenameLinesPerStart);
  if (!plat::file_exists(scratch) && plat::rename_file(queue, scratch))
    move_lines_into(scratch, pending, kRenameLinesPerStart);
  return ApplyRenameList(pending);
}

bool rename_line_allowed(std::string_view old_path, std::string_view new_path) {
  auto o = plat::full_path(old_path);
  auto n = plat::full_path(new_path);
  if (!o || !n) return false;
  const std::string folder = plat::path_parent(*n);
  return iequals(plat::path_parent(*o), folder) && is_recording_day_folder(folder) &&
         is_finished_recording_name(plat::path_name(*n));
}

RenameOutcome ApplyRenameList(std::string_view list) {
  RenameOutcome r;
  auto f = plat::File::open(list, plat::File::Mode::ReadWrite);
  if (!f) return r;
  // The list's last lines, as many as one start applies (it holds a start's
  // share of the queue and the lines kept from before).
  const auto tail = tail_lines(*f, 2 * kRenameLinesPerStart);
  if (!tail) return r;
  std::string kept;
  for (const auto& line : split_lines(tail->text)) {
    if (line.empty()) continue;
    size_t eq = line.find('=');
    // The lines are the recorder's texts in code page 936; file names here are UTF-8.
    const std::string old_name = eq == std::string::npos ? "" : plat::cp936_to_utf8(line.substr(0, eq));
    const std::string new_name = eq == std::string::npos ? "" : plat::cp936_to_utf8(line.substr(eq + 1));
    if (old_name.empty() || !plat::file_exists(old_name)) {
      ++r.dropped;
      // Quiet when the file already has its new name (the recorder's own
      // retry gave it); a line that names no file at all is said.
      if (new_name.empty() || !plat::file_exists(new_name)) {
        ++r.unmatched;
        std::fprintf(stderr, "Playback: a rename queue line names no file and is dropped: %s\n",
                     plat::cp936_to_utf8(line).c_str());
      }
      continue;
    }
    if (!rename_line_allowed(old_name, new_name)) {
      ++r.refused;
      continue;
    }
    // A file the recorder still writes is renamed at a later start. A link on
    // the way to the file (or in its place) is never followed: the line is
    // refused and said in the journal.
    const bool locked = plat::is_write_locked(old_name);
    errno = 0;
    const bool renamed = !locked && plat::rename_file_nofollow(old_name, new_name);
    if (!locked && !renamed && errno == ELOOP) {
      ++r.refused;
      AppendPlaybackJournal("Not renamed, a link on its way: " + old_name);
      continue;
    }
    if (!renamed) {
      ++r.kept;
      kept += line;
      kept += "\r\n";
      continue;
    }
    ++r.applied;
  }
  if (tail->cut == 0) {
    f->close();
    plat::replace_file_atomic(list, kept);
    return r;
  }
  // A list longer than one start applies keeps its first part as it is; the
  // lines kept go where the applied ones stood (they are fewer), and only
  // then is the file cut after them, so that no line is lost on the way.
  if (kept.empty() || f->pwrite(kept.data(), kept.size(), tail->cut) == int64_t(kept.size()))
    f->truncate(tail->cut + kept.size());
  say_kept(list, tail->cut, tail->passed_over);
  return r;
}

}  // namespace reeldesk
