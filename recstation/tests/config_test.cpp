// Configuration files: fixture ini files for the edge cases read into the
// expected records, writers' exact bytes and round trips, the kept screen
// state, and reloads published as snapshots while another thread reads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/testing/temp_root.h"
#include "recstation/state/config.h"
#include "recstation/state/config_store.h"

namespace {

// Runs the configuration loaders and writers on ini text and compares the resulting records, or
// the exact bytes on disk, with literal expectations. A test puts a file in place, calls loaders
// on a Configuration and checks its fields; the writer tests also read the file back and load it
// into a second Configuration. googletest builds a new fixture for each test, so c_ starts from
// its defaults, and root_ is constructed before SetUp creates the directory. Several loaders fill
// different fields of the same record from one file, so tests also check what a loader leaves
// alone until another one runs.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plat::create_directory("C:\\Vql-Video")); }
  // The ASSERT returns from this helper only, not from the calling test, so after a failed write
  // the test body goes on with whatever file is there.
  void put(const char* file, const std::string& text) { ASSERT_TRUE(plat::replace_file_atomic(file, text)); }
  // The marker text keeps a file that could not be read apart from an empty one, so a byte
  // comparison that fails shows which of the two happened.
  std::string read(std::string_view file) { return plat::read_file(file, 64u << 20).value_or("<missing>"); }
  vqltest::TempRoot root_;
  rec::Configuration c_;
};

TEST_F(ConfigTest, MissingFilesGiveTheDefaults) {
  rec::LoadCameraSettings(c_);
  rec::LoadRecorderSettings(c_);
  rec::LoadAlarmSchedules(c_);
  rec::LoadSystemSettings(c_, true);
  rec::LoadCellMasks(c_);
  EXPECT_EQ(c_.cameras[12].CameraTitle, "Camera 12");
  // The default title carries the camera's number, so a plain default record matches a loaded one
  // only after its title is set by hand.
  rec::CameraSettings cam;
  cam.CameraTitle = "Camera 12";
  EXPECT_EQ(c_.cameras[12], cam);
  EXPECT_EQ(c_.schedules[64], rec::RecordSchedule{});
  EXPECT_EQ(c_.schedules[64].Audio, 255);
  EXPECT_EQ(c_.options, rec::RecorderOptions{});
  // The correction moves the number into the high four bits, 8 * 16 = 128, and it runs even where
  // there is no file to read a value from.
  EXPECT_EQ(c_.options.ExceptStartAlarmOut, 128);  // the default 8 is corrected too
}

