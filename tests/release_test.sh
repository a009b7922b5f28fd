#!/usr/bin/env bash
# How a version is started and packaged: scripts/new-version.sh writes a released entry that
# Debian's tools, the build's version and the metainfo's releases read, and refuses what the
# build cannot take; scripts/package.sh refuses an entry still UNRELEASED before it does
# anything. Each case runs on a copy of the scripts, debian/, cmake/ and packaging/ in a
# temporary folder.
# bash tests/release_test.sh new-entry|refusals|unreleased SOURCE_DIR
set -euo pipefail
case_name=$1
source_dir=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/project
mkdir -p "$copy"
cp -r "$source_dir/scripts" "$source_dir/debian" "$source_dir/cmake" "$source_dir/packaging" \
  "$copy/"

failures=0
check() {  # check WHAT COMMAND...: runs the command, and counts a failure when it fails
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
same_text() { [ "$1" = "$2" ] || { printf 'got:      %s\nexpected: %s\n' "$1" "$2" >&2; false; }; }

# The version, release date and releases that the build takes from the changelog of the copy,
# and the metainfo made from them.
build_view() {
  cat >"$work/view.cmake" <<'EOF'
cmake_minimum_required(VERSION 3.25)
include(${DIR}/cmake/version.cmake)
configure_file(${DIR}/packaging/io.github.kestrand.Kestrand.metainfo.xml.in
               ${DIR}/metainfo.xml @ONLY)
message("${KESTRAND_VERSION} ${KESTRAND_RELEASE_DATE}")
EOF
  cmake -DDIR="$copy" -P "$work/view.cmake" 2>&1
}

original_changelog=$(cat "$copy/debian/changelog")

case $case_name in
new-entry)
  long="A second change, long enough to be broken over more than one line of the changelog, at a word and not inside one"
  # Without DEBEMAIL: the maintainer of debian/control.
  check "new-version.sh succeeds" env -u DEBEMAIL -u DEBFULLNAME \
    bash "$copy/scripts/new-version.sh" 1.1 "The first change; with & <xml> characters" "$long"
  changelog=$(cat "$copy/debian/changelog")
  check "the heading is released" same_text "$(head -n 1 <<<"$changelog")" \
    "kestrand (1.1) unstable; urgency=medium"
  check "the old entries follow intact" same_text \
    "$(tail -n "$(wc -l <<<"$original_changelog")" <<<"$changelog")" "$original_changelog"
  check "no change line is longer than 80 columns" same_text \
    "$(awk 'length > 80 && !/^ -- /' <<<"$changelog")" ""
  parsed() { dpkg-parsechangelog -l "$copy/debian/changelog" -S "$1"; }
  check "Debian reads its version" same_text "$(parsed Version)" 1.1
  check "Debian reads it released" same_text "$(parsed Distribution)" unstable
  check "the maintainer is debian/control's" same_text "$(parsed Maintainer)" \
    "$(sed -n 's/^Maintainer: *//p' "$copy/debian/control")"
  check "Debian reads both changes, whole" same_text "$(parsed Changes | sed -n 's/^  \* //p;s/^    //p' | tr '\n' ' ')" \
    "The first change; with & <xml> characters A second change, long enough to be broken over more than one line of the changelog, at a word and not inside one "
  date=$(date -u -d "$(parsed Date)" +%F)
  check "the build takes the version and the date" same_text "$(build_view)" "1.1 $date"
  metainfo=$(cat "$copy/metainfo.xml")
  releases=$(grep -o '<release version="[^"]*" date="[^"]*"' <<<"$metainfo" | tr '\n' ' ')
  check "the metainfo keeps every release, newest first" same_text "$releases" \
    "<release version=\"1.1\" date=\"$date\" <release version=\"1.0\" date=\"2026-12-25\" "
  check "the metainfo holds the changes, escaped" grep -qF \
    "<li>The first change; with &amp; &lt;xml&gt; characters</li>" "$copy/metainfo.xml"
  if command -v appstreamcli >/dev/null; then
    notes=$(appstreamcli validate --pedantic --no-net "$copy/metainfo.xml" | awk '/^[EWIP]: / { print $3 }')
    check "the metainfo has no note but the explained one" same_text "$notes" \
      cid-contains-uppercase-letter
  else
    echo "appstreamcli is missing (Debian's appstream): the metainfo is not validated"
  fi

  # With DEBEMAIL, that maintainer.
  check "new-version.sh succeeds with DEBEMAIL" env DEBFULLNAME="Ann Other" \
    DEBEMAIL=ann@example.org bash "$copy/scripts/new-version.sh" 1.2 "A third change"
  check "the maintainer is DEBEMAIL's" same_text "$(parsed Maintainer)" \
    "Ann Other <ann@example.org>"
  ;;

refusals)
  # Each: the arguments, refused with the changelog left as it was.
  refusals=(
    "1.0|A change"           # not after the current 1.0
    "0.9|A change"
    "1.1~rc1|A change"       # not numbers joined by dots: the build takes no other
    "v1.1|A change"
    "1.1|   "                # an empty change
    "1.1"                    # no change at all
  )
  for refusal in "${refusals[@]}"; do
    IFS='|' read -r -a arguments <<<"$refusal"
    status=0
    bash "$copy/scripts/new-version.sh" "${arguments[@]}" >"$work/out" 2>&1 || status=$?
    check "new-version.sh ${arguments[*]} is refused" same_text "$status" 1
    check "new-version.sh ${arguments[*]} says why" grep -q '^new-version: ' "$work/out"
    check "new-version.sh ${arguments[*]} leaves the changelog" same_text \
      "$(cat "$copy/debian/changelog")" "$original_changelog"
  done
  beside=("$copy"/debian/changelog*)
  check "no file is left beside the changelog" same_text "${#beside[@]}" 1
  ;;

unreleased)
  # An entry as dch starts one.
  {
    printf 'kestrand (1.1) UNRELEASED; urgency=medium\n\n  * A change.\n\n'
    printf ' -- root <root@host>  Sat, 26 Dec 2026 10:00:00 +0000\n\n'
    printf '%s\n' "$original_changelog"
  } >"$copy/debian/changelog"
  status=0
  bash "$copy/scripts/package.sh" >"$work/out" 2>&1 || status=$?
  check "package.sh refuses it" same_text "$status" 1
  check "package.sh says why" grep -q 'kestrand 1.1, is marked UNRELEASED' "$work/out"
  check "package.sh installs and builds nothing" same_text \
    "$(grep -c 'setup:\|dpkg-buildpackage of' "$work/out")" 0
  check "package.sh makes no folder" same_text "$(ls "$copy")" \
    "$(printf 'cmake\ndebian\npackaging\nscripts')"
  ;;

*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
