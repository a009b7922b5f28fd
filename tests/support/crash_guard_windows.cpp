// Linked into every Windows test program: a crash (an access violation, a stack overflow, any
// unhandled structured exception) ends the process at once with a failing exit code. Without
// it, wine's crash handling can let a crashed test program end with exit code 0.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

namespace {

// Exit codes reach the caller cut to 8 bits: this one survives that and is never 0.
constexpr UINT kCrashExitCode = 0xC5;

LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception) {
  // Formatted by hand into a fixed buffer and written directly: the heap may be broken.
  static char text[] = "\ncrash: unhandled exception 0x00000000, test program ended\n";
  const DWORD code = exception != nullptr && exception->ExceptionRecord != nullptr
                         ? exception->ExceptionRecord->ExceptionCode
                         : 0;
  char* digits = std::strstr(text, "0x") + 2;
  for (int i = 0; i < 8; ++i) digits[i] = "0123456789abcdef"[(code >> (28 - 4 * i)) & 0xF];
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, nullptr);
  ::TerminateProcess(::GetCurrentProcess(), kCrashExitCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Installed before main, after the C runtime has installed its own filter.
const bool installed = [] {
  ::SetUnhandledExceptionFilter(EndOnCrash);
  return true;
}();

}  // namespace