TEST_F(ConfigTest, CameraKeysWithTheirCorrections) {
  // Each section isolates one group of rules: 7 repeats camera 3's card and channel under
  // differently cased names, 8 and 9 lie beyond the limits on either side, 10 mixes text, hex and
  // oversized numbers, and 11 has a title key with no value.
  put(rec::kCameraIni,
      "[Camera_3]\r\nCard=1\r\nChannel=2\r\nCameraTitle=Gate\r\nActive=1\r\n"
      "[camera_7]\r\ncard=1\r\nCHANNEL=2\r\n"
      "[Camera_8]\r\nCard=17\r\nChannel=5\r\nSensitivity=5\r\nDyncDelay=300\r\nDetectionInterval=0\r\n"
      "[Camera_9]\r\nCard=2\r\nChannel=4\r\nSensitivity=150\r\nDyncDelay=256\r\nDetectionInterval=150\r\n"
      "[Camera_10]\r\nSensitivity=abc\r\nDyncDelay=44\r\nActive=$10\r\nMaskColor=$FF0000\r\n"
      "EddyAngle=70000\r\nStretch=1\r\nSequencing=1\r\nEnableMask=1\r\nMaskInRecord=0\r\n"
      "[Camera_11]\r\nCard=2\r\nChannel=4\r\nCameraTitle=\r\n");
  rec::LoadCameraSettings(c_);
  const auto& cams = c_.cameras;
  EXPECT_EQ(cams[3].Card, 1);
  EXPECT_EQ(cams[3].Channel, 2);
  EXPECT_EQ(cams[3].CameraTitle, "Gate");
  EXPECT_TRUE(cams[3].Active);
  // A repeated pair loses its card only; the channel stays 2. The camera read first keeps the
  // pair, so camera 3 is unaffected.
  EXPECT_EQ(cams[7].Card, 0);  // same card and channel as camera 3
  EXPECT_EQ(cams[7].Channel, 2);
  EXPECT_EQ(cams[8].Card, 0);
  EXPECT_EQ(cams[8].Channel, 0);
  // Sensitivity is pulled to the nearer limit: 5 becomes 10 here and camera 9's 150 becomes 100.
  // Camera 10's text is no number and gives 90, which is neither limit.
  EXPECT_EQ(cams[8].Sensitivity, 10);
  // The low byte of 300 is 44, a value camera 10 shows to be accepted. Getting 5 therefore proves
  // that the range is checked before the number is narrowed to a byte.
  EXPECT_EQ(cams[8].DyncDelay, 5);  // 300 is out of range as a whole
  EXPECT_EQ(cams[8].DetectionInterval, 3);
  EXPECT_EQ(cams[9].Sensitivity, 100);
  EXPECT_EQ(cams[9].DyncDelay, 5);
  // The limits belong to each key: 150 is kept here, while the same number was cut to 100 for
  // Sensitivity.
  EXPECT_EQ(cams[9].DetectionInterval, 150);
  EXPECT_EQ(cams[10].Sensitivity, 90);
  EXPECT_EQ(cams[10].DyncDelay, 44);
  // $10 is hexadecimal 16, and a flag is true for it although it is not 1.
  EXPECT_TRUE(cams[10].Active);
  EXPECT_EQ(cams[10].MaskColor, 0xFF0000u);
  // 70000 - 65536 = 4464 is what remains.
  EXPECT_EQ(cams[10].EddyAngle, 70000 & 0xFFFF);  // no range: kept in 16 bits
  EXPECT_TRUE(cams[10].Stretch);
  EXPECT_TRUE(cams[10].EnableMask);
  EXPECT_FALSE(cams[10].Sequencing);  // read only with the system settings
  EXPECT_EQ(cams[11].Card, 0);        // camera 9 named card 2 channel 4 first
  // A title key with an empty value gives an empty title; the "Camera n" default is for a missing
  // key.
  EXPECT_EQ(cams[11].CameraTitle, "");
  rec::LoadSystemSettings(c_, false);
  EXPECT_TRUE(c_.cameras[10].Sequencing);
}

// A card or channel no card has is taken as none by the reader, and named
// once by the start: a number outside the range (0 is none, not named) or
// no number at all, as the file holds it.
TEST_F(ConfigTest, ImpossibleCardsAndChannelsAreNamedAsTheFileHoldsThem) {
  // Cameras 2, 4, 5 and 6 are the faulty ones. Camera 7 sits on the upper limits 16 and 4 and must
  // pass, and the zeros of camera 3 and the empty values of camera 8 both count as none, which is
  // not reported.
  put(rec::kCameraIni,
      "[Camera_1]\r\nCard=1\r\nChannel=1\r\n"
      "[Camera_2]\r\nCard=-1\r\nChannel=99999\r\nCameraTitle=Porch\r\n"
      "[Camera_3]\r\nCard=0\r\nChannel=0\r\n"
      "[Camera_4]\r\nCard=1\r\nChannel=5\r\n"
      "[Camera_5]\r\nCard=seventeen\r\nChannel=2\r\n"
      "[Camera_6]\r\nCard=17\r\n"
      "[Camera_7]\r\nCard=16\r\nChannel=4\r\n"
      "[Camera_8]\r\nCard=\r\nChannel=\r\n");
  rec::LoadCameraSettings(c_);
  // Either number being 0 is enough to leave a camera without an input, so the check does not say
  // which of the two was cleared.
  for (int n : {2, 4, 5, 6}) EXPECT_TRUE(c_.cameras[size_t(n)].Card == 0 || c_.cameras[size_t(n)].Channel == 0) << n;
  const std::string ranges = " is no card and channel (cards 1..16, channels 1..4)";
  // The loaded records already hold corrected numbers, yet the lines must show -1, 99999 and
  // "seventeen", so the text of the file has to remain available. Lines come in camera order, an
  // untitled camera shows its default title, and a missing key prints as none, as for camera 6's
  // channel.
  EXPECT_EQ(rec::ImpossibleCardChannelLines(c_),
            (std::vector<std::string>{
                "Camera 2 (Porch) cannot record: card -1 channel 99999" + ranges,
                "Camera 4 (Camera 4) cannot record: card 1 channel 5" + ranges,
                "Camera 5 (Camera 5) cannot record: card seventeen channel 2" + ranges,
                "Camera 6 (Camera 6) cannot record: card 17 channel none" + ranges,
            }));
}

