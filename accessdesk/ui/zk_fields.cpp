/*
 * Two composite entry fields, one for an IPv4 address with an optional prefix length, one for a
 * MAC address, each built from small line edits on a shared panel. Key presses and focus losses
 * pass first through the field's event filter, which moves between boxes, swallows unwanted keys
 * or lets the box take the key. Text that does change then reaches the textChanged handler, which
 * corrects it, may hop to the next box, and emits changed(). Three pieces of state tie the two
 * stages together: setting_ marks text put in by code, typed_ tells whether the user has begun
 * typing in a box, and moved_to_ names the box just entered by an automatic hop.
 */
#include "accessdesk/ui/zk_fields.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpressionValidator>

namespace accessdesk::ui {

namespace {

// The new box belongs to the parent and the validator to the box, so neither is deleted by hand.
// The validator restrains user input only; setText bypasses it, so code that sets text must pass
// something fitting.
QLineEdit* make_box(QWidget* parent, int max_length, const QString& text, const char* pattern) {
  auto* e = new QLineEdit(parent);
  e->setMaxLength(max_length);
  e->setText(text);
  e->setFrame(false);
  e->setAlignment(Qt::AlignCenter);
  e->setContextMenuPolicy(Qt::DefaultContextMenu);
  // What is pasted obeys the same rule as what is typed.
  e->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), e));
  return e;
}

QLabel* make_label(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  l->setAutoFillBackground(false);
  return l;
}

QFrame* make_panel(QWidget* parent) {
  auto* p = new QFrame(parent);
  p->setFrameStyle(QFrame::Box | QFrame::Plain);
  p->setAutoFillBackground(true);
  p->setBackgroundRole(QPalette::Base);
  return p;
}

// Empty or unparsable text counts as 0, and leading zeros are read in decimal, so "007" gives 7.
int number_of(const QString& s) {
  bool ok = false;
  const int v = s.toInt(&ok);
  return ok ? v : 0;
}

// With text selected the caret does not count as being at an edge, so the key acts on the
// selection before it can leave the box.
bool caret_at_start(const QLineEdit* e) { return e->cursorPosition() == 0 && !e->hasSelectedText(); }
bool caret_at_end(const QLineEdit* e) { return e->cursorPosition() == e->text().size() && !e->hasSelectedText(); }

// A box that shows only zeros (the "0" or "00" that stands for nothing
// typed) takes the first digit typed since it was entered in their place,
// wherever the caret stands in it: a click in a box showing "0" and 10
// typed give 10, not 100. Zeros typed there stay, so "00" can be typed.
bool all_zeros(const QString& s) { return !s.isEmpty() && s.count(QLatin1Char('0')) == s.size(); }
// The selection makes the digit that follows overwrite the zeros. The flag is the box's entry in
// typed_, cleared when the box loses focus or its text is set by code.
void take_place_of_zeros(QLineEdit* b, bool& typed) {
  if (!typed && !b->hasSelectedText() && all_zeros(b->text())) b->selectAll();
  typed = true;
}

// Gives a box the focus with the caret at its start or its end.
void move_to(QLineEdit* e, bool caret_at_end_of_text) {
  // A line edit selects its whole text when focus comes by Tab; this focus reason does not, so the
  // caret position set below holds.
  e->setFocus(Qt::OtherFocusReason);
  e->deselect();
  e->setCursorPosition(caret_at_end_of_text ? int(e->text().size()) : 0);
}

}  // namespace

// --- TzkIP ------------------------------------------------------------------

