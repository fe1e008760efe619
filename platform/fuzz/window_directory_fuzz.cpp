// Fuzz target of the message bus's window directory: the input is another
// process's directory entry ("<stem>.win" in the runtime folder), as a damaged
// or hostile one may be. Finding windows by class and title reads it, and a
// handle it names is looked up; the entry's process has no socket, so it is
// taken for dead and its entry removed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fuzz/fuzz_root.h"
#include "platform/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool made = [] {
    fuzzroot::make();
    // This process's own window starts the bus and makes the runtime folder.
    plat::create_window("FuzzOwn", "own", nullptr);
    return true;
  }();
  (void)made;
  const auto entry = fuzzroot::root() / "run" / "p1-fuzz.win";
  fuzzroot::put(entry, data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t tab = text.find('\t');
  const std::string cls = tab == std::string::npos ? std::string() : text.substr(tab + 1, 8);
  (void)plat::find_window(cls, "");
  fuzzroot::put(entry, data, size);
  uint32_t h = 0;
  for (size_t i = 0; i < size && i < 12 && data[i] >= '0' && data[i] <= '9'; ++i) h = h * 10 + (data[i] - '0');
  (void)plat::is_window(h);
  return 0;
}
