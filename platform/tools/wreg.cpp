// wreg: reads, writes, deletes, lists and imports registry values.
//
//   wreg get <KEY> <name>
//   wreg set <KEY> <name> dword|sz|binary <value>
//   wreg delete <KEY> [<name>]
//   wreg list <KEY>
//   wreg import <file>
//
// <KEY> is a root key and a path, 'HKEY_LOCAL_MACHINE\Software\Orvn\VideoServer'
// (HKLM, HKU and HKCU stand for the roots too). get prints a dword in
// decimal, text as it stands and binary as hex bytes ("01 ab ff"); set takes
// a dword in decimal or 0x hex and binary as hex bytes (spaces or commas
// between them allowed). The import file is .reg text: [HKEY_...\path] lines,
// then "name"=dword:xxxxxxxx, "name"="text" or "name"=hex:aa,bb lines ('\' at
// a line's end continues it). The whole file is checked before anything is
// written. Exit 0 on success, 1 with a message on stderr otherwise.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/program_start.h"

namespace {

using plat::RegKey;
using plat::RegRoot;
using plat::RegType;

int usage() {
  std::cerr << "usage: wreg get <KEY> <name>\n"
               "       wreg set <KEY> <name> dword|sz|binary <value>\n"
               "       wreg delete <KEY> [<name>]\n"
               "       wreg list <KEY>\n"
               "       wreg import <file>\n"
               "<KEY> is like 'HKEY_LOCAL_MACHINE\\Software\\Orvn\\VideoServer' (HKLM, HKU, HKCU too)\n";
  return 1;
}

// Returns the exit code 1, so a caller can print the message and leave the command in one
// statement: return error(...).
int error(const std::string& what) {
  std::cerr << "wreg: " << what << "\n";
  return 1;
}

// Asks for the last registry error, so it belongs directly after the call that failed. An empty
// text becomes "failed", so a message never ends at its colon.
std::string why() {
  std::string e = plat::reg_last_error();
  return e.empty() ? "failed" : e;
}

struct KeyName {
  RegRoot root;
  std::string path;
};

// Splits at the first backslash: 'HKLM\Software\Orvn' gives the root HKLM and the path
// 'Software\Orvn'. Without a backslash the whole text is the root name and the path is empty. An
// unknown root gives nullopt.
std::optional<KeyName> parse_key(std::string_view s) {
  size_t cut = s.find('\\');
  std::string_view root = s.substr(0, cut);
  auto r = plat::parse_reg_root(root);
  if (!r) return std::nullopt;
  return KeyName{*r, cut == std::string_view::npos ? "" : std::string(s.substr(cut + 1))};
}

std::string hex_bytes(std::string_view data, const char* sep) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    // Plain char may be signed; a byte such as 0xAB would then be negative and index outside
    // digits.
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (i) out += sep;
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The value 0 to 15, or -1 for any other character. parse_dword uses it for decimal too and
// refuses digits at or above its base.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint32_t> parse_dword(std::string_view s) {
  int base = 10;
  // The prefix counts only with something after it: "0x1F" is read as 31, while a bare "0x" stays
  // decimal and is refused at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // An empty text would otherwise pass the loop untouched and count as 0.
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = hex_digit(c);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checked after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
    // cannot wrap in 64 bits. 4294967295 passes; 4294967296 is refused at its last digit.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Hex bytes, two digits each, with optional spaces or commas between them.
std::optional<std::string> parse_hex_bytes(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == ',' || s[i] == '\t') {
      ++i;
      continue;
    }
    // Separators are skipped only between pairs, so both digits must stand together: "01ab" and
    // "01, ab" each give two bytes, "1 2" is refused, and so is a single digit at the end.
    if (i + 1 >= s.size() || hex_digit(s[i]) < 0 || hex_digit(s[i + 1]) < 0) return std::nullopt;
    out += static_cast<char>(hex_digit(s[i]) * 16 + hex_digit(s[i + 1]));
    i += 2;
  }
  // Empty input, or separators alone, gives an empty string and not nullopt: a binary value of no
  // bytes is valid.
  return out;
}

