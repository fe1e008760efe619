// Registry options and per-card settings: fixtures imported with wreg as
// .reg exports, read into the expected records; the picture records' bytes.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/registry.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "recstation/state/registry_options.h"

namespace {

// Checks how recorder options, camera flags and per-card picture settings are read from the
// registry and written back. Most fixture tests write .reg text, have the wreg program import it,
// then load it into the fixture's records and compare fields. Those records live for a whole test,
// so a second import and load also shows what a load resets and what a partial reload leaves
// alone. Imports must come before the load that is to see them. The byte layout of a picture
// record is checked without any registry.
class RegistryOptionsTest : public ::testing::Test {
 protected:
  // Imports .reg text through the wreg tool.
  void import(const std::string& body) {
    const auto file = root_.path() / "fixture.reg";
    // The unnamed stream closes at the end of this statement, so the text is on disk before wreg
    // opens the file.
    std::ofstream(file) << "REGEDIT4\n\n" << body;
    auto r = vqltest::run_program({WREG, "import", file.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output << "\n" << body;
  }
  void load() { rec::LoadRegistryOptions(o_, cams_); }
  vqltest::TempRoot root_;
  rec::RecorderOptions o_;
  // One element more than the cameras, so that a camera's number, counted from 1, is its index.
  std::array<rec::CameraSettings, rec::kCameras + 1> cams_{};
};

// A section head ending in a line break, so tests can append value lines straight to it.
constexpr const char* kOptions = "[HKEY_USERS\\.DEFAULT\\Software\\Orvn\\TKX5100-8Q]\n";
constexpr const char* kDog = "[HKEY_USERS\\.DEFAULT\\Software\\Orvn\\TKX5100-8Q\\WatchDog]\n";

TEST_F(RegistryOptionsTest, DefaultsAndTheWatchdogKeyIsCreated) {
  // Stale values are planted first: the comparison then shows that a load without stored values
  // puts the defaults back instead of leaving fields untouched.
  o_.PTZ = true;
  o_.Drive = 4;
  cams_[3].ShowTimeLabel = true;
  load();
  rec::RecorderOptions d;
  EXPECT_EQ(o_, d);
  EXPECT_FALSE(cams_[3].ShowTimeLabel);
  EXPECT_EQ(o_.DogInCard, 1);
  // Nothing was imported, so the key can only come from the load itself.
  EXPECT_TRUE(plat::RegKey::key_exists(plat::RegRoot::Users, rec::kWatchDogKey));
}

TEST_F(RegistryOptionsTest, OptionValuesWithTheirTypes) {
  import(std::string(kOptions) +
         "\"Alarm Alert\"=dword:00000000\n\"DisableWindow\"=dword:00000000\n"
         "\"OutAlarmCaller\"=\"yes\"\n\"MotionDetectAlarm\"=dword:00000000\n"
         "\"DeleteAlarmFiles\"=dword:00000001\n\"PTZ\"=dword:00000002\n\"Drive\"=dword:ffffffff\n"
         "\"CirCularSpace\"=dword:000007d0\n\"ShowTimeLabel\"=hex:01,00,80\n\"CMOSCheckTime\"=dword:00000001\n"
         "\"Poweroff\"=dword:00002710\n\"Reboot\"=dword:00002caf\n");
  load();
  EXPECT_FALSE(o_.AlarmAlert);
  EXPECT_FALSE(o_.DisableWindow);
  EXPECT_TRUE(o_.OutAlarmCaller);  // a value of another type: the default
  EXPECT_FALSE(o_.MotionDetectAlarm);
  // Not among the imported values, so this is the default.
  EXPECT_TRUE(o_.BlueDetectAlarm);
  EXPECT_TRUE(o_.DeleteAlarmFiles);
  // The stored value is 2, and it still reads as true.
  EXPECT_TRUE(o_.PTZ);
  EXPECT_EQ(o_.Drive, -1);
  EXPECT_EQ(o_.CirCularSpace, 2000);
  EXPECT_TRUE(o_.CMOSCheckTime);
  EXPECT_TRUE(o_.PowerOffOn);
  // 0x2710 is 10000, which means on at minute 0; 0x2caf is 11439, which gives minute 1439, the
  // last of a day.
  EXPECT_EQ(o_.PowerOffMinute, 0);
  EXPECT_TRUE(o_.RebootOn);
  EXPECT_EQ(o_.RebootMinute, 1439);
  std::vector<int> on;
  for (int c = 1; c <= 64; ++c)
    if (cams_[size_t(c)].ShowTimeLabel) on.push_back(c);
  // Lowest bit first: bit 0 of byte 0 is camera 1, and bit 7 of byte 2 is camera 2 * 8 + 7 + 1 =
  // 24.
  EXPECT_EQ(on, (std::vector<int>{1, 24}));

  import(std::string(kOptions) + "\"ShowTimeLabel\"=hex:ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff\n");
  load();
  // This value is one byte longer than the one imported next. It is refused whole, and cameras 1
  // and 24, on since the load before, go off too.
  for (int c = 1; c <= 64; ++c) EXPECT_FALSE(cams_[size_t(c)].ShowTimeLabel) << c;
  import(std::string(kOptions) + "\"ShowTimeLabel\"=hex:ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff\n");
  load();
  for (int c = 1; c <= 64; ++c) EXPECT_TRUE(cams_[size_t(c)].ShowTimeLabel) << c;
}

TEST_F(RegistryOptionsTest, PowerMinutes) {
  struct Case {
    uint32_t value;
    bool on;
    uint16_t minute;
  };
  // Both edges of the accepted range: 10000 to 11439 turns the action on with minute = value -
  // 10000. Outside it the action is off and the minute reads 0.
  for (const Case& c : {Case{10000, true, 0}, Case{11439, true, 1439}, Case{11440, false, 0},
                        Case{9999, false, 0}, Case{0, false, 0}, Case{0xFFFFFFFF, false, 0}}) {
    char line[80];
    std::snprintf(line, sizeof line, "\"Poweroff\"=dword:%08x\n\"Reboot\"=dword:%08x\n", c.value, c.value);
    import(std::string(kOptions) + line);
    load();
    EXPECT_EQ(o_.PowerOffOn, c.on) << c.value;
    EXPECT_EQ(o_.RebootOn, c.on) << c.value;
    EXPECT_EQ(o_.PowerOffMinute, c.minute) << c.value;
  }
}

TEST_F(RegistryOptionsTest, ReloadOfAToolsValues) {
  import(std::string(kOptions) + "\"Poweroff\"=dword:00002719\n\"PTZ\"=dword:00000001\n\"BlueDetectAlarm\"=dword:00000000\n");
  load();
  EXPECT_TRUE(o_.PowerOffOn);
  EXPECT_EQ(o_.PowerOffMinute, 9);
  // Out of range while running: the action is off, not left at the old minute.
  import(std::string(kOptions) + "\"Poweroff\"=dword:00000005\n\"PTZ\"=dword:00000000\n\"BlueDetectAlarm\"=dword:00000001\n");
  // The import changed three values, but each reload takes over only those of its kind, so the two
  // later reloads still find their changes waiting in the registry.
  EXPECT_TRUE(rec::ReloadRegistryOptions(14, o_, cams_));
  EXPECT_FALSE(o_.PowerOffOn);
  EXPECT_TRUE(o_.PTZ);            // kind 14 reads only the power values
  EXPECT_FALSE(o_.BlueDetectAlarm);
  EXPECT_TRUE(rec::ReloadRegistryOptions(5, o_, cams_));
  EXPECT_FALSE(o_.PTZ);
  EXPECT_TRUE(rec::ReloadRegistryOptions(1, o_, cams_));
  EXPECT_TRUE(o_.BlueDetectAlarm);
  // A kind that reloads none of these options is answered with false.
  EXPECT_FALSE(rec::ReloadRegistryOptions(10, o_, cams_));
  // A value that vanished turns the action off too.
  import(std::string(kOptions) + "\"Reboot\"=dword:00002711\n");
  load();
  // Must hold first, or the false expected after the deletion would prove nothing.
  ASSERT_TRUE(o_.RebootOn);
  ASSERT_TRUE(plat::RegKey::open(plat::RegRoot::Users, rec::kOptionsKey, false)->delete_value("Reboot"));
  rec::ReloadRegistryOptions(14, o_, cams_);
  EXPECT_FALSE(o_.RebootOn);
}

TEST_F(RegistryOptionsTest, WatchdogCorrections) {
  struct Case {
    std::string values;
    uint8_t type, card, response;
    bool enable;
  };
  // DogInCard is stored from 0 and read from 1: 7 gives card 8, while 8 falls back to card 1.
  // ResponseTime 3 is raised to 6, and 200 is cut to 127. 0x106 also gives 127, where its low byte
  // alone would have passed as 6.
  const Case cases[] = {
      {"", 0, 1, 6, false},
      {"\"DogInCard\"=dword:00000007\n\"Enable\"=dword:00000001\n", 0, 8, 6, true},
      {"\"DogInCard\"=dword:00000008\n", 0, 1, 6, false},
      {"\"DogInCard\"=dword:00000107\n", 0, 1, 6, false},  // no byte wraps into range
      {"\"DogType\"=dword:00000001\n\"ResponseTime\"=dword:00000003\n", 1, 1, 6, false},
      {"\"DogType\"=dword:00000002\n\"ResponseTime\"=dword:0000007f\n", 0, 1, 127, false},
      {"\"ResponseTime\"=dword:000000c8\n", 0, 1, 127, false},
      {"\"ResponseTime\"=dword:00000106\n", 0, 1, 127, false},
  };
  for (const auto& c : cases) {
    // Removes the previous case's values, which could otherwise stand in for those this case
    // leaves out.
    plat::RegKey::delete_key(plat::RegRoot::Users, rec::kWatchDogKey);
    if (!c.values.empty()) import(std::string(kDog) + c.values);
    load();
    EXPECT_EQ(o_.DogType, c.type) << c.values;
    EXPECT_EQ(o_.DogInCard, c.card) << c.values;
    EXPECT_EQ(o_.ResponseTime, c.response) << c.values;
    EXPECT_EQ(o_.DogEnable, c.enable) << c.values;
  }
}

TEST(PictureQualityRecord, Bytes) {
  rec::PictureValues v{-10, 5, 0x1234, 254, 0xABCD};
  const auto r = rec::PictureQualityRecord(v);
  // The first two values take one signed byte each (-10 is 0xF6), the other three two bytes each,
  // high byte first (254 is 00 FE).
  EXPECT_EQ(r, (std::array<uint8_t, 8>{0xF6, 0x05, 0x12, 0x34, 0x00, 0xFE, 0xAB, 0xCD}));
  EXPECT_EQ(rec::PictureValuesFrom(r.data()), v);
}

TEST_F(RegistryOptionsTest, CardPictureSettingsAndVolume) {
  import(
      "[HKEY_USERS\\.DEFAULT\\Software\\Orvn\\TKX5100-8Q\\CARD1]\n"
      "\"QualityNightOpen\"=dword:00000001\n\"QualityNightStartTime\"=dword:00010474\n"
      "\"NightQuality\"=hex:01,02,03,04,05,06,07\n"
      "\"TempQuality2\"=hex:f6,80,00,d8,00,fe,00,b4\n"
      "\"Quality\"=hex:10,20,01,00,02,00,03,00\n\"Volume\"=\"9\"\n"
      "[HKEY_USERS\\.DEFAULT\\Software\\Orvn\\TKX5100-8Q\\CARD2]\n"
      "\"NightQuality\"=hex:01,02,03,04,05,06,07,08,09\n\"Volume\"=dword:00000109\n");
  rec::CardPictureTable cards{};
  cards[1].temp[0] = rec::PictureValues{1, 1, 1, 1, 1};  // a temporary set's values are not reset
  rec::LoadCardPictureSettings(cards);
  const auto& c1 = cards[1];
  EXPECT_TRUE(c1.QualityNightOpen);
  EXPECT_EQ(c1.QualityNightStartTime, 0x0474);  // kept in 16 bits
  EXPECT_EQ(c1.QualityNightEndTime, 360);
  EXPECT_EQ(c1.night, rec::PictureValues{});   // 7 bytes: the default set
  // Index 0 stands for TempQuality1, so the imported TempQuality2 sets index 1.
  EXPECT_EQ(c1.temp_present, (std::array<bool, 4>{false, true, false, false}));
  // 0x80 is read as signed, -128; 00 d8 is 216 and 00 b4 is 180.
  EXPECT_EQ(c1.temp[1], (rec::PictureValues{-10, -128, 216, 254, 180}));
  EXPECT_EQ(c1.temp[0], (rec::PictureValues{1, 1, 1, 1, 1}));
  EXPECT_EQ(c1.day, (rec::PictureValues{0x10, 0x20, 256, 512, 768}));
  EXPECT_EQ(cards[2].night, rec::PictureValues{});  // 9 bytes: the default set
  EXPECT_EQ(cards[3], rec::CardPictureSettings{});

  const auto volume = rec::LoadCardVolume();
  EXPECT_EQ(volume[1], 5);  // a text value keeps 5
  EXPECT_EQ(volume[2], 9);  // low 8 bits
  EXPECT_EQ(volume[16], 5);

  // Written back: exact registry values, and read back equal.
  cards[1].night = rec::PictureValues{-1, 2, 300, 400, 500};
  ASSERT_TRUE(rec::SaveCardPictureSettings(cards));
  auto k = plat::RegKey::open(plat::RegRoot::Users, rec::CardKey(1), false);
  ASSERT_TRUE(k);
  // -1 becomes FF, and 300 becomes 01 2C.
  EXPECT_EQ(*k->read_binary("NightQuality"), (std::vector<uint8_t>{0xFF, 0x02, 0x01, 0x2C, 0x01, 0x90, 0x01, 0xF4}));
  EXPECT_EQ(*k->read_dword("QualityNightStartTime"), 0x0474u);
  // Set 0 holds ones in memory but is not marked present, so saving leaves it out.
  EXPECT_FALSE(k->read_binary("TempQuality1"));
  // The save makes keys even for cards the fixture never named.
  EXPECT_TRUE(plat::RegKey::key_exists(plat::RegRoot::Users, rec::CardKey(16)));
  rec::CardPictureTable back{};
  // This set was neither saved nor is it reset by a load, so it is copied by hand for the
  // whole-record comparison to hold.
  back[1].temp[0] = cards[1].temp[0];
  rec::LoadCardPictureSettings(back);
  for (int c = 1; c <= 16; ++c) EXPECT_EQ(back[size_t(c)], cards[size_t(c)]) << c;
}

}  // namespace
