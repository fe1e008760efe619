// The start form TStartFrm: a borderless panel centred on the screen that
// says the recorder is starting, shown while the main window starts up and
// freed once the recorder's forms exist.
#pragma once
#include <QLabel>
#include <QWidget>

namespace rec::ui {

class StartForm : public QWidget {
 public:
  StartForm();
  QLabel* panel() const { return panel_; }

 private:
  QLabel* panel_ = nullptr;
};

}  // namespace rec::ui