int cmd_get(std::string_view key_arg, std::string_view name) {
  auto k = parse_key(key_arg);
  if (!k) return error("unknown root key in '" + std::string(key_arg) + "'");
  auto key = RegKey::open(k->root, k->path, false);
  if (!key) return error(std::string(key_arg) + ": " + why());
  // The stored type decides which read is used and how the value is printed, so it is asked for
  // first.
  auto type = key->value_type(name);
  if (!type) return error(std::string(key_arg) + " " + std::string(name) + ": " + why());
  switch (*type) {
    case RegType::Dword: {
      auto v = key->read_dword(name);
      if (!v) return error(why());
      std::cout << *v << "\n";
      break;
    }
    case RegType::Sz: {
      auto v = key->read_string(name);
      if (!v) return error(why());
      std::cout << *v << "\n";
      break;
    }
    case RegType::Binary: {
      auto v = key->read_binary(name);
      if (!v) return error(why());
      std::cout << hex_bytes(std::string_view(reinterpret_cast<const char*>(v->data()), v->size()), " ")
                << "\n";
      break;
    }
  }
  // Flushing here brings out a write error still hidden in the buffer, so that it reaches the exit
  // code.
  return std::cout.flush() ? 0 : 1;
}

// The value is parsed in full before the key is opened, so a bad type, number or hex text ends the
// command without touching the registry.
int cmd_set(std::string_view key_arg, std::string_view name, std::string_view type,
            std::string_view value) {
  auto k = parse_key(key_arg);
  if (!k) return error("unknown root key in '" + std::string(key_arg) + "'");
  std::string t(type);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::optional<uint32_t> dword;
  std::optional<std::string> bytes;
  if (t == "dword") {
    dword = parse_dword(value);
    if (!dword) return error("'" + std::string(value) + "' is not a dword (0 to 4294967295, or 0x hex)");
  } else if (t == "binary") {
    bytes = parse_hex_bytes(value);
    if (!bytes) return error("'" + std::string(value) + "' is not hex bytes (like 01,ab,ff)");
  } else if (t != "sz") {
    return error("unknown type '" + std::string(type) + "' (dword, sz or binary)");
  }
  auto key = RegKey::open(k->root, k->path, true);
  if (!key) return error(std::string(key_arg) + ": " + why());
  // The optionals carry the type: at most one is set, and neither means sz. The test is on the
  // optional and not on its size, so an empty binary value is still written as binary.
  bool ok = dword ? key->write_dword(name, *dword)
            : bytes ? key->write_binary(name, bytes->data(), bytes->size())
                    : key->write_string(name, value);
  if (!ok) return error(std::string(key_arg) + " " + std::string(name) + ": " + why());
  return 0;
}

int cmd_delete(std::string_view key_arg, const char* name) {
  auto k = parse_key(key_arg);
  if (!k) return error("unknown root key in '" + std::string(key_arg) + "'");
  // A null name means that no name was given, and the whole key is deleted. An empty name argument
  // is not null and goes to delete_value instead.
  if (!name) {
    if (!RegKey::delete_key(k->root, k->path)) return error(std::string(key_arg) + ": " + why());
    return 0;
  }
  auto key = RegKey::open(k->root, k->path, false);
  if (!key) return error(std::string(key_arg) + ": " + why());
  if (!key->delete_value(name)) return error(std::string(key_arg) + " " + name + ": " + why());
  return 0;
}

const char* type_word(RegType t) {
  switch (t) {
    case RegType::Dword: return "dword";
    case RegType::Sz: return "sz";
    case RegType::Binary: return "binary";
  }
  return "?";
}

// Subkeys as "key<TAB>name", then values as "<type><TAB>name<TAB>value".
int cmd_list(std::string_view key_arg) {
  auto k = parse_key(key_arg);
  if (!k) return error("unknown root key in '" + std::string(key_arg) + "'");
  auto key = RegKey::open(k->root, k->path, false);
  if (!key) return error(std::string(key_arg) + ": " + why());
  for (const auto& sub : key->subkeys()) std::cout << "key\t" << sub << "\n";
  for (const auto& name : key->value_names()) {
    auto type = key->value_type(name);
    if (!type) continue;  // removed meanwhile
    std::cout << type_word(*type) << "\t" << name << "\t";
    if (*type == RegType::Dword) {
      std::cout << key->read_dword(name).value_or(0);
    } else if (*type == RegType::Sz) {
      std::cout << key->read_string(name).value_or("");
    } else {
      // Kept in a variable because the view passed to hex_bytes points into it.
      auto v = key->read_binary(name).value_or(std::vector<uint8_t>{});
      std::cout << hex_bytes(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()), " ");
    }
    std::cout << "\n";
  }
  return std::cout.flush() ? 0 : 1;
}

