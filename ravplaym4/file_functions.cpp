/*
 * Provides file access through handle-shaped calls in the manner of the Win32 file functions,
 * backed by plat::File. An opened file is moved to the heap and its address serves as the handle,
 * which reading and seeking cast back and closing deletes, so a handle is dead after
 * default_close. Failures show only in the results; no error slot is written.
 */
#include "ravplaym4/file_functions.h"

#include <new>

#include "platform/files.h"

namespace ravplay {

PLAYM4_HANDLE default_create(const char* name, uint32_t access, uint32_t /*share*/,
                             void* /*security*/, uint32_t disposition, uint32_t /*attributes*/,
                             PLAYM4_HANDLE /*templ*/) {
  if (!name) return PLAYM4_INVALID_HANDLE;
  plat::File::Mode mode;
  if (disposition == PLAYM4_OPEN_EXISTING) {
    // Write access matters only for an existing file; PLAYM4_CREATE_ALWAYS ignores the access
    // bits.
    mode = (access & PLAYM4_GENERIC_WRITE) ? plat::File::Mode::ReadWrite : plat::File::Mode::Read;
  } else if (disposition == PLAYM4_CREATE_ALWAYS) {
    mode = plat::File::Mode::CreateAlways;
  } else {
    return PLAYM4_INVALID_HANDLE;
  }
  auto f = plat::File::open(name, mode);
  if (!f) return PLAYM4_INVALID_HANDLE;
  auto* held = new (std::nothrow) plat::File(std::move(*f));
  return held ? static_cast<PLAYM4_HANDLE>(held) : PLAYM4_INVALID_HANDLE;
}

PLAYM4_BOOL default_close(PLAYM4_HANDLE h) {
  if (!h || h == PLAYM4_INVALID_HANDLE) return 0;
  delete static_cast<plat::File*>(h);
  return 1;
}

PLAYM4_BOOL default_read(PLAYM4_HANDLE h, void* buffer, uint32_t count, uint32_t* count_read,
                         void* /*overlapped*/) {
  if (count_read) *count_read = 0;
  if (!h || h == PLAYM4_INVALID_HANDLE || (!buffer && count)) return 0;
  int64_t got = static_cast<plat::File*>(h)->read(buffer, count);
  // Reading nothing at the end of the file is a success with a count of 0; only a negative result
  // fails.
  if (got < 0) return 0;
  if (count_read) *count_read = static_cast<uint32_t>(got);
  return 1;
}

uint32_t default_seek(PLAYM4_HANDLE h, int32_t distance, int32_t* high, uint32_t method) {
  auto failed = [&] {
    // The low result 0xFFFFFFFF can be part of a real position, so high is set to -1 too;
    // Reader::tell tests both.
    if (high) *high = -1;
    return 0xFFFFFFFFu;
  };
  if (!h || h == PLAYM4_INVALID_HANDLE) return failed();
  auto* f = static_cast<plat::File*>(h);
  // With a high part the distance is 64 bits (high:low); without, the low
  // part alone is signed.
  int64_t move = high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                             static_cast<uint32_t>(distance))
                      : distance;
  int64_t base;
  switch (method) {
    case 0: base = 0; break;
    case 1: base = f->tell(); break;
    case 2: base = f->size(); break;
    default: return failed();
  }
  if (base < 0) return failed();
  int64_t target = base + move;
  if (target < 0 || !f->seek(static_cast<uint64_t>(target))) return failed();
  // A target of 0x100000005 gives high 1 and returns 5.
  if (high) *high = static_cast<int32_t>(static_cast<uint64_t>(target) >> 32);
  return static_cast<uint32_t>(target);
}

}  // namespace ravplay
