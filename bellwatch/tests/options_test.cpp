// The options window, opened by "Option" on the real main window: every key
// of "Alarm_Option.Ini" saved by "Ok" and read again at the next start;
// "Cancel" and Esc change nothing; the WAV controls follow the sound choice
// and the machine's wave-out device.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "bellwatch/ui/options_window.h"
#include "fixture.h"
#include "platform/ini.h"
#include "platform/testing/children.h"

using namespace bwtest;
namespace fs = std::filesystem;

namespace {

// A click on the box of a radio button or check box (its text may not
// reach the middle of a wide control).
void tick(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(7, b->height() / 2)); }

struct BellwatchOptions : Receiver {
  fs::path ini() const { return root.path() / "C" / "Windows" / "Alarm_Option.Ini"; }
  // Clicks "Option" and runs `answer` on the modal options window.
  void with_options(const std::function<void(ui::OptionsWindow&)>& answer) {
    bool ran = false;
    QTimer::singleShot(0, [&] {
      auto* o = qobject_cast<ui::OptionsWindow*>(QApplication::activeModalWidget());
      ASSERT_NE(o, nullptr);
      ran = true;
      answer(*o);
      // An answer that left it open closes it, so the test cannot hang.
      if (o->isVisible()) o->reject();
    });
    QTest::mouseClick(w->option_button(), Qt::LeftButton);
    EXPECT_TRUE(ran);
  }
};

TEST_F(BellwatchOptions, OkSavesEveryKeyAndTheNextStartReadsThemAll) {
  open();
  w->showNormal();
  with_options([&](ui::OptionsWindow& o) {
    // The defaults as shown.
    EXPECT_TRUE(o.auto_connect()->isChecked());
    EXPECT_TRUE(o.beep()->isChecked());
    EXPECT_FALSE(o.blocking()->isChecked());
    EXPECT_EQ(o.window_title_edit()->text(), "-");
    EXPECT_FALSE(o.wav_edit()->isEnabled());
    // Centred over the main window.
    EXPECT_NEAR(o.x() + o.width() / 2, w->x() + w->width() / 2, 1);
    EXPECT_NEAR(o.y() + o.height() / 2, w->y() + w->height() / 2, 1);
    tick(o.only_show());
    tick(o.speech());
    EXPECT_TRUE(o.wav_edit()->isEnabled());
    EXPECT_TRUE(o.browse_button()->isEnabled());
    EXPECT_TRUE(o.promoting_label()->isEnabled());
    QTest::keyClicks(o.wav_edit(), "D:\\Sounds\\Bell.wav");
    tick(o.blocking());
    o.window_title_edit()->clear();
    QTest::keyClicks(o.window_title_edit(), "Alarm Map");
    QTest::mouseClick(o.ok_button(), Qt::LeftButton);
  });
  EXPECT_EQ(plat::get_private_profile_string("ALARM", "Auto_Link", "", "Alarm_Option.Ini"), "0");
  EXPECT_EQ(plat::get_private_profile_string("ALARM", "Play_Alarm_Audio", "", "Alarm_Option.Ini"), "1");
  EXPECT_EQ(plat::get_private_profile_string("ALARM", "Alarm_Audio_File", "", "Alarm_Option.Ini"), "D:\\Sounds\\Bell.wav");
  EXPECT_EQ(plat::get_private_profile_string("ALARM", "CAN_SEND", "", "Alarm_Option.Ini"), "1");
  EXPECT_EQ(plat::get_private_profile_string("ALARM", "SEND_WINS", "", "Alarm_Option.Ini"), "Alarm Map");
  // In force at once.
  EXPECT_FALSE(rx().options().Auto_Link);
  EXPECT_TRUE(rx().options().CAN_SEND);
  // The next start reads them all, and the window shows them.
  w.reset();
  open();
  AlarmOptions want;
  want.Auto_Link = false;
  want.Play_Alarm_Audio = true;
  want.Alarm_Audio_File = "D:\\Sounds\\Bell.wav";
  want.CAN_SEND = true;
  want.SEND_WINS = "Alarm Map";
  EXPECT_EQ(rx().options(), want);
  with_options([&](ui::OptionsWindow& o) {
    EXPECT_TRUE(o.only_show()->isChecked());
    EXPECT_TRUE(o.speech()->isChecked());
    EXPECT_EQ(o.wav_edit()->text(), "D:\\Sounds\\Bell.wav");
    EXPECT_TRUE(o.blocking()->isChecked());
    EXPECT_EQ(o.window_title_edit()->text(), "Alarm Map");
    // Back to the other choices; saved again.
    tick(o.auto_connect());
    tick(o.beep());
    EXPECT_FALSE(o.wav_edit()->isEnabled());
    tick(o.blocking());
    QTest::mouseClick(o.ok_button(), Qt::LeftButton);
  });
  w.reset();
  open();
  want.Auto_Link = true;
  want.Play_Alarm_Audio = false;
  want.CAN_SEND = false;
  EXPECT_EQ(rx().options(), want);
}

TEST_F(BellwatchOptions, CancelAndEscChangeNothing) {
  open();
  with_options([&](ui::OptionsWindow& o) {
    tick(o.only_show());
    QTest::mouseClick(o.cancel_button(), Qt::LeftButton);
  });
  with_options([&](ui::OptionsWindow& o) {
    EXPECT_TRUE(o.auto_connect()->isChecked());
    tick(o.blocking());
    QTest::keyClick(&o, Qt::Key_Escape);
    EXPECT_FALSE(o.isVisible());
  });
  EXPECT_FALSE(fs::exists(ini()));
  EXPECT_TRUE(rx().options().Auto_Link);
  EXPECT_FALSE(rx().options().CAN_SEND);
}

TEST_F(BellwatchOptions, WithoutAWaveOutDeviceTheWaveSoundIsOff) {
  std::ofstream(ini()) << "[ALARM]\r\nPlay_Alarm_Audio=1\r\nAlarm_Audio_File=C:\\Bell.wav\r\n";
  ::setenv("VQL_SOUND", "none", 1);
  open();
  EXPECT_FALSE(rx().options().Play_Alarm_Audio);
  with_options([&](ui::OptionsWindow& o) {
    EXPECT_FALSE(o.speech()->isEnabled());
    EXPECT_TRUE(o.beep()->isChecked());
    EXPECT_FALSE(o.wav_edit()->isEnabled());
    EXPECT_FALSE(o.browse_button()->isEnabled());
    EXPECT_EQ(o.wav_edit()->text(), "C:\\Bell.wav");
  });
}

}  // namespace