// One [key] line and the values under it, in file order. A key named twice has two entries, so its
// later values are written last.
struct ImportKey {
  KeyName key;
  std::vector<plat::RegTextValue> values;
};

// Works in two passes: the first parses every line into keys, the second writes them. A bad line
// therefore returns before any key is opened. A write that fails in the second pass ends the
// import, with the values before it already written.
int cmd_import(const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return error(std::string(file) + ": " + std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
      static_cast<unsigned char>(text[1]) == 0xFE)
    return error(std::string(file) + ": UTF-16 files are not read; save it as plain text");
  // The UTF-8 byte order mark would otherwise stand before the first line's '[' or header and keep
  // it from being recognised.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

  std::vector<ImportKey> keys;
  std::istringstream lines(text);
  std::string line;
  size_t line_no = 0;
  // Also drops the '\r' that getline leaves on lines ending in CRLF; without that, neither a
  // closing ']' nor a continuing '\' would be the last character.
  auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
  };
  auto fail_at = [&](size_t n, const std::string& what) {
    return error(std::string(file) + ":" + std::to_string(n) + ": " + what);
  };
  while (std::getline(lines, line)) {
    size_t first_line = ++line_no;
    line = trim(line);
    // A '\' at the end continues the line (long hex values).
    while (!line.empty() && line.back() == '\\' && line.front() != '[') {
      line.pop_back();
      std::string more;
      if (!std::getline(lines, more)) break;
      ++line_no;
      // Trimming removes the indent of the continued line: 'hex:01,\' followed by '  02' becomes
      // 'hex:01,02'.
      line += trim(more);
    }
    if (line.empty() || line.front() == ';') continue;
    // The header is accepted only on the first line, and the second form by its beginning,
    // whatever version follows.
    if (first_line == 1 && (line == "REGEDIT4" || line.rfind("Windows Registry Editor", 0) == 0))
      continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail_at(first_line, "a key line must end with ']'");
      // The line is at least two characters long here, since a lone '[' has failed the test for
      // ']', so the length cannot go below zero.
      std::string name = line.substr(1, line.size() - 2);
      auto k = parse_key(name);
      if (!k) return fail_at(first_line, "unknown root key in '" + name + "'");
      keys.push_back(ImportKey{*k, {}});
      continue;
    }
    // Also guards keys.back() below, which needs at least one entry.
    if (keys.empty()) return fail_at(first_line, "a value before the first [key] line");
    std::string why_not;
    auto v = plat::parse_reg_value_line(line, &why_not);
    if (!v) return fail_at(first_line, why_not);
    keys.back().values.push_back(std::move(*v));
  }
  for (const auto& ik : keys) {
    // A [key] line without values is opened too, in the same way as one with values.
    auto key = RegKey::open(ik.key.root, ik.key.path, true);
    if (!key) return error(ik.key.path + ": " + why());
    for (const auto& v : ik.values) {
      bool ok = v.type == RegType::Dword ? key->write_dword(v.name, v.dword)
                : v.type == RegType::Sz  ? key->write_string(v.name, v.data)
                                         : key->write_binary(v.name, v.data.data(), v.data.size());
      if (!ok) return error(ik.key.path + " " + v.name + ": " + why());
    }
  }
  return 0;
}

}  // namespace

// The argument counts include the program's name and must match exactly, so a value with blanks
// has to be quoted in the shell; anything else ends in the usage text and exit code 1.
int main(int argc, char** argv) {
  plat::start_program();
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  // What get and list print is their result: output that could not be
  // written fails the command.
  if (cmd == "get" && argc == 4) return plat::finish_output("wreg", cmd_get(argv[2], argv[3]));
  if (cmd == "set" && argc == 6) return cmd_set(argv[2], argv[3], argv[4], argv[5]);
  if (cmd == "delete" && (argc == 3 || argc == 4)) return cmd_delete(argv[2], argc == 4 ? argv[3] : nullptr);
  if (cmd == "list" && argc == 3) return plat::finish_output("wreg", cmd_list(argv[2]));
  if (cmd == "import" && argc == 3) return cmd_import(argv[2]);
  return usage();
}
