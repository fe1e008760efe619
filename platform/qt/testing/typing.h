// Typing into a real widget as a user does: ASCII by its keys, what has no
// key of its own (Chinese, accented letters, emoji) as an input method
// delivers it, one character per key event.
#pragma once
#include <QTest>
#include <QWidget>

namespace vqltest {

inline void type_text(QWidget* w, const QString& text) {
  for (qsizetype i = 0; i < text.size();) {
    const QChar ch = text[i];
    // A character beyond the basic plane (😀) comes as its two halves in
    // one event: either half alone is no character and is dropped.
    const qsizetype n = ch.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    if (ch.unicode() < 0x80) QTest::keyClicks(w, QString(ch));
    else QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, text.mid(i, n), Qt::NoModifier);
    i += n;
  }
}

}  // namespace vqltest
