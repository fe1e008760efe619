#include "reeldesk/ui/main_form.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPageSetupDialog>
#include <QKeyEvent>
#include <QDateTimeEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QLayout>
#include <QToolBar>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/qt/window_frame.h"
#include "platform/windows_path.h"
#include "reeldesk/shared/text_routines.h"
#include "reeldesk/ui/dialogs.h"

namespace reeldesk::ui {

namespace {
void paint_report(QPainter& g, int resolution, const QImage& picture, const QString& camera, const QString& date,
                  const QString& time);
void set_up_page(QPrinter& p);
QString T(int id) { return QString::fromStdString(LoadResText(id)); }
// A folder of the site as the host path a file dialog opens in.
QString host_folder(const std::string& win_folder) {
  const auto p = plat::host_path(win_folder);
  return p ? QString::fromStdString(p->string()) : QString();
}
// A file a dialog chose, as the Windows path the program speaks: a file on
// one of the site's drives becomes "X:\..."; a file elsewhere on the host has
// none (nullopt).
std::optional<std::string> windows_path_of(const QString& host) {
  return plat::windows_path_of_host(std::filesystem::path(host.toStdString()));
}
// A caption strip's text as the strip's width allows: a text too wide keeps
// its end (the length and the time of the picture) whole and shortens what
// comes before it (the server's and the camera's titles) at a whole
// character.
QString fitted_caption(const QLabel& strip, const QString& text, const QString& tail) {
  const QFontMetrics fm = strip.fontMetrics();
  const int room = strip.contentsRect().width() - std::max(0, strip.indent()) - 2 * strip.margin();
  if (fm.horizontalAdvance(text) <= room) return text;
  if (tail.isEmpty() || !text.endsWith(tail)) return fm.elidedText(text, Qt::ElideRight, room);
  const QString head = text.left(text.size() - tail.size());
  return fm.elidedText(head, Qt::ElideRight, std::max(0, room - fm.horizontalAdvance(tail))) + tail;
}
QColor vcl(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
// The fuller build's window is made for a 1024 x 768 screen (and shown
// maximised); the stand-alone build's opens at 760 x 599.
constexpr int kFullW = 1024, kFullH = 768;
constexpr int kSoloW = 760, kSoloH = 599;
constexpr int kPlayTop = 24;
constexpr int kListsW = 106;  // the camera lists of synchronous play, left of the pictures
// The control strip under the pictures, laid out for a window 1024 wide:
// its rows from the strip's top. The stand-alone build hides the mode
// buttons and moves the file-list and full-screen buttons up by 15 pixels
// into their space, beside the transport row, which drops to meet them; the
// snapshot buttons and the recording's labels take the row under it, to
// fit its narrower window.
struct StripRows {
  int timeline, slider, transport, modes, snapshots, search, height;
};
constexpr StripRows kFullRows{0, 17, 34, 58, 34, 82, 104};
constexpr StripRows kSoloRows{2, 19, 43, 58, 67, 91, 113};
constexpr int kModeRowLift = 15;
static_assert(kSoloRows.transport == kSoloRows.modes - kModeRowLift);
}  // namespace

// One channel's picture area: the player's newest picture stretched over it,
// or the snapshot (zoomed and dragged inside the panel) in snapshot mode.
class ChannelPanel : public QWidget {
 public:
  ChannelPanel(TMainForm* form, int channel, QWidget* parent) : QWidget(parent), form_(form), c_(channel) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
  }
  ImageRect snap;  // the snapshot image inside the panel
  int base_w = 0, base_h = 0;  // SnapshotBase: the image's size right after it was taken
  int x0 = 0, y0 = 0;
  ImageRect at_down;
  bool pressed = false, click = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    PlaybackMain& m = form_->logic();
    if (m.ChannelVideoMode[size_t(c_)] == 0) {
      QImage img(QString::fromStdString(plat::host_path(m.snapshots.SnapshotFile(c_)).value_or("").string()));
      if (!img.isNull()) g.drawImage(QRect(snap.left, snap.top, snap.width, snap.height), img);
      return;
    }
    const ChannelPicture p = m.picture(c_);
    if (p.bgra.empty()) return;
    QImage img(p.bgra.data(), p.width, p.height, p.width * 4, QImage::Format_RGB32);
    g.drawImage(rect(), img);
  }
  void mousePressEvent(QMouseEvent* e) override {
    PlaybackMain& m = form_->logic();
    if (m.ChannelVideoMode[size_t(c_)] != 0 || c_ != m.SelectedChannel) return;
    x0 = int(e->position().x()), y0 = int(e->position().y());
    at_down = snap;
    pressed = click = true;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!pressed) return;
    const int x = int(e->position().x()), y = int(e->position().y());
    if (click && std::abs(x - x0) < 3 && std::abs(y - y0) < 3) return;
    click = false;
    snap = DragImage(at_down, x0, y0, x, y, width(), height());
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  TMainForm* form_;
  int c_;
};

void ChannelPanel::mouseReleaseEvent(QMouseEvent* e) {
  PlaybackMain& m = form_->logic();
  const bool left = e->button() == Qt::LeftButton;
  if (m.ChannelVideoMode[size_t(c_)] == 0) {
    if (c_ != m.SelectedChannel) {
      if (left) m.choice.Chiose_Main_Play_Vidicon(c_);
    } else if (pressed && click && snap.height > 0) {
      double& f = m.ChannelZoom[size_t(c_)];
      const double nf = left ? ZoomInStep(f) : ZoomOutStep(f);
      if (nf != f) {
        f = nf;
        snap = ZoomAtPoint(snap, int(Nearest(base_w * f)), int(Nearest(base_h * f)), int(e->position().x()),
                           int(e->position().y()), width(), height());
      }
    }
    pressed = click = false;
    form_->refresh();
    return;
  }
  pressed = click = false;
  if (left && !form_->in_full_screen()) {
    if (c_ != m.SelectedChannel) m.choice.Chiose_Main_Play_Vidicon(c_);
    else if (m.PlayMode == 1) m.ChangeWindowSize(NextWindowZoom(m.WindowZoom));
  } else if (e->button() == Qt::RightButton && form_->in_full_screen()) {
    QMetaObject::invokeMethod(form_, [this] { form_->leave_full_screen(); }, Qt::QueuedConnection);
  }
  form_->refresh();
}

// The timeline: one bar per recording of the selected channel's grid.
class TimelineImage : public QWidget {
 public:
  explicit TimelineImage(TMainForm* form, QWidget* parent) : QWidget(parent), form_(form) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    g.fillRect(rect(), vcl(kColorOther));
    PlaybackMain& m = form_->logic();
    if (!m.TimelineValid()) return;
    const double spp = m.timeline.SecondsPerPixel(width());
    const int h = height();
    for (const auto& b : TimelineBars(m.timeline.TimelineRows(m.SelectedChannel), m.timeline.TimelineStart(), spp, width())) {
      g.fillRect(QRect(QPoint(b.x1, 0), QPoint(b.x2, h)), vcl(b.color));
      g.fillRect(QRect(b.x1, h / 4, 1, h - 2 * (h / 4) - h / 4), Qt::black);
    }
    const auto& gr = m.search.ch[size_t(m.SelectedChannel)].grid;
    if (gr.selected_row >= 1 && gr.selected_row < int(gr.rows.size()))
      if (auto s = ParseStamp(gr.rows[size_t(gr.selected_row)][1])) {
        const int left = TimelineCursorLeft(*s, m.timeline.TimelineStart(), spp, width());
        g.setPen(Qt::black);
        g.drawRect(left, 2, 4, 9);
      }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    form_->logic().timeline.FileStatusImageMouseUp(int(e->position().x()), width());
    form_->refresh();
  }
  void mouseDoubleClickEvent(QMouseEvent*) override {
    form_->logic().transport.OpenOneSpeedButtonClick();
    form_->refresh();
  }

 private:
  TMainForm* form_;
};

