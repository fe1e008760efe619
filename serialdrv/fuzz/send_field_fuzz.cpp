// Fuzz target of the serial driver's Send field: the input is the text typed
// (code page 936 bytes). What the parser accepts is at most 255 bytes; a
// text without quotes gives no more bytes than it has numbers; the bytes
// accepted are shown as traffic as the dialog shows them, in printable
// characters and at most four characters per byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serialdrv/driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto bytes = serialdrv::ParseSendField(text, &why);
  if (!bytes) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (bytes->size() > serialdrv::kMaxFieldBytes) std::abort();
  if (text.find('"') == std::string::npos && bytes->size() > (text.size() + 1) / 2) std::abort();
  const std::string shown = serialdrv::FormatTraffic(bytes->data(), bytes->size());
  if (shown.size() > 4 * bytes->size()) std::abort();
  for (char c : shown)
    if (c < 32 || c > 126) std::abort();
  return 0;
}
