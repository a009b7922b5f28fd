// ANSI <-> wide conversion, Win32 path forms and system messages.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include "platform/windows_text.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace kestrand::windows {
namespace {

constexpr std::wstring_view kVerbatim = L"\\\\?\\";
constexpr std::wstring_view kVerbatimUnc = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";
// Plain paths from this length on need the "\\?\" form (CreateDirectoryW stops at
// MAX_PATH - 12, room for an 8.3 name).
constexpr size_t kLongPath = MAX_PATH - 12;

bool IsSeparator(wchar_t c) { return c == L'\\'; }

bool IsDriveAbsolute(std::wstring_view path) {
  return path.size() >= 3 &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
         path[1] == L':' && IsSeparator(path[2]);
}

bool IsUnc(std::wstring_view path) {
  return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]);
}

// True when every part after the root is a real name: no ".", "..", or empty part (two
// separators in a row); one trailing separator is allowed. Such a path means the same in the
// "\\?\" form, where the system no longer resolves those parts.
bool HasOnlyNames(std::wstring_view rest) {
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find(L'\\', start);
    if (end == std::wstring_view::npos) end = rest.size();
    const std::wstring_view part = rest.substr(start, end - start);
    if (part.empty() || part == L"." || part == L"..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() >= INT_MAX) throw std::length_error("text too long for the system");
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), needed);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  if (text.size() >= INT_MAX / 4) throw std::length_error("text too long for the system");
  const int length = static_cast<int>(text.size());
  // UTF-8 as the ANSI code page writes every character; the others must not pick a look-alike.
  const DWORD flags = ::GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int needed =
      ::WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string narrow(static_cast<size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_ACP, flags, text.data(), length, narrow.data(), needed, nullptr,
                        nullptr);
  return narrow;
}

std::wstring WidePath(std::string_view path) {
  std::wstring wide = Widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  const std::wstring_view view = wide;
  if (view.substr(0, kVerbatim.size()) == kVerbatim || view.substr(0, kDevice.size()) == kDevice) {
    return wide;
  }
  // A bare drive ("D:") is its root, as the pair walk means it (a pass cuts "D:\" down to "D:"),
  // never the drive's current folder.
  if (view.size() == 2 && view[1] == L':') return std::wstring(kVerbatim) + wide + L'\\';
  if (IsDriveAbsolute(view) && HasOnlyNames(view.substr(3))) {
    return std::wstring(kVerbatim) + wide;
  }
  if (IsUnc(view) && HasOnlyNames(view.substr(2))) {
    return std::wstring(kVerbatimUnc) + wide.substr(2);
  }
  if (wide.size() < kLongPath) return wide;
  // A long path that the system must resolve first (relative, or with "." or ".." parts).
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return wide;
  full.resize(got);
  if (IsDriveAbsolute(full)) return std::wstring(kVerbatim) + full;
  if (IsUnc(full)) return std::wstring(kVerbatimUnc) + full.substr(2);
  return full;
}

std::wstring PlainPath(std::wstring_view path) {
  if (path.substr(0, kVerbatimUnc.size()) == kVerbatimUnc) {
    return L"\\\\" + std::wstring(path.substr(kVerbatimUnc.size()));
  }
  if (path.substr(0, kVerbatim.size()) == kVerbatim) {
    return std::wstring(path.substr(kVerbatim.size()));
  }
  return std::wstring(path);
}

std::string SystemMessage(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "Error " + std::to_string(code);
  return Narrow(text);
}

}  // namespace kestrand::windows
