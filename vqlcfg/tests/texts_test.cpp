// Every text number the program asks for is in its string table (read from
// the program's sources and the table file the build compiles in), and the
// texts whose role is fixed read as their role calls for.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/testing/text_numbers.h"

namespace {

TEST(AppletTexts, EveryNumberTheProgramAsksForIsInItsTable) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  const std::set<int> asked = vqltest::text_numbers_in_sources(folder, {R"(\bkTxt\w+\s*=\s*([0-9]+))"});
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(vqltest::missing_text_numbers(asked, vqltest::read_string_table(folder / "texts_en.txt")), "") << "texts_en.txt";
}

// The applet's texts whose role is fixed: its name, the logon window's
// caption, labels and buttons, the configuration window's launch button, and
// the two refusals of a logon (each ending in a full-width full stop).
TEST(AppletTexts, TextsWithAFixedRoleReadAsTheRoleCallsFor) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  const std::map<int, std::string> table = vqltest::read_string_table(folder / "texts_en.txt");
  const std::map<int, std::string> expected = {
      {1, "DVR Configuration"},
      {2, "Logon"},
      {3, "User Name"},
      {4, "Password"},
      {5, "OK"},
      {6, "Cancel"},
      {7, "Setup"},
      {8, "Incorrect Password。"},
      {9, "User not popedom。"},
  };
  for (const auto& [n, text] : expected) {
    const auto it = table.find(n);
    EXPECT_EQ(it == table.end() ? std::string("(missing)") : it->second, text) << "text " << n;
  }
}

}  // namespace