TMainForm::TMainForm(Build build, const std::vector<std::string>& args, QWidget* parent)
    : QWidget(parent), main_(std::make_unique<PlaybackMain>(build)) {
  setFont(QApplication::font("QToolTip"));
  setWindowTitle(T(1) + "--Local");
  build_widgets();
  main_->window = this;
  created_ = main_->Create(args);
  if (created_ && main_->launch.remote && main_->build == Build::Full)
    QMetaObject::invokeMethod(this, [this] {
      far_->setChecked(true);
      ChooseRemoteServer();
    }, Qt::QueuedConnection);
  connect(&synchro_timer_, &QTimer::timeout, this, [this] { main_->transport.SynchroTimerTimer(); });
  connect(&journal_timer_, &QTimer::timeout, this, [this] {
    journal_timer_.stop();
    main_->Timer1Timer();
    journal_timer_.start();
  });
  synchro_timer_.start(100);
  journal_timer_.start(1000);
  refresh();
}

void TMainForm::changed() { refresh(); }
void TMainForm::yield() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }
void TMainForm::wake() { plat::qt::bring_to_front(this); }
void TMainForm::message_box(const std::string& text, const std::string& caption) {
  QMessageBox::warning(this, QString::fromStdString(caption), QString::fromStdString(text));
}
void TMainForm::picture() {
  // Any thread: the panels are repainted on the window's own thread.
  QMetaObject::invokeMethod(this, [this] {
    for (int c = 1; c <= 4; ++c) panels_[size_t(c)]->update();
  }, Qt::QueuedConnection);
}

TMainForm::~TMainForm() {
  synchro_timer_.stop();
  journal_timer_.stop();
  main_->StopPictures();
  main_->window = nullptr;
}

std::string TMainForm::current_text(QListWidget* l) {
  const QListWidgetItem* i = l->currentItem();
  return i && i->isSelected() ? i->text().toStdString() : std::string();
}

bool TMainForm::eventFilter(QObject* o, QEvent* e) {
  // Enter in a camera list assigns (free list) or releases (assigned list).
  if (e->type() == QEvent::KeyPress && (o == list1_ || o == list2_)) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (o == list1_) main_->sync.DownSpeedButtonClick(current_text(list1_));
      else main_->sync.UpSpeedButtonClick(current_text(list2_));
      return true;
    }
  }
  // A mouse-down on a channel's caption strip selects the channel.
  if (e->type() == QEvent::MouseButtonPress)
    for (int c = 1; c <= 4; ++c)
      if (o == strips_[size_t(c)] && c != main_->SelectedChannel) {
        main_->choice.Chiose_Main_Play_Vidicon(c);
        refresh();
      }
  return QWidget::eventFilter(o, e);
}

TKosButton* TMainForm::button(QWidget* parent, int x, int y, int w, int h, const QString& caption, int hint_id) {
  auto* b = new TKosButton(parent);
  b->setGeometry(x, y, w, h);
  b->SetCaption(caption);
  if (hint_id) {
    b->SetHint(T(hint_id));
    b->SetShowHint(true);
  }
  return b;
}

