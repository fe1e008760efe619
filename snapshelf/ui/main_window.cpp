#include "snapshelf/ui/main_window.h"

#include <algorithm>
#include <cerrno>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QStyle>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/qt/window_frame.h"
#include "platform/text.h"

namespace snapshelf::ui {

namespace {

QString T(int n) { return QString::fromStdString(plat::text(n)).left(200); }

// The largest photo shown, as a file and as the picture it unpacks to: far
// above any snapshot (a 1920 x 1080 bitmap of 32 bits is 8 MB), so that a
// huge file named like a photo is refused before it is read or unpacked.
constexpr uint64_t kMaxPhotoBytes = uint64_t(64) << 20;

// A photo's picture, read only from a regular file: a pipe or a device named
// like a photo is refused at once instead of being waited on. `too_large`
// (when given) says that it was refused for its size.
QImage load_photo(const std::string& win_path, bool* too_large = nullptr) {
  if (too_large) *too_large = false;
  errno = 0;
  const auto bytes = plat::read_file(win_path, kMaxPhotoBytes);
  if (!bytes) {
    if (too_large) *too_large = errno == EFBIG;
    return QImage();
  }
  QByteArray data = QByteArray::fromRawData(bytes->data(), qsizetype(bytes->size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer);
  // What the header says the picture unpacks to, before it is unpacked.
  const QSize dims = reader.size();
  if (dims.isValid() && uint64_t(dims.width()) * uint64_t(dims.height()) * 4 > kMaxPhotoBytes) {
    if (too_large) *too_large = true;
    return QImage();
  }
  return reader.read();
}

// A magnifier with a plus or a minus: the zoom cursors.
QCursor magnifier(bool plus) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(Qt::black, 2));
  g.setBrush(Qt::white);
  g.drawEllipse(QRect(2, 2, 18, 18));
  g.drawLine(18, 18, 29, 29);
  g.drawLine(7, 11, 15, 11);
  if (plus) g.drawLine(11, 7, 11, 15);
  g.end();
  return QCursor(pm, 11, 11);
}

// A date or time field that takes a whole typed value: with its text
// selected (or the cursor at the start of a part), the digits typed fill the
// parts from the one they begin, and a separator typed after a part that
// filled up and moved on by itself is taken as said already.
template <class Base>
class TypedField : public Base {
 public:
  using Base::Base;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // A modifier pressed alone (Shift held for ":" on most keyboards) types
    // nothing and leaves a separator that is due still due.
    if (is_modifier(e->key())) {
      Base::keyPressEvent(e);
      return;
    }
    const QString t = e->text();
    const bool digit = t.size() == 1 && t[0].isDigit();
    const bool separator = t.size() == 1 && !t[0].isLetterOrNumber() && this->displayFormat().contains(t[0]);
    if (separator && separator_due_) {
      separator_due_ = false;
      e->accept();
      return;
    }
    separator_due_ = false;
    QLineEdit* line = this->lineEdit();
    if (digit) {
      if (!line->text().isEmpty() && line->selectedText() == line->text())
        this->setSelectedSection(this->sectionAt(0));
      else if (!line->hasSelectedText() && at_part_start(line))
        this->setSelectedSection(this->currentSection());
    }
    const auto before = this->currentSection();
    Base::keyPressEvent(e);
    if (digit && this->currentSection() != before) separator_due_ = true;
  }
  void focusOutEvent(QFocusEvent* e) override {
    separator_due_ = false;
    Base::focusOutEvent(e);
  }

 private:
  static bool is_modifier(int key) {
    switch (key) {
      case Qt::Key_Shift:
      case Qt::Key_Control:
      case Qt::Key_Meta:
      case Qt::Key_Alt:
      case Qt::Key_AltGr:
      case Qt::Key_CapsLock:
      case Qt::Key_NumLock:
      case Qt::Key_Super_L:
      case Qt::Key_Super_R:
      case Qt::Key_Hyper_L:
      case Qt::Key_Hyper_R:
        return true;
      default:
        return false;
    }
  }
  bool at_part_start(const QLineEdit* line) const {
    const int pos = line->cursorPosition();
    return pos == 0 || (pos <= line->text().size() && !line->text().at(pos - 1).isLetterOrNumber());
  }
  bool separator_due_ = false;
};

}  // namespace