TEST_F(ConfigTest, RecorderKeysWithTheirCorrections) {
  // Section 1 mostly breaks limits, while section 2 takes the other side of some of them. The
  // Audio and AlmSch keys are in the same section, though LoadRecorderSettings must not pick them
  // up.
  put(rec::kRecorderIni,
      "[Recorder_Camera_1]\r\nDataRate=50\r\nCompress=0\r\nAudio=10\r\nWkDayFS=0\r\nAlarmFs=26\r\n"
      "AlarmRecordingSec=700\r\nWkDayImgQua=2\r\nAlarmImgQua=-1\r\nInstantImgQua=1\r\n"
      "HardDropNoise=5\r\nCompression=3\r\nWkDaySch=1\r\nWkDayStartTime=480\r\nWkDayEndTime=1080\r\n"
      "AlmSchOn=1\r\nAlmSchEndTime1=600\r\nPreAlarmSec=70000\r\n"
      "[Recorder_Camera_2]\r\nDataRate=3000\r\nCompress=31\r\nInstantFs=1\r\nAlarmRecordingSec=-1\r\n"
      "[Defend]\r\nActive=1\r\nPort=65\r\nNOpen=1\r\n");
  rec::LoadRecorderSettings(c_);
  const auto& s1 = c_.schedules[1];
  // An out-of-range rate is replaced, not pulled to the nearer limit: 50 and, in schedule 2, 3000
  // both give 500.
  EXPECT_EQ(s1.DataRate, 500);
  EXPECT_EQ(s1.Compress, 7);
  EXPECT_EQ(s1.WkDayFS, 25);
  EXPECT_EQ(s1.AlarmFs, 25);
  // Too long and negative end alike: 700 here and -1 in schedule 2 both become 600.
  EXPECT_EQ(s1.AlarmRecordingSec, 600);
  // Image quality accepts 1, as InstantImgQua shows, while 2 and -1 both fall back to 0.
  EXPECT_EQ(s1.WkDayImgQua, 0);
  EXPECT_EQ(s1.AlarmImgQua, 0);
  EXPECT_EQ(s1.InstantImgQua, 1);
  EXPECT_EQ(s1.HardDropNoise, 0);
  EXPECT_EQ(s1.Compression, 3);
  EXPECT_TRUE(s1.WkDaySch);
  EXPECT_EQ(s1.WkDayStartTime, 480);
  EXPECT_EQ(s1.WkDayEndTime, 1080);
  EXPECT_EQ(s1.PreAlarmSec, 70000 & 0xFFFF);
  EXPECT_EQ(s1.Audio, 255);          // Audio: read with the system settings
  EXPECT_FALSE(s1.AlmSchOn);         // alarm schedules: their own reader
  EXPECT_EQ(s1.AlmSchEndTime1, 1439);
  EXPECT_EQ(c_.schedules[2].DataRate, 500);
  EXPECT_EQ(c_.schedules[2].Compress, 31);
  EXPECT_EQ(c_.schedules[2].InstantFs, 1);
  EXPECT_EQ(c_.schedules[2].AlarmRecordingSec, 600);
  EXPECT_FALSE(c_.defend.Active);  // port 65 names no camera
  // An impossible port switches off Active alone; the other keys of the section are still taken
  // from the file.
  EXPECT_TRUE(c_.defend.NOpen);

  // The same file is read again into the same records, so these checks show each loader adding its
  // own keys to what the earlier one left.
  rec::LoadAlarmSchedules(c_);
  EXPECT_TRUE(c_.schedules[1].AlmSchOn);
  EXPECT_EQ(c_.schedules[1].AlmSchEndTime1, 600);
  rec::LoadSystemSettings(c_, false);
  EXPECT_EQ(c_.schedules[1].Audio, 10);
  EXPECT_EQ(c_.schedules[2].Audio, 255);

  // put replaces the whole file, so just this section remains. Port 64 is the highest camera
  // number, and Active must come back on in a configuration where the previous load had turned it
  // off.
  put(rec::kRecorderIni, "[Defend]\r\nActive=1\r\nPort=64\r\n");
  rec::LoadRecorderSettings(c_);
  EXPECT_TRUE(c_.defend.Active);
  EXPECT_EQ(c_.defend.Port, 64);
}

