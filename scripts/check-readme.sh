#!/usr/bin/env bash
# Runs the README's commands as they are written there, as root on fresh Debian 12 roots, and
# checks what each one promises. Each command is taken from README.md itself: the check fails
# when a command it runs is not a line of one of the README's code blocks.
#
#   scripts/check-readme.sh --fresh FRESH_SH
#       On this machine, as root: FRESH_SH is a tool that runs commands in a clean clone on a
#       fresh minimal Debian 12 root ("FRESH_SH REPO 'TEST' ['RUN_CHECK']", keeping the root
#       with FRESH_KEEP=1). Two roots: in the first, scripts/test.sh, then the --built steps;
#       in the second, which gets nothing but README.md, this script and the first one's dist/,
#       the --pristine steps.
#   scripts/check-readme.sh --built      in a clone where scripts/test.sh has run
#   scripts/check-readme.sh --pristine   in a folder holding README.md and dist/, on a root
#                                        where nothing of the suite is installed
set -euo pipefail
cd "$(dirname "$0")/.."
project=$(pwd)

say() { echo "check-readme: $*"; }
fail() {
  echo "check-readme: FAILED: $*" >&2
  exit 1
}

# The README's commands, one a line: the lines of its code blocks (without their four leading
# blanks and a trailing " # comment") and its inline code.
readme_commands() {
  sed -n 's/^    //p' README.md | sed 's/ *# .*$//'
  # shellcheck disable=SC2016  # the backquotes are the text looked for
  grep -o '`[^`]*`' README.md | tr -d '`'
}

# readme_has COMMAND: fails unless COMMAND is one of the README's commands.
readme_has() {
  # (grep reads a whole text: in a pipe, its early end would fail the pipe under pipefail.)
  grep -qxF -- "$1" <<<"$(readme_commands)" || fail "\"$1\" is not a command of README.md"
}

# readme COMMAND: runs one of the README's commands in bash, its output shown, answering yes to
# what it asks (apt's "Do you want to continue?"); fails when it is not the README's or when it
# fails.
readme() {
  local command=$1
  readme_has "$command"
  say "\$ $command"
  bash -c "$command" < <(yes) || fail "\"$command\" failed (status $?)"
}

# The processes named name whose parent is parent.
children() {  # children PARENT NAME
  local p
  for p in /proc/[0-9]*; do
    if [ "$(cut -d ' ' -f 4 "$p/stat" 2>/dev/null)" = "$1" ] &&
      [ "$(cat "$p/comm" 2>/dev/null)" = "$2" ]; then
      echo "${p#/proc/}"
    fi
  done
}

# readme_words TEXT: TEXT stands in README.md's prose, as words (line breaks count as blanks).
readme_words() {
  grep -qF -- "$1" <<<"$(tr '\n' ' ' <README.md | tr -s ' ')" || fail "README.md does not say \"$1\""
}

version() { sed -n '1s/^kestrand (\([^)]*\)).*/\1/p' debian/changelog; }

