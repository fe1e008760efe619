/*
 * Keeps up to one motion dialog and one mask dialog per camera, each a column of controls over an
 * editor object. The first showing fills the controls from the editor's Show; after that some
 * changes go to the editor as they are made, while others, such as the enable boxes, are read when
 * the dialog closes. closeEvent has the editor save and refuses the close when that fails. An
 * accepted close deletes the dialog, which empties its slot in g_motion or g_mask, so the next
 * opening starts afresh.
 */
#include "recstation/dialogs/motion_mask_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <array>

#include "platform/msgbox.h"
#include "platform/qt/window_frame.h"
#include "recstation/dialogs/recorder_dialogs.h"

namespace rec::ui {
namespace {

constexpr int kMotionWidth = 169;
// Indexed by camera number directly, so slot 0 stays empty.
std::array<QPointer<MotionDialog>, kCameras + 1> g_motion;
std::array<QPointer<MaskDialog>, kCameras + 1> g_mask;

// Must pass before a camera number indexes the arrays: -1 cast to size_t would land far outside
// them.
bool valid_camera(int camera) { return camera >= 1 && camera <= kCameras; }

// The dialog's frame in the top right corner of the recorder's screen.
QPoint right_edge(const QWidget* dialog) {
  // Takes the size with the frame, so the borders stay on the screen too: with a screen 1024 wide
  // at x 0, a frame 175 wide goes to x 849.
  return top_right_corner(recorder_screen(dialog->parentWidget()), dialog->frameGeometry().size());
}

// A shown dialog goes back to its place when it is moved or its size
// changes.
void keep_place(QWidget* dialog) {
  // A place worked out from a frame not yet settled would be wrong; the watcher set by
  // place_over_recorder handles that time.
  if (!dialog->isVisible() || !frame_is_known(dialog)) return;
  const QPoint want = right_edge(dialog);
  // move() brings another move event and so another call here; the comparison ends the round once
  // the dialog stands at its place.
  if (dialog->frameGeometry().topLeft() != want) dialog->move(want);
}

QLabel* make_title_panel(QWidget* parent) {
  auto* p = new QLabel(parent);
  p->setObjectName("TitlePanel");
  p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  p->setAlignment(Qt::AlignCenter);
  return p;
}

// The colours the colour box offers ($00BBGGRR), as the platform's colour
// box lists its standard colours.
struct NamedColour {
  const char* name;
  uint32_t value;
};
constexpr NamedColour kColours[] = {
    {"Black", 0x000000}, {"Maroon", 0x000080}, {"Green", 0x008000},  {"Olive", 0x008080},
    {"Navy", 0x800000},  {"Purple", 0x800080}, {"Teal", 0x808000},   {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},   {"Lime", 0x00FF00},   {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},  {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF},
};

QIcon swatch(uint32_t c) {
  QPixmap pm(12, 12);
  // The low byte is red: Maroon, 0x000080, becomes QColor(128, 0, 0).
  pm.fill(QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
  QPainter p(&pm);
  p.setPen(Qt::black);
  // A one-pixel outline covers one pixel more than the size given, so 11 by 11 frames the whole 12
  // by 12 pixmap.
  p.drawRect(0, 0, 11, 11);
  return QIcon(pm);
}

}  // namespace

// ---- Both dialogs ----

CameraSideDialog::CameraSideDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  // A caption bar only, and it does not move the dialog.
  plat::qt::ask_frame_buttons(this, plat::qt::FrameButtons::NoneFixed);
}

void CameraSideDialog::name_dialog(const char* object_name, int camera, int caption) {
  setObjectName(object_name);
  // An accepted close deletes the dialog, so a pointer to it must not be kept past that.
  setAttribute(Qt::WA_DeleteOnClose);
  setProperty("tag", camera);
  take_hint_font(this);
  setWindowTitle(text_no(caption));
}

// Installs the layout on the dialog, so it may run once per dialog. Controls added between this
// call and end_column stand in the order they are added; title_ is null until then.
QVBoxLayout* CameraSideDialog::begin_column() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(6, 6, 6, 6);
  lay->setSpacing(4);
  lay->addWidget(new QLabel(text_no(25), this));
  title_ = make_title_panel(this);
  lay->addWidget(title_);
  return lay;
}

