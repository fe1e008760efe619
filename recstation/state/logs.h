// The recorder's ini-file logs of faults: the card-call fault log
// "C:\Vql-Video\Bottom.ini" [Except] and the unhandled-exception log
// "c:\vql-video\Except.ini" [Except]. Each line is key = what failed, value =
// the local time "yyyy-mm-dd hh:mm:ss"; a later fault with the same key
// replaces the time. The platform writes each change atomically under a lock,
// so two threads logging at once both land whole.
#pragma once
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace rec {

inline constexpr const char* kBottomIni = "C:\\Vql-Video\\Bottom.ini";
inline constexpr const char* kExceptIni = "c:\\vql-video\\Except.ini";
inline constexpr const char* kExceptSection = "Except";

// A text made safe as an ini key: "=", CR and LF removed (they would end the
// key or the line), and leading "[" removed (the line would read as a
// section). Other bytes stay as they are.
std::string clean_ini_key(std::string_view text);

// "yyyy-mm-dd hh:mm:ss"
std::string format_log_time(const plat::LocalTime& t);

// Writes [Except] key = now into the file; false when the write failed.
bool log_fault_line(std::string_view file, std::string_view key);

// The card-call fault log (Bottom.ini).
bool LogCardException(std::string_view call_text);
// The unhandled-exception log (Except.ini), keyed by the exception's text.
bool LogUnhandledException(std::string_view exception_text);

}  // namespace rec
