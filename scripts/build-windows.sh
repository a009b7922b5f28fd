#!/usr/bin/env bash
# Cross-builds the Qt-free part of the suite (common, platform, engine and their tests) for
# Windows with mingw-w64 into build-windows/; its tests run under wine:
#   ctest --test-dir build-windows --output-on-failure --timeout 60
set -euo pipefail
cd "$(dirname "$0")/.."
# Of the configure output only what the Windows build leaves out, and why.
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRAND_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DKESTRAND_WITH_QT=OFF |
  { grep "left out of the Windows build" || true; }
cmake --build build-windows
# The build lists the tests by running the programs under wine: end the wine it started.
bash cmake/wine.sh "$PWD/build-windows/wine-prefix" stop
