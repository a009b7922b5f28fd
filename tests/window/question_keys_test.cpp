// Escape and the close of a box's frame on every question that the three programs ask, on the
// real boxes: they may give only an answer that does no harm. Where an answer ends the program,
// stops the run or throws work away and no other answer is harmless, they do nothing and the
// box stays until a button is pressed.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "kestrand/window/form1.h"
#include "options/options_window.h"
#include "quandrel/form1.h"
#include "tests/window/window_fixture.h"

using kestrand::Answer;
using kestrand::Buttons;
using kestrand::MessageIcon;
using kestrand::testing::WindowFixture;

namespace {

// What became of each box that showed: whether Escape and then a close of its frame left it
// open, and the button that answered it in the end.
struct Outcome {
  QString text;
  bool open_after_escape = false;
  bool open_after_close = false;
  QString answered_by;
};

// Presses Escape on every message box as it shows, then closes its frame; a box still open
// after both is answered with the button named press.
class EscapeProbe : public QObject {
 public:
  explicit EscapeProbe(QMessageBox::StandardButton press) : press_(press) {
    qApp->installEventFilter(this);
  }
  ~EscapeProbe() override { qApp->removeEventFilter(this); }
  const QList<Outcome>& outcomes() const { return outcomes_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box != nullptr && event->type() == QEvent::Show) {
      QPointer<QMessageBox> target(box);
      QTimer::singleShot(0, box, [this, target] {
        Outcome outcome;
        outcome.text = target->text();
        QObject::connect(
            target, &QMessageBox::buttonClicked, target,
            [this](QAbstractButton* button) { outcomes_.back().answered_by = button->text(); });
        outcomes_.push_back(outcome);
        QTest::keyClick(target, Qt::Key_Escape);
        if (!target || !target->isVisible()) return;
        outcomes_.back().open_after_escape = true;
        target->close();
        if (!target || !target->isVisible()) return;
        outcomes_.back().open_after_close = true;
        target->button(press_)->click();
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QMessageBox::StandardButton press_;
  QList<Outcome> outcomes_;
};

}  // namespace

class QuestionKeysTest : public QObject {
  Q_OBJECT

 private slots:
  void EscapeAndTheFramesCloseGiveOnlyAHarmlessAnswer();
};

void QuestionKeysTest::EscapeAndTheFramesCloseGiveOnlyAHarmlessAnswer() {
  WindowFixture fixture;
  kestrand::Form1& form = fixture.Open();
  form.SetMessageAnswerer(nullptr);  // the real boxes
  form.ShowCentred();

  struct Case {
    const char* name;
    // Makes the program ask the question and returns what the program did with the answer,
    // when it shows.
    std::function<QString()> ask;
    const char* text;
    // The button that Escape presses; NoButton: neither Escape nor the frame closes the box.
    QMessageBox::StandardButton escape;
    // The button the test presses on a box that stays, and what the program then says.
    QMessageBox::StandardButton press;
    const char* afterwards;
  };
  auto answer_name = [](Answer answer) {
    switch (answer) {
      case Answer::kOk:
        return QStringLiteral("OK");
      case Answer::kCancel:
        return QStringLiteral("Cancel");
      case Answer::kYes:
        return QStringLiteral("Yes");
      case Answer::kNo:
        return QStringLiteral("No");
    }
    return QString();
  };
  // kestrand: the engine asks through the window's message port, as a pass does.
  auto engine_asks = [&](const char* text, Buttons buttons) {
    return [&form, &answer_name, text, buttons] {
      return answer_name(form.Message(text, buttons, MessageIcon::kNone));
    };
  };

  const std::string options_folder = fixture.dir / "options";
  std::filesystem::create_directories(options_folder);
  kestrand::options_editor::OptionsWindow options(options_folder);
  auto options_close_with_a_change = [&options] {
    options.show();
    options.findChild<QCheckBox*>(QStringLiteral("KeepLog"))->toggle();
    options.close();
    return options.isVisible() ? QStringLiteral("open") : QStringLiteral("closed");
  };

  const std::string pairs_folder = fixture.dir / "pairs";
  std::filesystem::create_directories(pairs_folder);
  kestrand::quandrel::Form1 pair_editor(pairs_folder, [](const std::string&) { return true; });
  auto quandrel_save = [&pair_editor] {
    pair_editor.show();
    pair_editor.findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(QStringLiteral("/a"));
    pair_editor.findChild<QLineEdit*>(QStringLiteral("Text2"))->setText(QStringLiteral("/b"));
    pair_editor.findChild<QPushButton*>(QStringLiteral("Command3"))->click();
    pair_editor.findChild<QPushButton*>(QStringLiteral("Command5"))->click();
    return QStringLiteral("saved");
  };

  const Case kCases[] = {
      // No ends the program and loses the pending list; Yes lets actions through unconfirmed.
      {"too many files to confirm (missing files)",
       engine_asks("There are too many files that need updating.  If you choose to continue, you "
                   "will only be able to confirm the first 32,766 actions, all other actions will "
                   "be automatically confirmed.  You should consider reducing the number of "
                   "folders you are comparing.  Do you wish to continue?",
                   Buttons::kYesNo),
       "There are too many files", QMessageBox::NoButton, QMessageBox::Yes, "Yes"},
      {"too many files to confirm (newer files)",
       engine_asks("There are too many files that need updating.  If you choose to continue, you "
                   "will only be able to confirm the first 32,000 actions, all other actions will "
                   "be automatically confirmed.  You should consider reducing the number of "
                   "folders you are comparing.  Do you wish to continue?",
                   Buttons::kYesNo),
       "There are too many files", QMessageBox::NoButton, QMessageBox::Yes, "Yes"},
      // Yes empties the list of what the update did; No stops the update.
      {"too many items, two spaces",
       engine_asks("Too many items in list -- the list will be cleared.  Do you want to continue?",
                   Buttons::kYesNo),
       "Too many items in list", QMessageBox::NoButton, QMessageBox::No, "No"},
      {"too many items, one space",
       engine_asks("Too many items in list -- the list will be cleared. Do you want to continue?",
                   Buttons::kYesNo),
       "Too many items in list", QMessageBox::NoButton, QMessageBox::No, "No"},
      // Cancel stops the update and clears its list.
      {"a file that cannot be copied",
       engine_asks("Can't Copy /a/x TO /b/x Click OK to continue with next file.",
                   Buttons::kOkCancel),
       "Can't Copy /a/x TO /b/x", QMessageBox::NoButton, QMessageBox::Ok, "OK"},
      {"a folder that cannot be made",
       engine_asks("Can't Copy /a/s TO /b/s Click OK to continue", Buttons::kOkCancel),
       "Can't Copy /a/s TO /b/s", QMessageBox::NoButton, QMessageBox::Cancel, "Cancel"},
      // A box with OK alone has nothing to lose.
      {"a message of kestrand", engine_asks("Operation Canceled.", Buttons::kOk),
       "Operation Canceled.", QMessageBox::Ok, QMessageBox::Ok, "OK"},
      // No keeps the window open with its changes.
      {"closing the options with a change", options_close_with_a_change,
       "The changes have not been saved.", QMessageBox::No, QMessageBox::No, "open"},
      {"a message of quandrel", quandrel_save, "List Saved.", QMessageBox::Ok, QMessageBox::Ok,
       "saved"},
  };

  for (const Case& c : kCases) {
    EscapeProbe probe(c.press);
    const QString afterwards = c.ask();
    QVERIFY2(probe.outcomes().size() == 1, c.name);
    const Outcome& outcome = probe.outcomes().front();
    QVERIFY2(outcome.text.startsWith(QString::fromUtf8(c.text)), qPrintable(outcome.text));
    if (c.escape == QMessageBox::NoButton) {
      QVERIFY2(outcome.open_after_escape && outcome.open_after_close, c.name);
    } else {
      QVERIFY2(!outcome.open_after_escape, c.name);
    }
    const QMessageBox::StandardButton pressed =
        c.escape == QMessageBox::NoButton ? c.press : c.escape;
    QMessageBox labels;
    labels.setStandardButtons(pressed);
    QVERIFY2(outcome.answered_by == labels.button(pressed)->text(),
             qPrintable(QString::fromUtf8(c.name) + ": " + outcome.answered_by));
    QVERIFY2(afterwards == QString::fromUtf8(c.afterwards),
             qPrintable(QString::fromUtf8(c.name) + ": " + afterwards));
  }
}

QTEST_MAIN(QuestionKeysTest)
#include "question_keys_test.moc"
