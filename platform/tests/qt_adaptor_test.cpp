// The Qt adaptor: platform messages served by a running Qt event loop, and
// message boxes as Qt dialogs (offscreen platform).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/msgbox_qt.h"

// Qt is not built with the thread sanitizer: it sees neither Qt's own locks
// nor its plain memory accesses, only the library calls Qt makes (allocation,
// copies), and would report Qt's event posting between threads as a race.
// Those calls are left out, and so are races whose access is in Qt itself;
// a race in our code still shows, even when Qt's loop is further up the stack
// (a plain "race:" on the Qt libraries would hide those too, since it matches
// any frame of any stack in the report).
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so\ncalled_from_lib:libQt6Gui.so\n"
         "race_top:libQt6Core.so\nrace_top:libQt6Gui.so\n";
}

namespace {

using plat::LResult;
using plat::Msg;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = new QApplication(argc_, argv_);
  }
  void TearDown() override { delete app_; }

 private:
  int argc_ = 1;
  char arg0_[16] = "qt_adaptor_test";
  char* argv_[2] = {arg0_, nullptr};
  QApplication* app_ = nullptr;
};
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr int kWatchdogExit = -99;

// Runs the Qt loop until something exits it; a watchdog ends a hung test.
int exec_with_watchdog() {
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(kWatchdogExit); });
  watchdog.start(30'000);
  return QApplication::exec();
}

// A platform window on the GUI thread whose procedure the test supplies.
struct GuiWindow {
  plat::Hwnd h;
  explicit GuiWindow(plat::WindowProc proc) : h(plat::create_window("QtAdaptorTest", "", std::move(proc))) {}
  ~GuiWindow() { plat::destroy_window(h); }
};

TEST(MessagePump, PostsFromOtherThreadsArriveInOrderOnTheGuiThread) {
  plat::qt::MessagePump pump;
  constexpr int kPerThread = 400;
  const std::thread::id gui = std::this_thread::get_id();
  std::vector<int> got;
  bool all_on_gui = true;
  GuiWindow w([&](const Msg& m) -> LResult {
    if (m.message != plat::WM_USER + 1) return 0;
    got.push_back(static_cast<int>(m.wparam));
    all_on_gui = all_on_gui && std::this_thread::get_id() == gui;
    if (got.size() == 2 * kPerThread) QCoreApplication::exit(7);
    return 0;
  });
  std::vector<std::thread> posters;
  QTimer::singleShot(0, [&] {
    for (int t = 0; t < 2; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          ASSERT_TRUE(plat::post_message(w.h, plat::WM_USER + 1, t * 100000 + i, 0));
        }
      });
    }
  });
  EXPECT_EQ(exec_with_watchdog(), 7);
  for (auto& p : posters) p.join();
  EXPECT_TRUE(all_on_gui);
  // Each sender's messages in the order sent.
  int next[2] = {0, 0};
  for (int v : got) {
    int t = v / 100000;
    EXPECT_EQ(v % 100000, next[t]++);
  }
  EXPECT_EQ(next[0], kPerThread);
  EXPECT_EQ(next[1], kPerThread);
}

