// The playback program's two dialogs: the remote server choice
// (TInputServerForm) and the check and repair of recordings (TCheckStoreForm).
#pragma once
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include "reeldesk/app/check_repair.h"
#include "reeldesk/app/remote_servers.h"

namespace reeldesk::ui {

// Runs two modal dialogs that the main form builds on the stack and starts with exec(). Each keeps
// its working object as a public member, so that object lives as long as the dialog. Before the
// check dialog opens, the main form closes playback on all four channels and stops its synchro
// timer.
class TInputServerForm : public QDialog {
  Q_OBJECT

 public:
  TInputServerForm(PlaybackState& main, int channel, QWidget* parent = nullptr);
  // Public because the caller still needs it after exec(): any result but Accepted is followed by
  // choice.Cancel with the selected channel.
  RemoteServerChoice choice;

 private:
  int channel_;
  QComboBox* combo_;
};

class TCheckStoreForm : public QDialog {
  Q_OBJECT

 public:
  TCheckStoreForm(const std::vector<std::string>& roots, QWidget* parent = nullptr);
  CheckRepairWalk walk;
  void FStartButtonClick();
  void FStopButtonClick() { walk.Stop(); update_buttons(); }

 protected:
  // QDialog ends accept(), reject(), Escape and the window's close button in done(), so this one
  // override sees each of these ways out.
  void done(int r) override;

 private:
  void update_buttons();
  void show_rows();
  DeleteAnswer ask_delete(const std::string& path);
  std::vector<std::string> roots_;
  QPushButton *start_, *stop_;
  QTableWidget* grid_;
  QListWidget* list_;
  QLabel *files_, *restored_;
};

}  // namespace reeldesk::ui