void TMainForm::build_widgets() {
  const bool solo = main_->build == Build::Solo;
  const StripRows& rows = solo ? kSoloRows : kFullRows;
  resize(solo ? kSoloW : kFullW, solo ? kSoloH : kFullH);
  menu_ = new QMenuBar(this);
  menu_->setGeometry(0, 0, width(), 22);
  files_ = menu_->addMenu(T(2));
  files_->setObjectName("Files");
  QAction* open = files_->addAction(T(3), this, [this] { OpenFileClick(); });
  open->setObjectName("OpenFile");
  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  files_->addAction(T(4), this, [this] { PrintFileClick(); })->setObjectName("PrintFile");
  files_->addAction(T(5), this, [this] { print_preview(); })->setObjectName("PrintView");
  files_->addAction(T(6), this, [this] { PrintSetupClick(); })->setObjectName("PrintSetup");
  files_->addSeparator();
  for (int i = 0; i < 4; ++i) recent_items_[size_t(i)] = files_->addAction(T(7));
  files_->addSeparator();
  files_->addAction(T(8), this, [this] { close(); });
  zoom_menu_ = menu_->addMenu(T(27));
  zoom_menu_->setObjectName("n3");
  const double zooms[4] = {0.5, 1.0, 1.5, 2.0};
  const char* names[4] = {"50%", "100%", "150%", "200%"};
  for (int i = 0; i < 4; ++i)
    zoom_items_[size_t(i)] = zoom_menu_->addAction(names[i], this, [this, z = zooms[i]] { main_->SetZoomMenu(z); });
  repair_menu_ = menu_->addMenu(QString::fromUtf8("修复(&R)"));
  repair_menu_->addAction(QString::fromUtf8("检查并修复"), this, [this] { CheckAndRepair(); });
  repair_menu_->menuAction()->setVisible(main_->build == Build::Solo);

  const int play_h = height() - kPlayTop - rows.height;
  play_window_ = new QWidget(this);
  play_window_->setGeometry(0, kPlayTop, width(), play_h);
  play_window_->setAutoFillBackground(true);
  QPalette pp = play_window_->palette();
  pp.setColor(QPalette::Window, QColor(0x40, 0x40, 0x40));
  play_window_->setPalette(pp);
  for (int c = 1; c <= 4; ++c) {
    panels_[size_t(c)] = new ChannelPanel(this, c, play_window_);
    panels_[size_t(c)]->setObjectName(QString("ChannelPanel%1").arg(c));
    strips_[size_t(c)] = new QLabel(play_window_);
    strips_[size_t(c)]->setObjectName(QString("ChannelCaptionPanel%1").arg(c));
    strips_[size_t(c)]->setAutoFillBackground(true);
    strips_[size_t(c)]->setIndent(20);
    strips_[size_t(c)]->installEventFilter(this);
    icons_[size_t(c)] = new QLabel(strips_[size_t(c)]);
    icons_[size_t(c)]->setObjectName(QString("ChannelIcon%1").arg(c));
    icons_[size_t(c)]->setGeometry(2, 1, 16, 16);
  }
  grid_ = new QTableWidget(this);
  grid_->setGeometry(0, kPlayTop, width(), play_h);
  grid_->setColumnCount(7);
  grid_->setHorizontalHeaderLabels({T(12), T(13), T(14), T(15), T(16), T(17), ""});
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->verticalHeader()->hide();
  grid_->setColumnWidth(0, 200);
  grid_->setColumnWidth(1, 160);
  connect(grid_, &QTableWidget::cellClicked, this, [this](int r, int) { main_->choice.SelectRow(r + 1); });
  connect(grid_, &QTableWidget::cellDoubleClicked, this, [this](int r, int) {
    main_->choice.SelectRow(r + 1);
    main_->transport.OpenOneSpeedButtonClick();
  });

  // The timeline and the position slider under the pictures.
  // Laid out for a strip 1024 wide; lay_out_strip widens or narrows the
  // timeline and the slider and keeps what stands right of them at the right.
  control_ = new QWidget(this);
  control_->setGeometry(0, kPlayTop + play_h, kFullW, rows.height);
  int y = rows.timeline;
  auto* left = button(control_, 4, y, 20, 16, "<", 0);
  left->setObjectName("LeftMoveSpeedButton");
  left->OnClick = [this](TKosButton*) { main_->timeline.ShiftTimeline(false); };
  timeline_ = new TimelineImage(this, control_);
  timeline_->setObjectName("FileStatusImage");
  timeline_->setGeometry(26, y + 1, 521, 14);
  auto* right = button(control_, 549, y, 20, 16, ">", 0);
  right->setObjectName("RightMoveSpeedButton");
  right->OnClick = [this](TKosButton*) { main_->timeline.ShiftTimeline(true); };
  auto* reset = button(control_, 574, y, 50, 16, T(57), 57);
  reset->setObjectName("ReSumeSpeedButton");
  reset->OnClick = [this](TKosButton*) { main_->timeline.ReSumeSpeedButtonClick(); };
  auto* magnify = button(control_, 626, y, 60, 16, T(58), 58);
  magnify->setObjectName("ZoomSpeedButton");
  magnify->OnClick = [this](TKosButton*) { main_->timeline.ZoomSpeedButtonClick(); };
  const char letters[4] = {'A', 'P', 'R', 'S'};
  const char* event_names[4] = {"ReportEventSpeedButton", "PredictEventSpeedButton", "RealTimeEventSpeedButton",
                                "AttemperEventSpeedButton"};
  for (int i = 0; i < 4; ++i) {
    auto* b = button(control_, 692 + i * 22, y, 20, 16, QString(QChar(letters[i])), 60 + i);
    b->setObjectName(event_names[i]);
    b->SetGroupIndex(10 + i);
    b->SetAllowAllUp(true);
    b->SetDown(true);
    b->SetColor(EventColor(letters[i]));
    b->OnClick = [this](TKosButton*) {
      main_->timeline.SetEventFilter(event_buttons_[0]->Down(), event_buttons_[1]->Down(), event_buttons_[2]->Down(),
                            event_buttons_[3]->Down());
    };
    event_buttons_[size_t(i)] = b;
  }
  datetime_show_ = new QLabel(control_);
  datetime_show_->setObjectName("DateTimeShowPanel");
  datetime_show_->setGeometry(784, y, 140, 16);
  duration_show_ = new QLabel(control_);
  duration_show_->setObjectName("DurationPanel");
  duration_show_->setGeometry(930, y, 90, 16);
  for (QWidget* r : std::initializer_list<QWidget*>{right, reset, magnify, datetime_show_, duration_show_})
    at_right_.push_back(r);
  for (auto* b : event_buttons_) at_right_.push_back(b);
  y = rows.slider;
  // The time window's pickers: start date and time, end date and time.
  auto picker = [this, y](auto* e, const char* name, const char* format, int x, int w) {
    e->setParent(control_);
    e->setObjectName(name);
    e->setDisplayFormat(format);
    e->setGeometry(x, y, w, 16);
    e->setButtonSymbols(QAbstractSpinBox::NoButtons);  // the keys and the wheel step it
    e->setKeyboardTracking(false);
    return e;
  };
  start_date_ = picker(new QDateEdit, "StartDatePicker", "yyyy-MM-dd", 762, 78);
  start_time_ = picker(new QTimeEdit, "StartTimePicker", "HH:mm", 841, 50);
  end_date_ = picker(new QDateEdit, "EndDatePicker", "yyyy-MM-dd", 893, 78);
  end_time_ = picker(new QTimeEdit, "EndTimePicker", "HH:mm", 972, 50);
  // At start the pickers show now.
  const plat::LocalTime now = plat::local_time();
  for (QDateEdit* d : {start_date_, end_date_}) d->setDate(QDate(now.year, now.month, now.day));
  for (QTimeEdit* t : {start_time_, end_time_}) t->setTime(QTime(now.hour, now.minute, now.second));
  for (QDateTimeEdit* e : std::initializer_list<QDateTimeEdit*>{start_date_, start_time_, end_date_, end_time_})
    connect(e, &QDateTimeEdit::dateTimeChanged, this, [this, e] {
      if (refreshing_) return;
      const bool start = e == start_date_ || e == start_time_;
      QDateEdit* d = start ? start_date_ : end_date_;
      QTimeEdit* t = start ? start_time_ : end_time_;
      main_->timeline.PickerChange(start, d->date().toString("yyyy-MM-dd").toStdString(),
                                   t->time().toString("HH:mm").toStdString());
    });
  mousebar_ = new TMousebar(control_);
  mousebar_->setObjectName("Mousebar1");
  mousebar_->setGeometry(4, y, 754, 16);
  mousebar_->setToolTip(T(66));
  mousebar_->OnMouseDown = [this](TMousebar*, Qt::MouseButton, int, int) { main_->transport.Mousebar1MouseDown(); };
  mousebar_->OnMouseUp = [this](TMousebar* b, Qt::MouseButton, int x, int) { main_->transport.Mousebar1MouseUp(x, b->width()); };
  for (QWidget* p : std::initializer_list<QWidget*>{start_date_, start_time_, end_date_, end_time_}) at_right_.push_back(p);
  y = rows.transport;
  // Transport.
  first_ = button(control_, 4, y, 40, 22, "|<", 68);
  prev_ = button(control_, 46, y, 40, 22, "<|", 69);
  play_ = button(control_, 88, y, 52, 22, T(65), 65);
  stop_ = button(control_, 142, y, 52, 22, T(67), 67);
  next_ = button(control_, 196, y, 40, 22, "|>", 70);
  last_ = button(control_, 238, y, 40, 22, ">|", 71);
  first_->setObjectName("OnFirstSpeedButton");
  prev_->setObjectName("PrevFrameSpeedButton");
  play_->setObjectName("PlaySpeedButton");
  stop_->setObjectName("StopSpeedButton");
  next_->setObjectName("NextFrameSpeedButton");
  last_->setObjectName("OnLastSpeedButton");
  first_->OnClick = [this](TKosButton*) { main_->transport.OnFirstSpeedButtonClick(); };
  prev_->OnClick = [this](TKosButton*) { main_->transport.PrevFrameSpeedButtonClick(); };
  play_->OnClick = [this](TKosButton*) { main_->transport.PlaySpeedButtonClick(); };
  stop_->OnClick = [this](TKosButton*) { main_->transport.StopSpeedButtonClick(); };
  next_->OnClick = [this](TKosButton*) { main_->transport.NextFrameSpeedButtonClick(); };
  last_->OnClick = [this](TKosButton*) { main_->transport.OnLastSpeedButtonClick(); };
  auto* speed = new QLabel(T(113), control_);
  speed->setGeometry(288, y + 4, 50, 16);
  rate_ = new TMousebar(control_);
  rate_->setGeometry(338, y, 113, 22);
  rate_->setRange(1, 11);
  rate_->setValue(6);
  rate_->setPageStep(1);
  rate_->setTickPosition(QSlider::TicksAbove);
  rate_->setToolTip(T(112));
  rate_->OnMouseUp = [this](TMousebar* b, Qt::MouseButton, int x, int) { main_->transport.RateTrackBarMouseUp(x, b->width()); };
  open_one_ = button(control_, 460, y, 60, 22, T(121), 122);
  open_one_->setObjectName("OpenOneSpeedButton");
  open_one_->OnClick = [this](TKosButton*) { main_->transport.OpenOneSpeedButtonClick(); };
  open_much_ = button(control_, 522, y, 60, 22, "+", 123);
  open_much_->setObjectName("OpenMuchSpeedButton");
  open_much_->SetGroupIndex(20);
  open_much_->SetAllowAllUp(true);
  open_much_->OnClick = [this](TKosButton* b) { main_->transport.OpenMuchSpeedButtonClick(b->Down()); };
  // The snapshot row: 52 pixels a button, wider where its caption needs
  // more in the window's face, each 2 pixels after the one before.
  const auto row_width = [this](const QString& caption) {
    return std::max(52, control_->fontMetrics().horizontalAdvance(caption) + 10);
  };
  int row_x = solo ? 4 : 590;
  const auto next_in_row = [&row_x, &row_width](const QString& caption) {
    const int x = row_x;
    row_x += row_width(caption) + 2;
    return x;
  };
  y = rows.snapshots;
  shoot_ = button(control_, next_in_row(T(115)), y, row_width(T(115)), 22, T(115), 115);
  shoot_->OnClick = [this](TKosButton*) {
    if (!main_->snapshots.ShootSpeedButtonClick()) return;
    auto* p = panels_[size_t(main_->SelectedChannel)];
    QImage img(QString::fromStdString(plat::host_path(main_->snapshots.SnapshotFile(main_->SelectedChannel)).value_or("").string()));
    if (!img.isNull()) {
      p->snap = CentreIn(p->width(), p->height(), std::min(img.width(), p->width()), std::min(img.height(), p->height()));
      p->base_w = p->snap.width, p->base_h = p->snap.height;
    }
    refresh();
  };
  video_mode_ = button(control_, next_in_row(T(118)), y, row_width(T(118)), 22, T(118), 118);
  video_mode_->OnClick = [this](TKosButton*) { main_->snapshots.VideoModeSpeedButtonClick(); };
  zoom_in_ = button(control_, next_in_row(T(116)), y, row_width(T(116)), 22, T(116), 116);
  zoom_in_->setObjectName("ZoomOutSpeedButton");
  zoom_in_->OnClick = [this](TKosButton*) {
    const double f = main_->ChannelZoom[size_t(main_->SelectedChannel)];
    if (f < 6.5) set_snapshot_zoom(ZoomInStep(f));
  };
  // ScaleZoom_PopupMenu: the twelve factors, the button's popup menu while a snapshot is shown.
  scale_zoom_ = new QMenu(this);
  scale_zoom_->setObjectName("ScaleZoom_PopupMenu");
  for (int tag = 1; tag <= 12; ++tag)
    scale_zoom_->addAction(QString("%1%").arg(50 + 50 * tag), this, [this, tag] { set_snapshot_zoom(0.5 + 0.5 * tag); });
  zoom_in_->OnMouseUp = [this](TKosButton* b, Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
    if (button == Qt::RightButton && main_->ChannelVideoMode[size_t(main_->SelectedChannel)] == 0)
      scale_zoom_->popup(b->mapToGlobal(QPoint(x, y)));
  };
  zoom_out_ = button(control_, next_in_row(T(119)), y, row_width(T(119)), 22, T(119), 119);
  zoom_out_->setObjectName("GetRightSpeedButton");
  zoom_out_->OnClick = [this](TKosButton*) { set_snapshot_zoom(1.0); };
  save_ = button(control_, next_in_row(T(120)), y, row_width(T(120)), 22, T(120), 120);
  save_->OnClick = [this](TKosButton*) { save_snapshot(); };
  print_ = button(control_, next_in_row(T(117)), y, row_width(T(117)), 22, T(117), 117);
  shoot_->setObjectName("ShootSpeedButton");
  video_mode_->setObjectName("VideoModeSpeedButton");
  save_->setObjectName("SaveSpeedButton");
  print_->setObjectName("PrintSpeedButton");
  print_->OnClick = [this](TKosButton*) { print_preview(); };
  y = rows.modes;
  // Modes, file list, full screen, exit.
  route_ = button(control_, 4, y, 60, 22, T(124), 125);
  foursy_ = button(control_, 66, y, 60, 22, T(126), 127);
  fourpl_ = button(control_, 128, y, 60, 22, T(128), 129);
  for (auto* b : {route_, foursy_, fourpl_}) b->SetGroupIndex(30);
  route_->SetDown(true);
  route_->setObjectName("RouteSpeedButton");
  foursy_->setObjectName("FourSySpeedButton");
  fourpl_->setObjectName("FourPlSpeedButton");
  route_->OnClick = [this](TKosButton*) { main_->choice.RouteSpeedButtonClick(); };
  foursy_->OnClick = [this](TKosButton*) { main_->choice.FourSySpeedButtonClick(); };
  fourpl_->OnClick = [this](TKosButton*) { main_->choice.FourPlSpeedButtonClick(); };
  // The stand-alone build moves these up into the space of the hidden mode
  // buttons, right of the transport row.
  const int lifted = y - kModeRowLift;
  file_record_ = button(control_, solo ? 590 : 196, solo ? lifted : y, 70, 22, T(130), 0);
  file_record_->OnClick = [this](TKosButton*) { main_->transport.FileRecordButtonClick(); };
  full_screen_btn_ = button(control_, solo ? 662 : 268, solo ? lifted : y, 70, 22, T(131), 0);
  file_record_->setObjectName("FileRecordButton");
  full_screen_btn_->setObjectName("FullScreenButton");
  full_screen_btn_->OnClick = [this](TKosButton*) { enter_full_screen(); };
  close_btn_ = button(control_, 340, solo ? lifted : y, 60, 22, T(28), 0);
  close_btn_->setObjectName("CloseSpeedButton");
  close_btn_->OnClick = [this](TKosButton*) { close(); };
  for (int c = 1; c <= 4; ++c) {
    auto* b = button(control_, 410 + (c - 1) * 128, y, 126, 17, QString::number(c), 0);
    b->setObjectName(QString("ChannelButton%1").arg(c));
    b->OnClick = [this, c](TKosButton*) { main_->choice.Chiose_Main_Play_Vidicon(c); };
    channel_buttons_[size_t(c)] = b;
  }
  y = rows.search;
  // The search: source, server, camera, date; the row's panels.
  search_ = new QWidget(control_);
  search_->setObjectName("SearchControlPanel");
  search_->setGeometry(0, y, kFullW, control_->height() - y);
  local_ = new QRadioButton(T(102), search_);
  local_->setGeometry(4, 0, 64, 20);
  local_->setChecked(true);
  far_ = new QRadioButton(T(101), search_);
  far_->setGeometry(68, 0, 76, 20);
  connect(far_, &QRadioButton::clicked, this, [this] { ChooseRemoteServer(); });
  connect(local_, &QRadioButton::clicked, this, [this] {
    main_->search.LocalRadioButtonMouseUp();
    main_->Caption = LoadResText(1) + " -- Local";
    refresh();
  });
  auto* sl = new QLabel(T(103), search_);
  sl->setGeometry(150, 0, 50, 20);
  server_ = new QComboBox(search_);
  server_->setObjectName("ServerComboBox");
  server_->setGeometry(200, 0, 110, 20);
  auto* cl = new QLabel(T(104), search_);
  cl->setGeometry(316, 0, 56, 20);
  camera_ = new QComboBox(search_);
  camera_->setObjectName("VidiconComboBox");
  camera_->setGeometry(372, 0, 110, 20);
  auto* dl = new QLabel(T(105), search_);
  dl->setGeometry(488, 0, 36, 20);
  date_ = new QComboBox(search_);
  date_->setObjectName("DateComboBox");
  date_->setGeometry(524, 0, 100, 20);
  connect(server_, &QComboBox::textActivated, this, [this](const QString& s) { main_->choice.ChooseServer(s.toStdString()); });
  connect(camera_, &QComboBox::textActivated, this, [this](const QString& s) { main_->choice.ChooseCamera(s.toStdString()); });
  connect(date_, &QComboBox::textActivated, this, [this](const QString& s) { main_->choice.ChooseDate(s.toStdString()); });
  // The camera lists of synchronous play (ScrollBox1, part of the search
  // controls, beside the pictures and the file list so that both leave them
  // in view): free cameras above, assigned ones below, with Down, Up and
  // UpAll between them; Enter works as a double click.
  scroll_box_ = new QWidget(this);
  scroll_box_->setObjectName("ScrollBox1");
  scroll_box_->hide();
  list1_ = new QListWidget(scroll_box_);
  list1_->setObjectName("ListBox1");
  list1_->setGeometry(4, 30, 98, 300);
  list2_ = new QListWidget(scroll_box_);
  list2_->setObjectName("ListBox2");
  list2_->setGeometry(4, 362, 98, 120);
  list1_->installEventFilter(this);
  list2_->installEventFilter(this);
  connect(list1_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* i) { main_->sync.SynChro_Chioce_Vidicon(i->text().toStdString()); });
  connect(list2_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* i) { main_->sync.UpSpeedButtonClick(i->text().toStdString()); });
  down_ = button(scroll_box_, 4, 334, 30, 24, QString::fromUtf8("\u2193"), 0);
  down_->setObjectName("DownSpeedButton");
  down_->OnClick = [this](TKosButton*) { main_->sync.DownSpeedButtonClick(current_text(list1_)); };
  up_ = button(scroll_box_, 38, 334, 30, 24, QString::fromUtf8("\u2191"), 0);
  up_->setObjectName("UpSpeedButton");
  up_->OnClick = [this](TKosButton*) { main_->sync.UpSpeedButtonClick(current_text(list2_)); };
  up_all_ = button(scroll_box_, 72, 334, 30, 24, QString::fromUtf8("\u21c8"), 0);
  up_all_->setObjectName("UpAllSpeedButton");
  up_all_->OnClick = [this](TKosButton*) { main_->sync.UpAllSpeedButtonClick(); };
  // The recording's date, time, length and the file count: at the end of
  // the search row (6 pixels after the date box, as the row's other gaps),
  // in the stand-alone build after the snapshot buttons. The captions are as
  // wide as the longer of the two builds' captions needs and a few pixels
  // before the value; the file count 60 pixels, wider where its caption and
  // the largest count (five digits: all days of a camera, a day of 64
  // cameras' 5-minute files) need more in the window's face. In the fuller
  // build the row then still ends inside 1024.
  QWidget* info = solo ? control_ : search_;
  const int info_y = solo ? rows.snapshots + 3 : 2;
  int info_x = solo ? row_x + 6 : 630;
  // Each caption with its panel, 2 pixels between the pairs.
  const auto info_label = [&](const QString& text, const char* name, int w, int gap) {
    auto* l = new QLabel(text, info);
    if (*name) l->setObjectName(name);
    l->setGeometry(info_x, info_y, w, 16);
    info_x += w + gap;
    return l;
  };
  info_label(T(106), "", 36, 0);
  disp_date_ = info_label(QString(), "DispDatePanel", 74, 2);
  info_label(T(108), "", 36, 0);
  disp_time_ = info_label(QString(), "DispTimePanel", 60, 2);
  info_label(T(110), "", 48, 0);
  disp_len_ = info_label(QString(), "DispLenPanel", 60, 2);
  const int files_w = std::max(60, info->fontMetrics().horizontalAdvance(T(11) + " 99999"));
  files_label_ = info_label(QString(), "AllFileNumLabel", files_w, 0);
  if (solo) {
    route_->hide();
    foursy_->hide();
    fourpl_->hide();
    close_btn_->hide();
  }
}

