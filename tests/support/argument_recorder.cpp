// A stand-in for a program that a test starts (Windows): appends to started.txt beside it, in
// UTF-8, a line with its name (without ".exe"), the number of its arguments and its working
// folder, then each argument on a line of its own, as the C runtime splits its command line.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(needed > 0 ? needed : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), needed, nullptr, nullptr);
  bytes.resize(bytes.size() - 1);
  return bytes;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return 2;
  wchar_t program[32768];
  const DWORD length = ::GetModuleFileNameW(nullptr, program, 32768);
  if (length == 0 || length >= 32768) return 2;
  const std::wstring path(program, length);
  const size_t name_at = path.find_last_of(L'\\') + 1;
  std::wstring name = path.substr(name_at);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, L".exe") == 0)
    name.resize(name.size() - 4);
  const std::wstring record = path.substr(0, name_at) + L"started.txt";
  wchar_t folder[32768];
  const DWORD folder_length = ::GetCurrentDirectoryW(32768, folder);
  if (folder_length == 0 || folder_length >= 32768) return 2;
  std::string text = Utf8(name.c_str()) + " " + std::to_string(count - 1) + " " +
                     Utf8(std::wstring(folder, folder_length).c_str()) + "\n";
  for (int i = 1; i < count; ++i) text += Utf8(arguments[i]) + "\n";
  const HANDLE file = ::CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok ? 0 : 4;
}
