#!/usr/bin/env bash
# Builds the suite and the benchmarks, installs the peers that are missing (rsync, unison,
# FreeFileSync, Xvfb) and times kestrand beside them; prints one table.
# Usage: bench/run.sh [--quick] [bench_driver options...]
#   --quick   10,000 files, 16 MiB files, 100,000 skip lines, 20,000 files for memory, a STOP in
#             a 512 MiB file, 3 runs
# Other options go to build/bench/bench_driver (--files N, --runs N, --cases abcdms, --work DIR,
# --keep ...); the default work folder is /var/tmp/kestrand-bench, on the disk.
set -euo pipefail
cd "$(dirname "$0")/.."

args=()
sshfs_args=()
if [ "${1:-}" = "--quick" ]; then
  shift
  sshfs_args=(--files 1000 --runs 1)
  args=(--files 10000 --big-mib 16 --skip-lines 100000 --memory-files 20000 --stop-mib 512
        --runs 3)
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

build/bench/bench_driver --program "$PWD/build/program" --tools "$PWD/build/bench" \
  "${display_args[@]}" "${args[@]}" "$@"

# The main window: ticking a selection of 20,000 lines at once, and what it costs an update's
# calls (a line every 13 files of 200,000) against a window that draws nothing.
QT_QPA_PLATFORM=offscreen build/bench/window_tick 20000
QT_QPA_PLATFORM=offscreen build/bench/window_update "$PWD/build/program"

# A network folder: the first copy into a folder on a local sshfs mount, and nothing to do.
bash bench/sshfs.sh "${sshfs_args[@]}"
