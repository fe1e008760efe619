// File > Open on the fuller build's real binary: with a camera and day
// chosen, Ctrl+O shows the open dialog over the main window in that day's
// folder; the recording's name typed into it and Enter play the recording of
// the recorder's writer on the selected channel, as a played row is opened
// (its row's labels shown).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/testing/desktop.h"
#include "reeldesk/tests/desktop_builds.h"
#include "reeldesk/tests/desktop_recording.h"

namespace vqltest {
namespace {

QRect rect_of(const Desktop& desk, XWindow w, const std::string& name) {
  for (const auto& c : desk.controls(w))
    if (c.is(name)) return c.rect;
  return {};
}

std::string text_of(const Desktop& desk, XWindow w, const std::string& name) {
  for (const auto& c : desk.controls(w))
    if (c.is(name)) return c.text;
  return "";
}

// Pixels of the stripe's level in the channel's picture.
int stripe_pixels(const Desktop& desk, XWindow w, const QRect& panel) {
  const QImage img = desk.grab(w).copy(panel);
  int n = 0;
  for (int y = 0; y < img.height(); y += 4)
    for (int x = 0; x < img.width(); x += 4) n += qGray(img.pixel(x, y)) > 180;
  return n;
}

// The open dialog `d` has the keyboard in its name field: `typed` goes
// there in place of what the field holds (the dialog may put the name it
// chose last there while it opens: then the hand selects it all and types
// again), then Enter (the first may go to the field's completion list, as a
// hand finds: it presses again) until the dialog is gone. Call inside
// ASSERT_NO_FATAL_FAILURE.
void open_in_dialog(const Desktop& desk, XWindow d, const std::string& typed) {
  ASSERT_TRUE(desk.ping(d));
  bool there = false;
  for (int i = 0; i < 3 && !there; ++i) {
    ASSERT_TRUE(desk.key(d, "ctrl+a"));
    ASSERT_TRUE(desk.type(typed));
    there = wait_until([&] { return text_of(desk, d, "fileNameEdit") == typed; }, std::chrono::seconds(15));
  }
  ASSERT_TRUE(there) << text_of(desk, d, "fileNameEdit");
  bool closed = false;
  for (int i = 0; i < 3 && !closed; ++i) {
    ASSERT_TRUE(desk.key(d, "Return"));
    closed = desk.wait_closed(d, std::chrono::seconds(10));
  }
  ASSERT_TRUE(closed);
}

using PlaybackOpenFile = DesktopTest;

TEST_F(PlaybackOpenFile, CtrlOPlaysTheChosenRecordingOnTheSelectedChannel) {
  root_.make_drive('D');
  const std::string day = "D:\\Vql-Video\\Image\\" + plat::net::computer_name() + "\\Camera 1\\20040506";
  ASSERT_NO_FATAL_FAILURE(record_stripes(day, 235, 16));
  const XWindow w = start({program_path("reeldesk/reeldesk")}, {.title = "Video Player"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.wait_state(w, [](const WindowState& s) { return s.viewable && s.maximized; }));
  ASSERT_TRUE(desk_.ping(w));
  // The camera and its day chosen (each combo's first entry: one turn of the wheel).
  for (const char* combo : {"VidiconComboBox", "DateComboBox"}) {
    const QRect r = rect_of(desk_, w, combo);
    ASSERT_TRUE(r.isValid()) << combo;
    desk_.click(w, r.center().x(), r.center().y(), 5);
    ASSERT_TRUE(desk_.ping(w));
  }
  ASSERT_TRUE(wait_until([&] { return text_of(desk_, w, "AllFileNumLabel") == "Files: 1"; }));
  ASSERT_TRUE(desk_.key(w, "ctrl+o"));
  const XWindow d = shown_besides(w);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(desk_.transient_for(d), w);
  ASSERT_TRUE(desk_.ping(d));
  // The recording's bare name: found only in the chosen day's folder, where
  // the dialog starts.
  ASSERT_NO_FATAL_FAILURE(open_in_dialog(desk_, d, "S-100000-100002-00050.AVI"));
  ASSERT_TRUE(desk_.ping(w));
  QRect panel;
  ASSERT_TRUE(wait_until([&] { return (panel = rect_of(desk_, w, "ChannelPanel1")).isValid(); }));
  ASSERT_TRUE(wait_until([&] { return stripe_pixels(desk_, w, panel) > 20; })) << "the recording's picture shows";
  EXPECT_EQ(text_of(desk_, w, "AllFileNumLabel"), "Files: 1");
  EXPECT_EQ(text_of(desk_, w, "DateTimeShowPanel"), "2004/05/06 10:00:00");
  EXPECT_EQ(text_of(desk_, w, "DurationPanel"), "00:00:02");
  EXPECT_TRUE(stays(w));
}

// File > Open on each build's real binary, with files the user may point
// at that cannot be played: the build says so in its own language, and
// what another file showed does not stay on the channel.
class PlaybackOpenUnplayable : public DesktopTestWithParam<Build> {
 protected:
  bool solo() const { return std::string(GetParam().program) == "reelsolo"; }
  // Ctrl+O, the host path typed into the dialog's name field, Enter.
  void open_file(XWindow w, const std::filesystem::path& host) {
    ASSERT_TRUE(desk_.activate(w));
    ASSERT_TRUE(desk_.key(w, "ctrl+o"));
    const XWindow d = shown_besides(w);
    ASSERT_NE(d, 0u);
    ASSERT_TRUE(desk_.has_keyboard(d));
    ASSERT_NO_FATAL_FAILURE(open_in_dialog(desk_, d, host.string()));
  }
  // The message box the program shows now: its text, and it is closed by
  // Enter. Call inside ASSERT_NO_FATAL_FAILURE.
  void take_box(XWindow w, const std::string& title, std::string& text) {
    const XWindow box = shown_besides(w);
    ASSERT_NE(box, 0u);
    EXPECT_EQ(desk_.title(box), title);
    for (const auto& c : desk_.controls(box))
      if (c.cls == "QLabel" && !c.text.empty()) text = c.text;
    ASSERT_TRUE(desk_.has_keyboard(box));
    ASSERT_TRUE(desk_.key(box, "Return"));
    ASSERT_TRUE(desk_.wait_closed(box));
  }
};

TEST_P(PlaybackOpenUnplayable, SaysTheFileCannotBeOpenedAndShowsNoPicture) {
  root_.make_drive('D');
  // Ten seconds of a recording: it still plays when the button is looked at.
  ASSERT_NO_FATAL_FAILURE(record_ten_seconds("D:\\Clips", "S-100000-100010-00250.AVI"));
  const std::filesystem::path clips = root_.path() / "D" / "Clips";
  const std::filesystem::path good = clips / "S-100000-100010-00250.AVI";
  {
    std::ofstream(clips / "notes.AVI", std::ios::binary) << "These are notes, not a recording.\r\n";
    std::ofstream(clips / "empty.AVI", std::ios::binary);
    // Three gigabytes with a RIFF head, the rest a hole (it takes no room).
    std::ofstream(clips / "huge.AVI", std::ios::binary).write("RIFF\xf8\xff\xff\xbf" "AVI LIST", 16);
    std::filesystem::resize_file(clips / "huge.AVI", 3ull << 30);
  }
  const XWindow w = start({program_path(std::string("reeldesk/") + GetParam().program)}, {.title = GetParam().title});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  const QRect play = rect_of(desk_, w, "PlaySpeedButton");
  ASSERT_TRUE(play.isValid());
  const QImage play_shows_play = desk_.grab(w).copy(play);
  const std::string cannot_open = solo() ? "不能打开指定的文件！" : "The specified file can not be opened!";
  for (const char* bad : {"notes.AVI", "empty.AVI", "huge.AVI"}) {
    SCOPED_TRACE(bad);
    // A recording plays first: its picture shows, the button offers Pause.
    ASSERT_NO_FATAL_FAILURE(open_file(w, good));
    QRect panel;
    ASSERT_TRUE(wait_until([&] { return (panel = rect_of(desk_, w, "ChannelPanel1")).isValid(); }));
    ASSERT_TRUE(wait_until([&] { return stripe_pixels(desk_, w, panel) > 20; })) << "the recording's picture shows";
    ASSERT_TRUE(wait_until([&] { return desk_.grab(w).copy(play) != play_shows_play; }));
    // Then the file that cannot be played.
    ASSERT_NO_FATAL_FAILURE(open_file(w, clips / bad));
    std::string said;
    ASSERT_NO_FATAL_FAILURE(take_box(w, "Error", said));
    EXPECT_EQ(said, cannot_open);
    ASSERT_TRUE(desk_.ping(w));
    EXPECT_EQ(stripe_pixels(desk_, w, rect_of(desk_, w, "ChannelPanel1")), 0) << "the earlier picture stayed";
    EXPECT_TRUE(desk_.grab(w).copy(play) == play_shows_play) << "the button does not offer Play";
  }
  EXPECT_EQ(std::filesystem::file_size(clips / "huge.AVI"), 3ull << 30);
  EXPECT_TRUE(stays(w));
}

// A file outside the site's drives is refused in the build's language.
TEST_P(PlaybackOpenUnplayable, AFileOutsideTheDrivesIsRefusedInTheBuildsLanguage) {
  const std::filesystem::path outside =
      std::filesystem::temp_directory_path() / ("reeldesk-outside-" + std::to_string(::getpid()) + ".AVI");
  std::ofstream(outside, std::ios::binary) << "x";
  const XWindow w = start({program_path(std::string("reeldesk/") + GetParam().program)}, {.title = GetParam().title});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(desk_.ping(w));
  ASSERT_NO_FATAL_FAILURE(open_file(w, outside));
  std::string said;
  ASSERT_NO_FATAL_FAILURE(take_box(w, desk_.title(w), said));
  std::filesystem::remove(outside);
  // The file's path, then the site's root in the build's own words.
  const std::string head = outside.filename().string() + "\n" +
                           (solo() ? "不在本站点的驱动器之内（" : "lies outside the drives of this site (");
  const std::string tail = solo() ? "），无法播放。" : "): it cannot be played.";
  EXPECT_NE(said.find(head), std::string::npos) << said;
  EXPECT_TRUE(said.size() > tail.size() && said.compare(said.size() - tail.size(), tail.size(), tail) == 0) << said;
  EXPECT_TRUE(stays(w));
}

INSTANTIATE_TEST_SUITE_P(Builds, PlaybackOpenUnplayable, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace vqltest