// The large view's mouse surface: it lies over the picture and takes every
// mouse event.
class ViewArea : public QWidget {
 public:
  ViewArea(TForm1& form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName("Image2");
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(false);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) form_.view_press(e->position().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* e) override { form_.view_move(e->position().toPoint()); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) form_.view_release();
  }

 private:
  TForm1& form_;
};

// The large picture (Image1). Its geometry is the zoomed picture's place in
// the view, however large; it draws only the part the view shows, scaled
// from the photo as it is painted, so that memory stays that of the photo at
// any zoom. Without a photo it shows its text like any label.
class PictureLabel : public QLabel {
 public:
  using QLabel::QLabel;
  void set_picture(const QImage* img) {
    img_ = img;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!img_ || img_->isNull() || width() <= 0 || height() <= 0) {
      QLabel::paintEvent(e);
      return;
    }
    const QRect part = e->rect() & rect();
    if (part.isEmpty()) return;
    const double sx = double(img_->width()) / width(), sy = double(img_->height()) / height();
    QPainter g(this);
    g.drawImage(QRectF(part), *img_, QRectF(part.x() * sx, part.y() * sy, part.width() * sx, part.height() * sy));
  }

 private:
  const QImage* img_ = nullptr;
};

// ---- Qt's dialogs ----

QString DesktopPrompts::AskSaveName(QWidget* parent) {
  return QFileDialog::getSaveFileName(parent, QString(), QString(), "*.bmp (*.bmp)", nullptr,
                                      QFileDialog::DontConfirmOverwrite);
}
bool DesktopPrompts::PrinterInstalled() { return !QPrinterInfo::availablePrinterNames().isEmpty(); }
bool DesktopPrompts::AskPrint(QWidget* parent, QPrinter& printer) {
  QPrintDialog dlg(&printer, parent);
  return dlg.exec() == QDialog::Accepted;
}
void DesktopPrompts::ShowPreview(QWidget* parent, QPrinter& printer, const std::function<void(QPrinter*)>& paint) {
  QPrintPreviewDialog dlg(&printer, parent);
  QObject::connect(&dlg, &QPrintPreviewDialog::paintRequested, &dlg, [&](QPrinter* p) { paint(p); });
  dlg.exec();
}
void DesktopPrompts::AskPageSetup(QWidget* parent, QPrinter& printer) {
  QPageSetupDialog dlg(&printer, parent);
  dlg.exec();
}

// ---- The window ----

TForm1::TForm1(std::string folder, Prompts& prompts, QWidget* parent)
    : QMainWindow(parent), list_(std::move(folder)), prompts_(prompts) {
  setWindowTitle(T(1));
  setFont(QApplication::font("QToolTip"));
  const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                        : QRect(0, 0, 1024, 768);
  setGeometry(0, 0, screen.width(), screen.height());
  zoom_in_cursor_ = magnifier(true);
  zoom_out_cursor_ = magnifier(false);
  build_controls();
  build_slots();

  printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  SetUpReportPage(*printer_);

  // The recorder and a second start find the window by its class.
  hwnd_ = plat::create_window(kWindowClass, T(1).toStdString(), [this](const plat::Msg& m) -> plat::LResult {
    if (m.message == plat::WM_CLOSE) {
      if (close()) closed_by_message_ = true;
    } else if (m.message == WM_WAKE_INSTANCE) {
      // A wake taken after the close leaves the closed window closed.
      if (!closed_by_message_ || isVisible()) plat::qt::bring_to_front(this);
    }
    return 0;
  });

  list_.Scan();
  list_.NextPage();
  list_.BuildCameraList();
  for (const std::string& t : list_.camera_titles()) camera_combo_->addItem(QString::fromStdString(t));
  if (camera_combo_->count() > 0) {
    camera_combo_->setCurrentIndex(0);
    list_.filters.camera_title = camera_combo_->currentText().toStdString();
  }
  const plat::LocalTime now = plat::local_time();
  end_date_->setDate(QDate(now.year, now.month, now.day));
  list_.filters.end_date = end_date_->date().toString("yyyy-MM-dd").toStdString();
  AssignMiniature();
  created_ = true;
}