TEST_F(ConfigTest, SystemKeysWithTheirCorrections) {
  // One row per key and value; check looks at the loaded options alone, so a row can test a field
  // of whatever type.
  struct Case {
    std::string key, value;
    std::function<bool(const rec::RecorderOptions&)> check;
  };
  using O = rec::RecorderOptions;
  // Three kinds of correction appear. Some keys go to the nearer limit (MaxRecordFileTime 61 gives
  // 60), some to a fixed value (MaxLogSize 11 gives 2), and ExceptStartAlarmOut is shifted four
  // bits up: 3 gives 48 and 15 gives 240, while 0 and 16 are refused and give 128. Colour names
  // match in any letter case and hold red in the lowest byte, so clRed is 0x0000FF.
  const std::vector<Case> cases = {
      {"COMM", "com2", [](const O& o) { return o.COMM == "COM2"; }},
      {"COMM", "COM3", [](const O& o) { return o.COMM == "COM1"; }},
      {"ExceptStartAlarm", "1", [](const O& o) { return o.ExceptStartAlarm == 0; }},
      {"ExceptStartAlarm", "2", [](const O& o) { return o.ExceptStartAlarm == 2; }},
      {"ExceptStartAlarm", "257", [](const O& o) { return o.ExceptStartAlarm == 0; }},
      {"ExceptStartAlarmOut", "0", [](const O& o) { return o.ExceptStartAlarmOut == 128; }},
      {"ExceptStartAlarmOut", "3", [](const O& o) { return o.ExceptStartAlarmOut == 48; }},
      {"ExceptStartAlarmOut", "15", [](const O& o) { return o.ExceptStartAlarmOut == 240; }},
      {"ExceptStartAlarmOut", "16", [](const O& o) { return o.ExceptStartAlarmOut == 128; }},
      {"MaxLogSize", "11", [](const O& o) { return o.MaxLogSize == 2; }},
      {"MaxLogSize", "10", [](const O& o) { return o.MaxLogSize == 10; }},
      {"MaxRecordFileTime", "0", [](const O& o) { return o.MaxRecordFileTime == 1; }},
      {"MaxRecordFileTime", "61", [](const O& o) { return o.MaxRecordFileTime == 60; }},
      {"DwellTime", "1", [](const O& o) { return o.DwellTime == 2; }},
      {"DwellTime", "120", [](const O& o) { return o.DwellTime == 120; }},
      {"StampPos", "5", [](const O& o) { return o.StampPos == 4; }},
      {"StampColor", "clRed", [](const O& o) { return o.StampColor == 0x0000FF; }},
      {"StampColor", "clblue", [](const O& o) { return o.StampColor == 0xFF0000; }},
      {"StampColor", "$00FF00", [](const O& o) { return o.StampColor == 0x00FF00; }},
      {"StampColor", "255", [](const O& o) { return o.StampColor == 255; }},
      {"StampColor", "bogus", [](const O& o) { return o.StampColor == 0xFFFFFF; }},
      {"HDMinSpace", "50", [](const O& o) { return o.HDMinSpace == 100; }},
      {"HDMinSpace", "20000", [](const O& o) { return o.HDMinSpace == 10000; }},
      {"CLoseLockDelayTime", "1", [](const O& o) { return o.CLoseLockDelayTime == 10; }},
      {"CLoseLockDelayTime", "0", [](const O& o) { return o.CLoseLockDelayTime == 10; }},
      {"CLoseLockDelayTime", "3", [](const O& o) { return o.CLoseLockDelayTime == 3; }},
      {"FullScreen", "0", [](const O& o) { return !o.FullScreen; }},
      {"AutoLoginUser", "SUPER", [](const O& o) { return o.AutoLoginUser == "SUPER"; }},
      {"cancelvideomaskinalarm", "1", [](const O& o) { return o.CancelVideoMaskInAlarm; }},
  };
  for (const auto& c : cases) {
    put(rec::kSystemIni, "[system]\r\n" + c.key + "=" + c.value + "\r\n");
    // A new configuration for each row keeps a value loaded by the previous row from making this
    // one pass.
    rec::Configuration cfg;
    rec::LoadSystemSettings(cfg, false);
    EXPECT_TRUE(c.check(cfg.options)) << c.key << "=" << c.value;
  }
  // BackupMode and PTZType only the first time.
  put(rec::kSystemIni, "[System]\r\nBackupMode=1\r\nPTZType=2\r\n");
  rec::Configuration cfg;
  rec::LoadSystemSettings(cfg, false);
  EXPECT_EQ(cfg.options.BackupMode, 0);
  EXPECT_EQ(cfg.options.PTZType, 0);
  // File and configuration are the same as in the call before, so the flag alone decides whether
  // these two keys are read.
  rec::LoadSystemSettings(cfg, true);
  EXPECT_EQ(cfg.options.BackupMode, 1);
  EXPECT_EQ(cfg.options.PTZType, 2);
}

