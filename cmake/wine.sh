#!/usr/bin/env bash
# Runs Windows programs of the cross build under wine, in a prefix of the build folder.
# Usage: wine.sh PREFIX start          start wine's server and services, detached
#        wine.sh PREFIX run PROGRAM... start them when needed, then run PROGRAM
#        wine.sh PREFIX stop           end the server of PREFIX and its services
# KESTRAND_WINE_DLL_DIRS, when set, holds Linux folders (":" between them) where PROGRAM's DLLs
# are found (Qt's and the mingw runtime's), searched after its own folder.
#
# Wine's server and background services must never inherit the caller's output: ctest and
# ninja wait for the end of that output, so each test would take seconds, and a persistent
# server whose services inherited it would hang them. So they are started here first, with
# their output detached, and every later program connects to them.
set -euo pipefail

prefix=$1
command=$2
shift 2

export WINEPREFIX=$prefix
# Wine's own errors stay on: they are what says why a program could not start at all.
export WINEDEBUG=fixme-all
export LANG=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko prompt when the prefix is made
unset DISPLAY
wine64=/usr/lib/wine/wine64
# The server outlives its last program by this many seconds (the stop command ends it sooner).
persist_seconds=60
test_drive_marker=kestrand-test-drive.txt

start() {
  mkdir -p "$prefix"  # wineserver runs inside it; wineboot fills an empty one
  # One starter at a time; the lock's descriptor is closed for everything started here, or the
  # server would hold the lock for its whole life.
  exec 9>"$prefix.lock"
  flock 9
  local status=0
  wineserver "-p$persist_seconds" </dev/null >/dev/null 2>&1 9>&- || status=$?
  case $status in
    0) "$wine64" wineboot </dev/null >/dev/null 2>&1 9>&- ;;  # a new server: boot the services
    2) ;;                                                      # already running
    *) echo "wine.sh: wineserver failed to start (status $status)" >&2; exit 1 ;;
  esac
  # Drive T: is a folder of the prefix that tests may fill, for walks over a drive's root.
  if [ ! -e "$prefix/dosdevices/t:" ]; then
    mkdir -p "$prefix/test-drive"
    echo "a drive root for the tests" >"$prefix/test-drive/$test_drive_marker"
    ln -s ../test-drive "$prefix/dosdevices/t:"
  fi
  exec 9>&-
}

# The Linux folders of KESTRAND_WINE_DLL_DIRS as wine's search path (drive Z: is "/").
dll_search_path() {
  local dirs=() dir
  IFS=: read -r -a dirs <<<"$KESTRAND_WINE_DLL_DIRS"
  local path=
  for dir in "${dirs[@]}"; do
    [ -n "$dir" ] && path+="${path:+;}Z:${dir//\//\\}"
  done
  printf '%s' "$path"
}

case $command in
  start) start ;;
  run)
    start
    if [ -n "${KESTRAND_WINE_DLL_DIRS:-}" ]; then
      export WINEPATH
      WINEPATH=$(dll_search_path)${WINEPATH:+;$WINEPATH}
    fi
    exec "$wine64" "$@"
    ;;
  stop) wineserver -k 2>/dev/null || true ;;
  *) echo "wine.sh: unknown command $command" >&2; exit 2 ;;
esac
