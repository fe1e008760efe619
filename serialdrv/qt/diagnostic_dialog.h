// The driver's diagnostic dialog in Qt: the traffic field (15001), the text
// to send with its history (15002) and the Send button (15003), caption
// "Diagnostic", 186 x 71 dialog units of MS Sans Serif 8 (279 x 115 pixels).
#pragma once
#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>

#include "serialdrv/driver.h"

namespace serialdrv::qt {

class DiagnosticDialog : public QDialog, public DiagView {
  Q_OBJECT
 public:
  // owned: the dialog deletes itself when the driver destroys it.
  DiagnosticDialog(Driver& d, bool owned);
  void create() override;
  void show(bool on) override;
  void traffic_changed() override;
  void items_changed() override;
  void destroy() override;

  QPlainTextEdit* Traffic;
  QComboBox* SendText;
  QPushButton* SendButton;

 private:
  void send();
  Driver& driver_;
  bool owned_;
};

// Makes the dialog for the driver when the program runs a Qt application.
DiagView* MakeDialogIfQt(Driver& d);

}  // namespace serialdrv::qt
