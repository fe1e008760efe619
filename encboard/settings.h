// The library's own settings file "QWTM1300.ini" (a bare name, so it lives in
// the Windows folder) and the verbose mode that most logs depend on.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace encboard {

inline constexpr const char* kSettingsFile = "QWTM1300.ini";

// Reads a key as text of at most 8 characters and converts it as a decimal
// integer (leading sign and digits; anything else reads as 0). A missing key
// reads as def.
int read_setting(std::string_view section, std::string_view key, int def = 0);
// Writes value as decimal text.
void write_setting(std::string_view section, std::string_view key, long long value);
// Writes the key prefix followed by the number ("%s%d").
void write_numbered_setting(std::string_view section, std::string_view prefix, int number,
                            long long value);
// The eight-character form of a 32-bit value that the [DirectDraw] keys use:
// one character per 4-bit digit, least significant first, each '0' plus the
// digit (so 10 to 15 are ':' to '?'); 0 is "00000000".
std::string nibble_text(uint32_t value);
// Writes value in that form.
void write_nibble_setting(std::string_view section, std::string_view key, uint32_t value);
// Reads the key prefix followed by the number.
int read_numbered_setting(std::string_view section, std::string_view prefix, int number,
                          int def = 0);

// Verbose mode for this run of the library: decided once at bring-up from the
// countdown [Msg] tp0.
bool verbose();
void set_verbose(bool on);
// Reads [Msg] tp0; when above 0, switches verbose mode on and writes the key
// back one lower; else switches it off. Returns the mode.
bool take_verbose_countdown();

}  // namespace encboard
