// Every text number the program asks for is in its string table (read from
// the program's sources and the table file the build compiles in), and the
// texts whose role is fixed read as their role calls for.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/testing/text_numbers.h"

namespace {

TEST(HousekeepingTexts, EveryNumberTheProgramAsksForIsInItsTable) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  const std::set<int> asked = vqltest::text_numbers_in_sources(folder, {R"(\b(?:T|plat::text)\(\s*([0-9]+)\s*\))"});
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(vqltest::missing_text_numbers(asked, vqltest::read_string_table(folder / "texts.txt")), "") << "texts.txt";
}

// The program's texts whose role is fixed: the captions of its three pages
// and their controls, the list column heads, the kinds of drive, and the
// messages, questions and progress texts of backing up, CD writing,
// deleting and formatting. Misspellings the program has always shown are
// kept as they stand.
TEST(HousekeepingTexts, TextsWithAFixedRoleReadAsTheRoleCallsFor) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  const std::map<int, std::string> table = vqltest::read_string_table(folder / "texts.txt");
  const std::map<int, std::string> expected = {
      // The window caption (the version follows it) and the backup page.
      {1, "House Keeping"},
      {2, "Back Up"},
      {3, "Server"},
      {4, "Camera"},
      {5, "Back Disk"},
      {6, "Date"},
      {7, "Temp file disk"},
      {8, "Back Info"},
      {9, "Backup_"},
      // The list column heads.
      {10, "File name"},
      {11, "Event"},
      {12, "Size"},
      {13, "Device"},
      {14, "Keep copies on hard disk"},
      {15, "Select all files"},
      // The event boxes.
      {16, "Alarm Event"},
      {17, "Prealarm Event"},
      {18, "Instant Event"},
      {19, "Schedule Event"},
      {20, "File(s):"},
      {21, "Backup file length"},
      // The CD choices.
      {22, "Create auto run CD"},
      {23, "CD take the mplay2.exe"},
      {24, "Writing once-off CD"},
      {25, "Preview"},
      {26, "Start"},
      {27, "Cancel"},
      // The remove page.
      {30, "Remove"},
      {31, "Fixed Drive"},
      {32, "Removable Drive"},
      {33, "Deleting"},
      // The disk tools page: each tool's frame, description and button.
      {40, "Disk Manage"},
      {41, "Scans Disk"},
      {42, "Checks a drive's file system"},
      {43, "for errors."},
      {44, "Disk Defragmenter"},
      {45, "Rearranges the files of a drive"},
      {46, "so that each lies in one piece."},
      {47, "Run..."},
      {48, "Disk partition"},
      {49, "Copies the system's partition image onto a second hard disk."},
      {50, "Partition hard disk"},
      {51, "Start"},
      {52, "Format Disk"},
      {53, "Device"},
      {54, "Type:"},
      {55, "Label:"},
      {56, "Free Space:"},
      {57, "Used Space:"},
      {58, "Capacity :"},
      {59, "Format"},
      // The CD writer's window titles and the CD progress texts.
      {61, "CD produce setup"},
      {62, "No title-Easy CD Creator"},
      {63, "Add files to CD space..."},
      {64, "Writing CD now..."},
      {65, "Deleting temporary files..."},
      {66, "Finish"},
      // The camera list's last entry, the kinds of backup target and the set
      // name's middle part.
      {67, "All"},
      {68, "Fixed Drive"},
      {69, "Removalbe Drive"},
      {70, "Record and write CD"},
      {71, "Backup_"},
      {72, "Mplayer2.exe"},
      {73, "CD write procedure initialize error."},
      {74, "Create temp files"},
      {75, "Backuping files now..."},
      {76, "Existed in the objective driver want to cover it,Y/N?"},
      {77, "Haven't  select backup driver,stop bakcup!"},
      {78, "Haven't select backup files!"},
      {79, "Hint"},
      {80, "The space are not enough,please decrease backup files or select other device."},
      {81, "Please affirm again!"},
      {82, "Data backup finished!"},
      {83, "In order to make sure the CD writeing go along successfully,the surveillance and recording will be "
           "pause,Y/N?"},
      {84, "The space for depositary is not enough for temporary files,please select another driver!"},
      {85, "Haven't select temporary device,stop backup!"},
      // Deleting, and the format tool.
      {86, "Affirm again,delete Y/N?"},
      {87, "Deleting..."},
      {88, "Complete delete data!"},
      {89, "Floppy Drive"},
      {90, "No Type"},
      {91, "Are you format driver %s: ,Y/N？"},
      {92, "Format error..."},
  };
  for (const auto& [n, text] : expected) {
    const auto it = table.find(n);
    EXPECT_EQ(it == table.end() ? std::string("(missing)") : it->second, text) << "text " << n;
  }
}

}  // namespace
