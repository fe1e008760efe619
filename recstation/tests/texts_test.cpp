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

}  // namespace
