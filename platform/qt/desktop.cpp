#include "platform/qt/desktop.h"

// GIO's headers use "signals" as a name, which Qt defines as a keyword.
#ifdef KESTRAND_HAVE_GIO
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#endif

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QProxyStyle>
#include <QPushButton>
#include <QStringDecoder>
#include <QStyleFactory>
#include <QStyleOption>
#include <QUrl>
#include <map>

#include "platform/qt/suite_icon.h"

namespace kestrand::desktop {
namespace {


// Presses a focused push button on Enter and on the keypad's Enter, once per key press.
class EnterPressesButton : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr || !button->isEnabled() || !button->isVisible()) return false;
    if (!key->isAutoRepeat()) button->click();
    return true;
  }
};

// The application's style, with the keyboard focus drawn as a ring of the highlight colour
// (the usual styles draw it as a faint frame, or not at all until a key was pressed).
class VisibleFocusStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) {
      Ring(option->rect, option->palette, painter);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if ((element == PE_PanelButtonCommand || element == PE_FrameLineEdit) &&
        (option->state & State_HasFocus)) {
      Ring(option->rect.adjusted(1, 1, -1, -1), option->palette, painter);
    }
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    // A list that holds the focus shows it on its frame too, also while it has no line.
    if (element == CE_ShapedFrame && (option->state & State_HasFocus) &&
        qobject_cast<const QAbstractItemView*>(widget) != nullptr) {
      Ring(option->rect, option->palette, painter);
    }
  }

 private:
  static void Ring(const QRect& rect, const QPalette& palette, QPainter* painter) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(palette.color(QPalette::Highlight), 2));
    painter->drawRect(QRectF(rect).adjusted(1, 1, -1, -1));
    painter->restore();
  }
};

std::map<QString, QAccessible::Role>& AccessibleRoles() {
  static std::map<QString, QAccessible::Role> roles;
  return roles;
}

QAccessibleInterface* AccessibleWithRole(const QString& class_name, QObject* object) {
  const auto found = AccessibleRoles().find(class_name);
  if (found == AccessibleRoles().end() || object == nullptr || !object->isWidgetType()) {
    return nullptr;
  }
  return new QAccessibleWidget(static_cast<QWidget*>(object), found->second);
}

// The file URL of path, built from its bytes, so that a name that is not UTF-8 still names it.
QByteArray FileUrl(const std::string& path) {
  QByteArray bytes = QByteArray::fromStdString(path);
  if (!bytes.startsWith('/')) {
    bytes = QFile::encodeName(QFileInfo(QFile::decodeName(bytes)).absoluteFilePath());
  }
  return "file://" + bytes.toPercentEncoding("/");
}

}  // namespace

QIcon SuiteIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    PaintSuiteIcon(painter, size);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

Answer ShowMessage(QWidget* parent, const QString& title, const QString& text, Buttons buttons,
                   Icon icon, const QString& detail) {
  QMessageBox box(parent);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowTitle(title);
  box.setText(text);
  box.setTextFormat(Qt::PlainText);
  if (!detail.isEmpty()) box.setInformativeText(detail);
  // The icon's kind in words as well, for a screen reader: the icon itself is only a picture.
  switch (icon) {
    case Icon::kNone:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case Icon::kInformation:
      box.setIcon(QMessageBox::Information);
      box.setAccessibleDescription(QStringLiteral("Information"));
      break;
    case Icon::kCritical:
      box.setIcon(QMessageBox::Critical);
      box.setAccessibleDescription(QStringLiteral("Error"));
      break;
  }
  switch (buttons) {
    case Buttons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case Buttons::kOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case Buttons::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Cancel:
      return Answer::kCancel;
    case QMessageBox::Yes:
      return Answer::kYes;
    case QMessageBox::No:
      return Answer::kNo;
    default:
      return Answer::kOk;
  }
}

QString ForDisplay(const std::string& bytes) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(view);
  if (utf8.hasError()) text = QString::fromLatin1(view);
  return text;
}

std::string PathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool StartProgram(const std::string& path, QString* error) {
  const QString program = QFile::decodeName(QByteArray::fromStdString(path));
  const QFileInfo info(program);
  if (!info.isFile() || !info.isExecutable()) {
    if (error)
      *error = info.exists() ? QStringLiteral("The file is not a program.")
                             : QStringLiteral("The file does not exist.");
    return false;
  }
  QProcess process;
  process.setProgram(program);
  process.setArguments({});
  process.setWorkingDirectory(info.absolutePath());
  qint64 pid = 0;
  if (!process.startDetached(&pid) || pid == 0) {
    if (error) *error = process.errorString();
    return false;
  }
  return true;
}

bool OpenWithDesktop(const std::string& path, QString* error) {
  const QByteArray url = FileUrl(path);
#ifdef KESTRAND_HAVE_GIO
  // GIO finds the default program as the desktop does (its mimeapps.list and .desktop files),
  // starts it with the path as one argument and no shell, and says why when it cannot: what
  // xdg-open would print on the terminal instead.
  GError* failure = nullptr;
  if (g_app_info_launch_default_for_uri(url.constData(), nullptr, &failure)) return true;
  if (error != nullptr) {
    *error = failure != nullptr ? QString::fromUtf8(failure->message)
                                : QStringLiteral("The desktop gave no reason.");
  }
  g_clear_error(&failure);
  return false;
#else
  if (QDesktopServices::openUrl(QUrl::fromEncoded(url, QUrl::StrictMode))) return true;
  if (error != nullptr) *error = QStringLiteral("The desktop has no program that opens it.");
  return false;
#endif
}

void EnterPressesButtons(QWidget* window) {
  auto* filter = new EnterPressesButton(window);
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    button->installEventFilter(filter);
  }
}

void UseVisibleFocus() {
  if (dynamic_cast<VisibleFocusStyle*>(QApplication::style()) != nullptr) return;
  // On the style in use (chosen by the desktop's theme or the user), not on a default one.
  QApplication::setStyle(
      new VisibleFocusStyle(QStyleFactory::create(QApplication::style()->name())));
}

void SetAccessibleRole(const char* class_name, QAccessible::Role role) {
  static const bool installed = [] {
    QAccessible::installFactory(AccessibleWithRole);
    return true;
  }();
  (void)installed;
  AccessibleRoles()[QString::fromLatin1(class_name)] = role;
}

}  // namespace kestrand::desktop
