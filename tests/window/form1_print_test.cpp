// Print List on the real window, printed into a PDF file whose text is read back with
// poppler's pdftotext; and the failures of printing, which are never reported as sent.
#include <QFile>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include "kestrand/window/form1.h"
#include "platform/qt/printing.h"
#include "tests/window/window_fixture.h"

using kestrand::Answer;
using kestrand::ListId;
using kestrand::MessageIcon;
using kestrand::testing::WindowFixture;

namespace {

// The text of a PDF file, one entry per printed line, in the order of the pages; runs of
// empty lines that pdftotext puts between text lines are kept as they come.
QStringList PdfLines(const QString& path) {
  QProcess process;
  process.start(QStringLiteral("pdftotext"),
                {QStringLiteral("-layout"), path, QStringLiteral("-")});
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
  QString text = QString::fromUtf8(process.readAllStandardOutput());
  text.remove(QLatin1Char('\f'));
  QStringList lines = text.split(QLatin1Char('\n'));
  // Ligatures ("fi" drawn as one glyph) read back as their letters.
  for (QString& line : lines) line = line.normalized(QString::NormalizationForm_KC).trimmed();
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

int PdfPages(const QString& path) {
  QProcess process;
  process.start(QStringLiteral("pdfinfo"), {path});
  if (!process.waitForFinished(60000)) return -1;
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
          .match(QString::fromUtf8(process.readAllStandardOutput()));
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QStringList WithoutEmptyLines(QStringList lines) {
  lines.removeAll(QString());
  return lines;
}

const QRegularExpression kDateLine(
    QStringLiteral("^\\d\\d-\\d\\d-\\d{4} at \\d\\d:\\d\\d:\\d\\d$"));

}  // namespace

class Form1PrintTest : public QObject {
  Q_OBJECT

 private slots:
  void PrintsTheHeaderAndTheRowsOfList1InOrder();
  void AnEmptyRowPrintsAsAnEmptyLine();
  void ALongListGoesOnToFurtherPages();
  void ALineWiderThanThePageGoesOnBelowItWhole();
  void AnEmptyListPrintsNothing();
  void AJobThatCannotBeWrittenIsReportedNotSent();
  void NoDefaultPrinterIsReportedNotSent();
  void APrinterThatRefusesTheJobIsReported();
};

namespace {

// The tests that read a printed PDF back need pdftotext (Windows has none: the layout, the same
// on every platform, is read on Linux; the other tests run there too).
bool HavePdftotext() {
  return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty();
}

}  // namespace

void Form1PrintTest::PrintsTheHeaderAndTheRowsOfList1InOrder() {
  if (!HavePdftotext()) QSKIP("pdftotext (poppler-utils) is not installed");
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  const std::string pdf = fixture.dir / "list.pdf";
  form.SetPrintToPdf(pdf);
  form.ShowCentred();
  // Inserted at the top one after the other: the last one is the first row.
  form.InsertLine(ListId::kList1, "TRANSFERRED /a/three.txt TO /b/three.txt");
  form.InsertLine(ListId::kList1, "SKIPPED: TRANSFERRED /a/two.txt TO /b/two.txt");
  form.InsertLine(ListId::kList1, "TRANSFER FAILED: /a/one.txt to /b/one.txt");
  QTest::mouseClick(fixture.Button("Command2"), Qt::LeftButton);

  QCOMPARE(fixture.messages.size(), size_t{1});
  QCOMPARE(fixture.messages[0].text, std::string("List sent to printer."));
  QCOMPARE(fixture.messages[0].icon, MessageIcon::kNone);
  const QStringList lines = WithoutEmptyLines(PdfLines(QString::fromStdString(pdf)));
  QCOMPARE(lines.size(), 6);
  QCOMPARE(lines[0], QStringLiteral("File Operations Preformed on:"));
  QVERIFY2(kDateLine.match(lines[1]).hasMatch(), qPrintable(lines[1]));
  // AutoRun is off (no options were read): the updates were confirmed by the user.
  QCOMPARE(lines[2], QStringLiteral("All Updates Confirmed by User"));
  QCOMPARE(lines[3], QStringLiteral("TRANSFER FAILED: /a/one.txt to /b/one.txt"));
  QCOMPARE(lines[4], QStringLiteral("SKIPPED: TRANSFERRED /a/two.txt TO /b/two.txt"));
  QCOMPARE(lines[5], QStringLiteral("TRANSFERRED /a/three.txt TO /b/three.txt"));
}

void Form1PrintTest::AnEmptyRowPrintsAsAnEmptyLine() {
  if (!HavePdftotext()) QSKIP("pdftotext (poppler-utils) is not installed");
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  const std::string pdf = fixture.dir / "list.pdf";
  form.SetPrintToPdf(pdf);
  form.InsertLine(ListId::kList1, "after");
  form.InsertLine(ListId::kList1, "");
  form.InsertLine(ListId::kList1, "before");
  form.Command2Click();
  QCOMPARE(fixture.TakeMessages(), std::vector<std::string>{"List sent to printer."});
  const QStringList lines = PdfLines(QString::fromStdString(pdf));
  // The date line, the empty line, the confirmation, then the rows with their empty one.
  const qsizetype date = lines.indexOf(QRegularExpression(kDateLine));
  QVERIFY(date >= 1);
  QCOMPARE(lines.mid(date + 1),
           (QStringList{QString(), QStringLiteral("All Updates Confirmed by User"),
                        QStringLiteral("before"), QString(), QStringLiteral("after")}));
}

void Form1PrintTest::ALongListGoesOnToFurtherPages() {
  if (!HavePdftotext()) QSKIP("pdftotext (poppler-utils) is not installed");
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  const std::string pdf = fixture.dir / "list.pdf";
  form.SetPrintToPdf(pdf);
  QStringList rows;
  for (int i = 0; i < 300; ++i) rows << QStringLiteral("TRANSFERRED /a/%1 TO /b/%1").arg(i);
  for (qsizetype i = rows.size() - 1; i >= 0; --i) {
    form.InsertLine(ListId::kList1, rows[i].toStdString());
  }
  form.Command2Click();
  QCOMPARE(fixture.TakeMessages(), std::vector<std::string>{"List sent to printer."});
  QVERIFY(PdfPages(QString::fromStdString(pdf)) >= 2);
  const QStringList lines = WithoutEmptyLines(PdfLines(QString::fromStdString(pdf)));
  QCOMPARE(lines.mid(3), rows);
}

void Form1PrintTest::ALineWiderThanThePageGoesOnBelowItWhole() {
  if (!HavePdftotext()) QSKIP("pdftotext (poppler-utils) is not installed");
  struct Case {
    const char* name;
    std::string row;
  };
  std::string deep = "TRANSFERRED /a";
  for (int i = 0; i < 30; ++i) deep += "/folder-" + std::to_string(i);
  deep += "/file.txt TO /b/file.txt";
  const Case kCases[] = {{"a deep path", deep}, {"no place to break", std::string(400, 'x')}};
  for (const Case& c : kCases) {
    WindowFixture fixture;
    kestrand::Form1& form = fixture.Open();
    const std::string pdf = fixture.dir / "list.pdf";
    form.SetPrintToPdf(pdf);
    form.InsertLine(ListId::kList1, "after");
    form.InsertLine(ListId::kList1, c.row);
    form.Command2Click();
    const QStringList lines = WithoutEmptyLines(PdfLines(QString::fromStdString(pdf)));
    // The header, the date, the confirmation, the long row in two lines or more, then "after".
    QVERIFY2(lines.size() >= 6, c.name);
    QVERIFY2(lines.last() == QStringLiteral("after"), c.name);
    // A piece may end in a blank, which the text read back loses with the line end.
    QVERIFY2(lines.mid(3, lines.size() - 4).join(QString()).remove(QLatin1Char(' ')) ==
                 QString::fromStdString(c.row).remove(QLatin1Char(' ')),
             qPrintable(lines.join(QLatin1Char('|'))));
  }
}

void Form1PrintTest::AnEmptyListPrintsNothing() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  const std::string pdf = fixture.dir / "list.pdf";
  form.SetPrintToPdf(pdf);
  form.ShowCentred();
  QTest::mouseClick(fixture.Button("Command2"), Qt::LeftButton);
  QCOMPARE(fixture.messages.size(), size_t{1});
  QCOMPARE(fixture.messages[0].text, std::string("Nothing to Print."));
  QCOMPARE(fixture.messages[0].icon, MessageIcon::kCritical);
  QVERIFY(!QFile::exists(QString::fromStdString(pdf)));
}

void Form1PrintTest::AJobThatCannotBeWrittenIsReportedNotSent() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.SetPrintToPdf(fixture.dir / "no-such-folder/list.pdf");
  form.InsertLine(ListId::kList1, "TRANSFERRED /a/x TO /b/x");
  form.Command2Click();
  QCOMPARE(fixture.messages.size(), size_t{1});
  QCOMPARE(fixture.messages[0].text,
           std::string("The list was not printed: the printer refused the job."));
  QCOMPARE(fixture.messages[0].icon, MessageIcon::kCritical);
  QVERIFY(!fixture.messages[0].detail.empty());
}

void Form1PrintTest::NoDefaultPrinterIsReportedNotSent() {
  if (!QPrinterInfo::defaultPrinter().isNull()) {
    QSKIP("this machine has a default printer; a test must not print on it");
  }
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.InsertLine(ListId::kList1, "TRANSFERRED /a/x TO /b/x");
  form.Command2Click();
  QCOMPARE(fixture.TakeMessages(),
           std::vector<std::string>{"The list was not printed: no default printer is set up."});
}

void Form1PrintTest::APrinterThatRefusesTheJobIsReported() {
  QString reason;
  QVERIFY(!kestrand::desktop::SubmitPdfJob(QStringLiteral("kestrand-no-such-printer"),
                                           QByteArray("%PDF-1.4\n%%EOF\n"),
                                           QStringLiteral("kestrand"), &reason));
  QVERIFY(!reason.isEmpty());
}

QTEST_MAIN(Form1PrintTest)
#include "form1_print_test.moc"
