// Fuzz target of the remote client's reading of a look-up server's answer to
// "FINDIP". The input is what look-up servers send, one after another: each
// answer arrives in pieces of 1 to 256 bytes (the first byte of a piece sets
// its length), collects up to the client's bound until it is whole, and is
// read as the client reads it; the end of the input is the last server
// closing its connection. Every field read stays within its size (a code page
// 936 byte becomes at most three UTF-8 bytes) and holds no NUL or line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "remoteview/app/lookup_answer.h"

namespace {

void check_field(const std::string& s, size_t field) {
  if (s.size() > 3 * field) std::abort();
  if (s.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) std::abort();
}

void read_answer(const std::vector<uint8_t>& received) {
  const remoteview::LookupAnswer a = remoteview::parse_lookup_answer(received);
  check_field(a.name, 20);
  check_field(a.address, 20);
  check_field(a.updated, 20);
  check_field(a.registered_from, 20);
  check_field(a.text, 40);
  if (a.kind != remoteview::LookupAnswer::kResult && !(a.name + a.address + a.updated + a.registered_from).empty())
    std::abort();
  if (a.kind != remoteview::LookupAnswer::kText && !a.text.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> received;
  size_t at = 0;
  while (at < size) {
    const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 256);
    // The client reads no more than its bound of one answer.
    const size_t take = std::min(piece, remoteview::kLookupAnswerMax - received.size());
    received.insert(received.end(), data + at, data + at + take);
    at += piece;
    if (remoteview::lookup_answer_complete(received, false)) {
      read_answer(received);
      received.clear();
    }
  }
  if (remoteview::lookup_answer_complete(received, true)) read_answer(received);
  return 0;
}
