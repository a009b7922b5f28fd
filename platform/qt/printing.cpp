#include "platform/qt/printing.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>

#if KESTRAND_HAVE_CUPS
#include <cups/cups.h>
#include <dlfcn.h>

#include <type_traits>
#endif

namespace kestrand::desktop {
namespace {

// The pieces of a line that is wider than width: each the longest part that fits, cut after the
// last blank or path separator in its second half where there is one.
QStringList WrapLine(const QString& line, const QFontMetrics& metrics, int width) {
  QStringList pieces;
  QString rest = line;
  while (rest.size() > 1 && metrics.horizontalAdvance(rest) > width) {
    qsizetype low = 1;
    qsizetype high = rest.size() - 1;
    while (low < high) {  // the longest prefix that fits, at least one character
      const qsizetype middle = (low + high + 1) / 2;
      if (metrics.horizontalAdvance(rest.left(middle)) <= width) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    qsizetype cut = low;
    for (qsizetype i = low; i > low / 2; --i) {
      const QChar c = rest[i - 1];
      if (c == QLatin1Char(' ') || c == QLatin1Char('/') || c == QLatin1Char('\\')) {
        cut = i;
        break;
      }
    }
    if (cut > 1 && rest[cut - 1].isHighSurrogate()) --cut;
    pieces << rest.left(cut);
    rest = rest.mid(cut);
  }
  pieces << rest;
  return pieces;
}

#if KESTRAND_HAVE_CUPS
// The functions of libcups that hand a job over. The library is opened when a job is printed,
// not at every start: it and the libraries it needs are a fifth of what the program loads, a few
// milliseconds of each start (Qt's own printer support opens it only when printing, too).
struct Cups {
  decltype(&cupsCreateJob) create_job = nullptr;
  decltype(&cupsStartDocument) start_document = nullptr;
  decltype(&cupsWriteRequestData) write_request_data = nullptr;
  decltype(&cupsFinishDocument) finish_document = nullptr;
  decltype(&cupsCancelJob2) cancel_job = nullptr;
  decltype(&cupsLastErrorString) last_error_string = nullptr;
  QString failure;  // why the library could not be used (then the functions are null)
};

const Cups& OpenCups() {
  static const Cups cups = [] {
    Cups found;
    void* library = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      found.failure = QString::fromLocal8Bit(dlerror());
      return found;
    }
    const auto take = [&](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      if (function == nullptr && found.failure.isEmpty()) {
        found.failure = QStringLiteral("The printing library has no %1.").arg(QLatin1String(name));
      }
    };
    take(found.create_job, "cupsCreateJob");
    take(found.start_document, "cupsStartDocument");
    take(found.write_request_data, "cupsWriteRequestData");
    take(found.finish_document, "cupsFinishDocument");
    take(found.cancel_job, "cupsCancelJob2");
    take(found.last_error_string, "cupsLastErrorString");
    return found;
  }();
  return cups;
}
#else
// Qt's Windows print engine reports a page or a document that the spooler refused at the end of
// the job (EndPage, EndDoc) only as a warning, and then counts the job as done: while one of
// these lives, those warnings are kept, with the system's reason, instead of printed.
class EngineFailures {
 public:
  explicit EngineFailures(QString* failure) {
    failure_ = failure;
    previous_ = qInstallMessageHandler(Keep);
  }
  ~EngineFailures() {
    qInstallMessageHandler(previous_);
    failure_ = nullptr;
  }
  EngineFailures(const EngineFailures&) = delete;
  EngineFailures& operator=(const EngineFailures&) = delete;

 private:
  static void Keep(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (failure_ != nullptr && type == QtWarningMsg &&
        message.contains(QLatin1String("PrintEngine::"))) {
      if (failure_->isEmpty()) *failure_ = message;
      return;
    }
    if (previous_ != nullptr) previous_(type, context, message);
  }

