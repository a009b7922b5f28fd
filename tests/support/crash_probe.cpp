// A program that crashes on purpose: its test passes only when the crash guard turns the crash
// into a failing exit code.
#include <cstdio>

int main() {
  std::fputs("crash_probe: writing through a null pointer\n", stderr);
  // Both volatile: the compiler can neither see that the pointer is null nor drop the store.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
