// The address entry fields: TzkIP, four octet boxes with an optional prefix
// box, and TzkMAC, six two-digit hexadecimal boxes. Each box checks what is
// typed or pasted into it and moves the caret on from box to box.
#pragma once
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <array>
#include <cstdint>

namespace accessdesk::ui {

class TzkIP : public QWidget {
  Q_OBJECT

 public:
  explicit TzkIP(QWidget* parent = nullptr);

  // Octet i (1 to 4): the box's number limited to the octet's range; a box
  // without a number gives 0.
  int IP(int i) const;
  void SetIP(int i, int v);
  int Mask() const;
  void SetMask(int v);
  void SetMin(int i, int v) { min_[size_t(i - 1)] = v; }
  void SetMax(int i, int v) { max_[size_t(i - 1)] = v; }
  // The four boxes' texts as they stand, joined by ".".
  QString IPAddrStr() const;
  bool DisplayMask() const { return display_mask_; }
  void SetDisplayMask(bool on);
  std::array<int, 4> octets() const { return {IP(1), IP(2), IP(3), IP(4)}; }
  void SetOctets(const std::array<int, 4>& o);

  QLineEdit* box(int i) const { return boxes_[size_t(i - 1)]; }
  QLineEdit* prefix_box() const { return prefix_; }

 Q_SIGNALS:
  void changed();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int index_of(QObject* o) const;
  void limit(int i);
  void octet_changed(int i);
  void prefix_changed();
  void lay_out();

  QFrame* panel_;
  std::array<QLineEdit*, 4> boxes_{};
  std::array<QLabel*, 4> labels_{};
  QLineEdit* prefix_;
  std::array<int, 4> min_{0, 0, 0, 0};
  std::array<int, 4> max_{255, 255, 255, 255};
  bool display_mask_ = false;
  bool setting_ = false;  // a writer sets a box: no caret moves
  // The box (1 to 5) that a third digit moved on to, until its next key: a
  // "." or "/" typed right after the move stays there, since the user who
  // types a whole address types it too.
  int moved_to_ = 0;
  // Per octet box: a key has edited it since it was entered or last set by
  // a writer (its zeros, if it shows only zeros, are then the user's).
  std::array<bool, 4> typed_{};
};

class TzkMAC : public QWidget {
  Q_OBJECT

 public:
  explicit TzkMAC(QWidget* parent = nullptr);

  QString MAC(int i) const { return boxes_[size_t(i - 1)]->text(); }
  // The box takes the first two characters of the value.
  void SetMAC(int i, const QString& v);
  bool AllZero() const;
  // "%s-%s-%s-%s-%s-%s" of the six boxes.
  QString Joined() const;
  QLineEdit* box(int i) const { return boxes_[size_t(i - 1)]; }
  // The width that shows every pair whole.
  QSize sizeHint() const override;

 Q_SIGNALS:
  void changed();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int index_of(QObject* o) const;
  void box_changed(int i);
  void lay_out();

  QFrame* panel_;
  std::array<QLineEdit*, 6> boxes_{};
  std::array<QLabel*, 5> labels_{};
  bool setting_ = false;
  // The box (2 to 6) that a second character moved on to, until its next
  // key: a "-" typed right after the move stays there, since the user who
  // types a whole address types it too.
  int moved_to_ = 0;
  // Per box: a key has edited it since it was entered or last set by a
  // writer (its zeros, if it shows only zeros, are then the user's).
  std::array<bool, 6> typed_{};
};

}  // namespace accessdesk::ui
