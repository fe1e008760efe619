/*
 * Takes a photo's camera, date and time from its file name and draws them with the picture on one
 * page. PrintReport runs PaintReport inside a painter of its own, while other callers can pass
 * PaintReport a painter already begun. Neither sets up the page, so SetUpReportPage comes first.
 */
#include "snapshelf/ui/report.h"

#include <QApplication>
#include <QFont>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

namespace snapshelf::ui {

ReportValues ReportFromPhoto(const QString& file_name, const QImage& picture) {
  ReportValues v;
  v.picture = picture;
  // "<camera>-yyyymmdd-hhmmss.bmp": the camera before the 20-character tail.
  if (file_name.size() > 20) {
    // For "12-20030415-123456.bmp" the tail is "-20030415-123456.bmp", giving 12, 2003-04-15 and
    // 12:34:56. A name of 20 characters or fewer leaves all three texts empty.
    const QString tail = file_name.right(20);
    v.camera = file_name.left(file_name.size() - 20);
    v.date = tail.mid(1, 4) + "-" + tail.mid(5, 2) + "-" + tail.mid(7, 2);
    v.time = tail.mid(10, 2) + ":" + tail.mid(12, 2) + ":" + tail.mid(14, 2);
  }
  return v;
}

void SetUpReportPage(QPrinter& printer) {
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
  // Positions count from the paper's corner, not from inside the margins.
  printer.setFullPage(true);
}

void PaintReport(QPainter& g, QPrinter& printer, const ReportValues& v) {
  // Device dots per millimetre: at 300 dpi about 11.81, so 19.8 mm rounds to dot 234.
  const double dpmm = printer.resolution() / 25.4;
  auto mm = [&](double x) { return int(x * dpmm + 0.5); };
  g.setFont(QApplication::font("QToolTip"));
  g.setPen(Qt::black);
  auto label = [&](double left, double top, const QString& text) {
    // The box ends 200 mm across, at the right margin of the 210 mm wide page.
    g.drawText(QRect(mm(left), mm(top), mm(200 - left), mm(6)), Qt::AlignLeft | Qt::AlignTop, text);
  };
  label(19.8, 38.6, QString::fromUtf8("图片管理"));
  // The picture is stretched to this 4:3 box whatever its own proportions.
  if (!v.picture.isNull()) g.drawImage(QRect(mm(19.8), mm(45.9), mm(169.3), mm(127.0)), v.picture);
  label(19.8, 177.0, QString::fromUtf8("摄像机："));
  label(40.2, 177.0, v.camera);
  label(19.8, 182.8, QString::fromUtf8("日期："));
  label(40.2, 182.8, v.date);
  label(19.8, 188.6, QString::fromUtf8("时间："));
  label(40.2, 188.6, v.time);
}

bool PrintReport(QPrinter& printer, const ReportValues& v) {
  QPainter g;
  if (!g.begin(&printer)) return false;
  PaintReport(g, printer, v);
  // Ending the painter finishes the print job, so its result counts too.
  return g.end();
}

}  // namespace snapshelf::ui
