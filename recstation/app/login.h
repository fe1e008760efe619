// The login dialog TLoginFrm and the super-password dialog TPassFrm as
// plain logic: the operator list, the try counter with its three strikes,
// and the answers. The Qt forms show these and pass the typed text; the
// message boxes go through an injectable function.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rec {

using LoginMessageBox = std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;

inline constexpr int kModalOk = 1;
inline constexpr int kModalCancel = 2;
inline constexpr int kModalNo = 7;

class LoginForm {
 public:
  // box: the message box owned by the dialog (the platform's when empty).
  explicit LoginForm(LoginMessageBox box = {});

  // The combo's names: the design-time list until ListOperators finds the
  // key; refreshed at creation and when the option program ends. Operators
  // whose names code page 936 cannot hold whole are not offered: they never
  // log on.
  const std::vector<std::string>& Operators() const { return operators_; }
  void RefreshOperators();
  // Each showing: the try counter back to 0.
  void Showing() { tries_ = 0; }
  // OK with the chosen name and the typed password (UTF-8, as the edit
  // holds it; converted to code page 936 before the check, and refused when
  // the code page cannot hold it whole). Returns 0 while
  // the dialog stays open, kModalOk when accepted, kModalCancel after the
  // third refusal.
  int Ok(const std::string& name, std::string_view typed);
  int Cancel() { return kModalCancel; }

  // Set by an accepted OK.
  const std::string& Accepted() const { return accepted_; }
  // Set by the third refusal, cleared by an acceptance.
  bool LoginFailed() const { return login_failed_; }
  int tries() const { return tries_; }

 private:
  LoginMessageBox box_;
  std::vector<std::string> operators_{"SUPER", "OPERATOR"};
  int tries_ = 0;
  std::string accepted_;
  bool login_failed_ = false;
};

// The super-password dialog's OK: kModalOk when the entry (at most its first
// 8 characters, converted to code page 936 whole) matches the stored super
// password, else kModalNo.
inline constexpr int kSuperPasswordMaxLength = 8;
int SuperPasswordFormOk(std::string_view typed);
// The length of a typed text (UTF-8) as the dialog's entry counts it against
// kSuperPasswordMaxLength: in UTF-16 units, so a character beyond the basic
// plane counts two. A longer super password could never be typed there.
int SuperPasswordEntryLength(std::string_view typed);

}  // namespace rec
