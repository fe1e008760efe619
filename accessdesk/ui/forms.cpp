/*
 * Lays out the administration dialogs at fixed positions and carries values between their widgets
 * and the settings objects behind them. The main window loads users and flags when it is built and
 * owns the other dialogs as children; the address-limit and bandwidth windows load their tables in
 * Prepare, which therefore has to run before each exec. Channels are shown 32 to a page, so one
 * set of widgets serves four pages and is refilled at each change. The address-limit and bandwidth
 * windows save from their own OK, the users and flags are saved from the main window's.
 */
#include "accessdesk/ui/forms.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QShowEvent>
#include <QTimer>
#include <QValidator>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/msgbox.h"
#include "platform/qt/window_frame.h"
#include "platform/text.h"

namespace accessdesk::ui {

namespace {

QString T(int n) { return QString::fromStdString(plat::text(n)); }
std::string S(const QString& s) { return s.toStdString(); }

// A box of the program: text by number, the main window's caption.
void warn(int text_no, const std::string& more = {}) {
  std::string text = plat::text(text_no);
  if (!more.empty()) text += "\n" + more;
  plat::message_box(text, plat::text(1), plat::MB_OK | plat::MB_ICONWARNING);
}

// In a QDialog a push button is auto-default unless told otherwise, and would take Enter whenever
// it has the focus. With that off, Enter goes to the button marked with setDefault.
QPushButton* button(QWidget* parent, int text_no, int x, int y, int w = 75, int h = 25) {
  auto* b = new QPushButton(T(text_no), parent);
  b->setGeometry(x, y, w, h);
  b->setAutoDefault(false);
  return b;
}

// Page 1 gives "1-32", page 2 "33-64" and page 4 "97-128".
QString page_caption(int p) { return QString("%1-%2").arg((p - 1) * 32 + 1).arg(p * 32); }

// Whether code page 936 holds the text: stored and read back, it is the same.
bool fits_code_page(const std::string& utf8) { return plat::utf8_to_cp936_whole(utf8).has_value(); }

// A name or password is stored, and sent at login, in code page 936 in a
// field of 16 bytes: a character that would make it longer is not taken, as
// an edit of the system's code page takes none past its 16 bytes. A
// character the code page cannot hold is not taken either (it would be
// stored as "?"), and the field says so.
class FieldBytesValidator : public QValidator {
 public:
  FieldBytesValidator(size_t max_bytes, QObject* parent) : QValidator(parent), max_(max_bytes) {}
  // Answers Invalid, not Intermediate, so the line edit undoes the change at once and emits
  // inputRejected. That signal carries no reason, which is why the reason is kept in
  // outside_code_page_.
  State validate(QString& text, int&) const override {
    const std::string utf8 = text.toStdString();
    outside_code_page_ = !fits_code_page(utf8);
    if (outside_code_page_) return Invalid;
    // Bytes are counted here, not characters: a Chinese character takes two in code page 936, so
    // eight of them fill a field of 16 and a ninth is refused, although the edit's own maximum
    // length would still let it in.
    return plat::utf8_to_cp936(utf8).size() <= max_ ? Acceptable : Invalid;
  }
  // Whether the text last checked held a character outside the code page;
  // asking clears it.
  bool take_outside_code_page() { return std::exchange(outside_code_page_, false); }

