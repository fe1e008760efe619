// The main screen and its panes on the offscreen platform: positions of the
// controls, the channel button pictures by page, the disk use label and
// menus, the pane paint (key colour replaced by the overlay's pixels, masks,
// motion marks) and layouts chosen with the mode buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <cstdlib>
#include <set>

#include "platform/qt/testing/offscreen_app.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/main_screen_table.h"
#include "recstation/gui/main_screen.h"
#include "recstation/gui/screen_pictures.h"
#include "simhw/surfaces.h"

namespace {

struct Hooks : rec::gui::MainScreenHooks {
  rec::ChannelRecordStates* states = nullptr;
  std::array<uint8_t, 65> state{};
  std::vector<std::string> calls;
  bool motion_open = false, mask_open = false;
  rec::DiskSizes sizes{4096, 1024};
  uint8_t CameraState(int c) override { return state[size_t(c)]; }
  void ShowCamera(int c) override {
    (*states)[size_t(c)].Shown = true;
    calls.push_back("show " + std::to_string(c));
  }
  void HideCamera(int c) override {
    (*states)[size_t(c)].Shown = false;
    calls.push_back("hide " + std::to_string(c));
  }
  bool MotionDialogOpen(int) override { return motion_open; }
  bool MaskDialogOpen(int) override { return mask_open; }
  rec::DiskSizes DiskSizesNow() override { return sizes; }
  void RedisplayCamera(int) override {}
  bool Handle(const std::string&, int) override { return false; }
  void LayoutChanged() override {}
  void CloseRequested() override { calls.push_back("close"); }
  bool CameraButtonAllowed(bool) override { return true; }
};

struct MainScreenTest : ::testing::Test {
  vqltest::TempRoot root;
  rec::ConfigStore config;
  rec::ChannelRecordStates states;
  rec::DisplayPanes panes;
  Hooks hooks;
  std::unique_ptr<rec::gui::MainScreenWidget> screen;

