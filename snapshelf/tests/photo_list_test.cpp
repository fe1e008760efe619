// The photo list on real folders: which names are photos, their order and
// titles, the filters, paging, the photo steps, deletion, and the large
// view's zoom and drag arithmetic.
#include "snapshelf/logic/photo_list.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/testing/temp_root.h"
#include "snapshelf/logic/view_geometry.h"

namespace {

using snapshelf::PhotoList;

class PhotoListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('C');
    ASSERT_TRUE(plat::create_directories("C:\\vql-video\\photo"));
  }
  void put(const std::string& name) { ASSERT_TRUE(plat::replace_file_atomic(kFolder + name, "BM")); }
  // Seven photos of camera 1, one a minute from 12:00:00.
  void seven() {
    for (int i = 0; i < 7; ++i) put("1-20030415-120" + std::to_string(i) + "00.bmp");
  }
  std::vector<int> page(const PhotoList& l) {
    std::vector<int> out;
    for (const auto& s : l.Page()) out.push_back(s.filled ? s.position : -1);
    return out;
  }
  static inline const std::string kFolder = "C:\\vql-video\\photo\\";
  vqltest::TempRoot root_;
};

TEST(PhotoNames, OnlyTheSnapshotPatternIsAPhoto) {
  const struct {
    const char* name;
    bool photo;
  } cases[] = {
      {"3-20030415-123456.bmp", true},   {"12-20030415-123456.bmp", true},  {"12-20030415-123456.BMP", true},
      {"123-20030415-123456.bmp", false}, {"3_20030415-123456.bmp", false}, {"3-20031345-123456.bmp", false},
      {"3-20030230-123456.bmp", false},  {"3-20040229-235959.bmp", true},  {"3-20030229-120000.bmp", false},
      {"3-20030415-246000.bmp", false},  {"a-20030415-123456.bmp", false}, {"3-20030415-123456.jpg", false},
      {"-20030415-123456.bmp", false},   {"3-2003041a-123456.bmp", false}, {".bmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshelf::IsPhotoName(c.name), c.photo) << c.name;
  EXPECT_EQ(snapshelf::PhotoKey("12-20030415-123456.bmp"), "-20030415-123456.bmp12");
  EXPECT_EQ(snapshelf::DescribePhotoName("-20030415-123456.bmp12"), "2003-04-15 12:34:56");
}

TEST_F(PhotoListTest, PhotosSortByTimeThenCameraTextAndOthersAreIgnored) {
  for (const char* n : {"2-20030415-123456.bmp", "12-20030415-123456.bmp", "1-20030414-000000.bmp",
                        "notes.bmp", "3_20030415-123456.bmp", "123-20030415-123456.bmp"})
    put(n);
  PhotoList l(kFolder);
  l.Scan();
  EXPECT_EQ(l.keys(), (std::vector<std::string>{"-20030414-000000.bmp1", "-20030415-123456.bmp12",
                                                "-20030415-123456.bmp2"}));
  EXPECT_EQ(l.PathOf(1), kFolder + "12-20030415-123456.bmp");
}

TEST_F(PhotoListTest, CameraTitlesComeFromTheCameraSettings) {
  ASSERT_TRUE(plat::replace_file_atomic("C:\\vql-video\\VQLCamera.ini",
                                        "[Camera_1]\r\nCameraTitle=Gate\r\n[Camera_3]\r\nCameraTitle=Gate\r\n"));
  for (const char* n : {"3-20030415-100000.bmp", "1-20030415-110000.bmp", "7-20030415-120000.bmp"}) put(n);
  PhotoList l(kFolder);
  l.Scan();
  l.BuildCameraList();
  EXPECT_EQ(l.camera_titles(), (std::vector<std::string>{"Camera_7", "Gate"}));
  // The title filter keeps the first camera met under the title (3, the
  // earlier photo), as the title list always has.
  l.filters.camera_on = true;
  l.filters.camera_title = "Gate";
  l.FiltersChanged();
  EXPECT_EQ(l.keys(), (std::vector<std::string>{"-20030415-100000.bmp3"}));
  l.filters.camera_title = "Camera_7";
  l.FiltersChanged();
  EXPECT_EQ(l.keys(), (std::vector<std::string>{"-20030415-120000.bmp7"}));
  EXPECT_EQ(l.Page()[0].title, "Camera_7");
  EXPECT_EQ(l.Page()[0].time, "2003-04-15 12:00:00");
}

TEST_F(PhotoListTest, ALongTitleKeeps255WholeCharacters) {
  // 255 characters at most, whatever bytes each takes in the file: 260
  // Chinese characters keep 255, as 260 letters do; one ASCII letter before
  // them leaves room for 254.
  const auto repeat = [](const std::string& c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += c;
    return s;
  };
  const struct {
    std::string title, kept;
  } cases[] = {{repeat("门", 260), repeat("门", 255)},
               {"A" + repeat("门", 260), "A" + repeat("门", 254)},
               {repeat("é", 256), repeat("é", 255)},
               {repeat("x", 300), repeat("x", 255)},
               {repeat("门", 255), repeat("门", 255)},
               {"Gate", "Gate"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(plat::replace_file_atomic("C:\\vql-video\\VQLCamera.ini", "[Camera_2]\r\nCameraTitle=" + c.title + "\r\n"));
    EXPECT_EQ(snapshelf::CameraTitle("2"), c.kept);
  }
}

TEST_F(PhotoListTest, TimeFiltersCompareTheWholeTimeText) {
  for (const char* n : {"1-20030415-115959.bmp", "1-20030415-120000.bmp", "1-20030416-000000.bmp"}) put(n);
  PhotoList l(kFolder);
  const struct {
    bool start_on;
    const char* start_date;
    const char* start_time;
    bool end_on;
    const char* end_date;
    const char* end_time;
    size_t count;
  } cases[] = {
      {true, "2003-04-15", "12:00:00", false, "", "", 2},
      {true, "2003-04-15", "12:00:01", false, "", "", 1},
      {false, "", "", true, "2003-04-15", "12:00:00", 2},
      {false, "", "", true, "2003-04-15", "11:59:58", 0},
      {true, "2003-04-15", "00:00:00", true, "2003-04-15", "23:59:59", 2},
  };
  for (const auto& c : cases) {
    l.filters.start_on = c.start_on;
    l.filters.start_date = c.start_date;
    l.filters.start_time = c.start_time;
    l.filters.end_on = c.end_on;
    l.filters.end_date = c.end_date;
    l.filters.end_time = c.end_time;
    l.FiltersChanged();
    EXPECT_EQ(l.keys().size(), c.count) << c.start_time << " " << c.end_time;
  }
}

TEST_F(PhotoListTest, PagingFiveAtATime) {
  seven();
  PhotoList l(kFolder);
  l.Scan();
  l.NextPage();  // the first page
  EXPECT_EQ(page(l), (std::vector<int>{0, 1, 2, 3, 4}));
  l.NextPage();
  EXPECT_EQ(page(l), (std::vector<int>{5, 6, -1, -1, -1}));
  l.NextPage();  // no further page: it stays
  EXPECT_EQ(page(l), (std::vector<int>{5, 6, -1, -1, -1}));
  l.PreviousPage();
  EXPECT_EQ(page(l), (std::vector<int>{0, 1, 2, 3, 4}));
  l.PreviousPage();
  EXPECT_EQ(page(l), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(PhotoListTest, StepsMoveTheSelectionAndThePage) {
  seven();
  PhotoList l(kFolder);
  l.Scan();
  l.NextPage();
  l.Select(4);
  EXPECT_EQ(l.NextMove(), PhotoList::Step::PageShown);  // slot 4 stays selected, the page shifts
  EXPECT_EQ(l.selection, 4);
  EXPECT_EQ(page(l), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(l.NextMove(), PhotoList::Step::PageShown);
  EXPECT_EQ(l.NextMove(), PhotoList::Step::None) << "photo 7 is the last";
  EXPECT_EQ(l.SelectedPath(), l.PathOf(6));
  EXPECT_EQ(l.PreviousMove(), PhotoList::Step::InPlace);
  EXPECT_EQ(l.selection, 3);
  l.Select(0);
  EXPECT_EQ(l.PreviousMove(), PhotoList::Step::PageShown);
  EXPECT_EQ(page(l), (std::vector<int>{1, 2, 3, 4, 5}));
  // On the short last page, the step stops at the last photo.
  l.NextPage();  // photo 7 alone
  ASSERT_EQ(page(l), (std::vector<int>{6, -1, -1, -1, -1}));
  EXPECT_EQ(l.selection, 0);
  EXPECT_EQ(l.NextMove(), PhotoList::Step::None);
  l.Select(3);  // empty slot: not selectable
  EXPECT_EQ(l.selection, 0);
}

TEST_F(PhotoListTest, DeletingTheOnlyPhotoOfTheLastPageShowsThePageEndingWithTheNewLast) {
  for (int i = 0; i < 6; ++i) put("1-20030415-1200" + std::string("0") + std::to_string(i) + ".bmp");
  PhotoList l(kFolder);
  l.Scan();
  l.NextPage();
  l.NextPage();
  ASSERT_EQ(page(l), (std::vector<int>{5, -1, -1, -1, -1}));
  const std::string gone = l.SelectedPath();
  std::string error;
  ASSERT_TRUE(l.DeleteSelected(&error));
  EXPECT_FALSE(plat::file_exists(gone));
  EXPECT_EQ(page(l), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(l.selection, 4);
  // A photo that cannot be removed keeps its entry and names itself.
  ASSERT_TRUE(plat::create_directory(kFolder + "9-20030415-130000.bmp"));
  ASSERT_TRUE(plat::replace_file_atomic(kFolder + "9-20030415-130000.bmp\\x", "x"));
  l.Scan();
  l.page_start = 0;
  l.next_start = 0;
  l.NextPage();
  l.NextPage();
  l.Select(0);
  ASSERT_EQ(l.keys().size(), 6u);
  EXPECT_FALSE(l.DeleteSelected(&error));
  EXPECT_EQ(error, kFolder + "9-20030415-130000.bmp");
  EXPECT_EQ(l.keys().size(), 6u);
  // A file already gone just leaves the list.
  l.PreviousPage();
  l.Select(0);
  ASSERT_TRUE(plat::delete_file(l.SelectedPath()));
  EXPECT_TRUE(l.DeleteSelected(&error));
  EXPECT_EQ(l.keys().size(), 5u);
}

TEST(ViewGeometry, ZoomKeepsThePressedPointAndDragKeepsThePictureOverTheView) {
  using snapshelf::Rect;
  // 352 x 288 in a 600 x 400 view: centred first.
  Rect r = snapshelf::Centred(352, 288, 600, 400);
  EXPECT_EQ(r, (Rect{124, 56, 352, 288}));
  // Zooming in about (300, 200): centred while smaller than the view, then the
  // point under the mouse stays put (within rounding).
  for (int i = 0; i < 6; ++i) r = snapshelf::Zoom(r, true, 300, 200, 600, 400);
  ASSERT_GT(r.width, 600);
  ASSERT_GT(r.height, 400);
  const double u = (300.0 - r.left) / r.width, v = (200.0 - r.top) / r.height;
  for (int i = 0; i < 3; ++i) r = snapshelf::Zoom(r, true, 300, 200, 600, 400);
  EXPECT_NEAR(r.left + u * r.width, 300, 2);
  EXPECT_NEAR(r.top + v * r.height, 200, 2);
  // Dragging far right and down stops where the picture's corner meets the
  // view's; far left and up, where its other corner does.
  Rect d = snapshelf::Drag(r, r.left, r.top, 10, 10, 5000, 5000, 600, 400);
  EXPECT_EQ(d.left, 0);
  EXPECT_EQ(d.top, 0);
  d = snapshelf::Drag(r, r.left, r.top, 5000, 5000, 10, 10, 600, 400);
  EXPECT_EQ(d.left, 600 - r.width);
  EXPECT_EQ(d.top, 400 - r.height);
  // A picture no larger than the view is centred instead.
  EXPECT_EQ(snapshelf::Drag(Rect{0, 0, 100, 100}, 0, 0, 0, 0, 50, 50, 600, 400), snapshelf::Centred(100, 100, 600, 400));
  // Zooming out below the view centres.
  EXPECT_EQ(snapshelf::Zoom(Rect{124, 56, 352, 288}, false, 0, 0, 600, 400), snapshelf::Centred(320, 262, 600, 400));
}

}  // namespace
