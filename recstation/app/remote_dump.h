// The remote settings dump: on request the recorder writes its settings, or
// the journal lines of a run of days, into "C:\Vql-Video\system.opt" (code
// page 936, CR LF lines, titled sections) and tells the video server's
// status dialog (slot 4) that the file is ready.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/messages.h"
#include "recstation/app/program_slots.h"
#include "recstation/state/config.h"
#include "recstation/state/journal.h"

namespace rec {

inline constexpr const char* kSystemOptFile = "C:\\Vql-Video\\system.opt";
inline constexpr int kMaxExtraDays = 255;

// The file's bytes. Kind 1: the three ini files and the registry options
// held in memory. Kind 2: the journal lines of first_day (yyyymmdd) and the
// extra days after it (clamped to 0..255); a first day that is no calendar
// date selects no line. nullopt for another kind.
std::optional<std::string> BuildRemoteDump(int kind, int64_t first_day, int extra_days,
                                           const RecorderOptions& options,
                                           const OperateJournalIndex& index);
// Writes "system.opt" anew; false when it cannot be written or for another
// kind.
bool WriteRemoteDump(int kind, int64_t first_day, int extra_days, const RecorderOptions& options,
                     const OperateJournalIndex& index);

// The main window's handler of WM_REMOTE_FETCH: wParam 0x10000 the settings,
// 0x2nnnn the journals of n days (0 counts as 1) from the date in lParam.
// When the file was written: 10 ms later WM_REMOTE_FETCH (wParam, 1) is
// posted to slot 4. Returns whether the file was written.
bool HandleRemoteFetch(const plat::Msg& m, const RecorderOptions& options,
                       const OperateJournalIndex& index, const ProgramWindowSlots& slots);

}  // namespace rec