  void SetUp() override {
    vqltest::qt_app();
    hooks.states = &states;
    hooks.state.fill(rec::kCameraNone);
    for (int c = 1; c <= 16; ++c) hooks.state[size_t(c)] = rec::kCameraUsable;
  }
  void build(rec::CardList cards = {}) {
    for (int c = 1; c <= 64; ++c) hooks.state[0] = 0;
    panes.table = rec::DefaultPaneAssignment([this](int c) { return hooks.state[size_t(c)]; });
    screen = std::make_unique<rec::gui::MainScreenWidget>(
        rec::gui::MainScreenState{config, states, panes, cards, false, 37, "2026-12-14 08:00"}, hooks);
  }
  static void click(QWidget* w) {
    const QPointF p(3, 3);
    QMouseEvent down(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &down);
    QApplication::sendEvent(w, &up);
  }
};

TEST_F(MainScreenTest, ControlsSitAtTheirPlaces) {
  build();
  auto pos = [&](const char* name, int tag) {
    QWidget* w = screen->Control(name, tag);
    EXPECT_NE(w, nullptr) << name << tag;
    return w ? std::make_pair(w->x(), w->y()) : std::make_pair(-1, -1);
  };
  EXPECT_EQ(pos("MonitorBtn", 16), std::make_pair(981, 246));
  EXPECT_EQ(pos("RecordBtn", 16), std::make_pair(983, 430));
  EXPECT_EQ(pos("MonitorPageBtn", 2), std::make_pair(973, 269));
  EXPECT_EQ(pos("RecordPageBtn", 2), std::make_pair(975, 454));
  EXPECT_EQ(pos("ExitBtn", 0), std::make_pair(45, 570));
  TKosButton* m16 = screen->Button("MonitorBtn", 16);
  EXPECT_EQ(m16->size(), QSize(24, 24));
  EXPECT_EQ(m16->GroupIndex(), 116);
  EXPECT_TRUE(m16->AllowAllUp());
  EXPECT_TRUE(m16->Flat());
  EXPECT_FALSE(m16->HaveFrame());
  EXPECT_EQ(m16->NumGlyphs(), 4);
  EXPECT_FALSE(screen->Button("RecordBtn", 3)->DisableChangeColor());
  EXPECT_EQ(screen->Button("Btn_SetVolume", 0)->NumGlyphs(), 1);
  TKosButton* seq = screen->Button("MonitorModeBtn", 0);
  EXPECT_EQ(seq->x(), 811);
  EXPECT_EQ(seq->Layout(), kos::ButtonLayout::blGlyphBottom);
  EXPECT_EQ(seq->Margin(), 7);
  // The tool-bar group starts hidden; the tool-bar button shows it.
  screen->show();
  EXPECT_FALSE(screen->Button("Btn_ViewLog")->isVisible());
  EXPECT_FALSE(screen->Button("UtilityBtn")->isVisible());
  EXPECT_TRUE(screen->Button("Btn_ToolBarCtrl")->isVisible());
  click(screen->Button("Btn_ToolBarCtrl"));
  EXPECT_TRUE(screen->Button("Btn_ViewLog")->isVisible());
  click(screen->Button("Btn_ToolBarCtrl"));
  EXPECT_FALSE(screen->Button("Btn_ViewLog")->isVisible());
  // Panes start hidden, the logo panel covers the 1-pane area.
  EXPECT_FALSE(screen->DispArea(1)->isVisible());
  EXPECT_TRUE(screen->LogoPanel()->isVisible());
  EXPECT_EQ(screen->LogoPanel()->geometry(), QRect(158, 42, 704, 576));
  // The clock keeps its place and width; it is at least 26 high, as high as
  // its two lines need in the screen's font.
  const QRect clock = screen->ClockLabel()->geometry();
  EXPECT_EQ(clock.topLeft(), QPoint(156, 700));
  EXPECT_EQ(clock.width(), 120);
  EXPECT_GE(clock.height(), 26);
  EXPECT_GE(clock.height(), 2 * screen->ClockLabel()->fontMetrics().height());
  EXPECT_EQ(screen->UserLabel()->geometry(), QRect(280, 700, 144, screen->UserLabel()->fontMetrics().height()));
}

TEST_F(MainScreenTest, ChannelButtonPicturesFollowPageAndState) {
  config.update([](rec::Configuration& c) {
    c.cameras[17].MotionDetectionEnable = true;
    c.cameras[17].MotionArea[5] = 1;
    c.cameras[2].MotionDetectionEnable = true;
    c.schedules[3].AlarmOn = true;
    c.schedules[3].AlarmRecordingSec = 0;
  });
  build();
  EXPECT_EQ(screen->MonitorPicture(1), 101);
  EXPECT_EQ(screen->MonitorPicture(2), 602);
  EXPECT_EQ(screen->RecordPicture(3), 803);
  // Camera 17 on page 0 changes nothing.
  screen->SetMonitorButton(17, true, true);
  EXPECT_EQ(screen->MonitorPicture(1), 101);
  EXPECT_FALSE(screen->Button("MonitorBtn", 1)->Down());
  screen->RefreshMonitorPage(1);
  EXPECT_EQ(screen->MonitorPicture(1), 517);
  // Cameras 17.. are not usable here: their buttons are disabled.
  EXPECT_FALSE(screen->Button("MonitorBtn", 1)->isEnabled());
  screen->SetRecordButtonPicture(5, 2);
  EXPECT_EQ(screen->RecordPicture(5), 405);
  states[6].ManualOn = true;
  states[6].Mode = 2;
  screen->RefreshRecordPage(0);
  EXPECT_TRUE(screen->Button("RecordBtn", 6)->Down());
  EXPECT_EQ(screen->RecordPicture(6), 406);
  EXPECT_EQ(screen->Button("RecordBtn", 6)->Glyph().width(), 4 * 24);
  // The page buttons step the pages.
  click(screen->Button("MonitorPageBtn", 2));
  EXPECT_EQ(screen->MonitorPage(), 2);
  EXPECT_EQ(screen->MonitorPicture(16), 148);
  click(screen->Button("MonitorPageBtn", 1));
  EXPECT_EQ(screen->MonitorPage(), 1);
}

TEST_F(MainScreenTest, DiskUseLabelAndMenus) {
  rec::CardList cards;
  cards.count = 2;
  cards.present[1] = true;
  cards.channels[1] = 0xF;
  cards.present[2] = false;
  build(cards);
  EXPECT_EQ(screen->DiskLabel()->text(), "37%");
  screen->DiskLabel()->setToolTip("x");
  screen->ShowDiskUse(37, false);
  EXPECT_EQ(screen->DiskLabel()->toolTip(), "x");
  screen->ShowDiskUse(37, true);
  EXPECT_NE(screen->DiskLabel()->toolTip(), "x");
  const auto actions = screen->ListMenu()->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_TRUE(actions[0]->isEnabled());
  EXPECT_FALSE(actions[1]->isEnabled());  // card 2 absent
  EXPECT_TRUE(actions[2]->isChecked());
  EXPECT_EQ(screen->WindowListMenu()->actions().size(), 1);
  EXPECT_FALSE(screen->MainTimer()->isActive());
  EXPECT_EQ(screen->MainTimer()->interval(), 1000);
}

TEST_F(MainScreenTest, ModeButtonsChooseLayoutsAndMonitorButtonsPlaceCameras) {
  build();
  screen->show();
  click(screen->Button("MonitorModeBtn", 4));
  EXPECT_EQ(panes.MonitorMode, 2);
  EXPECT_TRUE(screen->Button("MonitorModeBtn", 4)->Down());
  EXPECT_FALSE(screen->LogoPanel()->isVisible());
  for (int c = 1; c <= 4; ++c) EXPECT_TRUE(screen->DispArea(c)->isVisible()) << c;
  EXPECT_FALSE(screen->DispArea(5)->isVisible());
  // Pane 2 of the 4-pane layout: outer corner at (512, 38), client 366 x 288.
  EXPECT_EQ(screen->DispArea(2)->pos(), QPoint(512, 38));
  EXPECT_EQ(screen->ClientSizeOf(2).width, 366);
  EXPECT_EQ(screen->ClientSizeOf(2).height, 288);
  const rec::PaneRect r = screen->DisplayRectOf(2);
  EXPECT_EQ(std::make_tuple(r.x, r.y, r.width, r.height), std::make_tuple(513, 39, 366, 288));
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"show 1", "show 2", "show 3", "show 4"}));
  hooks.calls.clear();
  // The 16-pane layout, then the same button again: back to the logo.
  click(screen->Button("MonitorModeBtn", 16));
  EXPECT_FALSE(screen->Button("MonitorModeBtn", 4)->Down());
  EXPECT_EQ(screen->DispArea(16)->pos(), QPoint(696, 486));
  click(screen->Button("MonitorModeBtn", 16));
  EXPECT_EQ(panes.MonitorMode, 0);
  EXPECT_TRUE(screen->LogoPanel()->isVisible());
  EXPECT_FALSE(screen->DispArea(1)->isVisible());
  // No layout: a monitor button places nothing.
  hooks.calls.clear();
  click(screen->Button("MonitorBtn", 5));
  EXPECT_TRUE(hooks.calls.empty());
  // Full screen and back with a click on a pane.
  click(screen->Button("MonitorModeBtn", 1));
  click(screen->Button("FullScreenBtn"));
  EXPECT_EQ(screen->DispArea(1)->geometry(), QRect(2, 2, 1022, 766));
  EXPECT_FALSE(screen->Button("ExitBtn")->isVisible());
  click(screen->DispArea(1));
  EXPECT_EQ(screen->DispArea(1)->geometry(), QRect(158, 42, 706, 578));
  EXPECT_TRUE(screen->Button("ExitBtn")->isVisible());
}

