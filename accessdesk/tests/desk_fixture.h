// Helpers for driving the administration program's real windows on Qt's
// offscreen platform: acting on a modal dialog once it shows, the message
// boxes the program shows, and the user dialog's fields.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "accessdesk/ui/forms.h"
#include "platform/msgbox.h"
#include "platform/qt/testing/offscreen_app.h"

namespace desktest {

using namespace accessdesk;
using namespace accessdesk::ui;

// Runs act on the next modal dialog of type W as soon as it is shown (from
// inside its own event loop). Call before the click that opens it.
template <class W>
void when_shown(std::function<void(W*)> act) {
  auto* t = new QTimer;
  t->setInterval(5);
  QObject::connect(t, &QTimer::timeout, [t, act] {
    auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
    if (!w || !w->isVisible()) return;
    t->stop();
    t->deleteLater();
    act(w);
  });
  t->start();
}

// Clicks a widget: a check box or radio button on its indicator, anything
// else in its middle.
inline void click(QWidget* w) {
  const bool indicator = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
  const QPoint at = indicator ? QPoint(8, w->height() / 2) : w->rect().center();
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
}

// Types into a field: ASCII key by key; a character of another script as an
// input method gives it, a committed text.
inline void type_into(QLineEdit* e, const std::string& text) {
  e->setFocus();
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Backspace);
  for (QChar c : QString::fromStdString(text)) {
    if (c.unicode() < 128) {
      QTest::keyClick(e, char(c.unicode()));
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(QString(c));
      QApplication::sendEvent(e, &commit);
    }
  }
}

// The boxes shown, as "caption: text".
struct Boxes {
  std::vector<std::string> shown;
  Boxes() {
    plat::set_message_box_answerer([this](std::string_view text, std::string_view caption, unsigned) {
      shown.push_back(std::string(caption) + ": " + std::string(text));
      return plat::IDOK;
    });
  }
  ~Boxes() { plat::set_message_box_answerer({}); }
  bool has(const std::string& text) const {
    for (const auto& s : shown)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
};

// The user dialog's answers for one user.
struct NewUser {
  std::string name, password, confirm, minutes = "0";
  bool unlock = false;
  std::function<void(TUserForm*)> channels = nullptr;  // ticks to change before OK
};

// Adds a user through the New User button and the user dialog.
inline void add_user(TAccessdeskForm& f, const NewUser& u) {
  when_shown<TUserForm>([u](TUserForm* d) {
    type_into(d->UserNameEdit, u.name);
    type_into(d->PasswordEdit, u.password);
    type_into(d->SurePasswordEdit, u.confirm);
    type_into(d->LookTimeEdit, u.minutes);
    if (u.unlock) click(d->RemoteOpenLockCheckBox);
    if (u.channels) u.channels(d);
    click(d->SureButton);
    if (d->isVisible()) click(d->CancelButton);  // refused: leave it
  });
  click(f.NewUserButton);
}

// Shows tab 0 (video) or 1 (audio) of the user dialog.
inline void show_tab(TUserForm* d, int tab) {
  QTabBar* bar = d->PageControl1->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(tab).center());
}

// Selects a user in the main window's list by clicking it.
inline bool select_user(TAccessdeskForm& f, const std::string& name) {
  for (int r = 0; r < f.UserListBox->count(); ++r) {
    QListWidgetItem* item = f.UserListBox->item(r);
    if (item->text().toStdString() != name) continue;
    f.UserListBox->scrollToItem(item);
    QTest::mouseClick(f.UserListBox->viewport(), Qt::LeftButton, Qt::NoModifier,
                      f.UserListBox->visualItemRect(item).center());
    return true;
  }
  return false;
}

// Clicks channel item r (0 to 31) of the address-limit window's list, on
// its tick box when tick is set.
inline void click_channel(TLimitVisitedForm* w, int r, bool tick) {
  QListWidget* l = w->Channel_CheckListBox;
  const QRect rect = l->visualItemRect(l->item(r));
  const QPoint at = tick ? QPoint(rect.left() + 10, rect.center().y()) : rect.center();
  QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Types an address as a user does: the whole text key by key, each key to
// the box that has the focus (a third digit moves on by itself, and the "."
// typed next stays in the box it moved to).
inline void type_ip(TzkIP* ip, const std::string& dotted) {
  ip->box(1)->setFocus();
  ip->box(1)->selectAll();
  for (char c : dotted) {
    // The window's focus: a dialog on the offscreen platform need not be the
    // active window.
    QWidget* at = ip->window()->focusWidget();
    ASSERT_NE(at, nullptr);
    QTest::keyClick(at, c);
  }
}

// Types a network-card address "AA-BB-..." into the six boxes.
inline void type_mac(TzkMAC* mac, const std::string& text) {
  mac->box(1)->setFocus();
  mac->box(1)->selectAll();
  for (int i = 1; i <= 6; ++i) {
    mac->box(i)->selectAll();
    QTest::keyClicks(mac->box(i), QString::fromStdString(text.substr(size_t(3 * (i - 1)), 2)));
  }
}

}  // namespace desktest
