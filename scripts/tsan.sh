#!/usr/bin/env bash
# Builds the Qt-free part of the suite with ThreadSanitizer into build-tsan/ and runs its tests
# there: the engine's and the faults' tests drive the listing workers, and any data race fails
# the test that met it, and so this script.
set -euo pipefail
cd "$(dirname "$0")/.."
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=thread"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
  -DKESTRAND_WERROR=ON -DKESTRAND_WITH_QT=OFF -DCMAKE_CXX_FLAGS="$flags" >/dev/null
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
cmake --build build-tsan
ctest --test-dir build-tsan --output-on-failure --timeout 600 -j "$(nproc)"