void TMainForm::lay_out_strip() {
  // The strip follows the window's width: the timeline and the position
  // slider take what is more or less than 1024, what stands right of them
  // stays at the right edge, and the menu line and the search row are as
  // wide as the window.
  const int w = width();
  menu_->setGeometry(0, 0, w, menu_->height());
  const int shift = w - kFullW;
  if (shift != strip_shift_) {
    for (QWidget* r : at_right_) r->move(r->x() + shift - strip_shift_, r->y());
    timeline_->resize(std::max(40, timeline_->width() + shift - strip_shift_), timeline_->height());
    mousebar_->resize(std::max(40, mousebar_->width() + shift - strip_shift_), mousebar_->height());
    strip_shift_ = shift;
  }
  search_->resize(w, search_->height());
}

void TMainForm::layout_channels() {
  PlaybackMain& m = *main_;
  const int aw = play_window_->width(), ah = play_window_->height();
  for (int c = 1; c <= 4; ++c) {
    ChannelPicture pic = m.picture(c);
    int w, h;
    PictureSize(pic.width, pic.height, m.PlayMode != 1, m.build == Build::Solo, w, h);
    PanelRect r;
    if (full_screen_) r = FullScreenRect(aw, ah, c, m.PlayMode == 1);
    else if (m.PlayMode == 1) r = SingleSize(aw, ah, w, h, m.WindowZoom);
    else r = FourChannelRect(aw, ah, w, h, c);
    auto* p = panels_[size_t(c)];
    const QRect old = p->geometry();
    p->setGeometry(r.left, r.top, r.width, r.height);
    if (old.size() != p->size() && m.ChannelVideoMode[size_t(c)] == 0)
      p->snap = CentreIn(r.width, r.height, p->snap.width, p->snap.height);
    const PanelRect s = CaptionStrip(r);
    strips_[size_t(c)]->setGeometry(s.left, s.top, s.width, s.height);
    const bool visible = m.PlayMode == 1 ? c == m.SelectedChannel : true;
    p->setVisible(visible);
    strips_[size_t(c)]->setVisible(visible && !full_screen_);
  }
}

