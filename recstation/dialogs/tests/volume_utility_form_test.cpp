// The volume dialog's mapping and the utility form's journal lines and
// program command lines, on the offscreen platform.
#include "recstation/dialogs/volume_utility_forms.h"

#include <QSlider>
#include <QTest>
#include <QTimer>

#include "platform/files.h"
#include "platform/launch.h"
#include "platform/sound.h"
#include "platform/messages.h"
#include "recstation/app/program_slots.h"
#include "recstation/dialogs/recorder_dialogs.h"
#include "recstation/dialogs/tests/dialog_fixture.h"
#include "recstation/state/shared_routines.h"
#include "recstation/tests/helpers/null_seams.h"

namespace {

using rec::ui::VolumeDialog;

// Checks the volume mapping as plain arithmetic, the volume dialog against the real wave-out
// device, and the utility form by the command lines it would start. Tests that need a device first
// ask volume_works and skip without one. No program is launched: a win_exec callback records each
// line and answers with a number. The utility form blocks while shown, so its clicks are queued
// beforehand, and the journal is read after it returns.
class VolumeUtilityTest : public rectest::DialogFixture {
 protected:
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    channels.reset();
    DialogFixture::TearDown();
  }
  // Writes a volume and reads it back, since a device may accept the call and still keep another
  // value. It leaves the volume at 30000.
  bool volume_works() { return rec::SetWaveOutVolume(30000) && rec::GetWaveOutVolume() == 30000; }
  // Deletes the closed dialog right away, so the next OpenVolumeDialog builds a new one that reads
  // the current volume. The pointer is dead afterwards.
  void close_volume(VolumeDialog* d) {
    d->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  rec::HeadlessView view;
  std::unique_ptr<rec::ChannelControl> channels;
};

TEST(VolumeMapping, SliderAndVolumeMirrorEachOther) {
  struct Case {
    int volume, position;
  } cases[] = {{65535, 4096}, {4096, 65535}, {30000, 39631}, {1000, 65535}, {0, 65535}};
  // The position is 69631 (4096 + 65535) less the volume, capped at 65535: 30000 gives 39631,
  // while 1000 would give 68631 and is cut to 65535.
  for (const Case& c : cases) EXPECT_EQ(rec::VolumeSliderPosition(uint16_t(c.volume)), c.position) << c.volume;
  EXPECT_EQ(rec::VolumeOfSlider(4096), 65535);
  // The way back is not exact below 4096: volume 1000 stands at 65535, and that position means
  // 4096.
  EXPECT_EQ(rec::VolumeOfSlider(65535), 4096);
  EXPECT_EQ(rec::VolumeOfSlider(39631), 30000);
}

TEST_F(VolumeUtilityTest, OpeningAndClosingTheVolumeDialogChangesNothing) {
  if (!volume_works()) GTEST_SKIP() << "no wave-out device with a volume here";
  for (uint16_t v : {uint16_t(30000), uint16_t(1000), uint16_t(65535)}) {
    ASSERT_TRUE(rec::SetWaveOutVolume(v));
    VolumeDialog* d = rec::ui::OpenVolumeDialog(services);
    EXPECT_EQ(d->slider()->value(), rec::VolumeSliderPosition(v));
    close_volume(d);
    // The case that matters is 1000: its slider position means 4096, so a dialog that wrote the
    // volume while placing its slider would raise it.
    EXPECT_EQ(rec::GetWaveOutVolume(), v);
  }
  // Below 4096 the slider stands at the bottom.
  ASSERT_TRUE(rec::SetWaveOutVolume(1000));
  VolumeDialog* d = rec::ui::OpenVolumeDialog(services);
  // The scale is upside down: the slider's maximum is its bottom and the quietest setting.
  EXPECT_EQ(d->slider()->value(), d->slider()->maximum());
  close_volume(d);
}

TEST_F(VolumeUtilityTest, DraggingTheSliderSetsBothChannels) {
  if (!volume_works()) GTEST_SKIP() << "no wave-out device with a volume here";
  VolumeDialog* d = rec::ui::OpenVolumeDialog(services);
  EXPECT_EQ(rec::ui::OpenVolumeDialog(services), d);
  EXPECT_EQ(d->width(), 110);
  d->slider()->setValue(d->slider()->minimum());  // the top
  // One 16-bit volume fills both halves of the 32-bit value, one half for each channel; 0 stands
  // in when there is no reading and so fails the check.
  EXPECT_EQ(plat::wave_out_volume().value_or(0), 0xFFFFFFFFu);
  d->slider()->setValue(d->slider()->maximum());  // the bottom
  // The bottom is 4096, or 0x1000 in each half, and not silence.
  EXPECT_EQ(plat::wave_out_volume().value_or(0), 0x10001000u);
  close_volume(d);
  EXPECT_EQ(rec::ui::volume_dialog(), nullptr);
}

TEST_F(VolumeUtilityTest, UtilityFormStartsTheProgramsWithTheirLines) {
  rec::Configuration c;
  // Card and channel follow from the number: camera 32 has 31 / 4 = 7, which is odd, so card 2,
  // and 31 % 4 + 1 = channel 4. Camera 33 falls on card 1, channel 1 again and is the inactive
  // one.
  for (int n : {1, 2, 32, 33}) {
    c.cameras[size_t(n)].Card = 1 + uint16_t((n - 1) / 4 % 2);
    c.cameras[size_t(n)].Channel = uint16_t((n - 1) % 4 + 1);
    c.cameras[size_t(n)].Active = n != 33;
  }
  c.cameras[5].Card = 3;  // an absent card
  c.cameras[5].Channel = 1;
  c.cameras[5].Active = true;
  config.publish(c);
  rec::CardList cards;
  cards.count = 3;
  // Card 3 is within the count and has channels, but is not marked present; that alone must keep
  // camera 5 out of the masks.
  cards.present[1] = cards.present[2] = true;
  cards.channels[1] = cards.channels[2] = cards.channels[3] = 0x1E;
  channels = std::make_unique<rec::ChannelControl>(*card.calls, config, states, view);
  channels->set_cards(cards);
  services.channels = channels.get();
  services.main_window = 777;
  std::vector<std::string> started;
  services.win_exec = [&](std::string_view line) -> std::optional<int> {
    started.emplace_back(line);
    return 1;
  };
  // Bit n - 1 stands for camera n. Cameras 1, 2 and 32 give 0x80000003, which is -2147483645 when
  // signed; camera 33 is bit 0 of the second mask, inactive or not. Camera 5 would have added 16.
  EXPECT_EQ(rec::UtilityCameraMasks(channels.get()), (std::pair<int32_t, int32_t>{-2147483645, 1}));

  auto* form = rec::ui::CreateUtilityForm(services);
  // ShowUtilityForm returns only once the form is closed, so the clicks wait for its event loop;
  // without the one on button 6 it would not come back.
  QTimer::singleShot(0, [&] {
    for (int b = 1; b <= 4; ++b) form->button(b)->click();
    form->button(6)->click();
  });
  rec::ui::ShowUtilityForm(form);
  const std::string dir = plat::program_dir();
  EXPECT_EQ(started, (std::vector<std::string>{
                         dir + "\\Lensdesk.exe 777 -2147483645 1325 1 SUPER 64 1 0 0",
                         dir + "\\Tapeplan.exe 777 -2147483645 1325 2 SUPER 64 1 0 0",
                         dir + "\\Prefdesk.exe 777 -2147483645 1325 3 SUPER 64 1 0 0",
                         dir + "\\Housekeeping.exe Kos"}));
  const std::string j = journal_text();
  size_t at = 0;
  for (const char* text : {"Utility window opened.", "Camera settings program started.",
                           "Recording settings program started.", "Option settings program started.",
                           "Housekeeping program started.", "Utility window closed."}) {
    // Each search starts where the last text was found, so the journal lines must also come in
    // this order.
    at = j.find(text, at);
    EXPECT_NE(at, std::string::npos) << text;
  }
  EXPECT_FALSE(form->isVisible());
  // Closing only hides the form; whoever created it deletes it.
  delete form;
}

// With a housekeeping program running, its button brings that copy to the
// front (the second start wakes it), and the journal says so, not "started".
TEST_F(VolumeUtilityTest, HousekeepingRunningIsJournalledAsBroughtToTheFront) {
  std::vector<std::string> started;
  services.win_exec = [&](std::string_view line) -> std::optional<int> {
    started.emplace_back(line);
    return 1;
  };
  // A window of this class is what marks the program as running; its procedure just answers 0 to
  // every message.
  const plat::Hwnd running =
      plat::create_window(rec::kHousekeepingClass, "", [](const plat::Msg&) -> plat::LResult { return 0; });
  ASSERT_NE(running, 0u);
  auto* form = rec::ui::CreateUtilityForm(services);
  QTimer::singleShot(0, [&] {
    QTest::mouseClick(form->button(4), Qt::LeftButton);
    QTest::mouseClick(form->button(6), Qt::LeftButton);
  });
  rec::ui::ShowUtilityForm(form);
  // Removed as soon as the form is done, before the checks, so that no later test finds the
  // program running.
  plat::destroy_window(running);
  // The command line goes out just as for a first start; only the journal text differs.
  EXPECT_EQ(started, std::vector<std::string>{plat::program_dir() + "\\Housekeeping.exe Kos"});
  const std::string j = journal_text();
  EXPECT_NE(j.find("Housekeeping program brought to the front."), std::string::npos) << j;
  EXPECT_EQ(j.find("Housekeeping program started."), std::string::npos) << j;
  delete form;
}

TEST_F(VolumeUtilityTest, WithoutCardsBothCameraMasksAreZero) {
  rec::Configuration c;
  c.cameras[1].Card = 1;
  c.cameras[1].Channel = 1;
  c.cameras[1].Active = true;
  config.publish(c);
  channels = std::make_unique<rec::ChannelControl>(*card.calls, config, states, view);
  channels->set_cards(rec::CardList{});
  // Camera 1 is active with a card and channel, yet has no bit, because the card list is empty.
  EXPECT_EQ(rec::UtilityCameraMasks(channels.get()), (std::pair<int32_t, int32_t>{0, 0}));
  EXPECT_EQ(rec::UtilitySettingsLine(2, "C:\\Vql-Video", 5, {0, 0}, "OPERATOR"),
            "C:\\Vql-Video\\Tapeplan.exe 5 0 1325 2 OPERATOR 64 0 0 0");
  // An operator name that is empty or holds blanks keeps the later
  // arguments in their places.
  for (const std::string name : {"", "night shift", "a\\\"b\\"}) {
    // Index 0 is the program, 1 the window, 2 and 7 the two masks, 5 the name. An empty name has
    // to be quoted or only nine arguments remain; in the third name the inner quote and the final
    // backslash need escaping, or the closing quote would be lost.
    const auto args = plat::split_command_line(rec::UtilitySettingsLine(1, "C:\\Vql-Video", 5, {3, 4}, name));
    ASSERT_EQ(args.size(), 10u) << name;
    EXPECT_EQ(args[5], name);
    EXPECT_EQ(args[7], "4");
  }
}

}  // namespace
