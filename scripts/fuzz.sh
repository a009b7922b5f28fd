#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on, every library instrumented) into build-fuzz/ and runs each for a
# bounded time, side by side. A crash, a failed check or a sanitizer report fails the script.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   SECONDS per target, 30 by default; TARGET e.g. number_rule (all of fuzz/*_fuzzer.cpp when
#   none is named). A longer run by hand: scripts/fuzz.sh 3600 record_file
# The committed corpus fuzz/corpus/TARGET/ is only read; what a run finds goes to the scratch
# corpus build-fuzz/corpus/TARGET/, and an input that fails to build-fuzz/artifacts/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang libclang-rt-14-dev
source scripts/sanitizer-options.sh

seconds=${1:-30}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzzer.cpp; do
    name=${source##*/}
    targets+=("${name%_fuzzer.cpp}")
  done
fi

flags="-g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined"
flags+=" -fno-sanitize-recover=all"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTRAND_WERROR=ON -DKESTRAND_WITH_QT=OFF -DKESTRAND_WITH_TESTS=OFF -DKESTRAND_WITH_FUZZERS=ON \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build build-fuzz --target fuzzers
# An empty folder for the leak check's run, and the folder of the targets' scratch files.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sanitizer_options "build-fuzz/fuzz/${targets[0]}_fuzzer" -runs=0 -artifact_prefix="$scratch/" \
  "$scratch"

run_one() {
  local target=$1 status=0
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
                 -detect_leaks="$LEAK_DETECTION" -print_final_stats=1
                 -artifact_prefix="build-fuzz/artifacts/$target/")
  [ -f "fuzz/dict/$target.dict" ] && options+=(-dict="fuzz/dict/$target.dict")
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/artifacts/$target"
  # New inputs go to the first corpus folder only: the scratch one.
  TMPDIR=$scratch timeout $((seconds + 120)) "build-fuzz/fuzz/${target}_fuzzer" "${options[@]}" \
    "build-fuzz/corpus/$target" "fuzz/corpus/$target" >"build-fuzz/logs/$target.log" 2>&1 ||
    status=$?
  echo "$status" >"build-fuzz/logs/$target.status"
}

mkdir -p build-fuzz/logs
rm -f build-fuzz/logs/*.status
jobs_at_once=$(nproc)
echo "fuzz: ${targets[*]} for ${seconds} s each, up to ${jobs_at_once} at once"
for target in "${targets[@]}"; do
  [ -f "fuzz/${target}_fuzzer.cpp" ] || { echo "fuzz: no target $target"; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do wait -n || true; done
  run_one "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  log=build-fuzz/logs/$target.log
  if [ "$(cat "build-fuzz/logs/$target.status")" = 0 ]; then
    echo "fuzz: $target: $(grep -E '^#[0-9]+.*DONE' "$log" | tail -1)"
  else
    failed=1
    echo "fuzz: $target FAILED (log $log; the input is kept in build-fuzz/artifacts/$target/," \
      "build-fuzz/fuzz/${target}_fuzzer FILE repeats it):"
    # The report from its first line, without the shadow memory dump.
    awk '/ERROR|check failed|runtime error|deadly signal|timeout|out-of-memory/ { shown = 1 }
         shown && !/^ *0x[0-9a-f]+:|^Shadow|^  [A-Z][a-z]/' "$log" | head -80
  fi
done
exit $failed