// close_ exists only from here on, so its click is connected after this call.
void CameraSideDialog::end_column(QVBoxLayout* column) {
  close_ = new QPushButton(text_no(23), this);
  close_->setObjectName("CloseBtn");
  column->addWidget(close_);
}

void CameraSideDialog::settle_close(QCloseEvent* e, bool saved, const QString& failure) {
  if (!saved) {
    show_message(failure, text_no(66), plat::MB_OK | plat::MB_ICONERROR);
    // An ignored close also holds off the deletion, so the operator's choices stay in the controls
    // for another try.
    e->ignore();
    return;
  }
  e->accept();
}

void CameraSideDialog::place_at_the_right_edge() { place_over_recorder(this, parentWidget(), top_right_corner); }

void CameraSideDialog::moveEvent(QMoveEvent* e) {
  QDialog::moveEvent(e);
  keep_place(this);
}

// The place depends on the frame's width: when it grows from 175 to 185 on a screen 1024 wide, x
// must go from 849 to 839.
void CameraSideDialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  keep_place(this);
}

// ---- Motion dialog ----

MotionDialog::MotionDialog(const RecorderServices& services, int camera, QWidget* parent)
    : CameraSideDialog(parent), editor_(std::make_unique<MotionSetupEditor>(services, camera)) {
  name_dialog("DyncCheckSetFrm", camera, 24);
  setFixedWidth(kMotionWidth);

  auto* lay = begin_column();
  switch_ = new QCheckBox(text_no(26), this);
  switch_->setObjectName("SwitchBox");
  lay->addWidget(switch_);

  // The three radios stand in two group boxes. Without a common group Qt would make them exclusive
  // per box, and one in each could be checked at once.
  auto* radios = new QButtonGroup(this);
  auto* area = new QGroupBox(text_no(27), this);
  area->setObjectName("AreaGroup");
  auto* al = new QVBoxLayout(area);
  al->setContentsMargins(4, 4, 4, 4);
  radios_[0] = new QRadioButton(text_no(28), area);
  al->addWidget(radios_[0]);
  select_all_ = new QPushButton(text_no(29), area);
  select_all_->setObjectName("SelectAllBtn");
  erase_all_ = new QPushButton(text_no(30), area);
  erase_all_->setObjectName("EraseAllBtn");
  al->addWidget(select_all_);
  al->addWidget(erase_all_);
  // A group of its own, since these two share a parent with the first radio and must not uncheck
  // it.
  auto* show_group = new QButtonGroup(this);
  always_ = new QRadioButton(text_no(31), area);
  always_->setObjectName("AlwaysShow");
  never_ = new QRadioButton(text_no(32), area);
  never_->setObjectName("NoShow");
  show_group->addButton(always_);
  show_group->addButton(never_);
  al->addWidget(always_);
  al->addWidget(never_);
  lay->addWidget(area);

  auto* sens = new QGroupBox(text_no(33), this);
  sens->setObjectName("SensitivityGroup");
  auto* sl = new QVBoxLayout(sens);
  sl->setContentsMargins(4, 4, 4, 4);
  sensitivity_ = new QSpinBox(sens);
  sensitivity_->setObjectName("SensitivityEdit");
  sensitivity_->setRange(kSensitivityMin, kSensitivityMax);
  sl->addWidget(sensitivity_);
  radios_[1] = new QRadioButton(text_no(34), sens);
  radios_[2] = new QRadioButton(text_no(35), sens);
  sl->addWidget(radios_[1]);
  sl->addWidget(radios_[2]);
  lay->addWidget(sens);
  for (int k = 0; k < 3; ++k) {
    radios_[size_t(k)]->setObjectName(QString("RadioButton%1").arg(k + 1));
    // Ids run from 1 to 3, as ChooseRadio receives them; the array index is one less.
    radios->addButton(radios_[size_t(k)], k + 1);
  }

  lay->addWidget(new QLabel(text_no(36), this));
  interval_ = new QSpinBox(this);
  interval_->setObjectName("IntervalEdit");
  interval_->setRange(kIntervalMin, kIntervalMax);
  lay->addWidget(interval_);
  lay->addWidget(new QLabel(text_no(37), this));
  hold_ = new QSpinBox(this);
  hold_->setObjectName("HoldTimeEdit");
  hold_->setRange(kHoldMin, kHoldMax);
  lay->addWidget(hold_);
  end_column(lay);

  // setValue raises valueChanged too, so loading_ keeps values coming from the editor from going
  // back to it as edits. The connection is made after setRange, which can itself change the value.
  connect(sensitivity_, &QSpinBox::valueChanged, this, [this](int v) {
    if (!loading_) editor_->SetSensitivity(v);
  });
  connect(interval_, &QSpinBox::valueChanged, this, [this](int v) {
    if (!loading_) editor_->SetInterval(v);
  });
  connect(select_all_, &QPushButton::clicked, this, [this] { editor_->SelectAll(); });
  connect(erase_all_, &QPushButton::clicked, this, [this] { editor_->EraseAll(); });
  // idClicked comes from clicks and not from setChecked, so it needs no loading_ test.
  connect(radios, &QButtonGroup::idClicked, this, [this](int id) { editor_->ChooseRadio(id); });
  connect(close_, &QPushButton::clicked, this, [this] {
    // Tells the editor before closeEvent runs; Esc goes straight to close() and skips this call.
    editor_->CloseButton();
    close();
  });
  // A first place from the size known before showing; showEvent places the dialog again.
  move(right_edge(this));
}