# ---- in the first root, after scripts/test.sh -------------------------------------------
built() {
  # scripts/run.sh without a display: kestrand on a virtual display that it starts and ends.
  [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ] || fail "a display is set"
  readme_words "the same \`scripts/run.sh\` starts kestrand on a virtual display of its own"
  rm -f build/run/comp.dat
  readme_has "scripts/run.sh"
  say "\$ scripts/run.sh   (in the background, ended once its window is seen)"
  scripts/run.sh >build/check-run.txt 2>&1 &
  local run=$! display='' xvfb='' kestrand='' i
  for ((i = 0; i < 600; i++)); do
    display=$(sed -n 's/.* of its own, \(:[0-9]*\) (Xvfb, process \([0-9]*\)).*/\1 \2/p' build/check-run.txt)
    [ -n "$display" ] && break
    kill -0 "$run" 2>/dev/null || break
    sleep 1
  done
  cat build/check-run.txt
  [ -n "$display" ] || fail "run.sh did not say which virtual display it started"
  xvfb=${display#* }
  display=${display% *}
  for ((i = 0; i < 120; i++)); do
    if grep -q '"Kestrand - Compare Folders"' <<<"$(DISPLAY=$display xwininfo -root -tree 2>/dev/null)"; then
      kestrand=$(children "$run" kestrand)
      break
    fi
    sleep 1
  done
  [ -n "$kestrand" ] || fail "no window \"Kestrand - Compare Folders\" on $display"
  say "kestrand (process $kestrand) shows its window on $display:"
  DISPLAY=$display xwininfo -root -tree | grep '"' | grep -v '()' | sed 's/^ */  /'
  [ -d build/run/LOG ] || fail "run.sh made no LOG in build/run"
  [ -s build/run/comp.dat ] || fail "run.sh made no demo pair in build/run"
  kill "$kestrand"
  wait "$run" || true
  ! kill -0 "$xvfb" 2>/dev/null || fail "run.sh left its Xvfb (process $xvfb) running"
  say "kestrand ended, and run.sh ended its virtual display with it"

  # --help and --version without a display.
  readme "build/run/kestrand --version"
  [ "$(build/run/kestrand --version)" = "kestrand (Kestrand) $(version)" ] ||
    fail "kestrand --version does not print the changelog's version"

  # The package and the portable archive; the archive's bytes are compared with a second run's
  # outside, in the second root's copy.
  readme "scripts/package.sh"
  local deb archive
  deb="dist/kestrand_$(version)_amd64.deb"
  archive="dist/kestrand-$(version)-linux-x86_64.tar.gz"
  [ -f "$deb" ] || fail "package.sh did not make $deb"
  [ -f "$archive" ] || fail "package.sh did not make $archive"
  sha256sum "$deb" "$archive"

  # The install from the build, stripped, and its uninstall.
  readme "scripts/build.sh"
  readme "cmake --install build --strip"
  [ "$(/usr/local/bin/kestrand --version)" = "kestrand (Kestrand) $(version)" ] ||
    fail "the installed kestrand is not on the PATH in /usr/local/bin"
  local size
  size=$(du -cb /usr/local/lib/kestrand/{kestrand,quandrel,options} | tail -n 1 | cut -f 1)
  say "the three installed programs: $size bytes"
  [ "$size" -lt 4000000 ] || fail "the installed programs are not stripped ($size bytes)"
  readme "cmake --build build --target uninstall"
  local left
  left=$(find /usr/local -name '*kestrand*' -print)
  [ -z "$left" ] || fail "the uninstall leaves $left"
  say "the uninstall left nothing of kestrand below /usr/local"

  # A new version, released, without a question; the build takes it.
  cp debian/changelog build/check-changelog
  readme "scripts/new-version.sh 1.1 \"What changed\" \"What else changed\""
  [ "$(head -n 1 debian/changelog)" = 'kestrand (1.1) unstable; urgency=medium' ] ||
    fail "new-version.sh did not write a released 1.1"
  bash scripts/build.sh >/dev/null
  [ "$(build/program/kestrand --version)" = "kestrand (Kestrand) 1.1" ] ||
    fail "the build does not take the new version"
  local release
  for release in 1.1 1.0; do
    grep -q "<release version=\"$release\"" build/packaging/io.github.kestrand.Kestrand.metainfo.xml ||
      fail "the metainfo does not list the release $release"
  done
  say "the build reads 1.1, and its metainfo lists 1.1 and 1.0"
  mv build/check-changelog debian/changelog
  say "the built steps passed"
}

# ---- in the second root, which has nothing of the suite ---------------------------------
pristine() {
  export DEBIAN_FRONTEND=noninteractive
  say "\$ apt-get update"
  apt-get update -qq

  # The portable archive first, on nothing but the runtime that the README names, unpacked in
  # the home folder and started on a virtual display (the check's own Xvfb, installed after).
  readme "apt install libqt6widgets6 libqt6printsupport6 libcups2 shared-mime-info"
  say "(for the check: xvfb and x11-utils)"
  apt-get install -y -qq --no-install-recommends xvfb x11-utils >/dev/null
  readme "tar -xzf dist/kestrand-1.0-linux-x86_64.tar.gz -C ~"
  local folder=~/kestrand-1.0
  [ -f "$folder/LICENSE" ] || fail "the archive holds no kestrand-1.0/LICENSE"
  mkfifo ~/xvfb-ready
  Xvfb -displayfd 3 -nolisten tcp 3>~/xvfb-ready >/dev/null 2>&1 &
  local xvfb=$! number=''
  read -r number <~/xvfb-ready || true
  rm ~/xvfb-ready
  [ -n "$number" ] || fail "the check's Xvfb did not start"
  # shellcheck disable=SC2088  # the README's text, tilde and all
  readme_has "~/kestrand-1.0/kestrand"
  say "\$ ~/kestrand-1.0/kestrand   (on the display :$number, ended once its window is seen)"
  DISPLAY=:$number ~/kestrand-1.0/kestrand &
  local started=$! i seen=false
  for ((i = 0; i < 120; i++)); do
    if grep -q '"Kestrand - Compare Folders"' <<<"$(DISPLAY=:$number xwininfo -root -tree 2>/dev/null)"; then
      seen=true
      break
    fi
    kill -0 "$started" 2>/dev/null || break
    sleep 1
  done
  $seen || fail "the portable kestrand showed no window"
  [ -d "$folder/LOG" ] || fail "the portable kestrand made no LOG in its folder"
  kill "$started" "$xvfb"
  wait "$started" "$xvfb" || true
  say "the portable kestrand showed its window and made ~/kestrand-1.0/LOG"
  readme_words "unpack it anywhere you can write"

  # The package: installed with what it needs, removed whole, installed again and purged.
  readme "apt install ./dist/kestrand_1.0_amd64.deb"
  readme "kestrand --help"
  [ "$(kestrand --version)" = "kestrand (Kestrand) 1.0" ] || fail "kestrand --version"
  readme "mkdir -p ~/.config/autostart"
  readme "cp /usr/share/applications/io.github.kestrand.Kestrand.desktop ~/.config/autostart/"
  grep -qx 'Exec=kestrand' ~/.config/autostart/io.github.kestrand.Kestrand.desktop ||
    fail "the autostart entry does not start kestrand"
  rm -r ~/.config/autostart
  readme "apt remove kestrand"
  ! grep -q installed <<<"$(dpkg-query -W -f='${Status}\n' kestrand 2>/dev/null)" ||
    fail "kestrand is still installed"
  [ ! -e /usr/lib/kestrand ] || fail "the remove left /usr/lib/kestrand"
  [ ! -e /usr/bin/kestrand ] || fail "the remove left /usr/bin/kestrand"
  readme_has "apt purge kestrand"
  say "\$ apt purge kestrand   (after the remove: README says that it finds nothing)"
  local answer
  answer=$(apt purge kestrand 2>&1 < <(yes) || true)
  echo "$answer" | tail -n 1
  grep -q "Unable to locate package" <<<"$answer" || fail "the purge after a remove answered otherwise"
  readme_words "\`apt purge kestrand\` afterwards answers \"Unable to locate package\""
  readme "apt install ./dist/kestrand_1.0_amd64.deb"
  say "\$ apt purge kestrand   (instead of the remove)"
  apt purge kestrand < <(yes)
  [ ! -e /usr/lib/kestrand ] || fail "the purge left /usr/lib/kestrand"
  readme_words "Either of the two, \`remove\` or \`purge\`"
  say "the pristine steps passed"
}

# ---- on this machine ---------------------------------------------------------------------
fresh() {
  local tool=$1 work first kept second
  [ "$(id -u)" = 0 ] || fail "--fresh needs root"
  [ -x "$tool" ] || [ -f "$tool" ] || fail "no tool $tool"
  [ -z "$(git status --porcelain)" ] || say "uncommitted changes are not checked: only the commit is cloned"
  work=$(mktemp -d)
  first="$work/first.txt"
  say "first root: scripts/test.sh, then the built steps (output in $first)"
  FRESH_KEEP=1 FRESH_TIMEOUT=${FRESH_TIMEOUT:-150m} bash "$tool" "$project" \
    'scripts/test.sh' 'bash scripts/check-readme.sh --built' 2>&1 | tee "$first"
  local status=${PIPESTATUS[0]}
  kept=$(sed -n 's/^fresh: root kept in //p' "$first" | tail -n 1)
  [ "$status" -eq 0 ] || fail "the first root failed (status $status)"
  [ -n "$kept" ] || fail "the first root was not kept"
  [ -d "$kept/root/project/dist" ] || fail "the first root made no dist/"

  # The second root gets README.md, this script and the first root's dist/, in a repository
  # of their own (the tool clones a repository).
  second="$work/second"
  mkdir -p "$second/scripts" "$second/dist"
  cp README.md "$second/"
  cp scripts/check-readme.sh "$second/scripts/"
  cp "$kept/root/project/dist/"* "$second/dist/"
  rm -rf --one-file-system "$(dirname "$kept")"
  git -C "$second" init -q
  git -C "$second" add .
  git -C "$second" -c user.name=check -c user.email=check@localhost commit -q -m "README check"
  say "second root: the pristine steps"
  FRESH_TIMEOUT=${FRESH_TIMEOUT:-150m} bash "$tool" "$second" 'bash scripts/check-readme.sh --pristine' ||
    fail "the second root failed"
  rm -rf "$work"
  say "every README command checked passed on fresh Debian 12 roots"
}

case "${1:-}" in
--built) built ;;
--pristine) pristine ;;
--fresh) fresh "${2:?usage: scripts/check-readme.sh --fresh FRESH_SH}" ;;
*)
  echo "usage: scripts/check-readme.sh --fresh FRESH_SH | --built | --pristine" >&2
  exit 2
  ;;
esac
