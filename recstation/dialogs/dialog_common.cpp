#include "recstation/dialogs/dialog_common.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include <utility>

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

bool frame_is_known(const QWidget* dialog) {
  // While the window manager takes a window on, the frame Qt reports can be
  // smaller than the window itself for a moment (1 x 1, or not around it);
  // no place is computed from it.
  return dialog->frameGeometry().contains(dialog->geometry());
}

namespace {

// Places the dialog again once its window is on the screen with its frame
// known. The window manager places a window that is mapped (again) as it
// likes, and on a busy machine it does so after anything the dialog could do
// at its show.
class PlaceWhenExposed : public QObject {
 public:
  static constexpr const char* kName = "rec_place_when_exposed";

  PlaceWhenExposed(QWidget* dialog, std::function<bool()> place) : QObject(dialog), place_(std::move(place)) {
    setObjectName(kName);
    if (QWindow* window = dialog->windowHandle()) {
      window->installEventFilter(this);
    } else {
      dialog->installEventFilter(this);  // its window is made when it is shown
    }
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && o->isWidgetType()) {
      o->removeEventFilter(this);
      if (QWindow* window = static_cast<QWidget*>(o)->windowHandle()) window->installEventFilter(this);
    } else if ((e->type() == QEvent::Expose || e->type() == QEvent::Resize || e->type() == QEvent::Move) &&
               o->isWindowType() && static_cast<QWindow*>(o)->isExposed() && place_()) {
      o->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }

 private:
  std::function<bool()> place_;
};

}  // namespace

void place_over_recorder(QWidget* dialog, const QWidget* owner, DialogPlace where) {
  // Moves the dialog to its place; false while its frame is not known.
  auto place = [dialog, owner = QPointer<const QWidget>(owner), had_owner = owner != nullptr, where] {
    if (had_owner && !owner) return true;
    if (!frame_is_known(dialog)) return false;
    const QRect frame = dialog->frameGeometry();
    const QPoint want = where(recorder_screen(owner), frame.size());
    if (frame.topLeft() != want) dialog->move(want);
    return true;
  };
  place();
  // Once mapped and placed by the window manager, the dialog takes its place
  // again: one watcher per showing.
  delete dialog->findChild<QObject*>(PlaceWhenExposed::kName, Qt::FindDirectChildrenOnly);
  if (!dialog->windowHandle() || !dialog->windowHandle()->isExposed()) new PlaceWhenExposed(dialog, place);
  QTimer::singleShot(0, dialog, place);
}

void centre_over_recorder(QWidget* dialog, const QWidget* owner) {
  place_over_recorder(dialog, owner, [](const QRect& r, const QSize& size) {
    return QPoint(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2);
  });
}

QPoint top_right_corner(const QRect& screen, const QSize& frame) {
  return QPoint(screen.x() + screen.width() - frame.width(), screen.y());
}

}  // namespace rec::ui
