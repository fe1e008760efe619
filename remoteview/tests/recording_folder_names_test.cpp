// One camera, one folder: the recorder and the remote client name a camera's
// folder of the recording tree alike, so that the playback and housekeeping
// programs list one camera however its recordings were made. The recorder's
// names are the ones on disk: a title's "=" (which parts a rename queue line)
// becomes "_" for both.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/recording_names.h"
#include "platform/testing/temp_root.h"
#include "recstation/recording/record_control.h"
#include "remoteview/media/recording.h"

namespace {

// The camera's folder in the path of a new client recording:
// M:\Vql-Video\Image\<server>\<camera>\<date>\R-<time>.avi.
std::string client_camera_folder(const std::string& title, int camera) {
  const std::string path =
      remoteview::new_record_file("M:", "SHOP1", title, camera, std::nullopt, plat::local_time());
  const std::string prefix = "M:\\Vql-Video\\Image\\SHOP1\\";
  if (path.rfind(prefix, 0) != 0) return "(no file: " + path + ")";
  const std::string rest = path.substr(prefix.size());
  return rest.substr(0, rest.find('\\'));
}

TEST(RecordingFolderNames, TheRecorderAndTheClientNameACamerasFolderAlike) {
  vqltest::TempRoot root;
  root.make_drive('M');
  std::string wide;  // three-byte characters: 255 bytes is no whole number of them
  while (wide.size() < 300) wide += "门";
  struct Case {
    std::string title;
    int camera;
    std::string folder;
  };
  const Case cases[] = {
      {"Door=4", 4, "Door_4"},
      {"Front door", 1, "Front door"},
      {"Gate 1/2", 2, "Gate 1_2"},
      {"a\\b:c*d?e\"f<g>h|i=j", 3, "a_b_c_d_e_f_g_h_i_j"},
      {"tab\there", 1, "tab_here"},
      {"Lobby. ", 1, "Lobby"},
      {" .Gate. ", 1, " .Gate"},
      {"大门=东", 5, "大门_东"},
      {"Émile", 6, "Émile"},
      {"x.y", 1, "x.y"},
      // Titles longer than a folder name can hold: cut on a whole character,
      // ending in the camera's number.
      {std::string(255, 'g'), 3, std::string(255, 'g')},
      {std::string(256, 'g'), 3, std::string(253, 'g') + "~3"},
      {std::string(300, 'y'), 3, std::string(253, 'y') + "~3"},
      {std::string(300, 'y'), 12, std::string(252, 'y') + "~12"},
      {std::string(250, 'z') + "  . . . . . ." + "tail", 7, std::string(250, 'z') + "~7"},
      {wide, 3, wide.substr(0, 252) + "~3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(rec::CameraFolderName(c.title, c.camera), c.folder) << "the recorder";
    EXPECT_EQ(client_camera_folder(c.title, c.camera), c.folder) << "the remote client";
    EXPECT_LE(c.folder.size(), plat::kMaxNameBytes);
    EXPECT_TRUE(plat::directory_exists("M:\\Vql-Video\\Image\\SHOP1\\" + c.folder));
  }
  // A name that leaves nothing takes each program's own default.
  EXPECT_EQ(rec::CameraFolderName("..", 3), "Camera 3");
  EXPECT_EQ(client_camera_folder("..", 3), "Camera");
  EXPECT_EQ(client_camera_folder("", 3), "Camera");
  // The server's folder is named by the same rule as the recorder's computer.
  const std::string path = remoteview::new_record_file("M:", "SHOP=1?", "Door", 1, std::nullopt, plat::local_time());
  EXPECT_EQ(path.rfind("M:\\Vql-Video\\Image\\" + plat::clean_folder_name("SHOP=1?", "TKX5100") + "\\Door\\", 0), 0u)
      << path;
  EXPECT_EQ(plat::clean_folder_name("SHOP=1?", "TKX5100"), "SHOP_1_");
}

}  // namespace
