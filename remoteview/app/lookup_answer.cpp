/*
 * Decides when enough bytes of a look-up answer have come, then cuts them into text fields. Both
 * steps recognise the answer by its first eight bytes, so they must agree on the heads.
 */
#include "remoteview/app/lookup_answer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/text.h"

namespace remoteview {

namespace {

// The head plus four fields of 20 gives 88; the head plus one text of 40 gives 48.
constexpr size_t kResultSize = 88;
constexpr size_t kTextSize = 48;
constexpr size_t kHeadSize = 8;

// The array type accepts only literals of exactly eight characters, and memcmp also compares the
// NULs after "TEXT".
bool starts_with(std::span<const uint8_t> b, const char (&head)[kHeadSize + 1]) {
  return b.size() >= kHeadSize && std::memcmp(b.data(), head, kHeadSize) == 0;
}

std::string field_text(const uint8_t* p, size_t field) {
  size_t n = 0;
  while (n < field && p[n] != 0 && p[n] != '\r' && p[n] != '\n') ++n;
  return plat::cp936_to_utf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

}  // namespace

bool lookup_answer_complete(std::span<const uint8_t> received, bool ended) {
  if (ended) return true;
  // With fewer than eight bytes neither head matches, so eight are awaited before the kind is
  // judged.
  const size_t need = starts_with(received, "RESULTIP")         ? kResultSize
                      : starts_with(received, "TEXT\0\0\0\0") ? kTextSize
                                                                : kHeadSize;
  return received.size() >= need;
}

LookupAnswer parse_lookup_answer(std::span<const uint8_t> received) {
  // Room for the longest answer read, zero-padded past what came.
  std::vector<uint8_t> a(received.begin(), received.begin() + std::min(received.size(), kLookupAnswerMax));
  // The padding keeps the fixed offsets below, which reach byte 88, inside the buffer for a short
  // answer.
  a.resize(std::max<size_t>(a.size(), 108), 0);
  LookupAnswer r;
  if (starts_with(a, "RESULTIP")) {
    r.kind = LookupAnswer::kResult;
    r.name = field_text(&a[8], 20);
    r.address = field_text(&a[28], 20);
    r.updated = field_text(&a[48], 20);
    r.registered_from = field_text(&a[68], 20);
  } else if (starts_with(a, "TEXT\0\0\0\0")) {
    r.kind = LookupAnswer::kText;
    r.text = field_text(&a[8], 40);
  }
  return r;
}

}  // namespace remoteview
