// The recorder's texts by number, as the built resource module holds them:
// every number the recorder asks for is in the table, and the texts whose
// role is fixed (the exit dialog's question and buttons, the recording
// notices, the journal viewer's marks, the login button's hints, ...) read
// as their role calls for.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/testing/temp_root.h"
#include "platform/testing/text_numbers.h"
#include "recstation/app/app_bar.h"
#include "recstation/app/main_form.h"
#include "recstation/app/main_screen_table.h"
#include "recstation/state/resource_module.h"

namespace fs = std::filesystem;

namespace {

class RecorderTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "C" / "Vql-Video");
    fs::copy_file(RECSTATION_VQLDAT, root_.path() / "C" / "Vql-Video" / "Vql.Dat");
    ASSERT_TRUE(module_.load_file("C:\\Vql-Video\\Vql.Dat"));
  }
  vqltest::TempRoot root_;
  rec::ResourceModule module_;
};

TEST_F(RecorderTexts, EveryNumberTheRecorderAsksForIsInTheTable) {
  const fs::path sources = vqltest::source_folder_of(__FILE__).parent_path();
  std::vector<std::string> where;
  std::set<int> asked = vqltest::text_numbers_in_sources(
      sources,
      {R"(\b(?:TextByNumber|text_no|text|journal_text|journal)\(\s*([0-9]+)\s*[,)])",
       R"(\bmessage_box\(([^;]*)\);)", R"(\bkJt\w+\s*=\s*([0-9]+))",
       R"(constexpr int k\w*(?:Hint|Texts?|Journal)\w*(?:\[\])?\s*=\s*([^;]*);)"},
      &where);
  // Numbers the recorder keeps in its tables.
  for (const rec::ControlSpec& c : rec::MainScreenControls())
    if (c.text) asked.insert(c.text);
  for (const rec::AppBarButton& b : rec::AppBarButtons())
    if (b.hint) asked.insert(b.hint);
  for (uint32_t rights : {0u, uint32_t(rec::RightDesktop)})
    for (const rec::ExitButton& b : rec::ExitDialogButtons(rights)) asked.insert(b.text);
  // The scan found the calls at all.
  ASSERT_GT(asked.size(), 100u);
  std::string missing;
  for (int n : asked)
    if (module_.TextByNumber(n).empty()) missing += std::to_string(n) + " ";
  EXPECT_EQ(missing, "");
}

TEST_F(RecorderTexts, TextsWithAFixedRoleReadAsTheRoleCallsFor) {
  const std::map<int, std::string> expected = {
      // The login button's hints: nobody logged in, someone logged in.
      {2, "Login"},
      {3, "Log out"},
      // The exit dialog: caption, question, the power-off button of an
      // operator without the desktop right, Cancel; with the desktop right
      // power off, restart, leaving the program only.
      {41, "Exit"},
      {38, "Are you sure you want to exit?"},
      {39, "Power off"},
      {40, "Cancel"},
      {106, "Power off"},
      {107, "Restart"},
      {108, "Exit program"},
      // The notices of the recording start: no usable drive (caption 77;
      // 76 while the recorder erases old recordings itself, 131 when it does
      // not) and a folder that cannot be made (caption 66).
      {77, "Recording drives"},
      {76, "No recording drive is usable. Check the recording drives in the recording settings."},
      {131, "The recording drives are full. Back up and remove old recordings with the housekeeping program."},
      {66, "Information"},
      {142, "A recording folder could not be created. Check the camera titles and the recording drives."},
      {79, "No capture card was found."},
      // The journal viewer: lines with text 138 are drawn red (the starts
      // after an abnormal end), lines with text 81 sky blue (the start).
      {138, "abnormal end"},
      {81, "Recorder started."},
      {139, "Started after an abnormal end (controller status normal)."},
      {140, "Started after an abnormal end (controller status %d)."},
      {141, "Started after an abnormal end (controller status unreadable)."},
      {52, "Journal"},
      {60, "Date"},
      {61, "Previous day"},
      {62, "Today"},
      {63, "Next day"},
      {23, "Close"},
      // The closing journal lines by exit kind.
      {126, "Recorder closed; the computer powers off."},
      {127, "Recorder closed; the computer restarts."},
      {128, "Recorder closed."},
      // Error boxes of the start: caption, display mode.
      {207, "Error"},
      {208, "The display cannot be set to 1024 x 768 at 16 bits per pixel."},
      {144, "System initializing..."},
  };
  for (const auto& [n, text] : expected) EXPECT_EQ(module_.TextByNumber(n), text) << "text " << n;
}

