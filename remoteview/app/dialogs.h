// The modal dialogs the client logic asks for. The window layer shows real
// dialogs; tests answer them from a script.
#pragma once
#include <string>
#include <vector>

#include "remoteview/app/settings.h"

namespace remoteview {

struct LoginFields {
  std::string panel_line;  // server name and address
  std::string user, password;
  bool keep = false;  // "保存口令(&S)"
};

struct ServerChoice {
  std::string typed;        // the typed text (name or address)
  bool registered = false;  // "该服务器名称为网上注册名称"
  bool list_face = false;   // chosen from the host list
  std::string list_name;    // the host-list name chosen
};

struct CompressionFields {
  Options values;
  bool save_pressed = false;  // "保存" was pressed (the values were written)
};

struct FetchFields {
  std::string password;
  int kind = 1;  // 1 settings, 2 journal
  int year = 0, month = 0, day = 0;
  int days = 1;
};

class ClientDialogs {
 public:
  virtual ~ClientDialogs() = default;
  virtual bool login(LoginFields& f) = 0;
  virtual bool server(ServerChoice& c) = 0;
  // Shows the compression dialog; "保存" calls save(values) while it is open.
  virtual bool compression(CompressionFields& f) = 0;
  virtual bool fetch(FetchFields& f) = 0;
  // An input box: false on cancel; the text in value.
  virtual bool input(const std::string& caption, const std::string& prompt, std::string& value) = 0;
  virtual void show_state(const std::vector<std::string>& entries) = 0;
  virtual void about() = 0;
  // The patrol list's dialog (it reads and writes its file itself).
  virtual void patrol_setup() = 0;
  // Shows the full-screen window until it is closed; its picture panel
  // reports its size with RemoteClient::resize_full_screen_area.
  virtual void full_screen() = 0;
};

}  // namespace remoteview
