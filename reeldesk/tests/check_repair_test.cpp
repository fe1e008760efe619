// The check-and-repair walk of the stand-alone build on real recordings: a
// cut recording gets its index back and its final name; empty ones are
// offered for deletion; names that are not provisional are left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "reeldesk/app/check_repair.h"
#include "reeldesk/repair/avi_index.h"
#include "reeldesk/tests/recording_fixture.h"

namespace reeldesk {
namespace {

void record(const std::string& path, int frames, bool cut) {
  static const auto pics = reeltest::encode_pictures(60);
  aviformat::AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(path), 1);
  for (int i = 0; i < frames; ++i) ASSERT_TRUE(reeltest::add_picture(w, pics[size_t(i)], i + 1));
  const std::string bytes = reeltest::bytes_of(path);
  w.close();
  if (cut) {
    ASSERT_TRUE(reeltest::write_bytes(path, bytes.substr(0, bytes.size() - 11)));  // a power loss
  }
}

TEST(CheckRepair, CutRecordingGetsItsIndexAndFinalName) {
  vqltest::TempRoot root;
  root.make_drive('D');
  const std::string day = "D:\\vql-video\\image\\PC\\Camera 1\\20041231";
  ASSERT_TRUE(plat::create_directories(day));
  ASSERT_TRUE(plat::create_directories("D:\\vql-video\\image\\PC\\Camera 1\\2004123"));  // not a day folder
  record(day + "\\A-235959.AVI", 51, true);  // the cut takes the last picture
  record(day + "\\s-120000.avi", 30, false);
  record(day + "\\X-120000.AVI", 30, false);       // not an event letter
  record(day + "\\A-1200000.AVI", 30, false);      // 13 characters
  record("D:\\vql-video\\image\\PC\\Camera 1\\2004123\\A-120000.AVI", 30, false);
  ASSERT_TRUE(plat::append_file(day + "\\P-010203.AVI", std::string(100, '\0')));  // nothing in it
  record(day + "\\R-020304.AVI", 0, false);                                           // a header, no picture
  ASSERT_TRUE(plat::append_file(day + "\\S-030405.AVI", std::string(5000, 'x')));   // not a recording's layout
  ASSERT_TRUE(AviIndexMissing(day + "\\A-235959.AVI"));

  CheckRepairWalk walk;
  int asked = 0;
  walk.ask = [&](const std::string&) {
    ++asked;
    return DeleteAnswer::YesToAll;
  };
  walk.Run({"D:\\vql-video\\image\\"});
  EXPECT_EQ(walk.found.size(), 5u);
  EXPECT_EQ(walk.restored, 2);
  EXPECT_EQ(asked, 1) << "after Yes to all the second empty recording goes without a question";
  EXPECT_FALSE(plat::file_exists(day + "\\R-020304.AVI"));
  EXPECT_TRUE(plat::file_exists(day + "\\S-030405.AVI")) << "what it holds is unknown: kept";
  EXPECT_TRUE(plat::file_exists(day + "\\A-235959-000001-00050.AVI"));  // the end wraps past midnight
  EXPECT_FALSE(AviIndexMissing(day + "\\A-235959-000001-00050.AVI"));
  EXPECT_TRUE(plat::file_exists(day + "\\s-120000-120001-00030.avi"));  // keeps its lower-case extension
  EXPECT_FALSE(plat::file_exists(day + "\\P-010203.AVI"));              // empty: deleted on Yes to All
  EXPECT_TRUE(plat::file_exists(day + "\\X-120000.AVI"));
  EXPECT_TRUE(plat::file_exists(day + "\\A-1200000.AVI"));
  EXPECT_TRUE(plat::file_exists("D:\\vql-video\\image\\PC\\Camera 1\\2004123\\A-120000.AVI"));
  bool deleted_row = false;
  for (const auto& r : walk.rows) {
    deleted_row |= r.result == "已删除";
    if (r.path == day + "\\S-030405.AVI") EXPECT_EQ(r.result, "修复失败");
  }
  EXPECT_TRUE(deleted_row);
}

// The recorder writes speech unpadded: a 15-byte speech chunk ahead of the
// pictures is walked as the index rebuild walks it, and the recording is
// repaired, not offered for deletion.
TEST(CheckRepair, OddSpeechChunkAheadOfThePicturesIsWalkedAsTheIndexRebuildWalksIt) {
  vqltest::TempRoot root;
  root.make_drive('D');
  const std::string day = "D:\\vql-video\\image\\PC\\Camera 1\\20041231";
  ASSERT_TRUE(plat::create_directories(day));
  static const auto pics = reeltest::encode_pictures(60);
  for (const bool cut : {true, false}) {
    const std::string path = day + (cut ? "\\S-100000.AVI" : "\\A-110000.AVI");
    aviformat::AviWriter w;
    w.prepare(true, true, 352, 288, 8000, true);
    ASSERT_EQ(w.open(path), 1);
    const std::vector<uint8_t> speech(15, 0x55);
    ASSERT_EQ(w.add_speech(speech.data(), uint32_t(speech.size())), 1);
    for (int i = 0; i < 23; ++i) ASSERT_TRUE(reeltest::add_picture(w, pics[size_t(i)], i + 1));
    w.flush();
    const std::string bytes = reeltest::bytes_of(path);
    w.close();
    if (cut) {
      ASSERT_TRUE(reeltest::write_bytes(path, bytes));  // a power loss before the index
    }
  }
  ASSERT_TRUE(AviIndexMissing(day + "\\S-100000.AVI"));
  EXPECT_EQ(CheckRepairWalk::RecordingFrames(day + "\\A-110000.AVI"), 23);

  CheckRepairWalk walk;
  int questions = 0;
  walk.ask = [&](const std::string&) {
    ++questions;
    return DeleteAnswer::Yes;
  };
  walk.Run({"D:\\vql-video\\image\\"});
  EXPECT_EQ(questions, 0) << "no recording that holds a picture is offered for deletion";
  EXPECT_EQ(walk.restored, 2);
  ASSERT_TRUE(plat::file_exists(day + "\\S-100000-100000-00023.AVI"));
  ASSERT_TRUE(plat::file_exists(day + "\\A-110000-110000-00023.AVI"));
  const std::string repaired = reeltest::bytes_of(day + "\\S-100000-100000-00023.AVI");
  EXPECT_FALSE(AviIndexMissing(day + "\\S-100000-100000-00023.AVI"));
  EXPECT_EQ(aviformat::rd32(reinterpret_cast<const uint8_t*>(repaired.data()) + aviformat::kAvihTotalFrames), 23u);
  const size_t idx = repaired.rfind("idx1");
  ASSERT_NE(idx, std::string::npos);
  EXPECT_EQ(aviformat::rd32(reinterpret_cast<const uint8_t*>(repaired.data()) + idx + 4), 24u * 16) << "speech and 23 pictures";
}

// A recording without a whole picture is offered for deletion; "No" leaves
// it byte for byte as it was, and so does "No to all" for the next one.
TEST(CheckRepair, NoLeavesAnEmptyRecordingByteForByte) {
  vqltest::TempRoot root;
  root.make_drive('D');
  const std::string day = "D:\\vql-video\\image\\PC\\Camera 1\\20041231";
  ASSERT_TRUE(plat::create_directories(day));
  static const auto pics = reeltest::encode_pictures(2);
  std::string cut;
  {
    aviformat::AviWriter w;
    w.prepare(true, false, 352, 288, 8000, true);
    ASSERT_EQ(w.open(day + "\\P-020000.AVI"), 1);
    ASSERT_TRUE(reeltest::add_picture(w, pics[0], 1));
    w.flush();
    cut = reeltest::bytes_of(day + "\\P-020000.AVI").substr(0, 2100);  // the first picture cut off
    w.close();
  }
  ASSERT_EQ(cut.size(), 2100u);
  ASSERT_TRUE(reeltest::write_bytes(day + "\\P-020000.AVI", cut));
  ASSERT_TRUE(reeltest::write_bytes(day + "\\R-030000.AVI", cut));
  std::vector<std::string> asked;
  CheckRepairWalk walk;
  walk.ask = [&](const std::string& path) {
    asked.push_back(path);
    return asked.size() == 1 ? DeleteAnswer::No : DeleteAnswer::NoToAll;
  };
  walk.Run({"D:\\vql-video\\image\\"});
  EXPECT_EQ(asked, (std::vector<std::string>{day + "\\P-020000.AVI", day + "\\R-030000.AVI"}));
  EXPECT_EQ(walk.restored, 0);
  EXPECT_TRUE(reeltest::bytes_of(day + "\\P-020000.AVI") == cut) << "the file kept with No is unchanged";
  EXPECT_TRUE(reeltest::bytes_of(day + "\\R-030000.AVI") == cut) << "the file kept with No to all is unchanged";
}

// "Yes to all" holds for the rest of the walk: the three empty recordings
// are asked about once and all go; the one that holds pictures gets its
// final name. The next walk asks again.
TEST(CheckRepair, YesToAllDeletesTheWalksLaterEmptyRecordingsWithoutAsking) {
  vqltest::TempRoot root;
  root.make_drive('D');
  const std::string day1 = "D:\\vql-video\\image\\PC\\Camera 1\\20040506";
  const std::string day2 = "D:\\vql-video\\image\\PC\\Camera 2\\20040507";
  ASSERT_TRUE(plat::create_directories(day1));
  ASSERT_TRUE(plat::create_directories(day2));
  const std::vector<std::string> empty = {day1 + "\\A-100000.AVI", day1 + "\\S-110000.AVI", day2 + "\\R-120000.AVI"};
  for (const auto& e : empty) record(e, 0, false);
  record(day1 + "\\P-103000.AVI", 25, true);
  std::vector<std::string> asked;
  CheckRepairWalk walk;
  walk.ask = [&](const std::string& path) {
    asked.push_back(path);
    return DeleteAnswer::YesToAll;
  };
  walk.Run({"D:\\vql-video\\image\\"});
  ASSERT_EQ(asked.size(), 1u) << "one question";
  EXPECT_NE(std::find(empty.begin(), empty.end(), asked[0]), empty.end()) << asked[0];
  for (const auto& e : empty) EXPECT_FALSE(plat::file_exists(e)) << e;
  int deleted = 0;
  for (const auto& r : walk.rows) deleted += r.result == "已删除";
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(walk.restored, 1);
  EXPECT_TRUE(plat::file_exists(day1 + "\\P-103000-103000-00024.AVI")) << "the recording with pictures is repaired";

  record(day2 + "\\R-130000.AVI", 0, false);
  asked.clear();
  walk.ask = [&](const std::string& path) {
    asked.push_back(path);
    return DeleteAnswer::No;
  };
  walk.Run({"D:\\vql-video\\image\\"});
  EXPECT_EQ(asked, (std::vector<std::string>{day2 + "\\R-130000.AVI"})) << "a new walk asks again";
  EXPECT_TRUE(plat::file_exists(day2 + "\\R-130000.AVI"));
}

TEST(CheckRepair, StopsWhenTheDialogCloses) {
  vqltest::TempRoot root;
  root.make_drive('D');
  for (int c = 1; c <= 3; ++c) {
    const std::string day = "D:\\vql-video\\image\\PC\\Camera " + std::to_string(c) + "\\20040506";
    ASSERT_TRUE(plat::create_directories(day));
    record(day + "\\S-100000.AVI", 10, false);
  }
  CheckRepairWalk walk;
  walk.changed = [&] { walk.Stop(); };  // the dialog closes after the first file
  walk.Run({"D:\\vql-video\\image\\"});
  EXPECT_EQ(walk.restored, 1);
  EXPECT_FALSE(walk.running());
}

TEST(CheckRepair, LeavesARecordingThatIsStillBeingWritten) {
  vqltest::TempRoot root;
  root.make_drive('D');
  const std::string day = "D:\\vql-video\\image\\PC\\Camera 1\\20040506";
  ASSERT_TRUE(plat::create_directories(day));
  aviformat::AviWriter w;  // holds the write lock while open
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(day + "\\R-100000.AVI"), 1);
  CheckRepairWalk walk;
  walk.Run({"D:\\vql-video\\image\\"});
  EXPECT_TRUE(walk.found.empty());
  w.close();
}

