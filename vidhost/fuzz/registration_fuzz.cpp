// Fuzz target of the video server's reading of a registration server's reply:
// the input is what one receive of up to 4,096 bytes returns. What goes to
// the log is the text from byte 8 up to a NUL, converted from code page 936:
// nothing for 8 bytes or fewer, never a NUL, at most three UTF-8 bytes for
// each byte received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vidhost/registration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t n = std::min<size_t>(size, vidhost::registration::kReplyRoom);
  const auto t = vidhost::registration::reply_text(std::string_view(reinterpret_cast<const char*>(data), n));
  if (n <= 8) {
    if (t) std::abort();
    return 0;
  }
  if (!t || t->size() > 3 * (n - 8) || t->find('\0') != std::string::npos) std::abort();
  return 0;
}
