#include "vqlcfg/app/journal_trim.h"

#include <string>
#include <vector>

#include "platform/files.h"

namespace vqlcfg {

namespace {

// Finds line ends in the journal block by block, so that only one block of
// the dropped part is in memory at a time.
class LineWalker {
 public:
  LineWalker(plat::File& f, uint64_t end) : f_(f), end_(end), buf_(64 * 1024) {}
  // The offset after the line that starts at `from` (after its '\n', or the
  // end); nullopt when the journal cannot be read.
  std::optional<uint64_t> line_end(uint64_t from) {
    uint64_t at = from;
    while (at < end_) {
      if (at < buf_off_ || at >= buf_off_ + buf_len_) {
        const int64_t n = f_.pread(buf_.data(), size_t(std::min<uint64_t>(buf_.size(), end_ - at)), at);
        if (n <= 0) return std::nullopt;
        buf_off_ = at;
        buf_len_ = uint64_t(n);
      }
      const uint64_t stop = buf_off_ + buf_len_;
      for (; at < stop; ++at)
        if (buf_[size_t(at - buf_off_)] == '\n') return at + 1;
    }
    return end_;
  }

 private:
  plat::File& f_;
  uint64_t end_;
  std::vector<char> buf_;
  uint64_t buf_off_ = 0;
  uint64_t buf_len_ = 0;
};

}  // namespace

bool TrimJournalFile(std::string_view path, uint64_t limit, int extra,
                     const std::function<void()>& between_lines) {
  auto f = plat::File::open(path, plat::File::Mode::Read);
  if (!f) return false;
  const int64_t size_now = f->size();
  if (size_now < 0 || uint64_t(size_now) <= limit) return false;
  const uint64_t size = uint64_t(size_now);
  const uint64_t excess = size - limit;

  // Where the kept part begins: after the lines that cover the excess and
  // `extra` lines more.
  LineWalker lines(*f, size);
  uint64_t dropped_bytes = 0;
  int dropped_extra = 0;
  uint64_t cut = 0;
  while (cut < size) {
    if (between_lines) between_lines();
    if (dropped_bytes >= excess && dropped_extra >= extra) break;
    const auto next = lines.line_end(cut);
    if (!next) return false;
    if (dropped_bytes < excess)
      dropped_bytes += *next - cut;
    else
      ++dropped_extra;
    cut = *next;
  }

  // The kept part, at most `limit` bytes, with the lines a writer appended
  // while the lines were walked.
  std::string kept;
  char block[64 * 1024];
  for (uint64_t at = cut;;) {
    const int64_t n = f->pread(block, sizeof block, at);
    if (n < 0) return false;
    if (n == 0) break;
    kept.append(block, size_t(n));
    at += uint64_t(n);
  }
  // A journal that was replaced meanwhile is left to the next trim.
  const auto size_then = plat::file_size(path);
  if (!size_then || *size_then != cut + kept.size()) return false;
  f->close();
  return plat::replace_file_atomic(path, kept);
}

}  // namespace vqlcfg
