// Printing lines of text: on the system's default printer (a job that the printer system
// refuses is reported, never taken as printed) or into a PDF file.
#pragma once

#include <QString>
#include <QStringList>

class QPagedPaintDevice;

namespace kestrand::desktop {

// Draws lines onto device, one line each, in the device's default font and line spacing, from
// the top of the printable area; a line that would pass its bottom starts a new page. A line
// wider than the printable area goes on in the lines below it (cut after a blank or a path
// separator where one is near), so that nothing of it is cut off.
// Returns false, with the reason in error, when the device cannot be painted on.
bool PaintLines(QPagedPaintDevice& device, const QStringList& lines, QString* error);

enum class PrintOutcome { kPrinted, kNoPrinter, kRefused };

// Prints lines on the system's default printer as one job named title. Returns kNoPrinter when
// no default printer is set up, and kRefused, with the printer system's reason in error, when
// the job cannot be made or the printer system does not accept it.
PrintOutcome PrintOnDefaultPrinter(const QStringList& lines, const QString& title, QString* error);

// Writes lines into a PDF file at path, laid out as PaintLines does. Returns false, with the
// reason in error, when the file cannot be written.
bool PrintToPdf(const QStringList& lines, const QString& path, const QString& title,
                QString* error);

// Sends a finished PDF document to the printer named printer (an instance after "/" is
// allowed) as one job. Returns false, with the printer system's reason in error, when the job
// is refused.
bool SubmitPdfJob(const QString& printer, const QByteArray& pdf, const QString& title,
                  QString* error);

}  // namespace kestrand::desktop