TzkIP::TzkIP(QWidget* parent) : QWidget(parent) {
  panel_ = make_panel(this);
  for (int i = 0; i < 4; ++i) {
    boxes_[size_t(i)] = make_box(panel_, 3, "0", "[0-9]{0,3}");
    boxes_[size_t(i)]->setObjectName(QString("IP%1").arg(i + 1));
    boxes_[size_t(i)]->installEventFilter(this);
    // Boxes are numbered from 1 outside the arrays, so the zero-based index is raised here. The
    // connection comes after the first text is set, so construction emits nothing.
    connect(boxes_[size_t(i)], &QLineEdit::textChanged, this, [this, i] { octet_changed(i + 1); });
    labels_[size_t(i)] = make_label(panel_, i < 3 ? "." : "/");
  }
  prefix_ = make_box(panel_, 2, "24", "[0-9]{0,2}");
  prefix_->setObjectName("Mask");
  prefix_->installEventFilter(this);
  connect(prefix_, &QLineEdit::textChanged, this, [this] { prefix_changed(); });
  labels_[3]->setVisible(false);
  prefix_->setVisible(false);
  setFocusProxy(boxes_[0]);
  resize(130, 20);
  // A hidden widget gets its resize event only when shown, so the boxes are placed here once by
  // hand.
  lay_out();
}

// Gives 1 to 4 for the octets, 5 for the prefix box and 0 for any other object.
int TzkIP::index_of(QObject* o) const {
  for (int i = 0; i < 4; ++i)
    if (boxes_[size_t(i)] == o) return i + 1;
  return o == prefix_ ? 5 : 0;
}

// Clamps only the value returned and leaves the text alone, so a half-typed number already reads
// as in range. Each minimum must not exceed its maximum, as std::clamp requires.
int TzkIP::IP(int i) const {
  const int v = number_of(box(i)->text());
  return std::clamp(v, min_[size_t(i - 1)], max_[size_t(i - 1)]);
}

// While setting_ is on, octet_changed skips its range check and the hop to the next box, so
// filling the field from code does not move the focus. It still emits changed().
void TzkIP::SetIP(int i, int v) {
  setting_ = true;
  box(i)->setText(QString::number(std::clamp(v, 0, 255)));
  setting_ = false;
}

// changed() goes out once for each octet whose text differs, so a listener can see a mix of old
// and new octets on the way.
void TzkIP::SetOctets(const std::array<int, 4>& o) {
  for (int i = 1; i <= 4; ++i) SetIP(i, o[size_t(i - 1)]);
}

int TzkIP::Mask() const { return std::clamp(number_of(prefix_->text()), 0, 32); }

void TzkIP::SetMask(int v) {
  setting_ = true;
  prefix_->setText(QString::number(std::clamp(v, 0, 32)));
  setting_ = false;
}

// Joins the text as it stands, not the clamped values of IP(): leading zeros stay, and an empty
// box leaves nothing between its dots.
QString TzkIP::IPAddrStr() const {
  return box(1)->text() + "." + box(2)->text() + "." + box(3)->text() + "." + box(4)->text();
}

void TzkIP::SetDisplayMask(bool on) {
  display_mask_ = on;
  labels_[3]->setVisible(on);
  prefix_->setVisible(on);
  lay_out();
}

// Raises a value below the minimum and also tidies one equal to it: with a minimum of 0, an empty
// box or "00" becomes "0". A larger value such as "007" keeps its zeros.
void TzkIP::limit(int i) {
  QLineEdit* b = box(i);
  if (number_of(b->text()) <= min_[size_t(i - 1)] && b->text() != QString::number(min_[size_t(i - 1)])) {
    setting_ = true;
    b->setText(QString::number(min_[size_t(i - 1)]));
    setting_ = false;
  }
}

