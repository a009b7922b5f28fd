#!/usr/bin/env bash
# A user's first steps with one of the three programs, on a private X display under openbox,
# driven with the mouse and the keyboard (xdotool) and checked by the files the program writes.
#
# Usage: smoke.sh native PROGRAM_FOLDER WORK PROGRAM    a copy in WORK of the Linux programs
#                                                       of PROGRAM_FOLDER
#        smoke.sh wine ZIP WORK PROGRAM                 the Windows zip, unpacked into a fresh
#                                                       wine prefix in WORK, on Qt's windows
#                                                       platform
# PROGRAM is kestrand, quandrel or options. WORK is emptied first; it keeps the screenshots of
# the windows (PROGRAM-*.png) and the programs' output. Ends every process it started, by its
# process id; exits 77 (a skip) when the display cannot be started.
#
# kestrand: the first start makes LOG and nothing else; the second shows the read-me once (in
# Notepad under wine); then a Pre-Scan of a demo pair lists the expected pending actions (read
# back by ticking them all and "Always SKIP Checked Files", which writes them into skip.dat),
# "Reset", a second Pre-Scan and "Update Now" copy what was missing or older and write the
# expected update log. quandrel: a pair typed into the two boxes, "Add" and "Save List" write
# comp.dat; "View Contents of Targets" opens both folders (in Explorer under wine). options: a
# check box and OK change options.dat. The expected lines are those of expected-kestrand.txt,
# the same on both platforms but for the roots and the separator (and the order of a listing,
# which is the file system's own: lines are compared sorted).
set -uo pipefail

mode=$1
source_path=$(realpath "$2")
work=$(realpath -m "$3")
program=$4
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "smoke: FAILED: $*" >&2
  exit 1
}
step() { echo "smoke: $*"; }

for tool in Xvfb openbox xdotool xprop import; do
  command -v "$tool" >/dev/null || { echo "smoke: skipped: $tool is not installed"; exit 77; }
done

rm -rf "$work"
mkdir -p "$work"
pids=()
prefix=
# Ends what the run started; the wine prefix (some 700 MB) goes too, the screenshots and the
# programs' output stay.
cleanup() {
  if [ -n "$prefix" ]; then
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
    WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1
  fi
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "$prefix" ] && rm -rf "$prefix"
}
trap cleanup EXIT

