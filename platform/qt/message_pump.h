// The Qt adaptor for platform window messages: lets a Qt event loop serve the
// platform queue of its thread, so that the same system code runs in a Qt
// program and in a headless one. A GUI program's main():
//
//   QApplication app(argc, argv);
//   plat::qt::MessagePump pump;         // platform messages and timers
//   plat::qt::MessageBoxHost boxes;     // message boxes as Qt dialogs
//   ... create the forms and their platform windows ...
//   return app.exec();                  // post_quit_message ends it too
#pragma once
#include <QObject>
#include <QTimer>
#include <memory>

namespace plat::qt {

// Create one on the thread that owns the platform windows (the GUI thread),
// before or while its Qt event loop runs; it serves that thread's queue until
// destroyed (on the same thread). Whenever a message is posted or sent to the
// thread (from any thread or process) the Qt loop wakes and drains the queue
// with peek_message/dispatch_message; platform timers of the thread fire as
// WM_TIMER through the same road. WM_QUIT on the queue ends the Qt loop of the
// thread with its exit code.
class MessagePump : public QObject {
  Q_OBJECT

 public:
  explicit MessagePump(QObject* parent = nullptr);
  ~MessagePump() override;

  // Most messages dispatched in one pass before Qt's own events get a turn.
  static constexpr int kMaxPerPass = 64;

 private:
  Q_INVOKABLE void drain();
  void arm_timer();

  struct Shared;
  std::shared_ptr<Shared> shared_;
  QTimer timer_;
};

}  // namespace plat::qt
