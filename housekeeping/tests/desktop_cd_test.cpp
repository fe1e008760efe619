// The housekeeping program's real binary on a desktop with a window manager,
// backing recordings up to a CD writer the site set up in platform.ini
// (drive F a CD drive whose disc is an image file). A hand at the keyboard
// picks two of a day's three recordings, chooses "Record and write CD" and a
// drive for the temporary files, starts, and answers the two questions; the
// image then holds exactly the picked recordings, byte for byte, and the
// window says the backup finished.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "housekeeping/tests/recording.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/testing/desktop.h"
#include "platform/testing/temp_root.h"

// The test draws texts with a Qt application of its own on the test's X
// server (see DrawnText): the font cache and the session bus library keep
// memory for the life of the process, which the leak checker of the
// sanitizer build would report at exit.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libdbus-1.so\n";
}

namespace vqltest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTitle = "House Keeping Ver 1.1";
constexpr const char* kDay = "D:\\Vql-Video\\Image\\SRV\\Gate\\20030415";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every file of the disc image, by its path on the disc, with its bytes, as
// xorriso reads the image back.
std::map<std::string, std::string> disc_files(const fs::path& iso, const fs::path& to) {
  std::map<std::string, std::string> out;
  plat::SpawnOptions so;
  so.stdout_path = to.string() + ".out";
  so.stderr_path = to.string() + ".err";
  auto pid = plat::spawn_process({"xorriso", "-osirrox", "on", "-indev", iso.string(), "-extract", "/", to.string()},
                                 so);
  if (!pid || plat::wait_for_exit(*pid, 120000) != 0) {
    ADD_FAILURE() << "xorriso could not read " << iso << ": " << slurp(to.string() + ".err");
    return out;
  }
  for (const auto& e : fs::recursive_directory_iterator(to))
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), to).generic_string()] = slurp(e.path());
  return out;
}

// Texts as this desktop draws them. The test runs a Qt application of its
// own on the same X server, in the same environment as the program's, so a
// label of the same font draws a text with the same pixels; where a grab
// holds those pixels, the program shows that text.
class DrawnText {
 public:
  explicit DrawnText(const Desktop& desk) {
    qputenv("DISPLAY", desk.display().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_ACCESSIBILITY", "0");
    qputenv("NO_AT_BRIDGE", "1");
    qputenv("XDG_RUNTIME_DIR", desk.runtime_dir().c_str());
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + desk.runtime_dir() + "/no-bus").c_str());
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  // The text as a label of the window draws it; in a message box, as the
  // box's text label draws it.
  QImage label(const QString& text) const {
    QLabel l(text);
    return drawn(l);
  }
  QImage box_text(const QString& text) const {
    QMessageBox box(QMessageBox::Information, "", text);
    QLabel* inside = box.findChild<QLabel*>("qt_msgbox_label");
    if (!inside) return label(text);
    box.ensurePolished();
    QLabel l(text);
    l.setFont(inside->font());
    return drawn(l);
  }

 private:
  // With a blank margin: every row begins on the background.
  static QImage drawn(QLabel& l) {
    l.setMargin(2);
    l.ensurePolished();
    l.resize(l.sizeHint());
    return l.grab().toImage();
  }

