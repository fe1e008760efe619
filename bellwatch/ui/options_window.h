// The options window (TForm2, "Alarm Recive Option"): auto connect, the
// alarm sound, forwarding; "Ok" writes all five keys of the ini file.
#pragma once
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "bellwatch/app/receiver.h"

namespace bellwatch::ui {

// Each showing refills the widgets from the receiver's options, so edits dropped by Cancel do not
// come back. Ok saves first and only then hands the options to the receiver, so a failed save
// changes nothing there.
class OptionsWindow : public QDialog {
  Q_OBJECT
 public:
  OptionsWindow(AlarmReceiver& r, QWidget* main_window);

  QRadioButton* auto_connect() { return auto_connect_; }
  QRadioButton* only_show() { return only_show_; }
  QRadioButton* beep() { return beep_; }
  QRadioButton* speech() { return speech_; }
  QLineEdit* wav_edit() { return wav_; }
  QPushButton* browse_button() { return browse_; }
  QLabel* promoting_label() { return promoting_; }
  QCheckBox* blocking() { return blocking_; }
  QLineEdit* window_title_edit() { return send_wins_; }
  QPushButton* ok_button() { return ok_; }
  QPushButton* cancel_button() { return cancel_; }

 protected:
  // With no wave output device this also turns Play_Alarm_Audio off in the receiver at once, even
  // if the user then cancels.
  void showEvent(QShowEvent* e) override;

 private:
  // Called by showEvent too, since setChecked() does not emit clicked().
  void sound_choice_changed();
  void browse();
  // A sound file is checked only while speech is selected; a refusal leaves the window open.
  void ok();
  AlarmReceiver& receiver_;
  // May be null: showEvent then skips the centring.
  QWidget* main_;
  QRadioButton *auto_connect_, *only_show_, *beep_, *speech_;
  QLabel* promoting_;
  QLineEdit *wav_, *send_wins_;
  QPushButton *browse_, *ok_, *cancel_;
  QCheckBox* blocking_;
};

}  // namespace bellwatch::ui
