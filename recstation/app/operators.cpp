/*
 * Looks up operators in the registry, works out their rights, checks their passwords, and keeps
 * the separate super password as a hash in a file. Rights and password checks both go through
 * ReadOperatorRecord, which turns a missing or malformed record into no record, and so into no
 * rights and no match. The built-in names get their rights without a record, but their password
 * check still needs one. Typed text must pass through TypedPassword first, because the checks
 * compare code page 936 bytes. Refused records are reported to a log function that can be replaced
 * at run time.
 */
#include "recstation/app/operators.h"

#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace rec {
namespace {

std::mutex g_log_mu;
std::function<void(const std::string&)> g_log;

void log_line(const std::string& line) {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard<std::mutex> lock(g_log_mu);
    // Copied under the lock and called after its release, so a log function may itself call
    // SetOperatorLog without a deadlock.
    log = g_log;
  }
  if (log)
    log(line);
  else
    std::fprintf(stderr, "recstation: %s\n", line.c_str());
}

std::string upper(std::string_view s) {
  std::string u(s);
  // The cast matters for bytes above 127, which can be negative as char and are then not valid for
  // toupper.
  for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

bool sodium_ready() {
  // Runs once, even with several threads. sodium_init gives 0 the first time, 1 when already done
  // and -1 on failure.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

void SetOperatorLog(std::function<void(const std::string& line)> log) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log = std::move(log);
}

std::optional<std::vector<std::string>> ListOperators() {
  auto key = plat::RegKey::open(plat::RegRoot::Users, kOperatorKey, false);
  if (!key) return std::nullopt;
  return key->value_names();
}

std::vector<std::string> AutoLoginCandidates() {
  // A key that exists but has no names gives an empty list, not the built-in names.
  if (auto names = ListOperators()) return std::move(*names);
  // No operator key: a fresh site has the built-in names only. A registry
  // file that cannot be read may have held a list without them, so it gives
  // none.
  if (const auto why = plat::reg_root_unreadable(plat::RegRoot::Users)) {
    log_line("the operator list cannot be read (" + *why + "); nobody is logged in automatically");
    return {};
  }
  return {"SUPER", "OPERATOR"};
}

std::optional<OperatorRecord> ReadOperatorRecord(std::string_view name) {
  // The journals and the other programs name an operator in code page 936:
  // a name it cannot hold whole would be written there as another's ("a?"
  // for both "a😀" and "a🚪"), so such an operator never logs on.
  if (!OperatorNameHeld(name)) {
    log_line("the operator name \"" + std::string(name) +
             "\" has a character code page 936 cannot hold; the operator is refused");
    return std::nullopt;
  }
  auto key = plat::RegKey::open(plat::RegRoot::Users, kOperatorKey, false);
  if (!key) return std::nullopt;
  const auto type = key->value_type(name);
  // A missing value is ordinary and not logged; a value of the wrong type or size is.
  if (!type) return std::nullopt;
  if (*type != plat::RegType::Binary) {
    log_line("the operator record of \"" + std::string(name) + "\" is not a binary value; refused");
    return std::nullopt;
  }
  const auto v = key->read_binary(name);
  if (!v) return std::nullopt;
  auto r = OperatorRecord::parse(v->data(), v->size());
  if (!r)
    log_line("the operator record of \"" + std::string(name) + "\" has " + std::to_string(v->size()) +
             " bytes, not " + std::to_string(kOperatorRecordSize) + "; refused");
  return r;
}

uint32_t OperatorRights(std::string_view name, bool allow_operator_exit) {
  const std::string u = upper(name);
  // Tested before the registry, so a record stored as "Super" cannot change these rights. Other
  // names are looked up as given, not in upper case.
  if (u == "SUPER") return kAllRights;
  if (u == "OPERATOR") return allow_operator_exit ? uint32_t(RightExit) : 0u;
  const auto r = ReadOperatorRecord(name);
  return r ? r->rights : 0u;
}

bool OperatorNameHeld(std::string_view name) { return plat::utf8_to_cp936_whole(name).has_value(); }

std::optional<std::string> TypedPassword(std::string_view typed_utf8) {
  return plat::utf8_to_cp936_whole(typed_utf8);
}

bool CheckOperatorPassword(std::string_view name, std::string_view password) {
  const auto r = ReadOperatorRecord(name);
  return r && PasswordMatches(*r, password);
}

PasswordHashCost PasswordHashCost::Cheapest() {
  return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

bool SetSuperPassword(std::string_view password, PasswordHashCost cost) {
  // Removing a password that is not set counts as success.
  if (password.empty()) return !plat::file_exists(kSuperPasswordFile) || plat::delete_file(kSuperPasswordFile);
  if (!sodium_ready()) return false;
  char hash[crypto_pwhash_STRBYTES];
  // Each zero is replaced on its own, so a caller may give one cost and leave the other
  // interactive.
  const unsigned long long ops = cost.ops ? cost.ops : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  const size_t mem = cost.mem ? cost.mem : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  // The string includes a random salt and the costs, so checking needs no other data and the same
  // password gives a different string each time.
  if (crypto_pwhash_str(hash, password.data(), password.size(), ops, mem) != 0) return false;
  plat::create_directories(plat::path_parent(kSuperPasswordFile));
  // Made owner-only while it is still empty, before the hash goes in.
  if (!plat::file_exists(kSuperPasswordFile) && !plat::append_file(kSuperPasswordFile, "")) return false;
  if (!plat::restrict_to_owner(kSuperPasswordFile)) return false;
  if (!plat::replace_file_atomic(kSuperPasswordFile, std::string(hash) + "\n")) return false;
  // Repeated because replacing the file can put a new one in its place, which the first call did
  // not cover.
  return plat::restrict_to_owner(kSuperPasswordFile);
}

bool SuperPasswordSet() {
  const auto text = plat::read_file(kSuperPasswordFile, 4096);
  // A stored hash contains '$', so the empty file made before the hash is written does not count
  // as a password.
  return text && text->find('$') != std::string::npos;
}

bool CheckSuperPassword(std::string_view password) {
  if (!sodium_ready()) return false;
  auto text = plat::read_file(kSuperPasswordFile, 4096);
  if (!text) return false;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
  // The trailing newline that SetSuperPassword adds is gone by now. crypto_pwhash_STRBYTES counts
  // the terminating zero, so a valid hash is shorter than that.
  if (text->empty() || text->size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(text->c_str(), password.data(), password.size()) == 0;
}

}  // namespace rec