TEST_F(ConfigTest, MotionAndMaskWritersAreByteExactAndRoundTrip) {
  // The comment line and the three existing keys are there to survive: the writers may change
  // their own keys only.
  put(rec::kCameraIni, "; cameras\r\n[Camera_5]\r\nCard=1\r\nChannel=1\r\nCameraTitle=Hall\r\n");
  rec::LoadCameraSettings(c_);
  auto& cam = c_.cameras[5];
  cam.MotionDetectionEnable = true;
  cam.Sensitivity = 35;
  cam.DyncDelay = 150;
  cam.ShowAtAllTime = false;
  cam.DetectionInterval = 7;
  cam.EnableMask = true;
  // Written in decimal: 0xFF00FF is 255 * 65536 + 255 = 16711935. The reader takes both that and
  // the $ form.
  cam.MaskColor = 0xFF00FF;
  cam.MaskInRecord = true;
  // The order of the two saves fixes the expected bytes, because new keys are added at the end of
  // the section in the order they are written.
  ASSERT_TRUE(rec::SaveMotionSettings(c_, 5));
  ASSERT_TRUE(rec::SaveMaskSettings(c_, 5));
  EXPECT_EQ(read(rec::kCameraIni),
            "; cameras\r\n[Camera_5]\r\nCard=1\r\nChannel=1\r\nCameraTitle=Hall\r\n"
            "MotionDetectionEnable=1\r\nSensitivity=35\r\nDyncDelay=150\r\nShowAtAllTime=0\r\n"
            "DetectionInterval=7\r\nEnableMask=1\r\nMaskColor=16711935\r\nMaskInRecord=1\r\n");
  rec::Configuration back;
  rec::LoadCameraSettings(back);
  EXPECT_EQ(back.cameras[5], cam);
  // Saving again changes nothing.
  const std::string before = read(rec::kCameraIni);
  // The keys exist by now, so this save has to replace their values in place; appending them again
  // would make the file longer.
  ASSERT_TRUE(rec::SaveMotionSettings(back, 5));
  EXPECT_EQ(read(rec::kCameraIni), before);
  // Camera numbers end at 64, and the writer reports a number past that as a failure.
  EXPECT_FALSE(rec::SaveMotionSettings(c_, 65));
}