TEST(MessagePump, SendFromWorkerIsAnsweredByTheRunningQtLoop) {
  plat::qt::MessagePump pump;
  const std::thread::id gui = std::this_thread::get_id();
  std::atomic<bool> on_gui{false};
  GuiWindow w([&](const Msg& m) -> LResult {
    if (m.message == plat::WM_USER + 2) {
      on_gui = std::this_thread::get_id() == gui;
      return static_cast<LResult>(m.wparam) * 2;
    }
    if (m.message == plat::WM_USER + 3) plat::post_quit_message(static_cast<int>(m.wparam));
    return 0;
  });
  std::optional<LResult> r;
  std::thread worker([&] {
    r = plat::send_message(w.h, plat::WM_USER + 2, 21, 0, 20'000);
    plat::post_message(w.h, plat::WM_USER + 3, 5, 0);  // the procedure posts WM_QUIT(5)
  });
  EXPECT_EQ(exec_with_watchdog(), 5);  // WM_QUIT ends the Qt loop with its code
  worker.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
  EXPECT_TRUE(on_gui);
}

TEST(MessagePump, PlatformTimersFireInTheQtLoop) {
  plat::qt::MessagePump pump;
  int ticks = 0;
  GuiWindow w([&](const Msg& m) -> LResult {
    if (m.message == plat::WM_TIMER && m.wparam == 9 && ++ticks == 3) {
      plat::kill_timer(m.hwnd, 9);
      QCoreApplication::exit(0);
    }
    return 0;
  });
  ASSERT_TRUE(plat::set_timer(w.h, 9, 10));
  EXPECT_EQ(exec_with_watchdog(), 0);
  EXPECT_EQ(ticks, 3);
}

TEST(MessagePump, MessagesWaitingBeforeThePumpAreServed) {
  int seen = 0;
  GuiWindow w([&](const Msg& m) -> LResult {
    if (m.message == plat::WM_USER + 4 && ++seen == 2) QCoreApplication::exit(1);
    return 0;
  });
  plat::post_message(w.h, plat::WM_USER + 4, 0, 0);
  plat::post_message(w.h, plat::WM_USER + 4, 0, 0);
  plat::qt::MessagePump pump;
  EXPECT_EQ(exec_with_watchdog(), 1);
  EXPECT_EQ(seen, 2);
}

// Pumps come and go while another thread keeps posting: nothing is lost, no
// late wake reaches a dead pump, and without a pump the queue simply waits.
TEST(MessagePump, PumpsComeAndGoWhilePostsContinue) {
  std::atomic<int> dispatched{0};
  GuiWindow w([&](const Msg& m) -> LResult {
    if (m.message == plat::WM_USER + 5) ++dispatched;
    return 0;
  });
  constexpr int kPosts = 2000;
  std::atomic<bool> posting{true};
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) {
      while (!plat::post_message(w.h, plat::WM_USER + 5, i, 0)) std::this_thread::yield();
    }
    posting = false;
  });
  for (int round = 0; round < 20 || posting; ++round) {
    plat::qt::MessagePump pump;
    QCoreApplication::processEvents();
  }
  poster.join();
  // Whatever no pump served is still queued.
  Msg m;
  while (plat::peek_message(m, 0)) plat::dispatch_message(m);
  EXPECT_EQ(dispatched.load(), kPosts);
}

// Finds the next message box shown, lets check() look at it and clicks the
// given button. Runs from the Qt loop (the box's own nested loop).
void answer_next_box(std::function<void(QMessageBox*)> check, QMessageBox::StandardButton click) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, check, click] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (!box || !box->isVisible()) continue;
      poll->stop();
      poll->deleteLater();
      check(box);
      box->button(click)->click();
      return;
    }
  });
  poll->start(5);
}

std::vector<QMessageBox::StandardButton> buttons_of(QMessageBox* box) {
  std::vector<QMessageBox::StandardButton> out;
  for (QAbstractButton* b : box->buttons()) out.push_back(box->standardButton(b));
  std::sort(out.begin(), out.end());
  return out;
}

struct MessageBoxes : ::testing::Test {
  std::vector<std::string> log;
  void SetUp() override {
    plat::set_message_box_log([this](const std::string& l) { log.push_back(l); });
  }
  void TearDown() override { plat::set_message_box_log(nullptr); }
};

TEST_F(MessageBoxes, ShownAsQtDialogWithButtonsIconAndDefault) {
  using namespace plat;
  using SB = QMessageBox::StandardButton;
  struct Case {
    unsigned flags;
    std::vector<SB> buttons;  // sorted
    SB def;
    QMessageBox::Icon icon;
    SB click;
    int result;
  };
  const Case cases[] = {
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, {SB::Yes, SB::No}, SB::No, QMessageBox::Question,
       SB::Yes, IDYES},
      {MB_OKCANCEL | MB_ICONERROR, {SB::Ok, SB::Cancel}, SB::Ok, QMessageBox::Critical, SB::Cancel,
       IDCANCEL},
      {MB_YESNOTOALL | MB_ICONWARNING | MB_DEFBUTTON4,
       {SB::Yes, SB::YesToAll, SB::No, SB::NoToAll},
       SB::YesToAll,
       QMessageBox::Warning,
       SB::NoToAll,
       IDNOTOALL},
      {MB_OK | MB_ICONINFORMATION, {SB::Ok}, SB::Ok, QMessageBox::Information, SB::Ok, IDOK},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {SB::Abort, SB::Retry, SB::Ignore}, SB::Ignore,
       QMessageBox::NoIcon, SB::Retry, IDRETRY},
  };
  plat::qt::MessageBoxHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    std::vector<SB> want = c.buttons;
    std::sort(want.begin(), want.end());
    answer_next_box(
        [&](QMessageBox* box) {
          EXPECT_EQ(box->text(), QString::fromUtf8("摄像机 3\n没有信号"));
          EXPECT_EQ(box->windowTitle(), QString::fromUtf8("错误"));
          EXPECT_EQ(box->icon(), c.icon);
          EXPECT_EQ(buttons_of(box), want);
          EXPECT_EQ(box->defaultButton(), box->button(c.def));
        },
        c.click);
    EXPECT_EQ(plat::message_box("摄像机 3\n没有信号", "错误", c.flags), c.result);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("(shown)"), std::string::npos) << log.back();
  }
}

