#include "recstation/app/login.h"

#include "platform/msgbox.h"
#include "recstation/app/operators.h"
#include "recstation/state/resource_module.h"

namespace rec {

LoginForm::LoginForm(LoginMessageBox box) : box_(std::move(box)) {}

void LoginForm::RefreshOperators() {
  auto names = ListOperators();
  if (!names) return;
  // An operator whose name code page 936 cannot hold never logs on (its
  // record is refused, and said on the operator log): the list offers only
  // operators who can, so no try is spent, and no third-try refusal
  // reached, on a name that is refused whatever the password.
  std::erase_if(*names, [](const std::string& n) { return !OperatorNameHeld(n); });
  operators_ = std::move(*names);
}

int LoginForm::Ok(const std::string& name, std::string_view typed) {
  // A password the code page cannot hold whole matches no record.
  const auto password = TypedPassword(typed);
  if (password && CheckOperatorPassword(name, *password)) {
    accepted_ = name;
    login_failed_ = false;
    return kModalOk;
  }
  ++tries_;
  const int text = tries_ < 3 ? 15 : 16;
  const std::string caption = TextByNumber(2);
  if (box_)
    box_(TextByNumber(text), caption, plat::MB_ICONEXCLAMATION);
  else
    plat::message_box(TextByNumber(text), caption, plat::MB_ICONEXCLAMATION);
  if (tries_ < 3) return 0;
  login_failed_ = true;
  return kModalCancel;
}

int SuperPasswordFormOk(std::string_view typed) {
  // The entry holds at most 8 characters (not bytes).
  size_t end = 0;
  for (int n = 0; end < typed.size() && n < kSuperPasswordMaxLength; ++n) {
    ++end;
    while (end < typed.size() && (static_cast<unsigned char>(typed[end]) & 0xC0) == 0x80) ++end;
  }
  const auto password = TypedPassword(typed.substr(0, end));
  return password && CheckSuperPassword(*password) ? kModalOk : kModalNo;
}

int SuperPasswordEntryLength(std::string_view typed) {
  int units = 0;
  for (unsigned char c : typed) {
    if ((c & 0xC0) == 0x80) continue;  // inside a character
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace rec
