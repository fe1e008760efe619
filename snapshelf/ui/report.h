// The one-page photo report: the header, the photo and its camera, date and
// time, placed in millimetres from the page's top-left corner on an A4
// portrait page with 10 mm margins.
#pragma once
#include <QImage>
#include <QString>

class QPainter;
class QPrinter;

namespace snapshelf::ui {

struct ReportValues {
  QImage picture;
  QString camera, date, time;
};

// Fills the report's values from a photo's file name ("12-20030415-123456.bmp").
ReportValues ReportFromPhoto(const QString& file_name, const QImage& picture);
// The page set-up of the report.
void SetUpReportPage(QPrinter& printer);
// Paints the report on the painter's current page of printer.
void PaintReport(QPainter& g, QPrinter& printer, const ReportValues& v);
// Paints the whole report (one page) on printer; false when it cannot print.
bool PrintReport(QPrinter& printer, const ReportValues& v);

}  // namespace snapshelf::ui
