// The rename queue: the recorder appends a line <old path>=<new path> (code
// page 936) to "C:\Vql-Video\Rename.txt" for every finished recording it could
// not rename; the playback program takes the queue at start into its own
// pending list "OthRename.txt" in the temporary folder and applies it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace reeldesk {

struct RenameOutcome {
  int applied = 0;  // renamed; the line leaves the list
  int dropped = 0;  // the old file no longer exists (or the line has no "=")
  int unmatched = 0;  // of those, lines whose new name names no file either: said on stderr
  int kept = 0;     // the rename failed or the file is still being written
  int refused = 0;  // not a finished recording's rename in its own day folder
};

// The file names the routines use.
std::string pending_rename_list();   // <temp>\OthRename.txt
std::string rename_scratch();        // <temp>\TmpRename.txt

// What one start takes of a queue file: some thousands of lines (a line
// names two paths). A larger queue is taken from its end, a part at every
// start; the rest stays in the scratch copy for later starts, and that is
// said once in the playback journal.
inline constexpr uint64_t kRenameLinesPerStart = uint64_t(1) << 20;

// Takes the recorder's queue (by an atomic rename, so that lines appended
// meanwhile stay in a queue file) into the pending list and applies the list.
RenameOutcome ProcessRenameQueue(std::string_view queue);
// Applies a rename list; the list keeps only the lines whose rename failed.
RenameOutcome ApplyRenameList(std::string_view list);

// A queue line may rename only a file to a finished recording's name in the
// same folder of a recording tree.
bool rename_line_allowed(std::string_view old_path, std::string_view new_path);

// Appends the lines of a file (each ended with CR LF) to another and deletes
// the first; false, with nothing deleted, when the append fails. A file of
// more than `bound` bytes gives only its last whole lines within the bound
// and is cut before them, keeping the rest for a later call (said once).
bool move_lines_into(std::string_view from, std::string_view to, uint64_t bound);

}  // namespace reeldesk
