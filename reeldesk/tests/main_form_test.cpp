// The playback window on Qt's offscreen platform: a recording made with the
// recorder's writer is opened and played, a snapshot is taken and printed to
// a PDF file, checked with pdftotext and a page image (pdftoppm).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/process_events.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "reeldesk/tests/recording_fixture.h"
#include "tools/mzq4gen/mzq4_writer.h"
#include "reeldesk/repair/avi_index.h"
#include "reeldesk/ui/dialogs.h"
#include "reeldesk/ui/main_form.h"

namespace reeldesk {
namespace {

// The two kinds of recording the window snapshots differently: the
// recorder's AVI files (through the frame library) and stream files of the
// player library (its display callback writes the next picture it shows).
enum class Kind { RecorderAvi, StreamFile };
// The fixture keeps no state; its parameter only decides how the test body makes the file, so
// every check after that holds for both kinds.
class MainForm : public ::testing::TestWithParam<Kind> {};

TEST_P(MainForm, SnapshotOfARecordingIsSavedAndPrintedToPdf) {
  // The skip comes before any folder or window exists, so a machine without the tools leaves
  // nothing half done.
  if (!vqltest::have_program("pdftotext") || !vqltest::have_program("pdftoppm"))
    GTEST_SKIP() << "poppler-utils are not installed (tools/install-deps)";
  vqltest::TempRoot root;
  root.make_drive('D');
  // The folder parts below Image are the server, the camera and the day; the three choices made
  // later ("PC", "Camera 1", "2004/05/06") must match them, or no row is listed.
  const std::string day = "D:\\Vql-Video\\Image\\PC\\Camera 1\\20040506";
  ASSERT_TRUE(plat::create_directories(day));
  if (GetParam() == Kind::RecorderAvi) {
    const auto pics = reeltest::encode_pictures(100);
    aviformat::AviWriter w;
    w.prepare(true, false, 352, 288, 8000, true);
    ASSERT_EQ(w.open(day + "\\S-123456-123500-00100.AVI"), 1);
    // Pictures are numbered from 1 for the writer, while the vector counts from 0.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(reeltest::add_picture(w, pics[size_t(i)], i + 1));
    ASSERT_EQ(w.close(), 1);
  } else {
    mzq4gen::GenOptions o;
    o.blocks = 100;
    o.encode = true;
    std::string bytes;
    mzq4gen::generate(o, bytes);
    // The stream file gets the same .AVI name as the recorder's file, so the name does not tell
    // the two kinds apart.
    ASSERT_TRUE(reeltest::write_bytes(day + "\\S-123456-123500-00100.AVI", bytes));
  }
  vqltest::qt_app();
  plat::qt::MessagePump pump;
  {
    // The form lives in an inner scope and is destroyed while the pump and the temporary drive
    // still exist.
    ui::TMainForm form(Build::Full, {"Reeldesk"});
    form.resize(1024, 768);
    form.show();
    PlaybackMain& m = form.logic();
    m.choice.ChooseServer("PC");
    m.choice.ChooseCamera("Camera 1");
    m.choice.ChooseDate("2004/05/06");
    m.choice.SelectRow(1);
    m.transport.OpenOneSpeedButtonClick();
    EXPECT_EQ(m.unit.GetChannelPlayState(1), 2);
    QElapsedTimer t;
    t.start();
    while (m.picture(1).count < 10 && t.elapsed() < 20000) plat::qt::process_events_for(50);
    // The loop before ends on ten pictures or after 20 seconds; this check tells the two apart, so
    // a stalled player fails here.
    ASSERT_GE(m.picture(1).count, 10u);
    ASSERT_TRUE(m.snapshots.ShootSpeedButtonClick());
    EXPECT_EQ(m.ChannelVideoMode[1], 0);
    EXPECT_EQ(m.unit.GetChannelPlayState(1), 1) << "taking a snapshot pauses the channel";
    QImage snap(QString::fromStdString(plat::host_path(m.snapshots.SnapshotFile(1))->string()));
    ASSERT_FALSE(snap.isNull());
    EXPECT_EQ(snap.width(), 352);
    // Saving: the suggested name and the copy with a .bmp extension.
    m.DispTime = "12:34:56";
    // The date is written month, day, two-digit year: 2004/05/06 becomes 050604.
    EXPECT_EQ(m.snapshots.SnapshotSaveSuggestion(), "Camera 1-050604-123456.bmp");
    ASSERT_TRUE(m.snapshots.SaveSnapshotAs("D:\\saved.jpg"));
    EXPECT_TRUE(plat::file_exists("D:\\saved.bmp"));
    // Printing to PDF.
    const std::string pdf = (root.path() / "report.pdf").string();
    ASSERT_TRUE(form.PrintSnapshotToPdf(QString::fromStdString(pdf)));
    const std::string text = vqltest::run_program({"pdftotext", pdf, "-"}).output;
    EXPECT_NE(text.find("Camera 1"), std::string::npos) << text;
    EXPECT_NE(text.find("2004/05/06"), std::string::npos) << text;
    EXPECT_NE(text.find("12:34:56"), std::string::npos) << text;
    // With -singlefile the output is page.png, without a page number. At 40 dots per inch an A4
    // page is only about 331 by 468 pixels.
    vqltest::run_program({"pdftoppm", "-r", "40", "-png", "-singlefile", pdf, (root.path() / "page").string()});
    QImage page(QString::fromStdString((root.path() / "page.png").string()));
    ASSERT_FALSE(page.isNull());
    EXPECT_LT(page.width(), page.height()) << "A4 portrait";
    // The picture sits in its frame: the page is not blank there.
    int dark = 0;
    for (int y = page.height() * 25 / 100; y < page.height() * 60 / 100; ++y)
      for (int x = page.width() * 20 / 100; x < page.width() * 80 / 100; ++x) dark += qGray(page.pixel(x, y)) < 200;
    // The area searched is the middle 60% of the width and 25% to 60% of the height, roughly
    // 32,000 pixels, of which more than 100 must be darker than grey 200.
    EXPECT_GT(dark, 100);
    m.snapshots.VideoModeSpeedButtonClick();
    EXPECT_EQ(m.ChannelVideoMode[1], 1);
    form.close();
  }
}

TEST(StandAloneBuild, RepairsACutRecordingAndGivesItItsFinalName) {
  vqltest::TempRoot root;
  root.make_drive('D');
  const std::string day = "D:\\Vql-Video\\Image\\PC\\Camera 1\\20040506";
  ASSERT_TRUE(plat::create_directories(day));
  {
    const auto pics = reeltest::encode_pictures(76);
    aviformat::AviWriter w;
    w.prepare(true, false, 352, 288, 8000, true);
    ASSERT_EQ(w.open(day + "\\R-101010.AVI"), 1);
    for (int i = 0; i < 76; ++i) ASSERT_TRUE(reeltest::add_picture(w, pics[size_t(i)], i + 1));
    // The bytes are read while the writer is still open, so they lack what closing adds.
    const std::string cut = reeltest::bytes_of(day + "\\R-101010.AVI");
    // Closed before the cut copy is written, so the writer cannot touch the file afterwards.
    w.close();
    // Losing 11 bytes damages the last of the 76 pictures and leaves 75 whole ones, the count
    // expected in the final name.
    ASSERT_TRUE(reeltest::write_bytes(day + "\\R-101010.AVI", cut.substr(0, cut.size() - 11)));  // a power loss
  }
  vqltest::qt_app();
  plat::qt::MessagePump pump;
  ui::TMainForm form(Build::Solo, {"Reelsolo"});
  EXPECT_EQ(form.logic().PlayMode, 1);
  ASSERT_FALSE(form.logic().search.ch[1].roots.empty());
  ui::TCheckStoreForm dlg(form.logic().search.ch[1].roots);
  // The handler is called directly, without showing the dialog; the walk has finished when it
  // returns.
  dlg.FStartButtonClick();
  EXPECT_EQ(dlg.walk.restored, 1);
  // 75 pictures at 25 a second last 3 seconds, so 10:10:10 ends at 10:10:13.
  const std::string final_name = day + "\\R-101010-101013-00075.AVI";
  EXPECT_TRUE(plat::file_exists(final_name));
  EXPECT_FALSE(plat::file_exists(day + "\\R-101010.AVI"));
  EXPECT_FALSE(AviIndexMissing(final_name));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MainForm, ::testing::Values(Kind::RecorderAvi, Kind::StreamFile));

}  // namespace
}  // namespace reeldesk
