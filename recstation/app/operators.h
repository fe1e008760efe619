// Operator accounts as the recorder reads them: the value names of the
// OPERATOR key, the rights of an operator, the check of a typed password
// against the operator's record, and the super password that unlocks the
// desktop for an operator without the desktop right. The records themselves
// (layout, key text, pad) are in operator_record.h, which the control-panel
// applet shares.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recstation/app/operator_record.h"

namespace rec {

// The operator names in registry order; nullopt when the key is missing.
std::optional<std::vector<std::string>> ListOperators();

// The names an automatic login at start may choose from: the operator list;
// the built-in "SUPER" and "OPERATOR" when the site has no operator key; none
// when the registry file cannot be read (said on the operator log).
std::vector<std::string> AutoLoginCandidates();

// Whether code page 936 holds the operator's name whole (the journals and
// the other programs name operators in it).
bool OperatorNameHeld(std::string_view name);
// The operator's record; nullopt when the key or the value is missing, or
// when the value is not a 12-byte binary value or the name is not held in
// code page 936 (a log line says so).
std::optional<OperatorRecord> ReadOperatorRecord(std::string_view name);

// "SUPER" (any case) all rights; "OPERATOR" none, RightExit with
// AllowOperatorExit; others their record's word, 0 when missing or malformed.
uint32_t OperatorRights(std::string_view name, bool allow_operator_exit);

// The password as typed (UTF-8 from the keyboard) in the code page the
// records are written in (936); nullopt when the code page cannot hold it
// whole: such a password is never kept and never matches ("x?" would stand
// for "x😀" and "x🚪" alike).
std::optional<std::string> TypedPassword(std::string_view typed_utf8);
// The check of a password (code page 936 bytes) against the operator's
// record. Never throws; the password is never written anywhere.
bool CheckOperatorPassword(std::string_view name, std::string_view password);

// Where malformed records are reported (stderr when unset; tests collect).
void SetOperatorLog(std::function<void(const std::string& line)> log);

// The super password: a setting, kept only as a password hash (libsodium's
// crypto_pwhash_str) in a file readable by its owner only. With none set,
// nothing is accepted.
inline constexpr const char* kSuperPasswordFile = "C:\\Vql-Video\\SuperPassword.hash";
// Stores the hash of the password (code page 936 bytes); an empty password
// removes the setting. The cost parameters are libsodium's interactive ones
// unless given (tests pass the minimum).
struct PasswordHashCost {
  unsigned long long ops = 0;  // 0: interactive
  size_t mem = 0;              // 0: interactive
  // The least the hash allows (tests).
  static PasswordHashCost Cheapest();
};
bool SetSuperPassword(std::string_view password, PasswordHashCost cost = {});
bool SuperPasswordSet();
// The typed text (code page 936 bytes) against the stored hash.
bool CheckSuperPassword(std::string_view password);

}  // namespace rec
