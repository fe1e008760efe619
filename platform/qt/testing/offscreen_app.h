// The Qt application of a test program that shows widgets: one, on Qt's
// offscreen platform, made at the first call and kept to the end of the
// process; and the sanitizer suppressions such a program needs.
//
// Include this header from one source file of a test program only: it
// defines the suppression functions the sanitizers look up.
#pragma once
#include <QApplication>
#include <QByteArray>
#include <cerrno>

// Fontconfig keeps its caches for the life of the process; the leak checker
// of the address sanitizer build would report them at exit.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

// Qt is not built with the thread sanitizer: what its own worker threads do
// with their memory (showing a window starts some), and where its pooled
// threads meet in GLib's allocator, is beyond the checker's view.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libglib-2.0.so\n";
}

namespace vqltest {

// Named after the test program. Never destroyed: Qt must not be torn down
// after the platform's own statics.
inline QApplication& qt_app() {
  static int argc = 1;
  static char* argv[] = {program_invocation_short_name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace vqltest
