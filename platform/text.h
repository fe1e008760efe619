// Texts: code page 936 to and from UTF-8 (file and wire texts are CP936, host
// file names and string tables UTF-8), and texts by number from the program's
// string table compiled into the binary (see vql_string_table in CMake).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// Unconvertible bytes become '?'.
std::string cp936_to_utf8(std::string_view s);
std::string utf8_to_cp936(std::string_view s);

struct StringEntry {
  int number;
  const char* text;  // UTF-8
};
// Registers a table at static initialisation; later tables win on equal numbers.
struct StringTableRegistration {
  StringTableRegistration(const StringEntry* entries, size_t count);
};
// The text with that number (UTF-8), or "" when there is none.
std::string text(int number);
bool has_text(int number);

}  // namespace plat
