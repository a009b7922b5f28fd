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
bash scripts/build-windows.sh
ctest --test-dir build-windows --output-on-failure --timeout 180 -j "$(nproc)"
