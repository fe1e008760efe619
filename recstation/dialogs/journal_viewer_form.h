// The journal viewer: one day's journal lines sorted by time, with the
// previous-day, today and next-day buttons and a date picker.
#pragma once
#include <QDialog>

#include "recstation/app/dialog_services.h"
#include "recstation/dialogs/dialog_common.h"
#include "recstation/state/journal_viewer.h"

class QDateEdit;
class QListWidget;

namespace rec::ui {

class JournalViewer : public QDialog {
  Q_OBJECT

 public:
  explicit JournalViewer(const RecorderServices& services, QWidget* parent = nullptr);
  JournalViewerDays& days() { return days_; }
  QListWidget* list() const { return list_; }
  QDateEdit* date_picker() const { return picker_; }
  QPushButton* previous_button() const { return prev_; }
  QPushButton* today_button() const { return now_; }
  QPushButton* next_button() const { return next_; }
  QPushButton* close_button() const { return close_; }

  // Fills the list with the day today + offset.
  void LoadJournalDay(int32_t offset);

 private:
  JournalViewerDays days_;
  QListWidget* list_ = nullptr;
  QDateEdit* picker_ = nullptr;
  QPushButton* prev_ = nullptr;
  QPushButton* now_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace rec::ui