MotionDialog::~MotionDialog() = default;

void MotionDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  place_at_the_right_edge();
  // The property marks that the controls have been filled. The editor's Show runs at each show
  // event, but later ones leave the operator's changes in the controls alone.
  const bool first = !switch_->property("shown").toBool();
  loading_ = true;
  const MotionDialogValues v = editor_->Show();
  if (first) {
    switch_->setProperty("shown", true);
    switch_->setChecked(v.enabled);
    title_->setText(QString::fromStdString(v.title));
    (v.always_show ? always_ : never_)->setChecked(true);
    sensitivity_->setValue(v.sensitivity);
    interval_->setValue(v.interval);
    // Has no change handler; closeEvent reads it together with the switch and the always-show
    // choice.
    hold_->setValue(v.hold);
    // A value outside 1 to 3 leaves all three radios unchecked.
    if (v.radio >= 1 && v.radio <= 3) radios_[size_t(v.radio - 1)]->setChecked(true);
  }
  loading_ = false;
}

void MotionDialog::closeEvent(QCloseEvent* e) {
  // The || keeps Close from running again on an editor that is already closed; such a close is
  // simply accepted.
  const bool saved =
      editor_->closed() || editor_->Close(switch_->isChecked(), always_->isChecked(), hold_->value());
  settle_close(e, saved, QStringLiteral("The motion settings could not be saved."));
}

// ---- Mask dialog ----

