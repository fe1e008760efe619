// Texts: code page 936 to and from UTF-8, fields cut at a whole character,
// and texts by number from the program's string table compiled into the
// binary (see vql_string_table in CMake).
//
// The rule: texts are UTF-8 inside every program; they are code page 936
// where the system's records, wire fields and files give it; each boundary
// converts once, and a field cut to its length is cut at a whole character.
// Which encoding a text travels in over each boundary between programs and
// files is tabled in platform/TEXT-BOUNDARIES.md, beside this header.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Unconvertible bytes become '?'.
std::string cp936_to_utf8(std::string_view s);
std::string utf8_to_cp936(std::string_view s);
// The text in code page 936 only when the code page holds every character of
// it as that character: nullopt when one would become '?' (no code of its
// own, malformed UTF-8) or would come back as another. For texts that must
// never stand for another: passwords and the names they belong to, where
// "x?" must not match "x😀".
std::optional<std::string> utf8_to_cp936_whole(std::string_view utf8);
// The text in code page 936 for a peer that compares it with what it holds:
// a text the code page does not hold whole is sent as the single byte 0xFF,
// which no code page 936 text is, so that it matches nothing there (a '?' in
// its place would match a stored text with a '?').
std::string utf8_to_cp936_or_unmatchable(std::string_view utf8);

// The longest beginning of a code page 936 text that has at most max bytes
// and ends on a whole character (a lead byte is never left without its
// trail byte).
std::string_view cut_cp936(std::string_view cp936, size_t max);
// The longest beginning of a UTF-8 text that has at most max bytes and ends
// on a whole character.
std::string_view cut_utf8(std::string_view utf8, size_t max);
// A program's text for a code page 936 field of max bytes: converted, then
// cut at a whole character.
std::string cp936_field(std::string_view utf8, size_t max);
// The longest beginning of a UTF-8 text that holds at most max characters
// (a malformed byte counts as one).
std::string_view first_characters(std::string_view utf8, size_t max);
// The longest beginning of a UTF-8 text whose code page 936 form has at most
// max bytes, ending on a whole character: the program's own form of a text
// bounded by a code page 936 field (a character code page 936 cannot hold
// counts one byte, as the '?' it becomes there).
std::string_view cut_utf8_for_cp936(std::string_view utf8, size_t max);

// Well-formed UTF-8: no overlong forms, no surrogates, at most U+10FFFF.
bool is_utf8(std::string_view s);

// Equal without regard to the case of ASCII letters (the system's names of
// files, sections, keys and windows); other bytes compare as they are, so a
// UTF-8 or code page 936 text matches only itself there.
bool ascii_iequals(std::string_view a, std::string_view b);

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
