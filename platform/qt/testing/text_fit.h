// The whole-text check of a window: every visible widget that shows a text
// (push and tool buttons, check boxes and radio buttons, labels that do not
// wrap, group box titles, tab bar tabs, header sections, the cells of tree
// and table views, line edits with a short maximum length) is measured in its
// own font against the room its style gives the text, as the widget draws it.
// Each text that does not fit, and each widget that was expected to carry a
// text but shows none, becomes one line of the report, naming the widget.
//
//   EXPECT_EQ(vqltest::text_fit_report(window), "");
//
// Header-only; include it from the window tests of any program.
#pragma once
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace vqltest {

struct TextFitOptions {
  // Widgets (by object name) that must show a text; an empty one is reported.
  std::vector<QString> must_have_text;
  // Line edits whose content must show whole even though they have no short
  // maximum length (by object name).
  std::vector<QString> whole_line_edits;
  // Cells of tree and table views are checked for at most this many rows per
  // view (the rows in sight first).
  int max_rows = 64;
  // Widgets the check passes over (by object name), with their children.
  std::vector<QString> skip;
  // A measurer for widgets the check does not know (a custom-painted
  // button): it returns false when it does not know the widget either, else
  // fills the text, the pixels it needs and the pixels it has.
  std::function<bool(QWidget*, QString& text, int& needed, int& available)> custom;
};

namespace text_fit_detail {

inline QString plain(QString s) {
  // The mnemonic marks are not drawn: "&&" is one ampersand.
  s.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  s.remove(QLatin1Char('&'));
  s.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return s;
}

// The widest line of a text.
inline int text_width(const QFontMetrics& fm, const QString& text) {
  int w = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) w = std::max(w, fm.horizontalAdvance(line));
  return w;
}

inline int line_count(const QString& text) { return int(text.count(QLatin1Char('\n'))) + 1; }

inline QString describe(const QWidget* w) {
  QString name = w->objectName();
  QString s = QString::fromLatin1(w->metaObject()->className());
  if (!name.isEmpty()) s += QStringLiteral(" '") + name + QLatin1Char('\'');
  return s;
}

inline bool listed(const std::vector<QString>& names, const QWidget* w) {
  if (w->objectName().isEmpty()) return false;
  for (const QString& n : names)
    if (n == w->objectName()) return true;
  return false;
}

struct Report {
  std::vector<std::string> lines;
  void too_narrow(const QWidget* w, const QString& what, const QString& text, int needed, int available) {
    lines.push_back((describe(w) + what + QStringLiteral(" \"") + text + QStringLiteral("\" needs ") +
                     QString::number(needed) + QStringLiteral(" px, has ") + QString::number(available))
                        .toStdString());
  }
  void too_low(const QWidget* w, const QString& what, const QString& text, int needed, int available) {
    lines.push_back((describe(w) + what + QStringLiteral(" \"") + text + QStringLiteral("\" needs ") +
                     QString::number(needed) + QStringLiteral(" px of height, has ") + QString::number(available))
                        .toStdString());
  }
  void empty(const QWidget* w) { lines.push_back((describe(w) + QStringLiteral(" shows no text")).toStdString()); }
};

// The room a push button gives its label: its contents rectangle, less the
// icon and the menu arrow, as the style lays them out.
inline void check_push_button(QPushButton* b, Report& r) {
  QStyleOptionButton opt;
  opt.initFrom(b);
  opt.text = b->text();
  opt.icon = b->icon();
  opt.iconSize = b->iconSize();
  opt.features = QStyleOptionButton::None;
  if (b->isFlat()) opt.features |= QStyleOptionButton::Flat;
  if (b->menu()) opt.features |= QStyleOptionButton::HasMenu;
  if (b->isDefault() || b->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
  if (b->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
  const QString text = plain(b->text());
  if (text.isEmpty()) return;
  QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
  int avail = room.width();
  if (!opt.icon.isNull()) avail -= opt.iconSize.width() + 4;
  if (b->menu()) avail -= b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, b);
  const QFontMetrics fm(b->font());
  const int need = text_width(fm, text);
  if (need > avail) r.too_narrow(b, QString(), text, need, avail);
  const int need_h = fm.height() * line_count(text);
  if (need_h > room.height()) r.too_low(b, QString(), text, need_h, room.height());
}

inline void check_tool_button(QToolButton* b, Report& r) {
  const QString text = plain(b->text());
  if (text.isEmpty() || b->toolButtonStyle() == Qt::ToolButtonIconOnly) return;
  if (!b->icon().isNull() && b->toolButtonStyle() != Qt::ToolButtonTextOnly) {
    // Icon and text side by side or stacked: the style's size for both.
    QStyleOptionToolButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    opt.toolButtonStyle = b->toolButtonStyle();
    const QFontMetrics fm(b->font());
    QSize content = opt.iconSize;
    const int tw = text_width(fm, text);
    if (opt.toolButtonStyle == Qt::ToolButtonTextBesideIcon) content.rwidth() += 4 + tw;
    else content.setWidth(std::max(content.width(), tw));
    const QSize need = b->style()->sizeFromContents(QStyle::CT_ToolButton, &opt, content, b);
    if (need.width() > b->width()) r.too_narrow(b, QString(), text, need.width(), b->width());
    return;
  }
  // Text only: the style draws it inside the button less its bevel and margin.
  QStyleOptionToolButton opt;
  opt.initFrom(b);
  const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, b) / 2 +
                     b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, b);
  const int avail = b->width() - 2 * margin;
  const QFontMetrics fm(b->font());
  const int need = text_width(fm, text);
  if (need > avail) r.too_narrow(b, QString(), text, need, avail);
}

