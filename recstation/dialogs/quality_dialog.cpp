/*
 * Lets the operator tune a capture card's picture and either keep or drop the result. The scroll
 * bars are the hub: typing, choosing a card, recalling a stored set and switching day or night all
 * move a bar, and bar_changed then copies the value to the number label, the edit and the
 * PictureQualityEditor. OK and Cancel settle the editor and then close the dialog, and any other
 * close cancels first. One dialog exists at a time, held by a pointer that clears itself when the
 * dialog is deleted.
 */
#include "recstation/dialogs/quality_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTimeEdit>

#include "platform/msgbox.h"
#include "platform/qt/window_frame.h"
#include "recstation/dialogs/recorder_dialogs.h"

namespace rec::ui {
namespace {

// Indexed by QualityItem like kQualityRanges and the widget arrays, so the order of these tables
// must not change on its own.
constexpr const char* kBarNames[] = {"LumaSild", "ContrastSild", "HueSild", "StauSild", "StavSild"};
constexpr const char* kLabelNames[] = {"LumaLabel", "ContrastLabel", "HueLabel", "StaULabel", "StaVLabel"};
// Row symbols beside the bars (the form's pictures and its "V" label).
constexpr const char* kRowMarks[] = {"\u2600", "\u25D0", "\u25D1", "U", "V"};
constexpr int kClientWidth = 190;
constexpr int kClientHeight = 270;

// A QPointer, because the dialog deletes itself on close; it turns null then and the next open
// creates a new dialog.
QPointer<QualityDialog> g_dialog;

}  // namespace

QualityDialog::QualityDialog(const RecorderServices& services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      editor_(std::make_unique<PictureQualityEditor>(services)) {
  setObjectName("qualityFrm");
  plat::qt::ask_frame_buttons(this, plat::qt::FrameButtons::None);
  setAttribute(Qt::WA_DeleteOnClose);
  take_hint_font(this);
  setWindowTitle(text_no(51));
  // The design size; it is set again at the end of the layout if a caption needs more room.
  setFixedSize(kClientWidth, kClientHeight);

  auto* label3 = new QLabel(text_no(42), this);
  label3->setObjectName("Label3");
  QFont bold = font();
  bold.setBold(true);
  label3->setFont(bold);
  label3->setGeometry(10, 8, 48, 18);
  card_box_ = new QComboBox(this);
  card_box_->setObjectName("CardComb");
  card_box_->setGeometry(60, 6, 120, 22);

  for (int i = 0; i < 5; ++i) {
    // Rows stand 32 pixels apart, at y 36, 68, 100, 132 and 164, which leaves the space from 200
    // down to the night row.
    const int y = 36 + i * 32;
    const QualityRange r = kQualityRanges[size_t(i)];
    auto* mark = new QLabel(QString::fromUtf8(kRowMarks[i]), this);
    mark->setObjectName(i == 4 ? "Label1" : QString("Image%1").arg(5 + i));
    mark->setAlignment(Qt::AlignCenter);
    mark->setGeometry(4, y, 16, 18);
    auto* bar = new QScrollBar(Qt::Horizontal, this);
    bar->setObjectName(kBarNames[i]);
    bar->setRange(r.lo, r.hi);
    // With a page step of 0 a click beside the slider does not move the bar.
    bar->setPageStep(0);
    // Kept on the bar itself so that button 0 can read it back in temp_pressed.
    bar->setProperty("resetValue", r.reset);
    // The bars stay disabled until the constructor finds at least one card.
    bar->setEnabled(false);
    bar->setGeometry(22, y, 98, 18);
    auto* label = new QLabel(this);
    label->setObjectName(kLabelNames[i]);
    label->setGeometry(122, y, 28, 18);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString("MaskEdit%1").arg(i + 1));
    edit->setProperty("tag", i + 1);
    edit->setValidator(new QIntValidator(r.lo, r.hi, edit));
    edit->setMaxLength(4);
    edit->setGeometry(150, y, 34, 20);
    bars_[size_t(i)] = bar;
    labels_[size_t(i)] = label;
    edits_[size_t(i)] = edit;
    const auto item = QualityItem(i);
    connect(bar, &QScrollBar::valueChanged, this, [this, item](int v) { bar_changed(item, v); });
    // An edit sets its bar once it holds an acceptable number.
    connect(edit, &QLineEdit::textEdited, this, [this, item, edit] {
      // textEdited reports typing only, not the setText in bar_changed, so edit and bar do not
      // call each other in a loop. While the text is empty or out of range the bar keeps its last
      // value.
      if (!edit->hasAcceptableInput()) return;
      bool ok = false;
      const int v = edit->text().toInt(&ok);
      if (ok) show_position(item, v);
    });
  }

  for (int i = 0; i < 5; ++i) {
    auto* b = new PressButton(QString::number(i), this);
    b->setObjectName(QString("TempBtn%1").arg(i));
    b->setProperty("tag", i);
    b->setGeometry(10 + 34 * i, 226, 34, 18);
    connect(b, &PressButton::mouse_pressed, this, [this, i](Qt::MouseButton mb) { temp_pressed(i, mb); });
    temp_[size_t(i)] = b;
  }
  night_box_ = new QCheckBox(text_no(54), this);
  night_box_->setObjectName("NightBox");
  // The night row and the button row are as wide as their captions need.
  const int night_w = std::max(45, night_box_->sizeHint().width());
  night_box_->setGeometry(10, 202, night_w, 18);
  // With the smallest box width of 45, times_x is 54, and the end time covers x 126 to 180.
  const int times_x = 10 + night_w - 1;
  start_ = new QTimeEdit(this);
  end_ = new QTimeEdit(this);
  for (QTimeEdit* p : {start_, end_}) {
    p->setDisplayFormat("HH:mm");
    p->setEnabled(false);
  }
  start_->setObjectName("NightStart");
  start_->setProperty("tag", 1);
  start_->setGeometry(times_x, 200, 55, 22);
  end_->setObjectName("NightEnd");
  end_->setProperty("tag", 2);
  end_->setGeometry(times_x + 72, 200, 55, 22);
  auto* dash = new QLabel("-", this);
  dash->setGeometry(times_x + 60, 204, 8, 14);
  toggle_ = new QPushButton(text_no(56), this);
  toggle_->setObjectName("DayNightBtn");
  toggle_->setCheckable(true);
  const int toggle_w = std::max(56, toggle_->fontMetrics().horizontalAdvance(toggle_->text()) + 8);
  toggle_->setGeometry(10, 244, toggle_w, 18);
  ok_ = new QPushButton(text_no(13), this);
  ok_->setObjectName("OkBtn");
  ok_->setGeometry(12 + toggle_w, 244, 56, 18);
  cancel_ = new QPushButton(text_no(14), this);
  cancel_->setObjectName("CancelBtn");
  cancel_->setGeometry(68 + toggle_w, 244, 56, 18);
  // Wider than its design width where a row grew.
  const int right = std::max(end_->geometry().right(), cancel_->geometry().right()) + 10;
  // At the smallest widths the end time's right edge is 180 and Cancel's is 179, so right is 190
  // and the design width stays. A longer caption pushes it past 190.
  if (right > kClientWidth) setFixedSize(right, kClientHeight);

  connect(night_box_, &QCheckBox::toggled, this, [this](bool on) {
    // loading_ marks changes made by card_changed itself, which must not be written back to the
    // editor as the operator's input.
    if (loading_ || !editor_->valid_card()) return;
    start_->setEnabled(on);
    end_->setEnabled(on);
    editor_->SetNightSwitch(on);
  });
  for (QTimeEdit* p : {start_, end_}) {
    connect(p, &QTimeEdit::timeChanged, this, [this, p](QTime t) {
      if (loading_ || !editor_->valid_card()) return;
      // The tag, 1 for the start and 2 for the end, tells the editor which time is meant.
      editor_->SetNightTime(p->property("tag").toInt(), t.hour(), t.minute());
    });
  }
  connect(toggle_, &QPushButton::toggled, this, [this](bool down) {
    if (loading_ || !editor_->valid_card()) return;
    // The switch comes first, since CurrentSet is then asked for the set now in use and
    // show_values sends those values back to the editor.
    editor_->SetNightInUse(down);
    show_values(editor_->CurrentSet());
  });
  connect(ok_, &QPushButton::clicked, this, &QualityDialog::ok_clicked);
  connect(cancel_, &QPushButton::clicked, this, &QualityDialog::cancel_clicked);

  // Filled before the signal is connected, because adding the first item already makes it current
  // and would run card_changed early.
  for (const auto& [name, k] : editor_->CardNames()) card_box_->addItem(QString::fromStdString(name), k);
  connect(card_box_, &QComboBox::currentIndexChanged, this, [this] { card_changed(); });
  if (!editor_->CardNames().empty()) {
    for (QScrollBar* b : bars_) b->setEnabled(true);
    card_box_->setCurrentIndex(0);
    // Called directly: the index is already 0 after filling, so setCurrentIndex emits nothing.
    card_changed();
  }

  // Centred at its own width, which its captions may have widened, 25 pixels
  // below the top of the screen.
  place_over_recorder(this, parent, [](const QRect& screen, const QSize& frame) {
    return QPoint(screen.x() + (screen.width() - frame.width()) / 2, screen.y() + 25);
  });
}

QualityDialog::~QualityDialog() = default;

// Loads the chosen card into the controls. When SelectCard returns 0 the controls keep what they
// show.
void QualityDialog::card_changed() {
  if (editor_->SelectCard(card_box_->currentText().toStdString()) == 0) return;
  const CardPictureSettings s = editor_->settings();
  loading_ = true;
  toggle_->setChecked(editor_->NightInUse());
  night_box_->setChecked(s.QualityNightOpen);
  start_->setEnabled(s.QualityNightOpen);
  end_->setEnabled(s.QualityNightOpen);
  // The times are minutes since midnight: 1350 gives 22:30. The modulo 24 turns 1440 into 00:00,
  // where an hour of 24 would make an invalid QTime.
  start_->setTime(QTime(s.QualityNightStartTime / 60 % 24, s.QualityNightStartTime % 60));
  end_->setTime(QTime(s.QualityNightEndTime / 60 % 24, s.QualityNightEndTime % 60));
  loading_ = false;
  refresh_temp_captions();
  show_values(editor_->CurrentSet());
}

// The one place where a value reaches the label, the edit and the editor together.
void QualityDialog::bar_changed(QualityItem item, int value) {
  labels_[size_t(item)]->setText(QString::number(value));
  edits_[size_t(item)]->setText(QString::number(value));
  editor_->SetValue(item, value);
}

void QualityDialog::show_position(QualityItem item, int value) {
  // QScrollBar emits valueChanged only on a real change. After a switch to a card or set with an
  // equal value, the editor and the texts would otherwise miss it.
  QScrollBar* bar = bars_[size_t(item)];
  // Setting a position runs the change handler, also when it does not move.
  if (bar->value() == value)
    bar_changed(item, value);
  else
    bar->setValue(value);
}

void QualityDialog::show_values(const PictureValues& v) {
  for (QualityItem item : {kQualityHue, kQualityChromaU, kQualityChromaV, kQualityBrightness, kQualityContrast})
    show_position(item, quality_value(v, item));
}

// Button 0 resets the bars on a left press. Buttons 1 to 4 store the shown values on a right press
// and recall them on a left press, if something was stored.
void QualityDialog::temp_pressed(int i, Qt::MouseButton b) {
  if (!editor_->valid_card()) return;
  if (i == 0) {
    if (b != Qt::LeftButton) return;
    for (QualityItem item : {kQualityBrightness, kQualityContrast, kQualityHue, kQualityChromaU, kQualityChromaV})
      show_position(item, bars_[size_t(item)]->property("resetValue").toInt());
    return;
  }
  if (b == Qt::RightButton) {
    PictureValues shown;
    for (int k = 0; k < 5; ++k) set_quality_value(shown, QualityItem(k), bars_[size_t(k)]->value());
    editor_->StoreTemp(i, shown);
    refresh_temp_captions();
  } else if (b == Qt::LeftButton && editor_->TempSaved(i)) {
    // Slots count from 0 and buttons from 1, so button 3 reads temp[2].
    show_values(editor_->settings().temp[size_t(i - 1)]);
  }
}

void QualityDialog::refresh_temp_captions() {
  // Starts at 1 because button 0 has no slot; red marks a slot that holds a set.
  for (int i = 1; i <= 4; ++i)
    temp_[size_t(i)]->setStyleSheet(editor_->TempSaved(i) ? "color: red" : "color: black");
}

// If saving fails the dialog stays open and unsettled, so the operator can try again or cancel.
void QualityDialog::ok_clicked() {
  if (!editor_->Ok()) {
    show_message(QStringLiteral("The picture settings could not be saved."), text_no(66),
                 plat::MB_OK | plat::MB_ICONERROR);
    return;
  }
  // Must be set before close(), or closeEvent would cancel what was just saved.
  settled_ = true;
  close();
}

void QualityDialog::cancel_clicked() {
  editor_->Cancel();
  settled_ = true;
  close();
}

// A close without OK (Esc, the window's close button, the recorder's end)
// discards like Cancel: the cards get back what the registry holds, so that
// what they show and what is saved agree.
void QualityDialog::closeEvent(QCloseEvent* e) {
  if (!settled_) {
    editor_->Cancel();
    // Keeps a further close event from cancelling a second time.
    settled_ = true;
  }
  e->accept();
}

// An open dialog is reused and raised, in which case services and parent do not reach it. The
// journal text is written on each call, not just on creation.
QualityDialog* OpenQualityDialog(const RecorderServices& services, QWidget* parent) {
  if (!g_dialog) g_dialog = new QualityDialog(services, parent);
  g_dialog->show();
  g_dialog->raise();
  services.journal_text(125);
  return g_dialog;
}

QualityDialog* quality_dialog() { return g_dialog; }

}  // namespace rec::ui
