/*
 * Builds the recorder's tool bar, a frameless window that stays on top, and routes its clicks to
 * the recorder's services and dialogs. The constructor makes the buttons from the AppBarButtons
 * table and keeps them in buttons_ in table order, which group_toggled relies on to get from a
 * button back to its command. Grouped buttons are toggles and report to group_toggled, while the
 * others go through run, which checks the user's rights before it acts. The listen menu is filled
 * once at construction, but the window list is rebuilt each time it is opened.
 */
#include "recstation/dialogs/app_bar_form.h"

#include <QActionGroup>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "recstation/dialogs/recorder_dialogs.h"
#include "recstation/state/resource_module.h"

namespace rec::ui {
namespace {

constexpr int kButtonWidth = 23;  // the button component's own size
constexpr int kButtonHeight = 22;
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);

// A resource bitmap holding the button's glyph images side by side; a null
// image when the resource module lacks it.
QImage glyph_strip(int bitmap) {
  const auto body = resource_module().resource("BITMAP", std::to_string(bitmap));
  if (!body) return {};
  QImage img;
  // A bitmap that is present but cannot be decoded also gives a null image, so the button gets a
  // caption just as if it were missing.
  if (!img.loadFromData(reinterpret_cast<const uchar*>(body->data()), int(body->size()), "BMP")) return {};
  return img;
}

// A short label for a button whose picture is missing.
const char* fallback_label(AppBarCommand c) {
  static constexpr const char* kLabels[] = {"Z+", "Z-", "1:1", "Sel", "Cam", "Lsn", "Vol", "Pic",
                                            "Log", "Msk", "Dsk", "Cfg", "Pho", "Map", "Win", "?"};
  // The command's numeric value is the index, so the labels must stay in the order of
  // AppBarCommand; a command added there needs its label at the same place.
  return kLabels[size_t(c)];
}

constexpr const char* kMenuStyle =
    "QMenu { background: #DEDEDE; }"
    "QMenu::item { padding: 2px 20px 2px 25px; min-height: 16px; color: black; }"
    "QMenu::item:selected { background: #A6CAF0; color: #0000FF; }"
    "QMenu::item:disabled { color: #808080; }"
    "QMenu::item:checked { color: #FF0000; font-weight: bold; }";

// Flat buttons, yellow while down.
constexpr kos::TColor kYellow = 0x00FFFF;

void flat_button(TKosButton* b, const QString& hint) {
  b->SetFlat(true);
  b->SetInColor(kos::clNone);
  b->SetOutColor(kos::clNone);
  b->SetDownColor(kYellow);
  b->SetHint(hint);
  b->SetShowHint(true);
}

}  // namespace

AppBar::AppBar(const RecorderServices& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), s_(services) {
  setObjectName("AppBarFrm");
  take_hint_font(this);

  toolbar_ = new QFrame(this);
  toolbar_->setObjectName("ToolBar1");
  // Without this Qt would not paint the palette's window colour behind the buttons.
  toolbar_->setAutoFillBackground(true);
  QPalette pal = toolbar_->palette();
  pal.setColor(QPalette::Window, kSkyBlue);
  toolbar_->setPalette(pal);

  // LockBtn: group 1, all up allowed, no handler.
  lock_ = new KosButton(toolbar_);
  lock_->setObjectName("LockBtn");
  flat_button(lock_, text_no(kLockButtonHint));
  lock_->SetGroupIndex(1);
  lock_->SetAllowAllUp(true);
  lock_->SetNumGlyphs(4);
  lock_->setGeometry(5, 0, kButtonWidth, kButtonHeight);
  lock_->SetCaption("L");

  std::array<int, kAppBarButtons> widths{};
  widths.fill(kButtonWidth);
  // The layout gets the same width for each button and returns the left edges, the common top and
  // the total width, which later sizes both the tool bar and the window.
  const AppBarGeometry g = AppBarLayout(widths);
  for (int i = 0; i < kAppBarButtons; ++i) {
    const AppBarButton& def = AppBarButtons()[size_t(i)];
    auto* b = new KosButton(toolbar_);
    b->setObjectName(QString("AppBarBtn%1").arg(i + 1));
    flat_button(b, text_no(def.hint));
    b->SetTag(def.tag);
    b->setGeometry(g.left[size_t(i)], g.top, kButtonWidth, kButtonHeight);
    const QImage strip = glyph_strip(def.bitmap);
    if (strip.isNull()) {
      // The stand-in caption in a face small enough for the button.
      const QString label = QString::fromLatin1(fallback_label(def.command));
      // The size drops by half a point until the label fits into 21 pixels or reaches 5 points. A
      // font set in pixels reports a point size of -1, which ends the loop at once and leaves it
      // as it is.
      QFont f = b->font();
      while (QFontMetrics(f).horizontalAdvance(label) > kButtonWidth - 2 && f.pointSizeF() > 5) f.setPointSizeF(f.pointSizeF() - 0.5);
      b->setFont(f);
      b->SetCaption(label);
    } else {
      b->SetGlyph(strip);
      b->SetNumGlyphs(def.images);
    }
    // A group's buttons are all-up toggles, one down at a time (the button
    // component releases the others of its group).
    if (def.group != 0) {
      b->SetGroupIndex(def.group);
      b->SetAllowAllUp(true);
      b->OnClick = [this](TKosButton* sender) { group_toggled(sender, sender->Down()); };
    } else {
      // The command is captured by value, so the handler does not depend on the loop's reference
      // to the table entry.
      b->OnClick = [this, c = def.command](TKosButton*) { run(c); };
    }
    buttons_[size_t(i)] = b;
  }
  toolbar_->setGeometry(0, 0, g.width, kButtonHeight);

  listen_menu_ = new QMenu(this);
  listen_menu_->setObjectName("ListMenu");
  listen_menu_->setStyleSheet(kMenuStyle);
  // An action group is exclusive by default, so checking one listen entry unchecks the one before.
  auto* listen_group = new QActionGroup(listen_menu_);
  for (const ListenMenuItem& it : ListenMenuItems(s_.cards)) {
    QAction* a = listen_menu_->addAction(QString::fromStdString(it.caption));
    a->setCheckable(true);
    a->setChecked(it.checked);
    a->setEnabled(it.enabled);
    a->setData(it.tag);
    listen_group->addAction(a);
    connect(a, &QAction::triggered, this, [this, tag = it.tag] { choose_listen(tag); });
  }
  window_menu_ = new QMenu(this);
  window_menu_->setObjectName("WindowListMenu");
  window_menu_->setStyleSheet(kMenuStyle);

  // Created visible at the top left of the screen with height 0.
  setGeometry(0, 0, g.width, 0);
  move(0, 0);
}

