#include "recstation/app/operators.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/registry.h"

namespace rec {
namespace {

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The eight pad characters the password chooses, combined with its first
// characters.
std::array<uint8_t, 8> pad_of(std::string_view p) {
  size_t start = 1;
  if (!p.empty()) {
    start = (static_cast<unsigned char>(p.back()) + p.size() + 1) % 24;
    if (start == 0) start = 1;
  }
  std::array<uint8_t, 8> b{};
  for (size_t j = 0; j < 8; ++j) b[j] = uint8_t(kOperatorKeyText[start - 1 + j]);
  for (size_t j = 0; j < std::min<size_t>(p.size(), 8); ++j) b[j] ^= uint8_t(p[j]);
  return b;
}

}  // namespace

std::optional<std::vector<std::string>> ListOperators() {
  auto key = plat::RegKey::open(plat::RegRoot::Users, kOperatorKey, false);
  if (!key) return std::nullopt;
  return key->value_names();
}

uint32_t OperatorRights(std::string_view name, bool allow_operator_exit) {
  const std::string u = upper(name);
  if (u == "SUPER") return 0xFFFFFFFFu;
  if (u == "OPERATOR") return allow_operator_exit ? uint32_t(RightExit) : 0u;
  auto key = plat::RegKey::open(plat::RegRoot::Users, kOperatorKey, false);
  if (!key) return 0;
  auto v = key->read_binary(name);
  if (!v || v->size() < 4) return 0;
  return uint32_t((*v)[0]) << 24 | uint32_t((*v)[1]) << 16 | uint32_t((*v)[2]) << 8 | (*v)[3];
}

std::array<uint8_t, 12> MakeOperatorRecord(uint32_t rights, std::string_view password) {
  std::array<uint8_t, 12> r{};
  r[0] = uint8_t(rights >> 24);
  r[1] = uint8_t(rights >> 16);
  r[2] = uint8_t(rights >> 8);
  r[3] = uint8_t(rights);
  const auto b = pad_of(password);
  for (size_t j = 0; j < 8; ++j) r[4 + j] = b[j];
  return r;
}

bool CheckOperatorPassword(std::string_view name, std::string_view password) {
  const auto b = pad_of(password);
  auto key = plat::RegKey::open(plat::RegRoot::Users, kOperatorKey, false);
  if (!key) return false;
  auto v = key->read_binary(name);
  if (!v) return false;
  const size_t n = std::min<size_t>(password.size() + 1, 8);
  for (size_t j = 0; j < n; ++j) {
    if (4 + j >= v->size() || (*v)[4 + j] != b[j]) return false;
  }
  return true;
}

}  // namespace rec
