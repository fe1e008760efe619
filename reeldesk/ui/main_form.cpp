#include "reeldesk/ui/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>

#include "platform/files.h"
#include "reeldesk/shared/text_routines.h"
#include "reeldesk/ui/dialogs.h"

namespace reeldesk::ui {

namespace {
QString T(int id) { return QString::fromStdString(LoadResText(id)); }
QColor vcl(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
constexpr int kWindowW = 1024, kWindowH = 768;
constexpr int kPlayTop = 24, kPlayW = 1024, kPlayH = 640;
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
        const double base_h = snap.height / f, base_w = snap.width / f;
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
  if (left && !form_->isFullScreen()) {
    if (c_ != m.SelectedChannel) m.choice.Chiose_Main_Play_Vidicon(c_);
    else if (m.PlayMode == 1) m.ChangeWindowSize(NextWindowZoom(m.WindowZoom));
  } else if (e->button() == Qt::RightButton && form_->isFullScreen()) {
    QMetaObject::invokeMethod(form_, [this] { form_->showNormal(); }, Qt::QueuedConnection);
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
void TMainForm::wake() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}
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

bool TMainForm::eventFilter(QObject* o, QEvent* e) {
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
  resize(kWindowW, kWindowH);
  menu_ = new QMenuBar(this);
  menu_->setGeometry(0, 0, kWindowW, 22);
  files_ = menu_->addMenu(T(2));
  files_->addAction(T(3), this, [this] { QFileDialog::getOpenFileName(this); });
  files_->addAction(T(4), this, [this] { print_preview(); });
  files_->addAction(T(5), this, [this] { print_preview(); });
  files_->addAction(T(6), this, [] {});
  files_->addSeparator();
  for (int i = 0; i < 4; ++i) recent_items_[size_t(i)] = files_->addAction(T(7));
  files_->addSeparator();
  files_->addAction(T(8), this, [this] { close(); });
  zoom_menu_ = menu_->addMenu(T(27));
  const double zooms[4] = {0.5, 1.0, 1.5, 2.0};
  const char* names[4] = {"50%", "100%", "150%", "200%"};
  for (int i = 0; i < 4; ++i)
    zoom_items_[size_t(i)] = zoom_menu_->addAction(names[i], this, [this, z = zooms[i]] { main_->SetZoomMenu(z); });
  repair_menu_ = menu_->addMenu(QString::fromUtf8("修复(&R)"));
  repair_menu_->addAction(QString::fromUtf8("检查并修复"), this, [this] { CheckAndRepair(); });
  repair_menu_->menuAction()->setVisible(main_->build == Build::Solo);

  play_window_ = new QWidget(this);
  play_window_->setGeometry(0, kPlayTop, kPlayW, kPlayH);
  play_window_->setAutoFillBackground(true);
  QPalette pp = play_window_->palette();
  pp.setColor(QPalette::Window, QColor(0x40, 0x40, 0x40));
  play_window_->setPalette(pp);
  for (int c = 1; c <= 4; ++c) {
    panels_[size_t(c)] = new ChannelPanel(this, c, play_window_);
    strips_[size_t(c)] = new QLabel(play_window_);
    strips_[size_t(c)]->setAutoFillBackground(true);
    strips_[size_t(c)]->installEventFilter(this);
  }
  grid_ = new QTableWidget(this);
  grid_->setGeometry(0, kPlayTop, kPlayW, kPlayH);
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
  control_ = new QWidget(this);
  control_->setGeometry(0, kPlayTop + kPlayH, kWindowW, kWindowH - kPlayTop - kPlayH);
  int y = 0;
  auto* left = button(control_, 4, y, 20, 16, "<", 0);
  left->OnClick = [this](TKosButton*) { main_->timeline.ShiftTimeline(false); };
  timeline_ = new TimelineImage(this, control_);
  timeline_->setGeometry(26, y + 1, 521, 14);
  auto* right = button(control_, 549, y, 20, 16, ">", 0);
  right->OnClick = [this](TKosButton*) { main_->timeline.ShiftTimeline(true); };
  auto* reset = button(control_, 574, y, 50, 16, T(57), 57);
  reset->OnClick = [this](TKosButton*) { main_->timeline.ReSumeSpeedButtonClick(); };
  auto* magnify = button(control_, 626, y, 60, 16, T(58), 58);
  magnify->OnClick = [this](TKosButton*) { main_->timeline.ZoomSpeedButtonClick(); };
  const char letters[4] = {'A', 'P', 'R', 'S'};
  for (int i = 0; i < 4; ++i) {
    auto* b = button(control_, 692 + i * 22, y, 20, 16, QString(QChar(letters[i])), 60 + i);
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
  datetime_show_->setGeometry(784, y, 140, 16);
  duration_show_ = new QLabel(control_);
  duration_show_->setGeometry(930, y, 90, 16);
  y += 17;
  mousebar_ = new TMousebar(control_);
  mousebar_->setGeometry(4, y, kWindowW - 8, 16);
  mousebar_->setToolTip(T(66));
  mousebar_->OnMouseDown = [this](TMousebar*, Qt::MouseButton, int, int) { main_->transport.Mousebar1MouseDown(); };
  mousebar_->OnMouseUp = [this](TMousebar* b, Qt::MouseButton, int x, int) { main_->transport.Mousebar1MouseUp(x, b->width()); };
  y += 17;
  // Transport.
  first_ = button(control_, 4, y, 40, 22, "|<", 68);
  prev_ = button(control_, 46, y, 40, 22, "<|", 69);
  play_ = button(control_, 88, y, 52, 22, T(65), 65);
  stop_ = button(control_, 142, y, 52, 22, T(67), 67);
  next_ = button(control_, 196, y, 40, 22, "|>", 70);
  last_ = button(control_, 238, y, 40, 22, ">|", 71);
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
  open_one_->OnClick = [this](TKosButton*) { main_->transport.OpenOneSpeedButtonClick(); };
  open_much_ = button(control_, 522, y, 60, 22, "+", 123);
  open_much_->SetGroupIndex(20);
  open_much_->SetAllowAllUp(true);
  open_much_->OnClick = [this](TKosButton* b) { main_->transport.OpenMuchSpeedButtonClick(b->Down()); };
  shoot_ = button(control_, 590, y, 52, 22, T(115), 115);
  shoot_->OnClick = [this](TKosButton*) {
    main_->snapshots.ShootSpeedButtonClick();
    auto* p = panels_[size_t(main_->SelectedChannel)];
    QImage img(QString::fromStdString(plat::host_path(main_->snapshots.SnapshotFile(main_->SelectedChannel)).value_or("").string()));
    if (!img.isNull()) p->snap = CentreIn(p->width(), p->height(), std::min(img.width(), p->width()), std::min(img.height(), p->height()));
    refresh();
  };
  video_mode_ = button(control_, 644, y, 52, 22, T(118), 118);
  video_mode_->OnClick = [this](TKosButton*) { main_->snapshots.VideoModeSpeedButtonClick(); };
  zoom_in_ = button(control_, 698, y, 52, 22, T(116), 116);
  zoom_in_->OnClick = [this](TKosButton*) {
    const int c = main_->SelectedChannel;
    if (main_->ChannelVideoMode[size_t(c)] != 0) return;
    auto* p = panels_[size_t(c)];
    double& f = main_->ChannelZoom[size_t(c)];
    const double base_w = p->snap.width / f, base_h = p->snap.height / f;
    f = ZoomInStep(f);
    p->snap = CentreIn(p->width(), p->height(), int(Nearest(base_w * f)), int(Nearest(base_h * f)));
    refresh();
  };
  zoom_out_ = button(control_, 752, y, 52, 22, T(119), 119);
  zoom_out_->OnClick = [this](TKosButton*) {
    const int c = main_->SelectedChannel;
    if (main_->ChannelVideoMode[size_t(c)] != 0) return;
    auto* p = panels_[size_t(c)];
    const double f = main_->ChannelZoom[size_t(c)];
    main_->ChannelZoom[size_t(c)] = 1.0;
    p->snap = CentreIn(p->width(), p->height(), int(Nearest(p->snap.width / f)), int(Nearest(p->snap.height / f)));
    refresh();
  };
  save_ = button(control_, 806, y, 52, 22, T(120), 120);
  save_->OnClick = [this](TKosButton*) { save_snapshot(); };
  print_ = button(control_, 860, y, 52, 22, T(117), 117);
  print_->OnClick = [this](TKosButton*) { print_preview(); };
  y += 24;
  // Modes, file list, full screen, exit.
  route_ = button(control_, 4, y, 60, 22, T(124), 125);
  foursy_ = button(control_, 66, y, 60, 22, T(126), 127);
  fourpl_ = button(control_, 128, y, 60, 22, T(128), 129);
  for (auto* b : {route_, foursy_, fourpl_}) b->SetGroupIndex(30);
  route_->SetDown(true);
  route_->OnClick = [this](TKosButton*) { main_->choice.RouteSpeedButtonClick(); };
  foursy_->OnClick = [this](TKosButton*) { main_->choice.FourSySpeedButtonClick(); };
  fourpl_->OnClick = [this](TKosButton*) { main_->choice.FourPlSpeedButtonClick(); };
  file_record_ = button(control_, 196, y, 70, 22, T(130), 0);
  file_record_->OnClick = [this](TKosButton*) { main_->transport.FileRecordButtonClick(); };
  full_screen_btn_ = button(control_, 268, y, 70, 22, T(131), 0);
  full_screen_btn_->OnClick = [this](TKosButton*) { enter_full_screen(); };
  close_btn_ = button(control_, 340, y, 60, 22, T(28), 0);
  close_btn_->OnClick = [this](TKosButton*) { close(); };
  for (int c = 1; c <= 4; ++c) {
    auto* b = button(control_, 410 + (c - 1) * 128, y, 126, 17, QString::number(c), 0);
    b->OnClick = [this, c](TKosButton*) { main_->choice.Chiose_Main_Play_Vidicon(c); };
    channel_buttons_[size_t(c)] = b;
  }
  y += 24;
  // The search: source, server, camera, date; the row's panels.
  search_ = new QWidget(control_);
  search_->setGeometry(0, y, kWindowW, control_->height() - y);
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
  server_->setGeometry(200, 0, 110, 20);
  auto* cl = new QLabel(T(104), search_);
  cl->setGeometry(316, 0, 56, 20);
  camera_ = new QComboBox(search_);
  camera_->setGeometry(372, 0, 110, 20);
  auto* dl = new QLabel(T(105), search_);
  dl->setGeometry(488, 0, 36, 20);
  date_ = new QComboBox(search_);
  date_->setGeometry(524, 0, 100, 20);
  connect(server_, &QComboBox::textActivated, this, [this](const QString& s) { main_->choice.ChooseServer(s.toStdString()); });
  connect(camera_, &QComboBox::textActivated, this, [this](const QString& s) { main_->choice.ChooseCamera(s.toStdString()); });
  connect(date_, &QComboBox::textActivated, this, [this](const QString& s) { main_->choice.ChooseDate(s.toStdString()); });
  list1_ = new QListWidget(play_window_);
  list1_->setGeometry(4, 30, 98, 300);
  list2_ = new QListWidget(play_window_);
  list2_->setGeometry(4, 340, 98, 120);
  connect(list1_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* i) { main_->sync.SynChro_Chioce_Vidicon(i->text().toStdString()); });
  connect(list2_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* i) { main_->sync.UpSpeedButtonClick(i->text().toStdString()); });
  auto* l1 = new QLabel(T(106), search_);
  l1->setGeometry(632, 2, 40, 16);
  disp_date_ = new QLabel(search_);
  disp_date_->setGeometry(672, 2, 76, 16);
  auto* l2 = new QLabel(T(108), search_);
  l2->setGeometry(750, 2, 40, 16);
  disp_time_ = new QLabel(search_);
  disp_time_->setGeometry(790, 2, 60, 16);
  auto* l3 = new QLabel(T(110), search_);
  l3->setGeometry(852, 2, 50, 16);
  disp_len_ = new QLabel(search_);
  disp_len_->setGeometry(902, 2, 60, 16);
  files_label_ = new QLabel(search_);
  files_label_->setGeometry(964, 2, 60, 16);
  if (main_->build == Build::Solo) {
    route_->hide();
    foursy_->hide();
    fourpl_->hide();
    close_btn_->hide();
    // File list and full screen take the place of the mode buttons.
    file_record_->move(4, file_record_->y());
    full_screen_btn_->move(76, full_screen_btn_->y());
  }
}

void TMainForm::layout_channels() {
  PlaybackMain& m = *main_;
  const int aw = play_window_->width(), ah = play_window_->height();
  for (int c = 1; c <= 4; ++c) {
    ChannelPicture pic = m.picture(c);
    int w, h;
    PictureSize(pic.width, pic.height, m.PlayMode != 1, m.build == Build::Solo, w, h);
    PanelRect r;
    if (isFullScreen()) r = FullScreenRect(aw, ah, c, m.PlayMode == 1);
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
    strips_[size_t(c)]->setVisible(visible && !isFullScreen());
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
  play_window_->setVisible(m.VideoPanelVisible || isFullScreen());
  grid_->setVisible(m.FilePanelVisible && !isFullScreen());
  layout_channels();
  for (int c = 1; c <= 4; ++c) {
    QLabel* s = strips_[size_t(c)];
    s->setText(QString::fromStdString(m.ChannelCaptionText[size_t(c)]));
    QPalette p = s->palette();
    p.setColor(QPalette::Window, c == m.SelectedChannel ? QColor(Qt::yellow) : palette().color(QPalette::Button));
    p.setColor(QPalette::WindowText, m.PlayMode == 2 && c == m.PlayingChannel ? QColor(Qt::red) : QColor(Qt::black));
    s->setPalette(p);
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
  list1_->setVisible(m.PlayMode == 2);
  list2_->setVisible(m.PlayMode == 2);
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
  timeline_->update();
  refreshing_ = false;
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
  if (!m.VideoPanelVisible) return;
  if (m.PlayMode != 1)
    for (int c = 1; c <= 4; ++c)
      if (m.ChannelVideoMode[size_t(c)] == 0) return;
  saved_geometry_ = geometry();
  menu_->hide();
  control_->hide();
  if (main_->build == Build::Solo) repair_menu_->menuAction()->setVisible(false);
  showFullScreen();
}

void TMainForm::leave_full_screen() {
  menu_->show();
  control_->show();
  if (main_->build == Build::Solo) {
    repair_menu_->menuAction()->setVisible(true);
    const bool single = main_->PlayMode == 1;
    setGeometry(saved_geometry_.left(), saved_geometry_.top(), single ? 760 : 935, single ? 599 : 735);
  }
}

void TMainForm::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) main_->Activated();
  if (e->type() == QEvent::WindowStateChange && !isFullScreen() && !menu_->isVisible()) leave_full_screen();
  // The stand-alone build cannot be minimised; the picture stays centred at its zoom.
  if (e->type() == QEvent::WindowStateChange && main_->build == Build::Solo && isMinimized())
    QMetaObject::invokeMethod(this, [this] { showNormal(); }, Qt::QueuedConnection);
}

void TMainForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (isFullScreen()) {
    play_window_->setGeometry(0, 0, width(), height());
  } else {
    play_window_->setGeometry(0, kPlayTop, width(), std::max(100, height() - kPlayTop - (kWindowH - kPlayTop - kPlayH)));
    grid_->setGeometry(play_window_->geometry());
    control_->setGeometry(0, play_window_->geometry().bottom() + 1, width(), kWindowH - kPlayTop - kPlayH);
  }
  refresh();
}

void TMainForm::closeEvent(QCloseEvent* e) {
  synchro_timer_.stop();
  journal_timer_.stop();
  main_->Close();
  e->accept();
}

void TMainForm::save_snapshot() {
  PlaybackMain& m = *main_;
  if (m.ChannelVideoMode[size_t(m.SelectedChannel)] != 0) return;
  const QString name = QFileDialog::getSaveFileName(this, QString(), QString::fromStdString(m.snapshots.SnapshotSaveSuggestion()),
                                                    "BMP Files(*.BMP) (*.bmp)");
  if (name.isEmpty()) return;
  // The chosen name is a host file; the copy is written beside it under the platform's path rules.
  QFile::remove(QString::fromStdString(WithBmpExtension(name.toStdString())));
  QFile::copy(QString::fromStdString(plat::host_path(m.snapshots.SnapshotFile(m.SelectedChannel)).value_or("").string()),
              QString::fromStdString(WithBmpExtension(name.toStdString())));
}

namespace {
// The one-page picture report: positions in millimetres inside 10 mm margins.
void paint_report(QPainter& g, QPrinter& printer, const QImage& picture, const QString& camera, const QString& date,
                  const QString& time) {
  const double dpmm = printer.resolution() / 25.4;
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
void set_up_page(QPrinter& p) {
  p.setPageSize(QPageSize(QPageSize::A4));
  p.setPageOrientation(QPageLayout::Portrait);
  p.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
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
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  set_up_page(printer);
  QPainter g;
  if (!g.begin(&printer)) return false;
  paint_report(g, printer, img, QString::fromStdString(m.search.ch[size_t(c)].camera_name),
               QString::fromStdString(m.DispDate), QString::fromStdString(m.DispTime));
  g.end();
  return true;
}

void TMainForm::print_preview() {
  PlaybackMain& m = *main_;
  const int c = m.SelectedChannel;
  if (m.ChannelVideoMode[size_t(c)] != 0) return;
  if (QPrinterInfo::availablePrinterNames().isEmpty()) {
    QMessageBox::warning(this, windowTitle(), T(19) + "\r" + T(20) + T(21));
    return;
  }
  QImage img(QString::fromStdString(plat::host_path(m.snapshots.SnapshotFile(c)).value_or("").string()));
  QPrinter printer(QPrinter::HighResolution);
  set_up_page(printer);
  QPrintPreviewDialog dlg(&printer, this);
  connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [&](QPrinter* p) {
    QPainter g(p);
    paint_report(g, *p, img, QString::fromStdString(m.search.ch[size_t(c)].camera_name),
                 QString::fromStdString(m.DispDate), QString::fromStdString(m.DispTime));
  });
  dlg.exec();
}

}  // namespace reeldesk::ui