template <class Box>
inline void check_indicator_button(Box* b, QStyle::SubElement contents, Report& r) {
  const QString text = plain(b->text());
  if (text.isEmpty()) return;
  QStyleOptionButton opt;
  opt.initFrom(b);
  opt.text = b->text();
  opt.icon = b->icon();
  opt.iconSize = b->iconSize();
  const QRect room = b->style()->subElementRect(contents, &opt, b);
  int avail = room.width();
  if (!opt.icon.isNull()) avail -= opt.iconSize.width() + 4;
  // The label's rectangle may run past the widget: count only what is inside.
  avail = std::min(avail, b->width() - room.left());
  const QFontMetrics fm(b->font());
  const int need = text_width(fm, text);
  if (need > avail) r.too_narrow(b, QString(), text, need, avail);
  const int need_h = fm.height() * line_count(text);
  if (need_h > b->height()) r.too_low(b, QString(), text, need_h, b->height());
}

inline void check_label(QLabel* l, Report& r) {
  if (l->wordWrap() || !l->pixmap().isNull() || l->movie()) return;
  QString text = l->text();
  if (text.isEmpty()) return;
  const QRect cr = l->contentsRect();
  int indent = l->indent();
  if (indent < 0) indent = (l->frameWidth() > 0) ? QFontMetrics(l->font()).horizontalAdvance(QLatin1Char('x')) / 2 : 0;
  const int margin = l->margin();
  int avail = cr.width() - 2 * margin;
  if (indent > 0 && (l->alignment() & (Qt::AlignLeft | Qt::AlignRight))) avail -= indent;
  const QFontMetrics fm(l->font());
  int need = 0, need_h = 0;
  const bool rich = l->textFormat() == Qt::RichText ||
                    (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  if (rich) {
    QTextDocument doc;
    doc.setDefaultFont(l->font());
    doc.setDocumentMargin(0);
    doc.setHtml(text);
    need = int(std::ceil(doc.idealWidth()));
    need_h = int(std::ceil(doc.size().height()));
    text = doc.toPlainText();
  } else {
    if (l->buddy()) text = plain(text);
    need = text_width(fm, text);
    need_h = fm.height() * line_count(text);
  }
  if (need > avail) r.too_narrow(l, QString(), text, need, avail);
  const int avail_h = cr.height() - 2 * margin;
  if (need_h > avail_h) r.too_low(l, QString(), text, need_h, avail_h);
}

inline void check_group_box(QGroupBox* g, Report& r) {
  const QString text = plain(g->title());
  if (text.isEmpty()) return;
  QStyleOptionGroupBox opt;
  opt.initFrom(g);
  opt.text = g->title();
  opt.lineWidth = 1;
  opt.midLineWidth = 0;
  opt.textAlignment = Qt::Alignment(g->alignment());
  opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  if (g->isCheckable()) opt.subControls |= QStyle::SC_GroupBoxCheckBox;
  if (g->isFlat()) opt.features |= QStyleOptionFrame::Flat;
  const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
  const QFontMetrics fm(g->font());
  const int need = text_width(fm, text);
  const int avail = std::min(label.width(), g->width() - std::max(0, label.left()));
  if (need > avail) r.too_narrow(g, QStringLiteral(" title"), text, need, avail);
}

inline void check_tab_bar(QTabBar* t, Report& r) {
  const QFontMetrics fm(t->font());
  for (int i = 0; i < t->count(); ++i) {
    if (!t->isTabVisible(i)) continue;
    const QString text = plain(t->tabText(i));
    if (text.isEmpty()) continue;
    QStyleOptionTab opt;
    opt.initFrom(t);
    opt.rect = t->tabRect(i);
    opt.text = t->tabText(i);
    opt.icon = t->tabIcon(i);
    opt.iconSize = t->iconSize();
    opt.shape = t->shape();
    opt.documentMode = t->documentMode();
    const QRect room = t->style()->subElementRect(QStyle::SE_TabBarTabText, &opt, t);
    const bool vertical = opt.shape == QTabBar::RoundedWest || opt.shape == QTabBar::RoundedEast ||
                          opt.shape == QTabBar::TriangularWest || opt.shape == QTabBar::TriangularEast;
    int avail = vertical ? room.height() : room.width();
    // A tab that runs past the bar's end is cut there.
    if (!vertical) avail = std::min(avail, t->width() - room.left());
    const int need = fm.horizontalAdvance(text);
    if (need > avail) r.too_narrow(t, QStringLiteral(" tab %1").arg(i), text, need, avail);
  }
}

inline void check_header(QHeaderView* h, Report& r) {
  QAbstractItemModel* m = h->model();
  if (!m) return;
  const bool horizontal = h->orientation() == Qt::Horizontal;
  for (int s = 0; s < h->count(); ++s) {
    if (h->isSectionHidden(s) || h->sectionSize(s) == 0) continue;
    const int pos = h->sectionViewportPosition(s);
    const int extent = horizontal ? h->viewport()->width() : h->viewport()->height();
    if (pos >= extent) continue;  // scrolled out of sight
    const QString text = m->headerData(s, h->orientation(), Qt::DisplayRole).toString();
    if (text.isEmpty()) continue;
    QFont font = h->font();
    const QVariant vf = m->headerData(s, h->orientation(), Qt::FontRole);
    if (vf.isValid() && vf.canConvert<QFont>()) font = qvariant_cast<QFont>(vf);
    QStyleOptionHeader opt;
    opt.initFrom(h);
    opt.section = s;
    opt.text = text;
    opt.orientation = h->orientation();
    opt.textAlignment = Qt::Alignment(m->headerData(s, h->orientation(), Qt::TextAlignmentRole).toInt());
    if (!opt.textAlignment) opt.textAlignment = h->defaultAlignment();
    opt.rect = horizontal ? QRect(pos, 0, h->sectionSize(s), h->viewport()->height())
                          : QRect(0, pos, h->viewport()->width(), h->sectionSize(s));
    if (h->isSortIndicatorShown() && h->sortIndicatorSection() == s)
      opt.sortIndicator = h->sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                        : QStyleOptionHeader::SortUp;
    opt.fontMetrics = QFontMetrics(font);
    const QRect room = h->style()->subElementRect(QStyle::SE_HeaderLabel, &opt, h);
    const int need = text_width(opt.fontMetrics, text);
    const int avail = horizontal ? room.width() : room.width();
    if (need > avail)
      r.too_narrow(h, QStringLiteral(" section %1").arg(s), text, need, avail);
  }
}

// The cells of a tree or table view in sight: the delegate elides a text
// that is wider than its cell less the text margins.
inline void check_cells(QAbstractItemView* v, int max_rows, Report& r) {
  QAbstractItemModel* m = v->model();
  if (!m) return;
  const int margin = v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1;
  std::function<void(const QModelIndex&, int&)> walk = [&](const QModelIndex& parent, int& budget) {
    for (int row = 0; row < m->rowCount(parent) && budget > 0; ++row) {
      for (int col = 0; col < m->columnCount(parent); ++col) {
        const QModelIndex idx = m->index(row, col, parent);
        const QRect cell = v->visualRect(idx);
        if (!cell.isValid() || !cell.intersects(v->viewport()->rect())) continue;
        const QString text = m->data(idx, Qt::DisplayRole).toString();
        if (text.isEmpty()) continue;
        QFont font = v->font();
        const QVariant vf = m->data(idx, Qt::FontRole);
        if (vf.isValid() && vf.canConvert<QFont>()) font = qvariant_cast<QFont>(vf);
        QStyleOptionViewItem opt;
        opt.initFrom(v);
        opt.rect = cell;
        opt.font = font;
        opt.fontMetrics = QFontMetrics(font);
        opt.text = text;
        opt.features = QStyleOptionViewItem::HasDisplay;
        opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        opt.textElideMode = v->textElideMode();
        const QVariant deco = m->data(idx, Qt::DecorationRole);
        if (deco.isValid() && !deco.isNull()) {
          opt.features |= QStyleOptionViewItem::HasDecoration;
          opt.decorationSize = v->iconSize().isValid() ? v->iconSize() : QSize(16, 16);
        }
        if (m->data(idx, Qt::CheckStateRole).isValid()) opt.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect room = v->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, v);
        const int avail = room.width() - 2 * margin;
        const int need = text_width(opt.fontMetrics, text);
        if (need > avail)
          r.too_narrow(v, QStringLiteral(" cell %1,%2").arg(row).arg(col), text, need, avail);
      }
      --budget;
      if (auto* tree = qobject_cast<QTreeView*>(v); tree && tree->isExpanded(m->index(row, 0, parent)))
        walk(m->index(row, 0, parent), budget);
    }
  };
  int budget = max_rows;
  walk(QModelIndex(), budget);
}

