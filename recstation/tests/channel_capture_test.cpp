// Channel display and capture control against the stand-in capture-card
// library: the CameraState test, capture on demand with its failure count
// and error-log lines, show/hide, zoom, the stamp and the second line,
// smoothing, camera titles, card pictures by time of day and the lookups.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/testing/temp_root.h"
#include "recstation/devices/channel_control.h"
#include "recstation/state/journal.h"
#include "recstation/tests/fake_cardlink_fixture.h"
#include "recstation/tests/helpers/null_seams.h"

namespace {

using namespace rec;

constexpr int kStartCapture = 11;
constexpr int kStopCapture = 12;
constexpr int kDispVideo = 13;

// The day is fixed at 6 May 2004; tests vary just the time of day.
plat::LocalTime at(int h, int mi, int s = 0) {
  plat::LocalTime t;
  t.year = 2004; t.month = 5; t.day = 6; t.hour = h; t.minute = mi; t.second = s;
  return t;
}

// Answers layout questions with fixed numbers and records state changes as short strings in call
// order. The numbers reappear in expected logs: the display rectangle as 10,20,352,288 and the
// window of camera n as 1000+n. The pane can be changed by a test, for instance to one without
// width.
struct FakeView : rec::HeadlessView {
  PaneRect display_rect(int) override { return {10, 20, 352, 288}; }
  PaneRect pane_size(int) override { return pane; }
  plat::Hwnd pane_window(int camera) override { return plat::Hwnd(1000 + camera); }
  void set_failure_look(int camera) override { events.push_back("fail " + std::to_string(camera)); }
  void monitor_button(int camera, bool on) override {
    events.push_back("button " + std::to_string(camera) + (on ? " on" : " off"));
  }
  void camera_buttons_enabled(int camera, bool a) override {
    events.push_back("active " + std::to_string(camera) + (a ? " on" : " off"));
  }
  void hide_from_pane(int camera) override { events.push_back("hide " + std::to_string(camera)); }
  void release_record_button(int camera) override {
    events.push_back("release " + std::to_string(camera));
  }
  PaneRect pane{0, 0, 352, 288};
  std::vector<std::string> events;
};

class ChannelCaptureTest : public ::testing::Test {
 protected:
  // The control receives references to the loaded calls, the store, the states and the view, so
  // these are ready before it is built; the card list is handed over afterwards.
  void SetUp() override {
    plat::create_directory("C:\\Vql-Video");
    clock_ = std::make_unique<plat::VirtualClock>(plat::from_local(at(12, 0)));
    plat::set_clock(clock_.get());
    fake_.load();
    // Two cards: card 1 with channels 1 and 2, card 2 with all four.
    cards_.count = 2;
    cards_.present[1] = cards_.present[2] = true;
    // Bit n stands for channel n and bit 0 is not used, so 0b0110 means channels 1 and 2 and
    // 0b11110 means channels 1 to 4.
    cards_.channels[1] = 0b0110;
    cards_.channels[2] = 0b11110;
    Configuration c;
    // Cameras 1 to 4 land on card 1 channels 1 and 2 and card 2 channels 1 and 2. The expected
    // logs throughout depend on this placing.
    place(c, 1, 1, 1);
    place(c, 2, 1, 2);
    place(c, 3, 2, 1);
    place(c, 4, 2, 2);
    store_.publish(c);
    control_ = std::make_unique<ChannelControl>(*fake_.calls, store_, states_, view_);
    control_->set_cards(cards_);
  }
  // The control goes first because it refers to the calls that unload takes away.
  void TearDown() override {
    control_.reset();
    fake_.unload();
    plat::set_clock(nullptr);
  }
  static void place(Configuration& c, int camera, uint16_t card, uint16_t channel) {
    c.cameras[size_t(camera)].Card = card;
    c.cameras[size_t(camera)].Channel = channel;
    c.cameras[size_t(camera)].Active = true;
  }
  void edit(const std::function<void(Configuration&)>& f) { store_.update(f); }
  // Reads the host file behind C:\Vql-Video\Error.txt. When nothing has been logged the file
  // cannot be opened, and the result is an empty list.
  std::vector<std::string> error_lines() {
    std::ifstream in(root_.path() / "C" / "Vql-Video" / "Error.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Counts plain substrings, so a short text can also match inside a longer call name:
  // "Disp_Video(1,1" would be found in "UnDisp_Video(1,1)" too. Include enough arguments to tell
  // them apart.
  size_t count_in_log(const std::string& what) {
    const std::string log = fake_.log();
    size_t n = 0;
    for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
    return n;
  }

  vqltest::TempRoot root_;
  std::unique_ptr<plat::VirtualClock> clock_;
  rectest::FakeCardlink fake_;
  CardList cards_;
  ConfigStore store_;
  ChannelRecordStates states_;
  FakeView view_;
  // Declared last, so it is destroyed before the store, states and view it refers to, even when
  // TearDown did not reset it.
  std::unique_ptr<ChannelControl> control_;
};

// The table fixes both the codes and the precedence between them. Card 3 is above the count of 2
// and gives 2, but card 17 gives 3, so the range test comes before the count test. Likewise a bad
// channel on an inactive camera gives 3, not 4.
TEST_F(ChannelCaptureTest, CameraStateTestsInItsOrder) {
  struct Case { const char* what; uint16_t card, channel; bool active; uint8_t state; };
  const Case cases[] = {
      {"usable", 2, 4, true, 1},
      {"card above the count", 3, 1, true, 2},
      {"card 0", 0, 1, true, 3},
      {"card 17", 17, 1, true, 3},
      {"channel 4 of a two-channel card", 1, 4, true, 3},
      {"channel 0", 1, 0, true, 3},
      {"channel 5", 2, 5, true, 3},
      {"not active", 1, 2, false, 4},
      {"bad channel before not active", 1, 3, false, 3},
  };
  // Camera 10 is not placed by the fixture, so rewriting it leaves the four working cameras alone.
  for (const Case& c : cases) {
    edit([&](Configuration& cfg) {
      cfg.cameras[10].Card = c.card;
      cfg.cameras[10].Channel = c.channel;
      cfg.cameras[10].Active = c.active;
    });
    EXPECT_EQ(control_->CameraState(10), c.state) << c.what;
  }
  // Camera numbers run from 1 to 64; one outside that range gives the same code as a card above
  // the count.
  EXPECT_EQ(control_->CameraState(65), 2);
  EXPECT_EQ(control_->CameraState(0), 2);

  // A card in the count but not present, or without channels: 5.
  CardList cards = cards_;
  // The count now includes card 3, so the code-2 answer no longer applies and the test reaches the
  // card's presence. The second half marks the card present but empties its channel mask, and
  // still expects 5 rather than the bad-channel code 3.
  cards.count = 3;
  cards.present[3] = false;
  cards.channels[3] = 0b10;
  control_->set_cards(cards);
  edit([](Configuration& cfg) { place(cfg, 10, 3, 1); });
  EXPECT_EQ(control_->CameraState(10), 5);
  cards.present[3] = true;
  cards.channels[3] = 0;
  control_->set_cards(cards);
  EXPECT_EQ(control_->CameraState(10), 5);
}

// Display, recording, remote viewing and motion detection share one capture per channel. The first
// use starts it, further uses add no second start, and it stops once the last use is gone. Marking
// a use is followed by UpdateChannelCapture, which brings the card in line with the marks.
TEST_F(ChannelCaptureTest, CaptureRunsWhileAnyUseNeedsIt) {
  ASSERT_TRUE(control_->ShowCamera(1));
  EXPECT_TRUE(states_[1].Shown.load());
  EXPECT_TRUE(control_->IsCaptureRunning(1));
  control_->SetRecordUse(1, true);
  EXPECT_TRUE(control_->UpdateChannelCapture(1, 1));
  EXPECT_EQ(count_in_log("Start_Capture(1,1,352,288)"), 1u);  // once, not per use
  EXPECT_EQ(count_in_log("Disp_Video(1,1,10,20,352,288)"), 1u);

  ASSERT_TRUE(control_->HideCamera(1));
  EXPECT_FALSE(states_[1].Shown.load());
  EXPECT_TRUE(control_->IsCaptureRunning(1));  // still recorded
  EXPECT_EQ(count_in_log("Stop_Capture"), 0u);
  EXPECT_EQ(count_in_log("UnDisp_Video(1,1)"), 1u);

  control_->SetRecordUse(1, false);
  EXPECT_TRUE(control_->UpdateChannelCapture(1, 1));
  EXPECT_FALSE(control_->IsCaptureRunning(1));
  EXPECT_EQ(count_in_log("Stop_Capture(1,1)"), 1u);

  // A remote viewer and the motion check are uses too.
  control_->SetViewingUse(1, 2, true);
  EXPECT_TRUE(control_->UpdateChannelCapture(1, 2));
  EXPECT_TRUE(control_->IsCaptureRunning(2));
  // Viewing is dropped and motion detection raised before the next update, so at that update the
  // channel still has a use and keeps running.
  control_->SetViewingUse(1, 2, false);
  states_[2].MotionDetectOn = true;
  EXPECT_TRUE(control_->UpdateChannelCapture(1, 2));
  EXPECT_TRUE(control_->IsCaptureRunning(2));
  states_[2].MotionDetectOn = false;

  // A stop that fails (or raises) keeps the running bit and reports false.
  fake_.set_result(kStopCapture, 7);
  // Any use is gone by now, so the update tries to stop. The result 7 is a refusal, and the
  // channel must stay marked as running so that a later update tries again.
  EXPECT_FALSE(control_->UpdateChannelCapture(1, 2));
  EXPECT_TRUE(control_->IsCaptureRunning(2));
  fake_.set_result(kStopCapture, 0);
  // The throw lasts for one call: the first update below fails on it, and the second retries the
  // stop and succeeds.
  fake_.set_throw(kStopCapture, 1);
  EXPECT_FALSE(control_->UpdateChannelCapture(1, 2));
  EXPECT_TRUE(control_->UpdateChannelCapture(1, 2));
  EXPECT_FALSE(control_->IsCaptureRunning(2));
  // With the uses gone the four masks are empty, but the card keeps the size of its last capture.
  const CardUse u = control_->card_use(1);
  EXPECT_EQ(u.width, 352);
  EXPECT_EQ(u.height, 288);
  EXPECT_EQ(u.running | u.record | u.display | u.viewing, 0);
}

// Repeated start failures are reported sparingly: seven attempts give two lines, one for the first
// failure and one for the lasting condition. WatchdogStarved turns true at the fifth failure and
// stays so until a start succeeds.
TEST_F(ChannelCaptureTest, SevenFailedStartsWriteTwoErrorLines) {
  fake_.set_result(kStartCapture, -3);
  control_->SetRecordUse(3, true);  // card 2
  for (int i = 1; i <= 7; ++i) {
    EXPECT_FALSE(control_->UpdateChannelCapture(2, 1));
    EXPECT_EQ(control_->WatchdogStarved(), i >= 5) << i;
  }
  // After seven failures the count is expected to read 6, not 7.
  EXPECT_EQ(control_->card_use(2).fail_count, 6);
  const auto lines = error_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("#2 Capture Error. ErrCode:-3"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("#2 Post Capture Error 5s. ErrCode:-3"), std::string::npos) << lines[1];

  // A success clears the count; a raising start counts as -99.
  fake_.set_result(kStartCapture, 0);
  EXPECT_TRUE(control_->UpdateChannelCapture(2, 1));
  EXPECT_EQ(control_->card_use(2).fail_count, 0);
  EXPECT_FALSE(control_->WatchdogStarved());
  // Camera 4 is card 2, channel 2. Since the success above cleared the count, this single failure
  // is reported again as a first one, with the guard's -99 as its code.
  control_->SetRecordUse(4, true);
  fake_.set_throw(kStartCapture, 1);
  EXPECT_FALSE(control_->UpdateChannelCapture(2, 2));
  ASSERT_EQ(error_lines().size(), 3u);
  EXPECT_NE(error_lines()[2].find("#2 Capture Error. ErrCode:-99"), std::string::npos);

  // A failed show puts the pane in its failure look.
  fake_.set_result(kDispVideo, 1);
  // The capture itself can start here; it is the display call that returns 1. Shown must remain
  // false, so that the state does not claim a picture that is not there.
  EXPECT_FALSE(control_->ShowCamera(1));
  EXPECT_FALSE(states_[1].Shown.load());
  EXPECT_EQ(view_.events.back(), "fail 1");
}

// Zoom is a percentage that moves in steps of 20, and the card is given the visible window as
// left, top, right and bottom in a picture of 704 x 576.
TEST_F(ChannelCaptureTest, ZoomWindowsInPictureSpace) {
  // Not shown: nothing happens.
  EXPECT_TRUE(control_->ZoomCamera(1, kZoomIn, 176, 144));
  EXPECT_EQ(states_[1].Zoom, 100);
  ASSERT_TRUE(control_->ShowCamera(1));
  fake_.reset();

  // The middle of the pane maps to (352,288) in the picture. At 120 percent the window is 704/1.2,
  // about 587, by 576/1.2 = 480, so it starts at (59,48) and ends at (646,528).
  EXPECT_TRUE(control_->ZoomCamera(1, kZoomIn, 176, 144));
  EXPECT_EQ(states_[1].Zoom, 120);
  EXPECT_EQ(fake_.log(), "Zoom_ViewPSet(1,1,59,48,646,528)\nDisp_Video(1,1,10,20,352,288)\n");
  EXPECT_EQ(states_[1].ZoomLeft, 59);
  EXPECT_EQ(states_[1].ZoomTop, 48);

  // At the bottom-right corner the window is clamped to the picture.
  fake_.reset();
  // At 140 percent the window is about 503 x 411. Centred on the corner it would leave the
  // picture, so it is pushed back to start at 704-503 = 201 and 576-411 = 165.
  EXPECT_TRUE(control_->ZoomCamera(1, kZoomIn, 352, 288));
  EXPECT_EQ(states_[1].Zoom, 140);
  EXPECT_EQ(fake_.log().substr(0, fake_.log().find('\n')), "Zoom_ViewPSet(1,1,201,165,704,576)");

  // Zoom out below 100 and above 400 stop at the limit and call nothing.
  control_->ZoomCamera(1, kZoomReset);
  EXPECT_EQ(states_[1].Zoom, 100);
  fake_.reset();
  EXPECT_TRUE(control_->ZoomCamera(1, kZoomOut, 10, 10));
  EXPECT_EQ(states_[1].Zoom, 100);
  EXPECT_EQ(fake_.log(), "");
  // Set directly to reach the upper limit without stepping there.
  states_[1].Zoom = 400;
  EXPECT_TRUE(control_->ZoomCamera(1, kZoomIn, 10, 10));
  EXPECT_EQ(states_[1].Zoom, 400);
  EXPECT_EQ(fake_.log(), "");
  // An unknown zoom command is ignored in the same way as a limit: true, with no card call.
  EXPECT_TRUE(control_->ZoomCamera(1, 9));
  EXPECT_EQ(fake_.log(), "");

  // A pane without width is refused, the zoom unchanged.
  control_->ZoomCamera(1, kZoomReset);
  view_.pane = {0, 0, 0, 288};
  fake_.reset();
  // False here means the request could not be carried out, unlike the limits above, which return
  // true because there was nothing to do.
  EXPECT_FALSE(control_->ZoomCamera(1, kZoomIn, 0, 0));
  EXPECT_EQ(states_[1].Zoom, 100);
  EXPECT_EQ(fake_.log(), "");

  // Turned a quarter: the picture space is 576 x 704.
  edit([](Configuration& c) { c.cameras[1].EddyAngle = 90; });
  fake_.reset();
  // The pane still has no width, yet the reset works: the full picture needs no position in the
  // pane.
  EXPECT_TRUE(control_->ZoomCamera(1, kZoomReset));
  EXPECT_EQ(fake_.log().substr(0, fake_.log().find('\n')), "Zoom_ViewPSet(1,1,0,0,576,704)");

  // Showing again at a zoom resets it.
  states_[1].Zoom = 160;
  fake_.reset();
  EXPECT_TRUE(control_->ShowCamera(1));
  EXPECT_EQ(states_[1].Zoom, 100);
  EXPECT_NE(fake_.log().find("Zoom_ViewPSet(1,1,0,0,576,704)"), std::string::npos);
}

// Positions 1 to 4 are the corners top left, top right, bottom left and bottom right, and 0 falls
// back to bottom right. In a 352 x 288 picture, starting at 177 and 275 leaves 175 x 13 for the
// text.
TEST_F(ChannelCaptureTest, TimeStampPositions) {
  struct Case { uint16_t pos; const char* call; };
  const Case cases[] = {{1, "Set_Text_Option(1,1,1,125,2,2)"},
                        {2, "Set_Text_Option(1,1,1,125,177,2)"},
                        {3, "Set_Text_Option(1,1,1,125,2,275)"},
                        {4, "Set_Text_Option(1,1,1,125,177,275)"},
                        {0, "Set_Text_Option(1,1,1,125,177,275)"}};
  edit([](Configuration& c) { c.cameras[1].ShowTimeLabel = true; });
  for (const Case& c : cases) {
    edit([&](Configuration& cfg) { cfg.options.StampPos = c.pos; });
    fake_.reset();
    control_->ShowTimeStamp(1);
    EXPECT_EQ(fake_.log(), std::string(c.call) + "\n") << c.pos;
  }
  fake_.reset();
  edit([](Configuration& c) { c.options.StampColor = 255; });
  // Hiding sends 0 as the on flag and 0,0 as the position. The 255 set just before shows that the
  // fourth argument carries StampColor.
  control_->HideTimeStamp(1);
  EXPECT_EQ(fake_.log(), "Set_Text_Option(1,1,0,255,0,0)\n");
  // Without ShowTimeLabel nothing is shown.
  edit([](Configuration& c) { c.cameras[1].ShowTimeLabel = false; });
  fake_.reset();
  control_->ShowTimeStamp(1);
  EXPECT_EQ(fake_.log(), "");
}

TEST_F(ChannelCaptureTest, SecondLineStaysInsideThePicture) {
  // Only camera 1 usable; before any capture the card's size is unknown.
  edit([](Configuration& c) {
    // Card 0 makes a camera unusable, which keeps other channels out of the exact log compared
    // below.
    for (int n = 2; n <= kCameras; ++n) c.cameras[size_t(n)].Card = 0;
    c.options.StampPos = 1;
  });
  // A corner request is held back to left 200 and top 238, and the second group of settings
  // repeats the left edge 20 lower, at 258. The time stamp is sent again last, at its own corner.
  control_->PlaceSecondLine(true, 1, 352, 288);  // bottom-right corner of the pane
  EXPECT_EQ(fake_.log(),
            "Set_Video_Parameter(1,1,8,0,0,200,0,\"\")\n"
            "Set_Video_Parameter(1,1,9,0,0,238,0,\"\")\n"
            "Set_Video_Parameter(1,1,10,0,0,0,32767,\"\")\n"
            "Set_Video_Parameter(1,1,11,0,0,200,0,\"\")\n"
            "Set_Video_Parameter(1,1,12,0,0,258,0,\"\")\n"
            "Set_Video_Parameter(1,1,13,0,0,0,32767,\"\")\n"
            "Set_Video_Parameter(1,1,7,1,1,0,0,\"\")\n"
            "Set_Text_Option(1,1,1,125,2,2)\n");
  fake_.reset();
  control_->set_edition_v(true);
  // This point lies inside the limits, so it passes unchanged. The edition switch shows in
  // parameter 7, whose second value changes from 1 to 0.
  control_->PlaceSecondLine(true, 1, 88, 72);  // a quarter in: (88, 72)
  EXPECT_NE(fake_.log().find("Set_Video_Parameter(1,1,8,0,0,88,0"), std::string::npos);
  EXPECT_NE(fake_.log().find("Set_Video_Parameter(1,1,9,0,0,72,0"), std::string::npos);
  EXPECT_NE(fake_.log().find("Set_Video_Parameter(1,1,7,1,0,0,0"), std::string::npos);
  fake_.reset();
  control_->PlaceSecondLine(false, 1, 0, 0);  // hide: the far corner, stamp hidden
  EXPECT_NE(fake_.log().find("Set_Video_Parameter(1,1,8,0,0,200,0"), std::string::npos);
  EXPECT_NE(fake_.log().find("Set_Video_Parameter(1,1,7,0,0,0,0"), std::string::npos);
  EXPECT_NE(fake_.log().find("Set_Text_Option(1,1,0,"), std::string::npos);
  // No pane to measure against: nothing placed.
  view_.pane = {0, 0, 0, 0};
  fake_.reset();
  control_->PlaceSecondLine(true, 1, 10, 10);
  EXPECT_EQ(fake_.log(), "");
}

// Calls are expected in camera order, addressed by card and channel. Camera 2 has smoothing off
// and still gets a call carrying 0, so that an earlier setting on the card is switched off.
TEST_F(ChannelCaptureTest, SmoothingGoesToEachCamerasOwnChannel) {
  edit([](Configuration& c) {
    for (int n = 5; n <= kCameras; ++n) c.cameras[size_t(n)].Card = 0;
    c.schedules[1].DropNoise = true;
    c.schedules[2].DropNoise = false;
    c.schedules[3].DropNoise = true;
    c.cameras[4].Active = false;  // inactive cameras still get theirs
    c.schedules[4].DropNoise = true;
  });
  control_->ApplySmoothing();
  EXPECT_EQ(fake_.log(),
            "Set_Video_Parameter(1,1,92,1,0,0,0,\"\")\n"
            "Set_Video_Parameter(1,2,92,0,0,0,0,\"\")\n"
            "Set_Video_Parameter(2,1,92,1,0,0,0,\"\")\n"
            "Set_Video_Parameter(2,2,92,1,0,0,0,\"\")\n");
}

// The ini file holds the new values while the store still has cameras 1 to 4 active, so a reload
// has differences to act on. Camera 2 has no title in the file and keeps "Camera 2"; camera 4 has
// no section and goes inactive.
TEST_F(ChannelCaptureTest, TitlesGoToTheServerAndActiveFollowsTheFile) {
  plat::write_private_profile_string("Camera_1", "CameraTitle", "Gate", kCameraIni);
  plat::write_private_profile_string("Camera_1", "Active", "0", kCameraIni);
  plat::write_private_profile_string("Camera_2", "Active", "1", kCameraIni);
  plat::write_private_profile_string("Camera_3", "CameraTitle", "Yard", kCameraIni);
  plat::write_private_profile_string("Camera_3", "Active", "1", kCameraIni);
  // Camera 1 has to be on display for the reload to hide it; the events of this show are then
  // cleared so that the list below holds the reload's alone.
  ASSERT_TRUE(control_->ShowCamera(1));
  view_.events.clear();
  fake_.reset();
  control_->ReloadCameraTitles();
  const auto c = store_.snapshot();
  EXPECT_FALSE(c->cameras[1].Active);
  EXPECT_EQ(c->cameras[1].CameraTitle, "Gate");
  EXPECT_EQ(c->cameras[2].CameraTitle, "Camera 2");
  EXPECT_FALSE(c->cameras[4].Active);  // missing key: off
  // Cameras 2 and 3 stay active and cause no event. Camera 4 is switched off without a "hide"
  // because it was not shown. Button changes come first, then hiding, then releasing.
  EXPECT_EQ(view_.events, (std::vector<std::string>{"active 1 off", "active 4 off", "hide 1",
                                                    "release 1", "release 4"}));
  const std::string log = fake_.log();
  EXPECT_NE(log.find("Set_Video_Server_Option(1,0,0,\"\")"), std::string::npos);
  // An active camera is announced with its number, card, channel and title; an inactive one gets
  // zeros and an empty title, so the server drops what it had for that number.
  EXPECT_NE(log.find("Set_Video_Server_Option(2,1,2,\"Camera 2\")"), std::string::npos);
  EXPECT_NE(log.find("Set_Video_Server_Option(3,2,1,\"Yard\")"), std::string::npos);
  EXPECT_NE(log.find("Set_Video_Server_Option(64,0,0,\"\")"), std::string::npos);
  EXPECT_EQ(count_in_log("Set_Video_Server_Option("), 64u);
}

// The night window crosses midnight and includes its last minute: 20:00 and 06:00 are night, 06:01
// is day. Card 2 has the night set closed and takes its day set at 20:00. A tick sends settings
// only for a card that changes sets.
TEST_F(ChannelCaptureTest, CardPictureFollowsTheNightWindow) {
  CardPictureTable pictures{};
  pictures[1].QualityNightOpen = true;  // 19:00 to 06:00
  pictures[1].night.brightness = -5;
  pictures[1].night.contrast = 100;
  pictures[1].day.brightness = 7;
  pictures[2].QualityNightOpen = false;
  clock_->set_wall(plat::from_local(at(20, 0)));
  control_->InitCardPictures(pictures);
  EXPECT_EQ(fake_.log(),
            "Set_Card_Bright(1,-5)\nSet_Card_Contrast(1,100)\nSet_Card_Hue(1,0)\n"
            "Set_Card_Chroma_U(1,254)\nSet_Card_Chroma_V(1,180)\n"
            "Set_Card_Bright(2,0)\nSet_Card_Contrast(2,216)\nSet_Card_Hue(2,0)\n"
            "Set_Card_Chroma_U(2,254)\nSet_Card_Chroma_V(2,180)\n");
  EXPECT_TRUE(control_->card_on_night_set(1));
  fake_.reset();
  // The date stays the same, so this moves the wall clock backwards from 20:00; the choice depends
  // on the time of day, not on elapsed time.
  clock_->set_wall(plat::from_local(at(6, 0)));
  control_->CardPictureTick(pictures);  // 06:00 is still night
  EXPECT_EQ(fake_.log(), "");
  clock_->set_wall(plat::from_local(at(6, 1)));
  control_->CardPictureTick(pictures);
  EXPECT_EQ(fake_.log().substr(0, fake_.log().find('\n')), "Set_Card_Bright(1,7)");
  // One call in total shows that card 2, already on its day set, was not sent again.
  EXPECT_EQ(count_in_log("Set_Card_Bright"), 1u);
  EXPECT_FALSE(control_->card_on_night_set(1));
}

// Cameras 3 and 4 are both on card 2, and the lower number is returned; a card without cameras
// gives 0. Pages count from 0 and buttons from 1, with 16 cameras a page: camera 17 is page 1,
// button 1, and camera 64 is page 3, button 16.
TEST_F(ChannelCaptureTest, LookupsAndPreviewWindows) {
  EXPECT_EQ(control_->FindCameraOfCard(2), 3);
  EXPECT_EQ(control_->FindCameraOfCard(9), 0);
  struct Case { int camera, page, button; };
  for (const Case& c : {Case{1, 0, 1}, Case{16, 0, 16}, Case{17, 1, 1}, Case{64, 3, 16}}) {
    EXPECT_EQ(ChannelControl::PageOfCamera(c.camera), c.page) << c.camera;
    EXPECT_EQ(ChannelControl::ButtonOfCamera(c.camera), c.button) << c.camera;
  }
  // Camera 2 still gets its window 1002 below: being inactive does not matter here, while cameras
  // without a card are left out.
  edit([](Configuration& c) { c.cameras[2].Active = false; });
  control_->SetPreviewWindows();
  EXPECT_EQ(fake_.log(),
            "Set_Video_Disp_Option(1,1,1001)\nSet_Video_Disp_Option(1,2,1002)\n"
            "Set_Video_Disp_Option(2,1,1003)\nSet_Video_Disp_Option(2,2,1004)\n");
}

// The interleaving differs between runs, so nothing is asserted inside the loops. What must hold
// is the end state: a use lost or left behind by a race would leave a bit set or the capture
// running.
TEST_F(ChannelCaptureTest, ShowAndRecordOnTwoThreadsKeepTheCardConsistent) {
  // The main thread shows and hides camera 1 while the recording thread
  // starts and stops its recording use; at the end, with no use left, the
  // capture is stopped and the masks are empty.
  std::thread recording([&] {
    for (int i = 0; i < 300; ++i) {
      control_->SetRecordUse(1, i % 2 == 0);
      control_->UpdateChannelCapture(1, 1);
    }
    control_->SetRecordUse(1, false);
    control_->UpdateChannelCapture(1, 1);
  });
  for (int i = 0; i < 300; ++i) {
    control_->ShowCamera(1);
    control_->HideCamera(1);
  }
  recording.join();
  // After the join no other thread changes a use, so this update settles whatever the last overlap
  // left.
  control_->UpdateChannelCapture(1, 1);
  EXPECT_FALSE(control_->IsCaptureRunning(1));
  const CardUse u = control_->card_use(1);
  EXPECT_EQ(u.record | u.display | u.running, 0);
}

}  // namespace
