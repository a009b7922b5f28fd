#!/usr/bin/env bash
# Cross-builds the suite for Windows with mingw-w64 into build-windows/; its tests run under
# wine:
#   ctest --test-dir build-windows --output-on-failure --timeout 60
# With the Qt for mingw-w64 that scripts/build-windows-qt.sh builds (and only then), the build
# holds the three programs, their window tests and the portable zip
# dist/kestrand-<version>-windows-x86_64.zip; without it, the Qt-free part (common, platform,
# engine and their tests). This script never builds Qt itself.
set -euo pipefail
cd "$(dirname "$0")/.."

qt=$(bash scripts/build-windows-qt.sh --check 2>/dev/null || true)
if [ -n "$qt" ]; then
  qt_options=(-DKESTRAND_WITH_QT=ON "-DKESTRAND_WINDOWS_QT=$qt")
else
  qt_options=(-DKESTRAND_WITH_QT=OFF -DKESTRAND_WINDOWS_QT=)
  echo "build-windows: no Qt for mingw-w64 is built (or it is out of date): the programs, their" \
    "window tests and the zip are left out; scripts/build-windows-qt.sh builds it"
fi
# A build folder made with or without Qt links its programs otherwise (static without Qt): a
# change of that starts it afresh.
fresh=()
if [ -f build-windows/CMakeCache.txt ] &&
  ! grep -qx "KESTRAND_WINDOWS_QT:[A-Z]*=$qt" build-windows/CMakeCache.txt; then
  fresh=(--fresh)
fi
# Of the configure output only what the Windows build leaves out, and why.
cmake "${fresh[@]}" -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTRAND_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" "${qt_options[@]}" |
  { grep "left out of the Windows build" || true; }
cmake --build build-windows
if [ -n "$qt" ]; then
  cmake --build build-windows --target windows_zip | { grep "made .*\.zip" || true; }
fi
# The build lists the tests by running the programs under wine: end the wine it started.
bash cmake/wine.sh "$PWD/build-windows/wine-prefix" stop
