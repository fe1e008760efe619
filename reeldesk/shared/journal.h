// The playback journal: lines collect in the pending journal "JPlayBack.drv"
// and move into "PBJournal.drv" in the same folder.
#pragma once
#include <string>
#include <string_view>

namespace reeldesk {

// <temp>\ReFirst.txt, the scratch copy of the pending journal.
std::string journal_scratch();
// Moves the pending journal's lines to the end of "PBJournal.drv" in its
// folder (taking the pending file by an atomic rename, so that lines written
// meanwhile go to a new pending file) and returns that journal's full name.
std::string MergePlaybackJournal(std::string_view pending);
// Adds a line to the pending journal "<fonts>\Sys\JPlayBack.drv": the time,
// the empty operator field and the text (UTF-8 here, code page 936 in the file).
void AppendPlaybackJournal(std::string_view text);

}  // namespace reeldesk