// A shown camera's pane over a simulated screen whose overlay holds green
// where the pane's picture goes.
struct PaneOverlayTest : MainScreenTest {
  std::shared_ptr<simhw::DirectDraw> dd;
  std::shared_ptr<simhw::Surface> primary, overlay;
  void SetUp() override {
    MainScreenTest::SetUp();
    dd = simhw::DirectDraw::create();
    ASSERT_TRUE(dd);
    primary = dd->create_primary();
    overlay = dd->create_overlay(1024, 768, simhw::PixelFormat::Rgb565, 0);
    ASSERT_TRUE(primary && overlay);
    overlay->fill(simhw::Rect{0, 0, 1024, 768}, simhw::rgb(0, 255, 0));
    const uint32_t key = primary->color_to_pixel(simhw::rgb(255, 0, 255));
    ASSERT_EQ(dd->show_overlay(overlay, simhw::Rect{0, 0, 1024, 768}, simhw::Rect{0, 0, 1024, 768},
                               simhw::ColorKey{key, key}),
              simhw::DDResult::Ok);
  }
  rec::gui::TMyStaticText* four_pane_camera(int camera) {
    build();
    screen->show();
    screen->layouts().ChooseLayout(2);
    return screen->DispArea(camera);
  }
};

TEST_F(PaneOverlayTest, TheKeyColourShowsTheOverlaysPixels) {
  config.update([](rec::Configuration& c) { c.cameras[1].CameraTitle = "Gate"; });
  rec::gui::TMyStaticText* p = four_pane_camera(1);
  const QImage pane = p->PaneImage();
  EXPECT_EQ(pane.pixel(200, 200), rec::gui::kOverlayKey);
  const QImage shown = p->ScreenImage();
  EXPECT_EQ(shown.pixelColor(200, 200), QColor(0, 255, 0));
  EXPECT_EQ(shown.pixelColor(1, 1), QColor(0, 255, 0));  // the client area's first pixel
  EXPECT_NE(shown.pixelColor(0, 0), QColor(0, 255, 0));  // the border
  // The title is drawn over the picture near (10, 10).
  bool title = false;
  for (int y = 11; y < 30; ++y)
    for (int x = 11; x < 40; ++x) title |= shown.pixelColor(x, y) != QColor(0, 255, 0);
  EXPECT_TRUE(title);
  // A changed title is painted at once.
  const QImage before = p->PaneImage();
  config.update([](rec::Configuration& c) { c.cameras[1].CameraTitle = "Yard"; });
  EXPECT_NE(p->PaneImage(), before);
  // The primary now holds the key there, so the screen shows the overlay.
  const simhw::RgbImage screen_now = simhw::composite_screen();
  const uint8_t* px = screen_now.at(142 + 200, 38 + 200);
  EXPECT_EQ(std::vector<int>({px[0], px[1], px[2]}), std::vector<int>({0, 255, 0}));
  // A camera that is not shown keeps a button-face frame (the 16-bit screen
  // shows the face colour to its precision).
  states[1].Shown = false;
  EXPECT_EQ(p->PaneImage().pixelColor(200, 200), QColor(192, 192, 192));
  const QColor face = p->ScreenImage().pixelColor(200, 200);
  EXPECT_NEAR(face.red(), 192, 8);
  EXPECT_NEAR(face.green(), 192, 8);
}

