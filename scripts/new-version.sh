#!/usr/bin/env bash
# Starts a version: writes its entry at the top of debian/changelog, released (distribution
# unstable), dated now, with one item for each change given. Asks nothing and needs nothing
# beyond a Debian base system.
# Usage: scripts/new-version.sh VERSION "What changed" ["What else changed"...]
# The maintainer of the entry is "$DEBFULLNAME <$DEBEMAIL>" when DEBEMAIL is set, else the
# Maintainer of debian/control.
set -euo pipefail
cd "$(dirname "$0")/.."
changelog=debian/changelog

fail() {
  echo "new-version: $*" >&2
  exit 1
}

if [ $# -lt 2 ]; then
  fail "usage: scripts/new-version.sh VERSION \"What changed\" [\"What else changed\"...]"
fi
version=$1
shift
# The form that the build takes a version in: numbers joined by dots.
if ! [[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
  fail "\"$version\" is not a version of numbers joined by dots, such as 1.1"
fi
heading=$(head -n 1 "$changelog")
if ! [[ $heading =~ ^kestrand\ \(([^\)]+)\)\  ]]; then
  fail "$changelog does not begin with \"kestrand (VERSION) ...\""
fi
current=${BASH_REMATCH[1]}
if ! dpkg --compare-versions "$version" gt "$current"; then
  fail "$version does not come after the current version, $current"
fi
for change in "$@"; do
  if [ -z "${change//[[:space:]]/}" ]; then
    fail "a change is empty: say what changed"
  fi
done

if [ -n "${DEBEMAIL:-}" ]; then
  if [[ $DEBEMAIL == *"<"* ]]; then
    maintainer=$DEBEMAIL
  else
    maintainer="${DEBFULLNAME:-${DEBEMAIL%@*}} <$DEBEMAIL>"
  fi
else
  maintainer=$(sed -n 's/^Maintainer: *//p' debian/control)
fi
if ! [[ $maintainer =~ ^[^\<]+\ \<[^\>]+\>$ ]]; then
  fail "the maintainer \"$maintainer\" is not of the form \"Name <address>\""
fi

# One item: "  * " and its words, broken before 80 columns, the next lines indented by four.
item() {
  local line="  *" word
  local -a words
  read -r -d "" -a words <<<"$1" || true
  for word in "${words[@]}"; do
    if [ "$line" != "  *" ] && [ "$line" != "   " ] && [ $((${#line} + 1 + ${#word})) -gt 79 ]; then
      printf '%s\n' "$line"
      line="   "
    fi
    line+=" $word"
  done
  printf '%s\n' "$line"
}

entry=$(mktemp "$changelog.XXXXXX")
trap 'rm -f "$entry"' EXIT
{
  printf 'kestrand (%s) unstable; urgency=medium\n\n' "$version"
  for change in "$@"; do
    item "$change"
  done
  printf '\n -- %s  %s\n\n' "$maintainer" "$(LC_ALL=C date -R)"
  cat "$changelog"
} >"$entry"
chmod --reference="$changelog" "$entry"
mv "$entry" "$changelog"
trap - EXIT

echo "new-version: debian/changelog begins with kestrand $version, released:"
sed -n '1,/^ -- /p' "$changelog" | sed 's/^/  /'
echo "new-version: scripts/package.sh builds it; the next build of build/ takes the version too"