// Returning true swallows the event; returning false lets the box handle it as usual.
bool TzkIP::eventFilter(QObject* o, QEvent* e) {
  const int i = index_of(o);
  if (i == 0) return QWidget::eventFilter(o, e);
  auto* b = static_cast<QLineEdit*>(o);
  if (e->type() == QEvent::FocusOut) {
    if (moved_to_ == i) moved_to_ = 0;
    // typed_ and the minimum apply to the octets only; the prefix box is corrected in
    // prefix_changed.
    if (i <= 4) {
      typed_[size_t(i - 1)] = false;
      limit(i);
    }
    return false;
  }
  if (e->type() != QEvent::KeyPress) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  // A third digit has already moved the focus on, so a separator typed out of habit must not move
  // it again: in 192.168 the "192" hops to box 2 and the dot is dropped. Any key press clears the
  // mark, so a second dot does move on.
  const bool just_moved = moved_to_ == i;
  moved_to_ = 0;
  if (just_moved && (k->key() == Qt::Key_Period || k->key() == Qt::Key_Slash) &&
      !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
    return true;
  // Shortcuts (paste, copy, select all) are the box's own; what they put in
  // the box is checked as it changes.
  if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (i == 5) {  // the prefix box
    switch (k->key()) {
      case Qt::Key_Backspace:
      case Qt::Key_Left:
      case Qt::Key_Up:
        if (caret_at_start(b)) {
          move_to(box(4), true);
          return true;
        }
        return false;
      default:
        break;
    }
    const QString t = k->text();
    if (t.isEmpty() || !t[0].isPrint()) return false;
    // isDigit also accepts digits of other scripts, so the code check narrows it to 0 to 9.
    return !(t.size() == 1 && t[0].isDigit() && t[0].unicode() < 128);
  }
  // Deleting counts as typing: zeros left after removing the 1 of "100" are the user's own, and
  // the next digit is added to them.
  if (k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete) typed_[size_t(i - 1)] = true;
  switch (k->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Left:
    case Qt::Key_Up:
      // Inside the text the key keeps its normal effect. Only at the start does it leave, after
      // the minimum is applied; in the first box it is swallowed.
      if (!caret_at_start(b)) return false;
      limit(i);
      if (i > 1) move_to(box(i - 1), true);
      return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
      if (!caret_at_end(b)) return false;
      limit(i);
      if (i < 4) move_to(box(i + 1), false);
      else if (prefix_->isVisible()) move_to(prefix_, false);
      return true;
    case Qt::Key_Period:
    case Qt::Key_Slash:
      // Separators work from any caret position and select the next box, so the digits typed there
      // replace its content. With nowhere to go the key is still swallowed.
      limit(i);
      if (i < 4) {
        box(i + 1)->setFocus(Qt::OtherFocusReason);
        box(i + 1)->selectAll();
      } else if (prefix_->isVisible()) {
        prefix_->setFocus(Qt::OtherFocusReason);
        prefix_->selectAll();
      }
      return true;
    default:
      break;
  }
  const QString t = k->text();
  // Keys without printable text, such as Tab or Enter, are left to the box.
  if (t.isEmpty() || !t[0].isPrint()) return false;
  if (!(t.size() == 1 && t[0].isDigit() && t[0].unicode() < 128)) return true;
  take_place_of_zeros(b, typed_[size_t(i - 1)]);
  return false;
}

void TzkIP::octet_changed(int i) {
  QLineEdit* b = box(i);
  // Text set by code counts as untouched, so a zero it leaves gives way to the next digit.
  if (setting_) typed_[size_t(i - 1)] = false;
  if (!setting_) {
    const int v = number_of(b->text());
    // Too large a value becomes the maximum and the focus stays: with a maximum of 255, typing 300
    // leaves 255 with the caret in front.
    if (v > max_[size_t(i - 1)]) {
      QApplication::beep();
      setting_ = true;
      b->setText(QString::number(max_[size_t(i - 1)]));
      setting_ = false;
      b->setCursorPosition(0);
    } else if (b->cursorPosition() == 3) {
      // The minimum waits until the third character, since a shorter number may still grow past
      // it.
      if (v < min_[size_t(i - 1)]) {
        setting_ = true;
        b->setText(QString::number(min_[size_t(i - 1)]));
        setting_ = false;
      }
      QLineEdit* next = i < 4 ? box(i + 1) : (prefix_->isVisible() ? prefix_ : nullptr);
      if (next) {
        next->setFocus(Qt::OtherFocusReason);
        next->selectAll();
        moved_to_ = i < 4 ? i + 1 : 5;
      }
    }
  }
  // A correction above runs this handler again through setText, so one keystroke can emit
  // changed() twice.
  Q_EMIT changed();
}

void TzkIP::prefix_changed() {
  if (!setting_) {
    const QString t = prefix_->text();
    // An emptied prefix box shows "0" at once. A value over 32 becomes 32 and is selected, so the
    // next digit starts it afresh.
    if (t.isEmpty()) {
      setting_ = true;
      prefix_->setText("0");
      setting_ = false;
    } else if (number_of(t) > 32) {
      setting_ = true;
      prefix_->setText("32");
      setting_ = false;
      prefix_->selectAll();
      prefix_->setFocus(Qt::OtherFocusReason);
    }
  }
  Q_EMIT changed();
}

void TzkIP::resizeEvent(QResizeEvent*) { lay_out(); }

void TzkIP::lay_out() {
  panel_->setGeometry(0, 0, width(), height());
  // Margins and 7-pixel separators come off before the boxes share the rest. At width 130 that
  // gives four boxes of (130 - 31) / 4 = 24, or five of (130 - 38) / 5 = 18 with the prefix shown,
  // which then starts at 4 * 18 + 33 = 105.
  const int w = display_mask_ ? (width() - 38) / 5 : (width() - 31) / 4;
  const int h = height() - 4;
  for (int i = 1; i <= 4; ++i) {
    boxes_[size_t(i - 1)]->setGeometry((i - 1) * (w + 7) + 5, 2, w, h);
    labels_[size_t(i - 1)]->setGeometry(w * i + 7 * i - 2, 3, 7, h);
  }
  prefix_->setGeometry(4 * w + 33, 2, w, h);
}

// --- TzkMAC -----------------------------------------------------------------

TzkMAC::TzkMAC(QWidget* parent) : QWidget(parent) {
  panel_ = make_panel(this);
  for (int i = 0; i < 6; ++i) {
    boxes_[size_t(i)] = make_box(panel_, 2, "00", "[0-9A-Fa-f]{0,2}");
    boxes_[size_t(i)]->setObjectName(QString("MAC%1").arg(i + 1));
    boxes_[size_t(i)]->installEventFilter(this);
    connect(boxes_[size_t(i)], &QLineEdit::textChanged, this, [this, i] { box_changed(i + 1); });
    if (i < 5) labels_[size_t(i)] = make_label(panel_, "-");
  }
  setFocusProxy(boxes_[0]);
  resize(130, 20);
  lay_out();
}

int TzkMAC::index_of(QObject* o) const {
  for (int i = 0; i < 6; ++i)
    if (boxes_[size_t(i)] == o) return i + 1;
  return 0;
}

// Keeps at most two characters, in capitals. A single digit is not padded here, only when the box
// loses focus.
void TzkMAC::SetMAC(int i, const QString& v) {
  setting_ = true;
  box(i)->setText(v.left(2).toUpper());
  setting_ = false;
}

bool TzkMAC::AllZero() const {
  for (QLineEdit* b : boxes_) {
    bool ok = false;
    // The conversion runs before ok is tested, so an empty or unreadable box makes the result
    // false, while "0" and "00" both pass.
    if (b->text().toInt(&ok, 16) != 0 || !ok) return false;
  }
  return true;
}

QString TzkMAC::Joined() const {
  QString s;
  for (int i = 1; i <= 6; ++i) s += (i > 1 ? "-" : "") + MAC(i);
  return s;
}

bool TzkMAC::eventFilter(QObject* o, QEvent* e) {
  const int i = index_of(o);
  if (i == 0) return QWidget::eventFilter(o, e);
  auto* b = static_cast<QLineEdit*>(o);
  if (e->type() == QEvent::FocusOut) {
    if (moved_to_ == i) moved_to_ = 0;
    typed_[size_t(i - 1)] = false;
    if (b->text().size() == 1) {
      // Pads "A" to "0A". Without setting_, the caret standing after the second character would
      // make box_changed pull the focus to the next box.
      setting_ = true;
      b->setText("0" + b->text());
      setting_ = false;
    }
    return false;
  }
  if (e->type() != QEvent::KeyPress) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  const bool just_moved = moved_to_ == i;
  moved_to_ = 0;
  if (just_moved && k->text() == QLatin1String("-") &&
      !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
    return true;
  // Shortcuts (paste, copy, select all) are the box's own; what they put in
  // the box is checked as it changes.
  if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete) typed_[size_t(i - 1)] = true;
  switch (k->key()) {
    case Qt::Key_Backspace:
      if (!caret_at_start(b)) return false;
      if (i > 1) move_to(box(i - 1), true);
      return true;
    case Qt::Key_Left:
    case Qt::Key_Up:
      if (!caret_at_start(b)) return false;
      if (i > 1) move_to(box(i - 1), true);
      return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
      if (!caret_at_end(b)) return false;
      if (i < 6) move_to(box(i + 1), false);
      return true;
    default:
      break;
  }
  const QString t = k->text();
  if (t.isEmpty() || !t[0].isPrint()) return false;
  if (t.size() != 1) return true;
  const char16_t c = t[0].unicode();
  if (c == '-') {
    if (i < 6) {
      box(i + 1)->setFocus(Qt::OtherFocusReason);
      box(i + 1)->selectAll();
    }
    return true;
  }
  const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  if (!digit) return true;
  // Must come before the insert below, which replaces whatever is selected.
  take_place_of_zeros(b, typed_[size_t(i - 1)]);
  if (c >= 'a' && c <= 'f') {
    // The capital goes in instead of the typed letter, and the key is swallowed so it is not
    // entered twice. insert still raises textChanged, so the hop after a second digit works as for
    // other digits.
    b->insert(t.toUpper());
    return true;
  }
  return false;
}

void TzkMAC::box_changed(int i) {
  QLineEdit* b = box(i);
  if (setting_) typed_[size_t(i - 1)] = false;
  if (!setting_) {
    if (b->text().isEmpty()) {
      setting_ = true;
      // The nested call clears typed_, so after deleting the only digit a typed 7 replaces this
      // "0" and gives "7", not "07".
      b->setText("0");
      setting_ = false;
    } else {
      if (b->text() != b->text().toUpper()) {  // pasted letters
        // setText sends the caret to the end, which would look like a full box to the hop test
        // below, so its place is kept and restored.
        const int at = b->cursorPosition();
        setting_ = true;
        b->setText(b->text().toUpper());
        setting_ = false;
        b->setCursorPosition(at);
      }
      // The box holds two characters at most, so a caret at 2 means it is full. The sixth box
      // keeps the focus.
      if (i < 6 && b->cursorPosition() == 2) {
        box(i + 1)->setFocus(Qt::OtherFocusReason);
        box(i + 1)->selectAll();
        moved_to_ = i + 1;
      }
    }
  }
  Q_EMIT changed();
}

void TzkMAC::resizeEvent(QResizeEvent*) { lay_out(); }

// The six boxes share what the five dashes leave; each dash is as wide as
// its character.
void TzkMAC::lay_out() {
  panel_->setGeometry(0, 0, width(), height());
  const int dash = labels_[0]->fontMetrics().horizontalAdvance(QLatin1Char('-')) + 2;
  // The division rounds down, so a few pixels may stay free at the right: with dashes 7 wide,
  // width 130 gives boxes of 85 / 6 = 14.
  const int w = (width() - 10 - 5 * dash) / 6;
  const int h = height() - 4;
  int x = 5;
  for (int i = 1; i <= 6; ++i) {
    boxes_[size_t(i - 1)]->setGeometry(x, 2, w, h);
    x += w;
    if (i <= 5) {
      labels_[size_t(i - 1)]->setGeometry(x, 3, dash, h);
      x += dash;
    }
  }
}

QSize TzkMAC::sizeHint() const {
  // A box shows two of the widest hex digits, with the two pixels a line
  // edit keeps free at either side and one for the caret.
  const QFontMetrics fm = boxes_[0]->fontMetrics();
  int digit = 0;
  for (const char c : QByteArray("0123456789ABCDEF")) digit = std::max(digit, fm.horizontalAdvance(QLatin1Char(c)));
  const int dash = labels_[0]->fontMetrics().horizontalAdvance(QLatin1Char('-')) + 2;
  // Reverses the sum in lay_out, so at this width each box gets exactly 2 * digit + 5: with digits
  // 7 and dashes 6 wide the hint is 154, and (154 - 10 - 30) / 6 = 19.
  return QSize(10 + 5 * dash + 6 * (2 * digit + 5), 22);
}

}  // namespace accessdesk::ui