TForm1::~TForm1() {
  if (hwnd_) plat::destroy_window(hwnd_);
}

void TForm1::build_controls() {
  QMenu* file = menuBar()->addMenu(T(2));
  QAction* open = file->addAction(T(3));
  open->setShortcut(QKeySequence("Ctrl+O"));  // no action
  QAction* print = file->addAction(T(4), this, [this] { ToolButton4Click(); });
  print->setShortcut(QKeySequence("Ctrl+P"));
  file->addAction(T(5), this, [this] { V1Click(); })->setObjectName("V1");
  file->addAction(T(6), this, [this] { R1Click(); })->setObjectName("R1");
  file->addAction(T(7), this, [this] { close(); })->setObjectName("N3");
  print->setObjectName("P1");

  auto* client = new QWidget(this);
  setCentralWidget(client);
  auto* bar = new QToolBar(client);
  bar->setObjectName("ToolBar1");
  bar->setGeometry(0, 0, width(), 40);
  // Small icons and controls as wide as their contents: at 1024 pixels (the
  // width the recorder gives the window) every control stays in the bar.
  bar->setIconSize(QSize(16, 16));
  // Fixed in its place, its controls side by side without gaps: the date
  // fields' calendar arrows take that room.
  bar->setMovable(false);
  bar->layout()->setSpacing(0);
  bar_ = bar;
  struct B {
    const char* name;
    int hint;
    QStyle::StandardPixmap icon;
    void (TForm1::*fn)();
  };
  const B buttons[] = {
      {"ToolButton3", 11, QStyle::SP_DialogSaveButton, &TForm1::ToolButton3Click},
      {"ToolButton4", 12, QStyle::SP_FileDialogDetailedView, &TForm1::ToolButton4Click},
      {"ToolButton12", 13, QStyle::SP_TrashIcon, &TForm1::ToolButton12Click},
      {"ToolButton2", 14, QStyle::SP_ArrowUp, &TForm1::ToolButton2Click},
      {"ToolButton6", 15, QStyle::SP_ArrowDown, &TForm1::ToolButton6Click},
      {"ToolButton7", 16, QStyle::SP_BrowserReload, &TForm1::ToolButton7Click},
      {"ToolButton11", 17, QStyle::SP_TitleBarShadeButton, &TForm1::ToolButton11Click},
      {"ToolButton9", 18, QStyle::SP_ArrowBack, &TForm1::ToolButton9Click},
      {"ToolButton10", 19, QStyle::SP_ArrowForward, &TForm1::ToolButton10Click},
      {"ToolButton1", 20, QStyle::SP_MediaSkipBackward, &TForm1::ToolButton1Click},
      {"ToolButton8", 21, QStyle::SP_MediaSkipForward, &TForm1::ToolButton8Click},
  };
  for (const B& b : buttons) {
    auto* tb = new QToolButton(bar);
    tb->setObjectName(b.name);
    tb->setToolTip(T(b.hint));
    tb->setIcon(style()->standardIcon(b.icon));
    tb->setFixedWidth(22);
    auto fn = b.fn;
    connect(tb, &QToolButton::clicked, this, [this, fn] { (this->*fn)(); });
    bar->addWidget(tb);
  }
  bar->addSeparator();
  auto check = [&](const char* name, int text) {
    auto* c = new QCheckBox(T(text), bar);
    c->setObjectName(name);
    // 20 pixels wider than its text: room for the box itself.
    c->setFixedWidth(QFontMetrics(c->font()).horizontalAdvance(c->text()) + 20);
    bar->addWidget(c);
    return c;
  };
  camera_check_ = check("CameraCheckBox", 8);
  camera_combo_ = new QComboBox(bar);
  camera_combo_->setObjectName("CameraComboBox");
  camera_combo_->setMinimumWidth(80);
  bar->addWidget(camera_combo_);
  start_check_ = check("StartDTCheckBox", 9);
  start_date_ = new TypedField<QDateEdit>(QDate(2003, 1, 1), bar);
  start_date_->setObjectName("StartDatePicker");
  start_time_ = new TypedField<QTimeEdit>(QTime(0, 0, 0), bar);
  start_time_->setObjectName("StartTimePicker");
  bar->addWidget(start_date_);
  bar->addWidget(start_time_);
  end_check_ = check("EndDTCheckBox", 10);
  end_date_ = new TypedField<QDateEdit>(bar);
  end_date_->setObjectName("EndDatePicker");
  end_time_ = new TypedField<QTimeEdit>(QTime(0, 0, 0), bar);
  end_time_->setObjectName("EndTimePicker");
  bar->addWidget(end_date_);
  bar->addWidget(end_time_);
  // The dates are typed or picked from a calendar that drops down from
  // their arrow; the times are typed (or stepped with the arrow keys and the
  // wheel) and carry no step buttons, which the bar has no room for.
  for (QDateEdit* d : {start_date_, end_date_}) {
    d->setDisplayFormat("yyyy-MM-dd");
    d->setCalendarPopup(true);
  }
  for (QTimeEdit* t : {start_time_, end_time_}) {
    t->setDisplayFormat("HH:mm:ss");
    t->setButtonSymbols(QAbstractSpinBox::NoButtons);
  }
  for (QAbstractSpinBox* w : std::initializer_list<QAbstractSpinBox*>{start_date_, start_time_, end_date_, end_time_})
    w->setFixedWidth(w->sizeHint().width());
  enable_filters();

  for (QCheckBox* c : {camera_check_, start_check_, end_check_})
    connect(c, &QCheckBox::clicked, this, [this] { FilterChanged(); });
  connect(camera_combo_, &QComboBox::currentIndexChanged, this, [this] {
    if (created_) FilterChanged();
  });
  for (QDateEdit* d : {start_date_, end_date_})
    connect(d, &QDateEdit::dateChanged, this, [this] {
      if (created_) FilterChanged();
    });
  for (QTimeEdit* t : {start_time_, end_time_})
    connect(t, &QTimeEdit::timeChanged, this, [this] {
      if (created_) FilterChanged();
    });

  // The large view from (137, 46) to the window's right and bottom edges.
  panel1_ = new QFrame(client);
  panel1_->setObjectName("Panel1");
  panel1_->setFrameShape(QFrame::NoFrame);
  panel1_->setGeometry(kViewLeft, 46, std::max(1, width() - kViewLeft),
                       std::max(1, height() - 46 - menuBar()->sizeHint().height()));
  panel1_->setAutoFillBackground(true);
  image1_ = new PictureLabel(panel1_);
  image1_->setObjectName("Image1");
  image1_->setAlignment(Qt::AlignCenter);
  image2_ = new ViewArea(*this, panel1_);
  image2_->setGeometry(0, 0, panel1_->width(), panel1_->height());
  image2_->raise();
  client->installEventFilter(this);
}

