// Fuzz target of the playback program's media-type detection and of the head
// it puts in front of a headless stream file: the input is the file. The type
// is one of the six, a file the head is put on then begins with the head and
// keeps its bytes after it, and any other file is left as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/fuzz/fuzz_root.h"
#include "reeldesk/shared/media_type.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool made = [] {
    fuzzroot::make();
    return true;
  }();
  (void)made;
  fuzzroot::put(fuzzroot::root() / "C" / "rec.bin", data, size);
  const char* path = "C:\\rec.bin";
  if (reeldesk::DetectMediaType(path) > 5) std::abort();
  const bool headless = reeldesk::looks_like_headless_stream(data, size);
  const bool given = reeldesk::PrependStreamHeader(path);
  const std::string now = plat::read_file(path, 64u << 20).value_or("");
  if (given) {
    if (!headless || now.size() != size + 40 || std::memcmp(now.data() + 40, data, size) != 0) std::abort();
  } else if (now.size() != size || (size && std::memcmp(now.data(), data, size) != 0)) {
    std::abort();
  }
  return 0;
}
