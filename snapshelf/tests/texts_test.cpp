// Every text number the program asks for is in its string table (read from
// the program's sources and the table file the build compiles in), and the
// texts whose role is fixed read as their role calls for.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/testing/text_numbers.h"

namespace {

TEST(PhotoManagerTexts, EveryNumberTheProgramAsksForIsInItsTable) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  const std::set<int> asked = vqltest::text_numbers_in_sources(folder, {R"(\bT\(\s*([0-9]+)\s*\))"});
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(vqltest::missing_text_numbers(asked, vqltest::read_string_table(folder / "texts.txt")), "") << "texts.txt";
}

// The photo manager's texts whose role is fixed: the window caption, the
// menu, the tool buttons, the filter boxes, the printer messages and the
// save's question when the file exists.
TEST(PhotoManagerTexts, TextsWithAFixedRoleReadAsTheRoleCallsFor) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  const std::map<int, std::string> table = vqltest::read_string_table(folder / "texts.txt");
  const std::map<int, std::string> expected = {
      {1, "Snapshelf"},
      // The File menu.
      {2, "File(&F)"},
      {3, "Open(&O)..."},
      {4, "Print(&P)..."},
      {5, "Print View(&v)"},
      {6, "Print Setup(&r)"},
      {7, "Exit(&x)"},
      // The filter check boxes.
      {8, "Select Camera"},
      {9, "Select Start Time"},
      {10, "Select End Time"},
      // The tool buttons.
      {11, "Save"},
      {12, "Print"},
      {13, "Delete"},
      {14, "Zoom In"},
      {15, "Zoom Out"},
      {16, "Restore"},
      {17, "Move"},
      {18, "Previous Move"},
      {19, "Next Move"},
      {20, "Previous Page"},
      {21, "Next Page"},
      // No printer installed: 22 and 23 joined directly, a line break, 24;
      // 22 ends in a blank so that the two sentences do not run together.
      {22, "Before printing, you need to install a printer. "},
      {23, "To do this click start point to settings click printers and"},
      {24, "then double-click add printer."},
      // The report cannot be made.
      {25, "Please check whether printer prepare or not is ready!"},
      // Save onto a file that exists: Yes replaces it.
      {26, "The file already exists. Do you want to replace it?"},
      // In the place of a picture that cannot be shown: one that cannot be
      // read, and one refused for its size before it is read.
      {29, "Unreadable picture"},
      {30, "Picture too large to show (over 64 MB)"},
  };
  for (const auto& [n, text] : expected) {
    const auto it = table.find(n);
    EXPECT_EQ(it == table.end() ? std::string("(missing)") : it->second, text) << "text " << n;
  }
}

}  // namespace
