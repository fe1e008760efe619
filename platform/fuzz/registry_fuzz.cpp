// Fuzzes the registry file reader with whole files: what it accepts is read
// key by key and value by value; after a value is written (the file written
// anew from what was read), every key and value must read as before, and the
// new value must read back.
#include <cstdint>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::make();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  fuzzroot::put(fuzzroot::root() / "registry" / "HKEY_LOCAL_MACHINE.reg", data, size);
  if (!RegKey::key_exists(kRoot, "")) return 0;  // refused as a whole: nothing more to read
  std::string before;
  dump("", before, 0);
  auto probe = RegKey::open(kRoot, "FuzzProbe", true);
  if (!probe || !probe->write_dword("Probe", 0x12345678)) std::abort();
  if (RegKey::open(kRoot, "fuzzprobe", false)->read_dword("PROBE") != 0x12345678u) std::abort();
  std::string after;
  dump("", after, 0);
  if (after != before) std::abort();  // writing lost or changed what was there
  return 0;
}
