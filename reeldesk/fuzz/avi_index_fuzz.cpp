// Fuzz target of the index rebuild reading a damaged recording: the input is
// the file. After a rebuild the file must carry an index that lies inside it
// and points at whole chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "encboard/aviformat/avi_reader.h"
#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "reeldesk/repair/avi_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vqltest::TempRoot root;
  const char* path = "C:\\fuzz.avi";
  if (auto f = plat::File::open(path, plat::File::Mode::CreateAlways)) {
    f->write(data, size);
  } else {
    return 0;
  }
  reeldesk::AviIndexMissing(path);
  if (!reeldesk::RebuildAviIndex(path)) return 0;
  if (reeldesk::AviIndexMissing(path)) std::abort();
  auto idx = aviformat::read_index(path);
  if (!idx) std::abort();
  const uint64_t file = plat::file_size(path).value_or(0);
  for (const auto& e : *idx)
    if (uint64_t(aviformat::kMoviIdOffset) + e.offset + 8 + e.size > file) std::abort();
  return 0;
}
