// The remote client's Qt windows against the server library: the client's
// fixture on Qt's offscreen platform, with a wait that serves Qt's events as
// well as the platform's.
#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "client_fixture.h"
#include "platform/qt/testing/offscreen_app.h"

namespace clienttest {

// Runs `then` once the modal window of type W is up.
template <class W>
void when_shown(std::function<void(W&)> then) {
  auto* t = new QTimer;
  QObject::connect(t, &QTimer::timeout, [t, then] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = dynamic_cast<W*>(w);
      if (d && d->isVisible()) {
        t->stop();
        t->deleteLater();
        then(*d);
        return;
      }
    }
  });
  t->start(10);
}

struct RemoteviewQtServer : RemoteviewServer {
  void SetUp() override {
    vqltest::qt_app();
    RemoteviewServer::SetUp();
  }
  bool pump_qt(const std::function<bool()>& pred) {
    return pump_until([&] {
      QCoreApplication::processEvents();
      return pred();
    });
  }
};

}  // namespace clienttest