// The lines the box's label shows, as its layout wraps them at the label's
// width, the characters that steer the wrap taken out.
QStringList shown_lines(QMessageBox* box) {
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  QStringList out;
  if (!label) return out;
  for (const QString& paragraph : label->text().split('\n')) {
    QTextLayout layout(paragraph, label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(label->contentsRect().width());
      out << paragraph.mid(line.textStart(), line.textLength()).remove(QChar(0x200B)).remove(QChar(0x2060));
    }
    layout.endLayout();
  }
  return out;
}

// A box fits the screen by its width too. A path without blanks wider than
// the box wraps whole at its separators (never at a hyphen, as in
// "Vql-Video"): every line it is wrapped into ends with a "\", and the text
// is whole. A piece between separators too wide for the screen cannot wrap:
// it is shortened in its middle (its beginning and end kept), and the whole
// text waits in the details.
TEST_F(MessageBoxes, ALongPathWrapsAtItsSeparatorsAndOnlyAPieceTooWideForTheScreenIsShortened) {
  plat::qt::MessageBoxHost host;
  struct Case {
    QString camera;
    bool shortened;
  } cases[] = {
      {"CarParkEntranceNorth_BarrierSide_LookingEast_TowardsLoadingBay", false},
      {QString(300, 'C') + "_LoadingBay", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera.toStdString());
    const QString dir = "D:\\Vql-Video\\Image\\NorthGateRecorder_192.168.100.200\\" + c.camera + "\\20030415\\";
    QString text = "Data backup failed!\n";
    for (int i = 0; i < 3; ++i)
      text += "\n" + dir + QString("A-0000%1-0000%2-00010.AVI: copy failed or did not verify; the source is kept")
                            .arg(i * 2, 2, 10, QChar('0'))
                            .arg(i * 2 + 1, 2, 10, QChar('0'));
    struct Seen {
      int width = 0, screen = 0;
      QString text, details;
      QStringList lines;
    } seen;
    answer_next_box(
        [&](QMessageBox* box) {
          seen.width = box->frameGeometry().width();
          seen.screen = box->screen()->availableGeometry().width();
          seen.text = box->text().remove(QChar(0x200B)).remove(QChar(0x2060));
          seen.details = box->detailedText();
          seen.lines = shown_lines(box);
        },
        QMessageBox::Ok);
    plat::message_box(text.toStdString(), "House Keeping", plat::MB_OK | plat::MB_ICONWARNING);
    ASSERT_GT(seen.screen, 0);
    EXPECT_LE(seen.width, seen.screen - 16);
    // Wherever a line of the path wraps, it wraps after a separator.
    for (const QString& l : seen.lines)
      if (l.startsWith("D:\\") || (!l.contains(' ') && l.contains('\\')))
        EXPECT_TRUE(l.endsWith('\\') || l.contains(".AVI")) << l.toStdString();
    if (!c.shortened) {
      EXPECT_EQ(seen.text, text);
      EXPECT_TRUE(seen.details.isEmpty());
      EXPECT_GT(seen.lines.size(), 5);  // the paths wrapped
      continue;
    }
    const QStringList lines = seen.text.split('\n');
    ASSERT_EQ(lines.size(), 5) << seen.text.toStdString();
    EXPECT_EQ(lines[0], "Data backup failed!");
    for (int i = 0; i < 3; ++i) {
      const QString& l = lines[2 + i];
      EXPECT_TRUE(l.startsWith("D:\\Vql-Video\\Image\\NorthGateRecorder_192.168.100.200\\CCC")) << l.toStdString();
      EXPECT_TRUE(l.contains(QChar(0x2026))) << l.toStdString();
      EXPECT_TRUE(l.endsWith(QString("_LoadingBay\\20030415\\A-0000%1-0000%2-00010.AVI: copy failed or did not verify; "
                                     "the source is kept")
                                 .arg(i * 2, 2, 10, QChar('0'))
                                 .arg(i * 2 + 1, 2, 10, QChar('0'))))
          << l.toStdString();
    }
    EXPECT_EQ(seen.details, text);
  }
  // A path narrower than the box that the box still wraps, as it stands in
  // the middle of a sentence, wherever the line it begins on ends: it breaks
  // after a separator, never at a hyphen.
  for (int lead = 0; lead < 24; ++lead) {
    const QString sentence = "The recording chosen for a preview" + QString(lead, '.') +
                             " D:\\Vql-Video\\Image\\VM\\Damaged\\20261217\\S-103152-103331-02494.AVI shows no picture.";
    QStringList lines;
    QString shown;
    answer_next_box(
        [&](QMessageBox* box) {
          lines = shown_lines(box);
          shown = box->text().remove(QChar(0x200B)).remove(QChar(0x2060));
        },
        QMessageBox::Ok);
    plat::message_box(sentence.toStdString(), "House Keeping", plat::MB_OK | plat::MB_ICONWARNING);
    EXPECT_EQ(shown, sentence);
    for (const QString& l : lines) EXPECT_FALSE(l.endsWith('-')) << lead << ": " << l.toStdString();
  }
}

