// The client's modal dialogs as Qt dialogs.
#pragma once
#include <QWidget>

#include "remoteview/app/dialogs.h"

namespace remoteview::ui {

class QtDialogs : public ClientDialogs {
 public:
  explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
  void set_owner(QWidget* w) { owner_ = w; }
  bool login(LoginFields& f) override;
  bool server(ServerChoice& c) override;
  bool compression(CompressionFields& f) override;
  bool fetch(FetchFields& f) override;
  bool input(const std::string& caption, const std::string& prompt, std::string& value) override;
  void show_state(const std::vector<std::string>& entries) override;
  void about() override;

 private:
  QWidget* owner_;
};

}  // namespace remoteview::ui