MaskDialog::MaskDialog(const RecorderServices& services, int camera, QWidget* parent)
    : CameraSideDialog(parent), editor_(std::make_unique<MaskEditor>(services, camera)) {
  name_dialog("VideoMaskFrm", camera, 109);

  auto* lay = begin_column();
  enable_ = new QCheckBox(text_no(110), this);
  enable_->setObjectName("EnableBox");
  lay->addWidget(enable_);
  auto* group = new QGroupBox(text_no(112), this);
  group->setObjectName("ColourGroup");
  auto* gl = new QVBoxLayout(group);
  gl->setContentsMargins(4, 4, 4, 4);
  colour_ = new QComboBox(group);
  colour_->setObjectName("ColorBox");
  // The colour number travels as item data, which the change handler and select_colour read back.
  for (const NamedColour& c : kColours) colour_->addItem(swatch(c.value), c.name, QVariant::fromValue(c.value));
  gl->addWidget(colour_);
  lay->addWidget(group);
  record_ = new QCheckBox(text_no(111), this);
  record_->setObjectName("RecordBox");
  lay->addWidget(record_);
  end_column(lay);
  setFixedWidth(169);

  // Connected after the box is filled, because the first item added to an empty box becomes
  // current and would send Black to the editor. Index -1 means no choice and carries no colour.
  connect(colour_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!loading_ && i >= 0) editor_->SetColour(colour_->itemData(i).toUInt());
  });
  // Uses clicked, so the setChecked in showEvent does not reach SetRecord.
  connect(record_, &QCheckBox::clicked, this, [this](bool on) { editor_->SetRecord(on); });
  connect(close_, &QPushButton::clicked, this, [this] { close(); });
}

MaskDialog::~MaskDialog() = default;

// A colour outside the list gets an entry of its own, named in six hex digits: 0x00AB00 is added
// as $00ab00. The index change can fire the colour handler, so the caller sets loading_ first.
void MaskDialog::select_colour(uint32_t colour) {
  int at = colour_->findData(QVariant::fromValue(colour));
  if (at < 0) {
    colour_->addItem(swatch(colour), QString("$%1").arg(colour, 6, 16, QChar('0')), QVariant::fromValue(colour));
    at = colour_->count() - 1;
  }
  colour_->setCurrentIndex(at);
}

void MaskDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  place_at_the_right_edge();
  loading_ = true;
  const bool first = !enable_->property("shown").toBool();
  // Show is handed the record box as it stands, which at the first showing is still unticked;
  // v.record then sets it.
  const MaskDialogValues v = editor_->Show(record_->isChecked());
  if (first) {
    enable_->setProperty("shown", true);
    title_->setText(QString::fromStdString(v.title));
    record_->setChecked(v.record);
    select_colour(v.colour);
    enable_->setChecked(v.enable);
  }
  loading_ = false;
}

void MaskDialog::closeEvent(QCloseEvent* e) {
  // The enable box has no handler, so its state reaches the editor only here.
  const bool saved = editor_->closed() || editor_->Close(enable_->isChecked());
  settle_close(e, saved, QStringLiteral("The mask settings could not be saved."));
}

// ---- Entry points ----

MotionDialog* OpenMotionDialog(const RecorderServices& services, int camera, QWidget* parent) {
  if (!valid_camera(camera)) return nullptr;
  auto& slot = g_motion[size_t(camera)];
  if (!slot) {
    slot = new MotionDialog(services, camera, parent);
    // Journalled once for each dialog made; showing one that is already open adds no line.
    services.journal_text(123, camera);
  }
  slot->show();
  return slot;
}

MaskDialog* OpenMaskDialog(const RecorderServices& services, int camera, QWidget* parent) {
  if (!valid_camera(camera)) return nullptr;
  auto& slot = g_mask[size_t(camera)];
  // A dialog already open is reused, and the services and parent given are then ignored.
  if (!slot) slot = new MaskDialog(services, camera, parent);
  slot->show();
  return slot;
}

// Null both for a camera out of range and for one whose dialog is not open.
MotionDialog* motion_dialog(int camera) { return valid_camera(camera) ? g_motion[size_t(camera)].data() : nullptr; }
MaskDialog* mask_dialog(int camera) { return valid_camera(camera) ? g_mask[size_t(camera)].data() : nullptr; }

}  // namespace rec::ui
