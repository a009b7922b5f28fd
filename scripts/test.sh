#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: first the Linux build, then the
# Qt-free part built for Windows and tested under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  mingw-w64-x86-64-dev wine64 wine fonts-wine
bash scripts/build.sh
# The Qt-free tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and under
# ThreadSanitizer (the listing workers), then each fuzz target for a bounded time.
bash scripts/sanitize.sh
bash scripts/tsan.sh
bash scripts/fuzz.sh 30
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --timeout 300 -j "$(nproc)"

# Wine's server runs on after a failed or interrupted run unless it is ended here.
trap 'bash cmake/wine.sh "$PWD/build-windows/wine-prefix" stop' EXIT
# With the Qt for mingw-w64 in its cache, the Windows build has the three programs, their window
# tests and the zip's smoke runs as well; this script never builds that Qt itself.
bash scripts/build-windows.sh
ctest --test-dir build-windows --output-on-failure --timeout 60 -j "$(nproc)"
if ! bash scripts/build-windows-qt.sh --check >/dev/null 2>&1; then
  echo "test.sh: SKIPPED the Windows window tests and the smoke runs of the Windows zip: no Qt" \
    "for mingw-w64 is built. Build it once with scripts/build-windows-qt.sh (about 6 minutes on" \
    "15 cores), then run this again."
fi
