// The options window, opened by "Option" on the real main window: every key
// of "Alarm_Option.Ini" saved by "Ok" and read again at the next start;
// "Cancel" and Esc change nothing; the WAV controls follow the sound choice
// and the machine's wave-out device.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "bellwatch/ui/options_window.h"
#include "fixture.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/msgbox.h"
#include "platform/testing/children.h"

using namespace bwtest;
namespace fs = std::filesystem;

namespace {

// A click on the box of a radio button or check box (its text may not
// reach the middle of a wide control).
void tick(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(7, b->height() / 2)); }

// Types a text key by key, as a hand with an input method types what has no
// key of its own (Chinese).
void type_text(QWidget* w, const QString& text) {
  for (const QChar ch : text) {
    if (ch.unicode() < 0x80) QTest::keyClicks(w, QString(ch));
    else QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

// A short PCM WAV file the alarm can play.
void write_wav(const fs::path& file) {
  fs::create_directories(file.parent_path());
  const std::vector<uint8_t> pcm(800, 0);
  std::ofstream(file, std::ios::binary) << plat::make_wav(plat::WaveFormat{}, pcm);
}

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
  // Chooses the WAV sound, types `typed` as its file and clicks "Ok": the
  // message boxes that showed. The window stays open, the text as typed, when
  // `refused`.
  std::vector<std::string> ok_with_sound_file(const std::string& typed, bool refused) {
    std::vector<std::string> boxes;
    plat::set_message_box_answerer([&](std::string_view text, std::string_view, unsigned) {
      boxes.emplace_back(text);
      return plat::IDOK;
    });
    with_options([&](ui::OptionsWindow& o) {
      tick(o.speech());
      o.wav_edit()->clear();
      type_text(o.wav_edit(), QString::fromStdString(typed));
      QTest::mouseClick(o.ok_button(), Qt::LeftButton);
      EXPECT_EQ(o.isVisible(), refused);
      if (refused) {
        EXPECT_EQ(o.wav_edit()->text().toStdString(), typed);
      }
    });
    plat::set_message_box_answerer({});
    return boxes;
  }
};

TEST_F(BellwatchOptions, OkSavesEveryKeyAndTheNextStartReadsThemAll) {
  write_wav(root.path() / "D" / "Sounds" / "Bell.wav");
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

// A new site's root has no Windows folder yet: "Ok" makes it and writes the
// file, and the next start reads the options back.
TEST_F(BellwatchOptions, OkInARootWithoutTheWindowsFolderWritesTheFile) {
  fs::remove_all(root.path() / "C" / "Windows");
  open();
  with_options([&](ui::OptionsWindow& o) {
    tick(o.only_show());
    QTest::mouseClick(o.ok_button(), Qt::LeftButton);
    EXPECT_FALSE(o.isVisible());
  });
  EXPECT_EQ(vqltest::read_text(ini()),
            "[ALARM]\r\nAuto_Link=0\r\nPlay_Alarm_Audio=0\r\nAlarm_Audio_File=\r\nCAN_SEND=0\r\nSEND_WINS=-\r\n");
  w.reset();
  open();
  EXPECT_FALSE(rx().options().Auto_Link);
}

// A new site's root holds only platform.ini: "Ok" makes the drive's folder
// and the Windows folder, writes the file, and the next start reads the
// options back.
TEST_F(BellwatchOptions, OkInARootHoldingOnlyPlatformIniWritesTheFile) {
  fs::remove_all(root.path() / "C");
  std::ofstream(root.path() / "platform.ini") << "[Drives]\r\nD=Fixed\r\n";
  open();
  with_options([&](ui::OptionsWindow& o) {
    tick(o.only_show());
    tick(o.blocking());
    QTest::mouseClick(o.ok_button(), Qt::LeftButton);
    EXPECT_FALSE(o.isVisible());
  });
  EXPECT_EQ(vqltest::read_text(ini()),
            "[ALARM]\r\nAuto_Link=0\r\nPlay_Alarm_Audio=0\r\nAlarm_Audio_File=\r\nCAN_SEND=1\r\nSEND_WINS=-\r\n");
  w.reset();
  open();
  EXPECT_FALSE(rx().options().Auto_Link);
  EXPECT_TRUE(rx().options().CAN_SEND);
}

// Where the file cannot be written, "Ok" says so with the system's reason and
// the window stays open with the user's choices; nothing is taken.
TEST_F(BellwatchOptions, OkThatCannotWriteTheFileSaysWhyAndStaysOpen) {
  struct Case {
    const char* what;
    std::function<void()> block;
    const char* reason;
  } cases[] = {
      {"a folder where the file should be", [&] { fs::create_directories(ini()); }, "Is a directory"},
      {"a file where the Windows folder should be",
       [&] {
         fs::remove_all(root.path() / "C" / "Windows");
         std::ofstream(root.path() / "C" / "Windows") << "x";
       },
       "Not a directory"},
      {"a file where the drive's folder should be",
       [&] {
         fs::remove_all(root.path() / "C");
         std::ofstream(root.path() / "C") << "x";
       },
       "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root.path() / "C");
    fs::create_directories(root.path() / "C" / "Windows");
    c.block();
    std::vector<std::string> boxes;
    plat::set_message_box_answerer([&](std::string_view text, std::string_view caption, unsigned) {
      boxes.push_back(std::string(caption) + ": " + std::string(text));
      return plat::IDOK;
    });
    open();
    with_options([&](ui::OptionsWindow& o) {
      tick(o.only_show());
      QTest::mouseClick(o.ok_button(), Qt::LeftButton);
      EXPECT_TRUE(o.isVisible());
      EXPECT_TRUE(o.only_show()->isChecked());
    });
    plat::set_message_box_answerer({});
    EXPECT_EQ(boxes, (std::vector<std::string>{"Alarm Recive Option: The options could not be saved to "
                                               "C:\\Windows\\Alarm_Option.Ini: " +
                                               std::string(c.reason) + "."}));
    EXPECT_TRUE(rx().options().Auto_Link);
    w.reset();
  }
}

// A WAV file typed into the edit is checked at "Ok" as Browse checks a chosen
// one: a path on the site's drives is kept as its Windows path; one outside
// them (a host path, another computer's share, a link that leads out) or
// without a drive is refused with the reason, and the window stays open. So
// is a file that is not there, or is no WAV file the alarm can play.
TEST_F(BellwatchOptions, ATypedWaveFileIsCheckedAtOk) {
  const fs::path elsewhere = root.path().parent_path() / ("bellwatch-typed-" + std::to_string(::getpid()));
  write_wav(elsewhere / "Bell.wav");
  write_wav(root.path() / "C" / "Sounds" / "Bell.wav");
  write_wav(root.path() / "C" / "Sounds" / "报警.wav");
  write_wav(root.path() / "D" / "Removable" / "Bell.wav");
  std::ofstream(root.path() / "C" / "Sounds" / "Notes.wav") << "a text named like a sound";
  // A WAV file of another coding than PCM (format tag 2).
  std::string adpcm = plat::make_wav(plat::WaveFormat{}, std::vector<uint8_t>(800, 0));
  adpcm[20] = 2;
  std::ofstream(root.path() / "C" / "Sounds" / "Adpcm.wav", std::ios::binary) << adpcm;
  fs::create_directory_symlink(elsewhere, root.path() / "C" / "Away");
  const std::string root_text = root.path().string();
  const std::string outside_tail =
      "\nlies outside the drives of this site (" + root_text + "): the alarm could not play it. Choose a WAV "
      "file on one of the drives.";
  struct Case {
    std::string typed;
    std::string kept;    // "" when refused
    std::string reason;  // the message when refused
  } cases[] = {
      {"C:\\Sounds\\Bell.wav", "C:\\Sounds\\Bell.wav", ""},
      {"c:/sounds/报警.wav", "c:\\sounds\\报警.wav", ""},
      {"D:\\Removable\\Bell.wav", "D:\\Removable\\Bell.wav", ""},
      {(root.path() / "C" / "Sounds" / "Bell.wav").string(), "C:\\Sounds\\Bell.wav", ""},
      {(elsewhere / "Bell.wav").string(), "", (elsewhere / "Bell.wav").string() + outside_tail},
      {"\\\\server\\share\\Bell.wav", "", "\\\\server\\share\\Bell.wav" + outside_tail},
      {"C:\\Away\\Bell.wav", "", "C:\\Away\\Bell.wav" + outside_tail},
      {"C:\\Sounds\\..\\..\\Bell.wav", "", "C:\\Sounds\\..\\..\\Bell.wav\nis not a valid file name: the alarm could not find it."},
      {"Bell.wav", "",
       "Bell.wav\nis not the full path of a file on one of the drives of this site (such as "
       "C:\\Sounds\\Bell.wav): the alarm could not find it."},
      {"C:\\Sounds\\Bel.wav", "", "C:\\Sounds\\Bel.wav\ndoes not exist: the alarm could not find it."},
      {"C:\\Sounds\\门铃.wav", "", "C:\\Sounds\\门铃.wav\ndoes not exist: the alarm could not find it."},
      {"C:\\Sounds", "", "C:\\Sounds\nis a folder, not a WAV file: the alarm could not play it."},
      {(root.path() / "C" / "Sounds" / "Gone.wav").string(), "",
       (root.path() / "C" / "Sounds" / "Gone.wav").string() + "\ndoes not exist: the alarm could not find it."},
      {"C:\\Sounds\\Notes.wav", "", "C:\\Sounds\\Notes.wav\nis not a PCM WAV file: the alarm could not play it."},
      {"C:\\Sounds\\Adpcm.wav", "", "C:\\Sounds\\Adpcm.wav\nis not a PCM WAV file: the alarm could not play it."},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string before = rx().options().Alarm_Audio_File;
    const std::vector<std::string> boxes = ok_with_sound_file(c.typed, c.kept.empty());
    if (c.kept.empty()) {
      EXPECT_EQ(boxes, std::vector<std::string>{c.reason});
      EXPECT_EQ(rx().options().Alarm_Audio_File, before);
      EXPECT_EQ(plat::get_private_profile_string("ALARM", "Alarm_Audio_File", "", "Alarm_Option.Ini"), before);
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(rx().options().Alarm_Audio_File, c.kept);
      EXPECT_EQ(plat::get_private_profile_string("ALARM", "Alarm_Audio_File", "", "Alarm_Option.Ini"), c.kept);
    }
  }
  // With the beep chosen the file is not played, and what the edit holds is
  // kept as it stands.
  with_options([&](ui::OptionsWindow& o) {
    tick(o.beep());
    QTest::mouseClick(o.ok_button(), Qt::LeftButton);
    EXPECT_FALSE(o.isVisible());
  });
  EXPECT_FALSE(rx().options().Play_Alarm_Audio);
  fs::remove_all(elsewhere);
}

// Browse: a WAV file on one of the site's drives is kept as its Windows path
// (and sounds); one elsewhere on the host is refused with the reason, and
// the edit keeps what it had.
TEST_F(BellwatchOptions, BrowseKeepsAFileOnTheSitesDrivesAndRefusesOneElsewhere) {
  const fs::path inside = root.path() / "C" / "Sounds" / "Bell.wav";
  write_wav(inside);
  const fs::path outside = root.path().parent_path() / ("bellwatch-outside-" + std::to_string(::getpid()) + ".wav");
  std::ofstream(outside) << "RIFF";
  std::vector<std::string> boxes;
  plat::set_message_box_answerer([&](std::string_view text, std::string_view, unsigned) {
    boxes.emplace_back(text);
    return plat::IDOK;
  });
  open();
  // Chooses `file` in the open-file dialog that Browse shows: its whole
  // path typed into the dialog's file name field, as a hand types it, and
  // the dialog's own accept, as its Open button. (selectFile leaves that
  // field alone once it has the keyboard focus, and an accept with an empty
  // field does nothing: so the field is filled, and again until it closes.)
  auto choose = [&](ui::OptionsWindow& o, const fs::path& file) {
    bool answered = false;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dlg) return;
      auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
      if (!name) {
        ADD_FAILURE() << "the open-file dialog has no file name field";
        dlg->reject();
        return;
      }
      answered = true;
      name->setText(QString::fromStdString(file.string()));
      static_cast<QDialog*>(dlg)->accept();
    });
    answer.start();
    QTest::mouseClick(o.browse_button(), Qt::LeftButton);
    answer.stop();
    EXPECT_TRUE(answered);
  };
  with_options([&](ui::OptionsWindow& o) {
    tick(o.speech());
    choose(o, inside);
    EXPECT_EQ(o.wav_edit()->text(), "C:\\Sounds\\Bell.wav");
    EXPECT_TRUE(boxes.empty());
    choose(o, outside);
    EXPECT_EQ(o.wav_edit()->text(), "C:\\Sounds\\Bell.wav");
    QTest::mouseClick(o.ok_button(), Qt::LeftButton);
  });
  plat::set_message_box_answerer({});
  fs::remove(outside);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], outside.string() + "\nlies outside the drives of this site (" + root.path().string() +
                          "): the alarm could not play it. Choose a WAV file on one of the drives.");
  EXPECT_EQ(rx().options().Alarm_Audio_File, "C:\\Sounds\\Bell.wav");
  EXPECT_TRUE(plat::file_exists(rx().options().Alarm_Audio_File));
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