void TForm1::fit_to_client() {
  // The toolbar along the top, the large view from (137, 46) to the right
  // and bottom edges, whatever size the window is given.
  QWidget* client = centralWidget();
  const QSize before = view_size();
  bar_->setGeometry(0, 0, client->width(), 40);
  panel1_->setGeometry(kViewLeft, 46, std::max(1, client->width() - kViewLeft), std::max(1, client->height() - 46));
  image2_->setGeometry(0, 0, panel1_->width(), panel1_->height());
  // The picture keeps its place in the view: centred as "Restore" centres it
  // in the view's new size, or, zoomed or moved, as far from the view's
  // centre as it was.
  const QSize after = view_size();
  if (after == before || large_.isNull()) return;
  if (pic_ == Centred(pic_.width, pic_.height, before.width(), before.height())) {
    pic_ = Centred(pic_.width, pic_.height, after.width(), after.height());
  } else {
    pic_.left += (after.width() - before.width()) / 2;
    pic_.top += (after.height() - before.height()) / 2;
  }
  apply_pic();
}

void TForm1::build_slots() {
  QWidget* client = centralWidget();
  for (int i = 0; i < kSlots; ++i) {
    SlotWidgets& s = slots_[size_t(i)];
    const int top = 80 + 130 * i;
    s.panel = new QFrame(client);
    s.panel->setObjectName(QString("MiniPanel%1").arg(i));
    s.panel->setFrameShape(QFrame::StyledPanel);
    s.panel->setGeometry(kSlotLeft, top, 100, 100);
    s.image = new QLabel(s.panel);
    s.image->setObjectName(QString("MiniImage%1").arg(i));
    s.image->setScaledContents(true);
    s.image->setAlignment(Qt::AlignCenter);
    s.image->setWordWrap(true);
    s.image->setGeometry(0, 0, 100, 100);
    s.image->setProperty("Tag", i);
    s.image->installEventFilter(this);
    s.title = new QLabel(client);
    s.title->setObjectName(QString("MiniTitle%1").arg(i));
    s.title->setGeometry(kSlotLeft, top - 14, kLabelRight - kSlotLeft, 14);
    s.time = new QLabel(client);
    s.time->setObjectName(QString("MiniTime%1").arg(i));
    s.time->setGeometry(kSlotLeft, top + 100, kLabelRight - kSlotLeft, 14);
  }
  shape1_ = new QFrame(client);
  shape1_->setObjectName("Shape1");
  shape1_->setStyleSheet("QFrame#Shape1 { border: 2px solid black; background: transparent; }");
  shape1_->setAttribute(Qt::WA_TransparentForMouseEvents);
  shape1_->hide();
  place_frame();
}

