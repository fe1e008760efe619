// Fuzz target of the rename queue the recorder leaves for the playback
// program: the input is the queue file "C:\Vql-Video\Rename.txt". It is taken
// into the pending list and applied over a small recording tree; a line may
// only give a recording in the tree its finished name in its own folder, so
// the files outside the tree stay where they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "platform/files.h"
#include "platform/fuzz/fuzz_root.h"
#include "reeldesk/shared/rename_queue.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool made = [] {
    fuzzroot::make();
    fs::create_directories(fuzzroot::root() / "C" / "Vql-Video");
    return true;
  }();
  (void)made;
  const fs::path day = fuzzroot::root() / "D" / "Vql-Video" / "Image" / "HOST" / "Gate" / "20261214";
  std::error_code ec;
  fs::remove_all(fuzzroot::root() / "D", ec);
  fs::create_directories(day);
  const uint8_t one = 1;
  fuzzroot::put(day / "A-120000.AVI", &one, 1);
  fuzzroot::put(fuzzroot::root() / "C" / "Vql-Video" / "VqlSystem.ini", &one, 1);
  fuzzroot::put(fuzzroot::root() / "C" / "Vql-Video" / "Rename.txt", data, size);
  plat::delete_file(reeldesk::pending_rename_list());
  reeldesk::ProcessRenameQueue("C:\\Vql-Video\\Rename.txt");
  if (!fs::exists(fuzzroot::root() / "C" / "Vql-Video" / "VqlSystem.ini")) std::abort();
  return 0;
}