// Standard error of this process while `run` runs, as the program writes it.
std::string stderr_of(const std::function<void()>& run, const fs::path& file) {
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  run();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return vqltest::read_text(file);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An options file that stands there but cannot give its options is said once,
// on standard error and in the window, with what the options fell back to
// (forwarding among them); alarms are handled on those options. The good
// file forwards, and says nothing. "Ok" writes a sound file in place of an
// empty one, and the window's line goes.
TEST_F(BellwatchOptions, ADamagedOptionsFileIsSaidOnceWithWhatTheOptionsFallBackTo) {
  const std::string fallback = "; the options are at their defaults: auto connect on, the beep, and alarms are not forwarded";
  const std::string good = "[ALARM]\r\nAuto_Link=0\r\nCAN_SEND=1\r\nSEND_WINS=-\r\n";
  const struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string said;  // after the file's name; "" for none
  } cases[] = {
      {"empty", [](const fs::path& f) { std::ofstream{f}; }, "is empty"},
      {"garbage",
       [](const fs::path& f) {
         std::mt19937 rng(105);
         std::string bytes(4096, '\0');
         for (char& c : bytes) c = char(rng());
         std::ofstream(f, std::ios::binary) << bytes;
       },
       "holds no section [ALARM]"},
      {"120 MB",
       [&](const fs::path& f) {
         std::ofstream(f, std::ios::binary) << good;
         fs::resize_file(f, uint64_t(120) << 20);
       },
       "is 125829120 bytes, more than a settings file holds (" + std::to_string(plat::kMaxSettingsFileBytes) + ")"},
      {"a pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "is not a regular file"},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "is a folder, not a settings file"},
      {"good", [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << good; }, ""},
  };
  const fs::path forwarded = root.path() / "C" / "User_Pass.Dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ini());
    fs::remove(forwarded);
    ASSERT_NO_FATAL_FAILURE(c.make(ini()));
    const std::string err = stderr_of([&] { open(); }, root.path() / "stderr.txt");
    ASSERT_TRUE(w);
    const std::string line = c.said.empty() ? "" : "C:\\Windows\\Alarm_Option.Ini " + c.said + fallback;
    size_t logged = 0;
    for (auto& l : rx().log()) logged += count_of(l, "Alarm_Option.Ini");
    if (line.empty()) {
      EXPECT_EQ(count_of(err, "Alarm_Option.Ini"), 0u) << err;
      EXPECT_EQ(logged, 0u);
      EXPECT_TRUE(w->notice()->isHidden());
    } else {
      EXPECT_EQ(count_of(err, "bellwatch: " + line + "\n"), 1u) << err;
      EXPECT_EQ(count_of(err, "Alarm_Option.Ini"), 1u) << err;
      EXPECT_EQ(logged, 1u);
      EXPECT_FALSE(w->notice()->isHidden());
      EXPECT_EQ(w->notice()->text().toStdString(), line);
    }
    // A record: forwarded on the good file's options only.
    auto s = sender();
    send_all(s, record(alarm(1, "10.0.0.5")));
    ASSERT_TRUE(pump_until([&] { return history_rows() == 1; }));
    EXPECT_EQ(fs::exists(forwarded), line.empty());
    if (std::string(c.what) == "empty") {
      with_options([&](ui::OptionsWindow& o) { QTest::mouseClick(o.ok_button(), Qt::LeftButton); });
      EXPECT_TRUE(w->notice()->isHidden());
      EXPECT_TRUE(plat::IniFile("Alarm_Option.Ini").section_exists("ALARM"));
    }
    w.reset();
  }
}

