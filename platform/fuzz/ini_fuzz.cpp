// Fuzzes the ini reader and writer with whole files: every section, key and
// value the readers give must be the same after a write to another section
// (the writer keeps every other line as it was), and the written value must
// read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fuzz/fuzz_root.h"
#include "platform/ini.h"

namespace {

constexpr char kFile[] = "C:\\Windows\\Fuzz.ini";

// What the readers make of the file, in one text.
std::string everything() {
  std::string out;
  const auto sections = plat::get_private_profile_section_names(kFile);
  for (size_t s = 0; s < sections.size() && s < 16; ++s) {
    const auto& sec = sections[s];
    if (plat::profile_detail::names_equal(sec, "FuzzProbe")) continue;
    out += "[" + sec + "]\n";
    const auto keys = plat::get_private_profile_keys(sec, kFile);
    for (size_t k = 0; k < keys.size() && k < 16; ++k) {
      out += keys[k] + "=" + plat::get_private_profile_string(sec, keys[k], "\x01missing", kFile) + "|" +
             std::to_string(plat::get_private_profile_int(sec, keys[k], -7, kFile)) + "\n";
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::make();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  fuzzroot::put(fuzzroot::root() / "C" / "Windows" / "Fuzz.ini", data, size);
  const std::string before = everything();
  if (!plat::write_private_profile_string("FuzzProbe", std::string_view("Probe"), std::string_view("written"),
                                          kFile)) {
    std::abort();  // a regular file in a folder of ours: the write must work
  }
  if (plat::get_private_profile_string("FuzzProbe", "Probe", "", kFile) != "written") std::abort();
  if (everything() != before) std::abort();  // the write changed something else
  return 0;
}
