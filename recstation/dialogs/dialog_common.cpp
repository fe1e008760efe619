#include "recstation/dialogs/dialog_common.h"

#include <QToolTip>

#include "platform/msgbox.h"
#include "recstation/state/resource_module.h"

namespace rec::ui {

QString text_no(int number) { return QString::fromStdString(TextByNumber(number)); }

void take_hint_font(QWidget* w) { w->setFont(QToolTip::font()); }

void show_message(const QString& text, const QString& caption, unsigned flags) {
  plat::message_box(text.toStdString(), caption.toStdString(), flags);
}

}  // namespace rec::ui
