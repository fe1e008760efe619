// The client's modal dialogs as Qt dialogs.
#pragma once
#include <QMenu>
#include <QWidget>

#include "remoteview/app/dialogs.h"
#include "remoteview/app/remote_client.h"

namespace remoteview::ui {

class QtDialogs : public ClientDialogs {
 public:
  explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
  void set_owner(QWidget* w) { owner_ = w; }
  // The full-screen window needs the client and the main window's popup menu.
  void set_client(RemoteClient* c, QMenu* popup) {
    client_ = c;
    popup_ = popup;
  }
  bool login(LoginFields& f) override;
  bool server(ServerChoice& c) override;
  bool compression(CompressionFields& f) override;
  bool fetch(FetchFields& f) override;
  bool input(const std::string& caption, const std::string& prompt, std::string& value) override;
  void show_state(const std::vector<std::string>& entries) override;
  void about() override;
  void patrol_setup() override;
  void full_screen() override;

 private:
  QWidget* owner_;
  RemoteClient* client_ = nullptr;
  QMenu* popup_ = nullptr;
  // The server dialog's memory for the whole run.
  int typed_index_ = -1, list_index_ = -1;
  bool list_face_ = false;
  HostEntry chosen_;
};

}  // namespace remoteview::ui
