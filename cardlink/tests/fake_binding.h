// Binds the capture-card library's imports by name to the recording
// stand-in (fake_imports.cpp, built as FAKE_IMPORTS_SO), as the library
// binds them at load, for a whole test suite; the stand-in's call log is
// read back as lines.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cardlink/imports.h"
#include "platform/dll_names.h"

namespace cardtest {

inline std::vector<std::string> split_lines(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text != nullptr ? text : "");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct FakeBinding {
  cardlink::Imports imports;
  std::vector<std::unique_ptr<plat::Module>> held;
  const char* (*log)() = nullptr;       // the calls so far, one per line
  void (*reset)(int, int) = nullptr;  // (processors, winio): a fresh stand-in

  // Failures are reported through gtest (the caller checks HasFatalFailure).
  void bind() {
    for (const char* n : {cardlink::kEncboardLibrary, cardlink::kVidhostLibrary, cardlink::kKzioLibrary})
      plat::register_library(n, FAKE_IMPORTS_SO);
    std::string error;
    ASSERT_TRUE(cardlink::bind_imports(imports, held, &error)) << error;
    log = reinterpret_cast<const char* (*)()>(held[0]->symbol("fake_log"));
    reset = reinterpret_cast<void (*)(int, int)>(held[0]->symbol("fake_reset"));
    ASSERT_NE(log, nullptr);
    ASSERT_NE(reset, nullptr);
  }
  void release() {
    held.clear();
    for (const char* n : {cardlink::kEncboardLibrary, cardlink::kVidhostLibrary, cardlink::kKzioLibrary})
      plat::register_library(n, "");
  }
};

}  // namespace cardtest
