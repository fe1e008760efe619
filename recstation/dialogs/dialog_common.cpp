#include "recstation/dialogs/dialog_common.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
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
  auto place = [dialog, owner = QPointer<const QWidget>(owner), had_owner = owner != nullptr] {
    if (had_owner && !owner) return;
    const QRect r = recorder_screen(owner);
    const QSize size = dialog->frameGeometry().size();
    const QPoint want(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2);
    if (dialog->pos() != want) dialog->move(want);
  };
  place();
  // A window manager may place a window that is mapped again where it likes:
  // once shown (and its frame known), the dialog takes its place again.
  QTimer::singleShot(0, dialog, place);
}

}  // namespace rec::ui