void TMainForm::refresh_grid() {
  const auto& g = main_->search.ch[size_t(main_->SelectedChannel)].grid;
  const int n = std::max(0, int(g.rows.size()) - 1);
  grid_->setRowCount(n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < 7; ++c) {
      auto* it = grid_->item(r, c);
      const QString t = QString::fromStdString(g.rows[size_t(r + 1)][size_t(c)]);
      if (!it) grid_->setItem(r, c, new QTableWidgetItem(t));
      else if (it->text() != t) it->setText(t);
    }
  if (g.selected_row >= 1 && g.selected_row - 1 != grid_->currentRow()) grid_->selectRow(g.selected_row - 1);
}

QPoint TMainForm::grid_row_point(int row) const {
  return grid_->viewport()->mapTo(const_cast<TMainForm*>(this), grid_->visualItemRect(grid_->item(row - 1, 0)).center());
}

void TMainForm::refresh() {
  if (refreshing_) return;
  refreshing_ = true;
  PlaybackMain& m = *main_;
  setWindowTitle(QString::fromStdString(m.Caption));
  // A snapshot of the single channel stays on the picture area while the
  // video panel is hidden.
  const bool snapshot_shown = m.PlayMode == 1 && m.ChannelVideoMode[size_t(m.SelectedChannel)] == 0;
  place_areas();
  play_window_->setVisible(m.VideoPanelVisible || full_screen_ || snapshot_shown);
  grid_->setVisible(m.FilePanelVisible && !full_screen_);
  layout_channels();
  for (int c = 1; c <= 4; ++c) {
    QLabel* s = strips_[size_t(c)];
    s->setText(fitted_caption(*s, QString::fromStdString(m.ChannelCaptionText[size_t(c)]),
                              QString::fromStdString(m.ChannelCaptionTailText[size_t(c)])));
    QPalette p = s->palette();
    p.setColor(QPalette::Window, c == m.SelectedChannel ? QColor(Qt::yellow) : palette().color(QPalette::Button));
    p.setColor(QPalette::WindowText, m.PlayMode == 2 && c == m.PlayingChannel ? QColor(Qt::red) : QColor(Qt::black));
    s->setPalette(p);
    const QString icon = QString::fromStdString(m.ChannelIcon[size_t(c)]);
    if (icons_[size_t(c)]->accessibleName() != icon) {
      icons_[size_t(c)]->setAccessibleName(icon);
      icons_[size_t(c)]->setPixmap(CaptionIcon(icon));
    }
    channel_buttons_[size_t(c)]->SetCaption(QString::fromStdString(m.ChannelButtonCaption[size_t(c)]));
    channel_buttons_[size_t(c)]->SetColor(c == m.SelectedChannel ? 0x00FFFF : kos::clBtnFace);
    channel_buttons_[size_t(c)]->setVisible(m.PlayMode != 1);
    panels_[size_t(c)]->update();
  }
  refresh_grid();
  auto fill = [](QComboBox* box, const ComboState& st) {
    QStringList items;
    for (const auto& s : st.items) items << QString::fromStdString(s);
    QStringList have;
    for (int i = 0; i < box->count(); ++i) have << box->itemText(i);
    if (have != items) {
      box->clear();
      box->addItems(items);
    }
    box->setCurrentIndex(box->findText(QString::fromStdString(st.text)));
  };
  fill(server_, m.search.server_combo);
  fill(camera_, m.search.vidicon_combo);
  fill(date_, m.search.date_combo);
  camera_->setVisible(m.PlayMode != 2);
  auto fill_list = [](QListWidget* l, const std::vector<std::string>& v) {
    QStringList items;
    for (const auto& s : v) items << QString::fromStdString(s);
    QStringList have;
    for (int i = 0; i < l->count(); ++i) have << l->item(i)->text();
    if (have != items) {
      l->clear();
      l->addItems(items);
    }
  };
  fill_list(list1_, m.CameraList1);
  fill_list(list2_, m.CameraList2);
  local_->setChecked(!m.search.ch[size_t(m.SelectedChannel)].is_remote);
  far_->setChecked(m.search.ch[size_t(m.SelectedChannel)].is_remote);
  disp_date_->setText(QString::fromStdString(m.DispDate));
  disp_time_->setText(QString::fromStdString(m.DispTime));
  disp_len_->setText(QString::fromStdString(m.DispLen));
  files_label_->setText(T(11) + " " + QString::fromStdString(m.search.file_count_label));
  datetime_show_->setText(QString::fromStdString(m.DateTimeShow));
  duration_show_->setText(QString::fromStdString(m.DurationShow));
  play_->SetCaption(m.PlayButtonShowsPause ? T(66) : T(65));
  play_->SetHint(m.PlayButtonShowsPause ? T(66) : T(65));
  mousebar_->setMaximum(std::max(0, int(m.SliderMax)));
  if (!mousebar_->isSliderDown()) mousebar_->setValue(m.SliderPosition);
  rate_->setValue(m.RatePosition);
  foursy_->setEnabled(m.FourSyncEnabled);
  open_much_->SetDown(m.OpenMuchDown);  // raised again when a run of rows ends
  route_->SetDown(m.PlayMode == 1);
  foursy_->SetDown(m.PlayMode == 2);
  fourpl_->SetDown(m.PlayMode == 3);
  for (auto* a : zoom_items_) a->setEnabled(m.ZoomMenuEnabled);
  for (int i = 0; i < 4; ++i) {
    const std::string& f = m.RecentFiles[size_t(i)];
    QAction* a = recent_items_[size_t(i)];
    a->setEnabled(!f.empty());
    if (f.empty()) {
      a->setText(T(7));
      a->setVisible(i == 0);
    } else {
      std::string n = plat::path_name(f);
      if (n.size() > 4) n.resize(n.size() - 4);
      a->setText(QString("&%1 %2").arg(i + 1).arg(QString::fromStdString(n)));
      a->setVisible(true);
    }
  }
  // The pickers show the time window whenever a timeline is drawn with a
  // new window (not on every refresh, which would undo a half-typed time).
  const std::string window = m.search.timeline_start + "|" + m.search.timeline_end;
  if (m.TimelineValid() && window != shown_window_) {
    shown_window_ = window;
    const auto from = QDateTime::fromString(QString::fromStdString(m.search.timeline_start), "yyyy-MM-dd HH:mm:ss");
    const auto to = QDateTime::fromString(QString::fromStdString(m.search.timeline_end), "yyyy-MM-dd HH:mm:ss");
    if (from.isValid()) start_date_->setDate(from.date()), start_time_->setTime(from.time());
    if (to.isValid()) end_date_->setDate(to.date()), end_time_->setTime(to.time());
  }
  // The event buttons show the filter (all down after a reset).
  const char letters[4] = {'A', 'P', 'R', 'S'};
  for (int i = 0; i < 4; ++i)
    event_buttons_[size_t(i)]->SetDown(m.search.event_filter.find(letters[i]) != std::string::npos);
  const int sc = m.SelectedChannel;
  const QString hint = T(24) + ":" + QString::number(m.ChannelZoom[size_t(sc)]) + T(25);
  if (zoom_in_->Hint() != hint) zoom_in_->SetHint(hint);
  timeline_->update();
  refreshing_ = false;
}