// The peak memory of this process, in kilobytes.
long peak_kb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A sound file is checked at "Ok" by its header alone: a WAV file of 1 GB (its
// samples a hole in the file) is refused as larger than an alarm sound
// holds, and memory stays flat; one of 48 MB is taken; one whose header
// promises more samples than the file holds is no WAV file.
TEST_F(BellwatchOptions, ASoundFileIsCheckedByItsHeaderAndAHugeOneRefused) {
  const fs::path sounds = root.path() / "C" / "Sounds";
  fs::create_directories(sounds);
  // A PCM header whose samples run to the end of a file of `bytes`.
  auto sparse_wav = [&](const char* name, uint64_t bytes, uint64_t file_bytes) {
    std::string head = plat::make_wav(plat::WaveFormat{}, std::vector<uint8_t>{});
    const uint32_t data = uint32_t(bytes - head.size());
    for (int i = 0; i < 4; ++i) head[40 + i] = char((data >> (8 * i)) & 0xFF);
    const uint32_t riff = uint32_t(bytes - 8);
    for (int i = 0; i < 4; ++i) head[4 + i] = char((riff >> (8 * i)) & 0xFF);
    std::ofstream(sounds / name, std::ios::binary) << head;
    fs::resize_file(sounds / name, file_bytes);
  };
  sparse_wav("Huge.wav", uint64_t(1) << 30, uint64_t(1) << 30);
  sparse_wav("Long.wav", uint64_t(48) << 20, uint64_t(48) << 20);
  sparse_wav("Cut.wav", uint64_t(1) << 20, 4096);
  const struct Case {
    std::string typed, box;  // box "" when taken
  } cases[] = {
      {"C:\\Sounds\\Huge.wav", "C:\\Sounds\\Huge.wav\nis larger than 64 MB, more than an alarm sound holds: the alarm could not play it."},
      {"C:\\Sounds\\Long.wav", ""},
      {"C:\\Sounds\\Cut.wav", "C:\\Sounds\\Cut.wav\nis not a PCM WAV file: the alarm could not play it."},
  };
  open();
  const long before = peak_kb();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::vector<std::string> boxes = ok_with_sound_file(c.typed, !c.box.empty());
    EXPECT_EQ(boxes, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
    if (c.box.empty()) {
      EXPECT_EQ(rx().options().Alarm_Audio_File, c.typed);
    }
  }
  // Flat: far less than the smallest of the files was taken.
  EXPECT_LT(peak_kb() - before, 16 * 1024);
}

}  // namespace
