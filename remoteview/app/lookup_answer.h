// The answer of an address look-up server to a "FINDIP" request, read from
// the bytes the server sent: "RESULTIP" (88 bytes: the registered name at 8,
// the server's IPv4 address at 28, the time of its last update at 48 and the
// address it registered from at 68, each 20 bytes), "TEXT" and four NULs (48
// bytes: a message of the look-up service at 8), or anything else. Each field
// ends at its size, a NUL or a line break, and is code page 936.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace remoteview {

// The most the client keeps of one answer; more is not read.
constexpr size_t kLookupAnswerMax = 1024;

struct LookupAnswer {
  enum Kind { kResult, kText, kUnknown };
  Kind kind = kUnknown;
  // kResult, each field as the server wrote it.
  std::string name, address, updated, registered_from;
  // kText: the service's message.
  std::string text;
};

// Whether the bytes received so far hold a whole answer: the size its first
// eight bytes call for, or whatever came when the server has closed (`ended`).
bool lookup_answer_complete(std::span<const uint8_t> received, bool ended);
// The answer in the bytes received (short answers read as zero-padded).
LookupAnswer parse_lookup_answer(std::span<const uint8_t> received);

}  // namespace remoteview