void TMainForm::set_snapshot_zoom(double factor) {
  PlaybackMain& m = *main_;
  const int c = m.SelectedChannel;
  auto* p = panels_[size_t(c)];
  if (m.ChannelVideoMode[size_t(c)] != 0 || p->base_w <= 0 || zooming_) return;
  zooming_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  m.ChannelZoom[size_t(c)] = factor;
  p->snap = CentreIn(p->width(), p->height(), int(Nearest(p->base_w * factor)), int(Nearest(p->base_h * factor)));
  QApplication::restoreOverrideCursor();
  zooming_ = false;
  refresh();
}

QPixmap TMainForm::CaptionIcon(const QString& name) {
  // The caption strip's bitmaps: a camera while video is shown, a frame
  // while a snapshot is, in the colour of the recording's event letter. A
  // letter without a bitmap leaves the strip without an icon.
  static const QStringList known = {"CAMERA", "CAMERAA", "CAMERAL", "CAMERAR", "CAMERAS",
                                    "SHOOTA", "SHOOTL", "SHOOTR", "SHOOTS"};
  const QString n = name.toUpper();
  if (!known.contains(n)) return QPixmap();
  const bool shoot = n.startsWith("SHOOT");
  const QChar letter = n.size() > (shoot ? 5 : 6) ? n.back() : QChar();
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  const QColor fill = letter.isNull() ? QColor(Qt::darkGray) : vcl(EventColor(char(letter.unicode())));
  g.setPen(Qt::black);
  g.setBrush(fill);
  if (shoot) {
    g.drawRect(1, 2, 13, 11);
    g.setBrush(Qt::white);
    g.drawRect(4, 5, 7, 5);
  } else {
    g.drawRect(1, 4, 10, 8);
    g.drawPolygon(QPolygon({QPoint(11, 7), QPoint(15, 4), QPoint(15, 12), QPoint(11, 9)}));
  }
  return pm;
}