bool TForm1::eventFilter(QObject* o, QEvent* e) {
  if (o == centralWidget() && e->type() == QEvent::Resize && bar_ && panel1_) {
    fit_to_client();
    return false;
  }
  if (e->type() == QEvent::MouseButtonPress) {
    const QVariant tag = o->property("Tag");
    if (tag.isValid()) {
      OnMiniatureImageClick(tag.toInt());
      return true;
    }
  }
  return QMainWindow::eventFilter(o, e);
}

// A thumbnail's label stays in the thumbnails' column, inside the selection
// frame's border and left of the large view: from the panel's left edge, in
// a face up to a point and a half smaller where its text needs it, else
// further left; a title too long for the whole column is cut with "..." and
// shown whole in its tool tip.
void TForm1::fit_slot_label(QLabel* label, const QString& text) {
  const int column = kLabelRight;
  label->setText(text);
  QFont face = font();
  label->setFont(face);
  const double smallest = face.pointSizeF() - 1.5;
  while (kSlotLeft + label->sizeHint().width() > column && face.pointSizeF() - 0.5 >= smallest) {
    face.setPointSizeF(face.pointSizeF() - 0.5);
    label->setFont(face);
  }
  const QFontMetrics fm(face);
  // What the label needs beside its text's own width.
  const int extra = label->sizeHint().width() - fm.horizontalAdvance(text);
  if (kLabelLeft + label->sizeHint().width() > column)
    label->setText(fm.elidedText(text, Qt::ElideRight, column - kLabelLeft - extra));
  label->setToolTip(label->text() == text ? QString() : text);
  const int width = std::max(column - kSlotLeft, label->sizeHint().width());
  label->setGeometry(std::max(kLabelLeft, std::min(kSlotLeft, column - width)), label->y(), width, label->height());
  label->raise();
}

QSize TForm1::view_size() const { return image2_->size(); }
QWidget* TForm1::view() const { return image2_; }

void TForm1::place_frame() {
  const QRect p = slots_[size_t(list_.selection)].panel->geometry();
  // Its border above the title (14 high) and below the time (14 high),
  // across the whole column the labels may take.
  shape1_->setGeometry(kFrameLeft, p.top() - 14 - kFrameBorder, kLabelRight + kFrameBorder - kFrameLeft,
                       p.height() + 2 * (14 + kFrameBorder));
  shape1_->raise();
}

