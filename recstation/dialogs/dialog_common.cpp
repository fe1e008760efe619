#include "recstation/dialogs/dialog_common.h"

#include <QGuiApplication>
#include <QScreen>
#include <QToolTip>

#include "platform/msgbox.h"
#include "recstation/state/resource_module.h"

namespace rec::ui {

QString text_no(int number) { return QString::fromStdString(TextByNumber(number)); }

void take_hint_font(QWidget* w) { w->setFont(QToolTip::font()); }

void show_message(const QString& text, const QString& caption, unsigned flags) {
  plat::message_box(text.toStdString(), caption.toStdString(), flags);
}

QRect recorder_screen(const QWidget* owner) {
  if (owner) {
    const QWidget* main = owner->window();
    return QRect(main->mapToGlobal(QPoint(0, 0)), main->size());
  }
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

void centre_over_recorder(QWidget* dialog, const QWidget* owner) {
  const QRect r = recorder_screen(owner);
  const QSize size = dialog->frameGeometry().size();
  dialog->move(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2);
}

}  // namespace rec::ui