inline void check_line_edit(QLineEdit* e, Report& r) {
  const QString text = e->displayText();
  if (text.isEmpty()) return;
  QStyleOptionFrame opt;
  opt.initFrom(e);
  opt.rect = e->rect();
  opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
  opt.midLineWidth = 0;
  opt.state |= QStyle::State_Sunken;
  if (e->hasFrame()) opt.features = QStyleOptionFrame::None;
  QRect room = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
  room = room.marginsRemoved(e->textMargins());
  // The line edit keeps two pixels free at either side, and one more for the
  // cursor after the last character.
  const int avail = room.width() - 2 * 2;
  const int need = QFontMetrics(e->font()).horizontalAdvance(text) + 1;
  if (need > avail) r.too_narrow(e, QString(), text, need, avail);
}

inline bool shown_in(const QWidget* w, const QWidget* window) {
  for (const QWidget* p = w; p; p = p->parentWidget()) {
    if (p->isHidden()) return false;
    if (p == window) return true;
  }
  return false;
}

inline QString shown_text(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->displayText();
  return QString();
}

}  // namespace text_fit_detail

// One line per text of the window that does not fit its room or is missing.
inline std::vector<std::string> text_fit_findings(QWidget* window, const TextFitOptions& options = {}) {
  using namespace text_fit_detail;
  Report r;
  QList<QWidget*> all = window->findChildren<QWidget*>();
  all.prepend(window);
  for (QWidget* w : all) {
    if (!shown_in(w, window)) continue;
    bool skipped = false;
    for (const QWidget* p = w; p && !skipped; p = p == window ? nullptr : p->parentWidget())
      skipped = listed(options.skip, p);
    if (skipped) continue;
    if (listed(options.must_have_text, w)) {
      QString t;
      int need = 0, avail = 0;
      if (options.custom && options.custom(w, t, need, avail)) {
      } else {
        t = shown_text(w);
      }
      if (t.trimmed().isEmpty()) r.empty(w);
    }
    QString text;
    int need = 0, avail = 0;
    if (options.custom && options.custom(w, text, need, avail)) {
      if (!text.isEmpty() && need > avail) r.too_narrow(w, QString(), text, need, avail);
    } else if (auto* pb = qobject_cast<QPushButton*>(w)) {
      check_push_button(pb, r);
    } else if (auto* tb = qobject_cast<QToolButton*>(w)) {
      check_tool_button(tb, r);
    } else if (auto* cb = qobject_cast<QCheckBox*>(w)) {
      check_indicator_button(cb, QStyle::SE_CheckBoxContents, r);
    } else if (auto* rb = qobject_cast<QRadioButton*>(w)) {
      check_indicator_button(rb, QStyle::SE_RadioButtonContents, r);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      check_label(l, r);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      check_group_box(g, r);
    } else if (auto* t = qobject_cast<QTabBar*>(w)) {
      check_tab_bar(t, r);
    } else if (auto* h = qobject_cast<QHeaderView*>(w)) {
      check_header(h, r);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      if (e->maxLength() <= 16 || listed(options.whole_line_edits, e)) check_line_edit(e, r);
    }
    if (qobject_cast<QTreeView*>(w) || qobject_cast<QTableView*>(w))
      check_cells(static_cast<QAbstractItemView*>(w), options.max_rows, r);
  }
  return r.lines;
}

// The findings as one text, a line each; "" when every text fits.
inline std::string text_fit_report(QWidget* window, const TextFitOptions& options = {}) {
  std::string out;
  for (const std::string& line : text_fit_findings(window, options)) out += line + "\n";
  return out;
}

}  // namespace vqltest