void TForm1::AssignMiniature() {
  const auto page = list_.Page();
  bool any = false;
  for (int i = 0; i < kSlots; ++i) {
    const Slot& s = page[size_t(i)];
    SlotWidgets& w = slots_[size_t(i)];
    w.panel->setVisible(s.filled);
    w.title->setVisible(s.filled);
    w.time->setVisible(s.filled);
    if (!s.filled) {
      w.image->clear();
      w.panel->setToolTip(QString());
      continue;
    }
    any = true;
    bool too_large = false;
    QImage img = load_photo(s.path, &too_large);
    if (img.isNull()) {
      w.image->setPixmap(QPixmap());
      w.image->setText(T(too_large ? 30 : 29));
    } else {
      w.image->setPixmap(QPixmap::fromImage(img));
    }
    w.panel->setToolTip(QString::fromStdString(s.path));
    for (QLabel* label : {w.title, w.time}) fit_slot_label(label, QString::fromStdString(label == w.title ? s.title : s.time));
  }
  panel1_->setVisible(any);
  shape1_->setVisible(any);
  if (!any) return;
  list_.ShowPage();
  place_frame();
  load_large(true);
}

void TForm1::load_large(bool centre) {
  bool too_large = false;
  large_ = load_photo(list_.SelectedPath(), &too_large);
  const QSize v = view_size();
  auto* picture = static_cast<PictureLabel*>(image1_);
  if (large_.isNull()) {
    picture->set_picture(nullptr);
    image1_->setText(T(too_large ? 30 : 29));
    pic_ = Centred(v.width(), v.height(), v.width(), v.height());
  } else {
    image1_->setText(QString());
    picture->set_picture(&large_);
    if (centre) {
      pic_ = Centred(large_.width(), large_.height(), v.width(), v.height());
    } else {
      pic_.width = large_.width();
      pic_.height = large_.height();
    }
  }
  apply_pic();
}

void TForm1::apply_pic() { image1_->setGeometry(pic_.left, pic_.top, pic_.width, pic_.height); }

// ---- Paging and photo steps ----

void TForm1::ToolButton8Click() {
  list_.NextPage();
  AssignMiniature();
}
void TForm1::ToolButton1Click() {
  list_.PreviousPage();
  AssignMiniature();
}
void TForm1::show_step(PhotoList::Step step) {
  switch (step) {
    case PhotoList::Step::InPlace:
      place_frame();
      load_large(false);
      break;
    case PhotoList::Step::PageShown:
      AssignMiniature();
      break;
    case PhotoList::Step::None:
      break;
  }
}
void TForm1::ToolButton9Click() { show_step(list_.PreviousMove()); }
void TForm1::ToolButton10Click() { show_step(list_.NextMove()); }
void TForm1::OnMiniatureImageClick(int slot) {
  if (!list_.Page()[size_t(slot)].filled) return;
  list_.Select(slot);
  place_frame();
  load_large(true);
}

// ---- The view ----

void TForm1::ToolButton2Click() {
  mode_ = 1;
  image2_->setCursor(zoom_in_cursor_);
}
void TForm1::ToolButton6Click() {
  mode_ = 2;
  image2_->setCursor(zoom_out_cursor_);
}
void TForm1::ToolButton11Click() {
  mode_ = 3;
  image2_->setCursor(Qt::OpenHandCursor);
}
void TForm1::ToolButton7Click() {
  mode_ = 0;
  image2_->unsetCursor();
  if (!large_.isNull()) {
    const QSize v = view_size();
    pic_ = Centred(large_.width(), large_.height(), v.width(), v.height());
    apply_pic();
  }
}

void TForm1::view_press(QPoint at) {
  if (!created_ || large_.isNull()) return;
  const QSize v = view_size();
  if (mode_ == 1 || mode_ == 2) {
    pic_ = Zoom(pic_, mode_ == 1, at.x(), at.y(), v.width(), v.height());
    apply_pic();
  } else if (mode_ == 3) {
    dragging_ = true;
    press_ = at;
    press_left_ = pic_.left;
    press_top_ = pic_.top;
  }
}
void TForm1::view_move(QPoint at) {
  if (!created_ || !dragging_) return;
  const QSize v = view_size();
  pic_ = Drag(pic_, press_left_, press_top_, press_.x(), press_.y(), at.x(), at.y(), v.width(), v.height());
  apply_pic();
}
void TForm1::view_release() { dragging_ = false; }

// ---- Filters ----

