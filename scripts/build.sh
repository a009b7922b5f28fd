#!/usr/bin/env bash
# Configures and builds the suite into build/ (the programs land in build/program/).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAND_WERROR=ON >/dev/null
cmake --build build
