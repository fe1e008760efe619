#include "reeldesk/shared/journal.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "reeldesk/shared/rename_queue.h"

namespace reeldesk {

namespace {
// The pending journal holds the lines of a few seconds; one merge takes at most this.
constexpr uint64_t kPendingJournalBytes = uint64_t(16) << 20;
}  // namespace

std::string journal_scratch() { return plat::path_join(plat::temp_dir(), "ReFirst.txt"); }

std::string MergePlaybackJournal(std::string_view pending) {
  const std::string target = plat::path_join(plat::path_parent(pending), "PBJournal.drv");
  const std::string scratch = journal_scratch();
  plat::create_directories(plat::temp_dir());
  if (plat::file_exists(scratch)) move_lines_into(scratch, target, kPendingJournalBytes);
  if (!plat::file_exists(scratch) && plat::rename_file(pending, scratch)) move_lines_into(scratch, target, kPendingJournalBytes);
  // The journal exists afterwards even when nothing was pending.
  if (!plat::file_exists(target)) plat::append_file(target, "");
  return target;
}

void AppendPlaybackJournal(std::string_view text) {
  const std::string line =
      "[" + plat::format_time(plat::local_time()) + "][" + std::string(10, ' ') + "]" + std::string(text) + "\r\n";
  const std::string dir = plat::fonts_dir() + "\\Sys";
  plat::create_directories(dir);
  // A journal is code page 936; the path may hold a camera title in Chinese.
  plat::append_file(dir + "\\JPlayBack.drv", plat::utf8_to_cp936(line));
}

}  // namespace reeldesk