// Yes, No and All: three buttons, All named as such; each returns its own answer.
TEST_F(MessageBoxes, YesNoAllOffersThreeButtonsAndAllAnswersAll) {
  plat::qt::MessageBoxHost host;
  for (const char* click : {"All", "&No"}) {
    QStringList shown;
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &shown, click] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(top);
        if (!box || !box->isVisible()) continue;
        poll->stop();
        poll->deleteLater();
        for (QAbstractButton* b : box->buttons()) shown << b->text();
        for (QAbstractButton* b : box->buttons())
          if (b->text() == click) b->click();
        return;
      }
    });
    poll->start(5);
    const int r = plat::message_box("a.AVI exists", "Hint", plat::MB_YESNOALL | plat::MB_ICONWARNING);
    shown.sort();
    EXPECT_EQ(shown.join("|"), "&No|&Yes|All");
    EXPECT_EQ(r, std::string(click) == "All" ? plat::IDALL : plat::IDNO);
  }
}

TEST_F(MessageBoxes, BoxAskedOnAWorkerShowsOnTheGuiThread) {
  plat::qt::MessageBoxHost host;
  std::atomic<int> result{-1};
  QThread* box_thread = nullptr;
  answer_next_box([&](QMessageBox* box) { box_thread = box->thread(); }, QMessageBox::Cancel);
  std::thread worker([&] {
    result = plat::message_box("Stop recording?", "Hint", plat::MB_OKCANCEL);
    QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
  });
  EXPECT_EQ(exec_with_watchdog(), 0);
  worker.join();
  EXPECT_EQ(result.load(), plat::IDCANCEL);
  EXPECT_EQ(box_thread, QCoreApplication::instance()->thread());
}

TEST_F(MessageBoxes, WorkerWaitingWhenTheHostGoesGetsTheDefault) {
  std::atomic<int> result{-1};
  std::thread worker;
  {
    plat::qt::MessageBoxHost host;
    worker = std::thread([&] {
      result = plat::message_box("Go on?", "Hint", plat::MB_YESNO | plat::MB_DEFBUTTON2);
    });
    // Whether the worker is already waiting or comes after the host has gone,
    // the answer is the default button and nothing hangs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  worker.join();
  EXPECT_EQ(result.load(), plat::IDNO);
  QCoreApplication::processEvents();  // a queued serve() for the dead host is dropped
  // Without a host the boxes are headless again.
  EXPECT_EQ(plat::message_box("x", "y", plat::MB_OKCANCEL | plat::MB_DEFBUTTON2), plat::IDCANCEL);
  EXPECT_NE(log.back().find("(default)"), std::string::npos) << log.back();
}

}  // namespace