TEST_F(ConfigTest, CellMasksInStatusTxt) {
  const std::string status = rec::StatusFilePath();
  // A mask is 24 rows of 32 cells, one number per row with bit c for column c. -1 sets all 32
  // bits, 5 sets columns 0 and 2, and $80000000 sets column 31.
  ASSERT_TRUE(plat::replace_file_atomic(status, "[StatusRetain 2]\r\nRow1=-1\r\nRow24=5\r\n[VideoMask 2]\r\nRow3=$80000000\r\n"));
  rec::LoadCellMasks(c_);
  const auto& m = c_.cameras[2].MotionArea;
  for (int col = 0; col < 32; ++col) EXPECT_EQ(m[size_t(col)], 1);
  // Row2 has no key in the file, and a missing row reads as empty.
  EXPECT_EQ(m[32], 0);
  EXPECT_EQ(m[23 * 32 + 0], 1);
  EXPECT_EQ(m[23 * 32 + 1], 0);
  EXPECT_EQ(m[23 * 32 + 2], 1);
  // Row r starts at cell (r - 1) * 32, so column 31 of Row3 is cell 2 * 32 + 31 = 95.
  EXPECT_EQ(c_.cameras[2].VideoMask[2 * 32 + 31], 1);
  EXPECT_EQ(std::count(c_.cameras[2].VideoMask.begin(), c_.cameras[2].VideoMask.end(), 1), 1);

  // Only bytes of exactly 1 are written; bit 31 makes a negative row.
  ASSERT_TRUE(plat::delete_file(status));
  rec::CellMask cells{};
  cells[31] = 1;
  cells[0] = 2;
  // Cell 36 is column 4 of the second row, so Row2 is 1 << 4 = 16.
  cells[32 + 4] = 1;
  c_.cameras[4].MotionArea = cells;
  c_.cameras[4].VideoMask = rec::CellMask{};
  ASSERT_TRUE(rec::SaveMotionArea(c_, 4));
  std::string expected = "[StatusRetain 4]\r\nRow1=-2147483648\r\nRow2=16\r\n";
  // Empty rows are written out too, so a save also clears rows that an earlier mask had set.
  for (int r = 3; r <= 24; ++r) expected += "Row" + std::to_string(r) + "=0\r\n";
  EXPECT_EQ(read(status), expected);
  rec::Configuration back;
  rec::LoadCellMasks(back);
  // The cell holding 2 was written as a clear bit, so it comes back as 0 and the expected mask has
  // to follow.
  cells[0] = 0;
  EXPECT_EQ(back.cameras[4].MotionArea, cells);
  ASSERT_TRUE(rec::SaveVideoMask(c_, 4));
  EXPECT_NE(read(status).find("[VideoMask 4]\r\nRow1=0\r\n"), std::string::npos);
}

