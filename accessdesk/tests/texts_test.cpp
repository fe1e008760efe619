// Every text number the program asks for is in its string table (read from
// the program's sources and the table file the build compiles in), and the
// texts whose role is fixed read as their role calls for.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/testing/text_numbers.h"

namespace {

TEST(AccessdeskTexts, EveryNumberTheProgramAsksForIsInItsTable) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  const std::set<int> asked = vqltest::text_numbers_in_sources(folder, {R"(\b(?:T|plat::text)\(\s*([0-9]+)\s*\))"});
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(vqltest::missing_text_numbers(asked, vqltest::read_string_table(folder / "texts_en.txt")), "") << "texts_en.txt";
}

// The program's texts whose role is fixed: the captions of its four windows
// and the address finder, their labels, buttons and column heads, and the
// messages of a refused entry or look-up.
TEST(AccessdeskTexts, TextsWithAFixedRoleReadAsTheRoleCallsFor) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  const std::map<int, std::string> table = vqltest::read_string_table(folder / "texts_en.txt");
  const std::map<int, std::string> expected = {
      // The main window.
      {1, "Video Server User Manager"},
      {2, "User Name:"},
      {3, "New User"},
      {4, "Edit"},
      {5, "Delete"},
      {6, "Limitation"},
      {7, "Bandwidth"},
      {8, "OK"},
      {9, "Cancel"},
      {10, "Password Protection"},
      {11, "IP Address"},
      {12, "MAC"},
      {13, "None Limit"},
      // The user dialog: its two captions, fields, tabs, right and buttons.
      {20, "Add User"},
      {21, "Edit User"},
      {22, "&User Name:"},
      {23, "&Password:"},
      {24, "&Confirm Password:"},
      {25, "Time Limit:              Min."},
      {26, " Video Enabled"},
      {27, " Audio Enabled"},
      {28, "Remote Unlock"},
      {29, "OK"},
      {30, "Cancel"},
      // A duplicate name; two password fields that differ.
      {31, "Username duplicated!"},
      {32, "The PIN doesn't match with the confirm PIN."},
      // A character of a name or password that code page 936 cannot hold.
      {35, "A user name or password can hold only characters of code page 936 (Simplified Chinese); this one "
           "cannot be stored."},
      // A name that begins or ends with a blank.
      {36, "A user name may not begin or end with a blank."},
      // The address-limit window (40 also frames the main window's choices).
      {40, "Access Limitation"},
      {41, "Select Camera:"},
      {42, "Camera"},
      {43, "IP Address"},
      {44, "MAC"},
      {45, "Add"},
      {46, "Find"},
      {47, "Delete"},
      {48, "All Same"},
      {49, "Clear All"},
      {50, "OK"},
      {51, "Cancel"},
      {52, "Input IP Address:"},
      {53, "Input MAC:"},
      {54, "Access Granted IP Address List:"},
      {55, "Access Granted MAC list:"},
      // A duplicate address, and the caption of that message.
      {56, "The IP Address existed!"},
      {57, "The MAC existed!"},
      {58, "Error"},
      // The address finder and its status-line messages (77 follows the
      // address or name that failed).
      {70, "Find MAC"},
      {71, "IP Address"},
      {72, "Host Name"},
      {73, "Find Result"},
      {74, "Find"},
      {75, "OK"},
      {76, "Cancel"},
      {77, " is MAC no find."},
      {78, "IP Address can't be empty!"},
      {79, "Host Name can't be empty!"},
      // The bandwidth window.
      {100, "Network Bandwidth"},
      {101, "Camera Number:"},
      {102, "Bandwidth (kbps):"},
      {103, "OK"},
      {104, "Cancel"},
      {105, "Picture Quantity"},
  };
  for (const auto& [n, text] : expected) {
    const auto it = table.find(n);
    EXPECT_EQ(it == table.end() ? std::string("(missing)") : it->second, text) << "text " << n;
  }
}

}  // namespace