  int argc_ = 1;
  char arg0_[16] = "desktop_cd_test";
  char* argv_[2] = {arg0_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// How far `img` is from showing the text drawn in `text` anywhere: the least
// mean difference, per pixel, between the text's darkness on its background
// and the darkness of a same-sized piece of `img` on the piece's own
// background, row by row (each row's first pixel, in the text's blank
// margin; a button's background shades from top to bottom). 0 where the
// very pixels are there; a background of another shade moves the
// antialiased edges a little; another text is far.
double distance_to_text(const QImage& img, const QImage& text) {
  const QImage a = img.convertToFormat(QImage::Format_Grayscale8);
  const QImage t = text.convertToFormat(QImage::Format_Grayscale8);
  const int tw = t.width(), th = t.height();
  if (tw == 0 || th == 0 || tw > a.width() || th > a.height()) return std::numeric_limits<double>::max();
  std::vector<int> dark(size_t(tw) * size_t(th));
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) dark[size_t(y * tw + x)] = t.constScanLine(y)[0] - t.constScanLine(y)[x];
  long best = std::numeric_limits<long>::max();
  for (int oy = 0; oy + th <= a.height(); ++oy)
    for (int ox = 0; ox + tw <= a.width(); ++ox) {
      long sum = 0;
      for (int y = 0; y < th && sum < best; ++y) {
        const uchar* row = a.constScanLine(oy + y) + ox;
        const int* want = &dark[size_t(y * tw)];
        for (int x = 0; x < tw; ++x) sum += std::abs(want[x] - (row[0] - row[x]));
      }
      if (sum < best) best = sum;
    }
  return double(best) / (double(tw) * th);
}

// A text is shown where its pixels are found all but exactly; another text
// of the same length is far beyond this.
constexpr double kShown = 3.0;

// Waits until the window shows the text (it may paint a moment after it
// handled the keys); how far it is from it at the end.
double wait_for_text(const Desktop& desk, XWindow w, const QImage& text) {
  double d = std::numeric_limits<double>::max();
  desk.wait_state(w, [&](const WindowState&) { return (d = distance_to_text(desk.grab(w), text)) < kShown; });
  return d;
}

// The window's message box of this title, once it is shown.
XWindow box_titled(const Desktop& desk, const DesktopProgram& prog, const std::string& title) {
  const XWindow d = prog.window({.title_regex = "^" + title + "$"});
  if (d && desk.wait_viewable(d) && desk.ping(d)) return d;
  return 0;
}

TEST(HousekeepingDesktopCd, PickedRecordingsAreWrittenToTheSitesCdWriterByteForByte) {
  TempRoot root;
  root.make_drive('D');
  root.make_drive('E');
  ASSERT_NO_FATAL_FAILURE(record(kDay, "A-120000-121500-00375.AVI", 3));
  ASSERT_NO_FATAL_FAILURE(record(kDay, "S-130000-131500-00375.AVI", 5));
  ASSERT_NO_FATAL_FAILURE(record(kDay, "R-140000-141500-00375.AVI", 7));
  ASSERT_NO_FATAL_FAILURE(record("D:\\Vql-Video\\Image\\SRV\\Yard\\20030416", "R-090000-091500-00100.AVI", 9));
  const fs::path iso = root.path() / "cd-F.iso";
  std::ofstream(root.path() / "platform.ini") << "[Drives]\nF=CD\n[CdWriter]\nF=" << iso.string() << "\n";
  // The day's recordings in the order the list shows them: the folder's own.
  std::vector<std::string> day;
  for (const auto& e : plat::list_directory(kDay, "*.AVI")) day.push_back(e.name);
  ASSERT_EQ(day.size(), 3u);

  Desktop desk;
  VQL_REQUIRE_DESKTOP(desk);
  DrawnText drawn(desk);
  DesktopProgram prog(desk, {program_path("housekeeping/housekeeping"), "Kos"});
  const XWindow w = prog.window({.title = kTitle});
  ASSERT_NE(w, 0u) << prog.output();
  ASSERT_TRUE(desk.wait_viewable(w));
  ASSERT_TRUE(desk.activate(w));
  ASSERT_TRUE(desk.ping(w));

  // The page tabs have the focus: over to "Remove" and back to "Back Up".
  ASSERT_TRUE(desk.key(w, "Right"));
  ASSERT_TRUE(desk.key("Left"));
  // Server (the only one, chosen), camera "Gate", its day.
  ASSERT_TRUE(desk.key("Tab"));
  ASSERT_TRUE(desk.key("Tab"));
  ASSERT_TRUE(desk.type("G"));
  ASSERT_TRUE(desk.key("Tab"));
  ASSERT_TRUE(desk.type("2"));
  // Past the four event boxes into the list: the first and the last line.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(desk.key("Tab"));
  ASSERT_TRUE(desk.key("Home"));
  ASSERT_TRUE(desk.key("space"));
  ASSERT_TRUE(desk.key("Down"));
  ASSERT_TRUE(desk.key("Down"));
  ASSERT_TRUE(desk.key("space"));
  ASSERT_TRUE(desk.ping(w));
  // Past "Select all files" to the backup drive: the CD writer, the only
  // entry that begins with R; its temporary files on drive E.
  ASSERT_TRUE(desk.key("Tab"));
  ASSERT_TRUE(desk.key("Tab"));
  ASSERT_TRUE(desk.type("R"));
  ASSERT_TRUE(desk.ping(w));
  ASSERT_LT(wait_for_text(desk, w, drawn.label("Record and write CD")), kShown) << "no CD writer offered";
  ASSERT_TRUE(desk.key("Tab"));
  ASSERT_TRUE(desk.type("E"));
  // Past the four option boxes and "Preview" to "Start".
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(desk.key("Tab"));
  ASSERT_TRUE(desk.key("space"));

  // "Please affirm again!", then the question of pausing the recorder.
  const XWindow affirm = box_titled(desk, prog, "House Keeping");
  ASSERT_NE(affirm, 0u) << prog.output();
  EXPECT_LT(wait_for_text(desk, affirm, drawn.box_text("Please affirm again!")), kShown);
  ASSERT_TRUE(desk.key(affirm, "Return"));
  ASSERT_TRUE(desk.wait_closed(affirm));
  const XWindow pause = box_titled(desk, prog, "Hint");
  ASSERT_NE(pause, 0u) << prog.output();
  ASSERT_TRUE(desk.key(pause, "Return"));
  ASSERT_TRUE(desk.wait_closed(pause));

  // The outcome: a box under the program's name that says the backup
  // finished, and "Finish" beside the file list.
  const XWindow done = box_titled(desk, prog, "House Keeping");
  ASSERT_NE(done, 0u) << prog.output();
  EXPECT_LT(wait_for_text(desk, done, drawn.box_text("Data backup finished!")), kShown);
  EXPECT_GT(distance_to_text(desk.grab(done), drawn.box_text("Data backup failed!")), kShown);
  ASSERT_TRUE(desk.key(done, "Return"));
  ASSERT_TRUE(desk.wait_closed(done));
  EXPECT_LT(wait_for_text(desk, w, drawn.label(" Finish")), kShown);
  EXPECT_GT(distance_to_text(desk.grab(w), drawn.label(" Failed")), kShown);

  // The disc holds the two picked recordings, byte for byte, and nothing else.
  const std::string on_disc = "/Vql-Video/Image/SRV/Gate/20030415/";
  std::map<std::string, std::string> want;
  for (const std::string& name : {day[0], day[2]})
    want[on_disc + name] = slurp(*plat::host_path(std::string(kDay) + "\\" + name));
  const auto got = disc_files(iso, root.path() / "disc");
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [path, bytes] : want) {
    ASSERT_TRUE(got.count(path)) << path;
    EXPECT_EQ(got.at(path).size(), bytes.size()) << path;
    EXPECT_TRUE(got.at(path) == bytes) << path << " differs from its recording";
  }
  // and the recordings stay where they were
  for (const auto& name : day) EXPECT_TRUE(plat::file_exists(std::string(kDay) + "\\" + name)) << name;

  // "Cancel" by its key: the window goes and the program ends.
  ASSERT_TRUE(desk.key(w, "Escape"));
  EXPECT_EQ(prog.wait_exit(), std::optional<int>(0)) << prog.output();
}

}  // namespace
}  // namespace vqltest
