// The shared library's status window display: when the program that loads
// the server runs a Qt application, the server's window start makes the Qt
// status dialog on that thread, and its end removes it. In a program without
// one the status model stays headless.
#include <QApplication>

#include "vidhost/qt/status_dialog.h"

namespace {

vidhost::qt::StatusDialog* g_dialog = nullptr;  // the window's thread only

void make_dialog() {
  if (g_dialog != nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  g_dialog = new vidhost::qt::StatusDialog;
}

void destroy_dialog() {
  delete g_dialog;
  g_dialog = nullptr;
}

struct Install {
  Install() { vidhost::status::set_view_hooks({make_dialog, destroy_dialog}); }
} g_install;

}  // namespace
