#include "platform/qt/desktop.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>
#include <map>
#include <vector>

#include "platform/qt/suite_icon.h"

namespace kestrand::desktop {
namespace {

// A message box that can be kept from closing by Escape or by its frame.
class MessageBox : public QMessageBox {
 public:
  explicit MessageBox(QWidget* parent) : QMessageBox(parent) {
    connect(this, &QMessageBox::buttonClicked, this, [this] { answered_ = true; });
  }

  // Escape and the frame's close press button; nullptr: they do nothing.
  void SetEscape(QAbstractButton* button) {
    escape_ = button;
    if (button != nullptr) {
      setEscapeButton(button);
    } else {
      // Qt would otherwise take Cancel, or No, for Escape and for the frame's close.
      setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                     ~Qt::WindowCloseButtonHint);
    }
  }

  // At least width wide, whatever the text needs.
  void SetMinimumWidth(int width) {
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
      // The box sizes itself from its layout when it is shown: a strut across it holds.
      grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                    grid->rowCount(), 0, 1, grid->columnCount());
    }
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (escape_ == nullptr && event->matches(QKeySequence::Cancel)) {
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }

  void closeEvent(QCloseEvent* event) override {
    if (escape_ == nullptr && !answered_) {
      event->ignore();
      return;
    }
    QMessageBox::closeEvent(event);
  }

 private:
  QAbstractButton* escape_ = nullptr;
  bool answered_ = false;
};

QMessageBox::StandardButton ButtonOf(Answer answer) {
  switch (answer) {
    case Answer::kCancel:
      return QMessageBox::Cancel;
    case Answer::kYes:
      return QMessageBox::Yes;
    case Answer::kNo:
      return QMessageBox::No;
    case Answer::kOk:
      break;
  }
  return QMessageBox::Ok;
}

// The width that a window's caption takes in the title bar: the caption in bold, and room for
// the window manager's buttons beside it (an icon, minimize, maximize and close, with space).
int CaptionWidth(const QWidget& window, const QString& caption) {
  QFont bold = window.font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  return metrics.horizontalAdvance(caption) + 8 * metrics.height();
}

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

// A widget with a role of its own. Its open popup menus are among its children: Qt leaves
// popups out of the tree (a screen reader would find an open context menu nowhere).
class WidgetWithRole : public QAccessibleWidget {
 public:
  using QAccessibleWidget::QAccessibleWidget;

  int childCount() const override {
    return QAccessibleWidget::childCount() + static_cast<int>(OpenMenus().size());
  }
  QAccessibleInterface* child(int index) const override {
    const int own = QAccessibleWidget::childCount();
    if (index < own) return QAccessibleWidget::child(index);
    const QList<QMenu*> menus = OpenMenus();
    return index - own < menus.size() ? QAccessible::queryAccessibleInterface(menus[index - own])
                                      : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const int index =
        child != nullptr ? static_cast<int>(OpenMenus().indexOf(child->object())) : -1;
    return index >= 0 ? QAccessibleWidget::childCount() + index
                      : QAccessibleWidget::indexOfChild(child);
  }

 private:
  QList<QMenu*> OpenMenus() const {
    QList<QMenu*> open;
    for (QMenu* menu : widget()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
      if (menu->isVisible()) open << menu;
    }
    return open;
  }
};

QAccessibleInterface* AccessibleWithRole(const QString& class_name, QObject* object) {
  const auto found = AccessibleRoles().find(class_name);
  if (found == AccessibleRoles().end() || object == nullptr || !object->isWidgetType()) {
    return nullptr;
  }
  return new WidgetWithRole(static_cast<QWidget*>(object), found->second);
}

}  // namespace

QIcon SuiteIcon() {
  // Drawn once: the program and each of its windows set it, and drawing its seven sizes takes
  // about a millisecond. Never destroyed, since it may outlive the application object.
  static const QIcon* const drawn = [] {
    auto* icon = new QIcon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
      QPixmap pixmap(size, size);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      PaintSuiteIcon(painter, size);
      painter.end();
      icon->addPixmap(pixmap);
    }
    return icon;
  }();
  return *drawn;
}

