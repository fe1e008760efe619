// The recorder as its program assembles it, in the test process on Qt's
// offscreen platform: RunRecstation with the main screen main.cpp gives it
// (ProgramScreen as the screen and the channel display's view), so the main
// window has the program's own alarm actions, program actions, recording
// thread and disk-space library, over the site of main_window_site.h (the
// stand-in capture-card library logs every card call). The test body runs in
// place of the message loop; when it returns, the recorder closes as the
// program does.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/msgbox.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/registry.h"
#include "recstation/app/main_form.h"
#include "recstation/app/operators.h"
#include "recstation/app/program.h"
#include "recstation/gui/program_screen.h"
#include "recstation/state/config.h"
#include "recstation/tests/main_window_site.h"

namespace rectest {

class AssembledRecorderTest : public MainWindowSiteTest {
 protected:
  void SetUp() override {
    vqltest::qt_app();
    ASSERT_NO_FATAL_FAILURE(make_site(camera_lines_));
  }
  void TearDown() override {
    plat::set_message_box_answerer({});
    drop_site();
  }

  // Runs the recorder; body gets its main window and screen once the window
  // is shown. Returns the program's exit code.
  int run(const std::function<void(rec::TMainFrm&, rec::gui::ProgramScreen&)>& body) {
    rec::gui::ProgramScreen screen;
    rec::ProgramOptions o = screen.program_options();
    if (starting_) {
      o.form_made = [&screen, made = o.form_made, this](rec::TMainFrm& f) {
        made(f);
        starting_(screen);
      };
    }
    o.run_loop = [&](rec::TMainFrm& f) {
      settle();
      body(f, screen);
      settle();
      return f.exit_code();
    };
    return rec::RunRecstation(o);
  }

 public:
  // What waits on the window bus and in Qt's queue is handled.
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      pump();
      QApplication::processEvents();
      // Dialogs that closed free themselves.
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Handles messages until pred holds; false when it does not within the
  // bound (a failure, never a measure of speed).
  static bool settle_until(const std::function<bool()>& pred) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      settle();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }

 protected:
  static void add_operator(const std::string& name, uint32_t rights) {
    auto ops = plat::RegKey::open(plat::RegRoot::Users, rec::kOperatorKey, true);
    const auto r = rec::MakeOperatorRecord(rights, "pw").bytes();
    ops->write_binary(name, r.data(), r.size());
  }
  static void click(QWidget* w, Qt::MouseButton b = Qt::LeftButton, QPoint at = QPoint()) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, b, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
    settle();
  }
  static bool contains(const std::string& log, const std::string& what) {
    return log.find(what) != std::string::npos;
  }
  std::string take_log() {
    std::string l = fake_.log();
    fake_.reset();
    return l;
  }

  // Lines added to each camera's section of VqlCamera.ini (set before SetUp).
  std::function<std::string(int)> camera_lines_;
  // Runs while the main window starts up (after the program showed what it
  // shows then).
  std::function<void(rec::gui::ProgramScreen&)> starting_;
};

}  // namespace rectest