TEST_F(RecorderTexts, ScreenLoginAndJournalTextsReadAsTheirRolesCallFor) {
  const std::map<int, std::string> expected = {
      // The main screen's labels: the operator label (the name follows),
      // the clock's hint (the start time follows), the disk-use hint.
      {10, "User: "},
      {105, "Running since "},
      {80, "Recording drives: %.1f GB in all, %.1f GB used (%d%%), %.1f GB free"},
      // Button hints of the main screen and the app bar. 43 is both the
      // tool-bar button's (it shows or hides the tool-bar group) and the app
      // bar's lock button's; 44 is the minus button's, 45 the plus button's;
      // 129 and 130 are the desktop button's while unlocked and locked.
      {4, "Utility"},
      {6, "Full screen"},
      {7, "Exit"},
      {43, "Tool bar"},
      {44, "Zoom out"},
      {45, "Zoom in"},
      {46, "Restore zoom"},
      {47, "Select pane"},
      {49, "Listen"},
      {50, "Volume"},
      {51, "Picture quality"},
      {109, "Video mask"},
      {115, "Configuration"},
      {116, "Window list"},
      {129, "Desktop unlocked."},
      {130, "Desktop locked."},
      {201, "Help"},
      {202, "Map"},
      {203, "Snapshot"},
      {204, "Photo manager"},
      {223, "Alarm calls"},
      // The listen menu: one item per card (its number follows), then
      // listening off; the window list's first item.
      {42, "Card"},
      {53, "Listening off"},
      {210, "Video server"},
      // The volume form's label at the slider's quiet end; the utility
      // form's caption and buttons.
      {205, "Quiet"},
      {18, "Camera settings"},
      {19, "Housekeeping"},
      {20, "Recording settings"},
      {21, "Option settings"},
      {22, "About"},
      // The login dialog: operator and password labels, OK, Cancel, a wrong
      // password, the third wrong password.
      {11, "Operator"},
      {12, "Password"},
      {13, "OK"},
      {14, "Cancel"},
      {15, "The password is not correct."},
      {16, "The password was wrong three times; the login is refused."},
      // The capture cards failed to start (the code follows); the window
      // caption with the card count and the version.
      {78, "The capture cards could not be started. Code: "},
      {604, "VQL Recorder - %d card(s) - %s"},
      // Journal lines by event.
      {83, "Monitor mode %d chosen."},
      {84, "Monitoring off."},
      {85, "Sequence on."},
      {86, "Sequence off."},
      {87, "Camera %d (%s) monitoring on."},
      {88, "Camera %d (%s) monitoring off."},
      {89, "Camera %d (%s) recording on."},
      {90, "Camera %d (%s) recording off."},
      {91, "All cameras recording on."},
      {92, "All cameras recording off."},
      {93, "Utility window opened."},
      {94, "Playback program started."},
      {95, "Full screen."},
      {97, "Camera settings program started."},
      {98, "Recording settings program started."},
      {99, "Utility window closed."},
      {100, "Option settings program started."},
      {101, "Housekeeping program started."},
      {102, "About box shown."},
      {103, "Housekeeping program brought to the front."},
      {104, "Playback program brought to the front."},
      {117, "Main window shown."},
      {118, "Operator logged in."},
      {119, "Operator logged out."},
      {120, "Listening to card %d."},
      {121, "Listening off."},
      {122, "Left the enlarged pane."},
      {123, "Motion detection dialog of camera %d opened."},
      {124, "Motion detection dialog of camera %d closed."},
      {125, "Picture quality dialog opened."},
  };
  for (const auto& [n, text] : expected) EXPECT_EQ(module_.TextByNumber(n), text) << "text " << n;
}

}  // namespace
