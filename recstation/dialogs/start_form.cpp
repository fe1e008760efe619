/*
 * Builds a small frameless window that stays on top and shows one bold caption in the middle of
 * the primary screen.
 */
#include "recstation/dialogs/start_form.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>

#include "recstation/dialogs/dialog_common.h"

namespace rec::ui {

StartForm::StartForm() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("StartFrm");
  take_hint_font(this);
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  panel_ = new QLabel(QStringLiteral("System initializing..."), this);
  panel_->setObjectName("Panel1");
  panel_->setAlignment(Qt::AlignCenter);
  panel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  QFont f = font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() + 2);
  panel_->setFont(f);
  // The resource module's text, when it has one, replaces the design caption.
  if (const QString t = text_no(144); !t.isEmpty()) panel_->setText(t);
  lay->addWidget(panel_);
  resize(320, 80);
  // Needs the size set just above: on a 1920 by 1080 screen at the origin, (959, 539) less (159,
  // 39) puts the form at (800, 500).
  if (const QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
}

}  // namespace rec::ui
