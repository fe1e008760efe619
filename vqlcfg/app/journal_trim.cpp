#include "vqlcfg/app/journal_trim.h"

#include <string>

#include "platform/files.h"

namespace vqlcfg {

bool TrimJournalFile(std::string_view path, uint64_t limit, int extra,
                     const std::function<void()>& between_lines) {
  const auto size = plat::file_size(path);
  if (!size || *size <= limit) return false;
  const auto bytes = plat::read_file(path);
  if (!bytes) return false;
  const std::string& b = *bytes;
  const uint64_t excess = b.size() > limit ? b.size() - limit : 0;

  // Where the kept part begins: after the lines that cover the excess and
  // `extra` lines more.
  uint64_t dropped_bytes = 0;
  int dropped_extra = 0;
  size_t cut = 0;
  while (cut < b.size()) {
    if (between_lines) between_lines();
    if (dropped_bytes >= excess && dropped_extra >= extra) break;
    const size_t nl = b.find('\n', cut);
    const size_t next = nl == std::string::npos ? b.size() : nl + 1;
    if (dropped_bytes < excess)
      dropped_bytes += next - cut;
    else
      ++dropped_extra;
    cut = next;
  }

  std::string kept = b.substr(cut);
  // Lines a writer appended while the lines were walked stay in the journal.
  if (auto now = plat::read_file(path); now && now->size() > b.size() && now->compare(0, b.size(), b) == 0)
    kept.append(*now, b.size());
  return plat::replace_file_atomic(path, kept);
}

}  // namespace vqlcfg
