// Typing into a real widget as a user does: ASCII by its keys, what has no
// key of its own (Chinese, accented letters) as an input method delivers it,
// one character per key event.
#pragma once
#include <QTest>
#include <QWidget>

namespace vqltest {

inline void type_text(QWidget* w, const QString& text) {
  for (const QChar ch : text) {
    if (ch.unicode() < 0x80) QTest::keyClicks(w, QString(ch));
    else QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

}  // namespace vqltest
