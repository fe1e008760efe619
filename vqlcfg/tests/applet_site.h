// The site the applet's window and end-to-end tests run on: the recorder's
// operators SUPER (password "boss", rights word 0), Day ("day", 1) and Night
// ("night", 2), its WorkingDir C:\Vql-Video with a tool list of four tools,
// the administration program (tool 10, "Users") in its Configuration folder;
// and what the tool stand-in (helpers/tool_standin.cpp) wrote of how it was
// started.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "recstation/app/operator_record.h"

namespace vqlcfgtest {

inline void write_applet_site() {
  auto ops = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
  ASSERT_TRUE(ops);
  for (auto [name, rights, pw] : {std::tuple{"SUPER", 0u, "boss"}, std::tuple{"Day", 1u, "day"},
                                  std::tuple{"Night", 2u, "night"}}) {
    const auto b = rec::MakeOperatorRecord(rights, pw).bytes();
    ASSERT_TRUE(ops->write_binary(name, b.data(), b.size()));
  }
  auto key = plat::RegKey::open(plat::RegRoot::Users, ".Default\\Software\\Orvn\\TKX5100-8Q", true);
  ASSERT_TRUE(key && key->write_string("WorkingDir", "C:\\Vql-Video"));
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video\\Configuration"));
  ASSERT_TRUE(plat::create_directories("C:\\Windows\\Fonts\\Sys"));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Configuration\\Accessdesk.exe", "tool"));
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\VQLConfg.txt",
                                        "Cameras\tLensdesk.exe\t1\r\nRecording\tTapeplan.exe\t2\r\n"
                                        "Options\tPrefdesk.exe\t3\r\nUsers\tAccessdesk.exe\t10\r\n"));
}

// The stand-in's file: its folder, then its arguments, each ended by NUL.
inline std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

}  // namespace vqlcfgtest
