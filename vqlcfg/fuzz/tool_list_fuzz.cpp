// Fuzzes the applet's reading of its tool list file (VQLConfg.txt in the
// system folder): the whole input is the file. Every line gives one caption
// and one program, in step; a caption holds no blank or tab, a program
// neither begins nor ends with one, and the command line of each tool is the
// folder, the program and the three parameters.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/fuzz/fuzz_root.h"
#include "platform/registry.h"
#include "vqlcfg/app/applet.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

void setup() {
  fuzzroot::make();
  std::filesystem::create_directories(fuzzroot::root() / "C" / "Vql-Video");
  auto key = plat::RegKey::open(plat::RegRoot::Users, vqlcfg::kRecorderKey, true);
  if (!key || !key->write_string("WorkingDir", "C:\\Vql-Video")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (setup(), true);
  (void)once;
  fuzzroot::put(fuzzroot::root() / "C" / "Vql-Video" / "VQLConfg.txt", data, size);
  vqlcfg::Applet applet;
  applet.ReadWorkingDir();
  applet.ReadToolList();
  const auto& captions = applet.Captions();
  const auto& programs = applet.Programs();
  if (captions.size() != programs.size()) std::abort();
  size_t lines = 0;
  for (size_t i = 0; i < size; ++i)
    if (data[i] == '\n') ++lines;
  if (size > 0 && data[size - 1] != '\n') ++lines;
  if (captions.size() != lines) std::abort();
  for (size_t i = 0; i < captions.size(); ++i) {
    for (char c : captions[i])
      if (blank(c)) std::abort();
    const std::string& p = programs[i];
    if (!p.empty() && (blank(p.front()) || blank(p.back()))) std::abort();
    if (captions[i].empty() && !p.empty()) std::abort();
    const std::string line = vqlcfg::CfgToolLaunchLine("C:\\Vql-Video", p, "SUPER", 1234, 5678);
    if (line != "C:\\Vql-Video\\Configuration\\" + p + " SUPER 1234 5678") std::abort();
  }
  return 0;
}
