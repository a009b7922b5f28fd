// What the fuzz targets share: a check that stops the run with a message (libFuzzer keeps the
// input that made it fail), and a scratch file for the readers that take a path.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kestrand::fuzz {

// Aborts with what and where when condition is false; abort() is what libFuzzer records as a
// crash.
#define FUZZ_CHECK(condition, what)                                                          \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #condition, \
                   std::string(what).c_str());                                               \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

// A file in a folder of its own under $TMPDIR (or /tmp), made on the first call and removed at
// exit; every call returns the same path. Aborts when the folder cannot be made.
const std::string& ScratchFile();

// Replaces the content of path with bytes. Aborts on failure.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// The whole content of the file at path. Aborts on failure.
std::string ReadWholeFile(const std::string& path);

// bytes with the characters that cannot be printed as \xNN, for messages.
std::string Escaped(std::string_view bytes);

}  // namespace kestrand::fuzz
