#!/usr/bin/env bash
# Builds the suite and the benchmarks, installs the peers that are missing (rsync, unison,
# FreeFileSync, Xvfb, strace) and times kestrand beside them; prints one table.
# Usage: bench/run.sh [--quick] [--readme] [bench_driver options...]
#   --quick   10,000 files, a first sync of 20,000, 16 MiB files, 100,000 skip lines, 20,000
#             files for memory, a STOP in a 512 MiB file, 3 runs, no system calls counted; the
#             ratios are shown, the targets that need the full sizes are not judged
#   --readme  puts the results into README.md, in place of the last ones (a full run: not with
#             --quick)
# Other options go to build/bench/bench_driver (--files N, --runs N, --cases abfcdms, --work DIR,
# --before DIR, --keep ...; build/bench/bench_driver --help lists them); the default work folder
# is /var/tmp/kestrand-bench, on the disk.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

args=()
sshfs_args=()
readme=false
while [ $# -gt 0 ]; do
  case "$1" in
    --quick)
      args+=(--quick --files 10000 --first-sync-files 20000 --big-mib 16 --skip-lines 100000
             --memory-files 20000 --stop-mib 512 --runs 3 --counted "")
      sshfs_args=(--files 1000 --runs 1)
      ;;
    --readme) readme=true ;;
    *) break ;;
  esac
  shift
done
if $readme && [[ " ${args[*]:-} " == *" --quick "* ]]; then
  echo "bench/run.sh: --readme takes a full run, not --quick" >&2
  exit 2
fi

bash scripts/setup.sh rsync unison freefilesync xvfb time sshfs openssh-server strace
bash scripts/build.sh

# FreeFileSync is a GUI program even in batch mode: it gets a display of its own.
xvfb_pid=""
display_args=()
if command -v FreeFileSync >/dev/null && command -v Xvfb >/dev/null; then
  display=""
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      display=":$n"
      break
    fi
  done
  if [ -n "$display" ]; then
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
    sleep 1
    display_args=(--display "$display")
  fi
fi

results=build/bench/results.md
{
  build/bench/bench_driver --program "$PWD/build/program" --tools "$PWD/build/bench" \
    "${display_args[@]}" "${args[@]}" "$@"

  # The main window: ticking a selection of 20,000 lines at once, and what it costs an update's
  # calls (a line every 13 files of 200,000) against a window that draws nothing.
  echo
  echo "The main window's own figures from the same run:"
  QT_QPA_PLATFORM=offscreen build/bench/window_tick 20000 | sed 's/^/- /'
  QT_QPA_PLATFORM=offscreen build/bench/window_update "$PWD/build/program" |
    sed 's/^/- window_update: /'

  # A network folder: the first copy into a folder on a local sshfs mount, and nothing to do.
  bash bench/sshfs.sh "${sshfs_args[@]}"
  took=$(($(date +%s) - started))
  echo
  echo "bench/run.sh took $((took / 60)) min $((took % 60)) s, the build included."
} | tee "$results"

if $readme; then
  # The block between the two marks in README.md becomes this run's results.
  awk -v results="$results" '
    /^<!-- bench results: begin -->$/ {
      print
      while ((getline line < results) > 0) print line
      skipping = 1
      next
    }
    /^<!-- bench results: end -->$/ { skipping = 0 }
    !skipping { print }
  ' README.md > README.md.new
  mv README.md.new README.md
  echo "bench/run.sh: README.md holds this run's results"
fi
