// The POSIX side of the desktop: text of byte strings in UTF-8, and opening files and folders
// through the desktop's own rules (GIO where the build has it).
#include "platform/qt/desktop.h"

// GIO's headers use "signals" as a name, which Qt defines as a keyword.
#ifdef KESTRAND_HAVE_GIO
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <dlfcn.h>
#endif

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

namespace kestrand::desktop {
namespace {

// The file URL of path, built from its bytes, so that a name that is not UTF-8 still names it.
QByteArray FileUrl(const std::string& path) {
  QByteArray bytes = QByteArray::fromStdString(path);
  if (!bytes.startsWith('/')) {
    bytes = QFile::encodeName(QFileInfo(QFile::decodeName(bytes)).absoluteFilePath());
  }
  return "file://" + bytes.toPercentEncoding("/");
}

}  // namespace

QString ForDisplay(const std::string& bytes) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(view);
  if (utf8.hasError()) text = QString::fromLatin1(view);
  return text;
}

#ifdef KESTRAND_HAVE_GIO
namespace {

// The two functions of GIO used here, from the library opened at the first use rather than at
// every start (both null when it cannot be opened).
struct Gio {
  decltype(&g_app_info_launch_default_for_uri) launch_default_for_uri = nullptr;
  decltype(&g_error_free) error_free = nullptr;
};

const Gio& OpenGio() {
  static const Gio gio = [] {
    Gio found;
    if (void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL)) {
      found.launch_default_for_uri = reinterpret_cast<decltype(found.launch_default_for_uri)>(
          dlsym(library, "g_app_info_launch_default_for_uri"));
      found.error_free =
          reinterpret_cast<decltype(found.error_free)>(dlsym(library, "g_error_free"));
    }
    if (found.launch_default_for_uri == nullptr || found.error_free == nullptr) return Gio{};
    return found;
  }();
  return gio;
}

}  // namespace
#endif

bool OpenWithDesktop(const std::string& path, QString* error) {
  const QByteArray url = FileUrl(path);
#ifdef KESTRAND_HAVE_GIO
  // GIO finds the default program as the desktop does (its mimeapps.list and .desktop files),
  // starts it with the path as one argument and no shell, and says why when it cannot: what
  // xdg-open would print on the terminal instead.
  if (const Gio& gio = OpenGio(); gio.launch_default_for_uri != nullptr) {
    GError* failure = nullptr;
    if (gio.launch_default_for_uri(url.constData(), nullptr, &failure)) return true;
    if (error != nullptr) {
      *error = failure != nullptr ? QString::fromUtf8(failure->message)
                                  : QStringLiteral("The desktop gave no reason.");
    }
    if (failure != nullptr) gio.error_free(failure);
    return false;
  }
#endif
  if (QDesktopServices::openUrl(QUrl::fromEncoded(url, QUrl::StrictMode))) return true;
  if (error != nullptr) *error = QStringLiteral("The desktop has no program that opens it.");
  return false;
}

bool OpenReadme(const std::string& path, QString* error) { return OpenWithDesktop(path, error); }

bool OpenFolder(const std::string& path, QString* error) { return OpenWithDesktop(path, error); }

}  // namespace kestrand::desktop
