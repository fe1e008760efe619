// The three shared libraries export their functions by name and nothing
// else of theirs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace {

// The functions a library defines, as the dynamic symbol table lists them.
std::set<std::string> defined_functions(const char* file) {
  std::set<std::string> out;
  const std::string cmd = std::string("nm -D --defined-only '") + file + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p.get())) {
    char addr[64], type[8], name[400];
    if (sscanf(line, "%63s %7s %399s", addr, type, name) == 3 && (type[0] == 'T' || type[0] == 'W'))
      out.insert(name);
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
