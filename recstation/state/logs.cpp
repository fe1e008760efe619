/*
 * Records a fault by storing the current local time in [Except] under a key made from the fault's
 * text; the two public loggers differ only in the file they name.
 */
#include "recstation/state/logs.h"

#include <cstdio>

#include "platform/ini.h"

namespace rec {

std::string clean_ini_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '=' && c != '\r' && c != '\n') out += c;
  // A reader trims blanks, so blanks before a "[" go with it.
  for (;;) {
    // Repeats until no "[" leads: " [ [x" becomes " [x", then "x".
    const size_t first = out.find_first_not_of(" \t");
    if (first == std::string::npos || out[first] != '[') break;
    out.erase(0, first + 1);
  }
  return out;
}

std::string format_log_time(const plat::LocalTime& t) { return plat::format_time(t); }

bool log_fault_line(std::string_view file, std::string_view key) {
  std::string k = clean_ini_key(key);
  // A text such as "==" cleans to nothing; such faults share the key "?".
  if (k.empty()) k = "?";
  const std::string value = format_log_time(plat::local_time());
  return plat::write_private_profile_string(kExceptSection, std::string_view(k),
                                            std::string_view(value), file);
}

bool LogCardException(std::string_view call_text) { return log_fault_line(kBottomIni, call_text); }

bool LogUnhandledException(std::string_view exception_text) {
  return log_fault_line(kExceptIni, exception_text);
}

}  // namespace rec