QPrinter& TMainForm::printer() {
  if (!printer_) {
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    set_up_page(*printer_);
  }
  return *printer_;
}

bool TMainForm::printer_exists() {
  if (!QPrinterInfo::availablePrinterNames().isEmpty()) return true;
  QPrinter& p = printer();
  if (p.outputFormat() == QPrinter::PdfFormat && !p.outputFileName().isEmpty()) return true;
  QMessageBox::warning(this, windowTitle(), T(19) + "\r" + T(20) + T(21));
  return false;
}

bool TMainForm::printing_allowed() {
  PlaybackMain& m = *main_;
  if (!m.PrinterReady) {
    QMessageBox::critical(this, "Error", "Please check whether printer prepare or not is ready!");
    return false;
  }
  return true;
}

void TMainForm::PrintFileClick() {
  PlaybackMain& m = *main_;
  const int c = m.SelectedChannel;
  if (!printing_allowed() || m.ChannelVideoMode[size_t(c)] != 0 || !printer_exists()) return;
  QImage img(QString::fromStdString(plat::host_path(m.snapshots.SnapshotFile(c)).value_or("").string()));
  if (img.isNull()) return;
  QPrintDialog dlg(&printer(), this);
  dlg.setObjectName("SourcePrintDialog");
  if (dlg.exec() != QDialog::Accepted) return;
  QPainter g;
  if (!g.begin(&printer())) return;
  paint_report(g, printer().resolution(), img, QString::fromStdString(m.search.ch[size_t(c)].camera_name),
               QString::fromStdString(m.DispDate), QString::fromStdString(m.DispTime));
  g.end();
}

void TMainForm::PrintSetupClick() {
  if (!printing_allowed() || !printer_exists()) return;
  QPageSetupDialog dlg(&printer(), this);
  dlg.setObjectName("ChangePrinterSetupDialog");
  dlg.exec();
}

void TMainForm::ChooseRemoteServer() {
  TInputServerForm dlg(*main_, main_->SelectedChannel, this);
  if (dlg.exec() != QDialog::Accepted) dlg.choice.Cancel(main_->SelectedChannel);
  refresh();
}

void TMainForm::CheckAndRepair() {
  for (int c = 1; c <= 4; ++c) main_->close_media_play(c);
  synchro_timer_.stop();
  TCheckStoreForm dlg(main_->search.ch[1].roots, this);
  dlg.exec();
  synchro_timer_.start(100);
  refresh();
}

void TMainForm::enter_full_screen() {
  PlaybackMain& m = *main_;
  if (!m.VideoPanelVisible || full_screen_) return;
  if (m.PlayMode != 1)
    for (int c = 1; c <= 4; ++c)
      if (m.ChannelVideoMode[size_t(c)] == 0) return;
  saved_geometry_ = geometry();
  saved_maximised_ = isMaximized();
  // The window stays in full screen until the right button leaves it: the
  // states a window manager passes through on the way (a maximised window
  // is first restored, then made full screen) change nothing here.
  full_screen_ = true;
  menu_->hide();
  control_->hide();
  if (main_->build == Build::Solo) repair_menu_->menuAction()->setVisible(false);
  showFullScreen();
  refresh();
}

void TMainForm::leave_full_screen() {
  if (!full_screen_) return;
  full_screen_ = false;
  menu_->show();
  control_->show();
  if (main_->build == Build::Solo && saved_maximised_) {
    repair_menu_->menuAction()->setVisible(true);
    showMaximized();
  } else if (main_->build == Build::Solo) {
    repair_menu_->menuAction()->setVisible(true);
    // Back at its place before full screen, at the window's designed size
    // (whatever size it was given before).
    restore_geometry_ = QRect(saved_geometry_.left(), saved_geometry_.top(), kSoloW, kSoloH);
    restore_tries_ = 4;
    showNormal();
  } else {
    // The fuller build's window is maximised again, straight from full screen.
    showMaximized();
  }
  refresh();
  main_->ChangeWindowSize(main_->WindowZoom);
}

void TMainForm::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) main_->Activated();
  // The stand-alone build cannot be minimised; the picture stays centred at its zoom.
  if (e->type() == QEvent::WindowStateChange && main_->build == Build::Solo && isMinimized())
    QMetaObject::invokeMethod(this, [this] { showNormal(); }, Qt::QueuedConnection);
  // The fuller build's window stays maximised outside full screen: its title
  // bar counts as its client area, so a double click on it (or whatever
  // else asks the window manager) does not take the window out.
  if (e->type() == QEvent::WindowStateChange && main_->build == Build::Full) {
    if (isMaximized() || full_screen_ || isFullScreen())
      remaximise_tries_ = 0;
    else
      QMetaObject::invokeMethod(this, [this] { keep_maximised(); }, Qt::QueuedConnection);
  }
}

void TMainForm::keep_maximised() {
  if (isMaximized() || full_screen_ || isFullScreen() || !isVisible()) return;
  if (remaximise_tries_ < 3) {
    ++remaximise_tries_;
    showMaximized();
    return;
  }
  // A window manager that will not maximise it again: the window is put
  // whole on the screen's free part, its frame included.
  const QScreen* s = screen();
  if (!s) return;
  const QRect frame = frameGeometry(), client = geometry();
  const QMargins edges(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                       frame.bottom() - client.bottom());
  const QRect room = s->availableGeometry().marginsRemoved(edges);
  if (!room.contains(client)) setGeometry(room.intersected(QRect(room.topLeft(), client.size())));
}