TEST_F(PaneOverlayTest, MasksAndMotionMarks) {
  config.update([](rec::Configuration& c) {
    auto& cam = c.cameras[1];
    cam.EnableMask = true;
    cam.MaskColor = 0x0000FF;  // red
    cam.VideoMask[0] = 1;      // row 1, column 1
    cam.MotionDetectionEnable = true;
    cam.ShowAtAllTime = true;
    cam.MotionArea[5 * 32 + 10] = 1;  // row 6, column 11
    cam.MotionArea[5 * 32 + 11] = 1;  // row 6, column 12
  });
  rec::gui::TMyStaticText* p = four_pane_camera(1);
  // Cells are 366/32 x 288/24 = 11.4375 x 12 pixels; the client starts at (1, 1).
  QImage img = p->PaneImage();
  EXPECT_EQ(img.pixelColor(1 + 5, 1 + 5), QColor(255, 0, 0));    // masked cell
  EXPECT_EQ(img.pixelColor(1 + 12, 1 + 5), QColor(255, 0, 255));  // next cell: key
  // The motion outline: top edge of cell (6, 11) at y = 60, left edge at x = 114.
  const int top = 1 + 60, left = 1 + 114;
  EXPECT_NE(img.pixel(left + 5, top), rec::gui::kOverlayKey);
  EXPECT_NE(img.pixel(left, top + 5), rec::gui::kOverlayKey);
  // No edge between the two set cells (x = 125 inside the area).
  EXPECT_EQ(img.pixel(1 + 125, top + 5), rec::gui::kOverlayKey);
  // The hint "CANCEL MASK" leaves the mask out.
  p->SetHint("CANCEL MASK");
  EXPECT_EQ(p->PaneImage().pixel(1 + 5, 1 + 5), rec::gui::kOverlayKey);
  // With the motion dialog open: grid lines and red dots in the set cells.
  hooks.motion_open = true;
  img = p->PaneImage();
  EXPECT_NE(img.pixel(1 + 200, 1 + 12), rec::gui::kOverlayKey);   // a horizontal grid line
  EXPECT_EQ(img.pixelColor(left + 1, top + 1), QColor(255, 0, 0));  // a motion dot
  EXPECT_EQ(img.pixel(left + 2, top + 1), rec::gui::kOverlayKey);
  EXPECT_EQ(img.pixelColor(left + 3, top + 3), QColor(255, 0, 0));
}