void TForm1::enable_filters() {
  auto set = [](QWidget* w, bool on) {
    w->setEnabled(on);
    QPalette p = w->palette();
    p.setColor(QPalette::Base, on ? QApplication::palette().color(QPalette::Base)
                                  : QApplication::palette().color(QPalette::Button));
    w->setPalette(p);
  };
  set(camera_combo_, camera_check_->isChecked());
  set(start_date_, start_check_->isChecked());
  set(start_time_, start_check_->isChecked());
  set(end_date_, end_check_->isChecked());
  set(end_time_, end_check_->isChecked());
}

void TForm1::FilterChanged() {
  enable_filters();
  Filters& f = list_.filters;
  f.camera_on = camera_check_->isChecked();
  f.camera_title = camera_combo_->currentText().toStdString();
  f.start_on = start_check_->isChecked();
  f.start_date = start_date_->date().toString("yyyy-MM-dd").toStdString();
  f.start_time = start_time_->time().toString("HH:mm:ss").toStdString();
  f.end_on = end_check_->isChecked();
  f.end_date = end_date_->date().toString("yyyy-MM-dd").toStdString();
  f.end_time = end_time_->time().toString("HH:mm:ss").toStdString();
  list_.FiltersChanged();
  AssignMiniature();
}

// ---- Save and delete ----

void TForm1::ToolButton3Click() {
  const std::string photo = list_.SelectedPath();
  if (photo.empty()) return;
  QString name = prompts_.AskSaveName(this);
  if (name.isEmpty()) return;
  name = QString::fromStdString(WithBmpExtension(name.toStdString()));
  if (QFileInfo::exists(name) &&
      plat::message_box(T(26).toStdString() + "\n" + name.toStdString(), T(1).toStdString(),
                        plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
    return;
  auto bytes = plat::read_file(photo, 64u << 20);
  if (!bytes) return;  // the photo is gone: nothing to copy
  // The file the user named, written whole through the file layer's mode for it.
  if (!plat::replace_user_file(name.toStdString(), *bytes)) {
    plat::message_box(T(28).toStdString() + "\n" + name.toStdString(), "Error", plat::MB_OK | plat::MB_ICONWARNING);
  }
}

void TForm1::ToolButton12Click() {
  std::string failed;
  if (!list_.DeleteSelected(&failed)) {
    plat::message_box(T(27).toStdString() + "\n" + failed, "Error", plat::MB_OK | plat::MB_ICONWARNING);
    return;
  }
  AssignMiniature();
}

// ---- Printing ----

ReportValues TForm1::selected_report() const {
  const std::string path = list_.SelectedPath();
  return ReportFromPhoto(QString::fromStdString(plat::path_name(path)), load_photo(path));
}

void TForm1::ToolButton4Click() {
  if (!report_available_) {
    plat::message_box(T(25).toStdString(), "Error", plat::MB_OK | plat::MB_ICONWARNING);
    return;
  }
  if (!prompts_.PrinterInstalled()) {
    plat::message_box((T(22) + T(23) + "\r" + T(24)).toStdString(), "Error", plat::MB_OK | plat::MB_ICONWARNING);
    return;
  }
  // With no photo the report prints empty: its headings without values.
  const ReportValues v = selected_report();
  if (prompts_.AskPrint(this, *printer_)) PrintReport(*printer_, v);
}

void TForm1::V1Click() {
  if (!report_available_) {
    plat::message_box(T(25).toStdString(), "Error", plat::MB_OK | plat::MB_ICONWARNING);
    return;
  }
  if (!prompts_.PrinterInstalled()) {
    plat::message_box((T(22) + T(23) + "\r" + T(24)).toStdString(), "Error", plat::MB_OK | plat::MB_ICONWARNING);
    return;
  }
  const ReportValues v = selected_report();
  prompts_.ShowPreview(this, *printer_, [&v](QPrinter* p) {
    QPainter g(p);
    PaintReport(g, *p, v);
  });
}

void TForm1::R1Click() {
  if (!report_available_) {
    plat::message_box(T(25).toStdString(), "Error", plat::MB_OK | plat::MB_ICONWARNING);
    return;
  }
  if (prompts_.PrinterInstalled()) prompts_.AskPageSetup(this, *printer_);
}

}  // namespace snapshelf::ui
