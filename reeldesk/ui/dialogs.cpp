/*
 * Two dialogs that put Qt widgets in front of logic objects, which do the real work: one picks the
 * computer whose recordings a channel shows, the other runs a check-and-repair walk over recording
 * folders. The first copies the chosen name into its logic object, and the answer to that object's
 * enter call decides whether the dialog closes. The second hands the walk three callbacks, through
 * which it lets events run, has its results redrawn and asks about deletions. Widgets hold no
 * results of their own: they are refilled from the walk's rows, found list and counters.
 */
#include "reeldesk/ui/dialogs.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QCheckBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>

#include "platform/qt/window_frame.h"
#include "reeldesk/shared/text_routines.h"

namespace reeldesk::ui {

namespace {
QString T(int id) { return QString::fromStdString(LoadResText(id)); }
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// Accepted means that EnterButtonClick took a name for this channel; every other way out is a
// rejection, the button with text 160 included.
TInputServerForm::TInputServerForm(PlaybackState& main, int channel, QWidget* parent)
    : QDialog(parent), choice(main), channel_(channel) {
  setFont(QApplication::font("QToolTip"));
  setWindowTitle(T(156));
  setFixedSize(277, 102);
  auto* label = new QLabel(T(157), this);
  label->setGeometry(8, 8, 260, 16);
  combo_ = new QComboBox(this);
  combo_->setEditable(true);
  combo_->setMaxVisibleItems(4);
  combo_->setGeometry(8, 28, 180, 22);
  // Has to run before the items and the text are read from choice below.
  choice.FormCreate();
  for (const auto& s : choice.items) combo_->addItem(QString::fromStdString(s));
  // Set after the items, because the first item added to an empty combo becomes current and would
  // replace the text.
  combo_->setCurrentText(QString::fromStdString(choice.text));
  auto* lan = new QCheckBox("LAN", this);
  lan->setGeometry(196, 28, 70, 22);
  lan->setChecked(true);
  lan->setEnabled(false);
  auto* browse = new QPushButton(T(158), this);
  browse->setGeometry(8, 66, 80, 26);
  auto* enter = new QPushButton(T(159), this);
  enter->setGeometry(98, 66, 80, 26);
  enter->setDefault(true);
  auto* local = new QPushButton(T(160), this);
  local->setGeometry(188, 66, 80, 26);
  connect(local, &QPushButton::clicked, this, &QDialog::reject);
  connect(enter, &QPushButton::clicked, this, [this] {
    choice.text = combo_->currentText().toStdString();
    // A name that is refused leaves the dialog open, so that it can be corrected.
    if (choice.EnterButtonClick(channel_)) accept();
  });
  connect(browse, &QPushButton::clicked, this, [this] {
    QStringList computers;
    for (const auto& s : choice.BrowseComputers()) computers << QString::fromStdString(s);
    // The computer browser: its caption the program's text for browsing
    // (in the program's language), the prompt inside it the browser's own
    // title, and wide enough for the window manager to show its caption whole.
    QInputDialog d(this);
    d.setObjectName("SelectComputer");
    d.setWindowTitle(T(158));
    d.setLabelText("Select a Computer");
    d.setComboBoxItems(computers);
    d.setComboBoxEditable(false);
    plat::qt::widen_for_title(&d);
    const bool ok = d.exec() == QDialog::Accepted;
    const QString name = d.textValue();
    // Giving up in the browser, or leaving it without a name, closes this dialog too.
    if (!ok || name.isEmpty()) {
      reject();
      return;
    }
    choice.text = name.toStdString();
    // Unlike a typed name, a browsed one that is refused closes the dialog.
    if (choice.EnterButtonClick(channel_)) accept();
    else reject();
  });
}

TCheckStoreForm::TCheckStoreForm(const std::vector<std::string>& roots, QWidget* parent)
    : QDialog(parent), roots_(roots) {
  setWindowTitle(U("检查并修复"));
  setFixedSize(466, 405);
  grid_ = new QTableWidget(this);
  grid_->setGeometry(8, 8, 450, 250);
  grid_->setColumnCount(3);
  grid_->setHorizontalHeaderLabels({U("文件名"), U("已修复文件名"), U("长度")});
  // The repaired name shows whole (the widest a recording's finished name
  // can be in the grid's font); the file path gives up what that takes.
  const QFontMetrics fm(grid_->font());
  int name_width = 0;
  // Digits may differ in width, so each is measured in a full name of 25 characters, such as
  // "A-000000-000000-00000.AVI", with each of the four letters.
  for (const char* letter : {"A", "P", "R", "S"})
    for (const char* digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"})
      name_width = std::max(name_width, fm.horizontalAdvance(QString(letter) + "-" + QString(6, *digit) + "-" +
                                                             QString(6, *digit) + "-" + QString(5, *digit) + ".AVI"));
  // The margin an item view leaves on either side of a cell's text, hence counted twice below.
  const int text_margin = grid_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid_) + 1;
  const int repaired = std::max(160, name_width + 2 * text_margin + 4);
  // The three widths always add up to 445, inside the grid's 450: a repaired column of 200 leaves
  // 145 for the path.
  grid_->setColumnWidth(0, 185 - (repaired - 160));
  grid_->setColumnWidth(1, repaired);
  grid_->setColumnWidth(2, 100);
  grid_->verticalHeader()->hide();
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The tip belongs to the whole grid and keeps the text of the last cell clicked; a cell without
  // an item clears it.
  connect(grid_, &QTableWidget::cellClicked, this,
          [this](int r, int c) { grid_->setToolTip(grid_->item(r, c) ? grid_->item(r, c)->text() : QString()); });
  list_ = new QListWidget(this);
  list_->setGeometry(8, 264, 450, 90);
  // The captions stand from the start; the counts follow them once a walk runs.
  files_ = new QLabel(U("文件数："), this);
  files_->setGeometry(8, 362, 140, 18);
  restored_ = new QLabel(U("已修复："), this);
  restored_->setGeometry(150, 362, 140, 18);
  start_ = new QPushButton(U("开始查找"), this);
  start_->setGeometry(296, 372, 78, 26);
  stop_ = new QPushButton(U("停止查找"), this);
  stop_->setGeometry(380, 372, 78, 26);
  connect(start_, &QPushButton::clicked, this, [this] { FStartButtonClick(); });
  connect(stop_, &QPushButton::clicked, this, [this] { FStopButtonClick(); });
  // Lets clicks on the stop button and on the close button get through while the walk holds this
  // thread.
  walk.yield = [] { QCoreApplication::processEvents(); };
  walk.changed = [this] { show_rows(); };
  walk.ask = [this](const std::string& path) { return ask_delete(path); };
  update_buttons();
}

// Runs a modal box and returns its answer to the walk, which waits for it.
DeleteAnswer TCheckStoreForm::ask_delete(const std::string& path) {
  // The question in the dialog's language, its four answers in this order
  // whatever order the desktop gives buttons of their kinds; Escape and the
  // close button answer none of them.
  QMessageBox box(QMessageBox::Question, windowTitle(), QString::fromStdString(path) + "\r" + U("文件修复失败，是否删除？"),
                  QMessageBox::NoButton, this);
  box.setObjectName("DeleteQuestion");
  const std::pair<const char*, DeleteAnswer> answers[] = {{"是(&Y)", DeleteAnswer::Yes},
                                                         {"否(&N)", DeleteAnswer::No},
                                                         {"全部否(&O)", DeleteAnswer::NoToAll},
                                                         {"全部是(&A)", DeleteAnswer::YesToAll}};
  std::vector<std::pair<QAbstractButton*, DeleteAnswer>> buttons;
  // All four get the same role, so a layout that sorts buttons by role keeps them in the order
  // added.
  for (const auto& [text, answer] : answers)
    buttons.emplace_back(box.addButton(U(text), QMessageBox::ActionRole), answer);
  // The second answer, No, is the default: pressing Enter by habit deletes nothing.
  box.setDefaultButton(static_cast<QPushButton*>(buttons[1].first));
  box.addButton(QMessageBox::Cancel)->hide();  // what Escape and the close button answer
  box.exec();
  for (const auto& [b, answer] : buttons)
    if (box.clickedButton() == b) return answer;
  // Reached when the clicked button is the hidden Cancel, which is not among the four.
  return DeleteAnswer::Closed;
}

void TCheckStoreForm::FStartButtonClick() {
  grid_->setRowCount(0);
  // show_rows takes the list's length as the number of finds already shown, so entries left from
  // an earlier walk would hide new ones.
  list_->clear();
  // Set by hand, since update_buttons goes by walk.running(), which can't be true before Run.
  start_->setEnabled(false);
  stop_->setEnabled(true);
  walk.Run(roots_);
  update_buttons();
}

// Accepting, rejecting and closing the window all pass through here.
void TCheckStoreForm::done(int r) {
  // Closing the dialog ends a walk that is running.
  walk.Stop();
  QDialog::done(r);
}

void TCheckStoreForm::update_buttons() {
  start_->setEnabled(!walk.running());
  stop_->setEnabled(walk.running());
}

// Called on each change of the walk. Grid rows are all written anew, so a result that arrives late
// replaces the old cell, which the grid deletes; the list only grows.
void TCheckStoreForm::show_rows() {
  grid_->setRowCount(int(walk.rows.size()));
  for (int i = 0; i < int(walk.rows.size()); ++i) {
    const auto& r = walk.rows[size_t(i)];
    grid_->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(r.path)));
    grid_->setItem(i, 1, new QTableWidgetItem(QString::fromStdString(r.result)));
    grid_->setItem(i, 2, new QTableWidgetItem(QString::fromStdString(r.size)));
  }
  // The list's own count is the next index to add: with 3 shown and 5 found, entries 3 and 4 are
  // appended.
  while (list_->count() < int(walk.found.size()))
    list_->addItem(QString::fromStdString(walk.found[size_t(list_->count())]));
  // Selecting the last entry also scrolls the list to the newest find.
  if (list_->count()) list_->setCurrentRow(list_->count() - 1);
  files_->setText(U("文件数：") + QString::number(walk.found.size()));
  restored_->setText(U("已修复：") + QString::number(walk.restored));
}

}  // namespace reeldesk::ui