TEST_F(ConfigTest, StatusRetainReadsOnlyValidKeptState) {
  // mode is the mode expected after loading, and words_kept tells whether MonitorCamera has a
  // value at all.
  struct Case {
    std::string text;
    bool option;
    uint8_t mode;
    bool words_kept;
  };
  // A word is four hex digits, low byte first: 0180 is 0x8001, camera 1 with the top bit set. Mode
  // 1 needs one word and mode 2 needs four, with different cameras from 1 to 64. A bad list drops
  // the words but keeps the mode, whereas a bad mode drops both.
  const Case cases[] = {
      {"MonitorMode=9\r\nMonitorCamera=0180\r\n", true, 0, false},
      {"MonitorMode=0\r\n", true, 0, false},
      {"MonitorMode=2\r\nMonitorCamera=018002000300\r\n", true, 2, false},          // three words
      {"MonitorMode=2\r\nMonitorCamera=01800200030004000\r\n", true, 2, false},     // an odd digit
      {"MonitorMode=2\r\nMonitorCamera=0180020003000400\r\n", true, 2, true},
      {"MonitorMode=2\r\nMonitorCamera=0180020003000100\r\n", true, 2, false},      // camera 1 twice
      {"MonitorMode=2\r\nMonitorCamera=0180020003004100\r\n", true, 2, false},      // camera 65
      {"MonitorMode=1\r\nMonitorCamera=0000\r\n", true, 1, false},                  // camera 0
      {"MonitorMode=1\r\nMonitorCamera=4080\r\n", true, 1, true},
      {"MonitorMode=2\r\nMonitorCamera=0180020003000400\r\n", false, 0, false},     // option off
  };
  for (const auto& c : cases) {
    put(rec::kSystemIni, "[StatusRetain]\r\n" + c.text);
    auto s = rec::LoadStatusRetain(c.option);
    EXPECT_EQ(s.MonitorMode, c.mode) << c.text;
    EXPECT_EQ(s.MonitorCamera.has_value(), c.words_kept) << c.text;
  }
  // RecordCamera holds eight bytes with one bit per camera. Byte 1 is 01, camera 1; byte 8 is 80,
  // bit 7, camera 7 * 8 + 7 + 1 = 64. The ninth byte, FF, must be ignored.
  put(rec::kSystemIni,
      "[StatusRetain]\r\nMonitorMode=1\r\nFullScreen=1\r\nSEQ=1\r\nRecordCamera=0100000000000080FF\r\n"
      "MonitorCamera=0780\r\n");
  auto s = rec::LoadStatusRetain(true);
  EXPECT_TRUE(s.FullScreen);
  EXPECT_TRUE(s.SEQ);
  EXPECT_EQ(*s.MonitorCamera, std::vector<uint16_t>{0x8007});
  std::vector<int> on;
  for (int cam = 1; cam <= 64; ++cam)
    if (s.RecordCamera[size_t(cam)]) on.push_back(cam);
  EXPECT_EQ(on, (std::vector<int>{1, 64}));
}

TEST_F(ConfigTest, StatusRetainWriterIsByteExact) {
  rec::StatusRetainNow now;
  now.MonitorMode = 2;
  now.SEQ = true;
  now.FullScreen = false;
  // The flag decides the top bit of the word: {1, true} becomes 0x8001, and {0x8002, false} loses
  // the bit it came with. 0x7FF is the exception and stays 0x07FF even with the flag true.
  now.panes = {{1, true}, {0x8002, false}, {0x7FF, true}, {3, true}};
  now.ManualOn[1] = now.ManualOn[9] = now.ManualOn[64] = true;
  std::vector<uint16_t> words;
  // Each item number writes one key. The file does not exist yet, so the keys end up in item
  // order, and item 3 is MonitorCamera.
  for (int item = 1; item <= 5; ++item) ASSERT_TRUE(rec::SaveStatusRetain(item, now, &words));
  EXPECT_FALSE(rec::SaveStatusRetain(6, now));
  EXPECT_EQ(words, (std::vector<uint16_t>{0x8001, 0x0002, 0x07FF, 0x8003}));
  // Words go out low byte first, so 0x07FF is FF07. Cameras 1 and 9 are bit 0 of the first two
  // bytes, and camera 64 is the top bit of the eighth.
  EXPECT_EQ(read(rec::kSystemIni),
            "[StatusRetain]\r\nMonitorMode=2\r\nSEQ=1\r\nMonitorCamera=01800200FF070380\r\n"
            "RecordCamera=0101000000000080\r\nFullScreen=0\r\n");
  now.panes.clear();
  ASSERT_TRUE(rec::SaveStatusRetain(3, now));
  // The default "x" would come back if the key were gone; an empty result shows that the key is
  // still there with no value.
  EXPECT_EQ(plat::get_private_profile_string("StatusRetain", "MonitorCamera", "x", rec::kSystemIni), "");
}