  static inline QString* failure_ = nullptr;
  static inline QtMessageHandler previous_ = nullptr;
};
#endif

}  // namespace

bool PaintLines(QPagedPaintDevice& device, const QStringList& lines, QString* error) {
  QPainter painter;
  if (!painter.begin(&device)) {
    if (error) *error = QStringLiteral("The document could not be started.");
    return false;
  }
  const QFontMetrics metrics = painter.fontMetrics();
  const int line_height = metrics.lineSpacing();
  const int page_height = device.height();
  const int page_width = device.width();
  int top = 0;
  bool page_empty = true;
  for (const QString& line : lines) {
    for (const QString& piece : WrapLine(line, metrics, page_width)) {
      if (!page_empty && top + line_height > page_height) {
        if (!device.newPage()) {
          painter.end();
          if (error) *error = QStringLiteral("A new page could not be started.");
          return false;
        }
        top = 0;
      }
      painter.drawText(0, top + metrics.ascent(), piece);
      top += line_height;
      page_empty = false;
    }
  }
  if (!painter.end()) {
    if (error) *error = QStringLiteral("The document could not be finished.");
    return false;
  }
  return true;
}

bool PrintToPdf(const QStringList& lines, const QString& path, const QString& title,
                QString* error) {
  QPdfWriter writer(path);
  writer.setTitle(title);
  writer.setCreator(title);
  if (!PaintLines(writer, lines, error)) {
    if (error) *error = QStringLiteral("Cannot write \"%1\".").arg(path);
    return false;
  }
  return true;
}

PrintOutcome PrintOnDefaultPrinter(const QStringList& lines, const QString& title, QString* error) {
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) return PrintOutcome::kNoPrinter;
#if KESTRAND_HAVE_CUPS
  // Qt's own CUPS engine drops the answer of the printer system, so a refused job would pass
  // for printed: the document is made here and handed over as one job whose answer is read.
  const QPrinter printer(info, QPrinter::HighResolution);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setPageLayout(printer.pageLayout());
    writer.setResolution(printer.resolution());
    writer.setTitle(title);
    writer.setCreator(title);
    if (!PaintLines(writer, lines, error)) return PrintOutcome::kRefused;
  }
  if (!SubmitPdfJob(info.printerName(), buffer.data(), title, error)) {
    return PrintOutcome::kRefused;
  }
#else
  QPrinter printer(info, QPrinter::HighResolution);
  printer.setDocName(title);
  bool painted = false;
  QString engine_failure;
  {
    const EngineFailures failures(&engine_failure);
    painted = PaintLines(printer, lines, error);
  }
  if (!engine_failure.isEmpty()) {
    if (error) *error = engine_failure;
    return PrintOutcome::kRefused;
  }
  if (!painted) return PrintOutcome::kRefused;
  if (printer.printerState() == QPrinter::Error) {
    if (error) *error = QStringLiteral("The printer reported an error.");
    return PrintOutcome::kRefused;
  }
#endif
  return PrintOutcome::kPrinted;
}

bool SubmitPdfJob(const QString& printer, const QByteArray& pdf, const QString& title,
                  QString* error) {
#if KESTRAND_HAVE_CUPS
  const Cups& cups = OpenCups();
  if (!cups.failure.isEmpty()) {
    if (error) *error = cups.failure;
    return false;
  }
  const QByteArray name = printer.section(QLatin1Char('/'), 0, 0).toLocal8Bit();
  const QByteArray job_title = title.toLocal8Bit();
  auto fail = [&](int job) {
    if (error) *error = QString::fromLocal8Bit(cups.last_error_string());
    if (job > 0) cups.cancel_job(CUPS_HTTP_DEFAULT, name.constData(), job, 1);
    return false;
  };
  const int job =
      cups.create_job(CUPS_HTTP_DEFAULT, name.constData(), job_title.constData(), 0, nullptr);
  if (job <= 0) return fail(0);
  if (cups.start_document(CUPS_HTTP_DEFAULT, name.constData(), job, job_title.constData(),
                          CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE) {
    return fail(job);
  }
  if (cups.write_request_data(CUPS_HTTP_DEFAULT, pdf.constData(),
                              static_cast<size_t>(pdf.size())) != HTTP_STATUS_CONTINUE) {
    cups.finish_document(CUPS_HTTP_DEFAULT, name.constData());
    return fail(job);
  }
  if (cups.finish_document(CUPS_HTTP_DEFAULT, name.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    return fail(job);
  }
  return true;
#else
  (void)printer;
  (void)pdf;
  (void)title;
  if (error) *error = QStringLiteral("This build hands documents to the printer through Qt.");
  return false;
#endif
}

}  // namespace kestrand::desktop