// b must be one of buttons_, because its position there is the index into the AppBarButtons table.
// lock_ is not among them, but it has no click handler and so does not come here.
void AppBar::group_toggled(KosButton* b, bool down) {
  const int group = b->GroupIndex();
  const auto it = std::find(buttons_.begin(), buttons_.end(), b);
  const auto command = AppBarButtons()[size_t(it - buttons_.begin())].command;
  if (group == 500) {
    // A pressed button passes its own tag, a released one passes 5 whichever button it was.
    if (s_.monitor_control) s_.monitor_control(down ? b->Tag() : 5);
  } else if (command == AppBarCommand::Desktop) {
    // The service answers whether the button may stay down; without a service it stays. When a
    // press is answered with false, the button is put up again.
    const bool stays = s_.desktop_control ? s_.desktop_control(down) : true;
    if (down && !stays) b->SetDown(false);
  }
}

void AppBar::pop(QMenu* menu, KosButton* under) {
  const QPoint at = under->mapToGlobal(QPoint(0, under->height()));
  // The signal goes out even when popups_ is off, so a listener still learns the menu and its
  // place: the button's lower left corner in screen coordinates. popup returns at once and does
  // not wait for a choice.
  Q_EMIT menu_popping(menu, at);
  if (popups_) menu->popup(at);
}

// Checks the matching entry, writes the choice to the journal and then tells the service.
// setChecked does not emit triggered, so this does not call itself again. Tag 0 has a journal text
// of its own, but it reaches listen_card like the other tags.
void AppBar::choose_listen(int tag) {
  for (QAction* a : listen_menu_->actions())
    if (a->data().toInt() == tag && a->isEnabled()) a->setChecked(true);
  if (tag == 0)
    s_.journal_text(121);
  else
    s_.journal_text(120, tag);
  if (s_.listen_card) s_.listen_card(tag);
}

void AppBar::build_window_list() {
  window_items_ = AppBarWindowList(s_);
  // Clearing the menu deletes the actions it owns and their connections with them, so no entry of
  // the previous list can still fire.
  window_menu_->clear();
  static const char* kImages[] = {"\u25A3", "\u266A", "\u2699"};  // server, alarm caller, applet
  for (size_t i = 0; i < window_items_.size(); ++i) {
    const WindowListItem& it = window_items_[i];
    // The remainder keeps the image number inside the three signs: 4 shows the second one.
    QAction* a = window_menu_->addAction(QString::fromUtf8(kImages[it.image % 3]) + "  " +
                                         QString::fromStdString(it.caption));
    a->setData(qulonglong(it.window));
    // The index is captured, not the entry, since the next rebuild replaces the whole list; the
    // bounds test covers a list that has become shorter.
    connect(a, &QAction::triggered, this, [this, i] {
      if (i < window_items_.size()) WindowListItemClick(s_, window_items_[i]);
    });
  }
}

void AppBar::run(AppBarCommand c) {
  // The rights are asked for on every call, so a change of user counts from the next command on. A
  // command that is not allowed ends here without a message.
  if (!AppBarAllows(c, s_.rights())) return;
  switch (c) {
    case AppBarCommand::Listen: pop(listen_menu_, button(c)); break;
    case AppBarCommand::Volume: OpenVolumeDialog(s_, nullptr); break;
    case AppBarCommand::Quality: OpenQualityDialog(s_, nullptr); break;
    case AppBarCommand::Journal:
      if (s_.journal_opened) s_.journal_opened();
      OpenJournalViewer(s_, nullptr);
      break;
    case AppBarCommand::ConfigApplet: StartConfigApplet(s_); break;
    case AppBarCommand::PhotoManager: StartPhotoManager(s_); break;
    case AppBarCommand::Map: break;
    case AppBarCommand::WindowList:
      // Must come before pop, or the menu would show the windows of the last time it was opened.
      build_window_list();
      pop(window_menu_, button(c));
      break;
    case AppBarCommand::Help: OpenHelpFile(s_); break;
    default: {
      // The toggles run through their group handler.
      KosButton* b = button(c);
      if (b->GroupIndex() != 0) {
        // No click has changed the button here, so its state is flipped first and group_toggled is
        // given the new one; for the desktop button it may put it up again. A button without a
        // group and without a case above does nothing.
        b->SetDown(!b->Down());
        group_toggled(b, b->Down());
      }
      break;
    }
  }
}

AppBar* CreateAppBar(const RecorderServices& services) {
  auto* bar = new AppBar(services);
  // The bar is shown before it is returned, and nothing here deletes it.
  bar->show();
  return bar;
}

}  // namespace rec::ui