TEST_F(ConfigTest, VidHostSection) {
  auto v = rec::LoadVidHostSettings();
  EXPECT_EQ(v.RegistryServer, "ERROR");
  EXPECT_EQ(v.Recompress, 1);
  put(rec::kSystemIni, "[VidHost]\r\nRegistry=1\r\nRegistryServer=192.168.100.200.300.400\r\nReCompress=0\r\n");
  v = rec::LoadVidHostSettings();
  EXPECT_EQ(v.Registry, 1);
  // The 23 characters in the file come back as the first 19.
  EXPECT_EQ(v.RegistryServer, "192.168.100.200.300");
  EXPECT_EQ(v.Recompress, 0);
}

TEST_F(ConfigTest, ReloadsArePublishedWholeWhileTheRecordingThreadReads) {
  // Two camera files whose every camera differs; a reader checks that each
  // snapshot is entirely one or the other (or an in-memory generation).
  auto file_of = [](int v) {
    std::string t;
    for (int n = 1; n <= 64; ++n)
      t += "[Camera_" + std::to_string(n) + "]\r\nSensitivity=" + std::to_string(v) + "\r\nDyncDelay=" +
           std::to_string(v) + "\r\nCameraTitle=T" + std::to_string(v) + "\r\n";
    return t;
  };
  rec::ConfigStore store;
  // Seeding before the reader starts matters: the default titles are "Camera n", which the reader
  // would count as a mixed snapshot.
  store.update([](rec::Configuration& c) {
    for (auto& cam : c.cameras) cam.Sensitivity = cam.DyncDelay = 10, cam.CameraTitle = "T10";
  });
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, seen{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // The snapshot is taken once per pass and used for all 64 cameras; fetching it inside the
      // loop could compare cameras of two generations.
      auto snap = store.snapshot();
      const auto& first = snap->cameras[1];
      for (int n = 1; n <= 64; ++n) {
        const auto& cam = snap->cameras[size_t(n)];
        // The three values of a camera are tied to one number and each camera to the first, so a
        // mix within a record or between records is caught.
        if (cam.Sensitivity != first.Sensitivity || cam.DyncDelay != cam.Sensitivity ||
            cam.CameraTitle != "T" + std::to_string(cam.Sensitivity))
          ++bad;
      }
      ++seen;
    }
  });
  // The files alternate 30, 20, 30, 20, so each load changes every camera. Both numbers lie within
  // the loader's limits and arrive uncorrected.
  for (int i = 0; i < 4; ++i) {
    put(rec::kCameraIni, file_of(i % 2 ? 20 : 30));
    store.update([](rec::Configuration& c) { rec::LoadCameraSettings(c); });
  }
  for (int g = 0; g < 500; ++g)
    store.update([g](rec::Configuration& c) {
      // v runs from 10 to 149, which fits the byte of DyncDelay; a larger number would be cut and
      // break the reader's comparison.
      const int v = 10 + g % 140;
      for (auto& cam : c.cameras) cam.Sensitivity = uint16_t(v), cam.DyncDelay = uint8_t(v), cam.CameraTitle = "T" + std::to_string(v);
    });
  while (seen.load() < 10) std::this_thread::yield();
  stop = true;
  // The reader must be joined before the body ends, because destroying a joinable std::thread
  // terminates the program. An ASSERT in this body between the thread's start and this line would
  // carry that risk.
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  // One seeding update, four file loads and 500 changes in memory: 1 + 4 + 500 = 505.
  EXPECT_EQ(store.generation(), 505u);
}

}  // namespace
