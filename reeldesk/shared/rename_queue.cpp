#include "reeldesk/shared/rename_queue.h"

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/tree_nofollow.h"
#include "reeldesk/shared/journal.h"
#include "reeldesk/shared/recording_names.h"
#include "reeldesk/shared/text_routines.h"

namespace reeldesk {

std::string pending_rename_list() { return plat::path_join(plat::temp_dir(), "OthRename.txt"); }
std::string rename_scratch() { return plat::path_join(plat::temp_dir(), "TmpRename.txt"); }

bool move_lines_into(std::string_view from, std::string_view to) {
  auto text = plat::read_file(from, 16u << 20);
  if (!text) return false;
  std::string out;
  for (const auto& line : split_lines(*text)) {
    if (line.empty()) continue;
    out += line;
    out += "\r\n";
  }
  if (!out.empty() && !plat::append_file(to, out)) return false;
  if (out.empty() && !plat::file_exists(to) && !plat::append_file(to, "")) return false;
  return plat::delete_file(from);
}

RenameOutcome ProcessRenameQueue(std::string_view queue) {
  const std::string scratch = rename_scratch();
  const std::string pending = pending_rename_list();
  plat::create_directories(plat::temp_dir());
  // A scratch copy left by an earlier run that stopped half-way goes first.
  if (plat::file_exists(scratch)) move_lines_into(scratch, pending);
  if (!plat::file_exists(scratch) && plat::rename_file(queue, scratch)) move_lines_into(scratch, pending);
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
  auto text = plat::read_file(list, 16u << 20);
  if (!text) return r;
  std::string kept;
  for (const auto& line : split_lines(*text)) {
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
  plat::replace_file_atomic(list, kept);
  return r;
}

}  // namespace reeldesk
