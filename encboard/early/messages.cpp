/*
 * Formats a printf-style message at whatever length it needs and shows it in a message box behind
 * a fixed prefix.
 */
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "encboard/early/internal.h"
#include "platform/msgbox.h"

namespace encboard::early {

void message_box_f(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its argument list, so it gets a copy and the original stays fresh
  // for the second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // One byte more than the length for the closing zero. An empty message or a formatting error
  // gives a single byte, so the text is empty.
  std::vector<char> text(n > 0 ? n + 1 : 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  plat::message_box(std::string("\nMessage      ") + text.data(), "Message");
}

}  // namespace encboard::early