# ---- The display ----
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "smoke: skipped: Xvfb did not start"; exit 77; }
export DISPLAY=:$(head -1 "$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# A window mapped while openbox starts can stay unmapped: the programs start once it runs.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
unset XDG_CURRENT_DESKTOP SESSION_MANAGER

# ---- The programs ----
if [ "$mode" = wine ]; then
  prefix=$work/prefix
  export WINEPREFIX=$prefix WINEDEBUG=${SMOKE_WINEDEBUG:--all} LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
  unset WINEPATH
  wine64=/usr/lib/wine/wine64
  # Wine's server and services never hold the caller's output (ctest waits for its end).
  wineserver -p60 </dev/null >/dev/null 2>&1
  "$wine64" wineboot </dev/null >"$work/wineboot.log" 2>&1 || fail "wineboot failed"
  # A crash ends the program instead of opening wine's crash dialog.
  "$wine64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1
  # Windows has Tahoma, the font of its dialogs (fonts-wine has wine's own).
  cp /usr/share/wine/fonts/*.ttf "$prefix/drive_c/windows/Fonts/" 2>/dev/null
  cmake -E make_directory "$prefix/drive_c/Program Files"
  (cd "$prefix/drive_c/Program Files" && cmake -E tar xf "$source_path") ||
    fail "cannot unpack $source_path"
  folder=$(find "$prefix/drive_c/Program Files" -maxdepth 1 -name 'kestrand-*' -type d | head -1)
  [ -n "$folder" ] || fail "the zip holds no kestrand-<version> folder"
  windows_folder="C:\\Program Files\\$(basename "$folder")"
  # The read-me has CR LF line ends, for Notepad.
  if grep -qv $'\r$' "$folder/information.txt"; then
    fail "information.txt in the zip has lines that do not end in CR LF"
  fi
  demo="$prefix/drive_c/kestrand demo"
  windows_demo='C:\kestrand demo'
  separator='\'
  program_path() { printf '%s\\%s.exe' "$windows_folder" "$1"; }
  start_program() {
    "$wine64" "$(program_path "$1")" </dev/null >>"$work/$1.out" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
  }
else
  # A program folder of its own, as a user's copy of the programs.
  folder=$work/programs
  mkdir -p "$folder"
  for file in kestrand quandrel options information.txt findfile.avi; do
    cp -p "$source_path/$file" "$folder/$file" || fail "$source_path has no $file"
  done
  demo=$work/demo
  windows_demo=$demo
  separator=/
  start_program() {
    QT_QPA_PLATFORM=xcb "$folder/$1" </dev/null >>"$work/$1.out" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
  }
fi
[ -x "$folder/kestrand" ] || [ -f "$folder/kestrand.exe" ] || fail "no programs in $folder"

# ---- Windows, mouse and keyboard ----
# The X window of the top-level window titled exactly $1, waited for up to 30 s.
window_of() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
gone() {
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
# Where the inside of the window starts in its X window: at its corner when openbox frames it;
# below the title bar and inside the border when wine draws the frame itself (the fixed frame of
# quandrel), found from the size of the inside, $2 x $3 twips. Sets inside_x and inside_y.
inside_x=0
inside_y=0
find_inside() {
  local width height
  eval "$(xdotool getwindowgeometry --shell "$1")"
  width=$(($2 / 15))
  height=$(($3 / 15))
  inside_x=$(((WIDTH - width) / 2))
  inside_y=$((HEIGHT - height - inside_x))
}
# Clicks the middle of a control placed at left, top, width, height twips in the window (96
# dots per inch: 15 twips a pixel).
click() {
  local window=$1 x=$(((${2} + ${4} / 2) / 15)) y=$(((${3} + ${5} / 2) / 15))
  xdotool mousemove --window "$window" $((inside_x + x)) $((inside_y + y)) click 1
}
keys() { xdotool key --clearmodifiers "$@"; }
# Types text into the focused box, replacing what it holds (the program takes the keys and the
# clicks after them in the order in which they were sent).
typed() {
  keys ctrl+a BackSpace
  xdotool type --delay 20 "$1"
}
# Closes a window as its frame's close button does (Alt+F4: openbox closes the active window,
# and wine a window that it frames itself).
close_window() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1
  keys alt+F4
}
shot() { import -silent -window root "$work/$program-$1.png"; }
# The number of colours that the window shows in the rectangle left, top, width, height
# (twips): 1 where it shows nothing but its background.
colours() {
  import -silent -window "$1" -crop "$(($4 / 15))x$(($5 / 15))+$(($2 / 15))+$(($3 / 15))" \
    +repage -format %k info:- 2>/dev/null
}
# Waits until a control is drawn in the rectangle ($2 to $5), or until it is blank ($6: blank).
drawn() {
  local want=${6:-drawn} count
  for _ in $(seq 300); do
    count=$(colours "$1" "$2" "$3" "$4" "$5")
    if [ -n "$count" ]; then
      [ "$want" = drawn ] && [ "$count" -gt 1 ] && return 0
      [ "$want" = blank ] && [ "$count" -eq 1 ] && return 0
    fi
    sleep 0.1
  done
  return 1
}
ended() {
  for _ in $(seq 300); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# ---- Record files (128-byte records: a 16-bit length, then the text) ----
write_records() {
  local file=$1 text
  shift
  : >"$file"
  for text in "$@"; do
    local length
    length=$(LC_ALL=C; echo ${#text})
    {
      printf "\\x$(printf %02x $((length % 256)))\\x$(printf %02x $((length / 256)))"
      printf '%s' "$text"
      head -c $((126 - length)) /dev/zero
    } >>"$file"
  done
}
read_record() {
  local length
  length=$(od -An -tu2 -j $((($2 - 1) * 128)) -N2 "$1" | tr -d ' ')
  dd if="$1" bs=1 skip=$((($2 - 1) * 128 + 2)) count="$length" 2>/dev/null
}

# The expected lines of a kind (pending, log-head, log, log-tail) with this platform's roots
# and separator, in the file's order.
expected() {
  sed -n "s/^$1: \?//p" "$here/expected-kestrand.txt" | while IFS= read -r line; do
    line=${line//\//$separator}
    line=${line//\{A\}/$windows_demo${separator}A}
    line=${line//\{B\}/$windows_demo${separator}B}
    printf '%s\n' "$line"
  done
}
compare() {
  if ! diff -u "$2" "$3" >"$work/$1.diff"; then
    cat "$work/$1.diff" >&2
    fail "$1: the lines differ from the expected ones"
  fi
}

# The demo pair: A and B differ by a file and a subtree that B lacks, a file newer in A, a file
# that A lacks; one file is the same on both sides.
make_demo() {
  rm -rf "$demo"
  mkdir -p "$demo/A/sub folder" "$demo/B"
  echo "only in A" >"$demo/A/only-in-a.txt"
  echo "in the subfolder" >"$demo/A/sub folder/inside.txt"
  echo "newer" >"$demo/A/newer in a.txt"
  echo "older" >"$demo/B/newer in a.txt"
  echo "same" >"$demo/A/same.txt"
  cp -p "$demo/A/same.txt" "$demo/B/same.txt"
  echo "only in B" >"$demo/B/only-in-b.txt"
  touch -d '2024-01-01 12:00:00' "$demo/B/newer in a.txt"
  touch -d '2024-06-01 12:00:00' "$demo/A/newer in a.txt"
}

# ---- kestrand ----
smoke_kestrand() {
  local title='Kestrand - Compare Folders' window
  step "first start: LOG is made, nothing else"
  start_program kestrand
  window=$(window_of "$title") || fail "no window titled \"$title\""
  shot first-start
  [ -d "$folder/LOG" ] || fail "the first start made no LOG folder"
  [ ! -e "$folder/options.dat" ] || fail "the first start read the options"
  close_window "$window"
  ended "$program_pid" || fail "kestrand did not end when its window was closed"

  step "second start: the read-me is shown once"
  start_program kestrand
  window=$(window_of "$title") || fail "no window at the second start"
  local reader
  if [ "$mode" = wine ]; then
    reader=$(window_of 'information.txt - Notepad') || fail "Notepad did not show the read-me"
    sleep 0.5
    shot readme
    close_window "$reader"
  fi
  [ "$(read_record "$folder/options.dat" 7)" = TRUE ] || fail "the read-me was not marked shown"
  close_window "$window"
  ended "$program_pid" || fail "kestrand did not end"

  step "Pre-Scan of the demo pair"
  make_demo
  write_records "$folder/options.dat" FALSE TRUE TRUE TRUE 0 TRUE TRUE
  write_records "$folder/comp.dat" "$windows_demo${separator}A" "$windows_demo${separator}B"
  start_program kestrand
  window=$(window_of "$title") || fail "no window at the third start"
  sleep 0.5
  shot idle
  # Reset (Command5) appears when the Pre-Scan has listed its actions: a strip of it that no
  # other control covers.
  local reset_strip=(200 660 1400 150)
  drawn "$window" "${reset_strip[@]}" blank || fail "Reset is shown before the Pre-Scan"
  click "$window" 120 240 1575 375  # Command1, "Pre-Scan"
  drawn "$window" "${reset_strip[@]}" || fail "the Pre-Scan did not end"
  shot pre-scan
  # Every pending action ticked, then made a permanent skip: skip.dat holds List2's lines.
  click "$window" 120 1080 11415 3885  # List2
  keys ctrl+a space
  click "$window" 1920 240 1575 735    # Command6, "Always SKIP Checked Files"
  window_of kestrand >/dev/null || fail "no message after Always SKIP Checked Files"
  keys Return
  gone kestrand || fail "the message was not closed by Enter"
  tr -d '\r' <"$folder/skip.dat" | LC_ALL=C sort >"$work/pending.txt"
  expected pending | LC_ALL=C sort >"$work/pending-expected.txt"
  compare pending "$work/pending-expected.txt" "$work/pending.txt"

  step "Reset, Pre-Scan again, Update Now"
  : >"$folder/skip.dat"
  click "$window" 120 600 1575 375     # Command5, "Reset"
  drawn "$window" "${reset_strip[@]}" blank || fail "Reset did not hide itself"
  click "$window" 120 240 1575 375     # "Pre-Scan"
  drawn "$window" "${reset_strip[@]}" || fail "the second Pre-Scan did not end"
  click "$window" 120 240 1575 375     # "Update Now"
  local box
  box=$(window_of kestrand) || fail "no message at the end of the update"
  sleep 0.3
  shot update
  keys Return
  gone kestrand || fail "the message was not closed by Enter"
  local log
  log=$(find "$folder/LOG" -name 'LOG-*.txt' | head -1)
  [ -n "$log" ] || fail "the update wrote no log"
  # The log's lines less its dates and times; its actions sorted, between its head and tail.
  tr -d '\r' <"$log" |
    sed -E 's/[0-9]{2}-[0-9]{2}-[0-9]{4}/DATE/g; s/[0-9]{2}:[0-9]{2}:[0-9]{2}/TIME/g' \
      >"$work/log-whole.txt"
  local head_lines tail_lines total
  head_lines=$(expected log-head | wc -l)
  tail_lines=$(expected log-tail | wc -l)
  total=$(wc -l <"$work/log-whole.txt")
  {
    head -n "$head_lines" "$work/log-whole.txt"
    sed -n "$((head_lines + 1)),$((total - tail_lines))p" "$work/log-whole.txt" | LC_ALL=C sort
    tail -n "$tail_lines" "$work/log-whole.txt"
  } >"$work/log.txt"
  {
    expected log-head
    expected log | LC_ALL=C sort
    expected log-tail
  } >"$work/log-expected.txt"
  compare log "$work/log-expected.txt" "$work/log.txt"
  for file in "only-in-a.txt" "sub folder/inside.txt" "newer in a.txt"; do
    cmp -s "$demo/A/$file" "$demo/B/$file" || fail "B/$file is not A's"
  done
  cmp -s "$demo/B/only-in-b.txt" "$demo/A/only-in-b.txt" || fail "A/only-in-b.txt is not B's"
  close_window "$window"
  ended "$program_pid" || fail "kestrand did not end"
}

# ---- quandrel ----
smoke_quandrel() {
  local title='Kestrand - Select Folders to compare' window
  make_demo
  start_program quandrel
  window=$(window_of "$title") || fail "no window titled \"$title\""
  sleep 0.5
  shot start
  [ -f "$folder/comp.dat" ] || fail "quandrel made no comp.dat"
  # Its fixed frame is drawn by wine itself, around the inside of 7710 x 5850 twips.
  find_inside "$window" 7710 5850
  step "folder A chosen in the folder browser"
  click "$window" 960 120 5535 285     # Text1
  typed "$windows_demo${separator}A"
  click "$window" 6600 120 975 255     # Command1, "Browse..."
  # Qt's folder dialog opens at the folder in the box; the shell's browser is asked to (wine
  # leaves it at the desktop).
  local browser_title='Browse for folder A:'
  [ "$mode" = wine ] && browser_title='Browse for Folder'
  window_of "$browser_title" >/dev/null || fail "the folder browser did not open"
  sleep 0.5
  shot browser
  keys Return                          # its OK, on the folder it shows chosen
  gone "$browser_title" || fail "the folder browser did not close"
  step "folder B typed, the pair added and saved"
  click "$window" 960 480 5535 285     # Text2
  typed "$windows_demo${separator}B"
  click "$window" 120 960 1095 255     # Command3, "Add"
  click "$window" 2760 960 1095 255    # Command5, "Save List"
  window_of quandrel >/dev/null || { shot no-message; fail "no \"List Saved.\" message"; }
  shot saved
  keys Return
  gone quandrel || fail "the message was not closed by Enter"
  # Folder A as the browser gave it: the folder typed, or under wine a folder of the prefix.
  local chosen
  chosen=$(read_record "$folder/comp.dat" 1)
  if [ "$mode" = wine ]; then
    [ -d "$("$wine64" winepath -u "$chosen" 2>/dev/null)" ] ||
      fail "comp.dat's record 1 is \"$chosen\", no folder"
  else
    [ "$chosen" = "$windows_demo${separator}A" ] || fail "comp.dat's record 1 is \"$chosen\""
  fi
  [ "$(read_record "$folder/comp.dat" 2)" = "$windows_demo${separator}B" ] ||
    fail "comp.dat's record 2 is \"$(read_record "$folder/comp.dat" 2)\""
  if [ "$mode" = wine ]; then
    step "View Contents of Targets opens both folders in Explorer"
    click "$window" 120 1320 3735 210  # the first row of List1
    click "$window" 4080 960 2295 255  # Command6, "View Contents of Targets"
    local a b
    a=$(window_of "${chosen##*\\}") || { shot no-explorer; fail "Explorer did not show $chosen"; }
    b=$(window_of B) || { shot no-explorer; fail "Explorer did not show folder B"; }
    sleep 0.5
    shot explorer
    close_window "$a"
    close_window "$b"
  fi
  close_window "$window"
  ended "$program_pid" || fail "quandrel did not end"
}

# ---- options ----
smoke_options() {
  local title='Kestrand - Options' window
  write_records "$folder/options.dat" FALSE TRUE TRUE TRUE 0 FALSE TRUE
  printf 'COPY FILE a TO b\r\n' >"$folder/skip.dat"
  start_program options
  window=$(window_of "$title") || fail "no window titled \"$title\""
  sleep 0.5
  shot start
  step "Transfer Missing Files turned off with the keyboard, then OK"
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  keys Tab space Return                # from Automatic Program Execution to the next box
  ended "$program_pid" || fail "options did not end after OK"
  [ "$(read_record "$folder/options.dat" 2)" = FALSE ] ||
    fail "Transfer Missing Files is \"$(read_record "$folder/options.dat" 2)\", not FALSE"
  [ "$(read_record "$folder/options.dat" 1)" = FALSE ] || fail "Automatic Program Execution changed"
  [ "$(tr -d '\r' <"$folder/skip.dat")" = "COPY FILE a TO b" ] || fail "skip.dat changed"
}

case $program in
  kestrand | quandrel | options) "smoke_$program" ;;
  *) fail "unknown program $program" ;;
esac
# Nothing of Qt's own state went into the registry (Qt's file dialog keeps its history there).
if [ "$mode" = wine ] &&
  "$wine64" reg query 'HKCU\Software\QtProject' </dev/null >/dev/null 2>&1; then
  fail "the program wrote Qt's state into the registry (HKCU\\Software\\QtProject)"
fi
step "$program: passed"