void TMainForm::place_areas() {
  if (full_screen_) {
    scroll_box_->hide();
    play_window_->setGeometry(0, 0, width(), height());
    return;
  }
  // Synchronous play shows the camera lists left of the pictures and the file list.
  const bool lists = main_->PlayMode == 2;
  const int left = lists ? kListsW : 0;
  const int strip_h = (main_->build == Build::Solo ? kSoloRows : kFullRows).height;
  const int h = std::max(100, height() - kPlayTop - strip_h);
  scroll_box_->setGeometry(0, kPlayTop, kListsW, h);
  scroll_box_->setVisible(lists);
  play_window_->setGeometry(left, kPlayTop, width() - left, h);
  grid_->setGeometry(play_window_->geometry());
  control_->setGeometry(0, kPlayTop + h, width(), strip_h);
  lay_out_strip();
}

void TMainForm::follow_restore_geometry() {
  // The window manager gives the stand-alone window back a place and size of
  // its own after full screen (those from before full screen, or from before
  // it was maximised), in steps: each step is answered with the window's
  // place and designed size until it stands there.
  if (restore_geometry_.isNull() || full_screen_ || isFullScreen()) return;
  if (geometry() == restore_geometry_ || restore_tries_ <= 0) {
    restore_geometry_ = QRect();
    return;
  }
  --restore_tries_;
  QMetaObject::invokeMethod(this, [this] {
    if (!restore_geometry_.isNull() && !full_screen_) setGeometry(restore_geometry_);
  }, Qt::QueuedConnection);
}

void TMainForm::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  follow_restore_geometry();
}

void TMainForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  follow_restore_geometry();
  refresh();
}

void TMainForm::closeEvent(QCloseEvent* e) {
  synchro_timer_.stop();
  journal_timer_.stop();
  main_->Close();
  e->accept();
}

void TMainForm::OpenFileClick() {
  // The dialog starts in the recordings of the selected channel's choice.
  const QString chosen = QFileDialog::getOpenFileName(this, QString(), host_folder(main_->RecordingsFolder()));
  if (chosen.isEmpty()) return;
  const auto win = windows_path_of(chosen);
  if (!win) {
    QMessageBox::warning(this, windowTitle(), chosen + "\n" + T(161).arg(QString::fromStdString(plat::vql_root().string())));
    return;
  }
  main_->OpenFileClick(*win);
  refresh();
}

void TMainForm::save_snapshot() {
  PlaybackMain& m = *main_;
  if (m.ChannelVideoMode[size_t(m.SelectedChannel)] != 0) return;
  // The dialog starts in the snapshot folder, with the suggested name.
  const QString folder = host_folder(PlaybackMain::SnapshotsFolder());
  const QString suggestion = QString::fromStdString(m.snapshots.SnapshotSaveSuggestion());
  const QString name = QFileDialog::getSaveFileName(this, QString(), folder.isEmpty() ? suggestion : folder + "/" + suggestion,
                                                    "BMP Files(*.BMP) (*.bmp)");
  if (name.isEmpty()) return;
  // The chosen name is a host file: the snapshot is written there whole, through the file layer's mode for a
  // file the user names.
  if (auto bytes = plat::read_file(m.snapshots.SnapshotFile(m.SelectedChannel), 64u << 20))
    plat::replace_user_file(WithBmpExtension(name.toStdString()), *bytes);
}

namespace {
// The one-page picture report: positions in millimetres inside 10 mm margins.
void paint_report(QPainter& g, int resolution, const QImage& picture, const QString& camera, const QString& date,
                  const QString& time) {
  const double dpmm = resolution / 25.4;
  auto mm = [&](double v) { return int(v * dpmm); };
  QFont f = QApplication::font("QToolTip");
  f.setPointSize(8);
  g.setFont(f);
  auto label = [&](double left, double top, const QString& text) {
    g.drawText(QRect(mm(left), mm(top), mm(189.8 - left), mm(20)), Qt::AlignLeft | Qt::TextWordWrap, text);
  };
  label(19.8, 38.6, T(151));
  if (!picture.isNull()) g.drawImage(QRect(mm(19.8), mm(45.9), mm(169.3), mm(127.0)), picture);
  label(19.8, 177.1, T(152));
  label(37.5, 177.1, camera);
  label(19.8, 181.5, T(153));
  label(19.8, 187.9, T(154));
  label(37.5, 187.9, date);
  label(19.8, 193.4, T(155));
  label(37.5, 193.4, time);
}
// A4 portrait with 10 mm margins, on a printer or a PDF writer alike.
void set_up_layout(QPagedPaintDevice& p) {
  p.setPageSize(QPageSize(QPageSize::A4));
  p.setPageOrientation(QPageLayout::Portrait);
  p.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
}
void set_up_page(QPrinter& p) {
  set_up_layout(p);
  p.setCopyCount(1);
  p.setDuplex(QPrinter::DuplexNone);
}
}  // namespace

bool TMainForm::PrintSnapshotToPdf(const QString& pdf) {
  PlaybackMain& m = *main_;
  const int c = m.SelectedChannel;
  if (m.ChannelVideoMode[size_t(c)] != 0) return false;
  QImage img(QString::fromStdString(plat::host_path(m.snapshots.SnapshotFile(c)).value_or("").string()));
  if (img.isNull()) return false;
  // The report is made in memory and written as the file the caller named
  // through the file layer, whole or not at all.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return false;
  {
    QPdfWriter writer(&buffer);
    set_up_layout(writer);
    QPainter g;
    if (!g.begin(&writer)) return false;
    paint_report(g, writer.resolution(), img, QString::fromStdString(m.search.ch[size_t(c)].camera_name),
                 QString::fromStdString(m.DispDate), QString::fromStdString(m.DispTime));
    if (!g.end()) return false;
  }
  return !bytes.isEmpty() &&
         plat::replace_user_file(std::filesystem::path(pdf.toStdString()), std::string_view(bytes.constData(),
                                                                                            size_t(bytes.size())));
}

void TMainForm::print_preview() {
  PlaybackMain& m = *main_;
  const int c = m.SelectedChannel;
  if (!printing_allowed() || m.ChannelVideoMode[size_t(c)] != 0 || !printer_exists()) return;
  QImage img(QString::fromStdString(plat::host_path(m.snapshots.SnapshotFile(c)).value_or("").string()));
  if (img.isNull()) return;
  QPrintPreviewDialog dlg(&printer(), this);
  dlg.setObjectName("ImageViewQuickReport");
  connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [&](QPrinter* p) {
    QPainter g(p);
    paint_report(g, p->resolution(), img, QString::fromStdString(m.search.ch[size_t(c)].camera_name),
                 QString::fromStdString(m.DispDate), QString::fromStdString(m.DispTime));
  });
  // The report is previewed at 120 %.
  if (auto* w = dlg.findChild<QPrintPreviewWidget*>()) {
    w->setZoomMode(QPrintPreviewWidget::CustomZoom);
    w->setZoomFactor(1.2);
  }
  // It opens at the size it takes by itself, but never narrower than its
  // whole toolbar (the print button last on it), as far as the screen's room
  // allows.
  if (auto* bar = dlg.findChild<QToolBar*>()) {
    const QMargins m = dlg.layout() ? dlg.layout()->contentsMargins() : QMargins();
    const int wide = bar->sizeHint().width() + m.left() + m.right();
    dlg.setMinimumWidth(screen() ? std::min(wide, screen()->availableGeometry().width()) : wide);
  }
  dlg.exec();
}

}  // namespace reeldesk::ui
