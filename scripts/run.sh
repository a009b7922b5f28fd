#!/usr/bin/env bash
# Sets up what is missing, builds, installs kestrand, quandrel and options with the read-me and
# the search clip into one program folder (build/run/), prepares a demo pair there on its
# first use, and starts kestrand in it.
#
# The demo: build/demo/Folder A and build/demo/Folder B differ in missing files, a missing
# subtree on each side and newer files; comp.dat names them; options.dat turns the three
# transfers and the update log on. The first Pre-Scan therefore lists real pending actions.
# Remove build/run/comp.dat to have the demo made afresh.
#
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY set, and no Qt platform chosen by hand
# in QT_QPA_PLATFORM), kestrand runs on a virtual display of its own, Xvfb, which is ended when
# kestrand ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh shared-mime-info

# Where the window goes, decided before the build, so that a display that cannot be reached is
# said at once.
virtual_display=false
if [ -n "${QT_QPA_PLATFORM:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  :
elif [ -n "${DISPLAY:-}" ]; then
  if ! xdpyinfo >/dev/null 2>&1; then
    echo "run: the display $DISPLAY (DISPLAY) cannot be reached; start run.sh from a desktop" \
      "session, or without DISPLAY to have it start a virtual display" >&2
    exit 2
  fi
else
  virtual_display=true
fi

bash scripts/build.sh

built="$root/build/program"
program_folder="$root/build/run"
demo="$root/build/demo"

# Install: the programs and their files side by side in one folder. Each is copied beside its
# old copy and renamed over it, so that a program still running from there keeps its old file
# (writing into a running program fails with "Text file busy").
mkdir -p "$program_folder"
if [ ! -x "$built/kestrand" ]; then
  echo "run: the build did not make $built/kestrand" >&2
  exit 1
fi
for file in kestrand quandrel options information.txt findfile.avi; do
  if [ -e "$built/$file" ]; then
    cp -p "$built/$file" "$program_folder/.$file.new"
    mv -f "$program_folder/.$file.new" "$program_folder/$file"
  else
    echo "run: $file was not built; its part of the suite is left out"
  fi
done

# One record of a record file: the text's length as two bytes (little-endian), the text, and
# zero bytes up to 128 in all.
record() {
  local text=$1 length
  length=$(printf '%s' "$text" | LC_ALL=C wc -c)
  if [ "$length" -gt 126 ]; then
    echo "run: \"$text\" is longer than the 126 bytes a record holds;" \
      "clone the project to a shorter path" >&2
    exit 1
  fi
  printf "\\x$(printf %02x $((length % 256)))\\x$(printf %02x $((length / 256)))"
  printf '%s' "$text"
  head -c $((126 - length)) /dev/zero
}

# A file with its content and its modification time.
sample() {
  mkdir -p "$(dirname "$1")"
  printf '%s\n' "$2" >"$1"
  touch -d "$3" "$1"
}

if [ ! -e "$program_folder/comp.dat" ]; then
  echo "run: preparing the demo in $demo"
  rm -rf "$demo"
  a="$demo/Folder A"
  b="$demo/Folder B"
  # The same on both sides.
  sample "$a/readme.txt" "The same on both sides." "2024-03-01 09:00"
  sample "$b/readme.txt" "The same on both sides." "2024-03-01 09:00"
  # Newer in A, and newer in B.
  sample "$a/Reports/summary 2024.txt" "Figures as revised on Friday." "2024-06-14 17:30"
  sample "$b/Reports/summary 2024.txt" "Figures as first written." "2024-06-10 08:15"
  sample "$a/todo.txt" "Buy stamps." "2024-05-01 12:00"
  sample "$b/todo.txt" "Buy stamps. Call the plumber." "2024-05-20 19:45"
  # Missing files on each side.
  sample "$a/Reports/notes.txt" "Only in folder A." "2024-06-12 11:00"
  sample "$b/budget.txt" "Only in folder B." "2024-04-02 10:00"
  # A missing subtree on each side.
  sample "$a/Photos/list.txt" "Pictures of the summer." "2024-07-01 10:00"
  sample "$a/Photos/Holiday/beach.txt" "A day at the sea." "2024-07-02 16:20"
  sample "$b/Letters/letter to the bank.txt" "Dear Sir or Madam," "2024-02-11 14:00"

  mkdir -p "$program_folder/LOG"
  { record "$a"; record "$b"; } >"$program_folder/comp.dat.new"
  # AutoRun off; the three transfers on; a margin of 1 minute; the log on; record 7 left empty,
  # so that the read-me is shown at the first start.
  {
    record "FALSE"; record "TRUE"; record "TRUE"; record "TRUE"; record "1"; record "TRUE"
    record ""
  } >"$program_folder/options.dat"
  : >"$program_folder/skip.dat"
  mv "$program_folder/comp.dat.new" "$program_folder/comp.dat"
fi

cd "$program_folder"
if ! $virtual_display; then
  exec "$program_folder/kestrand"
fi

# A virtual display: Xvfb chooses a free display number and writes it to the pipe when it is
# ready (or closes the pipe when it cannot start).
xvfb_log="$root/build/run-xvfb.log"
pipe_folder=$(mktemp -d)
mkfifo "$pipe_folder/ready"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$pipe_folder/ready" >"$xvfb_log" 2>&1 &
xvfb=$!
# Ended, and waited for, when this script ends: nothing of it is left behind.
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
number=
read -r number <"$pipe_folder/ready" || true
rm -r "$pipe_folder"
if [ -z "$number" ]; then
  echo "run: no display is available, and the virtual display (Xvfb) did not start:" >&2
  tail -n 5 "$xvfb_log" >&2
  exit 2
fi
export DISPLAY=":$number"
cat <<EOF
run: no display is available (neither DISPLAY nor WAYLAND_DISPLAY is set), so kestrand runs on
a virtual display of its own, $DISPLAY (Xvfb, process $xvfb), which no screen shows. Both end when
kestrand ends (Ctrl+C ends it). To see the window, start run.sh from a desktop session, or over
ssh -X. Everything is built and installed in $program_folder.
EOF
status=0
"$program_folder/kestrand" || status=$?
exit "$status"