TEST_F(PaneOverlayTest, TurnedCameraGetsAnUprightStripAndMaskCellsTurn) {
  config.update([](rec::Configuration& c) {
    c.cameras[1].EddyAngle = 90;
    c.cameras[1].EnableMask = true;
    c.cameras[1].MaskColor = 0x0000FF;
    c.cameras[1].VideoMask[0] = 1;  // row 1, column 1: the top-right cell when turned
  });
  rec::gui::TMyStaticText* p = four_pane_camera(1);
  EXPECT_EQ(p->DispRect, (rec::DisplayRect{72, 0, 300, 288, 228, 288}));
  const QImage img = p->PaneImage();
  EXPECT_EQ(img.pixelColor(1 + 10, 1 + 100), QColor(192, 192, 192));  // left of the strip
  // 24 columns of 9.5 pixels: column 23 starts at 72 + 218 = 290.
  EXPECT_EQ(img.pixelColor(1 + 295, 1 + 3), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(1 + 80, 1 + 3), QColor(255, 0, 255));
}

// The drawn background runs from its top colour down to its bottom one, the
// logo from its top left corner to its bottom right one.
TEST(ScreenPictures, BackgroundAndLogoAreFilledWithTheirGradients) {
  vqltest::qt_app();
  auto near = [](QColor got, QColor want) {
    return std::abs(got.red() - want.red()) <= 1 && std::abs(got.green() - want.green()) <= 1 &&
           std::abs(got.blue() - want.blue()) <= 1;
  };
  const QImage back = rec::gui::DrawnPicture(1, QSize(), 1);
  ASSERT_EQ(back.size(), QSize(1024, 768));
  EXPECT_TRUE(near(back.pixelColor(0, 0), QColor(40, 52, 70))) << back.pixelColor(0, 0).name().toStdString();
  EXPECT_TRUE(near(back.pixelColor(0, 767), QColor(18, 24, 34))) << back.pixelColor(0, 767).name().toStdString();
  EXPECT_EQ(back.pixelColor(0, 400), back.pixelColor(1023, 400));  // one colour across a row
  const QImage logo = rec::gui::DrawnPicture(2, QSize(), 1);
  ASSERT_EQ(logo.size(), QSize(704, 576));
  EXPECT_TRUE(near(logo.pixelColor(0, 0), QColor(22, 40, 70))) << logo.pixelColor(0, 0).name().toStdString();
  EXPECT_TRUE(near(logo.pixelColor(703, 575), QColor(8, 14, 24))) << logo.pixelColor(703, 575).name().toStdString();
}

// Each layout button's picture on the background draws that layout: no two
// of the nine look alike (the 6-pane one is not the 9-pane one, nor the
// 7-pane one the 4-pane one), and the 6-pane picture shows its large pane
// (no line crosses the top left two thirds).
TEST(ScreenPictures, EachLayoutButtonShowsItsOwnLayout) {
  vqltest::qt_app();
  const QImage back = rec::gui::DrawnPicture(1, QSize(), 1);
  std::vector<QImage> icons;
  for (int i = 1; i <= 9; ++i) icons.push_back(back.copy(rec::ModeButtonLeft(i) + 7, 683, 29, 24));
  for (size_t a = 0; a < icons.size(); ++a)
    for (size_t b = a + 1; b < icons.size(); ++b)
      EXPECT_NE(icons[a], icons[b]) << "layout buttons " << a + 1 << " and " << b + 1 << " look alike";
  // Button 3 is the 6-pane layout: its large pane covers 2/3 of the icon.
  const QImage& six = icons[2];
  const QColor inside = six.pixelColor(9, 8);
  for (int x = 3; x < 17; ++x) EXPECT_EQ(six.pixelColor(x, 8), inside) << x;
  for (int y = 3; y < 14; ++y) EXPECT_EQ(six.pixelColor(9, y), inside) << y;
}

}  // namespace
