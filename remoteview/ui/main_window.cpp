/*
 * Presents the client's model as a window and turns menu choices into client commands. Control
 * goes one way round: an action sends its id to the client, the client calls the listener set in
 * the constructor, and refresh() copies the model into menus, labels, gauge and panels when its
 * revision has changed. Menu entries are kept by id in actions_ and menus_ so that refresh() can
 * find them. The first show and the first activation are each passed to the client once, and
 * closing hands over the window's position before the client is closed.
 */
#include "remoteview/ui/main_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QVBoxLayout>

namespace remoteview::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

PictureArea::PictureArea(RemoteClient& c, QWidget* parent) : QWidget(parent), client_(c) {
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
}

QSize PictureArea::sizeHint() const { return QSize(client_.state().picture_width, client_.state().picture_height); }

// The client learns the area's real size from here, whether the user or fit_picture_area() caused
// the change.
void PictureArea::resizeEvent(QResizeEvent*) { client_.resize_picture_area(width(), height()); }

// The area does not know the menu; it emits the position and the main window opens its popup
// there.
void PictureArea::contextMenuEvent(QContextMenuEvent* e) { Q_EMIT popup(e->globalPos()); }

void PictureArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ViewModel& m = client_.model();
  // The log lines, the picture over them when there is one.
  p.setPen(Qt::black);
  const int lh = fontMetrics().height();
  const int lines = std::max(1, height() / lh);
  // Only the newest lines that fit are drawn. At a height of 100 and a line height of 16 there is
  // room for 6, so with 10 entries drawing starts at index 4. A shorter log starts at 0.
  const size_t first = m.log.size() > size_t(lines) ? m.log.size() - size_t(lines) : 0;
  int y = lh;
  for (size_t i = first; i < m.log.size(); ++i, y += lh) p.drawText(4, y - 3, q(m.log[i]));
  paint_picture(p, rect(), m);
}

// Draws the model's picture stretched over r, or nothing when there is none, which leaves the
// background or the log visible. The main window's area and the full-screen panel both call it.
void paint_picture(QPainter& p, const QRect& r, const ViewModel& m) {
  if (!m.has_picture || m.picture.width <= 0) return;
  const ShownPicture& s = m.picture;
  const int row = int(dib_row(s.width, 24));
  // The QImage refers to the model's bytes without copying them, so they must stay in place until
  // the drawing is done. The row length is passed explicitly to match how the rows are laid out.
  QImage img(s.bgr.data(), s.width, s.height, row, QImage::Format_BGR888);
  // Bitmaps are stored bottom row first.
  p.drawImage(r, img.mirrored(false, true));
  if (!m.no_signal_text.empty()) {
    p.setPen(Qt::red);
    // Roughly centres the text by allowing 8 pixels for each byte: 10 bytes start 40 pixels left
    // of the middle. The position counts from 0, which fits callers that pass their own rect().
    p.drawText(r.width() / 2 - 4 * int(m.no_signal_text.size()), r.height() / 2, q(m.no_signal_text));
  }
}

MainWindow::MainWindow(RemoteClient& c, std::vector<std::string> args) : client_(c), args_(std::move(args)) {
  setWindowTitle("Remoteview");
  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  area_ = new PictureArea(c, central);
  area_->setMinimumSize(160, 120);
  v->addWidget(area_, 1);
  detail_ = new QWidget(central);
  detail_->setAutoFillBackground(true);
  QPalette p = detail_->palette();
  p.setColor(QPalette::Window, Qt::black);
  p.setColor(QPalette::WindowText, Qt::white);
  detail_->setPalette(p);
  auto* g = new QVBoxLayout(detail_);
  // Adds one line of title and value to the detail panel. The value label is returned through the
  // reference, so the member pointers are set here for refresh() to use.
  auto row = [&](const char* title, QLabel*& value) {
    auto* h = new QHBoxLayout();
    h->addWidget(new QLabel(QString::fromUtf8(title), detail_));
    value = new QLabel(detail_);
    h->addWidget(value, 1);
    g->addLayout(h);
  };
  row("状        态：", status_);
  row("服  务  器：", server_);
  row("连接镜头：", camera_);
  row("连接时间：", since_);
  row("信息提示：", info_);
  info_->setStyleSheet("color: red");
  gauge_ = new QProgressBar(detail_);
  // QProgressBar ignores values outside its range, so the gauge would keep its old position for a
  // value above 4096.
  gauge_->setRange(0, 4096);
  gauge_->setTextVisible(false);
  g->addWidget(gauge_);
  v->addWidget(detail_);
  setCentralWidget(central);
  // Eight panels share the picture's width (384 pixels by default): the
  // bar's face is two points smaller than the window's so that they show whole.
  {
    QFont small = statusBar()->font();
    // The floor keeps the text readable: 9 points become 7, but 8 points become 6.5 rather than 6.
    small.setPointSizeF(std::max(6.5, small.pointSizeF() - 2.0));
    statusBar()->setFont(small);
  }
  statusBar()->setAutoFillBackground(true);
  // Panels are numbered from 1, as refresh() reads them from the model. The last one takes the
  // remaining width.
  for (int i = 1; i <= 8; ++i) {
    panels_[size_t(i)] = new QLabel(this);
    panels_[size_t(i)]->setObjectName(QString("StatusPanel%1").arg(i));
    statusBar()->addWidget(panels_[size_t(i)], i == 8 ? 1 : 0);
  }
  build_menus();
  connect(area_, &PictureArea::popup, this, [this](const QPoint& at) { popup_->exec(at); });
  // Set after the widgets and menus exist, because refresh() uses them without null tests.
  c.set_listener([this] { refresh(); });
  // The extra 120 pixels are a first allowance for everything around the picture;
  // fit_picture_area() works out the exact size later.
  resize(c.state().picture_width, c.state().picture_height + 120);
}

