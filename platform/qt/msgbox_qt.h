// Message boxes as Qt dialogs: the GUI backend of plat::message_box.
#pragma once
#include <QObject>
#include <memory>
#include <string_view>

namespace plat::qt {

// Create one on the GUI thread once the QApplication exists; while it lives,
// plat::message_box shows a QMessageBox there. A box asked for on another
// thread is shown on the GUI thread (its Qt loop must run) while the asking
// thread waits for the answer. Destroy it before the QApplication; boxes still
// waiting then get their default answer, as do boxes in a program without a
// QApplication.
class MessageBoxHost : public QObject {
  Q_OBJECT

 public:
  explicit MessageBoxHost(QObject* parent = nullptr);
  ~MessageBoxHost() override;

  // Shows the box on the calling thread (the GUI thread) and returns the
  // button chosen, or 0 when the box was closed without one.
  static int show(std::string_view text, std::string_view caption, unsigned flags);

 private:
  Q_INVOKABLE void serve();
  void fail_pending();

  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace plat::qt