 private:
  size_t max_;
  // Mutable because validate is const in QValidator and still has to leave the reason behind.
  mutable bool outside_code_page_ = false;
};

// Every fixed dialog of the program has a title bar with the close button
// alone: it can be neither maximised nor minimised.
void close_box_only(QDialog* d) { plat::qt::ask_frame_buttons(d, plat::qt::FrameButtons::CloseOnly); }

}  // namespace

// --- page buttons -------------------------------------------------------------

PageButtons::PageButtons(QWidget* parent, int button_width) : QWidget(parent) {
  group_.setExclusive(true);
  for (int p = 1; p <= 4; ++p) {
    auto* b = new QPushButton(page_caption(p), this);
    b->setCheckable(true);
    b->setAutoDefault(false);
    b->setGeometry((p - 1) * button_width, 0, button_width, 25);
    // The button's id in the group is its page number, 1 to 4, so idClicked delivers the page
    // itself; the array index is one less.
    group_.addButton(b, p);
    buttons_[size_t(p - 1)] = b;
  }
  buttons_[0]->setChecked(true);
  resize(4 * button_width, 25);
  // idClicked comes from a user's click and not from setChecked. page_ is changed before the
  // signal goes out, because a receiver may ask page() for the new page, as the address-limit
  // window does. A click on the page already shown is dropped, so nothing is refilled for it.
  connect(&group_, &QButtonGroup::idClicked, this, [this](int p) {
    if (p == page_) return;
    page_ = p;
    Q_EMIT page_chosen(p);
  });
}

// Moves to a page, 1 to 4, without emitting page_chosen; the caller has to fill its own widgets
// afterwards.
void PageButtons::set_page(int p) {
  page_ = p;
  buttons_[size_t(p - 1)]->setChecked(true);
}

// --- address finder -------------------------------------------------------------

TGetMacForm::TGetMacForm(AddressLookup& lookup, QWidget* parent) : QDialog(parent), lookup_(lookup) {
  setWindowTitle(T(70));
  setObjectName("GetMacForm");
  close_box_only(this);
  ChoiceIPAddrRadioButton = new QRadioButton(T(71), this);
  ChoiceIPAddrRadioButton->setGeometry(12, 12, 100, 20);
  InputIpAddrzkIP = new TzkIP(this);
  InputIpAddrzkIP->setGeometry(120, 12, 150, 22);
  ChoiceHostNameRadioButton = new QRadioButton(T(72), this);
  ChoiceHostNameRadioButton->setGeometry(12, 42, 100, 20);
  InputHostNameEdit = new QLineEdit(this);
  InputHostNameEdit->setGeometry(120, 42, 150, 22);
  FindResultLabel = new QLabel(T(73), this);
  FindResultLabel->setGeometry(12, 76, 100, 20);
  FindResultzkMAC = new TzkMAC(this);
  FindResultzkMAC->setObjectName("FindResultzkMAC");
  FindResultzkMAC->setGeometry(120, 74, std::max(150, FindResultzkMAC->sizeHint().width()), 22);
  FindResultzkMAC->setEnabled(false);
  // As wide as the result shows whole, with the margin it has on the left.
  const int width = std::max(300, FindResultzkMAC->geometry().right() + 1 + 12);
  FindButton = button(this, 74, 12, 112);
  SureButton = button(this, 75, 108, 112);
  CancelButton = button(this, 76, 204, 112);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setGeometry(0, 166, width, 24);
  setFixedSize(width, 190);
  // The choice of search is set here and not in Prepare, so it stays as the user left it from one
  // opening to the next.
  ChoiceIPAddrRadioButton->setChecked(true);
  connect(FindButton, &QPushButton::clicked, this, [this] { find(); });
  connect(SureButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  Prepare();
}

// Puts the result back to zeros and turns OK off, so that OK can be pressed only after a search of
// this opening has found something.
void TGetMacForm::Prepare() {
  StatusBar1->clearMessage();
  FindResultzkMAC->setEnabled(false);
  SureButton->setEnabled(false);
  InputIpAddrzkIP->SetOctets({0, 0, 0, 0});
  for (int i = 1; i <= 6; ++i) FindResultzkMAC->SetMAC(i, "00");
  InputHostNameEdit->clear();
}

// Hides nothing from the caller but the reset: a result left from the last opening cannot be
// accepted again.
int TGetMacForm::exec() {
  Prepare();
  return QDialog::exec();
}

// Searches by whichever radio button is chosen and shows the outcome's pairs and status in either
// case. OK follows o.found, so a failed search after a good one turns it off again.
void TGetMacForm::find() {
  const FindOutcome o = ChoiceIPAddrRadioButton->isChecked()
                            ? FindByAddress(lookup_, InputIpAddrzkIP->octets())
                            : FindByName(lookup_, S(InputHostNameEdit->text()));
  for (int i = 1; i <= 6; ++i) FindResultzkMAC->SetMAC(i, QString::fromStdString(o.pairs[size_t(i - 1)]));
  SureButton->setEnabled(o.found);
  StatusBar1->showMessage(QString::fromStdString(o.status));
}

// --- user dialog -------------------------------------------------------------

TUserForm::TUserForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(T(20));
  setObjectName("UserForm");
  close_box_only(this);
  auto label = [this](int n, int y) {
    auto* l = new QLabel(T(n), this);
    l->setGeometry(12, y, 120, 22);
    return l;
  };
  // One number serves as two limits: characters for the edit itself, code page bytes for the
  // validator. The validator is a child of the edit and lives as long as it does, so the
  // connection below may keep the pointer.
  auto edit = [this](QLabel* l, int y, int max) {
    auto* e = new QLineEdit(this);
    e->setGeometry(136, y, 150, 22);
    e->setMaxLength(max);
    auto* v = new FieldBytesValidator(size_t(max), e);
    e->setValidator(v);
    // Text that is merely too long is refused without a word; only a character outside the code
    // page brings up the box.
    connect(e, &QLineEdit::inputRejected, this, [this, v] {
      if (v->take_outside_code_page()) refuse_outside_code_page();
    });
    l->setBuddy(e);
    return e;
  };
  UserNameEdit = edit(label(22, 12), 12, int(kNameMax));
  UserNameEdit->setObjectName("UserNameEdit");
  PasswordEdit = edit(label(23, 40), 40, int(kPasswordMax));
  PasswordEdit->setObjectName("PasswordEdit");
  PasswordEdit->setEchoMode(QLineEdit::Password);
  SurePasswordEdit = edit(label(24, 68), 68, int(kPasswordMax));
  SurePasswordEdit->setObjectName("SurePasswordEdit");
  SurePasswordEdit->setEchoMode(QLineEdit::Password);
  auto* time_label = new QLabel(T(25), this);
  time_label->setObjectName("LookTimeLabel");
  time_label->setGeometry(12, 96, 260, 22);
  LookTimeEdit = new QLineEdit(this);
  LookTimeEdit->setObjectName("LookTimeEdit");
  {
    // The box sits in the blank run of the caption, between the words.
    const QString caption = T(25);
    // The gap runs from the first pair of blanks to just past the last pair. In "Time", six
    // blanks, "min", the first pair is at 4 and the last at 8, so the gap is 4 to 10.
    const int gap_start = int(caption.indexOf("  "));
    const int gap_end = int(caption.lastIndexOf("  ")) + 2;
    const QFontMetrics fm(time_label->font());
    // A caption without two blanks in a row gives -1 and 1 for the gap, and the fixed offsets 80
    // and 140 are used: the box then runs from 92 to 152.
    const int x0 = 12 + (gap_start > 0 ? fm.horizontalAdvance(caption.left(gap_start)) + 4 : 80);
    const int x1 = 12 + (gap_end > 2 ? fm.horizontalAdvance(caption.left(gap_end)) - 4 : 140);
    LookTimeEdit->setGeometry(x0, 96, std::max(36, x1 - x0), 22);
  }
  LookTimeEdit->setMaxLength(4);
  // The empty text matches as well, so the field can be cleared while typing, and fields() may
  // then return an empty time.
  LookTimeEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), LookTimeEdit));
  time_label->setBuddy(LookTimeEdit);

  PageControl1 = new QTabWidget(this);
  PageControl1->setGeometry(12, 128, 196, 206);
  for (int tab = 0; tab < 2; ++tab) {
    auto* sheet = new QWidget;
    auto* group = new QGroupBox(T(tab == 0 ? 26 : 27), sheet);
    group->setGeometry(4, 2, 182, 172);
    for (int n = 1; n <= 32; ++n) {
      auto* c = new QCheckBox(QString::number(n), group);
      // Four boxes to a row, eight rows: box 6 falls in column 1 of row 1, counted from 0, at 52,
      // 36.
      c->setGeometry(((n - 1) % 4) * 40 + 12, ((n - 1) / 4) * 18 + 18, 38, 18);
      (tab == 0 ? video_boxes : audio_boxes)[size_t(n - 1)] = c;
    }
    PageControl1->addTab(sheet, tab == 0 ? "Video" : "Audio");
  }
  pages_ = new PageButtons(this, 50);
  pages_->move(12, 340);
  RemoteOpenLockCheckBox = new QCheckBox(T(28), this);
  RemoteOpenLockCheckBox->setGeometry(220, 150, 130, 22);
  SureButton = button(this, 29, 226, 290);
  SureButton->setObjectName("SureButton");
  SureButton->setDefault(true);
  CancelButton = button(this, 30, 226, 322);
  CancelButton->setObjectName("CancelButton");
  setFixedSize(360, 378);
  // The ticks must be stored while shown_ still names the old page. show_page changes shown_ and
  // overwrites the boxes, so in the other order the ticks of the page being left would be lost.
  connect(pages_, &PageButtons::page_chosen, this, [this](int p) {
    store_page();
    show_page(p);
  });
  connect(SureButton, &QPushButton::clicked, this, [this] { accept_if_matching(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Fills the dialog for a new user or for an existing one. The flags are kept by pointer, not
// copied, so they must outlive the dialog's use of them, and the ticks are written into them at
// every page change and at OK. Cancel does not take back what a page change has already stored.
void TUserForm::Prepare(ChannelFlags* flags, bool edit_mode, const UserFields& f) {
  flags_ = flags;
  pages_->set_page(1);
  // set_page sends no signal, so the boxes are filled here by hand. Nothing is stored first, as
  // the boxes still hold the ticks of the last opening and flags_ already points to the new flags.
  show_page(1);
  PageControl1->setCurrentIndex(0);
  UserNameEdit->setEnabled(!edit_mode);
  QPalette pal = UserNameEdit->palette();
  // A disabled edit is drawn with the Disabled colours, which would grey the text too. Setting all
  // three groups keeps the name black on the grey ground.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Base, edit_mode ? QColor(0xC0, 0xC0, 0xC0) : QColor(Qt::white));
    pal.setColor(group, QPalette::Text, QColor(Qt::black));
  }
  UserNameEdit->setPalette(pal);
  if (edit_mode) {
    UserNameEdit->setText(QString::fromStdString(f.name));
    PasswordEdit->setText(QString::fromStdString(f.password));
    SurePasswordEdit->setText(QString::fromStdString(f.password));
    LookTimeEdit->setText(QString::fromStdString(f.time));
    RemoteOpenLockCheckBox->setChecked(f.unlock);
    PasswordEdit->setFocus();
  } else {
    UserNameEdit->clear();
    PasswordEdit->clear();
    SurePasswordEdit->clear();
    LookTimeEdit->setText("0");
    RemoteOpenLockCheckBox->setChecked(false);
    UserNameEdit->setFocus();
  }
}

// The channel ticks are not among the fields: they reach the caller through the ChannelFlags given
// to Prepare.
UserFields TUserForm::fields() const {
  UserFields f;
  f.name = S(UserNameEdit->text());
  f.password = S(PasswordEdit->text());
  f.time = S(LookTimeEdit->text());
  f.unlock = RemoteOpenLockCheckBox->isChecked();
  return f;
}

// Writes the 32 shown boxes of both tabs into the flags, whose channels count from 1: on page 2
// the third box has n = 2 and goes to 32 + 2 + 1 = 35. Before the first Prepare there are no flags
// and nothing is done.
void TUserForm::store_page() {
  if (!flags_) return;
  const int base = (shown_ - 1) * 32;
  for (int n = 0; n < 32; ++n) {
    flags_->video[size_t(base + n + 1)] = video_boxes[size_t(n)]->isChecked() ? 1 : 0;
    flags_->audio[size_t(base + n + 1)] = audio_boxes[size_t(n)]->isChecked() ? 1 : 0;
  }
}

// Overwrites the boxes without storing them, so a caller that wants to keep the ticks calls
// store_page first. Without flags the boxes are numbered but left unticked.
void TUserForm::show_page(int p) {
  shown_ = p;
  const int base = (p - 1) * 32;
  for (int n = 0; n < 32; ++n) {
    const size_t c = size_t(base + n + 1);
    video_boxes[size_t(n)]->setText(QString::number(c));
    audio_boxes[size_t(n)]->setText(QString::number(c));
    video_boxes[size_t(n)]->setChecked(flags_ && flags_->video[c]);
    audio_boxes[size_t(n)]->setChecked(flags_ && flags_->audio[c]);
  }
}

// Pages left earlier were stored when they were left; the one on show is stored here. If the two
// passwords differ, the dialog stays open with everything as typed.
void TUserForm::accept_if_matching() {
  store_page();
  if (PasswordEdit->text() != SurePasswordEdit->text()) {
    warn(32);
    return;
  }
  accept();
}

// Told once for a burst of refused keys: the box stands until it is closed.
void TUserForm::refuse_outside_code_page() {
  if (telling_) return;
  telling_ = true;
  // Queued, so that the box opens after the edit has finished with the refused key; a box runs its
  // own event loop and would otherwise start inside the edit's key handling. telling_ falls only
  // when the box is closed.
  QMetaObject::invokeMethod(
      this,
      [this] {
        warn(35);
        telling_ = false;
      },
      Qt::QueuedConnection);
}

// --- address-limit window ----------------------------------------------------

TLimitVisitedForm::TLimitVisitedForm(AddressLookup& lookup, QWidget* parent) : QDialog(parent) {
  setWindowTitle(T(40));
  setObjectName("LimitVisitedForm");
  close_box_only(this);
  auto* channels = new QGroupBox(T(41), this);
  channels->setGeometry(8, 8, 236, 352);
  Channel_CheckListBox = new QListWidget(channels);
  Channel_CheckListBox->setObjectName("Channel_CheckListBox");
  Channel_CheckListBox->setGeometry(8, 20, 220, 324);
  Channel_CheckListBox->setFlow(QListView::TopToBottom);
  Channel_CheckListBox->setWrapping(true);
  Channel_CheckListBox->setResizeMode(QListView::Adjust);
  Channel_CheckListBox->setGridSize(QSize(106, 19));
  // With both scroll bars off the items have to fit as they are: two columns of 16 need 212 by
  // 304, and the list is 220 by 324.
  Channel_CheckListBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Channel_CheckListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (int r = 0; r < 32; ++r) {
    // The items are made before itemChanged is connected below, so setting them up does not reach
    // item_ticked.
    auto* item = new QListWidgetItem(Channel_CheckListBox);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  IPAddrRadioButton = new QRadioButton(T(43), this);
  IPAddrRadioButton->setObjectName("IPAddrRadioButton");
  IPAddrRadioButton->setGeometry(260, 12, 100, 20);
  MacAddrRadioButton = new QRadioButton(T(44), this);
  MacAddrRadioButton->setObjectName("MacAddrRadioButton");
  MacAddrRadioButton->setGeometry(370, 12, 80, 20);
  InputIPGroupBox = new QGroupBox(T(52), this);
  InputIPGroupBox->setObjectName("InputIPGroupBox");
  IPAddr_zkIP = new TzkIP(InputIPGroupBox);
  IPAddr_zkIP->setObjectName("IPAddr_zkIP");
  IPAddr_zkIP->setGeometry(10, 24, 150, 22);
  MacAddr_zkMAC = new TzkMAC(InputIPGroupBox);
  MacAddr_zkMAC->setObjectName("MacAddr_zkMAC");
  MacAddr_zkMAC->setGeometry(10, 24, std::max(150, MacAddr_zkMAC->sizeHint().width()), 22);
  Append_Button = button(InputIPGroupBox, 45, 0, 22, 46);
  Append_Button->setObjectName("Append_Button");
  FindMacAddrButton = button(InputIPGroupBox, 46, 0, 22, 46);
  FindMacAddrButton->setObjectName("FindMacAddrButton");
  // The group holds the wider field, the MAC field, with Add and Find after
  // it; the window grows with it.
  const int group_w = std::max(280, MacAddr_zkMAC->geometry().right() + 1 + 2 * (6 + 46) + 10);
  InputIPGroupBox->setGeometry(252, 38, group_w, 322);
  AllocVisitedIPListLabel = new QLabel(T(54), InputIPGroupBox);
  AllocVisitedIPListLabel->setGeometry(10, 54, 260, 20);
  IPAddr_ListBox = new QListWidget(InputIPGroupBox);
  IPAddr_ListBox->setObjectName("IPAddr_ListBox");
  IPAddr_ListBox->setGeometry(10, 76, 180, 236);
  IPAddr_ListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  IPAddr_ListBox->setSortingEnabled(true);
  Delete_Button = button(InputIPGroupBox, 47, 198, 76, 74);
  AllSameButton = button(InputIPGroupBox, 48, 198, 108, 74);
  ClearAllButton = button(InputIPGroupBox, 49, 198, 140, 74);
  // With the smallest group, 280, the window is 540 wide, OK stands at 370 and Cancel at 456.
  const int width = 252 + group_w + 8;
  pages_ = new PageButtons(this, 49);
  pages_->move(8, 368);
  Sure_Button = button(this, 50, width - 170, 368);
  Sure_Button->setObjectName("Sure_Button");
  Sure_Button->setDefault(true);
  Cancel_Button = button(this, 51, width - 84, 368);
  Cancel_Button->setObjectName("Cancel_Button");
  setFixedSize(width, 402);
  finder = new TGetMacForm(lookup, this);

  connect(Channel_CheckListBox, &QListWidget::currentRowChanged, this, [this](int r) { item_chosen(r); });
  connect(Channel_CheckListBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* i) { item_ticked(i); });
  // clicked rather than toggled: the setChecked in Prepare must not run set_mode, since Prepare
  // fills the window itself.
  connect(IPAddrRadioButton, &QRadioButton::clicked, this, [this] { set_mode(ListMode::Ip); });
  connect(MacAddrRadioButton, &QRadioButton::clicked, this, [this] { set_mode(ListMode::Mac); });
  // Nothing has to be stored on a page change, because ticks and entries go into lists_ as they
  // are made. The page number is not needed: show_items asks pages_, which has already moved.
  connect(pages_, &PageButtons::page_chosen, this, [this](int) {
    show_items();
    show_list();
  });
  connect(Append_Button, &QPushButton::clicked, this, [this] { add(); });
  connect(Delete_Button, &QPushButton::clicked, this, [this] { remove_selected(); });
  connect(FindMacAddrButton, &QPushButton::clicked, this, [this] { find(); });
  connect(AllSameButton, &QPushButton::clicked, this, [this] { all_same(); });
  connect(ClearAllButton, &QPushButton::clicked, this, [this] { clear_all(); });
  connect(Sure_Button, &QPushButton::clicked, this, [this] { save(); });
  // The changes made in lists_ are not undone here; the next Prepare loads the lists again.
  connect(Cancel_Button, &QPushButton::clicked, this, &QDialog::reject);
  show_items();
}

// Loads the lists and starts at page 1 and the first row in both modes. mode_ and remembered_ have
// to be set before the three show calls, which read them, and show_list comes last because the
// chosen row decides which list it shows.
void TLimitVisitedForm::Prepare(ListMode mode) {
  lists_.Load();
  pages_->set_page(1);
  mode_ = mode;
  remembered_ = {0, 0};
  (mode == ListMode::Mac ? MacAddrRadioButton : IPAddrRadioButton)->setChecked(true);
  show_mode();
  show_items();
  show_list();
}

void TLimitVisitedForm::show_mode() {
  const bool mac = mode_ == ListMode::Mac;
  IPAddr_zkIP->setVisible(!mac);
  MacAddr_zkMAC->setVisible(mac);
  FindMacAddrButton->setVisible(mac);
  // Add, and Find, right after the field of the mode.
  const QWidget* field = mac ? static_cast<QWidget*>(MacAddr_zkMAC) : IPAddr_zkIP;
  // The IP field ends at 160, which puts Add at 166 and Find at 218; after the wider MAC field
  // both move right. Add is moved first, as Find is placed from it.
  Append_Button->move(field->geometry().right() + 1 + 6, Append_Button->y());
  FindMacAddrButton->move(Append_Button->geometry().right() + 1 + 6, FindMacAddrButton->y());
  InputIPGroupBox->setTitle(T(mac ? 53 : 52));
  AllocVisitedIPListLabel->setText(T(mac ? 55 : 54));
}

// Setting texts, ticks and the current row emits the same signals as a user's click. filling_
// keeps item_chosen and item_ticked from acting on them and writing to lists_ or remembered_. It
// also means the address list is not refreshed from here, so callers that need that call show_list
// afterwards.
void TLimitVisitedForm::show_items() {
  filling_ = true;
  const int base = (pages_->page() - 1) * 32;
  const QString camera = T(42);
  for (int r = 0; r < 32; ++r) {
    char num[16];
    // At least two digits: 5 becomes "05", 128 stays "128".
    std::snprintf(num, sizeof num, "%2.2d", base + r + 1);
    QListWidgetItem* item = Channel_CheckListBox->item(r);
    item->setText(camera + "_" + num);
    item->setCheckState(lists_.at(mode_, base + r + 1).flag ? Qt::Checked : Qt::Unchecked);
  }
  // Each mode remembers its own row, IP in place 0 and MAC in place 1. The row counts within the
  // page, so row 4 is channel 5 on page 1 and channel 37 on page 2.
  Channel_CheckListBox->setCurrentRow(remembered_[mode_ == ListMode::Ip ? 0 : 1]);
  filling_ = false;
}

// Rebuilds the address list from current(). The first entry is chosen if there is one, so Delete
// has something to work on at once.
void TLimitVisitedForm::show_list() {
  IPAddr_ListBox->clear();
  for (const std::string& e : current().entries) IPAddr_ListBox->addItem(QString::fromStdString(e));
  if (IPAddr_ListBox->count() > 0) IPAddr_ListBox->setCurrentRow(0);
}

// Qt reports row -1 when the list has no current item; that must not be remembered as a row.
void TLimitVisitedForm::item_chosen(int row) {
  if (filling_ || row < 0) return;
  remembered_[mode_ == ListMode::Ip ? 0 : 1] = row;
  show_list();
}

void TLimitVisitedForm::item_ticked(QListWidgetItem* item) {
  if (filling_) return;
  // Row 0 on page 3 is channel 65.
  const int channel = (pages_->page() - 1) * 32 + Channel_CheckListBox->row(item) + 1;
  lists_.at(mode_, channel).flag = item->checkState() == Qt::Checked ? 1 : 0;
  // A click on an item's tick chooses the item as well.
  Channel_CheckListBox->setCurrentItem(item);
}

// A radio button that is already chosen still emits clicked. Refilling for it would throw away the
// selection in the address list.
void TLimitVisitedForm::set_mode(ListMode m) {
  if (m == mode_) return;
  mode_ = m;
  show_mode();
  show_items();
  show_list();
}

// Builds the entry's text from the field of the mode and adds it to the chosen channel's list. An
// address of all zeros, which is what a cleared field holds, is ignored without a message. The
// list changes in memory only, until save.
void TLimitVisitedForm::add() {
  std::string entry;
  if (mode_ == ListMode::Mac) {
    if (MacAddr_zkMAC->AllZero()) return;
    for (int i = 1; i <= 6; ++i) {
      QString pair = MacAddr_zkMAC->MAC(i).toUpper();
      // A pair typed with one digit gets its zero, "b" becoming "0B", so that one address has one
      // spelling and a repeat of it is recognised.
      if (pair.size() < 2) pair = QString(2 - pair.size(), '0') + pair;
      entry += (i > 1 ? "-" : "") + S(pair);
    }
  } else {
    const auto o = IPAddr_zkIP->octets();
    if (o[0] == 0 && o[1] == 0 && o[2] == 0 && o[3] == 0) return;
    char ip[20];
    std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
    entry = ip;
  }
  ChannelList& l = current();
  // The whole list is searched before it is touched, so a refused repeat leaves it as it was.
  for (const std::string& e : l.entries) {
    if (SameValueName(e, entry)) {
      plat::message_box(plat::text(mode_ == ListMode::Mac ? 57 : 56), plat::text(58),
                        plat::MB_OK | plat::MB_ICONWARNING);
      return;
    }
  }
  l.entries.push_back(entry);
  std::sort(l.entries.begin(), l.entries.end());
  show_list();
}

// The list box is rebuilt only after the loop, since clearing it deletes the items that
// selectedItems returned.
void TLimitVisitedForm::remove_selected() {
  ChannelList& l = current();
  for (QListWidgetItem* item : IPAddr_ListBox->selectedItems()) {
    // Matched by text and not by row, because the list box sorts for itself and its rows need not
    // follow the order of the entries.
    auto it = std::find(l.entries.begin(), l.entries.end(), S(item->text()));
    if (it != l.entries.end()) l.entries.erase(it);
  }
  show_list();
}

// Puts the address found into the MAC field only; Add is still needed to bring it into the list. A
// cancelled search leaves the field alone.
void TLimitVisitedForm::find() {
  if (finder->exec() != QDialog::Accepted) return;
  for (int i = 1; i <= 6; ++i) MacAddr_zkMAC->SetMAC(i, finder->FindResultzkMAC->MAC(i));
}

void TLimitVisitedForm::all_same() {
  // A copy, so that AllSame is not handed entries out of the very lists it is changing.
  const ChannelList source = current();
  lists_.AllSame(mode_, source.entries, source.flag);
  show_items();
}

// Clears the lists of the mode on show and leaves the other mode's alone, but the remembered row
// goes back to the first for both. show_list has to follow show_items and the reset of the rows,
// as current() depends on the chosen row.
void TLimitVisitedForm::clear_all() {
  lists_.ClearAll(mode_);
  remembered_ = {0, 0};
  show_items();
  if (mode_ == ListMode::Mac) {
    for (int i = 1; i <= 6; ++i) MacAddr_zkMAC->SetMAC(i, "00");
  } else {
    IPAddr_zkIP->SetOctets({0, 0, 0, 0});
  }
  show_list();
}

// When saving fails the window stays open with the lists as edited, so the user can try again or
// cancel.
void TLimitVisitedForm::save() {
  std::string why;
  if (!lists_.Save(&why)) {
    warn(34, why);
    return;
  }
  accept();
}

// --- bandwidth window ---------------------------------------------------------

TNetBreadthForm::TNetBreadthForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(T(100));
  setObjectName("NetBreadthForm");
  close_box_only(this);
  auto* group = new QGroupBox(this);
  group->setGeometry(8, 8, 420, 380);
  // Column heads over the limit boxes, the "Y" boxes and the lists.
  for (int col = 0; col < 2; ++col) {
    // For each head: the number of its text, its offset from the left of the column, and its
    // width. The second column of cameras starts 195 further right.
    const int heads[3][3] = {{101, 6, 58}, {105, 64, 56}, {102, 120, 72}};
    for (const auto& h : heads) {
      auto* l = new QLabel(T(h[0]), group);
      l->setGeometry(col * 195 + h[1], 4, h[2], 36);
      l->setWordWrap(true);
      l->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    }
  }
  for (int i = 1; i <= 32; ++i) {
    Row& r = rows[size_t(i - 1)];
    r.choice = new QComboBox(group);
    for (uint32_t c : kBandwidthChoices) r.choice->addItem(QString::number(c));
    const int h = 20;
    // Sixteen rows to a column: box 18 is the second row of the second column, at x = 195 + 120 =
    // 315 and y = 20 + 45 = 65.
    const int x = ((i - 1) / 16) * 195 + 120;
    const int y = ((i - 1) % 16) * h + 45;
    r.choice->setGeometry(x, y, 60, h);
    r.limit = new QCheckBox(QString::number(i), group);
    r.limit->setGeometry(x - 105, y, 48, h);
    r.quality = new QCheckBox("Y", group);
    r.quality->setGeometry(x - 55, y, 40, h);
    // toggled is emitted only on a change, so the state that goes with an unticked limit has to be
    // set by hand at the start.
    r.choice->setEnabled(false);
    r.quality->setEnabled(false);
    // r refers to the element inside rows, not to a copy, so the elements must keep their place in
    // memory as long as the boxes can be toggled.
    connect(r.limit, &QCheckBox::toggled, this, [&r](bool on) {
      r.choice->setEnabled(on);
      r.quality->setEnabled(on);
    });
  }
  pages_ = new PageButtons(this, 50);
  pages_->move(8, 396);
  SureButton = button(this, 103, 268, 396);
  SureButton->setDefault(true);
  CancelButton = button(this, 104, 352, 396);
  setFixedSize(436, 430);
  // By the time this signal arrives the page buttons already stand on the new page; shown_page_
  // still holds the old one, whose boxes are stored first.
  connect(pages_, &PageButtons::page_chosen, this, [this](int p) {
    store_page(shown_page_);
    shown_page_ = p;
    show_page(p);
  });
  connect(SureButton, &QPushButton::clicked, this, [this] { save(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Loads the table afresh, which drops what a cancelled opening left in it. set_page sends no
// signal, so the old boxes are not stored into the new table.
void TNetBreadthForm::Prepare() {
  table_.Load();
  pages_->set_page(1);
  shown_page_ = 1;
  show_page(1);
}

// A limit of 0, or one that is not among the choices, is shown as no limit, with its box unticked.
// Changing that box enables or disables the other two through its toggled signal.
void TNetBreadthForm::show_page(int p) {
  for (int i = 1; i <= 32; ++i) {
    const size_t cam = size_t((p - 1) * 32 + i);
    Row& r = rows[size_t(i - 1)];
    r.limit->setText(QString::number(cam));
    const uint32_t limit = table_.limits[cam];
    const auto at = std::find(kBandwidthChoices.begin(), kBandwidthChoices.end(), limit);
    r.limit->setChecked(limit != 0 && at != kBandwidthChoices.end());
    // With no matching choice the first one is selected, so the combo box never stands without an
    // index after a page is shown.
    r.choice->setCurrentIndex(at == kBandwidthChoices.end() ? 0 : int(at - kBandwidthChoices.begin()));
    r.quality->setChecked(table_.quality[cam]);
  }
}

// The page is passed in because the caller may be in the middle of changing it. The quality mark
// is stored even where the limit is off and its box is disabled.
void TNetBreadthForm::store_page(int p) {
  for (int i = 1; i <= 32; ++i) {
    const size_t cam = size_t((p - 1) * 32 + i);
    const Row& r = rows[size_t(i - 1)];
    // An unticked box is stored as 0, no limit. currentIndex is -1 when nothing is selected, and
    // the max keeps that from becoming a huge index.
    table_.limits[cam] = r.limit->isChecked() ? kBandwidthChoices[size_t(std::max(0, r.choice->currentIndex()))] : 0;
    table_.quality[cam] = r.quality->isChecked();
  }
}

// The page on show has not been stored yet; without this its latest changes would be missing from
// the file of settings.
void TNetBreadthForm::save() {
  store_page(shown_page_);
  std::string why;
  if (!table_.Save(&why)) {
    warn(34, why);
    return;
  }
  accept();
}

// --- main window ------------------------------------------------------------

TAccessdeskForm::TAccessdeskForm(const std::vector<std::string>& args, AddressLookup& lookup, QWidget* parent)
    : QDialog(parent) {
  // The dialogs' captions stand alone: no application name is appended.
  setWindowTitle(T(1));
  setObjectName("AccessdeskForm");
  close_box_only(this);
  auto* users = new QGroupBox(this);
  users->setGeometry(8, 8, 236, 240);
  UserNameLabel = new QLabel(T(2), users);
  UserNameLabel->setGeometry(10, 8, 120, 18);
  UserListBox = new QListWidget(users);
  UserListBox->setGeometry(10, 28, 130, 200);
  NewUserButton = button(users, 3, 150, 28);
  ReworkButton = button(users, 4, 150, 60);
  DeleteButton = button(users, 5, 150, 92);
  LimitVisitedButton = button(users, 6, 150, 140);
  NetBreadthButton = button(users, 7, 150, 172);
  PasswordProtectCheckBox = new QCheckBox(T(10), this);
  PasswordProtectCheckBox->setGeometry(254, 14, 170, 20);
  GroupBox2 = new QGroupBox(T(40), this);
  GroupBox2->setGeometry(252, 44, 172, 110);
  NoneLimitRadioButton = new QRadioButton(T(13), GroupBox2);
  NoneLimitRadioButton->setGeometry(12, 24, 150, 20);
  IPAddrRadioButton = new QRadioButton(T(11), GroupBox2);
  IPAddrRadioButton->setGeometry(12, 50, 150, 20);
  MacLimitRadioButton = new QRadioButton(T(12), GroupBox2);
  MacLimitRadioButton->setGeometry(12, 76, 150, 20);
  SureButton = button(this, 8, 262, 190);
  SureButton->setDefault(true);
  CancelButton = button(this, 9, 346, 190);
  setFixedSize(432, 256);
  for (const auto& [w, name] : std::initializer_list<std::pair<QWidget*, const char*>>{
           {UserListBox, "UserListBox"},
           {NewUserButton, "NewUserButton"},
           {ReworkButton, "ReworkButton"},
           {DeleteButton, "DeleteButton"},
           {LimitVisitedButton, "LimitVisitedButton"},
           {NetBreadthButton, "NetBreadthButton"},
           {SureButton, "SureButton"},
           {CancelButton, "CancelButton"},
           {PasswordProtectCheckBox, "PasswordProtectCheckBox"},
           {GroupBox2, "GroupBox2"},
           {NoneLimitRadioButton, "NoneLimitRadioButton"},
           {IPAddrRadioButton, "IPAddrRadioButton"},
           {MacLimitRadioButton, "MacLimitRadioButton"}})
    w->setObjectName(name);

  // The three dialogs are children of this window, so Qt deletes them with it, and they are reused
  // for each opening.
  UserForm = new TUserForm(this);
  LimitVisitedForm = new TLimitVisitedForm(lookup, this);
  NetBreadthForm = new TNetBreadthForm(this);

  admin_.Load();
  PasswordProtectCheckBox->setChecked(admin_.flags.use_password);
  // The radio buttons exclude each other, so the last one set wins: with neither flag set "none"
  // stays chosen, and with both set it is the MAC limit.
  NoneLimitRadioButton->setChecked(true);
  if (admin_.flags.limit_ip) IPAddrRadioButton->setChecked(true);
  if (admin_.flags.limit_mac) MacLimitRadioButton->setChecked(true);
  show_users({});
  // Made last, because it is handed this window and the window's dialogs and users should be in
  // place by then.
  window_ = std::make_unique<ProgramWindow>(*this, args, plat::text(1));

  connect(NewUserButton, &QPushButton::clicked, this, [this] { new_user(); });
  connect(ReworkButton, &QPushButton::clicked, this, [this] { edit_user(); });
  connect(UserListBox, &QListWidget::itemDoubleClicked, this, [this] { edit_user(); });
  connect(DeleteButton, &QPushButton::clicked, this, [this] { delete_user(); });
  connect(LimitVisitedButton, &QPushButton::clicked, this, [this] {
    // The window opens on the MAC lists only if the MAC limit is chosen here; with no limit chosen
    // it opens on the IP lists.
    LimitVisitedForm->Prepare(MacLimitRadioButton->isChecked() ? ListMode::Mac : ListMode::Ip);
    LimitVisitedForm->exec();
  });
  connect(NetBreadthButton, &QPushButton::clicked, this, [this] {
    NetBreadthForm->Prepare();
    NetBreadthForm->exec();
  });
  connect(SureButton, &QPushButton::clicked, this, [this] { save(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

TAccessdeskForm::~TAccessdeskForm() = default;

void TAccessdeskForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  SureButton->setFocus();
  // Settings that could not be read are said once, over the window: what it
  // shows of them may be wrong, and its OK will not save them.
  if (!told_unreadable_ && admin_.unreadable()) {
    told_unreadable_ = true;
    // The box waits for the event loop, so that showEvent can return and the window can appear
    // first. A window can be shown more than once, and told_unreadable_ is set before the wait so
    // that a second showing does not queue a second box.
    QTimer::singleShot(0, this, [this] {
      plat::message_box(*admin_.unreadable(), plat::text(1), plat::MB_OK | plat::MB_ICONWARNING);
    });
  }
}

// OK has the focus whenever the window becomes active.
void TAccessdeskForm::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  // ActivationChange is sent on losing activation too, hence the second test.
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) SureButton->setFocus();
}

// A minimised window has to be restored first; raise and activateWindow do not do that.
void TAccessdeskForm::wake() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

// An open dialog sits in its own exec loop. Rejecting it makes that exec return Rejected, so
// new_user and edit_user go back without adding or changing a user, and nothing is saved on the
// way out.
void TAccessdeskForm::close_requested() {
  // The dialogs this window opened first (the finder lies on the address
  // window), then the window itself, as its Cancel.
  for (QDialog* d : {static_cast<QDialog*>(LimitVisitedForm->finder), static_cast<QDialog*>(UserForm),
                     static_cast<QDialog*>(LimitVisitedForm), static_cast<QDialog*>(NetBreadthForm)})
    if (d->isVisible()) d->reject();
  reject();
}

// accept and reject both end in done, so window_ is told of the closing whichever way the window
// goes. The test covers a call before the constructor has set window_.
void TAccessdeskForm::done(int r) {
  if (window_) window_->Closed();
  QDialog::done(r);
}

// Refills the list and selects the given user; a name that is not there leaves no row chosen. The
// item just added is the last, so its row is count - 1.
void TAccessdeskForm::show_users(const std::string& select) {
  UserListBox->clear();
  for (const std::string& u : admin_.users()) {
    UserListBox->addItem(QString::fromStdString(u));
    if (u == select) UserListBox->setCurrentRow(UserListBox->count() - 1);
  }
}

// In Qt the current item need not be a selected one, so both are asked. The empty string means
// that nobody is selected, and the callers then do nothing.
std::string TAccessdeskForm::selected_user() const {
  QListWidgetItem* item = UserListBox->currentItem();
  if (!item || !item->isSelected()) return {};
  return S(item->text());
}

// The dialog has closed before AddUser judges the fields, so a refusal is told in a box over the
// main window and the typed values are not offered again. An empty name ends it without a message.
void TAccessdeskForm::new_user() {
  UserForm->setWindowTitle(T(20));
  // A new user starts with all channels ticked. AddUser receives no channels in f; the dialog
  // leaves the ticks in admin_.channels.
  admin_.channels.set_all();
  UserForm->Prepare(&admin_.channels, false, {});
  if (UserForm->exec() != QDialog::Accepted) return;
  const UserFields f = UserForm->fields();
  switch (admin_.AddUser(f)) {
    case AddResult::EmptyName:
      return;
    case AddResult::Duplicate:
      warn(31);
      return;
    case AddResult::ReservedName:
      warn(33);
      return;
    case AddResult::BlankAtEdge:
      warn(36);
      return;
    case AddResult::Added:
      show_users(f.name);
      return;
  }
}

// BeginEdit fills f, the dialog works on it and on admin_.channels, and FinishEdit takes the
// result. FinishEdit is reached only after OK, and the list needs no refill because the name
// cannot change.
void TAccessdeskForm::edit_user() {
  UserForm->setWindowTitle(T(21));
  const std::string name = selected_user();
  if (name.empty()) return;
  UserFields f;
  // A user whose record could not be read has no rows to edit.
  if (!admin_.BeginEdit(name, &f)) return;
  UserForm->Prepare(&admin_.channels, true, f);
  if (UserForm->exec() != QDialog::Accepted) return;
  UserFields edited = UserForm->fields();
  // The name comes from what BeginEdit gave, not from the locked field, so the edit goes back to
  // the same user whatever the field holds.
  edited.name = f.name;
  admin_.FinishEdit(edited);
}

void TAccessdeskForm::delete_user() {
  const std::string name = selected_user();
  if (name.empty()) return;
  admin_.DeleteUser(name);
  // The first remaining user is selected. front() may not be called on an empty list, so with
  // nobody left an empty name is passed.
  show_users(admin_.users().empty() ? std::string() : admin_.users().front());
}

// The tick and the radio buttons are read only here, so clicking them changes no setting before
// OK. At most one of the two limit flags can come out true, and with "none" chosen both are false.
// If the save fails, the window stays open.
void TAccessdeskForm::save() {
  admin_.flags.use_password = PasswordProtectCheckBox->isChecked();
  admin_.flags.limit_ip = IPAddrRadioButton->isChecked();
  admin_.flags.limit_mac = MacLimitRadioButton->isChecked();
  std::string why;
  if (!admin_.Save(&why)) {
    warn(34, why);
    return;
  }
  done(QDialog::Accepted);
}

}  // namespace accessdesk::ui
