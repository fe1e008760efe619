// The three shared libraries export their functions by name and nothing
// else of theirs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/testing/process.h"

namespace {

// The functions a library defines, as the dynamic symbol table lists them.
std::set<std::string> defined_functions(const char* file) {
  std::set<std::string> out;
  const vqltest::ProgramResult r = vqltest::run_program({"nm", "-D", "--defined-only", file});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string addr, type, name;
    if (words >> addr >> type >> name && (type == "T" || type == "W")) out.insert(name);
  }
  return out;
}

TEST(MediaconvExports, EachLibraryExportsItsFunctionsByNameOnly) {
  struct Case {
    const char* file;
    std::set<std::string> names;
  } cases[] = {
      {TONEBRIDGE_SO, {"DecodeWavBuf", "EncodeWavBuf"}},
      {ZOOM_SO, {"SaveZoom", "Zoom"}},
      {FRAMESHOT_SO, {"Frameshot"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(defined_functions(c.file), c.names);
    void* h = dlopen(c.file, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const auto& n : c.names) EXPECT_NE(dlsym(h, n.c_str()), nullptr) << n;
    dlclose(h);
  }
}

}  // namespace