// Links put into the tree lead to recordings elsewhere: a date folder, a
// camera folder and a recording's name. The walk repairs, renames and
// deletes only what the tree itself holds; each link is said once in the
// playback journal, however often the walk runs.
TEST(CheckRepair, LinksInTheTreeAreSaidOnceAndWhatTheyLeadToIsLeftAlone) {
  namespace fs = std::filesystem;
  vqltest::TempRoot root;
  root.make_drive('D');
  ASSERT_TRUE(plat::create_directories("D:\\stash\\20200101"));
  record("D:\\stash\\20200101\\A-120000.AVI", 25, true);  // cut: its index would be rebuilt
  record("D:\\stash\\20200101\\R-020304.AVI", 0, false);  // empty: it would be deleted
  const fs::path elsewhere = root.path() / "elsewhere";
  fs::rename(*plat::host_path("D:\\stash"), elsewhere);
  auto outside = [&](const char* name) {
    std::ifstream in(elsewhere / "20200101" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string cut_bytes = outside("A-120000.AVI"), empty_bytes = outside("R-020304.AVI");
  ASSERT_FALSE(cut_bytes.empty());
  ASSERT_FALSE(empty_bytes.empty());

  const std::string pc = "D:\\vql-video\\image\\PC";
  ASSERT_TRUE(plat::create_directories(pc + "\\Camera 4"));
  ASSERT_TRUE(plat::create_directories(pc + "\\Camera 1\\20200103"));
  record(pc + "\\Camera 1\\20200103\\S-130000.AVI", 10, false);
  const fs::path host_pc = *plat::host_path(pc);
  fs::create_directory_symlink(elsewhere / "20200101", host_pc / "Camera 4" / "20200101");
  fs::create_directory_symlink(elsewhere, host_pc / "Camera 5");
  fs::create_symlink(elsewhere / "20200101" / "A-120000.AVI", host_pc / "Camera 1" / "20200103" / "S-120000.AVI");

  CheckRepairWalk walk;
  walk.ask = [&](const std::string&) { return DeleteAnswer::YesToAll; };
  walk.Run({"D:\\vql-video\\image\\"});
  EXPECT_EQ(walk.found, (std::vector<std::string>{pc + "\\Camera 1\\20200103\\S-130000.AVI"}));
  walk.Run({"D:\\vql-video\\image\\"});

  EXPECT_TRUE(outside("A-120000.AVI") == cut_bytes) << "the recording a link leads to is not rewritten";
  EXPECT_TRUE(outside("R-020304.AVI") == empty_bytes) << "nor deleted";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(elsewhere / "20200101")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A-120000.AVI", "R-020304.AVI"})) << "nor renamed";
  EXPECT_TRUE(plat::file_exists(pc + "\\Camera 1\\20200103\\S-130000-130000-00010.AVI"));

  auto journal = plat::read_file("C:\\Windows\\Fonts\\Sys\\JPlayBack.drv", 64u << 20);
  ASSERT_TRUE(journal);
  std::vector<std::string> said;
  for (size_t at = 0; at < journal->size();) {
    const size_t end = journal->find("\r\n", at);
    const std::string line = journal->substr(at, end - at);
    said.push_back(line.substr(line.find("]", line.find("]") + 1) + 1));
    at = end == std::string::npos ? journal->size() : end + 2;
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "Link not followed: " + pc + "\\Camera 5",  // said when the cameras are listed
                      "Link not followed: " + pc + "\\Camera 1\\20200103\\S-120000.AVI",
                      "Link not followed: " + pc + "\\Camera 4\\20200101",
                  }));
}

}  // namespace
}  // namespace reeldesk
