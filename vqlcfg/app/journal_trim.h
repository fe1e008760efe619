// The trim of a text journal that grows without end: when it is longer than
// a byte limit, its oldest lines go, at least the bytes it is over and then a
// number of lines more, so that it is not trimmed again at once.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

namespace vqlcfg {

// Keeps the newest lines of the journal at `path` when it is longer than
// `limit` bytes: drops whole lines from the start until the dropped lines
// cover size - limit bytes (each counted with its line end), then `extra`
// lines more, and keeps every later byte as it stands (a last line without
// its line end included). The trimmed journal replaces the old one in one
// step (a temporary file in its folder renamed over it), so a reader sees the
// old journal or the new one, never a part; lines appended while the trim
// ran are carried over. `between_lines` runs before each line (the window's
// messages get their turn). True when the journal was replaced; a journal at
// or under the limit, or one that cannot be read or replaced, is left as it
// is.
bool TrimJournalFile(std::string_view path, uint64_t limit, int extra,
                     const std::function<void()>& between_lines = {});

}  // namespace vqlcfg
