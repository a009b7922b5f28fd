#!/usr/bin/env bash
# Builds the Qt-free part of the suite (platform, common, engine and their tests) with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs its tests there;
# any sanitizer report fails the test that caused it, and so this script.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizer-options.sh

flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
  -DKESTRAND_WERROR=ON -DKESTRAND_WITH_QT=OFF -DCMAKE_CXX_FLAGS="$flags" >/dev/null
# The build lists each test program's tests by running it: no leak check there yet.
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --build build-asan
sanitizer_options build-asan/tests/format_tests --gtest_list_tests
ctest --test-dir build-asan --output-on-failure --timeout 300 -j "$(nproc)"