// Creates an action that sends its id to the client, and files it for refresh(). The id is
// captured by value because the reference may be gone when the action fires. An id maps to a list,
// so several actions can follow one model entry.
QAction* MainWindow::add(QMenu* m, const std::string& id) {
  QAction* a = m->addAction(q(client_.model().menu[id].caption));
  a->setObjectName(QString::fromStdString(id));
  connect(a, &QAction::triggered, this, [this, id] { client_.command(id); });
  actions_[id].push_back(a);
  return a;
}

void MainWindow::build_menus() {
  // Adds a submenu to the given menu, or to the menu bar when the parent is null, and files it for
  // refresh().
  auto sub = [&](QMenu* parent, const std::string& id) {
    QMenu* m = parent ? parent->addMenu(q(client_.model().menu[id].caption))
                      : menuBar()->addMenu(q(client_.model().menu[id].caption));
    menus_[id] = m;
    return m;
  };
  // This bar entry opens no menu, so it is connected and filed by hand instead of through add().
  QAction* server = menuBar()->addAction(q(client_.model().menu[item::kServer].caption));
  connect(server, &QAction::triggered, this, [this] { client_.command(item::kServer); });
  actions_[item::kServer].push_back(server);
  QMenu* cam = sub(nullptr, item::kCameraMenu);
  for (int c = 1; c <= 64; ++c) add(cam, item::camera(c));
  QMenu* rec = menuBar()->addMenu(QString::fromUtf8("录像"));
  add(rec, item::kRecordStart);
  add(rec, item::kRecordStop);
  add(rec, item::kPlayback);
  QMenu* size = sub(nullptr, item::kSizeMenu);
  // Checkable, so that refresh() can show the model's checked state on it.
  for (int t = 1; t <= 5; ++t) add(size, item::size(t))->setCheckable(true);
  QAction* comp = menuBar()->addAction(q(client_.model().menu[item::kCompress].caption));
  connect(comp, &QAction::triggered, this, [this] { client_.command(item::kCompress); });
  actions_[item::kCompress].push_back(comp);
  QMenu* patrol = sub(nullptr, item::kPatrolMenu);
  add(patrol, item::kPatrolStart);
  add(patrol, item::kPatrolStop);
  add(patrol, item::kPatrolSetup);
  QAction* about = menuBar()->addAction(q(client_.model().menu[item::kAbout].caption));
  connect(about, &QAction::triggered, this, [this] { client_.command(item::kAbout); });

  popup_ = new QMenu(this);
  add(popup_, item::kLogin);
  QMenu* disp = sub(popup_, item::kDisplayMenu);
  add(disp, item::kHideStatus);
  add(disp, item::kHideDetail);
  add(disp, item::kLiveStats)->setCheckable(true);
  QMenu* audio = sub(popup_, item::kAudioMenu);
  add(audio, item::kListen);
  add(audio, item::kTalk);
  QMenu* ac = sub(audio, item::kAudioCompressMenu);
  for (const char* id : {item::kCompressG729, item::kCompressDsp, item::kCompressZip}) add(ac, id)->setCheckable(true);
  add(ac, item::kCompressStop);
  add(audio, item::kClearSound);
  add(audio, item::kServerSound);
  add(popup_, item::kFullScreen);
  QMenu* remote = sub(popup_, item::kRemoteMenu);
  for (const char* id : {item::kFetch, item::kState, item::kSendSizes, item::kEvenRate, item::kLight, item::kLock})
    add(remote, id);
  add(popup_, item::kDisconnect);
  QAction* close_item = popup_->addAction(q(client_.model().menu[item::kCloseWindow].caption));
  // Goes through the window's close() instead of a client command, so that closeEvent() runs and
  // records the position.
  connect(close_item, &QAction::triggered, this, [this] { close(); });
  actions_[item::kCloseWindow].push_back(close_item);
  // The diagnostic submenu of the other server kind's library: not visible.
  QMenu* diag = sub(popup_, item::kDiagMenu);
  for (const char* id : {item::kDiagInit, item::kDiagStart, item::kDiagState, item::kDiagStop, item::kDiagCleanup})
    add(diag, id);
}

