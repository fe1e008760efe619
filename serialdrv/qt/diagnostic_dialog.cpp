/*
 * Puts the driver's diagnostic model on screen and hands typed text back to it. The driver calls
 * the view hooks, and the traffic and list hooks reread the model through driver_. A click on Send
 * goes to SendField, whose sending and remembering come back through those same hooks.
 */
#include "serialdrv/qt/diagnostic_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>

#include "platform/text.h"

namespace serialdrv::qt {
namespace {
QString from936(const std::string& s) { return QString::fromStdString(plat::cp936_to_utf8(s)); }
}  // namespace

DiagnosticDialog::DiagnosticDialog(Driver& d, bool owned) : driver_(d), owned_(owned) {
  setWindowTitle("Diagnostic");
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setFixedSize(279, 115);
  Traffic = new QPlainTextEdit(this);
  Traffic->setObjectName("15001");
  Traffic->setReadOnly(true);
  Traffic->setGeometry(6, 6, 267, 72);
  SendText = new QComboBox(this);
  SendText->setObjectName("15002");
  SendText->setEditable(true);
  SendText->setInsertPolicy(QComboBox::NoInsert);
  SendText->setGeometry(6, 84, 196, 24);
  SendButton = new QPushButton("Send", this);
  SendButton->setObjectName("15003");
  SendButton->setGeometry(208, 84, 65, 24);
  SendButton->setDefault(true);
  connect(SendButton, &QPushButton::clicked, this, &DiagnosticDialog::send);
}

void DiagnosticDialog::create() {
  items_changed();
  // items_changed puts back the still empty edit text, so selecting entry 0 is what fills the
  // field.
  if (SendText->count() > 0) SendText->setCurrentIndex(0);
}

void DiagnosticDialog::show(bool on) {
  if (on) {
    QDialog::show();
    raise();
  } else {
    hide();
  }
}

void DiagnosticDialog::traffic_changed() {
  Traffic->setPlainText(QString::fromLatin1(driver_.diag().traffic.c_str()));
  // setPlainText returns the view to the top; the newest bytes are at the end.
  Traffic->verticalScrollBar()->setValue(Traffic->verticalScrollBar()->maximum());
}

void DiagnosticDialog::items_changed() {
  // Refilling the list overwrites the edit text, so what was typed is saved and restored.
  const QString text = SendText->currentText();
  SendText->clear();
  for (const auto& s : driver_.diag().items) SendText->addItem(from936(s));
  SendText->setEditText(text);
}

void DiagnosticDialog::destroy() {
  hide();
  // Deletion waits for the event loop, so the object outlives this call.
  if (owned_) deleteLater();
}

void DiagnosticDialog::send() {
  std::string why;
  if (driver_.SendField(SendText->currentText().toStdString(), &why)) return;
  // The host program is not one of ours and may show no message boxes of
  // the platform: the dialog says it itself, in a box over it.
  QMessageBox box(QMessageBox::Warning, "Diagnostic", QString::fromStdString("Nothing sent: " + why + "."),
                  QMessageBox::Ok, this);
  box.setObjectName("SendRefused");
  box.exec();
}

DiagView* MakeDialogIfQt(Driver& d) {
  // Without a QApplication, even under a plain QCoreApplication, the cast gives null and the
  // driver runs without a view.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
  return new DiagnosticDialog(d, true);
}

}  // namespace serialdrv::qt