Answer ShowMessage(QWidget* parent, const QString& title, const QString& text, Buttons buttons,
                   Icon icon, const QString& detail, std::optional<Answer> escape_answer) {
  MessageBox box(parent);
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
      escape_answer = Answer::kOk;
      break;
    case Buttons::kOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case Buttons::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
  }
  box.SetEscape(escape_answer ? box.button(ButtonOf(*escape_answer)) : nullptr);
  box.SetMinimumWidth(CaptionWidth(box, title));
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

QString ForDisplayLine(const std::string& bytes) {
  // Marks that the usual fonts hold (the Unicode symbols for control characters are missing
  // from most): a line break as an arrow to the next line, a carriage return as the return
  // symbol, a tab as an arrow to a stop, any other control character as the replacement mark.
  constexpr char16_t kLineBreakMark = 0x21B5;
  constexpr char16_t kReturnMark = 0x23CE;
  constexpr char16_t kTabMark = 0x21E5;
  QString text = ForDisplay(bytes);
  for (QChar& c : text) {
    const char16_t code = c.unicode();
    if (code == u'\n' || code == 0x85 || code == QChar::LineSeparator ||
        code == QChar::ParagraphSeparator) {
      c = QChar(kLineBreakMark);
    } else if (code == u'\r') {
      c = QChar(kReturnMark);
    } else if (code == u'\t') {
      c = QChar(kTabMark);
    } else if (code < 0x20 || code == 0x7F) {
      c = QChar::ReplacementCharacter;
    }
  }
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

void TabInDrawingOrder(QWidget* window) {
  // Every layout from the window down, each placing the controls of the one it lies in (a
  // window not yet shown has laid out nothing).
  if (window->layout() != nullptr) window->layout()->activate();
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (widget->layout() != nullptr) widget->layout()->activate();
  }
  struct Place {
    QWidget* widget;
    QRect rect;  // in window's coordinates
  };
  std::vector<Place> places;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    // A control that takes the focus for another (a spin box's text) goes with that one.
    if (!(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy() != nullptr ||
        widget->isWindow() || widget->window() != window) {
      continue;
    }
    places.push_back({widget, QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())});
  }
  std::stable_sort(places.begin(), places.end(),
                   [](const Place& a, const Place& b) { return a.rect.top() < b.rect.top(); });
  // Rows: a control whose middle lies beside the first control of the row belongs to it.
  std::vector<Place> order;
  for (size_t first = 0; first < places.size();) {
    size_t end = first + 1;
    while (end < places.size() && places[end].rect.center().y() <= places[first].rect.bottom()) {
      ++end;
    }
    std::stable_sort(places.begin() + static_cast<std::ptrdiff_t>(first),
                     places.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const Place& a, const Place& b) { return a.rect.left() < b.rect.left(); });
    order.insert(order.end(), places.begin() + static_cast<std::ptrdiff_t>(first),
                 places.begin() + static_cast<std::ptrdiff_t>(end));
    first = end;
  }
  for (size_t i = 1; i < order.size(); ++i) {
    QWidget::setTabOrder(order[i - 1].widget, order[i].widget);
  }
}

void FitOnScreen(QWidget* window, QSize wanted) {
  const QScreen* screen = window->screen();
  if (screen == nullptr) {
    window->resize(wanted);
    return;
  }
  // The frame is not known before the window is shown: room for a title bar of two lines of
  // text and for borders of a character.
  const QFontMetrics metrics = window->fontMetrics();
  const QSize frame(2 * metrics.averageCharWidth(),
                    2 * metrics.height() + metrics.averageCharWidth());
  window->resize(wanted.boundedTo(screen->availableGeometry().size() - frame)
                     .expandedTo(window->minimumSizeHint()));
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
