// Fuzzes the registry file reader with whole files: what it accepts is read
// key by key and value by value. A file without damaged lines then takes a
// written value (the file written anew from what was read): every key and
// value must read as before, and the new value must read back. A file that
// cannot be read whole (empty, or with damaged lines, reported as it is read)
// refuses the write and stays byte for byte as it was.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fuzz/fuzz_root.h"
#include "platform/ini.h"
#include "platform/registry.h"

namespace {

using plat::RegKey;
using plat::RegRoot;

constexpr RegRoot kRoot = RegRoot::LocalMachine;

void dump(const std::string& path, std::string& out, int depth) {
  auto key = RegKey::open(kRoot, path, false);
  if (!key) {
    out += "!" + path + "\n";
    return;
  }
  out += "[" + path + "]\n";
  for (const auto& name : key->value_names()) {
    out += name + "=";
    switch (key->value_type(name).value_or(plat::RegType::Sz)) {
      case plat::RegType::Dword: out += "d:" + std::to_string(key->read_dword(name).value_or(0xDEAD)); break;
      case plat::RegType::Sz: out += "s:" + key->read_string(name).value_or("\x01none"); break;
      case plat::RegType::Binary: {
        auto b = key->read_binary(name);
        out += "b:" + (b ? std::string(b->begin(), b->end()) : std::string("\x01none"));
        break;
      }
    }
    out += "\n";
  }
  if (depth > 16) return;
  for (const auto& sub : key->subkeys()) {
    if (path.empty() && plat::profile_detail::names_equal(sub, "FuzzProbe")) continue;
    dump(path.empty() ? sub : path + "\\" + sub, out, depth + 1);
  }
}

bool g_damage_reported = false;

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::make();
  plat::set_registry_damage_reporter([](const std::string&) { g_damage_reported = true; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const auto file = fuzzroot::root() / "registry" / "HKEY_LOCAL_MACHINE.reg";
  const std::string input(reinterpret_cast<const char*>(data), size);
  fuzzroot::put(file, data, size);
  // Damage is reported once for the bytes read: the same input again, read
  // from the registry's cache, is as damaged as it was the first time.
  static std::string previous;
  static bool previous_damaged = false;
  g_damage_reported = false;
  if (!RegKey::key_exists(kRoot, "")) return 0;  // refused as a whole: nothing more to read
  std::string before;
  dump("", before, 0);
  const bool damaged = g_damage_reported || (input == previous && previous_damaged);
  previous = input;
  previous_damaged = damaged;
  if (damaged) {
    // Read but for its damaged lines, and never written over.
    // (A change that writes nothing, the probe being there already, passes.)
    auto probe = RegKey::open(kRoot, "FuzzProbe", true);
    const bool passed = probe && probe->write_dword("Probe", 0x12345678);
    if (!passed && plat::reg_last_error().find("nothing is written over it") == std::string::npos) std::abort();
    if (file_bytes(file) != input) std::abort();
    std::string again;
    dump("", again, 0);
    if (again != before) std::abort();
    return 0;
  }
  auto probe = RegKey::open(kRoot, "FuzzProbe", true);
  if (!probe || !probe->write_dword("Probe", 0x12345678)) std::abort();
  if (RegKey::open(kRoot, "fuzzprobe", false)->read_dword("PROBE") != 0x12345678u) std::abort();
  std::string after;
  dump("", after, 0);
  if (after != before) std::abort();  // writing lost or changed what was there
  return 0;
}