void MainWindow::refresh() {
  const ViewModel& m = client_.model();
  // The listener may be called without a change; an equal revision skips the whole update.
  if (m.revision == seen_) return;
  seen_ = m.revision;
  if (!m.caption.empty()) setWindowTitle(q(m.caption));
  for (auto& [id, list] : actions_) {
    auto it = m.menu.find(id);
    if (it == m.menu.end()) continue;
    for (QAction* a : list) {
      a->setText(q(it->second.caption));
      a->setEnabled(it->second.enabled);
      a->setVisible(it->second.visible);
      // Qt flips a checkable action by itself when it is clicked, and this puts the model's state
      // in its place. setChecked does not emit triggered, so no command is sent back.
      if (a->isCheckable()) a->setChecked(it->second.checked);
    }
  }
  for (auto& [id, menu] : menus_) {
    auto it = m.menu.find(id);
    if (it == m.menu.end()) continue;
    menu->setEnabled(it->second.enabled);
    // A submenu's entry in its parent belongs to its menuAction; calling setVisible on the menu
    // itself would pop it up or close it.
    menu->menuAction()->setVisible(it->second.visible);
  }
  status_->setText(q(m.packet_status));
  server_->setText(q(m.server_label));
  camera_->setText(q(m.camera_label));
  since_->setText(q(m.connected_label));
  info_->setText(q(m.info));
  gauge_->setValue(m.gauge);
  for (int i = 1; i <= 8; ++i) panels_[size_t(i)]->setText(q(m.panels[size_t(i)]));
  statusBar()->setVisible(m.status_bar_visible);
  // Red while talking, by the bar's palette: a style sheet would give the
  // bar and its panels the window's larger face, which cuts their texts.
  QPalette bar = statusBar()->palette();
  bar.setColor(QPalette::Window, m.status_red ? QColor(Qt::red) : palette().color(QPalette::Window));
  statusBar()->setPalette(bar);
  detail_->setVisible(m.detail_visible);
  // The model counts fit requests, so a changed count means a new one. Several requests between
  // two refreshes lead to a single fit.
  if (m.fit_requests != fitted_) {
    fitted_ = m.fit_requests;
    // After the panels' visibility took effect.
    QMetaObject::invokeMethod(this, [this] { fit_picture_area(); }, Qt::QueuedConnection);
  }
  area_->update();
}

void MainWindow::fit_picture_area() {
  // The window grows or shrinks by what the picture area lacks or has over
  // the requested picture size.
  if (isFullScreen() || isMaximized()) return;
  const int want_w = client_.state().picture_width, want_h = client_.state().picture_height;
  // One resize may not be enough, as the layout can divide the new size differently. For a wanted
  // 384x288 and an area of 400x300, the window changes by -16 and -12 and is then measured again.
  // Three passes at most end the loop when the size cannot be reached, for example below the
  // area's minimum of 160x120.
  for (int i = 0; i < 3; ++i) {
    // Applies pending layout changes first, so that the area's size measured next is current.
    if (layout()) layout()->activate();
    const int dw = want_w - area_->width(), dh = want_h - area_->height();
    if (dw == 0 && dh == 0) break;
    resize(width() + dw, height() + dh);
  }
}

void MainWindow::showEvent(QShowEvent*) {
  if (shown_) return;
  // Set before the calls below, since showMinimized() may bring another show event.
  shown_ = true;
  client_.first_show(args_);
  // Position and minimized state are read after first_show(), so that whatever it puts into the
  // model takes effect.
  move(client_.model().window_left, client_.model().window_top);
  if (client_.model().minimized) showMinimized();
  refresh();
}

void MainWindow::changeEvent(QEvent* e) {
  // Reports only the first time the window becomes active. Every event still goes on to the base
  // class.
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && !activated_) {
    activated_ = true;
    client_.first_activation();
  }
  QMainWindow::changeEvent(e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // The place is kept as the start puts it back: the first show moves the
  // window before the window manager has framed it, which places its own
  // area there, so that area's corner is what is written (the frame's corner
  // would move the window up by a title bar at every start).
  client_.model().window_top = geometry().y();
  client_.model().window_left = geometry().x();
  // Comes after the position is in the model, so the client has the final values when it closes.
  client_.close();
  e->accept();
}

}  // namespace remoteview::ui
